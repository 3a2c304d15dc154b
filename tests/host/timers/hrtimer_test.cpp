// High-resolution timers, the jiffies update and the scheduler clock on a
// fake 24 MHz counter and a fake one-shot device.
#include "kernel_test.h"
#include <algorithm>
#include <random>
#include <vector>
#include "time_test.h"
#include <telvo/hrtimer.h>
#include <telvo/timer.h>
#include <telvo/sched_clock.h>
#include <telvo/interrupt.h>
#include <telvo/rcupdate.h>

// The host stand-in runs raised soft interrupts here.
extern "C" void do_softirq(void);

extern "C" unsigned long idle_ticks_accounted;
// The scheduler's accounting, as the dynamic tick calls it.
extern "C" void account_idle_ticks(unsigned long ticks) { idle_ticks_accounted += ticks; }

namespace {

// The tick reports to RCU: its per-CPU records are set up first.
class RcuSetUp : public ::testing::Environment {
	void SetUp() override { rcu_init(); }
};
[[maybe_unused]] ::testing::Environment *const rcu_set_up = ::testing::AddGlobalTestEnvironment(new RcuSetUp);

std::vector<ktime_t> programmed;
int fail_programs;

int fake_next_ktime(ktime_t expires, struct clock_event_device *dev)
{
	programmed.push_back(expires);
	if (fail_programs > 0) {
		fail_programs--;
		return -ETIME;
	}
	return 0;
}

class Hrtimers : public TimeCore {
protected:
	void SetUp() override
	{
		TimeCore::SetUp();
		done_booting();
		counter_ = make_counter("ctr", 300, 56);
		ASSERT_EQ(__clocksource_register_scale(&counter_, 1, 24000000), 0);
		init_timers();
		hrtimers_init();
		hrtimer_resolution = TICK_NSEC;
		last_jiffies_update = 0;
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			memset(tick_get_tick_sched((int)cpu), 0, sizeof(struct tick_sched));
		tick_nohz_active = 0;
		cpumask_clear(&mask_);
		cpumask_set_cpu(smp_processor_id(), &mask_);
		programmed.clear();
		fail_programs = 0;
	}
	void advance_ns(u64 ns) { fake_cycles += ns * 24 / 1000; }
	// A one-shot device driving this CPU in high resolution.
	void go_highres()
	{
		dev_ = {};
		dev_.name = "fake-oneshot";
		dev_.features = CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_KTIME;
		dev_.rating = 300;
		dev_.irq = -1;
		dev_.cpumask = &mask_;
		dev_.set_next_ktime = fake_next_ktime;
		clockevents_register_device(&dev_);
		ASSERT_EQ(tick_init_highres(), 0);
		this_cpu_ptr(&hrtimer_bases)->hres_active = 1;
	}
	void go_lowres()
	{
		dev_ = {};
		dev_.name = "fake-oneshot";
		dev_.features = CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_KTIME;
		dev_.rating = 300;
		dev_.irq = -1;
		dev_.cpumask = &mask_;
		dev_.set_next_ktime = fake_next_ktime;
		clockevents_register_device(&dev_);
		hrtimer_run_queues();
	}
	struct clocksource counter_;
	struct clock_event_device dev_;
	struct cpumask mask_;
};

struct Rec {
	struct hrtimer t;
	ktime_t ran_at = -1;
	int order = -1;
};
std::vector<Rec *> ran;
ktime_t spend_ns;

enum hrtimer_restart rec_fn(struct hrtimer *t)
{
	Rec *r = container_of(t, Rec, t);
	r->ran_at = ktime_get();
	r->order = (int)ran.size();
	ran.push_back(r);
	fake_cycles += (u64)spend_ns * 24 / 1000;
	return HRTIMER_NORESTART;
}

TEST(HrtimerForward, WholeIntervalsPastNow)
{
	struct hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t, 100000000);
	// 2.5 intervals late: 3 intervals added.
	EXPECT_EQ(hrtimer_forward(&t, 125000000, 10000000), 3u);
	EXPECT_EQ(hrtimer_get_expires(&t), 130000000);
	EXPECT_EQ(hrtimer_get_softexpires(&t), 130000000);
	EXPECT_EQ(hrtimer_forward(&t, 100000000, 10000000), 0u);
	// Saturates instead of wrapping.
	hrtimer_set_expires(&t, KTIME_MAX - 5);
	EXPECT_EQ(hrtimer_forward(&t, KTIME_MAX - 1, 10000000), 1u);
	EXPECT_EQ(hrtimer_get_expires(&t), KTIME_MAX);
}

