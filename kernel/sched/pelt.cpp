/*
 * Per-entity load tracking arithmetic. Decay goes through a 32-entry
 * reciprocal table and shifts; the sums are divided only when a period
 * boundary is crossed.
 */
#include "sched.h"
#include <telvo/init.h>
#include <telvo/kstrtox.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/math64.h>

extern "C" {

// Entry n: floor((2^32 - 1) * y^n), y^32 = 1/2.
const u32 runnable_avg_yN_inv[LOAD_AVG_PERIOD] = {
	0xffffffff, 0xfa83b2da, 0xf5257d14, 0xefe4b99a, 0xeac0c6e6, 0xe5b906e6, 0xe0ccdeeb, 0xdbfbb796,
	0xd744fcc9, 0xd2a81d91, 0xce248c14, 0xc9b9bd85, 0xc5672a10, 0xc12c4cc9, 0xbd08a39e, 0xb8fbaf46,
	0xb504f333, 0xb123f581, 0xad583ee9, 0xa9a15ab4, 0xa5fed6a9, 0xa2704302, 0x9ef5325f, 0x9b8d39b9,
	0x9837f050, 0x94f4efa8, 0x91c3d373, 0x8ea4398a, 0x8b95c1e3, 0x88980e80, 0x85aac367, 0x82cd8698,
};

int sched_thermal_decay_shift;

u64 decay_load(u64 val, u64 n)
{
	if (unlikely(n > PELT_HORIZON))
		return 0;
	unsigned int local_n = (unsigned int)n;
	// Every 32 periods halve the value; the table covers the rest.
	if (unlikely(local_n >= LOAD_AVG_PERIOD)) {
		val >>= local_n / LOAD_AVG_PERIOD;
		local_n %= LOAD_AVG_PERIOD;
	}
	// val < 2^64 and the factor < 2^32: split so the product fits.
	u64 hi = (val >> 32) * runnable_avg_yN_inv[local_n];
	u64 lo = ((val & 0xffffffffULL) * runnable_avg_yN_inv[local_n]) >> 32;
	return hi + lo;
}

u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3)
{
	u32 c1, c2, c3 = d3;

	// The old period's tail, decayed, then the full periods between.
	c1 = (u32)decay_load((u64)d1, periods);
	c2 = LOAD_AVG_MAX - (u32)decay_load(LOAD_AVG_MAX, periods) - 1024;
	return c1 + c2 + c3;
}

} // extern "C"

namespace {
u32 accumulate_sum(u64 delta, struct sched_avg *sa, unsigned long load, unsigned long runnable, int running)
{
	u32 contrib = (u32)delta;
	u64 periods;

	delta += sa->period_contrib;
	periods = delta / 1024;
	if (periods) {
		sa->load_sum = decay_load(sa->load_sum, periods);
		sa->runnable_sum = decay_load(sa->runnable_sum, periods);
		sa->util_sum = (u32)decay_load((u64)sa->util_sum, periods);
		delta %= 1024;
		if (load)
			contrib = __accumulate_pelt_segments(periods, 1024 - sa->period_contrib, (u32)delta);
	}
	sa->period_contrib = (u32)delta;
	if (load)
		sa->load_sum += (u64)load * contrib;
	if (runnable)
		sa->runnable_sum += (u64)runnable * contrib << 10;
	if (running)
		sa->util_sum += contrib << 10;
	return (u32)periods;
}
} // namespace

extern "C" {

int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load, unsigned long runnable, int running)
{
	u64 delta = now - sa->last_update_time;

	// The clock went back (a migration between clocks): restart from now.
	if ((s64)delta < 0) {
		sa->last_update_time = now;
		return 0;
	}
	delta >>= 10;
	if (!delta)
		return 0;
	sa->last_update_time += delta << 10;
	// Not runnable cannot be running.
	if (!load)
		runnable = running = 0;
	return accumulate_sum(delta, sa, load, runnable, running) ? 1 : 0;
}

void ___update_load_avg(struct sched_avg *sa, unsigned long load)
{
	u32 divider = get_pelt_divider(sa);

	// The divider fits 32 bits: the cheaper 64-by-32 division.
	sa->load_avg = (unsigned long)div_u64((u64)load * sa->load_sum, divider);
	sa->runnable_avg = (unsigned long)div_u64(sa->runnable_sum, divider);
	WRITE_ONCE(sa->util_avg, sa->util_sum / divider);
}

int pelt_update_entity(u64 now, struct sched_avg *sa, unsigned long weight, unsigned long queued,
		       unsigned long runnable, int running)
{
	if (!___update_load_sum(now, sa, queued, runnable, running))
		return 0;
	___update_load_avg(sa, weight);
	// Only set with UTIL_EST on, so clearing needs no test of the feature.
	unsigned int enqueued = READ_ONCE(sa->util_est.enqueued);
	if (enqueued & UTIL_AVG_UNCHANGED)
		WRITE_ONCE(sa->util_est.enqueued, enqueued & ~UTIL_AVG_UNCHANGED);
	return 1;
}

