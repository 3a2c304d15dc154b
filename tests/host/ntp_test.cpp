// The NTP discipline, adjtimex and setting the clock, on the jiffies clock.
#include "time_test.h"
#include "support/cred_host.h"
#include <telvo/timex.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/vdso_datapage.h>
#include <telvo/time32.h>
#include "kernel/time/ntp_internal.h"

// The battery-backed clock the tests move: whole seconds only.
static constinit s64 battery_seconds;
extern "C" void read_persistent_clock64(struct timespec64 *ts)
{
	ts->tv_sec = battery_seconds;
	ts->tv_nsec = 0;
}

namespace {

constexpr s64 kDay = 86400;

class Ntp : public TimeCore {
protected:
	void SetUp() override
	{
		battery_seconds = 0;
		// What the discipline holds at boot; only ntp_clear runs again later.
		tick_usec = 10000;
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
		time_constant = 2;
		time_freq = 0;
		time_reftime = 0;
		ntp_tick_adj = 0;
		TimeCore::SetUp();
	}
	void TearDown() override
	{
		if (saved_cred_)
			revert_creds(saved_cred_);
		TimeCore::TearDown();
	}

	// Runs the rest of the test without the system-time capability.
	void drop_time_capability()
	{
		cred_host_init();
		struct cred *c = prepare_creds();
		ASSERT_NE(c, nullptr);
		cap_lower(&c->cap_effective, CAP_SYS_TIME);
		saved_cred_ = override_creds(c);
		put_cred(c);
	}

	int adj(unsigned int modes, struct __kernel_timex *out = nullptr)
	{
		struct __kernel_timex t = {};
		t.modes = modes;
		int r = do_adjtimex(&t);
		if (out)
			*out = t;
		return r;
	}
	int adj(struct __kernel_timex &t) { return do_adjtimex(&t); }

	void set_real(s64 sec, long nsec)
	{
		struct timespec64 ts = { sec, nsec };
		ASSERT_EQ(do_settimeofday64(&ts), 0);
	}
	s64 real_sec()
	{
		struct timespec64 ts;
		ktime_get_real_ts64(&ts);
		return ts.tv_sec;
	}
	// A synchronised clock with the given status bits.
	void sync_with(int status)
	{
		struct __kernel_timex t = {};
		t.modes = ADJ_STATUS | ADJ_MAXERROR;
		t.status = status;
		ASSERT_GE(adj(t), 0);
	}
	void seconds(int n) { jiffies_tick(250UL * n); }

