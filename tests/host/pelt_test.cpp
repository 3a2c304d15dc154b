// Load tracking against a double-precision model with y = 2^(-1/32).
#include "kernel_test.h"
#include "kernel/sched/sched.h"
#include <cmath>

namespace {

const double Y = std::pow(2.0, -1.0 / 32);
// One period: 1024 units of 1024 ns.
constexpr u64 PERIOD_NS = 1ULL << 20;

TEST(Pelt, DecayLoadFollowsTheModel)
{
	const u64 vals[] = { 1, 1024, LOAD_AVG_MAX, 1ULL << 20, 123456789012ULL };
	for (u64 val : vals) {
		for (u64 n = 0; n <= 2100; n++) {
			u64 got = decay_load(val, n);
			if (n > PELT_HORIZON) {
				EXPECT_EQ(0u, got) << val << " " << n;
				continue;
			}
			double want = (double)val * std::pow(Y, (double)n);
			// The table is floored and the halving shifts truncate.
			EXPECT_LE(std::fabs((double)got - want), 2.0 + want * std::ldexp(1.0, -30)) << val << " " << n;
			EXPECT_LE((double)got, want + 1e-9) << val << " " << n;
		}
	}
	EXPECT_EQ(0xffffffffu, runnable_avg_yN_inv[0]);
	EXPECT_EQ((u32)std::floor(4294967295.0 / std::sqrt(2.0)), runnable_avg_yN_inv[16]);
	// The fixed point of m = floor(m * y) + 1024.
	EXPECT_EQ((u64)LOAD_AVG_MAX, decay_load(LOAD_AVG_MAX, 1) + 1024);
}

TEST(Pelt, SegmentsMatchTheSum)
{
	const struct {
		u64 periods;
		u32 d1, d3;
	} rows[] = { { 1, 1024, 0 }, { 1, 100, 900 }, { 2, 512, 3 }, { 31, 1, 1023 }, { 32, 1024, 512 }, { 100, 700, 10 },
		     { 2016, 1024, 1024 }, { 3000, 1024, 1 } };
	for (auto &r : rows) {
		double want = r.d1 * std::pow(Y, (double)r.periods) + r.d3;
		for (u64 i = 1; i < r.periods; i++)
			want += 1024 * std::pow(Y, (double)i);
		double got = __accumulate_pelt_segments(r.periods, r.d1, r.d3);
		// The integer maximum sits 0.1% under the real series' limit.
		EXPECT_NEAR(want, got, 4 + want * 0.002) << r.periods << " " << r.d1 << " " << r.d3;
	}
}

// A signal stepped one period at a time against s = s * y + input * y.
TEST(Pelt, RunSleepPatternFollowsTheModel)
{
	struct sched_avg sa = {};
	double util = 0, load = 0;
	u64 now = 0;
	const struct {
		int periods;
		bool running;
	} pattern[] = { { 400, true }, { 32, false }, { 20, true }, { 50, false }, { 2100, false } };

	for (auto &step : pattern) {
		for (int i = 0; i < step.periods; i++) {
			now += PERIOD_NS;
			int on = step.running ? 1 : 0;
			ASSERT_EQ(1, pelt_update_entity(now, &sa, 1024, on, on, on));
			util = util * Y + (step.running ? 1024 * Y : 0);
			load = load * Y + (step.running ? 1024 * Y : 0);
			double want_util = util * 1024 / PELT_MIN_DIVIDER;
			EXPECT_NEAR(want_util, (double)sa.util_avg, 2 + want_util * 0.01) << i;
			EXPECT_NEAR(want_util, (double)sa.load_avg, 2 + want_util * 0.01) << i;
			EXPECT_EQ(0u, sa.period_contrib);
		}
		if (step.running) {
			// Continuously running approaches full capacity from below.
			if (step.periods >= 400) {
				EXPECT_GE(sa.util_avg, 1015u);
				EXPECT_LE(sa.util_avg, 1024u);
				EXPECT_NEAR((double)get_pelt_divider(&sa), (double)sa.load_sum, sa.load_sum * 0.01);
			}
		}
	}
	// Over 2016 periods asleep: nothing left.
	EXPECT_EQ(0u, sa.util_avg);
	EXPECT_EQ(0u, sa.load_avg);
	EXPECT_EQ(0u, sa.util_sum);
}

TEST(Pelt, HalvesAfterThirtyTwoPeriods)
{
	struct sched_avg sa = {};
	u64 now = 0;
	for (int i = 0; i < 600; i++)
		pelt_update_entity(now += PERIOD_NS, &sa, 1024, 1, 1, 1);
	unsigned long full = sa.util_avg;
	for (int i = 0; i < 32; i++)
		pelt_update_entity(now += PERIOD_NS, &sa, 1024, 0, 0, 0);
	EXPECT_NEAR(full / 2.0, (double)sa.util_avg, 2);
}

TEST(Pelt, ShortAndBackwardsUpdatesChangeNothing)
{
	struct sched_avg sa = {};
	pelt_update_entity(10 * PERIOD_NS, &sa, 1024, 1, 1, 1);
	pelt_update_entity(11 * PERIOD_NS, &sa, 1024, 1, 1, 1);
	struct sched_avg before = sa;

	// Under 1024 ns: no unit of time has passed.
	EXPECT_EQ(0, pelt_update_entity(before.last_update_time + 1023, &sa, 1024, 1, 1, 1));
	EXPECT_EQ(0, memcmp(&before, &sa, sizeof(sa)));
	// Within the period: the sums grow, the averages stay.
	EXPECT_EQ(0, pelt_update_entity(before.last_update_time + 5000, &sa, 1024, 1, 1, 1));
	EXPECT_EQ(before.util_avg, sa.util_avg);
	EXPECT_EQ(before.last_update_time + 4096, sa.last_update_time);
	// A clock that went back only takes the stamp.
	EXPECT_EQ(0, pelt_update_entity(PERIOD_NS, &sa, 1024, 1, 1, 1));
	EXPECT_EQ(PERIOD_NS, sa.last_update_time);
}

TEST(Pelt, MovedAverageClearsTheEstimateMark)
{
	struct sched_avg sa = {};
	sa.util_est.enqueued = 300 | UTIL_AVG_UNCHANGED;
	pelt_update_entity(PERIOD_NS, &sa, 1024, 1, 1, 1);
	EXPECT_EQ(300u, sa.util_est.enqueued);
}

TEST(Pelt, RemovalNeverGoesNegative)
{
	struct sched_avg cfs = {};
	struct pelt_removed removed = {};
	raw_spin_lock_init(&removed.lock);
	cfs.load_avg = 100;
	cfs.load_sum = 100 * PELT_MIN_DIVIDER;
	cfs.util_avg = 50;
	cfs.util_sum = 50 * PELT_MIN_DIVIDER;
	cfs.runnable_avg = 70;
	cfs.runnable_sum = 70ULL * PELT_MIN_DIVIDER;

	struct sched_avg task = {};
	task.load_avg = 500;
	task.util_avg = 400;
	task.runnable_avg = 300;
	pelt_park_removed(&removed, &task);
	EXPECT_EQ(1, removed.nr);

	long prop = 0;
	EXPECT_EQ(1, pelt_apply_removed(&cfs, &removed, &prop));
	EXPECT_EQ(0u, cfs.load_avg);
	EXPECT_EQ(0u, cfs.load_sum);
	EXPECT_EQ(0u, cfs.util_avg);
	EXPECT_EQ(0u, cfs.util_sum);
	EXPECT_EQ(0u, cfs.runnable_avg);
	EXPECT_EQ(0u, cfs.runnable_sum);
	EXPECT_EQ(-(long)((300ULL * PELT_MIN_DIVIDER) >> 10), prop);
	EXPECT_EQ(0, removed.nr);
	// Nothing parked: nothing to do.
	EXPECT_EQ(0, pelt_apply_removed(&cfs, &removed, &prop));
}

// A weighted queue sum over 2^32 keeps its upper bits through the lower
// bound raised after a subtraction.
TEST(Pelt, HundredTaskQueueKeepsItsLoadSum)
{
	const unsigned long tasks = 100, weight = 1024;
	struct sched_avg cfs = {};
	struct pelt_removed removed = {};
	raw_spin_lock_init(&removed.lock);
	cfs.load_avg = tasks * weight;
	// A truncated division left the sum a little under its average's bound.
	cfs.load_sum = (u64)cfs.load_avg * PELT_MIN_DIVIDER - 7;
	ASSERT_GT(cfs.load_sum, 0xffffffffULL);

	struct sched_avg task = {};
	task.load_avg = weight;
	pelt_park_removed(&removed, &task);
	long prop = 0;
	pelt_apply_removed(&cfs, &removed, &prop);
	EXPECT_EQ((tasks - 1) * weight, cfs.load_avg);
	EXPECT_EQ((u64)(tasks - 1) * weight * PELT_MIN_DIVIDER, cfs.load_sum);

	// Detaching one goes through the same bound.
	struct sched_avg se = {};
	se.load_avg = weight;
	se.load_sum = PELT_MIN_DIVIDER;
	cfs.load_sum -= 3;
	pelt_detach(&cfs, &se, weight);
	EXPECT_EQ((tasks - 2) * weight, cfs.load_avg);
	EXPECT_EQ((u64)(tasks - 2) * weight * PELT_MIN_DIVIDER, cfs.load_sum);

	u64 sum = 5;
	pelt_sum_lower_bound(&sum, 200000);
	EXPECT_EQ(200000ULL * PELT_MIN_DIVIDER, sum);
}

TEST(Pelt, AttachThenDetachRestoresTheQueue)
{
	struct sched_avg cfs = {};
	cfs.last_update_time = 77 * PERIOD_NS;
	cfs.period_contrib = 300;
	cfs.load_avg = 2048;
	cfs.load_sum = 2048ULL * get_pelt_divider(&cfs);
	cfs.util_avg = 600;
	cfs.util_sum = 600 * get_pelt_divider(&cfs);
	struct sched_avg before = cfs;

	struct sched_avg se = {};
	se.load_avg = 512;
	se.util_avg = 256;
	se.runnable_avg = 256;
	long prop = pelt_attach(&cfs, &se, 1024);
	EXPECT_EQ(cfs.last_update_time, se.last_update_time);
	EXPECT_EQ(300u, se.period_contrib);
	EXPECT_EQ((u64)512 * get_pelt_divider(&cfs) / 1024, se.load_sum);
	EXPECT_EQ((long)se.load_sum, prop);
	EXPECT_EQ(2048u + 512, cfs.load_avg);
	EXPECT_EQ(600u + 256, cfs.util_avg);

	EXPECT_EQ(-(long)se.load_sum, pelt_detach(&cfs, &se, 1024));
	EXPECT_EQ(before.load_avg, cfs.load_avg);
	EXPECT_EQ(before.util_avg, cfs.util_avg);
	EXPECT_EQ(before.util_sum, cfs.util_sum);
	EXPECT_EQ(0u, cfs.runnable_avg);
}

TEST(Pelt, UtilisationEstimateRules)
{
	const unsigned int U = UTIL_AVG_UNCHANGED;
	const struct {
		const char *what;
		unsigned int enqueued, ewma;
		unsigned long util, capacity;
		bool fastup, stored;
		unsigned int want_enqueued, want_ewma;
	} rows[] = {
		{ "unchanged since enqueue", 300 | U, 400, 100, 1024, true, false, 300 | U, 400 },
		{ "fast up", 100, 200, 500, 1024, true, true, 500 | U, 500 },
		{ "ewma weight 1/4", 300, 400, 200, 1024, true, true, 200 | U, 350 },
		{ "rising without fast up", 300, 200, 600, 1024, false, true, 600 | U, 300 },
		{ "dead band", 405, 400, 403, 1024, false, false, 405, 400 },
		{ "fast up inside the dead band", 405, 400, 403, 1024, true, true, 403 | U, 403 },
		{ "dead band, last sample moved", 300, 400, 405, 1024, false, true, 405 | U, 400 },
		{ "over full capacity", 300, 2000, 1100, 1024, false, false, 300, 2000 },
	};
	for (auto &r : rows) {
		struct util_est ue = { r.enqueued, r.ewma };
		EXPECT_EQ(r.stored, util_est_sample(&ue, r.util, r.capacity, r.fastup)) << r.what;
		EXPECT_EQ(r.want_enqueued, ue.enqueued) << r.what;
		EXPECT_EQ(r.want_ewma, ue.ewma) << r.what;
	}

	struct util_est task = { 300 | U, 250 }, root = { 100, 0 };
	EXPECT_EQ(300u, util_est_task(&task));
	util_est_enqueue_sum(&root, util_est_task(&task));
	EXPECT_EQ(400u, root.enqueued);
	util_est_dequeue_sum(&root, 1000);
	EXPECT_EQ(0u, root.enqueued);
}

TEST(Pelt, NewTaskGetsHalfTheSpareCapacity)
{
	const struct {
		unsigned long capacity, util, load, weight, want;
	} rows[] = {
		{ 1024, 0, 0, 1024, 512 },     // idle queue: half the CPU
		{ 1024, 1024, 4096, 1024, 0 }, // full queue: nothing
		{ 1024, 1030, 4096, 1024, 0 }, // over full: negative spare
		{ 1024, 200, 2047, 1024, 100 }, // its weight's share of the queue's utilisation
		{ 1024, 800, 100, 1024, 112 }, // capped at half the spare capacity
	};
	for (auto &r : rows)
		EXPECT_EQ(r.want, pelt_new_task_util(r.capacity, r.util, r.load, r.weight)) << r.util;
}

TEST(Pelt, ThermalDecayShiftOption)
{
	const struct {
		const char *arg;
		int want;
		bool warns;
	} rows[] = { { "4", 4, false }, { "20", 10, false }, { "-3", 0, false }, { "x", 0, true }, { "0", 0, false } };
	for (auto &r : rows) {
		char buf[8];
		strcpy(buf, r.arg);
		sched_thermal_decay_shift = 7;
		host_log_take();
		EXPECT_EQ(1, setup_sched_thermal_decay_shift(buf));
		EXPECT_EQ(r.want, sched_thermal_decay_shift) << r.arg;
		EXPECT_EQ(r.warns, host_log_take().find("Unable to set scheduler thermal pressure decay shift parameter") !=
					   std::string::npos)
			<< r.arg;
	}
	sched_thermal_decay_shift = 0;
}

TEST(Pelt, CopiedValueReadsAgreeingHalves)
{
	u64 val = 0x123456789ULL, copy = val;
	EXPECT_EQ(val, pelt_read_copied(&val, &copy));
}

} // namespace

