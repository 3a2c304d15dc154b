/*
 * The ARM architected (generic) timer.
 * TODO: the timer driver proper (device-tree probe, clock source, clock
 * events and their interrupts). Until it exists only the delay timer is
 * registered, from the virtual counter.
 */
#include <telvo/types.h>
#include <telvo/errno.h>
#include <telvo/compiler.h>
#include <asm/delay.h>
#include <clocksource/arm_arch_timer.h>

static unsigned long arch_timer_read_counter_long(void)
{
	u32 lo, hi;
	__asm__ volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi));
	return lo;
}

static struct delay_timer arch_delay_timer;

// 0, or -ENODEV on processors without the timer.
extern "C" int __init arch_timer_delay_timer_register(void)
{
	u32 pfr1, freq;

	// ID_PFR1.GenTimer: the generic timer is implemented.
	__asm__("mrc p15, 0, %0, c0, c1, 1" : "=r"(pfr1));
	if (!((pfr1 >> 16) & 0xf))
		return -ENODEV;
	__asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(freq));
	if (!freq)
		return -ENODEV;

	arch_delay_timer.read_current_timer = arch_timer_read_counter_long;
	arch_delay_timer.freq = freq;
	register_current_timer_delay(&arch_delay_timer);
	return 0;
}
