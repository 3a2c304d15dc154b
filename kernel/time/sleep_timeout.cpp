// Timed sleeps.
#include <telvo/sched.h>
#include <telvo/jiffies.h>
#include <telvo/printk.h>
#include <telvo/dump_stack.h>
#include <telvo/wait.h>

/*
 * TODO: arm an on-stack timer that wakes the task at the deadline, with the
 * timer wheel. Until then a finite sleep ends only by a wake-up (a timeout
 * of 0 at once, as the timer would).
 */
extern "C" long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		pr_err("schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	unsigned long expire = (unsigned long)timeout + jiffies;

	if (timeout)
		schedule();
	__set_current_state(TASK_RUNNING);
	long left = (long)(expire - jiffies);
	return left < 0 ? 0 : left;
}
