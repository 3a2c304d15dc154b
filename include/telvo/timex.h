#pragma once
// Clock adjustment requests (adjtimex) and their user layouts.
#include <telvo/types.h>

struct __kernel_timex_timeval {
	s64 tv_sec;
	s64 tv_usec;
};

struct __kernel_timex {
	unsigned int modes;
	int : 32;
	s64 offset;
	s64 freq;
	s64 maxerror;
	s64 esterror;
	int status;
	int : 32;
	s64 constant;
	s64 precision;
	s64 tolerance;
	struct __kernel_timex_timeval time;
	s64 tick;
	s64 ppsfreq;
	s64 jitter;
	int shift;
	int : 32;
	s64 stabil;
	s64 jitcnt;
	s64 calcnt;
	s64 errcnt;
	s64 stbcnt;
	int tai;
	int : 32;
	int : 32;
	int : 32;
	int : 32;
	int : 32;
	int : 32;
	int : 32;
	int : 32;
	int : 32;
	int : 32;
	int : 32;
};

// Clock states adjtimex returns.
#define TIME_OK 0
#define TIME_ERROR 5
#define STA_UNSYNC 0x0040

extern "C" {
int do_adjtimex(struct __kernel_timex *txc);
}
