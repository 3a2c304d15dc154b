/*
 * The scheduler clock: nanoseconds since the first registration, without
 * locks, from any context. Built on the fastest counter a timer driver
 * registers (the tick counter until then); an epoch refreshed by a hard
 * hrtimer at half the wrap time extends a narrow counter. Readers use one
 * of two copies of the data (a latch), so an update never tears a read.
 */
#include <telvo/sched_clock.h>
#include <telvo/clocksource.h>
#include <telvo/hrtimer.h>
#include <telvo/jiffies.h>
#include <telvo/irqflags.h>
#include <telvo/printk.h>
#include <telvo/init.h>
#include <telvo/moduleparam.h>
#include <telvo/compiler.h>

struct clock_data {
	seqcount_t seq;
	struct clock_read_data read_data[2];
	ktime_t wrap_kt;
	unsigned long rate;
	u64 (*actual_read_sched_clock)(void);
};

static u64 jiffy_sched_clock_read(void)
{
	// Counted from the tick counter's start value.
	return (u64)(u32)(jiffies - INITIAL_JIFFIES);
}

static constinit struct hrtimer sched_clock_timer;

static constinit struct clock_data cd __attribute__((aligned(64))) = {
	.seq = SEQCNT_ZERO(cd.seq),
	.read_data = { { .epoch_ns = 0,
			 .epoch_cyc = 0,
			 .sched_clock_mask = 0,
			 .read_sched_clock = jiffy_sched_clock_read,
			 .mult = NSEC_PER_SEC / HZ,
			 .shift = 0 },
		       {} },
	.wrap_kt = 0,
	.rate = 0,
	.actual_read_sched_clock = jiffy_sched_clock_read,
};

static constinit int irqtime = -1;
core_param(irqtime, irqtime, int, 0400);

static inline u64 cyc_to_ns(u64 cyc, u32 mult, u32 shift)
{
	return (cyc * mult) >> shift;
}

extern "C" struct clock_read_data *sched_clock_read_begin(unsigned int *seq)
{
	*seq = __atomic_load_n(&cd.seq.sequence, __ATOMIC_RELAXED);
	smp_rmb();
	return cd.read_data + (*seq & 1);
}

extern "C" int sched_clock_read_retry(unsigned int seq)
{
	smp_rmb();
	return __atomic_load_n(&cd.seq.sequence, __ATOMIC_RELAXED) != seq;
}

extern "C" u64 sched_clock(void)
{
	u64 cyc, res;
	unsigned int seq;
	struct clock_read_data *rd;

	do {
		rd = sched_clock_read_begin(&seq);
		cyc = (rd->read_sched_clock() - rd->epoch_cyc) & rd->sched_clock_mask;
		res = rd->epoch_ns + cyc_to_ns(cyc, rd->mult, rd->shift);
	} while (sched_clock_read_retry(seq));
	return res;
}

// Copy 1 first, so readers meanwhile see consistent data, then copy 0.
static void update_clock_read_data(struct clock_read_data *rd)
{
	cd.read_data[1] = *rd;
	smp_wmb();
	__atomic_store_n(&cd.seq.sequence, cd.seq.sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
	cd.read_data[0] = *rd;
	smp_wmb();
	__atomic_store_n(&cd.seq.sequence, cd.seq.sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
}

static void update_sched_clock(void)
{
	struct clock_read_data rd = cd.read_data[0];
	u64 cyc = cd.actual_read_sched_clock();
	u64 ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);

	rd.epoch_ns = ns;
	rd.epoch_cyc = cyc;
	update_clock_read_data(&rd);
}

static enum hrtimer_restart sched_clock_poll(struct hrtimer *hrt)
{
	update_sched_clock();
	hrtimer_forward_now(hrt, cd.wrap_kt);
	return HRTIMER_RESTART;
}

extern "C" void __init sched_clock_register(u64 (*read)(void), int bits, unsigned long rate)
{
	u64 res, wrap, new_mask, new_epoch, cyc, ns;
	u32 new_mult, new_shift;
	unsigned long r, flags;
	char r_unit;
	struct clock_read_data rd;

	// The fastest counter wins; one of equal rate replaces.
	if (cd.rate > rate)
		return;

	local_irq_save(flags);
	clocks_calc_mult_shift(&new_mult, &new_shift, (u32)rate, NSEC_PER_SEC, 3600);
	new_mask = CLOCKSOURCE_MASK(bits);
	cd.rate = rate;

	wrap = clocks_calc_max_nsecs(new_mult, new_shift, 0, new_mask, nullptr);
	cd.wrap_kt = ns_to_ktime(wrap);

	// Continue from the old counter's time: no jump.
	rd = cd.read_data[0];
	new_epoch = read();
	cyc = cd.actual_read_sched_clock();
	ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	cd.actual_read_sched_clock = read;

	rd.read_sched_clock = read;
	rd.sched_clock_mask = new_mask;
	rd.mult = new_mult;
	rd.shift = new_shift;
	rd.epoch_cyc = new_epoch;
	rd.epoch_ns = ns;
	update_clock_read_data(&rd);

	if (sched_clock_timer.function)
		hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);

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
	res = cyc_to_ns(1ULL, new_mult, new_shift);

	pr_info("sched_clock: %u bits at %lu%cHz, resolution %lluns, wraps every %lluns\n", bits, r, r_unit,
		(unsigned long long)res, (unsigned long long)wrap);
	local_irq_restore(flags);
	pr_debug("Registered %pS as sched_clock source\n", read);
}

extern "C" void __init generic_sched_clock_init(void)
{
	// Without a counter the tick counter serves, at the tick's rate.
	if (cd.actual_read_sched_clock == jiffy_sched_clock_read)
		sched_clock_register(jiffy_sched_clock_read, 32, HZ);
	update_sched_clock();

	hrtimer_init(&sched_clock_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	sched_clock_timer.function = sched_clock_poll;
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
}

// While suspended the clock stands still at the epoch.
static u64 suspended_sched_clock_read(void)
{
	unsigned int seq = __atomic_load_n(&cd.seq.sequence, __ATOMIC_RELAXED);

	return cd.read_data[seq & 1].epoch_cyc;
}

extern "C" int sched_clock_suspend(void)
{
	struct clock_read_data *rd = &cd.read_data[0];

	update_sched_clock();
	hrtimer_cancel(&sched_clock_timer);
	rd->read_sched_clock = suspended_sched_clock_read;
	return 0;
}

extern "C" void sched_clock_resume(void)
{
	struct clock_read_data *rd = &cd.read_data[0];

	rd->epoch_cyc = cd.actual_read_sched_clock();
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
	rd->read_sched_clock = cd.actual_read_sched_clock;
}

/*
 * TODO: register sched_clock_suspend and sched_clock_resume as system-core
 * operations (sched_clock_syscore_init, device level), once the system-core
 * operations exist.
 */
