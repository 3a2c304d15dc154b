// Kernel threads.
#include <telvo/kthread.h>
#include <telvo/errno.h>

// TODO: kthreadd creates the threads once the scheduler exists; until then
// no thread can be made and callers take their fall-back path.
extern "C" struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						      const char namefmt[], ...)
{
	(void)threadfn;
	(void)data;
	(void)node;
	(void)namefmt;
	return (struct task_struct *)ERR_PTR(-EAGAIN);
}

extern "C" bool kthread_should_stop(void)
{
	return false;
}

// TODO: no thread was ever created, so there is none to stop.
extern "C" int kthread_stop(struct task_struct *k)
{
	(void)k;
	return -EINTR;
}

// A single-node build has no preference.
extern "C" int tsk_fork_get_node(struct task_struct *tsk)
{
	(void)tsk;
	return NUMA_NO_NODE;
}

// TODO: no task carries a kernel-thread record until kthreadd makes them.
extern "C" void free_kthread_struct(struct task_struct *k)
{
	(void)k;
}
