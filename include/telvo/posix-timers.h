#pragma once
// The operations of a POSIX clock, and the clock ids' tables.
#include <telvo/types.h>
#include <telvo/ktime.h>
#include <telvo/time64.h>

struct __kernel_timex;
struct k_itimer;
struct itimerspec64;

// clock_nanosleep and timer_settime: the time is absolute.
#define TIMER_ABSTIME 0x01

struct k_clock {
	int (*clock_getres)(const clockid_t which_clock, struct timespec64 *tp);
	int (*clock_set)(const clockid_t which_clock, const struct timespec64 *tp);
	int (*clock_get_timespec)(const clockid_t which_clock, struct timespec64 *tp);
	ktime_t (*clock_get_ktime)(const clockid_t which_clock);
	int (*clock_adj)(const clockid_t which_clock, struct __kernel_timex *tx);
	int (*timer_create)(struct k_itimer *timer);
	int (*nsleep)(const clockid_t which_clock, int flags, const struct timespec64 *rqtp);
	int (*timer_set)(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
			 struct itimerspec64 *old_setting);
	int (*timer_del)(struct k_itimer *timr);
	void (*timer_get)(struct k_itimer *timr, struct itimerspec64 *cur_setting);
	void (*timer_rearm)(struct k_itimer *timr);
	s64 (*timer_forward)(struct k_itimer *timr, ktime_t now);
	ktime_t (*timer_remaining)(struct k_itimer *timr, ktime_t now);
	int (*timer_try_to_cancel)(struct k_itimer *timr);
	void (*timer_arm)(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none);
	void (*timer_wait_running)(struct k_itimer *timr);
};

struct kernel_siginfo;
extern "C" {
// Re-arms the periodic timer whose signal record info was just taken.
void posixtimer_rearm(struct kernel_siginfo *info);
extern const struct k_clock clock_realtime, clock_monotonic, clock_monotonic_raw, clock_realtime_coarse,
	clock_monotonic_coarse, clock_tai, clock_boottime;
extern const struct k_clock *const posix_clocks[12];
// The table of a clock id, or null when the id names no clock.
const struct k_clock *clockid_to_kclock(const clockid_t id);
int do_clock_adjtime(const clockid_t which_clock, struct __kernel_timex *ktx);
}
