// Time conversions, the calendar, timecounters and the time-of-day calls.
#include "kernel_test.h"
#include <chrono>
#include <random>
#include "uaccess_host.h"
#include "time_test.h"
#define tm kernel_tm
#include <telvo/time.h>
#undef tm
#include <telvo/time32.h>
#include <telvo/timex.h>
#include <telvo/timecounter.h>
#include <telvo/jiffies.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/errno.h>

namespace {

TEST(TimeConv, TicksAndUnits)
{
	EXPECT_EQ(__msecs_to_jiffies(1), 1ul);
	EXPECT_EQ(__msecs_to_jiffies(4), 1ul);
	EXPECT_EQ(__msecs_to_jiffies(5), 2ul);
	EXPECT_EQ(__msecs_to_jiffies(0), 0ul);
	EXPECT_EQ(__msecs_to_jiffies(0x80000000u), MAX_JIFFY_OFFSET);
	EXPECT_EQ(MAX_JIFFY_OFFSET, 0x3ffffffeul);
	EXPECT_EQ(__usecs_to_jiffies(4001), 2ul);
	EXPECT_EQ(__usecs_to_jiffies(4000), 1ul);
	EXPECT_EQ(__usecs_to_jiffies(4294959296u), 1073740ul);
	EXPECT_EQ(__usecs_to_jiffies(4294959297u), MAX_JIFFY_OFFSET);
	EXPECT_EQ(jiffies_to_msecs(3), 12u);
	EXPECT_EQ(jiffies_to_usecs(3), 12000u);
	// 32-bit products wrap.
	EXPECT_EQ(jiffies_to_msecs(0x40000001ul), 4u);
	EXPECT_EQ(jiffies64_to_nsecs(5), 20000000ull);
	EXPECT_EQ(jiffies64_to_msecs(1ull << 40), 4ull << 40);
	EXPECT_EQ(nsecs_to_jiffies64(7999999), 1ull);
	EXPECT_EQ(nsecs_to_jiffies(8000000), 2ul);
	EXPECT_EQ(jiffies_to_clock_t(3), 1);
	EXPECT_EQ(jiffies_64_to_clock_t(250), 100ull);
	EXPECT_EQ(nsec_to_clock_t(25000000), 2ull);
	EXPECT_EQ(clock_t_to_jiffies(1), 2ul);
	EXPECT_EQ(clock_t_to_jiffies(1717986899), 4294967247ul);
	EXPECT_EQ(clock_t_to_jiffies(1717986900), 0xfffffffful);
}

TEST(TimeConv, TimespecToJiffiesRoundsUpAndSaturates)
{
	struct {
		time64_t sec;
		long nsec;
		unsigned long j;
	} cases[] = {
		{ 0, 0, 0 },	     { 0, 1, 1 },	  { 0, 4000000, 1 }, { 0, 4000001, 2 },
		{ 1, 0, 250 },	     { 4294966, 999999999, 1073741750 },
		{ 4294967, 0, 1073741750 }, { 1ll << 40, 0, 1073741750 },
	};
	for (auto &c : cases) {
		struct timespec64 ts = { c.sec, c.nsec };
		EXPECT_EQ(timespec64_to_jiffies(&ts), c.j) << c.sec << "." << c.nsec;
	}
	struct timespec64 ts;
	jiffies_to_timespec64(251, &ts);
	EXPECT_EQ(ts.tv_sec, 1);
	EXPECT_EQ(ts.tv_nsec, 4000000);
}

TEST(TimeConv, NegativeNanosecondsAndSafeSums)
{
	struct timespec64 ts = ns_to_timespec64(-1);
	EXPECT_EQ(ts.tv_sec, -1);
	EXPECT_EQ(ts.tv_nsec, 999999999);
	ts = ns_to_timespec64(-1000000000);
	EXPECT_EQ(ts.tv_sec, -1);
	EXPECT_EQ(ts.tv_nsec, 0);
	struct __kernel_old_timeval tv = ns_to_kernel_old_timeval(1500001000);
	EXPECT_EQ(tv.tv_sec, 1);
	EXPECT_EQ(tv.tv_usec, 500001);

	struct timespec64 big = { 0x7fffffffffffffffll - 1, 600000000 }, half = { 1, 500000000 };
	ts = timespec64_add_safe(big, half);
	EXPECT_EQ(ts.tv_sec, 0x7fffffffffffffffll);
	EXPECT_EQ(ts.tv_nsec, 0);
	ts = timespec64_add_safe({ 1, 600000000 }, half);
	EXPECT_EQ(ts.tv_sec, 3);
	EXPECT_EQ(ts.tv_nsec, 100000000);
}

TEST(TimeConv, CalendarAgainstChrono)
{
	using namespace std::chrono;
	struct kernel_tm t;
	time64_to_tm(0, 0, &t);
	EXPECT_EQ(t.tm_year, 70);
	EXPECT_EQ(t.tm_wday, 4);
	EXPECT_EQ(t.tm_yday, 0);
	time64_to_tm(951782400, 0, &t);
	EXPECT_EQ(t.tm_mon, 1);
	EXPECT_EQ(t.tm_mday, 29);
	EXPECT_EQ(t.tm_yday, 59);
	time64_to_tm(-1, 0, &t);
	EXPECT_EQ(t.tm_year, 69);
	EXPECT_EQ(t.tm_mon, 11);
	EXPECT_EQ(t.tm_mday, 31);
	EXPECT_EQ(t.tm_hour, 23);
	EXPECT_EQ(t.tm_sec, 59);
	EXPECT_EQ(mktime64(1970, 1, 1, 0, 0, 0), 0);
	EXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0), 951868800);
	// Hour 24 is midnight of the next day.
	EXPECT_EQ(mktime64(1999, 12, 31, 24, 0, 0), mktime64(2000, 1, 1, 0, 0, 0));

	// <chrono> civil dates reach ±32767 years; mktime64 takes years from 0.
	std::mt19937_64 rng(3);
	const s64 span = 30000ll * 365 * 86400;
	for (int i = 0; i < 200000; i++) {
		s64 secs = (s64)(rng() % (2 * (u64)span)) - span;
		if (i < 1000)
			secs = (s64)i * 86399 - 500 * 86399; // around the epoch
		sys_seconds tp{ seconds{ secs } };
		auto day = floor<days>(tp);
		year_month_day ymd{ day };
		hh_mm_ss hms{ tp - day };
		time64_to_tm(secs, 0, &t);
		ASSERT_EQ(t.tm_year + 1900, (long)(int)ymd.year()) << secs;
		ASSERT_EQ(t.tm_mon + 1, (int)(unsigned)ymd.month()) << secs;
		ASSERT_EQ(t.tm_mday, (int)(unsigned)ymd.day()) << secs;
		ASSERT_EQ(t.tm_hour, hms.hours().count()) << secs;
		ASSERT_EQ(t.tm_min, hms.minutes().count()) << secs;
		ASSERT_EQ(t.tm_sec, hms.seconds().count()) << secs;
		ASSERT_EQ(t.tm_wday, (int)weekday{ day }.c_encoding()) << secs;
		ASSERT_EQ(t.tm_yday, (day - sys_days{ ymd.year() / January / 1 }).count()) << secs;
		if ((int)ymd.year() >= 1)
			ASSERT_EQ(mktime64((unsigned)(int)ymd.year(), (unsigned)ymd.month(), (unsigned)ymd.day(),
					   (unsigned)hms.hours().count(), (unsigned)hms.minutes().count(),
					   (unsigned)hms.seconds().count()),
				  secs);
	}
}

