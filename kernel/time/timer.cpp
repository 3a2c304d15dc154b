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
