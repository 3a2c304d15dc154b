// The scheduler clock.
#define pr_fmt(fmt) "sched_clock: " fmt
#include <telvo/sched_clock.h>
#include <telvo/clocksource.h>
#include <telvo/compiler.h>
#include <telvo/irqflags.h>
#include <telvo/atomic.h>
#include <telvo/printk.h>
#include <telvo/init.h>

/*
 * TODO: the epoch refresh by a timer before a narrow counter wraps, the
 * tick fallback, suspend and resume. Until they exist the clock is the
 * registered counter (the ARM generic timer registers one at time_init);
 * before that the virtual counter is read directly when the processor has
 * one, and the clock stays at 0 otherwise.
 */
namespace {

struct clock_read_data {
	u64 epoch_ns;
	u64 epoch_cyc;
	u64 sched_clock_mask;
	u64 (*read_sched_clock)(void);
	u32 mult;
	u32 shift;
};

// Two copies: readers use copy (seq & 1) while the other is written.
struct clock_data {
	unsigned int seq;
	struct clock_read_data read_data[2];
	unsigned long rate;
};

constinit struct clock_data cd;

inline u64 cyc_to_ns(u64 cyc, u32 mult, u32 shift)
{
	return (cyc * mult) >> shift;
}

void update_clock_read_data(struct clock_read_data *rd)
{
	cd.read_data[1] = *rd;
	smp_wmb();
	WRITE_ONCE(cd.seq, cd.seq + 1);
	smp_wmb();
	cd.read_data[0] = *rd;
	smp_wmb();
	WRITE_ONCE(cd.seq, cd.seq + 1);
	smp_wmb();
}

#if defined(__arm__)
u32 read_id_pfr1(void)
{
	u32 v;
	__asm__("mrc p15, 0, %0, c0, c1, 1" : "=r"(v));
	return v;
}

u32 read_cntfrq(void)
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(v));
	return v;
}

u64 read_cntvct(void)
{
	u32 lo, hi;
	__asm__ volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi) : : "memory");
	return ((u64)hi << 32) | lo;
}

// 0 until first use; -1 when there is no usable counter.
constinit u32 cnt_rate;
constinit u64 cnt_start;

u64 early_sched_clock(void)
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
u64 early_sched_clock(void)
{
	return 0;
}
#endif

} // namespace

extern "C" u64 sched_clock(void)
{
	unsigned int seq;
	u64 res;

	do {
		seq = READ_ONCE(cd.seq);
		const struct clock_read_data *rd = &cd.read_data[seq & 1];
		if (!rd->read_sched_clock)
			return early_sched_clock();
		u64 cyc = (rd->read_sched_clock() - rd->epoch_cyc) & rd->sched_clock_mask;
		res = rd->epoch_ns + cyc_to_ns(cyc, rd->mult, rd->shift);
		smp_rmb();
	} while (seq != READ_ONCE(cd.seq));
	return res;
}

extern "C" void __init sched_clock_register(u64 (*read)(void), int bits, unsigned long rate)
{
	u32 new_mult, new_shift;
	unsigned long flags;
	char r_unit;
	unsigned long r;

	// The fastest counter wins.
	if (cd.rate > rate)
		return;
	local_irq_save(flags);
	clocks_calc_mult_shift(&new_mult, &new_shift, (u32)rate, 1000000000u, 3600);
	u64 new_mask = bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
	cd.rate = rate;
	u64 wrap = clocks_calc_max_nsecs(new_mult, new_shift, 0, new_mask, nullptr);

	// Time goes on from where the previous counter (or the early clock) stood.
	u64 ns = sched_clock();
	struct clock_read_data rd = {};
	rd.read_sched_clock = read;
	rd.sched_clock_mask = new_mask;
	rd.mult = new_mult;
	rd.shift = new_shift;
	rd.epoch_cyc = read();
	rd.epoch_ns = ns;
	update_clock_read_data(&rd);

	r = rate;
	if (r >= 4000000) {
		r = (r + 500000) / 1000000;
		r_unit = 'M';
	} else if (r >= 4000) {
		r = (r + 500) / 1000;
		r_unit = 'k';
	} else {
		r_unit = ' ';
	}
	pr_info("%u bits at %lu%cHz, resolution %lluns, wraps every %lluns\n", (unsigned int)bits, r, r_unit,
		(unsigned long long)cyc_to_ns(1ULL, new_mult, new_shift), (unsigned long long)wrap);
	local_irq_restore(flags);
	pr_debug("Registered %pS as sched_clock source\n", read);
}
