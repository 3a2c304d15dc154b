/*
 * Flexible proportions. A new period halves the global history; a source
 * catches up lazily, shifting its own events by the periods it missed,
 * whenever it is touched.
 */
#include <telvo/flex_proportions.h>
#include <telvo/math64.h>
#include <telvo/preempt.h>
#include <telvo/smp.h>

extern "C" int fprop_global_init(struct fprop_global *p, gfp_t gfp)
{
	int err;

	p->period = 0;
	err = percpu_counter_init(&p->events, 1, gfp);
	if (err)
		return err;
	seqcount_init(&p->sequence);
	return 0;
}

extern "C" void fprop_global_destroy(struct fprop_global *p) { percpu_counter_destroy(&p->events); }

// The caller serialises period changes.
extern "C" bool fprop_new_period(struct fprop_global *p, int periods)
{
	s64 events = percpu_counter_sum(&p->events);

	if (events <= 1)
		return false;

	preempt_disable();
	write_seqcount_begin(&p->sequence);
	if (periods < 64)
		events -= events >> periods;
	// Subtract rather than set, so events counted meanwhile stay.
	percpu_counter_add(&p->events, -events);
	p->period += periods;
	write_seqcount_end(&p->sequence);
	preempt_enable();
	return true;
}

extern "C" int fprop_local_init_single(struct fprop_local_single *pl)
{
	pl->events = 0;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

extern "C" void fprop_local_destroy_single(struct fprop_local_single *pl) {}

static void fprop_reflect_period_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	unsigned int period = p->period;

	if (pl->period == period)
		return;
	Guard<raw_spinlock_t, IrqSave> guard(&pl->lock);
	// Someone else caught up while we waited for the lock.
	if (pl->period >= period)
		return;
	if (period - pl->period < 32)
		pl->events >>= period - pl->period;
	else
		pl->events = 0;
	pl->period = period;
}

extern "C" void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	fprop_reflect_period_single(p, pl);
	pl->events++;
	percpu_counter_add(&p->events, 1);
}

// The fraction is at most 1 and the denominator never 0.
static void fprop_clamp(s64 num, s64 den, unsigned long *numerator, unsigned long *denominator)
{
	if (den <= num)
		den = num ? num : 1;
	*denominator = (unsigned long)den;
	*numerator = (unsigned long)num;
}

extern "C" void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl,
				      unsigned long *numerator, unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_single(p, pl);
		num = (s64)pl->events;
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	fprop_clamp(num, den, numerator, denominator);
}

// 8 x the bit length of the CPU count.
static s32 prop_batch(void) { return 8 * (1 + (31 - __builtin_clz(nr_cpu_ids))); }

extern "C" int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp)
{
	int err;

	err = percpu_counter_init(&pl->events, 0, gfp);
	if (err)
		return err;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

extern "C" void fprop_local_destroy_percpu(struct fprop_local_percpu *pl) { percpu_counter_destroy(&pl->events); }

static void fprop_reflect_period_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	unsigned int period = p->period;

	if (pl->period == period)
		return;
	Guard<raw_spinlock_t, IrqSave> guard(&pl->lock);
	if (pl->period >= period)
		return;
	if (period - pl->period < 32) {
		s64 val = percpu_counter_read(&pl->events);

		// A small approximate value may be all error: use the exact sum.
		if (val < (s64)nr_cpu_ids * prop_batch())
			val = percpu_counter_sum(&pl->events);

		percpu_counter_add_batch(&pl->events, -val + (val >> (period - pl->period)), prop_batch());
	} else {
		percpu_counter_set(&pl->events, 0);
	}
	pl->period = period;
}


extern "C" void __fprop_add_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, long nr)
{
	fprop_reflect_period_percpu(p, pl);
	percpu_counter_add_batch(&pl->events, nr, prop_batch());
	percpu_counter_add(&p->events, nr);
}

extern "C" void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl,
				      unsigned long *numerator, unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_percpu(p, pl);
		num = percpu_counter_read_positive(&pl->events);
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	fprop_clamp(num, den, numerator, denominator);
}

// Adds only as many events as keep the source's share below max_frac / 1024.
extern "C" void __fprop_add_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac, long nr)
{
	if (unlikely(max_frac < (int)FPROP_FRAC_BASE)) {
		unsigned long numerator, denominator;
		s64 tmp;

		fprop_fraction_percpu(p, pl, &numerator, &denominator);
		tmp = (s64)((u64)denominator * (u64)max_frac - ((u64)numerator << FPROP_FRAC_SHIFT));
		if (tmp < 0)
			return; // already above the maximum
		else if (tmp < (s64)nr * (s64)(FPROP_FRAC_BASE - max_frac))
			// Just enough to reach the maximum.
			nr = (long)div_u64((u64)tmp + FPROP_FRAC_BASE - max_frac - 1, (u32)(FPROP_FRAC_BASE - max_frac));
	}
	__fprop_add_percpu(p, pl, nr);
}
