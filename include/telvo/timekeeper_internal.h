#pragma once
// The timekeeper record: what the clocks are computed from.
#include <telvo/types.h>
#include <telvo/ktime.h>
#include <telvo/time64.h>

struct clocksource;

// What a reader needs to turn a counter value into nanoseconds:
// base + (((c - cycle_last) & mask) * mult + xtime_nsec) >> shift.
struct tk_read_base {
	struct clocksource *clock;
	u64 mask;
	u64 cycle_last;
	u32 mult;
	u32 shift;
	// Shifted nanoseconds beyond base at cycle_last.
	u64 xtime_nsec;
	ktime_t base;
	// base + offs_real, for the fast realtime reader.
	u64 base_real;
};

struct timekeeper {
	struct tk_read_base tkr_mono;
	struct tk_read_base tkr_raw;
	u64 xtime_sec;
	unsigned long ktime_sec;
	// Realtime + wall_to_monotonic = monotonic time.
	struct timespec64 wall_to_monotonic;
	ktime_t offs_real;
	ktime_t offs_boot;
	ktime_t offs_tai;
	s32 tai_offset;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
	ktime_t next_leap_ktime;
	u64 raw_sec;
	struct timespec64 monotonic_to_boot;
	// One NTP interval (a tick) in counter cycles, and what it adds.
	u64 cycle_interval;
	u64 xtime_interval;
	s64 xtime_remainder;
	u64 raw_interval;
	// NTP's tick and the error against it, in ns << 32.
	u64 ntp_tick;
	s64 ntp_error;
	u32 ntp_error_shift;
	u32 ntp_err_mult;
	// A correction went back over a second already reported to NTP.
	u32 skip_second_overflow;
};
