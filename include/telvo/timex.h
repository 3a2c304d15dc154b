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

static_assert(sizeof(struct __kernel_timex) == 208, "adjtimex request as user space lays it out");

// Mode bits of a request.
#define ADJ_OFFSET 0x0001
#define ADJ_FREQUENCY 0x0002
#define ADJ_MAXERROR 0x0004
#define ADJ_ESTERROR 0x0008
#define ADJ_STATUS 0x0010
#define ADJ_TIMECONST 0x0020
#define ADJ_TAI 0x0080
#define ADJ_SETOFFSET 0x0100
#define ADJ_MICRO 0x1000
#define ADJ_NANO 0x2000
#define ADJ_TICK 0x4000
#define ADJ_ADJTIME 0x8000
#define ADJ_OFFSET_SINGLESHOT 0x8001
#define ADJ_OFFSET_READONLY 0x2000
#define ADJ_OFFSET_SS_READ 0xa001

// Status bits.
#define STA_PLL 0x0001
#define STA_PPSFREQ 0x0002
#define STA_PPSTIME 0x0004
#define STA_FLL 0x0008
#define STA_INS 0x0010
#define STA_DEL 0x0020
#define STA_UNSYNC 0x0040
#define STA_FREQHOLD 0x0080
#define STA_CLOCKERR 0x1000
#define STA_NANO 0x2000
#define STA_MODE 0x4000
#define STA_CLK 0x8000
// Bits only the kernel changes.
#define STA_RONLY 0xff00

// Clock states adjtimex returns.
#define TIME_OK 0
#define TIME_INS 1
#define TIME_DEL 2
#define TIME_OOP 3
#define TIME_WAIT 4
#define TIME_ERROR 5

extern "C" {
[[nodiscard]] int do_adjtimex(struct __kernel_timex *txc);
// After every adjtimex: start the copy to the real-time clock when synchronised.
void ntp_notify_cmos_timer(void);
}
