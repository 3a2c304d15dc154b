// Clock sources and timekeeping on a fake counter.
#include "time_test.h"
#include <thread>
#include <telvo/notifier.h>

namespace {

using u128 = unsigned __int128;

// Factors worked out by hand from the rules: the largest shift whose
// multiplier keeps maxsec seconds of input within 64 bits.
TEST(ClocksMultShift, Table)
{
	struct {
		u32 from, to, maxsec, mult, shift;
	} cases[] = {
		// 32-bit counter at 24 MHz: 0xffffffff / 24000000 = 178 s.
		{ 24000000, 1000000000, 178, 2796202667u, 26 },
		// 56-bit counter at 24 MHz: capped at 600 s, two bits fewer.
		{ 24000000, 1000000000, 600, 699050667u, 24 },
		// Clock-event direction: ns to ticks of a 1 MHz timer over 1 s.
		{ 1000000000, 1000000, 1, 4294967u, 32 },
	};
	for (auto &c : cases) {
		u32 mult, shift;
		clocks_calc_mult_shift(&mult, &shift, c.from, c.to, c.maxsec);
		EXPECT_EQ(mult, c.mult) << c.from << " " << c.maxsec;
		EXPECT_EQ(shift, c.shift) << c.from << " " << c.maxsec;
		// maxsec seconds of input times the multiplier fit 64 bits.
		EXPECT_LE((u128)c.maxsec * c.from * mult, (u128)~0ULL);
	}
}

TEST_F(TimeCore, RegistrationFactorsAndMargins)
{
	struct {
		unsigned int bits;
		u32 scale, freq, preset_margin;
		u32 mult, shift, margin;
	} cases[] = {
		{ 32, 1, 24000000, 0, 2796202667u, 26, 200000 },
		{ 56, 1, 24000000, 0, 699050667u, 24, 200000 },
		// A slow counter: its own period is the margin.
		{ 32, 1000, 1, 0, 0, 0, 1000000 },
		// Without a rate: the record's factors stay, the margin defaults.
		{ 32, 1, 0, 0, 1u << 20, 10, 31250000 },
		{ 32, 1, 0, 5000000, 1u << 20, 10, 5000000 },
	};
	for (auto &c : cases) {
		struct clocksource cs = make_counter("c", 10, c.bits);
		cs.mult = 1u << 20;
		cs.shift = 10;
		cs.uncertainty_margin = c.preset_margin;
		EXPECT_EQ(__clocksource_register_scale(&cs, c.scale, c.freq), 0);
		if (c.mult) {
			EXPECT_EQ(cs.mult, c.mult) << c.bits;
			EXPECT_EQ(cs.shift, c.shift) << c.bits;
		}
		EXPECT_EQ(cs.uncertainty_margin, c.margin) << c.bits << " " << c.freq;
		EXPECT_EQ(cs.maxadj, (u32)((u64)cs.mult * 11 / 100));
		// The steered multiplier times max_cycles must not overflow.
		EXPECT_LE((u128)cs.max_cycles * (cs.mult + cs.maxadj), (u128)~0ULL);
		EXPECT_LE(cs.max_cycles, cs.mask);
		EXPECT_EQ(clocksource_unregister(&cs), 0);
	}
}

TEST_F(TimeCore, MultiplierHalvedUntilAdjustmentFits)
{
	// A 1 kHz counter over one second wants a multiplier near 2^32.
	struct clocksource cs = make_counter("slow", 10, 10);
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 1000), 0);
	EXPECT_GE(cs.mult + cs.maxadj, cs.mult);
	EXPECT_LE(cs.mult - cs.maxadj, cs.mult);
	// Still 1 ms per cycle.
	EXPECT_EQ(clocksource_cyc2ns(1000, cs.mult, cs.shift) / 1000, 1000000);
	EXPECT_EQ(clocksource_unregister(&cs), 0);
}

