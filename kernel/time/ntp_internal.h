#pragma once
// What timekeeping asks of the NTP clock discipline.
#include <telvo/types.h>
#include <telvo/ktime.h>

struct __kernel_timex;
struct audit_ntp_data;

extern "C" {
void ntp_init(void);
void ntp_clear(void);
// The tick length NTP wants, in nanoseconds shifted left by 32.
u64 ntp_tick_length(void);
// Realtime instant of a pending leap second, else KTIME_MAX.
ktime_t ntp_get_next_leap(void);
// Called at each new second: -1 repeats a second, +1 skips one, 0 nothing.
int second_overflow(time64_t secs);
// The NTP part of adjtimex; the caller holds timekeeper_lock.
int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai,
		  struct audit_ntp_data *ad);

// The discipline's state, for timekeeping and the tests.
extern unsigned long tick_usec;
extern unsigned long tick_nsec;
extern u64 tick_length;
extern u64 tick_length_base;
extern int time_state;
extern int time_status;
extern s64 time_offset;
extern long time_constant;
extern long time_maxerror;
extern long time_esterror;
extern s64 time_freq;
extern time64_t time_reftime;
extern long time_adjust;
extern s64 ntp_tick_adj;
extern time64_t ntp_next_leap_sec;
}
