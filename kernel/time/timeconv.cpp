/*
 * Seconds since the epoch to the proleptic Gregorian calendar in UTC, for
 * any 64-bit time (before 1970 too). The days are counted in 400-year eras
 * from 1 March of year 0, so that leap days fall at the end of each year.
 * Only 64-by-32-bit divisions: the processor has no 64-bit divide.
 */
#include <telvo/time.h>
#include <telvo/math64.h>

namespace {

constexpr s32 SECS_PER_DAY = 86400;
constexpr s32 DAYS_PER_ERA = 146097;		// 400 years
constexpr s32 DAYS_0000_03_01_TO_EPOCH = 719468; // 0000-03-01 .. 1970-01-01

// Floor division and the matching non-negative remainder.
s64 floor_div(s64 n, s32 d, s32 *rem)
{
	s64 q = div_s64_rem(n, d, rem);
	if (*rem < 0) {
		*rem += d;
		q--;
	}
	return q;
}

// Days before the first of each month, in a common year.
constexpr short days_before_month[12] = { 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334 };

} // namespace

extern "C" void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	s32 rem, doe;
	s64 days = floor_div(totalsecs, SECS_PER_DAY, &rem);

	// The offset is at most a few days either way.
	rem += offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		days--;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		days++;
	}
	result->tm_hour = rem / 3600;
	rem %= 3600;
	result->tm_min = rem / 60;
	result->tm_sec = rem % 60;

	s32 wday;
	floor_div(days + 4, 7, &wday); // 1970-01-01 was a Thursday
	result->tm_wday = wday;

	s64 era = floor_div(days + DAYS_0000_03_01_TO_EPOCH, DAYS_PER_ERA, &doe);
	int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // 0 .. 399
	int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);		  // from 1 March
	int mp = (5 * doy + 2) / 153;					  // 0 = March
	int mday = doy - (153 * mp + 2) / 5 + 1;
	int mon = mp < 10 ? mp + 2 : mp - 10; // 0 = January
	s64 year = era * 400 + yoe + (mon < 2);

	// March to December lie in the year counted by yoe, so its leap-ness
	// follows from yoe (year % 400 == yoe).
	bool leap = yoe % 4 == 0 && (yoe % 100 != 0 || yoe == 0);
	result->tm_mday = mday;
	result->tm_mon = mon;
	result->tm_yday = days_before_month[mon] + mday - 1 + (mon >= 2 && leap);
	result->tm_year = (long)(year - 1900);
}