TEST_F(TimeCore, JiffiesFigures)
{
	struct clocksource *j = clocksource_default_clock();
	EXPECT_STREQ(j->name, "jiffies");
	EXPECT_EQ(j->rating, 1);
	EXPECT_EQ(j->mult, 1024000000u);
	EXPECT_EQ(j->shift, 8u);
	EXPECT_EQ(j->maxadj, 112640000u);
	EXPECT_EQ(j->max_cycles, 0xffffffffull);
	EXPECT_EQ(j->max_idle_ns, 7645041785100000ull);
	EXPECT_EQ(j->uncertainty_margin, 32000000u);
	EXPECT_EQ(INITIAL_JIFFIES, 0xfffedb08ul);

	// The registration line the boot shows.
	fake_cycles = 0;
	INIT_LIST_HEAD(&clocksource_list);
	EXPECT_EQ(init_jiffies_clocksource(), 0);
	EXPECT_NE(host_log_take().find(
			  "clocksource: jiffies: mask: 0xffffffff max_cycles: 0xffffffff, max_idle_ns: 7645041785100000 ns\n"),
		  std::string::npos);
}

TEST_F(TimeCore, RefinedJiffies)
{
	struct {
		long hz;
		u32 mult;
	} cases[] = {
		// A timer of exactly HZ ticks per second: the nominal tick length.
		{ 1000000, 1024000000u },
		// 1193182 Hz with 4773 cycles per tick: slightly longer ticks.
		{ 1193182, 1024064000u },
	};
	for (auto &c : cases) {
		// Registered once per boot: a fresh list each time.
		INIT_LIST_HEAD(&clocksource_list);
		EXPECT_EQ(register_refined_jiffies(c.hz), 0);
		struct clocksource *r = list_first_entry(&clocksource_list, struct clocksource, list);
		EXPECT_STREQ(r->name, "refined-jiffies");
		EXPECT_EQ(r->rating, 2);
		EXPECT_EQ(r->mult, c.mult) << c.hz;
	}
}

std::string names(void)
{
	std::string s;
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list)
		s += std::string(cs->name) + " ";
	return s;
}

TEST_F(TimeCore, SelectionInertUntilDoneBooting)
{
	struct clocksource a = make_counter("a", 300, 32);
	EXPECT_EQ(__clocksource_register_scale(&a, 1, 24000000), 0);
	EXPECT_EQ(tk().tkr_mono.clock, clocksource_default_clock());
	host_log_take();
	done_booting();
	EXPECT_EQ(curr_clocksource, &a);
	EXPECT_EQ(tk().tkr_mono.clock, &a);
	EXPECT_NE(host_log_take().find("clocksource: Switched to clocksource a\n"), std::string::npos);
}

TEST_F(TimeCore, SelectionOrderAndOverride)
{
	done_booting();
	struct clocksource a = make_counter("a", 200, 32), b = make_counter("b", 200, 32),
			   c = make_counter("c", 100, 32);
	EXPECT_EQ(__clocksource_register_scale(&a, 1, 24000000), 0);
	EXPECT_EQ(__clocksource_register_scale(&b, 1, 24000000), 0);
	// Equal ratings: the first registered stays first.
	EXPECT_EQ(names(), "a b jiffies ");
	EXPECT_EQ(curr_clocksource, &a);
	// Re-rating to the same value moves it behind its peer.
	clocksource_change_rating(&a, 200);
	EXPECT_EQ(names(), "b a jiffies ");
	EXPECT_EQ(curr_clocksource, &b);

	// An override naming a clock source that comes later applies then.
	EXPECT_EQ(current_clocksource_store("c\n", 2), 2);
	EXPECT_EQ(curr_clocksource, &b);
	EXPECT_EQ(__clocksource_register_scale(&c, 1, 24000000), 0);
	EXPECT_EQ(curr_clocksource, &c);

	char buf[CS_SYSFS_BUF_SIZE];
	EXPECT_EQ(current_clocksource_show(buf), 2);
	EXPECT_STREQ(buf, "c\n");
	EXPECT_GT(available_clocksource_show(buf), 0);
	EXPECT_STREQ(buf, "b a c jiffies \n");

	// "\n" alone clears the override: the best one again.
	EXPECT_EQ(current_clocksource_store("\n", 1), 1);
	EXPECT_EQ(curr_clocksource, &b);

	// Unbinding the current one falls back to the next best.
	EXPECT_EQ(unbind_clocksource_store("b", 1), 1);
	EXPECT_EQ(curr_clocksource, &a);
	EXPECT_TRUE(list_empty(&b.list));
	EXPECT_EQ(clocksource_unregister(&b), 0);
}