	const struct cred *saved_cred_ = nullptr;
};

TEST_F(Ntp, TickAdjBootOption)
{
	EXPECT_EQ(run_setup("ntp_tick_adj=", "junk"), 1);
	EXPECT_EQ(ntp_tick_adj, 0);
	EXPECT_EQ(run_setup("ntp_tick_adj=", "-0x10"), 1);
	EXPECT_EQ(ntp_tick_adj, -16LL << 32);
	ntp_clear();
	// Sixteen nanoseconds a second fewer, spread over the ticks.
	EXPECT_EQ(tick_length, (((u64)NSEC_PER_SEC << 32) - (16ULL << 32)) / 250);
}

TEST_F(Ntp, RequestValidation)
{
	struct Row {
		unsigned int modes;
		s64 tick;
		s64 usec;
		bool privileged;
		int want;
	} rows[] = {
		{ 0, 0, 0, false, TIME_ERROR },
		{ ADJ_ADJTIME, 0, 0, true, -EINVAL },
		{ ADJ_OFFSET_SINGLESHOT, 0, 0, false, -EPERM },
		{ ADJ_OFFSET_SS_READ, 0, 0, false, TIME_ERROR },
		{ ADJ_FREQUENCY, 0, 0, false, -EPERM },
		{ ADJ_TICK, 8999, 0, true, -EINVAL },
		{ ADJ_TICK, 9000, 0, true, TIME_ERROR },
		{ ADJ_TICK, 11000, 0, true, TIME_ERROR },
		{ ADJ_TICK, 11001, 0, true, -EINVAL },
		{ ADJ_SETOFFSET, 0, 0, false, -EPERM },
		{ ADJ_SETOFFSET, 0, -1, true, -EINVAL },
		{ ADJ_SETOFFSET, 0, 1000000, true, -EINVAL },
		{ ADJ_SETOFFSET | ADJ_NANO, 0, 999999999, true, TIME_ERROR },
		{ ADJ_SETOFFSET | ADJ_NANO, 0, 1000000000, true, -EINVAL },
	};
	for (const Row &r : rows) {
		if (!r.privileged && !saved_cred_)
			drop_time_capability();
		if (r.privileged && saved_cred_) {
			revert_creds(saved_cred_);
			saved_cred_ = nullptr;
		}
		s64 before = real_sec();
		struct __kernel_timex t = {};
		t.modes = r.modes;
		t.tick = r.tick;
		t.time.tv_sec = 5;
		t.time.tv_usec = r.usec;
		EXPECT_EQ(adj(t), r.want) << std::hex << r.modes << std::dec << " tick " << r.tick << " usec " << r.usec;
		if (r.want < 0) {
			EXPECT_EQ(tick_usec, 10000u);
			EXPECT_LE(real_sec() - before, 1);
		}
		tick_usec = 10000;
		ntp_clear();
	}
}

TEST_F(Ntp, ReturnedFields)
{
	struct __kernel_timex t;
	EXPECT_EQ(adj(0, &t), TIME_ERROR);
	EXPECT_EQ(t.precision, 1);
	EXPECT_EQ(t.tolerance, 32768000);
	EXPECT_EQ(t.tick, 10000);
	EXPECT_EQ(t.maxerror, 16000000);
	EXPECT_EQ(t.status, STA_UNSYNC);
	EXPECT_EQ(t.constant, 2);
	EXPECT_EQ(t.ppsfreq | t.jitter | t.stabil | t.jitcnt | t.calcnt | t.errcnt | t.stbcnt, 0);
}

TEST_F(Ntp, ModeClamps)
{
	struct Row {
		unsigned int modes;
		s64 value;
		s64 want;
		s64 __kernel_timex::*field;
	} rows[] = {
		{ ADJ_FREQUENCY, 600LL << 16, 500LL << 16, &__kernel_timex::freq },
		{ ADJ_FREQUENCY, -(600LL << 16), -(500LL << 16), &__kernel_timex::freq },
		{ ADJ_FREQUENCY, 0x7fffffffffffffffLL, 500LL << 16, &__kernel_timex::freq },
		{ ADJ_FREQUENCY, 100LL << 16, 100LL << 16, &__kernel_timex::freq },
		{ ADJ_FREQUENCY, -(37LL << 16), -(37LL << 16), &__kernel_timex::freq },
		{ ADJ_MAXERROR, 20000000, 16000000, &__kernel_timex::maxerror },
		{ ADJ_MAXERROR, -5, 0, &__kernel_timex::maxerror },
		{ ADJ_ESTERROR, 1234, 1234, &__kernel_timex::esterror },
		{ ADJ_TIMECONST, 3, 7, &__kernel_timex::constant },
		{ ADJ_TIMECONST, 12, 10, &__kernel_timex::constant },
		{ ADJ_TIMECONST, -1, 4, &__kernel_timex::constant },
		{ ADJ_TIMECONST | ADJ_NANO, 3, 3, &__kernel_timex::constant },
		{ ADJ_TIMECONST | ADJ_NANO, 11, 10, &__kernel_timex::constant },
	};
	for (const Row &r : rows) {
		struct __kernel_timex t = {};
		t.modes = r.modes;
		t.*r.field = r.value;
		EXPECT_GE(adj(t), 0);
		EXPECT_EQ(t.*r.field, r.want) << std::hex << r.modes << std::dec << " value " << r.value;
		time_status &= ~STA_NANO;
	}
}

// The frequency applies to the tick length at once: second length / 250.
TEST_F(Ntp, FrequencyScalesTickLength)
{
	struct __kernel_timex t = {};
	t.modes = ADJ_FREQUENCY;
	t.freq = 100LL << 16;
	EXPECT_GE(adj(t), 0);
	EXPECT_EQ(time_freq, (100LL << 16) * 65536000);
	u64 second = ((u64)NSEC_PER_SEC << 32) + (u64)time_freq;
	EXPECT_EQ(tick_length_base, second / 250);
	EXPECT_EQ(tick_length, tick_length_base);
	EXPECT_EQ(tick_nsec, 4000400u);
	// A shorter user tick shortens the second as well.
	t = {};
	t.modes = ADJ_TICK;
	t.tick = 9000;
	EXPECT_GE(adj(t), 0);
	EXPECT_EQ(tick_length_base, (((u64)900000000 << 32) + (u64)time_freq) / 250);
}

TEST_F(Ntp, PhaseOffsets)
{
	struct Row {
		unsigned int modes;
		s64 offset;
		s64 returned;
		s64 ns;
	} rows[] = {
		// Micro mode: 2 s is clamped to 1 s, then to half a second.
		{ ADJ_OFFSET, 2000000, 500000, 500000000 },
		{ ADJ_OFFSET, -2000000, -500000, -500000000 },
		{ ADJ_OFFSET, 1000, 1000, 1000000 },
		{ ADJ_OFFSET | ADJ_NANO, 1000000, 1000000, 1000000 },
		{ ADJ_OFFSET | ADJ_NANO, 900000000, 500000000, 500000000 },
	};
	for (const Row &r : rows) {
		sync_with(STA_PLL);
		struct __kernel_timex t = {};
		t.modes = r.modes;
		t.offset = r.offset;
		EXPECT_EQ(adj(t), TIME_OK);
		EXPECT_EQ(t.offset, r.returned) << r.offset;
		EXPECT_EQ(time_offset, r.ns * (1LL << 32) / 250) << r.offset;
		time_status &= ~STA_NANO;
		ntp_clear();
	}
	// Without the PLL an offset is ignored.
	time_status = 0;
	struct __kernel_timex t = {};
	t.modes = ADJ_OFFSET;
	t.offset = 1000;
	EXPECT_EQ(adj(t), TIME_OK);
	EXPECT_EQ(time_offset, 0);
}

// Each second applies offset >> (2 + constant) and the offset shrinks by it.
TEST_F(Ntp, PhaseAppliedEachSecond)
{
	sync_with(STA_PLL);
	struct __kernel_timex t = {};
	t.modes = ADJ_OFFSET | ADJ_NANO;
	t.offset = 1000000;
	EXPECT_EQ(adj(t), TIME_OK);
	s64 off = time_offset;
	second_overflow(1000);
	EXPECT_EQ((s64)(tick_length - tick_length_base), off >> 4);
	EXPECT_EQ(time_offset, off - (off >> 4));
	// Negative offsets round toward zero.
	time_offset = -off;
	second_overflow(1001);
	EXPECT_EQ((s64)(tick_length - tick_length_base), -(off >> 4));
}

TEST_F(Ntp, StatusWriteKeepsKernelBits)
{
	struct __kernel_timex t = {};
	t.modes = ADJ_NANO;
	EXPECT_GE(adj(t), 0);
	time_status |= STA_CLOCKERR;
	t = {};
	t.modes = ADJ_STATUS;
	t.status = 0xffff & ~STA_UNSYNC & ~STA_PLL;
	EXPECT_EQ(adj(t), TIME_ERROR);
	EXPECT_EQ(time_status, STA_NANO | STA_CLOCKERR | (0xff & ~STA_UNSYNC & ~STA_PLL));
	// Dropping the PLL resets the state and every kernel bit.
	time_status = STA_PLL | STA_NANO | STA_INS;
	time_state = TIME_INS;
	t = {};
	t.modes = ADJ_STATUS;
	t.status = STA_FLL;
	EXPECT_EQ(adj(t), TIME_OK);
	EXPECT_EQ(time_status, STA_FLL);
	EXPECT_EQ(time_state, TIME_OK);
	EXPECT_EQ(ntp_next_leap_sec, TIME64_MAX);
}

TEST_F(Ntp, MaxErrorGrowsUntilUnsynchronised)
{
	sync_with(STA_PLL);
	struct __kernel_timex t = {};
	t.modes = ADJ_MAXERROR;
	t.maxerror = 16000000 - 1000;
	EXPECT_EQ(adj(t), TIME_OK);
	second_overflow(1);
	EXPECT_EQ(time_maxerror, 16000000 - 500);
	EXPECT_FALSE(time_status & STA_UNSYNC);
	second_overflow(2);
	EXPECT_FALSE(time_status & STA_UNSYNC);
	second_overflow(3);
	EXPECT_EQ(time_maxerror, 16000000);
	EXPECT_TRUE(time_status & STA_UNSYNC);
	EXPECT_EQ(adj(0), TIME_ERROR);
}

// adjtime: 500 us a second until the rest fits in one second.
TEST_F(Ntp, OneShotAdjtime)
{
	struct __kernel_timex t = {};
	t.modes = ADJ_OFFSET_SINGLESHOT;
	t.offset = 1200;
	EXPECT_GE(adj(t), 0);
	EXPECT_EQ(t.offset, 0);
	second_overflow(1);
	EXPECT_EQ(tick_length - tick_length_base, 2000ULL << 32);
	second_overflow(2);
	t = {};
	t.modes = ADJ_OFFSET_SS_READ;
	EXPECT_GE(adj(t), 0);
	EXPECT_EQ(t.offset, 200);
	second_overflow(3);
	EXPECT_EQ(tick_length - tick_length_base, 800ULL << 32);
	EXPECT_EQ(time_adjust, 0);
	t = {};
	t.modes = ADJ_OFFSET_SINGLESHOT;
	t.offset = -700;
	EXPECT_GE(adj(t), 0);
	second_overflow(4);
	EXPECT_EQ(tick_length_base - tick_length, 2000ULL << 32);
}

// An insert repeats 23:59:59; adjtimex reports 1, then 3, then 4.
TEST_F(Ntp, LeapSecondInsertAcrossMidnight)
{
	const s64 midnight = 20000 * kDay;
	set_real(midnight - 2, 500000000);
	sync_with(STA_PLL | STA_INS);
	EXPECT_EQ(adj(0), TIME_OK);
	host_log_take();
	std::vector<std::pair<s64, int>> seen;
	jiffies_tick(125);
	for (int i = 0; i < 4; i++) {
		struct __kernel_timex t;
		int r = adj(0, &t);
		seen.emplace_back(real_sec(), r);
		if (i == 2)
			sync_with(STA_PLL);
		seconds(1);
	}
	std::vector<std::pair<s64, int>> want = {
		{ midnight - 1, TIME_INS },
		{ midnight - 1, TIME_OOP },
		{ midnight, TIME_WAIT },
		{ midnight + 1, TIME_OK },
	};
	EXPECT_EQ(seen, want);
	EXPECT_NE(host_log_take().find("Clock: inserting leap second 23:59:60 UTC"), std::string::npos);
	EXPECT_EQ(tk().tai_offset, 1);
}

// A delete skips 23:59:59; adjtimex reports 2, then 4.
TEST_F(Ntp, LeapSecondDeleteAcrossMidnight)
{
	const s64 midnight = 20001 * kDay;
	set_real(midnight - 3, 500000000);
	sync_with(STA_PLL | STA_DEL);
	host_log_take();
	jiffies_tick(125);
	EXPECT_EQ(real_sec(), midnight - 2);
	EXPECT_EQ(adj(0), TIME_DEL);
	seconds(1);
	EXPECT_EQ(real_sec(), midnight);
	EXPECT_EQ(adj(0), TIME_WAIT);
	EXPECT_NE(host_log_take().find("Clock: deleting leap second 23:59:59 UTC"), std::string::npos);
	EXPECT_EQ(tk().tai_offset, -1);
	seconds(1);
	EXPECT_EQ(adj(0), TIME_WAIT);
	sync_with(STA_PLL);
	seconds(1);
	EXPECT_EQ(adj(0), TIME_OK);
}

// A leap request armed less than a second before midnight waits a day.
TEST_F(Ntp, LateLeapRequestWaitsForNextMidnight)
{
	const s64 midnight = 20002 * kDay;
	set_real(midnight - 1, 500000000);
	sync_with(STA_PLL | STA_INS);
	seconds(1);
	EXPECT_EQ(time_state, TIME_INS);
	EXPECT_EQ(ntp_next_leap_sec, midnight + kDay);
	EXPECT_EQ(ntp_get_next_leap(), (midnight + kDay) * NSEC_PER_SEC);
}

TEST_F(Ntp, TaiOffset)
{
	struct __kernel_timex t = {};
	t.modes = ADJ_TAI;
	t.constant = 37;
	EXPECT_GE(adj(t), 0);
	EXPECT_EQ(t.tai, 37);
	EXPECT_EQ(tk().offs_tai - tk().offs_real, 37 * NSEC_PER_SEC);
	// Out of range: ignored, and the request still succeeds.
	t = {};
	t.modes = ADJ_TAI;
	t.constant = 100001;
	EXPECT_GE(adj(t), 0);
	EXPECT_EQ(t.tai, 37);
}

TEST_F(Ntp, SetOffsetShiftsRealtimeOnly)
{
	set_real(1000, 0);
	ktime_t mono = ktime_get();
	struct __kernel_timex t = {};
	t.modes = ADJ_SETOFFSET;
	t.time.tv_sec = 1;
	t.time.tv_usec = 500000;
	EXPECT_GE(adj(t), 0);
	EXPECT_EQ(ktime_get_real(), 1001500000000LL);
	EXPECT_EQ(ktime_get(), mono);
	// A shift to before boot is refused.
	t.time.tv_sec = -2000;
	t.time.tv_usec = 0;
	EXPECT_EQ(adj(t), -EINVAL);
	EXPECT_EQ(ktime_get_real(), 1001500000000LL);
}

TEST_F(Ntp, SettingBounds)
{
	struct timespec64 ts = { 8277292035LL, 0 };
	EXPECT_EQ(do_settimeofday64(&ts), 0);
	ts.tv_sec = 8277292036LL;
	EXPECT_EQ(do_settimeofday64(&ts), -EINVAL);
	ts = { 1000, 1000000000 };
	EXPECT_EQ(do_settimeofday64(&ts), -EINVAL);
	// Before the boot instant: refused, realtime unchanged, still republished.
	set_real(1000, 0);
	seconds(2);
	ktime_t mono = ktime_get();
	ASSERT_GT(mono, NSEC_PER_SEC);
	unsigned int seq = tk_core.seq.sequence;
	ts = { 0, 0 };
	EXPECT_EQ(do_settimeofday64(&ts), -EINVAL);
	EXPECT_EQ(ktime_get_real(), 1002 * NSEC_PER_SEC);
	EXPECT_NE(tk_core.seq.sequence, seq);
}

TEST_F(Ntp, StartFromBatteryClock)
{
	battery_seconds = 1700000000;
	timekeeping_init();
	EXPECT_TRUE(persistent_clock_exists);
	EXPECT_EQ(real_sec(), 1700000000);
	// Nonsense from the battery clock: a warning and 1970.
	persistent_clock_exists = false;
	battery_seconds = -5;
	host_log_take();
	timekeeping_init();
	EXPECT_NE(host_log_take().find("Persistent clock returned invalid value"), std::string::npos);
	EXPECT_EQ(real_sec(), 0);
	EXPECT_FALSE(persistent_clock_exists);
}

// Suspends measured by a whole-second battery clock: the sleep goes to
// realtime and boot time, not monotonic time, and realtime keeps within a
// second of the true time however many suspends there are.
TEST_F(Ntp, RepeatedSuspendsDoNotDrift)
{
	s64 true_ns = 1000LL * NSEC_PER_SEC + 600000000;
	set_real(true_ns / NSEC_PER_SEC, true_ns % NSEC_PER_SEC);
	for (int i = 0; i < 50; i++) {
		battery_seconds = true_ns / NSEC_PER_SEC;
		ktime_t mono = ktime_get(), boot = ktime_get_boottime();
		EXPECT_EQ(timekeeping_suspend(), 0);
		EXPECT_EQ(ktime_get_mono_fast_ns(), (u64)mono);
		true_ns += 10 * NSEC_PER_SEC;
		battery_seconds = true_ns / NSEC_PER_SEC;
		timekeeping_resume();
		EXPECT_EQ(ktime_get(), mono);
		s64 slept = ktime_get_boottime() - boot;
		EXPECT_GT(slept, 9 * NSEC_PER_SEC);
		EXPECT_LT(slept, 11 * NSEC_PER_SEC);
		s64 err = ktime_get_real() - true_ns;
		EXPECT_LT(err < 0 ? -err : err, NSEC_PER_SEC) << "suspend " << i;
		// Awake for 0.3 s.
		jiffies_tick(75);
		true_ns += 300000000;
	}
}

TEST_F(Ntp, InvalidSleepTimeWarns)
{
	host_log_take();
	ktime_t real = ktime_get_real();
	struct timespec64 bad = { -1, 0 };
	timekeeping_inject_sleeptime64(&bad);
	EXPECT_EQ(ktime_get_real(), real);
	struct timespec64 good = { 3, 0 };
	timekeeping_inject_sleeptime64(&good);
	EXPECT_EQ(ktime_get_real(), real + 3 * NSEC_PER_SEC);
	EXPECT_TRUE(timekeeping_rtc_skipresume());
}

} // namespace

