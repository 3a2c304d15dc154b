// Clock ids to their operations, and the clock system calls.
#include <telvo/posix-timers.h>
#include <telvo/timekeeping.h>
#include <telvo/hrtimer.h>
#include <telvo/time32.h>
#include <telvo/timex.h>
#include <telvo/sched.h>
#include <telvo/uaccess.h>
#include <telvo/nospec.h>
#include <telvo/kernel.h>
#include <telvo/jiffies.h>
#include <telvo/errno.h>

namespace {

int posix_get_hrtimer_res(clockid_t which_clock, struct timespec64 *tp)
{
	tp->tv_sec = 0;
	tp->tv_nsec = (long)hrtimer_resolution;
	return 0;
}

int posix_get_coarse_res(clockid_t which_clock, struct timespec64 *tp)
{
	*tp = ktime_to_timespec64(TICK_NSEC);
	return 0;
}

int posix_get_realtime_timespec(clockid_t which_clock, struct timespec64 *tp)
{
	ktime_get_real_ts64(tp);
	return 0;
}

ktime_t posix_get_realtime_ktime(clockid_t which_clock) { return ktime_get_real(); }

int posix_clock_realtime_set(clockid_t which_clock, const struct timespec64 *tp)
{
	return do_sys_settimeofday64(tp, nullptr);
}

int posix_clock_realtime_adj(clockid_t which_clock, struct __kernel_timex *t) { return do_adjtimex(t); }

int posix_get_monotonic_timespec(clockid_t which_clock, struct timespec64 *tp)
{
	ktime_get_ts64(tp);
	return 0;
}

ktime_t posix_get_monotonic_ktime(clockid_t which_clock) { return ktime_get(); }

int posix_get_monotonic_raw(clockid_t which_clock, struct timespec64 *tp)
{
	ktime_get_raw_ts64(tp);
	return 0;
}

int posix_get_realtime_coarse(clockid_t which_clock, struct timespec64 *tp)
{
	ktime_get_coarse_real_ts64(tp);
	return 0;
}

int posix_get_monotonic_coarse(clockid_t which_clock, struct timespec64 *tp)
{
	ktime_get_coarse_ts64(tp);
	return 0;
}

int posix_get_boottime_timespec(clockid_t which_clock, struct timespec64 *tp)
{
	*tp = ktime_to_timespec64(ktime_get_boottime());
	return 0;
}

ktime_t posix_get_boottime_ktime(clockid_t which_clock) { return ktime_get_boottime(); }

int posix_get_tai_timespec(clockid_t which_clock, struct timespec64 *tp)
{
	*tp = ktime_to_timespec64(ktime_get_clocktai());
	return 0;
}

ktime_t posix_get_tai_ktime(clockid_t which_clock) { return ktime_get_clocktai(); }

int common_nsleep(clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	return (int)hrtimer_nanosleep(timespec64_to_ktime(*rqtp),
				      flags & TIMER_ABSTIME ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL, which_clock);
}

// Without time namespaces this is the plain sleep.
int common_nsleep_timens(clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	return common_nsleep(which_clock, flags, rqtp);
}

/*
 * TODO: the interval-timer operations (timer_create and the hrtimer back
 * end) of the clocks that carry timers, with the POSIX timers; the CPU-time
 * clocks (ids 2, 3 and negative ids), the alarm clocks (8, 9) and dynamic
 * clocks. Until they exist those ids have no table.
 */

} // namespace

extern "C" {
constinit const struct k_clock clock_realtime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_set = posix_clock_realtime_set,
	.clock_get_timespec = posix_get_realtime_timespec,
	.clock_get_ktime = posix_get_realtime_ktime,
	.clock_adj = posix_clock_realtime_adj,
	.nsleep = common_nsleep,
};

constinit const struct k_clock clock_monotonic = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_timespec,
	.clock_get_ktime = posix_get_monotonic_ktime,
	.nsleep = common_nsleep_timens,
};

