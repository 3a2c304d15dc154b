#pragma once
// The tick counter.
#include <telvo/types.h>
#include <telvo/compiler.h>

#define HZ 250
// One tick in nanoseconds.
#define TICK_NSEC 4000000L
// The counter starts five minutes before its low word wraps, so that
// wrap-around faults show early.
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

extern "C" {
// Advanced by the tick under jiffies_lock and jiffies_seq.
extern u64 jiffies_64;
// The whole 64-bit count, both halves from the same moment.
u64 get_jiffies_64(void);
}
#define jiffies ((unsigned long)READ_ONCE(jiffies_64))

#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)

static inline unsigned long msecs_to_jiffies(unsigned int m) { return (m + (1000 / HZ) - 1) / (1000 / HZ); }
static inline unsigned int jiffies_to_msecs(unsigned long j) { return (unsigned int)(j * (1000 / HZ)); }

/*
 * A delay that ends on a whole second (rounded to the nearest, a quarter
 * second counting as the start of the next), so that periodic work of many
 * CPUs is batched. TODO: the per-CPU skew of the timer code.
 */
static inline unsigned long round_jiffies_relative(unsigned long j)
{
	unsigned long now = jiffies, at = now + j, rem = at % HZ;

	at = rem < HZ / 4 ? at - rem : at - rem + HZ;
	return time_after(at, now) ? at - now : j;
}
