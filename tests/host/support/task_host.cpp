// The host's current task: each host thread is a task of its own, made
// like the initial task but with its own id, lists and CPU mask.
#include <telvo/sched.h>
#include <telvo/string.h>

namespace {
int next_pid = 1;

void host_task_init(struct task_struct *t)
{
	*t = init_task;
	t->pid = t->tgid = __atomic_fetch_add(&next_pid, 1, __ATOMIC_RELAXED);
	(void)strscpy(t->comm, "host", sizeof(t->comm));
	t->stack = nullptr;
	t->flags = 0;
	t->cpus_ptr = &t->cpus_mask;
	t->group_leader = t;
	INIT_LIST_HEAD(&t->children);
	INIT_LIST_HEAD(&t->sibling);
	INIT_LIST_HEAD(&t->ptraced);
	INIT_LIST_HEAD(&t->ptrace_entry);
	INIT_LIST_HEAD(&t->thread_group);
	INIT_LIST_HEAD(&t->thread_node);
	INIT_LIST_HEAD(&t->tasks);
	INIT_LIST_HEAD(&t->pending.list);
	INIT_LIST_HEAD(&t->pi_state_list);
	spin_lock_init(&t->alloc_lock);
	raw_spin_lock_init(&t->pi_lock);
	t->pi_waiters = RB_ROOT_CACHED;
	mutex_init(&t->futex_exit_mutex);
}
} // namespace

extern "C" struct task_struct *get_current(void)
{
	static thread_local struct task_struct task;
	static thread_local bool ready;

	if (!ready) {
		host_task_init(&task);
		ready = true;
	}
	return &task;
}
