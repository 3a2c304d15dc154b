// The timer wheel on a fake jiffies count, expired by hand.
#include "kernel_test.h"
#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>
#include <telvo/timer.h>
#include <telvo/hrtimer.h>
#include <telvo/jiffies.h>
#include <telvo/interrupt.h>
#include <telvo/preempt.h>
#include "kernel/time/tick-internal.h"

namespace {

struct Fired {
	struct timer_list timer;
	unsigned long at = 0;
	int order = -1;
};

std::vector<Fired *> fire_log;

void record(struct timer_list *t)
{
	Fired *f = container_of(t, Fired, timer);
	f->at = jiffies;
	f->order = (int)fire_log.size();
	fire_log.push_back(f);
}

class Wheel : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_ = jiffies_64;
		jiffies_64 = 1000;
		init_timers();
		hrtimers_init();
		fire_log.clear();
	}
	void TearDown() override { jiffies_64 = saved_; }
	// One jiffy at a time, the softirq after each, as the tick would.
	void run_until(unsigned long j)
	{
		while (time_before(jiffies, j)) {
			jiffies_64++;
			run_timer_softirq(nullptr);
		}
	}
	void arm(Fired &f, unsigned long expires, unsigned int flags = 0)
	{
		timer_setup(&f.timer, record, flags);
		EXPECT_EQ(mod_timer(&f.timer, expires), 0);
	}
	u64 saved_;
};

TEST(WheelIndex, LevelsBucketsAndExpiries)
{
	struct {
		unsigned long expires, clk;
		unsigned int idx;
		unsigned long bucket_expiry;
	} cases[] = {
		// Level 0 rounds up one jiffy: armed for 1000, runs at 1001.
		{ 1000, 1000, 41, 1001 },
		{ 1062, 1000, 1062 % 64 + 1, 1063 },
		// Level 1 starts at delta 63, granule 8.
		{ 1063, 1000, 64 + 133 % 64, 1064 },
		{ 1000 + 503, 1000, 64 + ((1503 >> 3) + 1) % 64, ((1503 >> 3) + 1) << 3 },
		// Every further level boundary: 504, 4032, ... with granules 8^n.
		{ 1000 + 504, 1000, 128 + ((1504 >> 6) + 1) % 64, ((1504 >> 6) + 1) << 6 },
		{ 1000 + 4032, 1000, 192 + ((5032 >> 9) + 1) % 64, ((5032 >> 9) + 1) << 9 },
		{ 1000 + 32256, 1000, 256 + ((33256 >> 12) + 1) % 64, ((33256ul >> 12) + 1) << 12 },
		{ 1000 + 258048, 1000, 320 + ((259048 >> 15) + 1) % 64, ((259048ul >> 15) + 1) << 15 },
		{ 1000 + 2064384, 1000, 384 + ((2065384 >> 18) + 1) % 64, ((2065384ul >> 18) + 1) << 18 },
		{ 1000 + 16515072, 1000, 448 + ((16516072 >> 21) + 1) % 64, ((16516072ul >> 21) + 1) << 21 },
		{ 1000 + 132120576, 1000, 512 + ((132121576 >> 24) + 1) % 64, ((132121576ul >> 24) + 1) << 24 },
		// Already past: the bucket of clk, due at once.
		{ 990, 1000, 1000 % 64, 1000 },
		// Beyond the wheel's range: cut to clk + 0x3e000000.
		{ 1000 + 0x40000000ul, 1000, 512 + (((1000 + 0x3e000000ul) >> 24) + 1) % 64,
		  (((1000 + 0x3e000000ul) >> 24) + 1) << 24 },
	};
	for (auto &c : cases) {
		unsigned long be = 0;
		EXPECT_EQ(calc_wheel_index(c.expires, c.clk, &be), c.idx) << c.expires;
		EXPECT_EQ(be, c.bucket_expiry) << c.expires;
		// Never early; at most one granule of the level late (the cap aside).
		if ((long)(c.expires - c.clk) >= 0 && c.expires - c.clk < 0x3f000000ul)
			EXPECT_GT(be, c.expires - (c.expires == c.clk ? 1 : 0) - 1);
	}
}

TEST_F(Wheel, FiresAtTheBucketExpiryNeverEarly)
{
	std::mt19937 rng(7);
	std::vector<Fired> timers(300);
	std::vector<unsigned long> due(timers.size());
	for (size_t i = 0; i < timers.size(); i++) {
		unsigned long exp = 1000 + rng() % 6000;
		arm(timers[i], exp);
		calc_wheel_index(exp, 1000, &due[i]);
	}
	run_until(1000 + 6000 + 600);
	ASSERT_EQ(fire_log.size(), timers.size());
	for (size_t i = 0; i < timers.size(); i++) {
		EXPECT_EQ(timers[i].at, due[i]) << i;
		EXPECT_GT(timers[i].at, timers[i].timer.expires) << i;
		EXPECT_FALSE(timer_pending(&timers[i].timer));
	}
}

TEST_F(Wheel, HigherLevelRunsFirstInTheSameJiffy)
{
	Fired coarse, fine;
	jiffies_64 = 1024;
	init_timers();
	arm(coarse, 1024 + 63); // level 1: bucket expiry 1088
	run_until(1024 + 60);
	arm(fine, 1024 + 63); // level 0: 1088 as well
	run_until(1100);
	ASSERT_EQ(fire_log.size(), 2u);
	EXPECT_EQ(coarse.at, 1088ul);
	EXPECT_EQ(fine.at, 1088ul);
	EXPECT_EQ(fire_log[0], &coarse);
}

