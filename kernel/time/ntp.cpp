// The NTP clock discipline.
#include <telvo/jiffies.h>
#include <telvo/time64.h>
#include <telvo/timex.h>
#include <telvo/timekeeping.h>
#include <telvo/errno.h>
#include "ntp_internal.h"

/*
 * TODO: the discipline itself (adjtimex, the frequency and phase loops,
 * leap seconds). Until it exists the tick keeps its nominal length and no
 * second is ever inserted or deleted.
 */
extern "C" void ntp_init(void) {}
extern "C" void ntp_clear(void) {}
extern "C" u64 ntp_tick_length(void) { return (u64)TICK_NSEC << 32; }
extern "C" ktime_t ntp_get_next_leap(void) { return KTIME_MAX; }
extern "C" int second_overflow(time64_t secs) { return 0; }

/*
 * TODO: adjtimex proper, with the discipline. Until then a read-only
 * request reports the unsynchronised clock and every change is refused.
 */
extern "C" int do_adjtimex(struct __kernel_timex *txc)
{
	struct timespec64 ts;

	if (txc->modes)
		return -EOPNOTSUPP;
	ktime_get_real_ts64(&ts);
	txc->offset = 0;
	txc->freq = 0;
	txc->maxerror = 16000000;
	txc->esterror = 16000000;
	txc->status = STA_UNSYNC;
	txc->constant = 2;
	txc->precision = 1;
	txc->tolerance = 500 << 16;
	txc->tick = TICK_NSEC / 1000;
	txc->time.tv_sec = ts.tv_sec;
	txc->time.tv_usec = ts.tv_nsec / 1000;
	txc->tai = 0;
	return TIME_ERROR;
}
