// Sleeping for a bounded time.
#include <telvo/sched.h>
#include <telvo/jiffies.h>
#include <telvo/wait.h>

/*
 * TODO: arm a timer that wakes the task at expiry. Until the timer wheel
 * exists only the waker ends the sleep; the time left is measured against
 * jiffies when schedule returns.
 */
extern "C" long schedule_timeout(long timeout)
{
	unsigned long expire;
	long left;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		__set_current_state(TASK_RUNNING);
		return timeout;
	}
	if (timeout < 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	expire = jiffies + (unsigned long)timeout;
	// A timer due now would end the sleep at once.
	if (timeout)
		schedule();
	__set_current_state(TASK_RUNNING);
	left = (long)(expire - jiffies);
	return left < 0 ? 0 : left;
}

/*
 * TODO: the timer wheel with its per-CPU bases, expiry from the tick and
 * deferrable and interrupt-safe timers. Until then an armed timer only
 * records that it is pending, so that its owner can delete it again; it
 * never fires.
 */
#include <telvo/timer.h>
#include <telvo/spinlock.h>

static DEFINE_RAW_SPINLOCK(timer_standin_lock);
static HLIST_HEAD(timer_standin_pending);

extern "C" void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
			       const char *name, struct lock_class_key *key)
{
	timer->entry.next = nullptr;
	timer->entry.pprev = nullptr;
	timer->expires = 0;
	timer->function = func;
	timer->flags = flags;
}

static int timer_standin_arm(struct timer_list *timer, unsigned long expires)
{
	Guard<raw_spinlock_t, IrqSave> guard(&timer_standin_lock);
	int was_pending = timer_pending(timer);

	if (was_pending)
		hlist_del(&timer->entry);
	timer->expires = expires;
	hlist_add_head(&timer->entry, &timer_standin_pending);
	return was_pending;
}

extern "C" void add_timer(struct timer_list *timer)
{
	(void)timer_standin_arm(timer, timer->expires);
}

extern "C" void add_timer_on(struct timer_list *timer, int cpu)
{
	timer->flags = (timer->flags & ~TIMER_CPUMASK) | ((u32)cpu & TIMER_CPUMASK);
	(void)timer_standin_arm(timer, timer->expires);
}

extern "C" int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return timer_standin_arm(timer, expires);
}

extern "C" int del_timer(struct timer_list *timer)
{
	Guard<raw_spinlock_t, IrqSave> guard(&timer_standin_lock);

	if (!timer_pending(timer))
		return 0;
	hlist_del(&timer->entry);
	timer->entry.pprev = nullptr;
	return 1;
}

// Never running, a stand-in timer is always deleted without waiting.
extern "C" int try_to_del_timer_sync(struct timer_list *timer)
{
	return del_timer(timer);
}

extern "C" int del_timer_sync(struct timer_list *timer)
{
	return del_timer(timer);
}