namespace {

// The vDSO records follow the timekeeper at every publication.
TEST_F(Ntp, VdsoRecordsMatchTimekeeper)
{
	struct vdso_data *vd = vdso_data;
	// "jiffies" has no user-space counter: mode 0, coarse clocks still move.
	EXPECT_EQ(vd[CS_HRES_COARSE].clock_mode, VDSO_CLOCKMODE_NONE);
	u64 coarse = vd[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE].nsec;
	u64 coarse_sec = vd[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE].sec;
	jiffies_tick();
	EXPECT_EQ(vd[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE].sec * NSEC_PER_SEC +
			  vd[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE].nsec,
		  coarse_sec * NSEC_PER_SEC + coarse + 4000000);
	EXPECT_EQ(vd[CS_HRES_COARSE].seq % 2, 0u);
	EXPECT_EQ(vd[CS_HRES_COARSE].seq, vd[CS_RAW].seq);

	done_booting();
	struct clocksource cs = make_counter("ctr", 300, 56);
	cs.vdso_clock_mode = VDSO_CLOCKMODE_ARCHTIMER;
	EXPECT_EQ(__clocksource_register_scale(&cs, 1, 24000000), 0);
	ASSERT_EQ(tk().tkr_mono.clock, &cs);
	set_real(5000, 123456789);
	struct timespec64 sleep = { 7, 250000000 };
	timekeeping_inject_sleeptime64(&sleep);
	fake_cycles += 24000000 * 3 + 12345;
	update_wall_time();

	EXPECT_EQ(vd[CS_HRES_COARSE].clock_mode, VDSO_CLOCKMODE_ARCHTIMER);
	EXPECT_EQ(vd[CS_HRES_COARSE].cycle_last, tk().tkr_mono.cycle_last);
	EXPECT_EQ(vd[CS_HRES_COARSE].mult, tk().tkr_mono.mult);
	EXPECT_EQ(vd[CS_RAW].mult, tk().tkr_raw.mult);
	// At cycle_last each base is the clock's time.
	u64 saved = fake_cycles;
	fake_cycles = tk().tkr_mono.cycle_last;
	u32 shift = vd[CS_HRES_COARSE].shift;
	auto at = [&](int base, int id) {
		const struct vdso_timestamp &b = vd[base].basetime[id];
		return (s64)(b.sec * NSEC_PER_SEC + (b.nsec >> shift));
	};
	struct timespec64 ts;
	ktime_get_ts64(&ts);
	EXPECT_EQ(at(CS_HRES_COARSE, CLOCK_MONOTONIC), timespec64_to_ns(&ts));
	EXPECT_EQ(at(CS_HRES_COARSE, CLOCK_REALTIME), ktime_get_real());
	EXPECT_EQ(at(CS_HRES_COARSE, CLOCK_BOOTTIME), ktime_get_boottime());
	EXPECT_EQ(at(CS_HRES_COARSE, CLOCK_BOOTTIME) - at(CS_HRES_COARSE, CLOCK_MONOTONIC), 7250000000LL);
	EXPECT_EQ(at(CS_HRES_COARSE, CLOCK_TAI), ktime_get_clocktai());
	EXPECT_EQ(at(CS_RAW, CLOCK_MONOTONIC_RAW), ktime_get_raw());
	fake_cycles = saved;

	sys_tz.tz_minuteswest = -60;
	update_vsyscall_tz();
	EXPECT_EQ(vd[CS_HRES_COARSE].tz_minuteswest, -60);
	sys_tz.tz_minuteswest = 0;
	update_vsyscall_tz();
}

} // namespace

