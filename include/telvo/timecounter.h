#pragma once
// A narrow free-running counter of a driver, extended to 64-bit nanoseconds.
#include <telvo/types.h>

struct cyclecounter {
	u64 (*read)(const struct cyclecounter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const struct cyclecounter *cc;
	u64 cycle_last;
	u64 nsec;
	u64 mask; // of the sub-nanosecond fraction: (1 << shift) - 1
	u64 frac;
};

extern "C" {
void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp);
// Must run more often than the counter wraps.
u64 timecounter_read(struct timecounter *tc);
u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp);
}
