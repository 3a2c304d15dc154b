// The tick counter and the tick-based clock sources.
#include <telvo/jiffies.h>
#include <telvo/clocksource.h>
#include <telvo/init.h>
#include <telvo/math64.h>
#include <telvo/string.h>
#include "tick-internal.h"

extern "C" {
constinit u64 jiffies_64 = INITIAL_JIFFIES;
constinit DEFINE_RAW_SPINLOCK(jiffies_lock);
constinit seqcount_t jiffies_seq = SEQCNT_ZERO(jiffies_seq);
}

extern "C" u64 jiffies_read(struct clocksource *cs)
{
	return (u64)jiffies;
}

// Nanoseconds per tick, shifted so that the multiplier keeps precision.
constexpr u32 JIFFIES_SHIFT = 8;

static constinit struct clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = (u32)TICK_NSEC << JIFFIES_SHIFT,
	.shift = JIFFIES_SHIFT,
	.uncertainty_margin = 32 * NSEC_PER_MSEC,
	.max_cycles = 10,
	.name = "jiffies",
	.list = LIST_HEAD_INIT(clocksource_jiffies.list),
	.rating = 1,
};

static constinit struct clocksource refined_jiffies = {};

extern "C" int init_jiffies_clocksource(void)
{
	return __clocksource_register_scale(&clocksource_jiffies, 1, 0);
}
core_initcall(init_jiffies_clocksource);

extern "C" struct clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}

extern "C" int register_refined_jiffies(long cycles_per_second)
{
	u64 nsec_per_tick, shift_hz;
	long cycles_per_tick;

	refined_jiffies = clocksource_jiffies;
	INIT_LIST_HEAD(&refined_jiffies.list);
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;

	// The real tick length of a timer that runs at cycles_per_second.
	cycles_per_tick = (cycles_per_second + HZ / 2) / HZ;
	shift_hz = (u64)cycles_per_second << 8;
	shift_hz += cycles_per_tick / 2;
	shift_hz = div_u64(shift_hz, (u32)cycles_per_tick);
	nsec_per_tick = (u64)NSEC_PER_SEC << 8;
	nsec_per_tick += (u32)shift_hz / 2;
	nsec_per_tick = div_u64(nsec_per_tick, (u32)shift_hz);
	refined_jiffies.mult = ((u32)nsec_per_tick) << JIFFIES_SHIFT;

	return __clocksource_register_scale(&refined_jiffies, 1, 0);
}

extern "C" u64 get_jiffies_64(void)
{
	unsigned int seq;
	u64 ret;

	do {
		seq = read_seqcount_begin(&jiffies_seq);
		ret = READ_ONCE(jiffies_64);
	} while (read_seqcount_retry(&jiffies_seq, seq));
	return ret;
}