#include <telvo/posix-timers.h>
#include <telvo/sched.h>
#include "support/uaccess_host.h"

namespace {

// The clock ids' tables and the clock calls' checks before any sleep.
TEST_F(Ntp, ClockCallsDispatch)
{
	struct Row {
		clockid_t id;
		long getres;
		long res_nsec;
		long sleep;
	} rows[] = {
		{ CLOCK_REALTIME, 0, (long)hrtimer_resolution, 0 },
		{ CLOCK_MONOTONIC, 0, (long)hrtimer_resolution, 0 },
		{ CLOCK_PROCESS_CPUTIME_ID, -EINVAL, 0, -EINVAL },
		{ CLOCK_THREAD_CPUTIME_ID, -EINVAL, 0, -EINVAL },
		{ CLOCK_MONOTONIC_RAW, 0, (long)hrtimer_resolution, -EOPNOTSUPP },
		{ CLOCK_REALTIME_COARSE, 0, 4000000, -EOPNOTSUPP },
		{ CLOCK_MONOTONIC_COARSE, 0, 4000000, -EOPNOTSUPP },
		{ CLOCK_BOOTTIME, 0, (long)hrtimer_resolution, 0 },
		{ CLOCK_REALTIME_ALARM, -EINVAL, 0, -EINVAL },
		{ CLOCK_BOOTTIME_ALARM, -EINVAL, 0, -EINVAL },
		{ CLOCK_SGI_CYCLE, -EINVAL, 0, -EINVAL },
		{ CLOCK_TAI, 0, (long)hrtimer_resolution, 0 },
		{ 12, -EINVAL, 0, -EINVAL },
		{ -1, -EINVAL, 0, -EINVAL },
		{ 0x7fffffff, -EINVAL, 0, -EINVAL },
	};
	for (const Row &r : rows) {
		struct __kernel_timespec ts = { 99, 99 };
		EXPECT_EQ(sys_clock_getres(r.id, &ts), r.getres) << r.id;
		if (!r.getres) {
			EXPECT_EQ(ts.tv_sec, 0);
			EXPECT_EQ(ts.tv_nsec, r.res_nsec) << r.id;
			EXPECT_EQ(sys_clock_getres(r.id, nullptr), 0);
			EXPECT_EQ(sys_clock_gettime(r.id, &ts), 0);
		} else {
			EXPECT_EQ(sys_clock_gettime(r.id, &ts), -EINVAL);
		}
		struct __kernel_timespec req = { 0, 1000 };
		EXPECT_EQ(sys_clock_nanosleep(r.id, 0, &req, nullptr), r.sleep) << r.id;
	}
	// Only realtime can be set; the others refuse before reading the buffer.
	EXPECT_EQ(sys_clock_settime(CLOCK_MONOTONIC, nullptr), -EINVAL);
	EXPECT_EQ(sys_clock_settime(CLOCK_REALTIME, nullptr), -EFAULT);
	struct __kernel_timespec ts = { 5000, 0 };
	host_user_fault_at(&ts);
	EXPECT_EQ(sys_clock_gettime(CLOCK_MONOTONIC, &ts), -EFAULT);
	EXPECT_EQ(sys_clock_getres(CLOCK_MONOTONIC, &ts), -EFAULT);
	host_user_reset();
	EXPECT_EQ(sys_clock_settime(CLOCK_REALTIME, &ts), 0);
	EXPECT_EQ(real_sec(), 5000);

	// Adjusting: realtime only; a refused adjust copies nothing back.
	struct __kernel_timex tx = {};
	tx.modes = 0;
	EXPECT_EQ(sys_clock_adjtime(CLOCK_REALTIME, &tx), TIME_ERROR);
	EXPECT_EQ(tx.precision, 1);
	tx = {};
	tx.modes = ADJ_ADJTIME;
	tx.precision = 77;
	EXPECT_EQ(sys_clock_adjtime(CLOCK_REALTIME, &tx), -EINVAL);
	EXPECT_EQ(tx.precision, 77);
	EXPECT_EQ(sys_clock_adjtime(CLOCK_MONOTONIC, &tx), -EOPNOTSUPP);
	EXPECT_EQ(sys_clock_adjtime(CLOCK_SGI_CYCLE, &tx), -EINVAL);

	// Sleep requests are checked before anything is armed.
	struct Req {
		s64 sec;
		long long nsec;
	} bad[] = { { 0, 1000000000 }, { -1, 0 }, { 0, -1 } };
	for (const Req &b : bad) {
		struct __kernel_timespec req = { b.sec, b.nsec };
		EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &req, nullptr), -EINVAL) << b.sec << " " << b.nsec;
		struct old_timespec32 req32 = { (s32)b.sec, (s32)b.nsec };
		EXPECT_EQ(sys_clock_nanosleep_time32(CLOCK_MONOTONIC, 0, &req32, nullptr), -EINVAL);
	}
	// The remaining-time pointer is kept only for relative sleeps.
	struct __kernel_timespec req = { 1, 0 }, rem;
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &req, &rem), 0);
	EXPECT_EQ(current->restart_block.nanosleep.type, TT_NONE);
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem), 0);
	EXPECT_EQ(current->restart_block.nanosleep.type, TT_NATIVE);
	EXPECT_EQ(current->restart_block.fn, do_no_restart_syscall);
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, nullptr, nullptr), -EFAULT);
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC_RAW, 0, nullptr, nullptr), -EOPNOTSUPP);
}