int pelt_update_queue(u64 now, struct sched_avg *sa, unsigned long weight, unsigned long h_nr_running, int running)
{
	if (!___update_load_sum(now, sa, weight, h_nr_running, running))
		return 0;
	___update_load_avg(sa, 1);
	return 1;
}

/*
 * The lower bound is taken on 64 bits: a weighted queue sum passes 2^32
 * with about 88 nice-0 tasks, and a 32-bit product would drop its top.
 */
void pelt_sum_lower_bound(u64 *sum, unsigned long avg)
{
	u64 floor = (u64)avg * PELT_MIN_DIVIDER;

	if (*sum < floor)
		*sum = floor;
}

namespace {
void util_sum_lower_bound(u32 *sum, unsigned long avg)
{
	u64 floor = (u64)avg * PELT_MIN_DIVIDER;

	if (*sum < floor)
		*sum = (u32)floor;
}
void sub_util_sum(u32 *sum, u64 by)
{
	*sum = *sum > by ? (u32)(*sum - by) : 0;
}
} // namespace

int pelt_apply_removed(struct sched_avg *sa, struct pelt_removed *removed, long *prop_runnable_sum)
{
	unsigned long removed_load, removed_util, removed_runnable;
	unsigned long flags;

	if (!READ_ONCE(removed->nr))
		return 0;
	raw_spin_lock_irqsave(&removed->lock, flags);
	removed_util = removed->util_avg;
	removed_load = removed->load_avg;
	removed_runnable = removed->runnable_avg;
	removed->util_avg = removed->load_avg = removed->runnable_avg = 0;
	removed->nr = 0;
	raw_spin_unlock_irqrestore(&removed->lock, flags);

	u32 divider = get_pelt_divider(sa);

	sub_positive(&sa->load_avg, removed_load);
	sub_positive_u64(&sa->load_sum, (u64)removed_load * divider);
	pelt_sum_lower_bound(&sa->load_sum, sa->load_avg);

	sub_positive(&sa->util_avg, removed_util);
	sub_util_sum(&sa->util_sum, (u64)removed_util * divider);
	util_sum_lower_bound(&sa->util_sum, sa->util_avg);

	sub_positive(&sa->runnable_avg, removed_runnable);
	sub_positive_u64(&sa->runnable_sum, (u64)removed_runnable * divider);
	pelt_sum_lower_bound(&sa->runnable_sum, sa->runnable_avg);

	*prop_runnable_sum += -(long)(((u64)removed_runnable * divider) >> 10);
	return 1;
}

void pelt_park_removed(struct pelt_removed *removed, const struct sched_avg *se_sa)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&removed->lock, flags);
	++removed->nr;
	removed->util_avg += se_sa->util_avg;
	removed->load_avg += se_sa->load_avg;
	removed->runnable_avg += se_sa->runnable_avg;
	raw_spin_unlock_irqrestore(&removed->lock, flags);
}

long pelt_attach(struct sched_avg *cfs_sa, struct sched_avg *se_sa, unsigned long se_weight)
{
	u32 divider = get_pelt_divider(cfs_sa);

	// In step with the queue: same stamp, same partial period.
	se_sa->last_update_time = cfs_sa->last_update_time;
	se_sa->period_contrib = cfs_sa->period_contrib;
	se_sa->util_sum = (u32)(se_sa->util_avg * divider);
	se_sa->runnable_sum = (u64)se_sa->runnable_avg * divider;
	se_sa->load_sum = (u64)se_sa->load_avg * divider;
	if (se_weight < se_sa->load_sum)
		se_sa->load_sum = div64_u64(se_sa->load_sum, se_weight);
	else
		se_sa->load_sum = 1;

	cfs_sa->load_avg += se_sa->load_avg;
	cfs_sa->load_sum += (u64)se_weight * se_sa->load_sum;
	cfs_sa->util_avg += se_sa->util_avg;
	cfs_sa->util_sum += se_sa->util_sum;
	cfs_sa->runnable_avg += se_sa->runnable_avg;
	cfs_sa->runnable_sum += se_sa->runnable_sum;
	return (long)se_sa->load_sum;
}

