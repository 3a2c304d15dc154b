/*
 * Time values: conversions between ticks, time units and timespec64 with
 * their exact rounding at HZ 250, the calendar, the user copies of time
 * values, the timecounter, and gettimeofday, settimeofday and adjtimex.
 */
#include <telvo/time32.h>
#include <telvo/timex.h>
#include <telvo/timecounter.h>
#include <telvo/jiffies.h>
#include <telvo/ktime.h>
#include <telvo/math64.h>
#include <telvo/timekeeping.h>
#include <telvo/security.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include "timekeeping_internal.h"

// The largest number of seconds below MAX_JIFFY_OFFSET ticks.
#define MAX_SEC_IN_JIFFIES 4294967L
#define USER_TICK_NSEC (NSEC_PER_SEC / USER_HZ)

extern "C" {
constinit struct timezone sys_tz = {};
}

extern "C" unsigned int jiffies_to_msecs(unsigned long j)
{
	return (unsigned int)j * (MSEC_PER_SEC / HZ);
}

extern "C" unsigned int jiffies_to_usecs(unsigned long j)
{
	return (unsigned int)j * (USEC_PER_SEC / HZ);
}

extern "C" unsigned long __msecs_to_jiffies(unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return (m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

extern "C" unsigned long __usecs_to_jiffies(unsigned int u)
{
	// MAX_JIFFY_OFFSET ticks in microseconds, modulo 2^32.
	if (u > 4294959296U)
		return MAX_JIFFY_OFFSET;
	return (u + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
}

extern "C" u64 jiffies64_to_nsecs(u64 j)
{
	return j * TICK_NSEC;
}

extern "C" u64 jiffies64_to_msecs(u64 j)
{
	return j * (MSEC_PER_SEC / HZ);
}

extern "C" u64 nsecs_to_jiffies64(u64 n)
{
	return div_u64(n, TICK_NSEC);
}

extern "C" unsigned long nsecs_to_jiffies(u64 n)
{
	return (unsigned long)nsecs_to_jiffies64(n);
}

extern "C" unsigned long timespec64_to_jiffies(const struct timespec64 *value)
{
	u64 sec = (u64)value->tv_sec;
	long nsec = value->tv_nsec + TICK_NSEC - 1;

	if (sec >= MAX_SEC_IN_JIFFIES) {
		sec = MAX_SEC_IN_JIFFIES;
		nsec = 0;
	}
	// (250 << 23) per second, and (2^52 + 3999999) / 4000000 per ns >> 29.
	return (unsigned long)((sec * 2097152000ULL + (((u64)nsec * 1125899907ULL) >> 29)) >> 23);
}

extern "C" void jiffies_to_timespec64(unsigned long j, struct timespec64 *value)
{
	u32 rem;

	value->tv_sec = (time64_t)div_u64_rem((u64)j * TICK_NSEC, NSEC_PER_SEC, &rem);
	value->tv_nsec = rem;
}

extern "C" long jiffies_to_clock_t(unsigned long x)
{
	return (long)div_u64((u64)x * TICK_NSEC, USER_TICK_NSEC);
}

extern "C" u64 jiffies_64_to_clock_t(u64 x)
{
	return div_u64(x * TICK_NSEC, USER_TICK_NSEC);
}

extern "C" u64 nsec_to_clock_t(u64 x)
{
	return div_u64(x, USER_TICK_NSEC);
}

extern "C" unsigned long clock_t_to_jiffies(unsigned long x)
{
	if (x >= ~0U / HZ * USER_HZ)
		return 0xffffffffUL;
	return (unsigned long)div_u64((u64)x * HZ, USER_HZ);
}

extern "C" struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	struct timespec64 ts = ns_to_timespec64(nsec);
	struct __kernel_old_timeval tv;

	tv.tv_sec = (s32)ts.tv_sec;
	tv.tv_usec = (s32)(ts.tv_nsec / 1000);
	return tv;
}

extern "C" struct timespec64 timespec64_add_safe(const struct timespec64 lhs, const struct timespec64 rhs)
{
	struct timespec64 res;
	// Unsigned, so that the carry into the seconds may overflow.
	u64 sec = (u64)lhs.tv_sec + (u64)rhs.tv_sec;
	s64 nsec = (s64)lhs.tv_nsec + rhs.tv_nsec;

	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		sec++;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		sec--;
	}
	res.tv_sec = (time64_t)sec;
	res.tv_nsec = (long)nsec;
	if (unlikely(res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

extern "C" time64_t mktime64(unsigned int year0, unsigned int mon0, unsigned int day, unsigned int hour,
			     unsigned int min, unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	// The year starts in March, so that the leap day is its last.
	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	s64 days = (s64)(u32)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) + (s64)(u32)(year * 365) -
		   719499;
	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

// User copies.

extern "C" int get_timespec64(struct timespec64 *ts, const struct __kernel_timespec __user *uts)
{
	struct __kernel_timespec kts;

	if (copy_from_user(&kts, uts, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;
	// This machine's tv_nsec is 32 bits: the high half is ignored.
	ts->tv_nsec = (long)(s32)(u32)(u64)kts.tv_nsec;
	return 0;
}

extern "C" int put_timespec64(const struct timespec64 *ts, struct __kernel_timespec __user *uts)
{
	struct __kernel_timespec kts = { .tv_sec = ts->tv_sec, .tv_nsec = ts->tv_nsec };

	return copy_to_user(uts, &kts, sizeof(kts)) ? -EFAULT : 0;
}

extern "C" int get_old_timespec32(struct timespec64 *ts, const void __user *uts)
{
	struct old_timespec32 ts32;

	if (copy_from_user(&ts32, uts, sizeof(ts32)))
		return -EFAULT;
	ts->tv_sec = ts32.tv_sec;
	ts->tv_nsec = ts32.tv_nsec;
	return 0;
}

extern "C" int put_old_timespec32(const struct timespec64 *ts, void __user *uts)
{
	struct old_timespec32 ts32 = { .tv_sec = (s32)ts->tv_sec, .tv_nsec = (s32)ts->tv_nsec };

	return copy_to_user(uts, &ts32, sizeof(ts32)) ? -EFAULT : 0;
}

extern "C" int get_itimerspec64(struct itimerspec64 *it, const struct __kernel_itimerspec __user *uit)
{
	if (get_timespec64(&it->it_interval, &uit->it_interval) || get_timespec64(&it->it_value, &uit->it_value))
		return -EFAULT;
	return 0;
}

extern "C" int put_itimerspec64(const struct itimerspec64 *it, struct __kernel_itimerspec __user *uit)
{
	if (put_timespec64(&it->it_interval, &uit->it_interval) || put_timespec64(&it->it_value, &uit->it_value))
		return -EFAULT;
	return 0;
}

extern "C" int get_old_itimerspec32(struct itimerspec64 *its, const struct old_itimerspec32 __user *uits)
{
	if (get_old_timespec32(&its->it_interval, &uits->it_interval) ||
	    get_old_timespec32(&its->it_value, &uits->it_value))
		return -EFAULT;
	return 0;
}

extern "C" int put_old_itimerspec32(const struct itimerspec64 *its, struct old_itimerspec32 __user *uits)
{
	if (put_old_timespec32(&its->it_interval, &uits->it_interval) ||
	    put_old_timespec32(&its->it_value, &uits->it_value))
		return -EFAULT;
	return 0;
}

extern "C" int get_old_timex32(struct __kernel_timex *txc, const struct old_timex32 __user *utp)
{
	struct old_timex32 tx32;

	memset(txc, 0, sizeof(*txc));
	if (copy_from_user(&tx32, utp, sizeof(tx32)))
		return -EFAULT;
	txc->modes = tx32.modes;
	txc->offset = tx32.offset;
	txc->freq = tx32.freq;
	txc->maxerror = tx32.maxerror;
	txc->esterror = tx32.esterror;
	txc->status = tx32.status;
	txc->constant = tx32.constant;
	txc->precision = tx32.precision;
	txc->tolerance = tx32.tolerance;
	txc->time.tv_sec = tx32.time.tv_sec;
	txc->time.tv_usec = tx32.time.tv_usec;
	txc->tick = tx32.tick;
	txc->ppsfreq = tx32.ppsfreq;
	txc->jitter = tx32.jitter;
	txc->shift = tx32.shift;
	txc->stabil = tx32.stabil;
	txc->jitcnt = tx32.jitcnt;
	txc->calcnt = tx32.calcnt;
	txc->errcnt = tx32.errcnt;
	txc->stbcnt = tx32.stbcnt;
	return 0;
}

extern "C" int put_old_timex32(struct old_timex32 __user *utp, const struct __kernel_timex *txc)
{
	struct old_timex32 tx32;

	memset(&tx32, 0, sizeof(tx32));
	tx32.modes = txc->modes;
	tx32.offset = (s32)txc->offset;
	tx32.freq = (s32)txc->freq;
	tx32.maxerror = (s32)txc->maxerror;
	tx32.esterror = (s32)txc->esterror;
	tx32.status = txc->status;
	tx32.constant = (s32)txc->constant;
	tx32.precision = (s32)txc->precision;
	tx32.tolerance = (s32)txc->tolerance;
	tx32.time.tv_sec = (s32)txc->time.tv_sec;
	tx32.time.tv_usec = (s32)txc->time.tv_usec;
	tx32.tick = (s32)txc->tick;
	tx32.ppsfreq = (s32)txc->ppsfreq;
	tx32.jitter = (s32)txc->jitter;
	tx32.shift = txc->shift;
	tx32.stabil = (s32)txc->stabil;
	tx32.jitcnt = (s32)txc->jitcnt;
	tx32.calcnt = (s32)txc->calcnt;
	tx32.errcnt = (s32)txc->errcnt;
	tx32.stbcnt = (s32)txc->stbcnt;
	tx32.tai = txc->tai;
	return copy_to_user(utp, &tx32, sizeof(tx32)) ? -EFAULT : 0;
}

// System calls.

extern "C" long sys_gettimeofday(struct __kernel_old_timeval __user *tv, struct timezone __user *tz)
{
	if (tv) {
		struct timespec64 ts;
		s32 sec, usec;

		ktime_get_real_ts64(&ts);
		sec = (s32)ts.tv_sec;
		usec = (s32)(ts.tv_nsec / 1000);
		if (copy_to_user(&tv->tv_sec, &sec, sizeof(sec)) || copy_to_user(&tv->tv_usec, &usec, sizeof(usec)))
			return -EFAULT;
	}
	if (tz) {
		if (copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
			return -EFAULT;
	}
	return 0;
}

extern "C" int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz)
{
	static constinit int firsttime = 1;
	int error;

	if (tv && !timespec64_valid_settod(tv))
		return -EINVAL;
	error = security_settime64(tv, tz);
	if (error)
		return error;

	if (tz) {
		// Fifteen hours either way.
		if (tz->tz_minuteswest > 15 * 60 || tz->tz_minuteswest < -15 * 60)
			return -EINVAL;
		sys_tz = *tz;
		update_vsyscall_tz();
		// A clock kept in local time is warped to UTC once.
		if (firsttime) {
			firsttime = 0;
			if (!tv)
				timekeeping_warp_clock();
		}
	}
	if (tv)
		return do_settimeofday64(tv);
	return 0;
}

extern "C" long sys_settimeofday(struct __kernel_old_timeval __user *tv, struct timezone __user *tz)
{
	struct timespec64 new_ts;
	struct timezone new_tz;

	if (tv) {
		struct __kernel_old_timeval ktv;

		if (copy_from_user(&ktv, tv, sizeof(ktv)))
			return -EFAULT;
		if ((u32)ktv.tv_usec > USEC_PER_SEC)
			return -EINVAL;
		new_ts.tv_sec = ktv.tv_sec;
		new_ts.tv_nsec = (long)ktv.tv_usec * NSEC_PER_USEC;
	}
	if (tz) {
		if (copy_from_user(&new_tz, tz, sizeof(*tz)))
			return -EFAULT;
	}
	return do_sys_settimeofday64(tv ? &new_ts : nullptr, tz ? &new_tz : nullptr);
}

extern "C" long sys_adjtimex_time32(struct old_timex32 __user *utp)
{
	struct __kernel_timex txc;
	int err, ret;

	err = get_old_timex32(&txc, utp);
	if (err)
		return err;
	ret = do_adjtimex(&txc);
	err = put_old_timex32(utp, &txc);
	if (err)
		return err;
	return ret;
}

// Timecounters.

static u64 cyclecounter_cyc2ns(const struct cyclecounter *cc, u64 cycles, u64 mask, u64 *frac)
{
	u64 ns = cycles * cc->mult + *frac;

	*frac = ns & mask;
	return ns >> cc->shift;
}

extern "C" void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
	tc->mask = (1ULL << cc->shift) - 1;
	tc->frac = 0;
}

extern "C" u64 timecounter_read(struct timecounter *tc)
{
	u64 cycle_now = tc->cc->read(tc->cc);
	u64 delta = (cycle_now - tc->cycle_last) & tc->cc->mask;

	tc->nsec += cyclecounter_cyc2ns(tc->cc, delta, tc->mask, &tc->frac);
	tc->cycle_last = cycle_now;
	return tc->nsec;
}

extern "C" u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp)
{
	u64 delta = (cycle_tstamp - tc->cycle_last) & tc->cc->mask;
	u64 nsec = tc->nsec, frac = tc->frac;

	// More than half the counter ahead: the stamp is older than the base.
	if (delta > tc->cc->mask / 2) {
		delta = (tc->cycle_last - cycle_tstamp) & tc->cc->mask;
		nsec -= (delta * tc->cc->mult - frac) >> tc->cc->shift;
	} else {
		nsec += cyclecounter_cyc2ns(tc->cc, delta, tc->mask, &frac);
	}
	return nsec;
}