namespace {

// A group entity follows its child queue; the parent moves by the same amounts.
TEST(Pelt, PropagationThroughAGroupEntity)
{
	struct sched_avg parent = {}, se = {}, child = {};
	parent.period_contrib = 24;
	const u32 div = get_pelt_divider(&parent);
	parent.util_avg = 300;
	parent.util_sum = 300 * div;
	parent.runnable_avg = 300;
	parent.runnable_sum = 300ULL * div;
	se.util_avg = 100;
	se.util_sum = 100 * div;
	se.runnable_avg = 100;
	se.runnable_sum = 100ULL * div;

	child.util_avg = 250;
	child.runnable_avg = 40;
	EXPECT_TRUE(pelt_propagate_util(&parent, &se, &child));
	EXPECT_EQ(250u, se.util_avg);
	EXPECT_EQ(250u * div, se.util_sum);
	EXPECT_EQ(450u, parent.util_avg);
	EXPECT_EQ(450u * div, parent.util_sum);
	EXPECT_FALSE(pelt_propagate_util(&parent, &se, &child));
	EXPECT_TRUE(pelt_propagate_runnable(&parent, &se, &child));
	EXPECT_EQ(240u, parent.runnable_avg);
	EXPECT_EQ(240ULL * div, parent.runnable_sum);

	// Added runnable time, capped at the divider.
	const unsigned long weight = 2048;
	parent.load_avg = 1000;
	parent.load_sum = 1000ULL * div;
	se.load_sum = 10000;
	se.load_avg = weight * 10000 / div;
	se.util_sum = 0;
	EXPECT_FALSE(pelt_propagate_load(&parent, &se, weight, &child, 1024, 0));
	EXPECT_TRUE(pelt_propagate_load(&parent, &se, weight, &child, 1024, 1000000));
	EXPECT_EQ((u64)div, se.load_sum);
	EXPECT_EQ(weight, se.load_avg);
	EXPECT_EQ(1000 + weight - weight * 10000 / div, parent.load_avg);

	// Removed: bounded by the child's unweighted sum, never below running time.
	child.load_sum = 1024ULL * 3000;
	EXPECT_TRUE(pelt_propagate_load(&parent, &se, weight, &child, 1024, -5));
	EXPECT_EQ(3000u, se.load_sum);
	se.util_sum = 4000 << 10;
	EXPECT_TRUE(pelt_propagate_load(&parent, &se, weight, &child, 0, -5));
	EXPECT_EQ(4000u, se.load_sum);
	// A parent never goes below 0.
	parent.load_avg = 1;
	parent.load_sum = 1;
	child.load_sum = 0;
	se.util_sum = 0;
	EXPECT_TRUE(pelt_propagate_load(&parent, &se, weight, &child, 1024, -5));
	EXPECT_EQ(0u, parent.load_avg);
	EXPECT_EQ(0u, parent.load_sum);
}

} // namespace