u64 fake_cycles;
u64 fake_read(const struct cyclecounter *) { return fake_cycles; }

TEST(TimeConv, TimecounterExtendsANarrowCounter)
{
	// 16-bit counter, 3 ns a cycle with a sub-nanosecond part.
	struct cyclecounter cc = { fake_read, 0xffff, 0x3000 + 0x555, 12 };
	struct timecounter tc;
	fake_cycles = 0xfff0;
	timecounter_init(&tc, &cc, 1000000);
	fake_cycles = 0x10010; // wrapped: 0x20 cycles later
	u64 ns = timecounter_read(&tc);
	EXPECT_EQ(ns, 1000000 + ((0x20ull * 0x3555) >> 12));
	// A stamp slightly before the base is older, not far ahead.
	EXPECT_LT(timecounter_cyc2time(&tc, 0x0008), tc.nsec);
	EXPECT_GT(timecounter_cyc2time(&tc, 0x0018), tc.nsec);
}

class TimeOfDay : public TimeCore {
protected:
	void SetUp() override
	{
		TimeCore::SetUp();
		saved_caps_ = init_cred.cap_effective;
	}
	void TearDown() override
	{
		TimeCore::TearDown();
		init_cred.cap_effective = saved_caps_;
		host_user_reset();
		sys_tz = {};
	}
	kernel_cap_t saved_caps_;
};

