#pragma once
// The scheduler clock: nanoseconds since start-up, usable with interrupts off.
#include <telvo/types.h>

extern "C" {
u64 sched_clock(void);
void sched_clock_register(u64 (*read)(void), int bits, unsigned long rate);
}

// TODO: per-CPU correction of unstable clocks; the clock here is global.
static inline u64 local_clock(void) { return sched_clock(); }
