// Completions.
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/kthread.h>
#include "wait_internal.h"

extern "C" void complete(struct completion *x)
{
	Guard<raw_spinlock_t, IrqSave> guard(&x->wait.lock);
	if (x->done != COMPLETION_ALL)
		x->done++;
	swake_up_locked(&x->wait);
}

// Wakes every waiter without dropping the lock: the cost grows with the
// number of waiters, so long queues belong to swake_up_all users.
extern "C" void complete_all(struct completion *x)
{
	Guard<raw_spinlock_t, IrqSave> guard(&x->wait.lock);
	x->done = COMPLETION_ALL;
	swake_up_all_locked(&x->wait);
}

/*
 * The wait common to the whole family: sleeps in state through sleep until
 * done is non-zero, the timeout ran out (0) or a signal the state allows is
 * pending (-ERESTARTSYS). A success consumes one event and reports the
 * time left, at least 1, so that it never reads as a time-out.
 */
static long wait_for_common(struct completion *x, long timeout, unsigned int state, long (*sleep)(long))
{
	Guard<raw_spinlock_t, Irq> guard(&x->wait.lock);

	if (!x->done) {
		DECLARE_SWAITQUEUE(wait);

		do {
			if (wait_signal_pending(state, current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			__prepare_to_swait(&x->wait, &wait);
			// The lock orders this against complete.
			__set_current_state(state);
			guard.unlock();
			timeout = sleep(timeout);
			guard.lock();
		} while (!x->done && timeout);
		__finish_swait(&x->wait, &wait);
		if (!x->done)
			return timeout;
	}
	if (x->done != COMPLETION_ALL)
		x->done--;
	return timeout ? timeout : 1;
}

extern "C" void wait_for_completion(struct completion *x)
{
	wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE, schedule_timeout);
}

extern "C" void wait_for_completion_io(struct completion *x)
{
	wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE, io_schedule_timeout);
}

extern "C" unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common(x, (long)timeout, TASK_UNINTERRUPTIBLE, schedule_timeout);
}

extern "C" unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common(x, (long)timeout, TASK_UNINTERRUPTIBLE, io_schedule_timeout);
}

extern "C" int wait_for_completion_state(struct completion *x, unsigned int state)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, state, schedule_timeout);

	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

extern "C" int wait_for_completion_interruptible(struct completion *x)
{
	return wait_for_completion_state(x, TASK_INTERRUPTIBLE);
}

extern "C" int wait_for_completion_killable(struct completion *x)
{
	return wait_for_completion_state(x, TASK_KILLABLE);
}

extern "C" long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, (long)timeout, TASK_INTERRUPTIBLE, schedule_timeout);
}

extern "C" long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, (long)timeout, TASK_KILLABLE, schedule_timeout);
}

extern "C" bool try_wait_for_completion(struct completion *x)
{
	// Only a short-cut for 0: the value that counts is read under the lock.
	if (!READ_ONCE(x->done))
		return false;
	Guard<raw_spinlock_t, IrqSave> guard(&x->wait.lock);
	if (!x->done)
		return false;
	if (x->done != COMPLETION_ALL)
		x->done--;
	return true;
}

extern "C" bool completion_done(struct completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	// A complete that is still running may touch the completion until it
	// drops the lock; once it has, the owner may free it.
	Guard<raw_spinlock_t, IrqSave> guard(&x->wait.lock);
	return true;
}
