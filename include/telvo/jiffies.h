#pragma once
// The tick counter.
#include <telvo/types.h>
#include <telvo/compiler.h>

#define HZ 250

extern "C" {
// TODO: advanced by the tick once the time subsystem runs it.
extern u64 jiffies_64;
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