TEST_F(Ntp, UnprivilegedClockCalls)
{
	drop_time_capability();
	struct __kernel_timespec ts = { 5000, 0 };
	EXPECT_EQ(sys_clock_settime(CLOCK_REALTIME, &ts), -EPERM);
	struct __kernel_timex tx = {};
	tx.modes = ADJ_FREQUENCY;
	EXPECT_EQ(sys_clock_adjtime(CLOCK_REALTIME, &tx), -EPERM);
	tx.modes = 0;
	EXPECT_EQ(sys_clock_adjtime(CLOCK_REALTIME, &tx), TIME_ERROR);
	tx.modes = ADJ_ADJTIME;
	EXPECT_EQ(sys_clock_adjtime(CLOCK_REALTIME, &tx), -EINVAL);
}

} // namespace

namespace {

struct Capture {
	struct clocksource *cs;
	u64 cycles;
};

int capture_fn(ktime_t *device_time, struct system_counterval_t *sc, void *ctx)
{
	auto *c = (Capture *)ctx;
	*device_time = 777;
	sc->cycles = c->cycles;
	sc->cs = c->cs;
	return 0;
}

class CrossTimestamp : public Ntp {
protected:
	void SetUp() override
	{
		Ntp::SetUp();
		done_booting();
		cs_ = make_counter("ctr", 300, bits_);
		ASSERT_EQ(__clocksource_register_scale(&cs_, 1, 1000000000), 0);
		ASSERT_EQ(tk().tkr_mono.clock, &cs_);
	}
	// The realtime and raw time the clock shows at counter value c.
	std::pair<ktime_t, ktime_t> at(u64 c)
	{
		u64 saved = fake_cycles;
		fake_cycles = c;
		std::pair<ktime_t, ktime_t> r = { ktime_get_real(), ktime_get_raw() };
		fake_cycles = saved;
		return r;
	}
	// One update interval further.
	void advance(u64 cycles)
	{
		fake_cycles += cycles;
		update_wall_time();
	}
	unsigned int bits_ = 56;
	struct clocksource cs_;
};

TEST_F(CrossTimestamp, InTheCurrentInterval)
{
	advance(5000000);
	Capture cap = { &cs_, tk().tkr_mono.cycle_last + 1000 };
	fake_cycles = cap.cycles + 500;
	struct system_device_crosststamp xt;
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &cap, nullptr, &xt), 0);
	EXPECT_EQ(xt.device, 777);
	auto [real, raw] = at(cap.cycles);
	EXPECT_EQ(xt.sys_realtime, real);
	EXPECT_EQ(xt.sys_monoraw, raw);
	// A counter of another clock source.
	struct clocksource other = make_counter("other", 10, 32);
	cap.cs = &other;
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &cap, nullptr, &xt), -ENODEV);
}