constinit const struct k_clock clock_monotonic_raw = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_raw,
};

constinit const struct k_clock clock_realtime_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_realtime_coarse,
};

constinit const struct k_clock clock_monotonic_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_monotonic_coarse,
};

constinit const struct k_clock clock_tai = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_tai_timespec,
	.clock_get_ktime = posix_get_tai_ktime,
	.nsleep = common_nsleep,
};

constinit const struct k_clock clock_boottime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_boottime_timespec,
	.clock_get_ktime = posix_get_boottime_ktime,
	.nsleep = common_nsleep_timens,
};

constinit const struct k_clock *const posix_clocks[12] = {
	&clock_realtime,	// CLOCK_REALTIME
	&clock_monotonic,	// CLOCK_MONOTONIC
	nullptr,		// CLOCK_PROCESS_CPUTIME_ID
	nullptr,		// CLOCK_THREAD_CPUTIME_ID
	&clock_monotonic_raw,	// CLOCK_MONOTONIC_RAW
	&clock_realtime_coarse, // CLOCK_REALTIME_COARSE
	&clock_monotonic_coarse, // CLOCK_MONOTONIC_COARSE
	&clock_boottime,	// CLOCK_BOOTTIME
	nullptr,		// CLOCK_REALTIME_ALARM
	nullptr,		// CLOCK_BOOTTIME_ALARM
	nullptr,		// CLOCK_SGI_CYCLE
	&clock_tai,		// CLOCK_TAI
};
}

extern "C" const struct k_clock *clockid_to_kclock(const clockid_t id)
{
	clockid_t idx = id;

	// TODO: negative ids name CPU-time and dynamic clocks, once they exist.
	if (id < 0)
		return nullptr;
	if (id >= (clockid_t)ARRAY_SIZE(posix_clocks))
		return nullptr;
	// A mispredicted bounds test must not read beyond the table.
	return posix_clocks[array_index_nospec(idx, ARRAY_SIZE(posix_clocks))];
}

// The system calls, 64-bit and time32 forms: the same steps, with the
// user copy of each layout.

static long clock_settime_common(clockid_t which_clock, auto get_user_ts)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 new_tp;

	// No setter: refused before the user buffer is read.
	if (!kc || !kc->clock_set)
		return -EINVAL;
	if (get_user_ts(&new_tp))
		return -EFAULT;
	return kc->clock_set(which_clock, &new_tp);
}

static long clock_gettime_common(clockid_t which_clock, auto put_user_ts)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 kernel_tp;
	int error;

	if (!kc)
		return -EINVAL;
	error = kc->clock_get_timespec(which_clock, &kernel_tp);
	if (!error && put_user_ts(&kernel_tp))
		error = -EFAULT;
	return error;
}

// A null pointer only asks whether the clock exists.
static long clock_getres_common(clockid_t which_clock, bool to_user, auto put_user_ts)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 rtn_tp;
	int error;

	if (!kc)
		return -EINVAL;
	error = kc->clock_getres(which_clock, &rtn_tp);
	if (!error && to_user && put_user_ts(&rtn_tp))
		error = -EFAULT;
	return error;
}

extern "C" long sys_clock_settime(clockid_t which_clock, const struct __kernel_timespec __user *tp)
{
	return clock_settime_common(which_clock, [tp](struct timespec64 *ts) { return get_timespec64(ts, tp); });
}

extern "C" long sys_clock_gettime(clockid_t which_clock, struct __kernel_timespec __user *tp)
{
	return clock_gettime_common(which_clock, [tp](struct timespec64 *ts) { return put_timespec64(ts, tp); });
}

extern "C" long sys_clock_getres(clockid_t which_clock, struct __kernel_timespec __user *tp)
{
	return clock_getres_common(which_clock, tp != nullptr,
				   [tp](struct timespec64 *ts) { return put_timespec64(ts, tp); });
}