TEST_F(TimeCore, HighResolutionDeferral)
{
	done_booting();
	struct clocksource hres = make_counter("hres", 200, 32);
	struct clocksource plain = make_counter("plain", 300, 32, 0);
	struct clocksource shaky = make_counter("shaky", 300, 32, CLOCK_SOURCE_UNSTABLE);
	EXPECT_EQ(__clocksource_register_scale(&hres, 1, 24000000), 0);
	this_cpu_ptr(&tick_cpu_device)->mode = TICKDEV_MODE_ONESHOT;
	host_log_take();
	EXPECT_EQ(__clocksource_register_scale(&plain, 1, 24000000), 0);
	// While the tick is one-shot only high-resolution capable ones count.
	EXPECT_EQ(curr_clocksource, &hres);

	EXPECT_EQ(current_clocksource_store("plain", 5), 5);
	EXPECT_EQ(curr_clocksource, &hres);
	EXPECT_NE(host_log_take().find("clocksource: Override clocksource plain is not currently HRT compatible - deferring\n"),
		  std::string::npos);
	EXPECT_STREQ(override_name, "plain");

	EXPECT_EQ(__clocksource_register_scale(&shaky, 1, 24000000), 0);
	EXPECT_EQ(current_clocksource_store("shaky", 5), 5);
	EXPECT_NE(host_log_take().find("clocksource: Override clocksource shaky is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n"),
		  std::string::npos);
	EXPECT_STREQ(override_name, "");
	EXPECT_EQ(curr_clocksource, &hres);

	char buf[CS_SYSFS_BUF_SIZE];
	available_clocksource_show(buf);
	EXPECT_STREQ(buf, "hres \n");
	this_cpu_ptr(&tick_cpu_device)->mode = TICKDEV_MODE_PERIODIC;
}

// Bad sysfs input changes nothing.
TEST_F(TimeCore, SysfsBadInput)
{
	done_booting();
	struct clocksource a = make_counter("a", 200, 32);
	EXPECT_EQ(__clocksource_register_scale(&a, 1, 24000000), 0);
	std::string n31(31, 'x');
	std::string n32 = n31 + "y";
	struct {
		ssize_t (*store)(const char *, size_t);
		std::string text;
		ssize_t ret;
	} cases[] = {
		{ current_clocksource_store, "", -EINVAL },
		{ current_clocksource_store, n31 + "\n", -EINVAL },
		{ current_clocksource_store, n32, -EINVAL },
		{ unbind_clocksource_store, "", -EINVAL },
		{ unbind_clocksource_store, n32, -EINVAL },
		{ unbind_clocksource_store, "nothing\n", -ENODEV },
	};
	for (auto &c : cases) {
		EXPECT_EQ(c.store(c.text.data(), c.text.size()), c.ret) << c.text;
		EXPECT_EQ(curr_clocksource, &a);
		EXPECT_STREQ(override_name, "");
		EXPECT_EQ(names(), "a jiffies ");
	}
	// The only usable clock source cannot go.
	EXPECT_EQ(unbind_clocksource_store("jiffies", 7), 7);
	EXPECT_EQ(unbind_clocksource_store("a", 1), -EBUSY);
	EXPECT_EQ(curr_clocksource, &a);

	char name[CS_NAME_LEN];
	EXPECT_EQ(sysfs_get_uname(n31.data(), name, 31), 31);
	EXPECT_EQ(std::string(name), n31);
}

TEST_F(TimeCore, BootOptions)
{
	std::string forty(40, 'q');
	EXPECT_EQ(run_setup("clocksource=", forty.c_str()), 1);
	EXPECT_EQ(std::string(override_name), forty.substr(0, 31));
	host_log_take();
	EXPECT_EQ(run_setup("clock=", "pmtmr"), 1);
	EXPECT_STREQ(override_name, "acpi_pm");
	EXPECT_NE(host_log_take().find("clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n"),
		  std::string::npos);
	EXPECT_EQ(run_setup("clock=", "tsc"), 1);
	EXPECT_STREQ(override_name, "tsc");
	EXPECT_NE(host_log_take().find("clocksource: clock= boot option is deprecated - use clocksource=xyz\n"),
		  std::string::npos);
}

