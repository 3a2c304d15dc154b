#pragma once
// Busy waits.
#include <telvo/sched_clock.h>
#include <telvo/preempt.h>

extern "C" {
// Iterations of the architecture's delay loop in one tick (calibrated).
extern unsigned long loops_per_jiffy;
// A value from the "lpj=" option, and one the architecture derived from
// its delay timer's frequency; 0 when absent.
extern unsigned long preset_lpj;
extern unsigned long lpj_fine;
// Calibrates the calling CPU's delay loop (interrupts on: ticks must run).
void calibrate_delay(void);
int lpj_setup(char *str);

// The architecture's delay loop and timer: __delay spins for loops
// iterations; read_current_timer is 0 (and the counter) or negative when
// no delay timer exists.
void __delay(unsigned long loops);
int read_current_timer(unsigned long *timer_val);
// lpj_fine, and no later timer may take over the delays.
unsigned long calibrate_delay_is_known(void);
void calibration_delay_done(void);
}

/*
 * TODO: the architecture's delay loop (arm_delay_ops), once start-up
 * calibrates it (calibrate_delay); until then the scheduler clock is
 * polled, and without a running clock a fixed number of relax steps stands
 * in for each microsecond.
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

// Sleeps on the timer wheel (kernel/time/timer).
extern "C" {
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
}
