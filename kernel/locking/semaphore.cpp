/*
 * Counting semaphores. Waiters queue oldest first; up hands its unit to the
 * first of them directly (setting its up flag), so a newcomer cannot take
 * it meanwhile and count grows only while nobody waits.
 */
#include <telvo/semaphore.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/wake_q.h>
#include <telvo/errno.h>
#include <telvo/preempt.h>
#include "rtmutex_common.h"

namespace {

// On the waiting task's stack, in wait_list until served or given up.
struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up;
};

// Held: sem->lock with interrupts off; dropped while asleep.
int __down_common(struct semaphore *sem, unsigned int state, long timeout) __must_hold(&sem->lock)
{
	struct semaphore_waiter waiter;
	int ret;

	trace_contention_begin(sem, 0);
	waiter.task = current;
	waiter.up = false;
	list_add_tail(&waiter.list, &sem->wait_list);
	for (;;) {
		if (signal_pending_state(state, current)) {
			ret = -EINTR;
			break;
		}
		if (timeout <= 0) {
			ret = -ETIME;
			break;
		}
		__set_current_state(state);
		raw_spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->lock);
		// Tested before the next signal test: a unit handed over
		// counts even if a signal came with it.
		if (waiter.up) {
			trace_contention_end(sem, 0);
			return 0;
		}
	}
	list_del(&waiter.list);
	trace_contention_end(sem, ret);
	return ret;
}

int __down(struct semaphore *sem, unsigned int state, long timeout)
{
	unsigned long flags;
	int ret = 0;

	might_sleep_lock(&sem->lock);
	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		ret = __down_common(sem, state, timeout);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return ret;
}

} // namespace

extern "C" void down(struct semaphore *sem)
{
	(void)__down(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

extern "C" int down_interruptible(struct semaphore *sem)
{
	return __down(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

extern "C" int down_killable(struct semaphore *sem)
{
	return __down(sem, TASK_STATE_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

extern "C" int down_timeout(struct semaphore *sem, long timeout)
{
	return __down(sem, TASK_UNINTERRUPTIBLE, timeout);
}

extern "C" int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	int count;

	raw_spin_lock_irqsave(&sem->lock, flags);
	count = (int)sem->count - 1;
	if (likely(count >= 0))
		sem->count = (unsigned int)count;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return count < 0;
}

// The wake-up comes after the raw lock is dropped.
extern "C" void up(struct semaphore *sem)
{
	DEFINE_WAKE_Q(wake_q);
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list))) {
		sem->count++;
	} else {
		struct semaphore_waiter *waiter = list_first_entry(&sem->wait_list, struct semaphore_waiter, list);

		list_del(&waiter->list);
		waiter->up = true;
		wake_q_add(&wake_q, waiter->task);
	}
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	if (!wake_q_empty(&wake_q))
		wake_up_q(&wake_q);
}
