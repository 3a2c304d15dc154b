// The scheduler clock.
#include <telvo/sched_clock.h>
#include <telvo/compiler.h>

/*
 * TODO: the clock comes from the registered clock source (the ARM generic
 * timer driver registers its counter with its width and rate). Until the
 * time subsystem exists the virtual counter is read directly when the
 * processor has one, and the clock stays at 0 otherwise.
 */
#if defined(__arm__)
static u32 read_id_pfr1(void)
{
	u32 v;
	__asm__("mrc p15, 0, %0, c0, c1, 1" : "=r"(v));
	return v;
}

static u32 read_cntfrq(void)
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(v));
	return v;
}

static u64 read_cntvct(void)
{
	u32 lo, hi;
	__asm__ volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi) : : "memory");
	return ((u64)hi << 32) | lo;
}

// 0 until first use; -1 when there is no usable counter.
static u32 cnt_rate;
static u64 cnt_start;

extern "C" u64 sched_clock(void)
{
	u32 rate = READ_ONCE(cnt_rate);

	if (rate == 0) {
		rate = ((read_id_pfr1() >> 16) & 0xf) ? read_cntfrq() : 0;
		if (rate == 0)
			rate = (u32)-1;
		else
			cnt_start = read_cntvct();
		WRITE_ONCE(cnt_rate, rate);
	}
	if (rate == (u32)-1)
		return 0;
	u64 ticks = read_cntvct() - cnt_start;
	// Split so that the product cannot overflow for centuries of ticks.
	u64 secs = ticks / rate;
	u64 rest = ticks % rate;
	return secs * 1000000000ULL + rest * 1000000000ULL / rate;
}
#else
extern "C" u64 sched_clock(void)
{
	return 0;
}
#endif
