#pragma once
// Seconds since the epoch, 64 bits wide.
#include <telvo/types.h>

typedef s64 time64_t;

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};