// A counter value from before the current interval is interpolated from
// the history snapshot, from whichever end is nearer.
TEST_F(CrossTimestamp, FromHistory)
{
	advance(5000000);
	struct system_time_snapshot hist;
	ktime_get_snapshot(&hist);
	u64 h = hist.cycles;
	for (int i = 0; i < 3; i++)
		advance(4000000);
	u64 start = tk().tkr_mono.cycle_last;
	for (u64 dev : { h + 1000, start - 1000, h + (start - h) / 2 }) {
		Capture cap = { &cs_, dev };
		struct system_device_crosststamp xt;
		EXPECT_EQ(get_device_system_crosststamp(capture_fn, &cap, nullptr, &xt), -EINVAL);
		EXPECT_EQ(get_device_system_crosststamp(capture_fn, &cap, &hist, &xt), 0);
		// One nanosecond a cycle: the interpolation is exact to a ns.
		EXPECT_NEAR((double)xt.sys_realtime, (double)(hist.real + (s64)(dev - h)), 1.0) << dev - h;
		EXPECT_NEAR((double)xt.sys_monoraw, (double)(hist.raw + (s64)(dev - h)), 1.0) << dev - h;
	}
	// Before the history: no interpolation.
	Capture early = { &cs_, h - 10 };
	struct system_device_crosststamp xt;
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &early, &hist, &xt), -EINVAL);
}

