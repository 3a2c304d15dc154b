#pragma once
// What timekeeping asks of the NTP clock discipline.
#include <telvo/types.h>
#include <telvo/ktime.h>

extern "C" {
void ntp_init(void);
void ntp_clear(void);
// The tick length NTP wants, in nanoseconds shifted left by 32.
u64 ntp_tick_length(void);
// Realtime instant of a pending leap second, else KTIME_MAX.
ktime_t ntp_get_next_leap(void);
// Called at each new second: +1 repeats a second, -1 skips one, 0 nothing.
int second_overflow(time64_t secs);
}
