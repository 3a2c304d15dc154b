// The NTP clock discipline.
#include <telvo/jiffies.h>
#include <telvo/time64.h>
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