long pelt_detach(struct sched_avg *cfs_sa, const struct sched_avg *se_sa, unsigned long se_weight)
{
	sub_positive(&cfs_sa->load_avg, se_sa->load_avg);
	sub_positive_u64(&cfs_sa->load_sum, (u64)se_weight * se_sa->load_sum);
	pelt_sum_lower_bound(&cfs_sa->load_sum, cfs_sa->load_avg);

	sub_positive(&cfs_sa->util_avg, se_sa->util_avg);
	sub_util_sum(&cfs_sa->util_sum, se_sa->util_sum);
	util_sum_lower_bound(&cfs_sa->util_sum, cfs_sa->util_avg);

	sub_positive(&cfs_sa->runnable_avg, se_sa->runnable_avg);
	sub_positive_u64(&cfs_sa->runnable_sum, se_sa->runnable_sum);
	pelt_sum_lower_bound(&cfs_sa->runnable_sum, cfs_sa->runnable_avg);
	return -(long)se_sa->load_sum;
}

namespace {
void add_positive(unsigned long *x, long d)
{
	*x = d < 0 && (unsigned long)-d > *x ? 0 : *x + (unsigned long)d;
}
void add_positive_u64(u64 *x, s64 d)
{
	*x = d < 0 && (u64)-d > *x ? 0 : *x + (u64)d;
}
} // namespace

bool pelt_propagate_util(struct sched_avg *parent, struct sched_avg *se_sa, const struct sched_avg *gcfs)
{
	long delta_avg = (long)gcfs->util_avg - (long)se_sa->util_avg;

	if (!delta_avg)
		return false;
	u32 new_sum = (u32)(gcfs->util_avg * get_pelt_divider(parent));
	s64 delta_sum = (s64)new_sum - (s64)se_sa->util_sum;
	se_sa->util_avg = gcfs->util_avg;
	se_sa->util_sum = new_sum;
	add_positive(&parent->util_avg, delta_avg);
	u64 sum = parent->util_sum;
	add_positive_u64(&sum, delta_sum);
	parent->util_sum = (u32)sum;
	util_sum_lower_bound(&parent->util_sum, parent->util_avg);
	return true;
}

bool pelt_propagate_runnable(struct sched_avg *parent, struct sched_avg *se_sa, const struct sched_avg *gcfs)
{
	long delta_avg = (long)gcfs->runnable_avg - (long)se_sa->runnable_avg;

	if (!delta_avg)
		return false;
	u64 new_sum = (u64)gcfs->runnable_avg * get_pelt_divider(parent);
	s64 delta_sum = (s64)(new_sum - se_sa->runnable_sum);
	se_sa->runnable_avg = gcfs->runnable_avg;
	se_sa->runnable_sum = new_sum;
	add_positive(&parent->runnable_avg, delta_avg);
	add_positive_u64(&parent->runnable_sum, delta_sum);
	pelt_sum_lower_bound(&parent->runnable_sum, parent->runnable_avg);
	return true;
}

bool pelt_propagate_load(struct sched_avg *parent, struct sched_avg *se_sa, unsigned long se_weight,
			 const struct sched_avg *gcfs, unsigned long gcfs_weight, long runnable_sum)
{
	if (!runnable_sum)
		return false;
	u32 divider = get_pelt_divider(parent);
	u64 r;
	if (runnable_sum >= 0) {
		// Added runnable time, at most an always-runnable signal.
		r = (u64)runnable_sum + se_sa->load_sum;
		if (r > divider)
			r = divider;
	} else {
		// Removed: the child's unweighted sum bounds what is left.
		u64 child = gcfs_weight ? div64_u64(gcfs->load_sum, gcfs_weight) : 0;
		r = se_sa->load_sum < child ? se_sa->load_sum : child;
	}
	// Running time is runnable time too.
	if (r < (u64)(se_sa->util_sum >> 10))
		r = se_sa->util_sum >> 10;
	u64 load_sum = (u64)se_weight * r;
	unsigned long load_avg = (unsigned long)div_u64(load_sum, divider);
	long delta_avg = (long)load_avg - (long)se_sa->load_avg;
	if (!delta_avg)
		return false;
	s64 delta_sum = (s64)(load_sum - (u64)se_weight * se_sa->load_sum);
	se_sa->load_sum = r;
	se_sa->load_avg = load_avg;
	add_positive(&parent->load_avg, delta_avg);
	add_positive_u64(&parent->load_sum, delta_sum);
	pelt_sum_lower_bound(&parent->load_sum, parent->load_avg);
	return true;
}

unsigned long util_est_task(const struct util_est *ue)
{
	unsigned int enqueued = READ_ONCE(ue->enqueued) & ~UTIL_AVG_UNCHANGED;
	unsigned int ewma = READ_ONCE(ue->ewma);

	return ewma > enqueued ? ewma : enqueued;
}

void util_est_enqueue_sum(struct util_est *root, unsigned long task_est)
{
	WRITE_ONCE(root->enqueued, root->enqueued + (unsigned int)task_est);
}

void util_est_dequeue_sum(struct util_est *root, unsigned long task_est)
{
	unsigned int enqueued = root->enqueued;

	WRITE_ONCE(root->enqueued, enqueued > task_est ? enqueued - (unsigned int)task_est : 0);
}

