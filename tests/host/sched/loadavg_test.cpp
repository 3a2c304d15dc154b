// The load average against a double model, the catch-up of missed windows
// and the tickless two-slot fold.
#include "kernel_test.h"
#include "kernel/sched/sched.h"
#include <telvo/sched/loadavg.h>
#include <cmath>

namespace {

const unsigned long EXPS[3] = { EXP_1, EXP_5, EXP_15 };

struct LoadAvg : ::testing::Test {
	u64 saved_jiffies;
	struct rq rq[2] = {};

	void SetUp() override
	{
		saved_jiffies = jiffies_64;
		jiffies_64 = 1000;
		avenrun[0] = avenrun[1] = avenrun[2] = 0;
		calc_load_update = jiffies + LOAD_FREQ;
		for (auto &q : rq)
			q.calc_load_update = calc_load_update;
	}
	void TearDown() override
	{
		// Fold everything back to 0 so the global count starts clean next time.
		for (auto &q : rq) {
			q.nr_running = 0;
			q.nr_uninterruptible = 0;
			q.calc_load_update = jiffies;
			calc_global_load_tick(&q);
		}
		jiffies_64 = saved_jiffies;
	}
	// The window opens, every CPU ticks, the sample is taken.
	void window()
	{
		jiffies_64 = calc_load_update;
		for (auto &q : rq)
			calc_global_load_tick(&q);
		jiffies_64 += LOAD_FOLD_SLACK;
		calc_global_load();
	}
};

TEST_F(LoadAvg, StepsFollowTheModel)
{
	double model[3] = {};
	const unsigned int active[] = { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 5, 1, 1 };
	rq[1].nr_uninterruptible = 0;
	for (unsigned int a : active) {
		// Runnable on one CPU, uninterruptible on the other.
		rq[0].nr_running = a / 2 + a % 2;
		rq[1].nr_uninterruptible = a / 2;
		window();
		for (int i = 0; i < 3; i++) {
			double e = EXPS[i] / 2048.0;
			model[i] = model[i] * e + a * (1 - e);
			EXPECT_NEAR(model[i], avenrun[i] / 2048.0, 0.01) << i << " " << a;
		}
	}
	// Two busy loops for a minute: about 1.26 on the 1-minute average.
	std::fill(std::begin(avenrun), std::end(avenrun), 0);
	rq[0].nr_running = 2;
	rq[1].nr_uninterruptible = 0;
	for (int i = 0; i < 12; i++)
		window();
	EXPECT_NEAR(1.26, avenrun[0] / 2048.0, 0.01);
	unsigned long loads[3];
	get_avenrun(loads, 0, 0);
	EXPECT_EQ(avenrun[0], loads[0]);
	get_avenrun(loads, FIXED_1 / 200, 5);
	EXPECT_EQ((avenrun[2] + FIXED_1 / 200) << 5, loads[2]);
}

TEST_F(LoadAvg, ConvergesFromBelowRoundingUpAndFromAboveWithout)
{
	EXPECT_EQ(2048ul, calc_load(2047, EXP_1, 2048));
	EXPECT_EQ(2048ul, calc_load(2048, EXP_1, 2048));
	// From above towards 1.0: truncation stops short, never undershoots.
	unsigned long load = 10 * 2048;
	for (int i = 0; i < 2000; i++)
		load = calc_load(load, EXP_1, 2048);
	EXPECT_GE(load, 2048ul);
	EXPECT_LE(load, 2048ul + 12);
	load = 0;
	for (int i = 0; i < 2000; i++)
		load = calc_load(load, EXP_15, 2048);
	EXPECT_EQ(2048ul, load);
}

TEST_F(LoadAvg, MissedWindowsEqualSingleSteps)
{
	const unsigned int ks[] = { 1, 2, 5, 17, 100 };
	for (unsigned int k : ks) {
		for (int i = 0; i < 3; i++)
			avenrun[i] = 3 * 2048 + 100 * i;
		unsigned long single[3];
		for (int i = 0; i < 3; i++) {
			single[i] = avenrun[i];
			for (unsigned int j = 0; j < k; j++)
				single[i] = calc_load(single[i], EXPS[i], 0);
		}
		// Idle and tickless for k windows: one call catches up.
		unsigned long w = calc_load_update;
		jiffies_64 = w + (k - 1) * LOAD_FREQ + LOAD_FOLD_SLACK;
		calc_global_load();
		EXPECT_EQ(w + k * LOAD_FREQ, calc_load_update) << k;
		// Each multiply of the fixed-point power rounds by half a unit in
		// 2048: about 2 log2(k) of them scale the starting load.
		double ops = 2 * std::ceil(std::log2((double)k)) + 1;
		for (int i = 0; i < 3; i++)
			EXPECT_NEAR((double)single[i], (double)avenrun[i], 1 + (3 * 2048 + 100 * i) * ops / 2048)
				<< k << " " << i;
		// Too early for the next one.
		unsigned long before = avenrun[0];
		jiffies_64 = calc_load_update + LOAD_FOLD_SLACK - 1;
		calc_global_load();
		EXPECT_EQ(before, avenrun[0]);
	}
	// n = 0 leaves the plain step with factor 1: the load stays.
	EXPECT_EQ(777ul, calc_load_n(777, EXP_5, 0, 0));
}

TEST_F(LoadAvg, TicklessFoldGoesToTheWindowItBelongsTo)
{
	// Before the window: the fold counts in this sample.
	rq[0].nr_running = 3;
	calc_load_nohz_remote(&rq[0]);
	EXPECT_EQ(3, rq[0].calc_load_active);
	jiffies_64 = calc_load_update + LOAD_FOLD_SLACK;
	rq[0].calc_load_update = calc_load_update + LOAD_FREQ;
	calc_global_load();
	unsigned long first = avenrun[0];
	EXPECT_NEAR(3 * (1 - EXP_1 / 2048.0), first / 2048.0, 0.01);

	// Inside the open window: the delta waits for the next sample.
	rq[0].nr_running = 0;
	jiffies_64 = calc_load_update + 2;
	calc_load_nohz_remote(&rq[0]);
	EXPECT_EQ(0, rq[0].calc_load_active);
	jiffies_64 = calc_load_update + LOAD_FOLD_SLACK;
	calc_global_load();
	// Still counted 3 active in the window it was taken in.
	EXPECT_GT(avenrun[0], first);
	unsigned long second = avenrun[0];
	jiffies_64 = calc_load_update + LOAD_FOLD_SLACK;
	calc_global_load();
	EXPECT_LT(avenrun[0], second);

	// A fold with nothing changed adds nothing.
	EXPECT_EQ(0, calc_load_fold_active(&rq[0], 0));
	// The dying CPU's own task is left out.
	rq[0].nr_running = 1;
	EXPECT_EQ(0, calc_load_fold_active(&rq[0], 1));
	// A transient negative global count is no activity.
	rq[0].nr_running = 0;
	rq[0].nr_uninterruptible = (unsigned long)-2;
	calc_global_load_tick(&rq[0]);
	for (int i = 0; i < 3; i++)
		avenrun[i] = 0;
	jiffies_64 = calc_load_update + LOAD_FOLD_SLACK;
	calc_global_load();
	EXPECT_EQ(0ul, avenrun[0]);
	rq[0].nr_uninterruptible = 0;
}

} // namespace
