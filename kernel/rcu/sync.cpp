/*
 * The reader fast-path switch. Writers count themselves in gp_count; the
 * first one turns readers away from the fast path and waits one grace
 * period, after which no reader can still be on it; the last one to leave
 * lets readers back a grace period later, or a further one if another
 * writer came and went meanwhile.
 */
#include <telvo/rcu_sync.h>
#include <telvo/sched.h>
#include <telvo/bug.h>
#include <telvo/string.h>

namespace {

void rcu_sync_func(struct callback_head *rhp);

void rcu_sync_call(struct rcu_sync *rsp) { call_rcu(&rsp->cb_head, rcu_sync_func); }

// Run a grace period after a state change was asked for.
void rcu_sync_func(struct callback_head *rhp)
{
	struct rcu_sync *rsp = container_of(rhp, struct rcu_sync, cb_head);
	unsigned long flags;
	bool wake = false;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	if (rsp->gp_count) {
		// A writer came during the exit grace period (or this is the
		// first writer's): the slow path holds.
		WRITE_ONCE(rsp->gp_state, GP_PASSED);
		wake = true;
	} else if (rsp->gp_state == GP_REPLAY) {
		// A writer came and went during the exit grace period: its
		// readers may still be on the slow path.
		WRITE_ONCE(rsp->gp_state, GP_EXIT);
		rcu_sync_call(rsp);
	} else {
		WRITE_ONCE(rsp->gp_state, GP_IDLE);
	}
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
	// TODO: wake under the lock once the wait queues can; the waiters test
	// the state after queueing, so waking after the store is enough.
	if (wake)
		__wake_up(&rsp->gp_wait, TASK_NORMAL, 1, nullptr);
}

// Sleeps until the first writer's grace period has passed.
void rcu_sync_wait_passed(struct rcu_sync *rsp)
{
	struct wait_queue_entry wait;

	wait.flags = 0;
	wait.private_ = current;
	wait.func = default_wake_function;
	INIT_LIST_HEAD(&wait.entry);
	add_wait_queue(&rsp->gp_wait, &wait);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(rsp->gp_state) >= GP_PASSED)
			break;
		schedule();
	}
	finish_wait(&rsp->gp_wait, &wait);
}

} // namespace

extern "C" void rcu_sync_init(struct rcu_sync *rsp)
{
	memset(rsp, 0, sizeof(*rsp));
	init_waitqueue_head(&rsp->gp_wait);
}

extern "C" void rcu_sync_enter_start(struct rcu_sync *rsp)
{
	rsp->gp_count++;
	rsp->gp_state = GP_PASSED;
}

extern "C" void rcu_sync_enter(struct rcu_sync *rsp)
{
	bool first;

	spin_lock_irq(&rsp->gp_wait.lock);
	first = rsp->gp_state == GP_IDLE;
	if (first) {
		WARN_ON_ONCE(rsp->gp_count);
		WRITE_ONCE(rsp->gp_state, GP_ENTER);
	}
	rsp->gp_count++;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (first) {
		// Readers that saw the switch idle have all left their
		// sections after this.
		synchronize_rcu();
		rcu_sync_func(&rsp->cb_head);
		return;
	}
	// In GP_EXIT or GP_REPLAY readers are still on the slow path.
	rcu_sync_wait_passed(rsp);
}

extern "C" void rcu_sync_exit(struct rcu_sync *rsp)
{
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_count) == 0);

	spin_lock_irq(&rsp->gp_wait.lock);
	if (!--rsp->gp_count) {
		if (rsp->gp_state == GP_PASSED) {
			WRITE_ONCE(rsp->gp_state, GP_EXIT);
			rcu_sync_call(rsp);
		} else if (rsp->gp_state == GP_EXIT) {
			WRITE_ONCE(rsp->gp_state, GP_REPLAY);
		}
	}
	spin_unlock_irq(&rsp->gp_wait.lock);
}

extern "C" void rcu_sync_dtor(struct rcu_sync *rsp)
{
	int gp_state;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_count));
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	spin_lock_irq(&rsp->gp_wait.lock);
	// The callback queued already ends it; no further grace period.
	if (rsp->gp_state == GP_REPLAY)
		WRITE_ONCE(rsp->gp_state, GP_EXIT);
	gp_state = rsp->gp_state;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (gp_state != GP_IDLE) {
		rcu_barrier();
		WARN_ON_ONCE(READ_ONCE(rsp->gp_state) != GP_IDLE);
	}
}