TEST_F(CrossTimestamp, OverflowIsRefused)
{
	advance(5000000);
	u64 start = tk().tkr_mono.cycle_last;
	struct system_time_snapshot hist = {};
	hist.cycles = start - (1ull << 40);
	hist.cs_was_changed_seq = tk().cs_was_changed_seq;
	hist.clock_was_set_seq = tk().clock_was_set_seq;
	auto [real, raw] = at(start);
	hist.raw = raw - ((1ll << 40) - 1);
	hist.real = real - ((1ll << 40) - 1);
	Capture cap = { &cs_, start - (1ull << 30) };
	struct system_device_crosststamp xt;
	EXPECT_EQ(get_device_system_crosststamp(capture_fn, &cap, &hist, &xt), -EOVERFLOW);
}

class CrossTimestampWrap : public CrossTimestamp {
protected:
	void SetUp() override
	{
		bits_ = 32;
		CrossTimestamp::SetUp();
	}
};

// History before the 32-bit counter wrapped, the device value after it.
TEST_F(CrossTimestampWrap, HistoryAcrossCounterWrap)
{
	fake_cycles = 0xffe00000u;
	update_wall_time();
	struct system_time_snapshot hist;
	ktime_get_snapshot(&hist);
	advance(0x400000);
	u64 start = tk().tkr_mono.cycle_last;
	ASSERT_LT(start & 0xffffffffu, hist.cycles);
	u64 dev = 0x10000; // after the wrap, before start
	Capture cap = { &cs_, dev };
	struct system_device_crosststamp xt;
	ASSERT_EQ(get_device_system_crosststamp(capture_fn, &cap, &hist, &xt), 0);
	// Counted across the wrap, at 1 ns a cycle.
	s64 since = (s64)((dev - hist.cycles) & 0xffffffffu);
	EXPECT_NEAR((double)xt.sys_monoraw, (double)(hist.raw + since), 1.0);
	EXPECT_NEAR((double)xt.sys_realtime, (double)(hist.real + since), 1.0);
}

} // namespace