TEST_F(TimeCore, SuspendClocksource)
{
	struct clocksource n1 = make_counter("n1", 200, 56, CLOCK_SOURCE_SUSPEND_NONSTOP);
	struct clocksource n2 = make_counter("n2", 100, 56, CLOCK_SOURCE_SUSPEND_NONSTOP);
	struct clocksource n3 = make_counter("n3", 100, 56, CLOCK_SOURCE_SUSPEND_NONSTOP);
	EXPECT_EQ(__clocksource_register_scale(&n1, 1, 24000000), 0);
	EXPECT_EQ(__clocksource_register_scale(&n2, 1, 24000000), 0);
	EXPECT_EQ(__clocksource_register_scale(&n3, 1, 24000000), 0);
	// The best rating, the first among equals.
	EXPECT_EQ(suspend_clocksource, &n1);
	EXPECT_EQ(clocksource_unregister(&n1), 0);
	EXPECT_EQ(suspend_clocksource, &n2);

	// 10 s measured across suspend by the current clock source.
	clocksource_start_suspend_timing(&n2, 1000);
	EXPECT_NEAR((double)clocksource_stop_suspend_timing(&n2, 1000 + 240000000ull), 10e9, 10);
	// Another current source: the suspend one is read itself, and an
	// interval beyond max_cycles still converts without overflow.
	fake_cycles = 5;
	clocksource_start_suspend_timing(&n3, 0);
	u64 delta = 24000000ull * 2000;
	ASSERT_GT(delta, n2.max_cycles);
	fake_cycles = 5 + delta;
	EXPECT_EQ(clocksource_stop_suspend_timing(&n3, 0), (u64)(((u128)delta * n2.mult) >> n2.shift));
	EXPECT_NEAR((double)clocksource_stop_suspend_timing(&n3, 0), 2000e9, 1e3);
}

// Monotonic time from an exact oracle: cycles * 10^9 / rate.
struct Oracle {
	u64 c0;
	ktime_t t0;
	u64 rate;
	s64 at(u64 cycles) const { return t0 + (s64)((u128)(cycles - c0) * 1000000000u / rate); }
};

TEST_F(TimeCore, ReadersAgainstOracleAcrossWrap)
{
	done_booting();
	struct clocksource cs = make_counter("ctr", 300, 32);
	fake_cycles = 0xffffffffull - 24000000ull * 30; // wraps 30 s in
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	ASSERT_EQ(tk().tkr_mono.clock, &cs);
	Oracle o{ fake_cycles.load(), ktime_get(), 24000000 };
	ktime_t last = o.t0;
	u64 seed = 1;
	// Ticks of uneven length over 60 s, through the 32-bit wrap.
	while (fake_cycles.load() - o.c0 < 24000000ull * 60) {
		seed = seed * 6364136223846793005ull + 1442695040888963407ull;
		fake_cycles += 48000 + (seed >> 33) % 96000;
		update_wall_time();
		fake_cycles += (seed >> 40) % 1000;
		ktime_t now = ktime_get();
		ASSERT_GE(now, last);
		// NTP steering keeps the clock within a few ns of the truth.
		ASSERT_NEAR(now, o.at(fake_cycles.load()), 1000) << fake_cycles.load() - o.c0;
		last = now;
	}
	struct timespec64 ts, mono;
	ktime_get_real_ts64(&ts);
	EXPECT_LT(ts.tv_nsec, NSEC_PER_SEC);
	ktime_get_ts64(&mono);
	EXPECT_NEAR(timespec64_to_ns(&mono), ktime_get(), 1000);
	EXPECT_NEAR(ktime_get_real(), timespec64_to_ns(&ts), 1000);
	EXPECT_NEAR((s64)ktime_get_mono_fast_ns(), ktime_get(), 1000);
}

// Coarse readers read no counter: they move only at the tick.
TEST_F(TimeCore, CoarseReadersStandStillBetweenTicks)
{
	done_booting();
	struct clocksource cs = make_counter("ctr", 300, 56);
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	fake_cycles += 96000;
	update_wall_time();
	struct timespec64 c1, c2, r1, r2, m1, m2;
	ktime_get_coarse_real_ts64(&c1);
	ktime_get_coarse_ts64(&m1);
	ktime_get_real_ts64(&r1);
	ktime_t coarse = ktime_get_coarse();
	fake_cycles += 48000;
	ktime_get_coarse_real_ts64(&c2);
	ktime_get_coarse_ts64(&m2);
	ktime_get_real_ts64(&r2);
	EXPECT_EQ(c1.tv_sec, c2.tv_sec);
	EXPECT_EQ(c1.tv_nsec, c2.tv_nsec);
	EXPECT_EQ(m1.tv_nsec, m2.tv_nsec);
	EXPECT_EQ(coarse, ktime_get_coarse());
	EXPECT_NEAR(timespec64_to_ns(&r2) - timespec64_to_ns(&r1), 2000000, 2);
}

