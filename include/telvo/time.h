#pragma once
// Broken-down calendar time (kernel/time/timeconv).
#include <telvo/types.h>
#include <telvo/time64.h>

struct tm {
	int tm_sec;   // 0 .. 59
	int tm_min;   // 0 .. 59
	int tm_hour;  // 0 .. 23
	int tm_mday;  // 1 .. 31
	int tm_mon;   // 0 .. 11
	long tm_year; // years since 1900
	int tm_wday;  // 0 (Sunday) .. 6
	int tm_yday;  // 0 .. 365
};

extern "C" void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);