TEST_F(TimeOfDay, BadInputChangesNothing)
{
	alignas(8) static char window[256];
	host_user_window(window, sizeof(window));
	auto *utv = (struct __kernel_old_timeval *)window;
	auto *utz = (struct kernel_timezone *)(window + 64);

	// Unmapped (the first page faults): -EFAULT with nothing set.
	auto *unmapped = (struct __kernel_old_timeval *)16;
	EXPECT_EQ(sys_settimeofday(unmapped, nullptr), -EFAULT);
	EXPECT_EQ(sys_settimeofday(nullptr, (struct kernel_timezone *)unmapped), -EFAULT);
	EXPECT_EQ(sys_tz.tz_minuteswest, 0);
	struct timespec64 ts;
	EXPECT_EQ(get_timespec64(&ts, (struct __kernel_timespec *)16), -EFAULT);
	host_user_fault_at(window);
	EXPECT_EQ(sys_gettimeofday(utv, nullptr), -EFAULT);
	host_user_fault_at(nullptr);

	struct {
		s32 usec;
		long want;
	} usecs[] = { { 1000000, -EINVAL }, { -1, -EINVAL }, { 1000001, -EINVAL } };
	for (auto &c : usecs) {
		*utv = { 100, c.usec };
		EXPECT_EQ(sys_settimeofday(utv, nullptr), c.want) << c.usec;
	}
	*utz = { 901, 0 };
	EXPECT_EQ(sys_settimeofday(nullptr, utz), -EINVAL);
	EXPECT_EQ(sys_tz.tz_minuteswest, 0);
	*utz = { -900, 0 };
	EXPECT_EQ(sys_settimeofday(nullptr, utz), 0);
	EXPECT_EQ(sys_tz.tz_minuteswest, -900);

	// Without the system-time capability nobody sets the clock.
	cap_lower(&init_cred.cap_effective, CAP_SYS_TIME);
	*utv = { 100, 0 };
	EXPECT_EQ(sys_settimeofday(utv, nullptr), -EPERM);

	// The 64-bit layout ignores the high half of tv_nsec.
	auto *kts = (struct __kernel_timespec *)(window + 128);
	*kts = { 5, (s64)0x100000000ll + 7 };
	EXPECT_EQ(get_timespec64(&ts, kts), 0);
	EXPECT_EQ(ts.tv_sec, 5);
	EXPECT_EQ(ts.tv_nsec, 7);

	// gettimeofday writes the time zone after the time.
	EXPECT_EQ(sys_gettimeofday(utv, utz), 0);
	EXPECT_EQ(utz->tz_minuteswest, -900);
}

TEST_F(TimeOfDay, ReadOnlyAdjtimexReportsTheUnsyncedClock)
{
	alignas(8) static struct old_timex32 utx;
	host_user_window(&utx, sizeof(utx));
	utx = {};
	utx.tai = 77;
	EXPECT_EQ(sys_adjtimex_time32(&utx), TIME_ERROR);
	EXPECT_EQ(utx.status, STA_UNSYNC);
	EXPECT_EQ(utx.tick, (int)(USEC_PER_SEC / USER_HZ)); // in user ticks, whatever HZ is
	EXPECT_EQ(utx.tai, 0);
	// A bad address is refused before anything is read.
	EXPECT_EQ(sys_adjtimex_time32((struct old_timex32 *)nullptr), -EFAULT);
}

} // namespace