TEST_F(Wheel, ModifyReduceAndPendingOnly)
{
	Fired f;
	timer_setup(&f.timer, record, 0);
	// Pending-only on an inactive timer does nothing.
	EXPECT_EQ(mod_timer_pending(&f.timer, 1100), 0);
	EXPECT_FALSE(timer_pending(&f.timer));

	EXPECT_EQ(mod_timer(&f.timer, 1100), 0);
	EXPECT_EQ(mod_timer(&f.timer, 1100), 1);
	// Same bucket: only the expiry changes.
	unsigned int idx = f.timer.flags & TIMER_ARRAYMASK;
	EXPECT_EQ(mod_timer(&f.timer, 1101), 1);
	EXPECT_EQ(f.timer.expires, 1101ul);
	EXPECT_EQ(f.timer.flags & TIMER_ARRAYMASK, idx);
	// Reduce never moves later.
	EXPECT_EQ(timer_reduce(&f.timer, 1200), 1);
	EXPECT_EQ(f.timer.expires, 1101ul);
	EXPECT_EQ(timer_reduce(&f.timer, 1050), 1);
	EXPECT_EQ(f.timer.expires, 1050ul);
	EXPECT_EQ(mod_timer_pending(&f.timer, 1060), 1);

	EXPECT_EQ(timer_delete(&f.timer), 1);
	EXPECT_EQ(timer_delete(&f.timer), 0);
	run_until(1200);
	EXPECT_TRUE(fire_log.empty());

	// A deferrable timer runs too while the CPU is awake.
	Fired d;
	arm(d, 1210, TIMER_DEFERRABLE);
	run_until(1215);
	EXPECT_EQ(d.at, 1211ul);
}

TEST_F(Wheel, NextExpiryMatchesBruteForce)
{
	std::mt19937 rng(11);
	for (int round = 0; round < 40; round++) {
		init_timers();
		std::vector<Fired> timers(1 + rng() % 20);
		unsigned long best = ~0ul;
		for (auto &t : timers) {
			unsigned long span = 1ul << (rng() % 26);
			unsigned long exp = jiffies + rng() % span, be;
			arm(t, exp);
			calc_wheel_index(exp, jiffies, &be);
			best = std::min(best, be - jiffies);
		}
		// Delete a few: the first of a bucket may go.
		for (size_t i = 0; i < timers.size(); i += 3) {
			timer_delete(&timers[i].timer);
		}
		best = ~0ul;
		for (auto &t : timers) {
			if (!timer_pending(&t.timer))
				continue;
			unsigned long be;
			calc_wheel_index(t.timer.expires, jiffies, &be);
			best = std::min(best, be - jiffies);
		}
		u64 basem = 1000000000ull;
		u64 next = get_next_timer_interrupt(jiffies, basem);
		if (best == ~0ul)
			EXPECT_EQ(next, (u64)KTIME_MAX);
		else
			EXPECT_EQ(next, basem + (u64)best * TICK_NSEC) << round;
		for (auto &t : timers)
			timer_delete(&t.timer);
		jiffies_64 += rng() % 100000;
	}
}

TEST_F(Wheel, PreemptLeakIsReportedAndRepaired)
{
	struct timer_list t;
	timer_setup(&t, [](struct timer_list *) { preempt_count_add(1); }, 0);
	mod_timer(&t, 1001);
	unsigned long before = preempt_count();
	host_log_take();
	run_until(1003);
	EXPECT_EQ(preempt_count(), before);
	EXPECT_NE(host_log_take().find("preempt leak: 00000000 -> 00000001"), std::string::npos);
}

TEST_F(Wheel, DeleteSyncWaitsForTheRunningCallback)
{
	static std::atomic<int> stage;
	stage = 0;
	struct timer_list t;
	timer_setup(&t, [](struct timer_list *) {
		stage = 1;
		while (stage == 1)
			std::this_thread::yield();
		stage = 3;
	}, 0);
	mod_timer(&t, 1001);
	jiffies_64 = 1002;
	static unsigned int cpu;
	cpu = smp_processor_id();
	// The expiry thread plays the same CPU's softirq thread.
	std::thread expiry([] {
		host_set_cpu((int)cpu);
		run_timer_softirq(nullptr);
	});
	while (stage != 1)
		std::this_thread::yield();
	EXPECT_EQ(try_to_del_timer_sync(&t), -1);
	std::thread releaser([] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		stage = 2;
	});
	EXPECT_EQ(timer_delete_sync(&t), 0);
	EXPECT_EQ(stage.load(), 3);
	releaser.join();
	expiry.join();
}

TEST(RoundJiffies, RowsOfTheRounding)
{
	u64 saved = jiffies_64;
	jiffies_64 = 900000;
	EXPECT_EQ(__round_jiffies(1000010, 0), 1000000ul);
	EXPECT_EQ(__round_jiffies(1000100, 0), 1000250ul);
	EXPECT_EQ(__round_jiffies(1000010, 2), 999994ul);
	EXPECT_EQ(__round_jiffies_up(1000010, 0), 1000250ul);
	// Rounded to the past: the value is kept.
	EXPECT_EQ(__round_jiffies(900010, 0), 900010ul);
	EXPECT_EQ(__round_jiffies_relative(100010, 0), 100000ul);
	EXPECT_EQ(__round_jiffies_up_relative(100010, 0), 100250ul);
	jiffies_64 = saved;
}

} // namespace