TEST_F(Hrtimers, ClockIdsAndSoftness)
{
	struct hrtimer t;
	hrtimer_init(&t, CLOCK_REALTIME, HRTIMER_MODE_REL);
	// Relative real time goes on monotonic; not HARD means soft here.
	EXPECT_EQ(t.base->index, (unsigned)HRTIMER_BASE_MONOTONIC_SOFT);
	EXPECT_TRUE(t.is_soft);
	hrtimer_init(&t, CLOCK_REALTIME, HRTIMER_MODE_ABS_HARD);
	EXPECT_EQ(t.base->index, (unsigned)HRTIMER_BASE_REALTIME);
	EXPECT_TRUE(t.is_hard);
	hrtimer_init(&t, CLOCK_TAI, HRTIMER_MODE_ABS_SOFT);
	EXPECT_EQ(t.base->index, (unsigned)HRTIMER_BASE_TAI_SOFT);
	host_log_take();
	hrtimer_init(&t, 5, HRTIMER_MODE_ABS_HARD);
	EXPECT_EQ(t.base->index, (unsigned)HRTIMER_BASE_MONOTONIC);
	EXPECT_NE(host_log_take().find("Invalid clockid 5. Using MONOTONIC"), std::string::npos);
}

TEST_F(Hrtimers, LowResolutionRunsInExpiryOrder)
{
	std::mt19937 rng(5);
	std::vector<Rec> recs(64);
	ktime_t now = ktime_get();
	ran.clear();
	spend_ns = 0;
	for (size_t i = 0; i < recs.size(); i++) {
		bool hard = i % 2;
		hrtimer_init(&recs[i].t, CLOCK_MONOTONIC, hard ? HRTIMER_MODE_ABS_HARD : HRTIMER_MODE_ABS);
		recs[i].t.function = rec_fn;
		hrtimer_start(&recs[i].t, now + 1000 + (ktime_t)(rng() % 50000000),
			      hard ? HRTIMER_MODE_ABS_HARD : HRTIMER_MODE_ABS);
	}
	for (int step = 0; step < 60; step++) {
		size_t seen = ran.size();
		advance_ns(1000000);
		hrtimer_run_queues();
		// The soft half runs only in the softirq.
		for (size_t i = seen; i < ran.size(); i++)
			EXPECT_TRUE(ran[i]->t.is_hard);
		seen = ran.size();
		do_softirq();
		for (size_t i = seen; i < ran.size(); i++)
			EXPECT_TRUE(ran[i]->t.is_soft);
	}
	ASSERT_EQ(ran.size(), recs.size());
	for (auto &r : recs) {
		EXPECT_GE(r.ran_at, hrtimer_get_softexpires(&r.t));
		EXPECT_FALSE(hrtimer_active(&r.t));
	}
	// Within each half, earlier expiries ran first.
	for (auto &a : recs)
		for (auto &b : recs)
			if (a.t.is_hard == b.t.is_hard && hrtimer_get_expires(&a.t) < hrtimer_get_expires(&b.t))
				EXPECT_LT(a.order, b.order);
}

