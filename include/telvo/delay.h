#pragma once
// Busy waits.
#include <telvo/sched_clock.h>
#include <telvo/preempt.h>

/*
 * TODO: the calibrated delay loop of the architecture (arm_delay_ops);
 * until it exists the scheduler clock is polled, and without a running
 * clock a fixed number of relax steps stands in for each microsecond.
 */
static inline void udelay(unsigned long usecs)
{
	u64 start = sched_clock();
	if (start == 0 && sched_clock() == 0) {
		for (unsigned long i = 0; i < usecs * 100; i++)
			cpu_relax();
		return;
	}
	while (sched_clock() - start < (u64)usecs * 1000)
		cpu_relax();
}

static inline void mdelay(unsigned long msecs)
{
	while (msecs--)
		udelay(1000);
}

// TODO: sleep through a timer once the scheduler exists; busy until then.
static inline void msleep(unsigned int msecs)
{
	mdelay(msecs);
}