extern "C" long sys_clock_settime32(clockid_t which_clock, struct old_timespec32 __user *tp)
{
	return clock_settime_common(which_clock, [tp](struct timespec64 *ts) { return get_old_timespec32(ts, tp); });
}

extern "C" long sys_clock_gettime32(clockid_t which_clock, struct old_timespec32 __user *tp)
{
	return clock_gettime_common(which_clock, [tp](struct timespec64 *ts) { return put_old_timespec32(ts, tp); });
}

extern "C" long sys_clock_getres_time32(clockid_t which_clock, struct old_timespec32 __user *tp)
{
	return clock_getres_common(which_clock, tp != nullptr,
				   [tp](struct timespec64 *ts) { return put_old_timespec32(ts, tp); });
}

extern "C" int do_clock_adjtime(const clockid_t which_clock, struct __kernel_timex *ktx)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);

	if (!kc)
		return -EINVAL;
	if (!kc->clock_adj)
		return -EOPNOTSUPP;
	return kc->clock_adj(which_clock, ktx);
}

extern "C" long sys_clock_adjtime(clockid_t which_clock, struct __kernel_timex __user *utx)
{
	struct __kernel_timex ktx;
	int err;

	if (copy_from_user(&ktx, utx, sizeof(ktx)))
		return -EFAULT;
	err = do_clock_adjtime(which_clock, &ktx);
	if (err >= 0 && copy_to_user(utx, &ktx, sizeof(ktx)))
		return -EFAULT;
	return err;
}

// The rest of both clock_nanosleep forms, once the table has a sleep and
// the request was read; rmtp is a native or a time32 pointer as type says.
static long clock_nanosleep_common(const struct k_clock *kc, clockid_t which_clock, int flags,
				   const struct timespec64 *t, enum timespec_type type, void __user *rmtp)
{
	if (!timespec64_valid(t))
		return -EINVAL;
	// An absolute sleep has no remaining time.
	if (flags & TIMER_ABSTIME)
		rmtp = nullptr;
	current->restart_block.fn = do_no_restart_syscall;
	current->restart_block.nanosleep.type = rmtp ? type : TT_NONE;
	current->restart_block.nanosleep.rmtp = (struct __kernel_timespec __user *)rmtp;
	return kc->nsleep(which_clock, flags, t);
}

// No user access for a clock that cannot sleep.
static const struct k_clock *sleep_kclock(clockid_t which_clock, long *err)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);

	*err = !kc ? -EINVAL : (!kc->nsleep ? -EOPNOTSUPP : 0);
	return *err ? nullptr : kc;
}

extern "C" long sys_clock_nanosleep(clockid_t which_clock, int flags, const struct __kernel_timespec __user *rqtp,
				    struct __kernel_timespec __user *rmtp)
{
	struct timespec64 t;
	long err;
	const struct k_clock *kc = sleep_kclock(which_clock, &err);

	if (!kc)
		return err;
	if (get_timespec64(&t, rqtp))
		return -EFAULT;
	return clock_nanosleep_common(kc, which_clock, flags, &t, TT_NATIVE, rmtp);
}

extern "C" long sys_clock_adjtime32(clockid_t which_clock, struct old_timex32 __user *utp)
{
	struct __kernel_timex ktx;
	int err;

	err = get_old_timex32(&ktx, utp);
	if (err)
		return err;
	err = do_clock_adjtime(which_clock, &ktx);
	if (err >= 0 && put_old_timex32(utp, &ktx))
		return -EFAULT;
	return err;
}

extern "C" long sys_clock_nanosleep_time32(clockid_t which_clock, int flags, struct old_timespec32 __user *rqtp,
					   struct old_timespec32 __user *rmtp)
{
	struct timespec64 t;
	long err;
	const struct k_clock *kc = sleep_kclock(which_clock, &err);

	if (!kc)
		return err;
	if (get_old_timespec32(&t, rqtp))
		return -EFAULT;
	return clock_nanosleep_common(kc, which_clock, flags, &t, TT_COMPAT, rmtp);
}