// A long idle period: ktime_get_real_ts64 still splits the nanoseconds.
TEST_F(TimeCore, RealTs64NormalisesLongDelta)
{
	done_booting();
	struct clocksource cs = make_counter("ctr", 300, 56);
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	struct timespec64 a, b;
	ktime_get_real_ts64(&a);
	fake_cycles += 24000000ull * 5 / 2; // 2.5 s, not accumulated
	ktime_get_real_ts64(&b);
	EXPECT_LT(b.tv_nsec, NSEC_PER_SEC);
	EXPECT_NEAR(timespec64_to_ns(&b) - timespec64_to_ns(&a), 2500000000ll, 2);
}

TEST_F(TimeCore, IdleTicksInOneUpdate)
{
	done_booting();
	struct clocksource cs = make_counter("ctr", 300, 56);
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	struct timekeeper before = tk();
	ktime_t t0 = ktime_get();
	ASSERT_EQ(before.cycle_interval, 96000u);
	fake_cycles += 1000 * 96000ull;
	update_wall_time();
	// Every interval accumulated, none left over.
	EXPECT_EQ(tk().tkr_mono.cycle_last, before.tkr_mono.cycle_last + 1000 * 96000ull);
	EXPECT_EQ(tk().tkr_raw.cycle_last, tk().tkr_mono.cycle_last);
	// Raw time is the plain conversion, never steered.
	u128 raw_before = (u128)before.raw_sec * 1000000000u + (before.tkr_raw.xtime_nsec >> cs.shift);
	u128 raw_after = (u128)tk().raw_sec * 1000000000u + (tk().tkr_raw.xtime_nsec >> cs.shift);
	EXPECT_NEAR((double)(raw_after - raw_before), (double)(((u128)1000 * 96000 * cs.mult) >> cs.shift), 1);
	EXPECT_NEAR(ktime_get() - t0, 4000000000ll, 1000);
	EXPECT_EQ(tk().ktime_sec, (unsigned long)(ktime_get() / NSEC_PER_SEC));
}

TEST_F(TimeCore, LessThanOneIntervalChangesNothing)
{
	done_booting();
	struct clocksource cs = make_counter("ctr", 300, 56);
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	fake_cycles += 95999;
	unsigned int seq = tk_core.seq.sequence;
	update_wall_time();
	EXPECT_EQ(tk_core.seq.sequence, seq);
	// A frequency change still recomputes and publishes.
	EXPECT_FALSE(timekeeping_advance(TK_ADV_FREQ));
	EXPECT_NE(tk_core.seq.sequence, seq);
}

TEST_F(TimeCore, NtpErrorMovesMultiplierByOne)
{
	done_booting();
	struct clocksource cs = make_counter("ctr", 300, 56);
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	u32 base = cs.mult;
	ASSERT_EQ(tk().tkr_mono.mult, base);
	ktime_t t0 = ktime_get();
	// Behind NTP: one unit fast; the time at the counter does not jump.
	shadow_timekeeper.ntp_error = 1000;
	EXPECT_FALSE(timekeeping_advance(TK_ADV_FREQ));
	EXPECT_EQ(tk().tkr_mono.mult, base + 1);
	EXPECT_EQ(tk().ntp_err_mult, 1u);
	EXPECT_EQ(ktime_get(), t0);
	// Ahead: back to the base multiplier.
	shadow_timekeeper.ntp_error = -1000;
	EXPECT_FALSE(timekeeping_advance(TK_ADV_FREQ));
	EXPECT_EQ(tk().tkr_mono.mult, base);
	EXPECT_EQ(tk().ntp_err_mult, 0u);
	EXPECT_EQ(ktime_get(), t0);
}

