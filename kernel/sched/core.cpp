// The scheduler core.
#include <telvo/sched.h>
#include <telvo/kthread.h>

// TODO: the run queues; until threads exist the boot task is the only one.
extern "C" int wake_up_process(struct task_struct *p)
{
	(void)p;
	return 0;
}

// TODO: read from the current thread's information once threads exist.
extern "C" struct task_struct *get_current(void)
{
	return &init_task;
}
