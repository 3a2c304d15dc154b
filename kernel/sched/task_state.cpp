// Task state and affinity services the wake-up and task-creation paths share.
#include <telvo/sched.h>
#include <telvo/slab.h>
#include <telvo/errno.h>

/*
 * While a task waits on a sleeping lock its own sleep is in saved_state: a
 * wake-up meant for that sleep only marks it over (and counts as done), and
 * the lock code resumes the task in the running state once it has the lock.
 */
extern "C" bool ttwu_state_match(struct task_struct *p, unsigned int state, int *success)
{
	if (READ_ONCE(p->__state) & state) {
		*success = 1;
		return true;
	}
	if (READ_ONCE(p->saved_state) & state) {
		p->saved_state = TASK_STATE_RUNNING;
		*success = 1;
		return false;
	}
	*success = 0;
	return false;
}

extern "C" int dup_user_cpus_ptr(struct task_struct *dst, struct task_struct *src, int node)
{
	dst->user_cpus_ptr = nullptr;
	if (!READ_ONCE(src->user_cpus_ptr))
		return 0;
	cpumask_t *mask = (cpumask_t *)kmalloc(sizeof(cpumask_t), GFP_KERNEL);
	if (!mask)
		return -ENOMEM;
	// The source may drop its mask meanwhile.
	{
		Guard<raw_spinlock_t, IrqSave> guard(&src->pi_lock);
		if (src->user_cpus_ptr) {
			*mask = *src->user_cpus_ptr;
			dst->user_cpus_ptr = mask;
			mask = nullptr;
		}
	}
	kfree(mask);
	return 0;
}

extern "C" void release_user_cpus_ptr(struct task_struct *p)
{
	kfree(p->user_cpus_ptr);
	p->user_cpus_ptr = nullptr;
}
