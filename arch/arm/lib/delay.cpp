/*
 * Delay loops: a calibrated instruction loop, or, once a timer driver has
 * registered a fine enough free-running counter, polling that counter.
 * Every delay goes through arm_delay_ops.
 */
#include <telvo/delay.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/jiffies.h>
#include <asm/delay.h>
#include <telvo/clocksource.h>
#include <telvo/time64.h>
#include <telvo/init.h>

extern "C" {
struct arm_delay_ops arm_delay_ops = {
	.delay = __loop_delay,
	.const_udelay = __loop_const_udelay,
	.udelay = __loop_udelay,
	.ticks_per_jiffy = 0,
};
}

static const struct delay_timer *delay_timer;
static bool delay_calibrated;
static u64 delay_res;

extern "C" void __loop_delay(unsigned long loops)
{
	// Counts down to zero; 0 makes one pass.
	__asm__ volatile("1:	subs	%0, %0, #1\n"
			 "	bhi	1b"
			 : "+r"(loops)
			 :
			 : "cc");
}

extern "C" void __loop_const_udelay(unsigned long xloops)
{
	u64 product = (u64)xloops * loops_per_jiffy;
	// Twice the high word, rounded up for any remainder.
	unsigned long loops = (unsigned long)(product >> 32) * 2 + ((u32)product != 0);

	if (!xloops)
		return;
	__loop_delay(loops);
}

extern "C" void __loop_udelay(unsigned long usecs)
{
	__loop_const_udelay(usecs * UDELAY_MULT);
}

static unsigned long get_timer_value(void)
{
	return delay_timer ? delay_timer->read_current_timer() : 0;
}

static void __timer_delay(unsigned long cycles)
{
	unsigned long start = get_timer_value();

	// Unsigned difference: a counter wrap is harmless. Between polls a
	// barrier and a few idle cycles leave the bus to the other CPUs.
	while (get_timer_value() - start < cycles)
		__asm__ volatile("dmb\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop" : : : "memory");
}

static void __timer_const_udelay(unsigned long xloops)
{
	__timer_delay((unsigned long)(((u64)xloops * arm_delay_ops.ticks_per_jiffy) >> 31));
}

static void __timer_udelay(unsigned long usecs)
{
	__timer_const_udelay(usecs * UDELAY_MULT);
}

extern "C" int read_current_timer(unsigned long *timer_val)
{
	if (!delay_timer)
		return -ENXIO;
	*timer_val = delay_timer->read_current_timer();
	return 0;
}

extern "C" void __delay(unsigned long loops)
{
	arm_delay_ops.delay(loops);
}

// The nanoseconds of one counter cycle, as the clock code converts them.
extern "C" void __init register_current_timer_delay(const struct delay_timer *timer)
{
	u32 new_mult, new_shift;
	u64 res;

	clocks_calc_mult_shift(&new_mult, &new_shift, (u32)timer->freq, NSEC_PER_SEC, 3600);
	res = (u64)new_mult >> new_shift;

	if (res > 1000) {
		pr_err("Ignoring delay timer %ps, which has insufficient resolution of %lluns\n", timer, res);
		return;
	}
	if (!delay_calibrated && (!delay_res || res < delay_res)) {
		pr_info("Switching to timer-based delay loop, resolution %lluns\n", res);
		delay_timer = timer;
		lpj_fine = timer->freq / HZ;
		delay_res = res;

		arm_delay_ops.ticks_per_jiffy = lpj_fine;
		arm_delay_ops.delay = __timer_delay;
		arm_delay_ops.const_udelay = __timer_const_udelay;
		arm_delay_ops.udelay = __timer_udelay;
	} else {
		pr_info("Ignoring duplicate/late registration of read_current_timer delay\n");
	}
}

extern "C" unsigned long calibrate_delay_is_known(void)
{
	delay_calibrated = true;
	return lpj_fine;
}

extern "C" void calibration_delay_done(void)
{
	delay_calibrated = true;
}