TEST_F(Hrtimers, CancelAndRearmTheFirstTimer)
{
	go_highres();
	Rec a, b;
	ktime_t now = ktime_get();
	hrtimer_init(&a.t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	a.t.function = rec_fn;
	hrtimer_init(&b.t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	b.t.function = rec_fn;
	struct hrtimer_cpu_base *cb = this_cpu_ptr(&hrtimer_bases);
	hrtimer_start(&a.t, now + 5000000, HRTIMER_MODE_ABS_HARD);
	hrtimer_start(&b.t, now + 7000000, HRTIMER_MODE_ABS_HARD);
	EXPECT_EQ(cb->expires_next, now + 5000000);
	EXPECT_EQ(cb->next_timer, &a.t);
	EXPECT_EQ(programmed.back(), now + 5000000);
	// Re-arming the first timer locally reprograms once.
	size_t n = programmed.size();
	hrtimer_start(&a.t, now + 6000000, HRTIMER_MODE_ABS_HARD);
	EXPECT_EQ(programmed.size(), n + 1);
	EXPECT_EQ(cb->expires_next, now + 6000000);
	EXPECT_EQ(hrtimer_try_to_cancel(&a.t), 1);
	EXPECT_EQ(cb->expires_next, now + 7000000);
	EXPECT_EQ(hrtimer_try_to_cancel(&a.t), 0);
	EXPECT_EQ(hrtimer_cancel(&b.t), 1);
	EXPECT_EQ(cb->expires_next, KTIME_MAX);
}

TEST_F(Hrtimers, InterruptBacksOffAfterThreeFailures)
{
	go_highres();
	struct hrtimer_cpu_base *cb = this_cpu_ptr(&hrtimer_bases);
	Rec slow, far;
	ktime_t now = ktime_get();
	ran.clear();
	hrtimer_init(&slow.t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	slow.t.function = rec_fn;
	hrtimer_init(&far.t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	far.t.function = rec_fn;
	hrtimer_start(&slow.t, now + 1000, HRTIMER_MODE_ABS_HARD);
	hrtimer_start(&far.t, now + 10000000000ll, HRTIMER_MODE_ABS_HARD);
	advance_ns(10000);
	// The callback takes 150 ms and the device refuses three times.
	spend_ns = 150000000;
	unsigned int retries = cb->nr_retries, hangs = cb->nr_hangs;
	fail_programs = 3;
	host_log_take();
	hrtimer_interrupt(&dev_);
	spend_ns = 0;
	EXPECT_EQ(ran.size(), 1u);
	EXPECT_EQ(cb->nr_retries, retries + 3);
	EXPECT_EQ(cb->nr_hangs, hangs + 1u);
	EXPECT_TRUE(cb->hang_detected);
	EXPECT_GE(cb->max_hang_time, 150000000u);
	// At most 100 ms of back-off.
	EXPECT_EQ(programmed.back(), ktime_get() + 100000000);
	EXPECT_NE(host_log_take().find("hrtimer: interrupt took 150000000 ns"), std::string::npos);
	// While the hang is backed off, arming does not reprogram.
	size_t n = programmed.size();
	hrtimer_start(&slow.t, ktime_get() + 1000, HRTIMER_MODE_ABS_HARD);
	EXPECT_EQ(programmed.size(), n);
	hrtimer_cancel(&slow.t);
	hrtimer_cancel(&far.t);
}

TEST_F(Hrtimers, SwitchToHighResolutionAtATick)
{
	struct hrtimer_cpu_base *cb = this_cpu_ptr(&hrtimer_bases);
	dev_ = {};
	dev_.name = "fake-oneshot";
	dev_.features = CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_KTIME;
	dev_.rating = 300;
	dev_.irq = -1;
	dev_.cpumask = &mask_;
	dev_.set_next_ktime = fake_next_ktime;
	clockevents_register_device(&dev_);
	EXPECT_EQ(hrtimer_resolution, (unsigned)TICK_NSEC);
	// The next low-resolution tick switches.
	hrtimer_run_queues();
	EXPECT_TRUE(cb->hres_active);
	EXPECT_EQ(hrtimer_resolution, 1u);
	EXPECT_EQ(dev_.event_handler, hrtimer_interrupt);
	struct tick_sched *ts = tick_get_tick_sched(smp_processor_id());
	EXPECT_EQ(ts->nohz_mode, NOHZ_MODE_HIGHRES);
	EXPECT_TRUE(hrtimer_is_queued(&ts->sched_timer));
	EXPECT_EQ(hrtimer_get_expires(&ts->sched_timer) % TICK_NSEC, 0);
	EXPECT_EQ(cb->next_timer, &ts->sched_timer);
	// The tick timer fires from the interrupt and jiffies move.
	u64 j = get_jiffies_64();
	advance_ns(hrtimer_get_expires(&ts->sched_timer) - ktime_get() + 1000);
	hrtimer_interrupt(&dev_);
	// Jiffies caught up to the tick, and the next period follows it.
	EXPECT_GT(get_jiffies_64(), j);
	EXPECT_EQ(tick_next_period, hrtimer_get_expires(&ts->sched_timer) + TICK_NSEC);
	EXPECT_EQ(programmed.back(), hrtimer_get_expires(&ts->sched_timer));
	hrtimer_cancel(&ts->sched_timer);
}

TEST_F(Hrtimers, JiffiesCatchUpAfterStalledTicks)
{
	tick_next_period = 4000000;
	last_jiffies_update = 0;
	u64 j = get_jiffies_64();
	tick_do_update_jiffies64(10500000);
	EXPECT_EQ(get_jiffies_64(), j + 2);
	EXPECT_EQ(last_jiffies_update, 8000000);
	EXPECT_EQ(tick_next_period, 12000000);
	// Before the next period: nothing.
	tick_do_update_jiffies64(11999999);
	EXPECT_EQ(get_jiffies_64(), j + 2);
}

} // namespace
extern "C" unsigned long idle_ticks_accounted = 0;
namespace {

TEST_F(Hrtimers, LowResolutionDynamicTickStopsInIdle)
{
	// "highres=off": the dynamic tick takes over on its own.
	hrtimer_hres_enabled = false;
	go_lowres();
	hrtimer_hres_enabled = true;
	struct tick_sched *ts = tick_get_tick_sched(smp_processor_id());
	ASSERT_EQ(ts->nohz_mode, NOHZ_MODE_LOWRES);
	EXPECT_EQ(hrtimer_resolution, (unsigned)TICK_NSEC);
	EXPECT_TRUE(tick_nohz_active);
	EXPECT_NE(get_cpu_idle_time_us(smp_processor_id(), nullptr), (u64)-1);
	// The first tick: jiffies last moved at 4 ms, the next period is at 8.
	advance_ns(1000);
	dev_.event_handler(&dev_);
	EXPECT_EQ(last_jiffies_update, TICK_NSEC);
	EXPECT_EQ(tick_next_period, 2 * TICK_NSEC);
	do_softirq();
	// Idle from the last jiffies update on.
	advance_ns(TICK_NSEC - 1000);

	struct {
		ktime_t in;
		bool stops;
	} cases[] = { { 3000000, false }, { 5000000, true } };
	for (auto &c : cases) {
		Rec r;
		hrtimer_init(&r.t, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		r.t.function = rec_fn;
		hrtimer_start(&r.t, c.in, HRTIMER_MODE_REL);
		idle_ticks_accounted = 0;
		tick_nohz_idle_enter();
		tick_nohz_idle_stop_tick();
		EXPECT_EQ(ts->tick_stopped, c.stops) << c.in;
		if (c.stops) {
			// The event programmed is the tick after the timer.
			EXPECT_EQ(ts->next_tick, 3 * TICK_NSEC);
			EXPECT_EQ(programmed.back(), 3 * TICK_NSEC);
			EXPECT_EQ(tick_do_timer_cpu, -1);
			hrtimer_cancel(&r.t);
			// 100 ms of idle: 25 ticks accounted at the exit.
			advance_ns(100000000);
			tick_nohz_idle_exit();
			EXPECT_EQ(idle_ticks_accounted, 25ul);
			EXPECT_FALSE(ts->tick_stopped);
		} else {
			tick_nohz_idle_exit();
			hrtimer_cancel(&r.t);
		}
	}
}

u64 counter_1mhz;
u64 read_1mhz(void) { return counter_1mhz; }
u64 counter_24mhz;
u64 read_24mhz(void) { return counter_24mhz; }

TEST_F(Hrtimers, SchedClockFactorsWrapAndSuspend)
{
	unsigned int seq;
	// Nothing registered yet: 0.
	EXPECT_EQ(sched_clock(), 0u);
	host_log_take();
	generic_sched_clock_init();
	struct clock_read_data *rd = sched_clock_read_begin(&seq);
	EXPECT_EQ(rd->mult, 4096000000u);
	EXPECT_EQ(rd->shift, 10u);
	EXPECT_NE(host_log_take().find("sched_clock: 32 bits at 250 Hz, resolution 4000000ns"), std::string::npos);

	// A 32-bit counter at 1 MHz takes over without a jump.
	counter_1mhz = 0xfff00000u;
	jiffies_64 += 3;
	u64 before = sched_clock();
	sched_clock_register(read_1mhz, 32, 1000000);
	EXPECT_EQ(sched_clock(), before);
	// Across its wrap, with the epoch refreshed at less than half of it.
	u64 last = sched_clock();
	for (int i = 0; i < 8; i++) {
		counter_1mhz = (counter_1mhz + 0x60000000u) & 0xffffffffu;
		u64 now = sched_clock();
		EXPECT_EQ(now - last, 0x60000000ull * 1000) << i;
		last = now;
		// Suspend refreshes the epoch and freezes the clock.
		EXPECT_EQ(sched_clock_suspend(), 0);
		counter_1mhz += 12345;
		EXPECT_EQ(sched_clock(), last);
		sched_clock_resume();
		EXPECT_EQ(sched_clock(), last);
	}

	counter_24mhz = 1;
	host_log_take();
	sched_clock_register(read_24mhz, 56, 24000000);
	rd = sched_clock_read_begin(&seq);
	EXPECT_EQ(rd->mult, 87381333u);
	EXPECT_EQ(rd->shift, 21u);
	EXPECT_NE(host_log_take().find("sched_clock: 56 bits at 24MHz, resolution 41ns"), std::string::npos);
	EXPECT_EQ(sched_clock(), last);
	// A slower counter is refused.
	sched_clock_register(read_1mhz, 32, 1000000);
	EXPECT_EQ(sched_clock_read_begin(&seq)->mult, 87381333u);
}

} // namespace
