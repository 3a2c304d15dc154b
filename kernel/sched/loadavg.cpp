/*
 * The global load average. Every CPU folds the change of its active count
 * on its tick; a tickless CPU folds into one of two side slots so that a
 * fold racing with a sample lands in the next window, not in none or both.
 */
#include "sched.h"
#include <telvo/sched/loadavg.h>

extern "C" {

unsigned long avenrun[3];
unsigned long calc_load_update;

} // extern "C"

namespace {
constinit atomic_long_t calc_load_tasks;
constinit atomic_long_t calc_load_nohz[2];
constinit int calc_load_idx;

int calc_load_write_idx(void)
{
	int idx = READ_ONCE(calc_load_idx);

	// Pairs with the barrier of the sample: a new index means a new window.
	smp_rmb();
	// The window is open: this fold belongs to the next sample.
	if (!time_before(jiffies, READ_ONCE(calc_load_update)))
		idx++;
	return idx & 1;
}

int calc_load_read_idx(void) { return READ_ONCE(calc_load_idx) & 1; }

long calc_load_nohz_read(void)
{
	int idx = calc_load_read_idx();

	if (atomic_long_read(&calc_load_nohz[idx]))
		return atomic_long_xchg(&calc_load_nohz[idx], 0);
	return 0;
}

void calc_load_nohz_fold(struct rq *rq)
{
	long delta = calc_load_fold_active(rq, 0);

	if (delta)
		atomic_long_add(delta, &calc_load_nohz[calc_load_write_idx()]);
}

unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n)
{
	unsigned long result = 1UL << frac_bits;

	while (n) {
		if (n & 1) {
			result = result * x + (1UL << (frac_bits - 1));
			result >>= frac_bits;
		}
		n >>= 1;
		if (!n)
			break;
		x = x * x + (1UL << (frac_bits - 1));
		x >>= frac_bits;
	}
	return result;
}

// Windows that passed without a sample, stepped at once.
void calc_global_nohz(void)
{
	unsigned long sample_window = READ_ONCE(calc_load_update);

	if (!time_before(jiffies, sample_window + LOAD_FOLD_SLACK)) {
		unsigned int n = (unsigned int)(1 + (jiffies - sample_window - LOAD_FOLD_SLACK) / LOAD_FREQ);
		long delta = atomic_long_read(&calc_load_tasks);
		unsigned long active = delta > 0 ? (unsigned long)delta * FIXED_1 : 0;

		avenrun[0] = calc_load_n(avenrun[0], EXP_1, active, n);
		avenrun[1] = calc_load_n(avenrun[1], EXP_5, active, n);
		avenrun[2] = calc_load_n(avenrun[2], EXP_15, active, n);
		WRITE_ONCE(calc_load_update, sample_window + n * LOAD_FREQ);
	}
	// A tickless CPU that sees the new index also sees the new window.
	smp_wmb();
	calc_load_idx++;
}
} // namespace

extern "C" {

void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	loads[0] = (avenrun[0] + offset) << shift;
	loads[1] = (avenrun[1] + offset) << shift;
	loads[2] = (avenrun[2] + offset) << shift;
}

unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	unsigned long newload = load * exp + active * (FIXED_1 - exp);

	if (active >= load)
		newload += FIXED_1 - 1;
	return newload / FIXED_1;
}

unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n)
{
	return calc_load(load, fixed_power_int(exp, FSHIFT, n), active);
}

long calc_load_fold_active(struct rq *this_rq, long adjust)
{
	long nr_active = (long)this_rq->nr_running - adjust;
	long delta = 0;

	nr_active += (int)this_rq->nr_uninterruptible;
	if (nr_active != this_rq->calc_load_active) {
		delta = nr_active - this_rq->calc_load_active;
		this_rq->calc_load_active = nr_active;
	}
	return delta;
}

void calc_global_load_tick(struct rq *this_rq)
{
	if (time_before(jiffies, this_rq->calc_load_update))
		return;
	long delta = calc_load_fold_active(this_rq, 0);
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);
	this_rq->calc_load_update += LOAD_FREQ;
}

void calc_load_nohz_start(void) { calc_load_nohz_fold(this_rq()); }

void calc_load_nohz_remote(struct rq *rq) { calc_load_nohz_fold(rq); }

void calc_load_nohz_stop(void)
{
	struct rq *this_rq = this_rq();

	this_rq->calc_load_update = READ_ONCE(calc_load_update);
	if (time_before(jiffies, this_rq->calc_load_update))
		return;
	// Woke inside the window: the tickless fold already counted this CPU.
	if (time_before(jiffies, this_rq->calc_load_update + LOAD_FOLD_SLACK))
		this_rq->calc_load_update += LOAD_FREQ;
}

void calc_global_load(void)
{
	unsigned long sample_window = READ_ONCE(calc_load_update);

	if (time_before(jiffies, sample_window + LOAD_FOLD_SLACK))
		return;
	long delta = calc_load_nohz_read();
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);
	long active_tasks = atomic_long_read(&calc_load_tasks);
	unsigned long active = active_tasks > 0 ? (unsigned long)active_tasks * FIXED_1 : 0;

	avenrun[0] = calc_load(avenrun[0], EXP_1, active);
	avenrun[1] = calc_load(avenrun[1], EXP_5, active);
	avenrun[2] = calc_load(avenrun[2], EXP_15, active);
	WRITE_ONCE(calc_load_update, sample_window + LOAD_FREQ);
	calc_global_nohz();
}

} // extern "C"
