// Services shared by the RCU flavours: the hand-off of an rcuwait.
#include <telvo/rcuwait.h>
#include <telvo/kthread.h>
#include <telvo/wait.h>

extern "C" int rcuwait_wake_up(struct rcuwait *w)
{
	struct task_struct *task;
	int ret = 0;

	// Pairs with the waiter's barrier between recording itself (and
	// setting its state) and testing its condition: either the waiter
	// sees the condition or this sees the waiter.
	smp_mb();
	rcu_read_lock();
	task = rcu_dereference(w->task);
	if (task)
		ret = wake_up_process(task);
	rcu_read_unlock();
	return ret;
}

extern "C" void finish_rcuwait(struct rcuwait *w)
{
	rcu_assign_pointer(w->task, nullptr);
	__set_current_state(TASK_RUNNING);
}