bool util_est_sample(struct util_est *ue_out, unsigned long util_avg, unsigned long capacity_orig, bool fastup)
{
	struct util_est ue = *ue_out;
	unsigned int last_enqueued_diff;
	int last_ewma_diff;

	// The average has not moved since the enqueue: nothing new to learn.
	if (ue.enqueued & UTIL_AVG_UNCHANGED)
		return false;
	last_enqueued_diff = ue.enqueued;
	ue.enqueued = (unsigned int)util_avg;
	if (fastup && ue.ewma < ue.enqueued) {
		ue.ewma = ue.enqueued;
		goto done;
	}
	last_ewma_diff = (int)(ue.enqueued - ue.ewma);
	last_enqueued_diff -= ue.enqueued;
	// Within 1% of capacity: keep the stored estimate unless the last
	// sample itself moved by more.
	if (last_ewma_diff > -10 && last_ewma_diff < 10) {
		int d = (int)last_enqueued_diff;
		if (d > -10 && d < 10)
			return false;
		goto done;
	}
	// A task over the CPU's full capacity tells nothing about its size.
	if (util_avg > capacity_orig)
		return false;
	// ewma = ewma * 3/4 + sample / 4
	{
		int ewma = (int)(ue.ewma << 2) + last_ewma_diff;
		ue.ewma = (unsigned int)(ewma >> 2);
	}
done:
	ue.enqueued |= UTIL_AVG_UNCHANGED;
	WRITE_ONCE(ue_out->ewma, ue.ewma);
	WRITE_ONCE(ue_out->enqueued, ue.enqueued);
	return true;
}

unsigned long pelt_new_task_util(unsigned long capacity, unsigned long cfs_util_avg, unsigned long cfs_load_avg,
				 unsigned long weight)
{
	long cap = ((long)capacity - (long)cfs_util_avg) / 2;

	if (cap <= 0)
		return 0;
	if (!cfs_util_avg)
		return (unsigned long)cap;
	u64 util = div64_u64((u64)cfs_util_avg * weight, (u64)cfs_load_avg + 1);
	return util > (u64)cap ? (unsigned long)cap : (unsigned long)util;
}

int update_rt_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (!___update_load_sum(now, &rq->avg_rt, running, running, running))
		return 0;
	___update_load_avg(&rq->avg_rt, 1);
	return 1;
}

int update_dl_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (!___update_load_sum(now, &rq->avg_dl, running, running, running))
		return 0;
	___update_load_avg(&rq->avg_dl, 1);
	return 1;
}

int update_thermal_load_avg(u64 now, struct rq *rq, u64 capacity)
{
	if (!___update_load_sum(now, &rq->avg_thermal, (unsigned long)capacity, (unsigned long)capacity,
				(int)capacity))
		return 0;
	___update_load_avg(&rq->avg_thermal, 1);
	return 1;
}

/*
 * TODO: frequency and capacity invariance come with the topology code;
 * both scales are 1024 here, so work done advances 1:1 with the task clock.
 */
void update_rq_clock_pelt(struct rq *rq, s64 delta)
{
	if (rq->curr == rq->idle) {
		rq->clock_pelt = rq->clock_task;
		return;
	}
	rq->clock_pelt += (u64)delta;
}

void update_idle_rq_clock_pelt(struct rq *rq, u32 root_util_sum)
{
	u64 util_sum = (u64)root_util_sum + rq->avg_rt.util_sum + rq->avg_dl.util_sum;

	// A CPU that never idled lost the time its clock_pelt fell behind.
	if (util_sum >= PELT_NEVER_IDLE_SUM)
		rq->lost_idle_time += (unsigned long)(rq->clock_task - rq->clock_pelt);
	rq->clock_pelt = rq->clock_task;
	rq->clock_idle = rq->clock;
	smp_wmb();
	rq->clock_idle_copy = rq->clock_idle;
	rq->clock_pelt_idle = rq->clock_pelt - rq->lost_idle_time;
	smp_wmb();
	rq->clock_pelt_idle_copy = rq->clock_pelt_idle;
}

u64 pelt_read_copied(const u64 *val, const u64 *copy)
{
	u64 v, c;

	// 64-bit loads are two loads here: retry until both copies agree.
	do {
		c = READ_ONCE(*copy);
		smp_rmb();
		v = READ_ONCE(*val);
	} while (v != c);
	return v;
}

int setup_sched_thermal_decay_shift(char *str)
{
	int shift = 0;

	if (kstrtoint(str, 0, &shift))
		pr_warn("Unable to set scheduler thermal pressure decay shift parameter\n");
	sched_thermal_decay_shift = shift < 0 ? 0 : shift > 10 ? 10 : shift;
	return 1;
}

} // extern "C"

__setup("sched_thermal_decay_shift=", setup_sched_thermal_decay_shift);
