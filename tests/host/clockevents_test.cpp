// Clock-event devices and tick devices on fake timers.
#include "time_test.h"

namespace {

using u128 = unsigned __int128;

// A fake timer: records what it was asked and fails when told to.
struct FakeTimer {
	struct clock_event_device dev = {};
	std::vector<unsigned long> programmed;
	int fail_next = 0; // non-zero: set_next_event returns -ETIME
	int shutdowns = 0, periodic = 0, oneshot = 0;
};

FakeTimer *timer_of(struct clock_event_device *dev) { return container_of(dev, FakeTimer, dev); }

int fake_next_event(unsigned long ticks, struct clock_event_device *dev)
{
	FakeTimer *t = timer_of(dev);
	t->programmed.push_back(ticks);
	return t->fail_next ? -ETIME : 0;
}
int fake_shutdown(struct clock_event_device *dev) { return timer_of(dev)->shutdowns++, 0; }
int fake_periodic(struct clock_event_device *dev) { return timer_of(dev)->periodic++, 0; }
int fake_oneshot(struct clock_event_device *dev) { return timer_of(dev)->oneshot++, 0; }

struct cpumask mask_of(std::initializer_list<unsigned int> cpus)
{
	struct cpumask m = {};
	for (unsigned int c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

class ClockEvents : public TimeCore {
protected:
	void SetUp() override
	{
		TimeCore::SetUp();
		cpu_ = smp_processor_id();
		local_ = mask_of({ cpu_ });
		wide_ = mask_of({ cpu_, (cpu_ + 1) % 8 });
		// Time from a counter: the tick may catch missed periods up.
		done_booting();
		counter_ = make_counter("ctr", 300, 56);
		EXPECT_EQ(__clocksource_register_scale(&counter_, 1, 24000000), 0);
	}
	void init(FakeTimer &t, const char *name, unsigned int features, int rating, const struct cpumask *mask)
	{
		t.dev.name = name;
		t.dev.features = features;
		t.dev.rating = rating;
		t.dev.irq = -1;
		t.dev.cpumask = mask;
		t.dev.set_next_event = fake_next_event;
		t.dev.set_state_shutdown = fake_shutdown;
		t.dev.set_state_periodic = fake_periodic;
		t.dev.set_state_oneshot = fake_oneshot;
	}
	struct tick_device *td() { return tick_get_device(cpu_); }
	// Moves the counter by ns of time.
	void advance_ns(u64 ns) { fake_cycles += ns * 24 / 1000; }

	unsigned int cpu_;
	struct cpumask local_, wide_;
	struct clocksource counter_;
};

TEST_F(ClockEvents, Delta2nsTable)
{
	struct {
		u32 freq;
		unsigned long min_ticks, max_ticks;
		u64 min_ns, max_ns;
	} cases[] = {
		// One tick at 24 MHz is 41.7 ns: the floor is a microsecond.
		{ 24000000, 1, 0x7fffffff, 1000, 89478485382ull },
		// A 1 MHz timer: the minimum rounds up, the maximum does not.
		{ 1000000, 5, 1000000, 5001, 1000000069 },
		// 32 kHz: a tick is 30517.6 ns.
		{ 32768, 1, 0xffff, 30518, 1999976423 },
	};
	for (auto &c : cases) {
		// Each timer leaves with its iteration: fresh lists.
		INIT_LIST_HEAD(&clockevent_devices);
		INIT_LIST_HEAD(&clockevents_released);
		*td() = {};
		FakeTimer t;
		init(t, "t", CLOCK_EVT_FEAT_ONESHOT, 10, &local_);
		clockevents_config_and_register(&t.dev, c.freq, c.min_ticks, c.max_ticks);
		EXPECT_EQ(t.dev.min_delta_ns, c.min_ns) << c.freq;
		EXPECT_EQ(t.dev.max_delta_ns, c.max_ns) << c.freq;
		// The maximum converted back never exceeds the hardware's limit.
		EXPECT_LE(((u128)t.dev.max_delta_ns * t.dev.mult) >> t.dev.shift, c.max_ticks) << c.freq;
		EXPECT_EQ(clockevent_delta2ns(c.min_ticks, &t.dev), c.min_ns);
		// A latch that the shift cannot hold saturates.
		if (sizeof(long) == 8)
			EXPECT_EQ(clockevent_delta2ns(~0UL, &t.dev), ~0ULL / t.dev.mult);
	}
}

// Max delta below the frequency: one second of range.
TEST_F(ClockEvents, ShortMaxDeltaGivesOneSecondRange)
{
	FakeTimer t;
	init(t, "t", CLOCK_EVT_FEAT_ONESHOT, 10, &local_);
	clockevents_config_and_register(&t.dev, 24000000, 1, 1000);
	u32 mult, shift;
	clocks_calc_mult_shift(&mult, &shift, NSEC_PER_SEC, 24000000, 1);
	EXPECT_EQ(t.dev.mult, mult);
	EXPECT_EQ(t.dev.shift, shift);
}

// Configuring for 0 Hz used to divide by zero: now a warning, and the
// device stays out of the lists.
TEST_F(ClockEvents, ZeroFrequencyLeavesDeviceUnregistered)
{
	FakeTimer t;
	init(t, "zero", CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_PERIODIC, 400, &local_);
	INIT_LIST_HEAD(&t.dev.list);
	host_log_take();
	clockevents_config_and_register(&t.dev, 0, 1, 100);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_TRUE(list_empty(&clockevent_devices));
	EXPECT_EQ(td()->evtdev, nullptr);
	EXPECT_EQ(clockevents_update_freq(&t.dev, 0), -EINVAL);
}

TEST_F(ClockEvents, ProgramEventTable)
{
	FakeTimer t;
	init(t, "t", CLOCK_EVT_FEAT_ONESHOT, 10, &local_);
	t.dev.min_delta_ticks = 24; // 1 us
	t.dev.max_delta_ticks = 24000000;
	clockevents_config_and_register(&t.dev, 24000000, 24, 24000000);
	ASSERT_EQ(td()->evtdev, &t.dev);
	t.dev.event_handler = clockevents_handle_noop;
	clockevents_switch_state(&t.dev, CLOCK_EVT_STATE_ONESHOT);
	ASSERT_TRUE(clockevent_state_oneshot(&t.dev));
	ktime_t now = ktime_get();

	// In the past without force: -ETIME, the expiry still recorded.
	t.programmed.clear();
	EXPECT_EQ(clockevents_program_event(&t.dev, now - 10, false), -ETIME);
	EXPECT_EQ(t.dev.next_event, now - 10);
	EXPECT_TRUE(t.programmed.empty());

	// Beyond the maximum: exactly the maximum.
	EXPECT_EQ(clockevents_program_event(&t.dev, now + 10 * NSEC_PER_SEC, false), 0);
	ASSERT_EQ(t.programmed.size(), 1u);
	EXPECT_EQ(t.programmed[0], (unsigned long)((t.dev.max_delta_ns * t.dev.mult) >> t.dev.shift));

	// Below the minimum: the minimum.
	t.programmed.clear();
	EXPECT_EQ(clockevents_program_event(&t.dev, now + 1, false), 0);
	EXPECT_EQ(t.programmed.at(0), 24u);

	// A device that always fails, forced: ten growing attempts, -ETIME.
	t.programmed.clear();
	t.fail_next = 1;
	unsigned long retries = t.dev.retries;
	EXPECT_EQ(clockevents_program_event(&t.dev, now - 10, true), -ETIME);
	EXPECT_EQ(t.dev.retries, retries + 10);
	ASSERT_EQ(t.programmed.size(), 10u);
	for (unsigned long i = 0; i < 10; i++)
		EXPECT_EQ(t.programmed[i], 24 * (i + 1));
	// Failing in the future without force: the driver's error.
	t.programmed.clear();
	EXPECT_EQ(clockevents_program_event(&t.dev, now + 100000, false), -ETIME);
	EXPECT_EQ(t.programmed.size(), 1u);
	t.fail_next = 0;

	// A negative expiry is refused.
	EXPECT_EQ(clockevents_program_event(&t.dev, -1, true), -ETIME);

	// A shut-down device only records the expiry.
	clockevents_shutdown(&t.dev);
	EXPECT_EQ(t.dev.next_event, KTIME_MAX);
	t.programmed.clear();
	EXPECT_EQ(clockevents_program_event(&t.dev, now + 100000, false), 0);
	EXPECT_EQ(t.dev.next_event, now + 100000);
	EXPECT_TRUE(t.programmed.empty());
}

TEST_F(ClockEvents, StateMachine)
{
	FakeTimer t;
	init(t, "t", CLOCK_EVT_FEAT_PERIODIC, 10, &local_);
	clockevents_config_and_register(&t.dev, 1000000, 1, 1000);
	ASSERT_TRUE(clockevent_state_periodic(&t.dev));
	// A missing mode: silently refused.
	clockevents_switch_state(&t.dev, CLOCK_EVT_STATE_ONESHOT);
	EXPECT_TRUE(clockevent_state_periodic(&t.dev));
	// Stopped only from one-shot: a warning, the state stays.
	host_log_take();
	clockevents_switch_state(&t.dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
	EXPECT_TRUE(clockevent_state_periodic(&t.dev));
	// A dummy device only records.
	FakeTimer d;
	init(d, "dummy", CLOCK_EVT_FEAT_DUMMY, 1, &local_);
	clockevent_set_state(&d.dev, CLOCK_EVT_STATE_SHUTDOWN);
	clockevents_switch_state(&d.dev, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_TRUE(clockevent_state_periodic(&d.dev));
	EXPECT_EQ(d.periodic, 0);
}

// The replacement test, for the current CPU.
TEST_F(ClockEvents, ReplacementTable)
{
	struct cpumask other = mask_of({ (cpu_ + 1) % 8 });
	struct {
		const char *name;
		const struct cpumask *cur_mask;
		unsigned int cur_features;
		int cur_rating;
		const struct cpumask *new_mask;
		unsigned int new_features;
		int new_rating;
		bool oneshot_mode;
		bool accept;
	} cases[] = {
		{ "first device", nullptr, 0, 0, &local_, CLOCK_EVT_FEAT_PERIODIC, 1, false, true },
		{ "other CPU's device", nullptr, 0, 0, &other, CLOCK_EVT_FEAT_ONESHOT, 500, false, false },
		{ "local beats wider at lower rating", &wide_, CLOCK_EVT_FEAT_ONESHOT, 350, &local_,
		  CLOCK_EVT_FEAT_ONESHOT, 300, false, true },
		{ "wider never beats local", &local_, CLOCK_EVT_FEAT_ONESHOT, 100, &wide_, CLOCK_EVT_FEAT_ONESHOT,
		  500, false, false },
		{ "equal local, equal rating: first stays", &local_, CLOCK_EVT_FEAT_ONESHOT, 300, &local_,
		  CLOCK_EVT_FEAT_ONESHOT, 300, false, false },
		{ "equal local, higher rating", &local_, CLOCK_EVT_FEAT_ONESHOT, 300, &local_, CLOCK_EVT_FEAT_ONESHOT,
		  301, false, true },
		{ "periodic-only after one-shot", &local_, CLOCK_EVT_FEAT_ONESHOT, 100, &local_,
		  CLOCK_EVT_FEAT_PERIODIC, 500, false, false },
		{ "periodic-only in one-shot mode", &local_, CLOCK_EVT_FEAT_PERIODIC, 100, &local_,
		  CLOCK_EVT_FEAT_PERIODIC, 500, true, false },
	};
	for (auto &c : cases) {
		FakeTimer cur, nw;
		(void)clockevent_devices;
		init(cur, "cur", c.cur_features, c.cur_rating, c.cur_mask);
		init(nw, "new", c.new_features, c.new_rating, c.new_mask);
		td()->mode = c.oneshot_mode ? TICKDEV_MODE_ONESHOT : TICKDEV_MODE_PERIODIC;
		EXPECT_EQ(tick_check_replacement(c.cur_mask ? &cur.dev : nullptr, &nw.dev), c.accept) << c.name;
	}
	td()->mode = TICKDEV_MODE_PERIODIC;
}

TEST_F(ClockEvents, RegistrationExchangesAndReoffers)
{
	FakeTimer wide, local;
	init(wide, "wide", CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_PERIODIC, 350, &wide_);
	init(local, "local", CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_PERIODIC, 300, &local_);
	clockevents_config_and_register(&wide.dev, 1000000, 1, 0x7fffffff);
	EXPECT_EQ(td()->evtdev, &wide.dev);
	EXPECT_EQ(tick_do_timer_cpu, (int)cpu_);
	EXPECT_TRUE(clockevent_state_periodic(&wide.dev));
	clockevents_config_and_register(&local.dev, 1000000, 1, 0x7fffffff);
	EXPECT_EQ(td()->evtdev, &local.dev);
	// The replaced one waits detached, re-offered (and refused) on each
	// registration, and is listed again.
	EXPECT_TRUE(clockevent_state_detached(&wide.dev));
	EXPECT_EQ(wide.dev.event_handler, clockevents_handle_noop);
	EXPECT_TRUE(list_empty(&clockevents_released));

	char buf[CS_SYSFS_BUF_SIZE];
	EXPECT_EQ(clockevents_current_device_show(cpu_, buf), 6);
	EXPECT_STREQ(buf, "local\n");
	EXPECT_EQ(clockevents_current_device_show((cpu_ + 1) % 8, buf), 0);

	// Unbinding: bad names, a device in use, and one that is replaceable.
	std::string n32(32, 'n');
	EXPECT_EQ(clockevents_unbind_device_store(cpu_, n32.data(), n32.size()), -EINVAL);
	EXPECT_EQ(clockevents_unbind_device_store(cpu_, "", 0), -EINVAL);
	EXPECT_EQ(clockevents_unbind_device_store(cpu_, "none\n", 5), -ENODEV);
	EXPECT_EQ(clockevents_unbind_device_store((cpu_ + 1) % 8, "local", 5), -EBUSY);
	EXPECT_EQ(td()->evtdev, &local.dev);
	EXPECT_EQ(clockevents_unbind_device_store(cpu_, "local\n", 6), 6);
	EXPECT_EQ(td()->evtdev, &wide.dev);
	EXPECT_TRUE(list_empty(&local.dev.list));
	// Nothing replaces the last one.
	EXPECT_EQ(clockevents_unbind_device(&wide.dev, cpu_), -EBUSY);
	EXPECT_EQ(td()->evtdev, &wide.dev);
}

TEST_F(ClockEvents, PeriodicTickAdvancesJiffiesAndTime)
{
	FakeTimer t;
	init(t, "per", CLOCK_EVT_FEAT_PERIODIC, 100, &local_);
	clockevents_config_and_register(&t.dev, 1000000, 1, 1000);
	ASSERT_EQ(t.dev.event_handler, tick_handle_periodic);
	EXPECT_EQ(t.periodic, 1);
	u64 j = get_jiffies_64();
	ktime_t t0 = ktime_get_coarse();
	for (int i = 0; i < 5; i++) {
		advance_ns(TICK_NSEC);
		t.dev.event_handler(&t.dev);
	}
	EXPECT_EQ(get_jiffies_64(), j + 5);
	EXPECT_NEAR(ktime_get_coarse() - t0, 5 * TICK_NSEC, 1);
	// Hardware periodic mode: never programmed by the tick.
	EXPECT_TRUE(t.programmed.empty());
}

TEST_F(ClockEvents, EmulatedPeriodicTick)
{
	FakeTimer t;
	init(t, "os", CLOCK_EVT_FEAT_ONESHOT, 100, &local_);
	clockevents_config_and_register(&t.dev, 1000000, 1, 0x7fffffff);
	ASSERT_TRUE(clockevent_state_oneshot(&t.dev));
	// "Now" has passed: the first period after it.
	ktime_t first = t.dev.next_event;
	EXPECT_EQ(first, tick_next_period + TICK_NSEC);

	// On time: the next event exactly one period later.
	u64 j = get_jiffies_64();
	advance_ns(TICK_NSEC);
	t.dev.event_handler(&t.dev);
	EXPECT_EQ(t.dev.next_event, first + TICK_NSEC);
	EXPECT_EQ(get_jiffies_64(), j + 1);

	// Delayed by 3.5 periods with a counter clock source: the missed
	// ticks run back to back until the next period lies ahead.
	advance_ns(TICK_NSEC * 7 / 2);
	t.dev.event_handler(&t.dev);
	ktime_t now = ktime_get();
	ktime_t caught_up = t.dev.next_event;
	EXPECT_GT(caught_up, now);
	EXPECT_LE(caught_up - TICK_NSEC, now);
	EXPECT_EQ((caught_up - first) % TICK_NSEC, 0);
	// One tick for every period that ended: at least the three missed.
	EXPECT_EQ(get_jiffies_64(), j + (u64)((caught_up - first) / TICK_NSEC));
	EXPECT_GE(get_jiffies_64(), j + 4);

	// On jiffies, catching up would chase its own tail: only the
	// expiry moves on.
	EXPECT_EQ(current_clocksource_store("jiffies", 7), 7);
	ASSERT_FALSE(timekeeping_valid_for_hres());
	ktime_t next = t.dev.next_event;
	u64 j2 = get_jiffies_64();
	jiffies_64 += 3;
	update_wall_time();
	t.dev.event_handler(&t.dev);
	EXPECT_EQ(get_jiffies_64(), j2 + 3 + 1);
	EXPECT_GT(t.dev.next_event, next);
}

TEST_F(ClockEvents, ProgramMaxStopsDevice)
{
	FakeTimer t;
	init(t, "os", CLOCK_EVT_FEAT_ONESHOT, 100, &local_);
	t.dev.set_state_oneshot_stopped = [](struct clock_event_device *) { return 0; };
	clockevents_config_and_register(&t.dev, 1000000, 1, 0x7fffffff);
	ASSERT_EQ(tick_switch_to_oneshot(clockevents_handle_noop), 0);
	EXPECT_EQ(td()->mode, TICKDEV_MODE_ONESHOT);
	EXPECT_EQ(tick_oneshot_mode_active(), 1);
	EXPECT_EQ(tick_program_event(KTIME_MAX, 0), 0);
	EXPECT_TRUE(clockevent_state_oneshot_stopped(&t.dev));
	EXPECT_EQ(t.dev.next_event, KTIME_MAX);
	t.programmed.clear();
	EXPECT_EQ(tick_program_event(ktime_get() + 100000, 0), 0);
	EXPECT_TRUE(clockevent_state_oneshot(&t.dev));
	EXPECT_EQ(t.programmed.size(), 1u);
	td()->mode = TICKDEV_MODE_PERIODIC;
}

TEST_F(ClockEvents, SwitchToOneshotMessages)
{
	EXPECT_EQ(tick_switch_to_oneshot(clockevents_handle_noop), -EINVAL);
	std::string log = host_log_take();
	EXPECT_NE(log.find("Clockevents: could not switch to one-shot mode:"), std::string::npos);
	EXPECT_NE(log.find(" no tick device\n"), std::string::npos);
	FakeTimer p;
	init(p, "per", CLOCK_EVT_FEAT_PERIODIC, 100, &local_);
	clockevents_config_and_register(&p.dev, 1000000, 1, 1000);
	host_log_take();
	EXPECT_EQ(tick_switch_to_oneshot(clockevents_handle_noop), -EINVAL);
	EXPECT_NE(host_log_take().find(" per does not support one-shot mode.\n"), std::string::npos);
	FakeTimer d;
	init(d, "dum", CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_DUMMY, 200, &local_);
	clockevents_config_and_register(&d.dev, 1000000, 1, 1000);
	ASSERT_EQ(td()->evtdev, &d.dev);
	host_log_take();
	EXPECT_EQ(tick_switch_to_oneshot(clockevents_handle_noop), -EINVAL);
	EXPECT_NE(host_log_take().find(" dum is not functional.\n"), std::string::npos);
	EXPECT_EQ(td()->mode, TICKDEV_MODE_PERIODIC);
}

TEST_F(ClockEvents, DeadCpuDutyAndCleanup)
{
	FakeTimer t, spare;
	init(t, "t", CLOCK_EVT_FEAT_ONESHOT, 100, &local_);
	init(spare, "spare", CLOCK_EVT_FEAT_ONESHOT, 50, &local_);
	clockevents_config_and_register(&t.dev, 1000000, 1, 1000);
	clockevents_config_and_register(&spare.dev, 1000000, 1, 1000);
	ASSERT_EQ(tick_do_timer_cpu, (int)cpu_);
	tick_handover_do_timer();
	EXPECT_EQ(tick_do_timer_cpu, (int)cpumask_first(cpu_online_mask));
	tick_cleanup_dead_cpu(cpu_);
	EXPECT_EQ(td()->evtdev, nullptr);
	EXPECT_TRUE(clockevent_state_detached(&t.dev));
	EXPECT_EQ(t.dev.event_handler, clockevents_handle_noop);
	EXPECT_TRUE(list_empty(&clockevent_devices));
	EXPECT_TRUE(list_empty(&clockevents_released));
}

TEST_F(ClockEvents, NullCpumaskBindsToThisCpu)
{
	FakeTimer t;
	init(t, "t", CLOCK_EVT_FEAT_ONESHOT, 100, nullptr);
	host_log_take();
	clockevents_config_and_register(&t.dev, 1000000, 1, 1000);
	// More than one possible CPU: a warning.
	if (cpumask_weight(cpu_possible_mask) > 1)
		EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	ASSERT_NE(t.dev.cpumask, nullptr);
	EXPECT_TRUE(tick_cpumask_is_only(t.dev.cpumask, cpu_));
	EXPECT_EQ(td()->evtdev, &t.dev);
}

TEST_F(ClockEvents, SuspendResumeOrder)
{
	static std::string order;
	FakeTimer a, b;
	init(a, "a", CLOCK_EVT_FEAT_ONESHOT, 100, &local_);
	init(b, "b", CLOCK_EVT_FEAT_ONESHOT, 200, &local_);
	a.dev.suspend = [](struct clock_event_device *d) { order += std::string("s") + d->name; };
	a.dev.resume = [](struct clock_event_device *d) { order += std::string("r") + d->name; };
	b.dev.suspend = a.dev.suspend;
	b.dev.resume = a.dev.resume;
	clockevents_config_and_register(&a.dev, 1000000, 1, 1000);
	clockevents_config_and_register(&b.dev, 1000000, 1, 1000);
	// a is detached now (replaced by b): skipped both ways.
	order.clear();
	clockevents_suspend();
	clockevents_resume();
	EXPECT_EQ(order, "sbrb");
	tick_suspend();
	EXPECT_TRUE(clockevent_state_shutdown(&b.dev));
	tick_resume();
	EXPECT_TRUE(clockevent_state_oneshot(&b.dev));
}

} // namespace
