#pragma once
// The scheduler clock: nanoseconds since start-up, usable with interrupts off.
#include <telvo/types.h>

// What a reader needs; one of two copies is read (see sched_clock_read_begin).
struct clock_read_data {
	u64 epoch_ns;
	u64 epoch_cyc;
	u64 sched_clock_mask;
	u64 (*read_sched_clock)(void);
	u32 mult;
	u32 shift;
};

extern "C" {
u64 sched_clock(void);
struct clock_read_data *sched_clock_read_begin(unsigned int *seq);
int sched_clock_read_retry(unsigned int seq);
// A timer driver's free-running counter: width in bits and rate in Hz.
void sched_clock_register(u64 (*read)(void), int bits, unsigned long rate);
void generic_sched_clock_init(void);
int sched_clock_suspend(void);
void sched_clock_resume(void);
// Starts the scheduler's clock: sched_clock_cpu reads 0 until then.
void sched_clock_init(void);
// How long the system has been running, for the lockup watchdog.
u64 running_clock(void);
}

// TODO: per-CPU correction of unstable clocks; the clock here is global.
static inline u64 local_clock(void) { return sched_clock(); }