TEST_F(TimeCore, ClocksourceChangeToLargerShiftLosesNothing)
{
	done_booting();
	// 100.4 s on jiffies, with a sub-second part.
	jiffies_tick(25100);
	ktime_t mono = ktime_get(), real = ktime_get_real(), raw = ktime_get_raw();
	EXPECT_NE(tk().tkr_mono.xtime_nsec, 0u);
	struct clocksource cs = make_counter("ctr", 300, 56);
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	ASSERT_EQ(tk().tkr_mono.clock, &cs);
	ASSERT_GT(cs.shift, 8u);
	EXPECT_EQ(ktime_get(), mono);
	EXPECT_EQ(ktime_get_real(), real);
	EXPECT_EQ(ktime_get_raw(), raw);
	// And back to a smaller shift.
	EXPECT_EQ(current_clocksource_store("jiffies", 7), 7);
	ASSERT_EQ(tk().tkr_mono.clock, clocksource_default_clock());
	EXPECT_EQ(ktime_get(), mono);
}

int refuse_enable(struct clocksource *) { return -EIO; }

TEST_F(TimeCore, RefusedSwitchKeepsCurrent)
{
	done_booting();
	struct clocksource cs = make_counter("stubborn", 300, 32);
	cs.enable = refuse_enable;
	host_log_take();
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	EXPECT_EQ(curr_clocksource, clocksource_default_clock());
	EXPECT_EQ(timekeeping_notify(&cs), -1);
	EXPECT_EQ(timekeeping_notify(clocksource_default_clock()), 0);
	EXPECT_EQ(host_log_take().find("Switched"), std::string::npos);
	EXPECT_EQ(clocksource_unregister(&cs), 0);
}

int notified;
int count_notify(struct notifier_block *, unsigned long was_set, void *)
{
	notified += was_set ? 100 : 1;
	return NOTIFY_OK;
}

TEST_F(TimeCore, PvclockNotifierCalledAtOnce)
{
	struct notifier_block nb = {};
	nb.notifier_call = count_notify;
	notified = 0;
	EXPECT_EQ(pvclock_gtod_register_notifier(&nb), NOTIFY_OK);
	EXPECT_EQ(notified, 100);
	jiffies_tick();
	EXPECT_EQ(notified, 101);
	EXPECT_EQ(pvclock_gtod_unregister_notifier(&nb), 0);
	jiffies_tick();
	EXPECT_EQ(notified, 101);
}

TEST_F(TimeCore, ResolutionAndEntropy)
{
	EXPECT_EQ(ktime_get_resolution_ns(), 4000000u);
	done_booting();
	struct clocksource fast = make_counter("fast", 300, 56);
	EXPECT_EQ(__clocksource_register_scale(&fast, 1, 2000000000), 0);
	EXPECT_EQ(ktime_get_resolution_ns(), 0u);
	fake_cycles = 1234;
	EXPECT_EQ(random_get_entropy_fallback(), 1234u);
	timekeeping_suspended = 1;
	EXPECT_EQ(random_get_entropy_fallback(), 0u);
	host_log_take();
	(void)ktime_get();
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	timekeeping_suspended = 0;
}

TEST_F(TimeCore, JiffiesTimeAdvancesByTicks)
{
	ktime_t t0 = ktime_get();
	jiffies_tick();
	EXPECT_EQ(ktime_get() - t0, 4000000);
	// The low word wraps five minutes after boot; the full count does not.
	jiffies_tick(75000);
	EXPECT_EQ(get_jiffies_64(), 0x100000001ull);
	EXPECT_EQ(ktime_get() - t0, 75001ll * 4000000);
}

// Readers on several threads never see time go back or a torn value
// while an updater accumulates.
TEST_F(TimeCore, ReadersRacingUpdater)
{
	done_booting();
	struct clocksource cs = make_counter("ctr", 300, 32);
	fake_cycles = 0xffffffffull - 96000ull * 1000;
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	std::atomic<bool> stop{ false };
	std::atomic<int> failures{ 0 };
	std::vector<std::thread> readers;
	for (int i = 0; i < 3; i++) {
		readers.emplace_back([&] {
			ktime_t last = 0;
			while (!stop.load(std::memory_order_relaxed)) {
				ktime_t before = ktime_get();
				u64 fast = ktime_get_mono_fast_ns();
				ktime_t after = ktime_get();
				if (before < last || after < before)
					failures++;
				// A torn copy is off by whole ticks.
				if ((s64)fast < before - 100000 || (s64)fast > after + 100000)
					failures++;
				last = after;
			}
		});
	}
	for (int i = 0; i < 5000; i++) {
		fake_cycles += 96000 + i % 7;
		update_wall_time();
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(failures.load(), 0);
}

} // namespace
