#pragma once
// The 32-bit and 64-bit user layouts of time values, and their copies.
#include <telvo/types.h>
#include <telvo/time64.h>
#include <telvo/compiler.h>
#include <telvo/uaccess.h>

struct __kernel_timespec {
	s64 tv_sec;
	s64 tv_nsec;
};

struct old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};

struct __kernel_itimerspec {
	struct __kernel_timespec it_interval;
	struct __kernel_timespec it_value;
};

struct old_itimerspec32 {
	struct old_timespec32 it_interval;
	struct old_timespec32 it_value;
};

struct __kernel_old_timeval {
	s32 tv_sec;
	s32 tv_usec;
};

struct old_timeval32 {
	s32 tv_sec;
	s32 tv_usec;
};

// The times of the oldest utime call: access, modification.
struct old_utimbuf32 {
	s32 actime;
	s32 modtime;
};

extern "C" {
long sys_utimensat(int dfd, const char __user *filename, struct __kernel_timespec __user *utimes, int flags);
long sys_utimensat_time32(int dfd, const char __user *filename, struct old_timespec32 __user *t, int flags);
long sys_futimesat_time32(int dfd, const char __user *filename, struct old_timeval32 __user *t);
long sys_utimes_time32(const char __user *filename, struct old_timeval32 __user *t);
long sys_utime32(const char __user *filename, struct old_utimbuf32 __user *t);
}

struct timezone {
	int tz_minuteswest;
	int tz_dsttime;
};

struct old_timex32 {
	u32 modes;
	s32 offset;
	s32 freq;
	s32 maxerror;
	s32 esterror;
	s32 status;
	s32 constant;
	s32 precision;
	s32 tolerance;
	struct old_timeval32 time;
	s32 tick;
	s32 ppsfreq;
	s32 jitter;
	s32 shift;
	s32 stabil;
	s32 jitcnt;
	s32 calcnt;
	s32 errcnt;
	s32 stbcnt;
	s32 tai;
	s32 reserved[11];
};

static_assert(sizeof(struct __kernel_timespec) == 16);
static_assert(sizeof(struct old_timespec32) == 8);
static_assert(sizeof(struct __kernel_old_timeval) == 8);
static_assert(sizeof(struct timezone) == 8);
static_assert(sizeof(struct old_timex32) == 128);

struct __kernel_timex;

extern "C" {
extern struct timezone sys_tz;

[[nodiscard]] int get_timespec64(struct timespec64 *ts, const struct __kernel_timespec __user *uts);
[[nodiscard]] int put_timespec64(const struct timespec64 *ts, struct __kernel_timespec __user *uts);
[[nodiscard]] int get_old_timespec32(struct timespec64 *ts, const void __user *uts);
[[nodiscard]] int put_old_timespec32(const struct timespec64 *ts, void __user *uts);
[[nodiscard]] int get_itimerspec64(struct itimerspec64 *it, const struct __kernel_itimerspec __user *uit);
[[nodiscard]] int put_itimerspec64(const struct itimerspec64 *it, struct __kernel_itimerspec __user *uit);
[[nodiscard]] int get_old_itimerspec32(struct itimerspec64 *its, const struct old_itimerspec32 __user *uits);
[[nodiscard]] int put_old_itimerspec32(const struct itimerspec64 *its, struct old_itimerspec32 __user *uits);
[[nodiscard]] int get_old_timex32(struct __kernel_timex *txc, const struct old_timex32 __user *utp);
[[nodiscard]] int put_old_timex32(struct old_timex32 __user *utp, const struct __kernel_timex *txc);

long sys_gettimeofday(struct __kernel_old_timeval __user *tv, struct timezone __user *tz);
long sys_settimeofday(struct __kernel_old_timeval __user *tv, struct timezone __user *tz);
long sys_clock_gettime(clockid_t which_clock, struct __kernel_timespec __user *tp);
long sys_clock_settime(clockid_t which_clock, const struct __kernel_timespec __user *tp);
long sys_clock_adjtime(clockid_t which_clock, struct __kernel_timex __user *utx);
long sys_clock_getres(clockid_t which_clock, struct __kernel_timespec __user *tp);
long sys_clock_nanosleep(clockid_t which_clock, int flags, const struct __kernel_timespec __user *rqtp,
			 struct __kernel_timespec __user *rmtp);
long sys_clock_gettime32(clockid_t which_clock, struct old_timespec32 __user *tp);
long sys_clock_settime32(clockid_t which_clock, struct old_timespec32 __user *tp);
long sys_clock_adjtime32(clockid_t which_clock, struct old_timex32 __user *utp);
long sys_clock_getres_time32(clockid_t which_clock, struct old_timespec32 __user *tp);
long sys_clock_nanosleep_time32(clockid_t which_clock, int flags, struct old_timespec32 __user *rqtp,
				struct old_timespec32 __user *rmtp);
long sys_nanosleep_time32(struct old_timespec32 __user *rqtp, struct old_timespec32 __user *rmtp);
int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz);
long sys_adjtimex_time32(struct old_timex32 __user *utp);

struct timespec64 timespec64_add_safe(const struct timespec64 lhs, const struct timespec64 rhs);
struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);
time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour, unsigned int min,
		  unsigned int sec);
}
