#pragma once
// For tests that tick through a fake clock-event device by hand.
#include <telvo/clockchips.h>
#include <telvo/interrupt.h>
#include <telvo/jiffies.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include "kernel/rcu/tree.h"

/*
 * The timer interrupt, as a driver's handler would run it. Where no real
 * timer ticks (RCU has seen no tick yet), a hand-fired tick must not move
 * RCU to tick-driven grace periods: nothing would tick them to their end
 * after the test, and every later wait for one would hang.
 */
static inline void ktest_fire_tick(struct clock_event_device *dev)
{
	bool ticking = READ_ONCE(rcu_tick_seen);
	unsigned long flags;

	local_irq_save(flags);
	irq_enter();
	dev->event_handler(dev);
	irq_exit();
	if (!ticking)
		WRITE_ONCE(rcu_tick_seen, false);
	local_irq_restore(flags);
}

/*
 * Returns just after a tick, where one runs (bounded where none does): the
 * next is far off, so a short section that counts switches or tests
 * reschedule flags sees none asked for by the threads a tick wakes.
 */
static inline void ktest_just_after_tick(void)
{
	unsigned long j = jiffies;

	for (int i = 0; i < 10000000 && jiffies == j; i++)
		cpu_relax();
}

// Whether jiffies advance: machines without a timer driver have no tick,
// and tests that sleep must skip there. Spins rather than delays.
static inline bool ktest_tick_runs(void)
{
	unsigned long start = jiffies;

	for (long i = 0; i < 5000000 && jiffies == start; i++)
		cpu_relax();
	return jiffies != start;
}
