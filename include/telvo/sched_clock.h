#pragma once
// The scheduler clock: nanoseconds since start-up, usable with interrupts off.
#include <telvo/types.h>

extern "C" {
u64 sched_clock(void);
void sched_clock_register(u64 (*read)(void), int bits, unsigned long rate);
// Starts the generic counter-based clock.
void generic_sched_clock_init(void);
// Starts the scheduler's clock: sched_clock_cpu reads 0 until then.
void sched_clock_init(void);
// How long the system has been running, for the lockup watchdog.
u64 running_clock(void);
}

// TODO: per-CPU correction of unstable clocks; the clock here is global.
static inline u64 local_clock(void) { return sched_clock(); }
