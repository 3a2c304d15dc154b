// The NTP clock discipline: frequency and phase loops, one-shot adjtime,
// the leap-second machine and the tick length timekeeping follows.
#include <telvo/jiffies.h>
#include <telvo/time64.h>
#include <telvo/time32.h>
#include <telvo/timex.h>
#include <telvo/timekeeping.h>
#include <telvo/hrtimer.h>
#include <telvo/workqueue.h>
#include <telvo/kstrtox.h>
#include <telvo/printk.h>
#include <telvo/init.h>
#include <telvo/errno.h>
#include "ntp_internal.h"

#define NTP_INTERVAL_FREQ HZ
#define NTP_SCALE_SHIFT 32
#define SHIFT_PLL 2
#define SHIFT_FLL 2
#define SHIFT_USEC 16
#define USER_TICK_HZ 100
// One ppm in user units (ppm << 16) to scaled nanoseconds per second.
#define PPM_SCALE ((s64)NSEC_PER_USEC << (NTP_SCALE_SHIFT - SHIFT_USEC))
#define PPM_SCALE_INV_SHIFT 19
#define PPM_SCALE_INV ((1LL << (PPM_SCALE_INV_SHIFT + NTP_SCALE_SHIFT)) / PPM_SCALE + 1)
#define MAXPHASE 500000000L
#define MAXFREQ 500000
#define MAXFREQ_SCALED ((s64)MAXFREQ << NTP_SCALE_SHIFT)
#define MINSEC 256
#define MAXSEC 2048
#define MAXTC 10
#define MAXTAI 100000
#define NTP_PHASE_LIMIT 16000000L
// adjtime slews at most 500 us per second.
#define MAX_TICKADJ 500L
#define MAX_TICKADJ_SCALED (((s64)(MAX_TICKADJ * NSEC_PER_USEC) << NTP_SCALE_SHIFT) / NTP_INTERVAL_FREQ)
#define SECS_PER_DAY 86400
#define SYNC_PERIOD_NS (11ULL * 60 * NSEC_PER_SEC)

extern "C" {
constinit unsigned long tick_usec = USEC_PER_SEC / USER_TICK_HZ;
constinit unsigned long tick_nsec;
constinit u64 tick_length;
constinit u64 tick_length_base;
constinit int time_state = TIME_OK;
constinit int time_status = STA_UNSYNC;
constinit s64 time_offset;
constinit long time_constant = 2;
constinit long time_maxerror = NTP_PHASE_LIMIT;
constinit long time_esterror = NTP_PHASE_LIMIT;
constinit s64 time_freq;
constinit time64_t time_reftime;
constinit long time_adjust;
constinit s64 ntp_tick_adj;
constinit time64_t ntp_next_leap_sec = TIME64_MAX;
}

namespace {

constinit struct hrtimer sync_hrtimer = {};

// Right shift rounding toward zero, as the loops' fractions want.
s64 ntp_shift_right(s64 v, int s)
{
	return v < 0 ? -((-v) >> s) : v >> s;
}

template <typename T> T clamp_val(T v, T lo, T hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

bool ntp_synced() { return !(time_status & STA_UNSYNC); }

void ntp_update_frequency()
{
	u64 second_length = (u64)(tick_usec * NSEC_PER_USEC * USER_TICK_HZ) << NTP_SCALE_SHIFT;
	second_length += (u64)ntp_tick_adj;
	second_length += (u64)time_freq;

	tick_nsec = (unsigned long)(div_u64(second_length, HZ) >> NTP_SCALE_SHIFT);
	u64 new_base = div_u64(second_length, NTP_INTERVAL_FREQ);
	// The change applies now, not at the next second.
	tick_length += new_base - tick_length_base;
	tick_length_base = new_base;
}

s64 ntp_update_offset_fll(s64 offset64, long secs)
{
	time_status &= ~STA_MODE;
	if (secs < MINSEC)
		return 0;
	if (!(time_status & STA_FLL) && secs <= MAXSEC)
		return 0;
	time_status |= STA_MODE;
	return div64_s64(offset64 * (1LL << (NTP_SCALE_SHIFT - SHIFT_FLL)), secs);
}

void ntp_update_offset(s64 offset)
{
	if (!(time_status & STA_PLL))
		return;
	if (!(time_status & STA_NANO)) {
		offset = clamp_val<s64>(offset, -USEC_PER_SEC, USEC_PER_SEC);
		offset *= NSEC_PER_USEC;
	}
	offset = clamp_val<s64>(offset, -MAXPHASE, MAXPHASE);

	time64_t now = __ktime_get_real_seconds();
	long secs = (time_status & STA_FREQHOLD) ? 0 : (long)(now - time_reftime);
	time_reftime = now;

	s64 freq_adj = ntp_update_offset_fll(offset, secs);
	// A long gap between samples must not raise the loop's gain.
	if (secs > (1L << (SHIFT_PLL + 1 + time_constant)))
		secs = 1L << (SHIFT_PLL + 1 + time_constant);
	freq_adj += (offset * secs) * (1LL << (NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + time_constant)));
	time_freq = clamp_val<s64>(freq_adj + time_freq, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	time_offset = div_s64(offset * (1LL << NTP_SCALE_SHIFT), NTP_INTERVAL_FREQ);
}

void process_adj_status(const struct __kernel_timex *txc)
{
	if ((time_status & STA_PLL) && !(txc->status & STA_PLL)) {
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
		ntp_next_leap_sec = TIME64_MAX;
	}
	if (!(time_status & STA_PLL) && (txc->status & STA_PLL))
		time_reftime = __ktime_get_real_seconds();
	time_status &= STA_RONLY;
	time_status |= txc->status & ~STA_RONLY;
}

void process_adjtimex_modes(const struct __kernel_timex *txc, s32 *time_tai)
{
	unsigned int modes = txc->modes;

	if (modes & ADJ_STATUS)
		process_adj_status(txc);
	if (modes & ADJ_NANO)
		time_status |= STA_NANO;
	if (modes & ADJ_MICRO)
		time_status &= ~STA_NANO;
	if (modes & ADJ_FREQUENCY) {
		// Clamped before scaling: a huge request must not wrap.
		s64 freq = clamp_val<s64>(txc->freq, -(MAXFREQ_SCALED / PPM_SCALE + 1), MAXFREQ_SCALED / PPM_SCALE + 1);
		time_freq = clamp_val<s64>(freq * PPM_SCALE, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	}
	if (modes & ADJ_MAXERROR)
		time_maxerror = (long)clamp_val<s64>(txc->maxerror, 0, NTP_PHASE_LIMIT);
	if (modes & ADJ_ESTERROR)
		time_esterror = (long)clamp_val<s64>(txc->esterror, 0, NTP_PHASE_LIMIT);
	if (modes & ADJ_TIMECONST) {
		long tc = (long)clamp_val<s64>(txc->constant, 0, MAXTC);
		if (!(time_status & STA_NANO))
			tc += 4;
		time_constant = clamp_val<long>(tc, 0, MAXTC);
	}
	if ((modes & ADJ_TAI) && txc->constant >= 0 && txc->constant <= MAXTAI)
		*time_tai = (s32)txc->constant;
	if (modes & ADJ_OFFSET)
		ntp_update_offset(txc->offset);
	if (modes & ADJ_TICK)
		tick_usec = (unsigned long)txc->tick;
	if (modes & (ADJ_TICK | ADJ_FREQUENCY | ADJ_OFFSET))
		ntp_update_frequency();
}

// Re-arm the copy to the real-time clock: soon for a retry, else in 11 minutes.
void sched_sync_hw_clock(unsigned long offset_nsec, bool retry)
{
	ktime_t exp = ktime_set(ktime_get_real_seconds(), 0);

	exp = ktime_add_ns(exp, (retry ? 2ULL * NSEC_PER_SEC : SYNC_PERIOD_NS) - offset_nsec);
	hrtimer_start(&sync_hrtimer, exp, HRTIMER_MODE_ABS);
}

void sync_hw_clock(struct work_struct *work)
{
	// How long before the second the device wants to be written.
	static constinit unsigned long offset_nsec = NSEC_PER_SEC / 2;
	struct timespec64 now, target;

	if (!ntp_synced() || hrtimer_is_queued(&sync_hrtimer))
		return;
	ktime_get_real_ts64(&now);
	set_normalized_timespec64(&target, now.tv_sec - 1, (s64)now.tv_nsec + (s64)offset_nsec);
	// Within five ticks of the whole second, else try again soon.
	if (target.tv_nsec < (long)(5 * TICK_NSEC)) {
		target.tv_nsec = 0;
	} else if (target.tv_nsec > (long)(NSEC_PER_SEC - 5 * TICK_NSEC)) {
		target.tv_sec++;
		target.tv_nsec = 0;
	} else {
		sched_sync_hw_clock(offset_nsec, true);
		return;
	}
	if (persistent_clock_is_local)
		target.tv_sec -= sys_tz.tz_minuteswest * 60;
	/*
	 * TODO: open "rtc0" and write target to it, once real-time clocks
	 * exist. There is none yet, and without a device the copy stops here
	 * and is not re-armed.
	 */
}

constinit DECLARE_WORK(sync_work, sync_hw_clock);

enum hrtimer_restart sync_timer_callback(struct hrtimer *timer)
{
	queue_work(system_freezable_power_efficient_wq, &sync_work);
	return HRTIMER_NORESTART;
}

int ntp_tick_adj_setup(char *str)
{
	long long v;

	if (!kstrtoll(str, 0, &v))
		ntp_tick_adj = (s64)((u64)v << NTP_SCALE_SHIFT);
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup);

} // namespace

extern "C" void ntp_clear(void)
{
	time_adjust = 0;
	time_status |= STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;
	ntp_update_frequency();
	tick_length = tick_length_base;
	time_offset = 0;
	ntp_next_leap_sec = TIME64_MAX;
}

extern "C" void ntp_init(void)
{
	ntp_clear();
	hrtimer_init(&sync_hrtimer, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	sync_hrtimer.function = sync_timer_callback;
}

extern "C" u64 ntp_tick_length(void) { return tick_length; }

extern "C" ktime_t ntp_get_next_leap(void)
{
	if (time_state == TIME_INS && (time_status & STA_INS))
		return ktime_set(ntp_next_leap_sec, 0);
	return KTIME_MAX;
}

extern "C" int second_overflow(time64_t secs)
{
	int leap = 0;
	s32 rem;

	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS) {
			time_state = TIME_INS;
			div_s64_rem(secs, SECS_PER_DAY, &rem);
			ntp_next_leap_sec = secs + SECS_PER_DAY - rem;
		} else if (time_status & STA_DEL) {
			time_state = TIME_DEL;
			div_s64_rem(secs + 1, SECS_PER_DAY, &rem);
			ntp_next_leap_sec = secs + SECS_PER_DAY - rem;
		}
		break;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = -1;
			time_state = TIME_OOP;
			pr_notice("Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = 1;
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_WAIT;
			pr_notice("Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		ntp_next_leap_sec = TIME64_MAX;
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	default:
		break;
	}

	time_maxerror += MAXFREQ / NSEC_PER_USEC;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= STA_UNSYNC;
	}

	// A fixed fraction of the remaining phase offset each second.
	tick_length = tick_length_base;
	s64 delta = ntp_shift_right(time_offset, SHIFT_PLL + time_constant);
	time_offset -= delta;
	tick_length += (u64)delta;

	if (time_adjust > MAX_TICKADJ) {
		time_adjust -= MAX_TICKADJ;
		tick_length += (u64)MAX_TICKADJ_SCALED;
	} else if (time_adjust < -MAX_TICKADJ) {
		time_adjust += MAX_TICKADJ;
		tick_length -= (u64)MAX_TICKADJ_SCALED;
	} else {
		tick_length += (u64)((s64)(time_adjust * NSEC_PER_USEC / NTP_INTERVAL_FREQ) * (1LL << NTP_SCALE_SHIFT));
		time_adjust = 0;
	}
	return leap;
}

extern "C" int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai,
			     struct audit_ntp_data *ad)
{
	int result;

	// TODO: record the old and new values in ad, once audit exists.
	(void)ad;
	if (txc->modes & ADJ_ADJTIME) {
		long save_adjust = time_adjust;

		if (!(txc->modes & ADJ_OFFSET_READONLY)) {
			time_adjust = (long)txc->offset;
			ntp_update_frequency();
		}
		txc->offset = save_adjust;
	} else {
		if (txc->modes)
			process_adjtimex_modes(txc, time_tai);
		txc->offset = ntp_shift_right(time_offset * NTP_INTERVAL_FREQ, NTP_SCALE_SHIFT);
		if (!(time_status & STA_NANO))
			txc->offset = div_s64(txc->offset, NSEC_PER_USEC);
	}

	result = time_state;
	if (time_status & (STA_UNSYNC | STA_CLOCKERR))
		result = TIME_ERROR;

	txc->freq = ntp_shift_right((time_freq >> PPM_SCALE_INV_SHIFT) * PPM_SCALE_INV, NTP_SCALE_SHIFT);
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = MAXFREQ_SCALED / PPM_SCALE;
	txc->tick = (s64)tick_usec;
	txc->tai = *time_tai;
	// No pulse-per-second signal here.
	txc->ppsfreq = 0;
	txc->jitter = 0;
	txc->shift = 0;
	txc->stabil = 0;
	txc->jitcnt = 0;
	txc->calcnt = 0;
	txc->errcnt = 0;
	txc->stbcnt = 0;

	txc->time.tv_sec = ts->tv_sec;
	txc->time.tv_usec = ts->tv_nsec;
	if (!(time_status & STA_NANO))
		txc->time.tv_usec = ts->tv_nsec / NSEC_PER_USEC;

	// The leap second as user space sees it: 23:59:60 during an insert.
	if (ts->tv_sec >= ntp_next_leap_sec) {
		if (time_state == TIME_INS && (time_status & STA_INS)) {
			result = TIME_OOP;
			txc->tai++;
			txc->time.tv_sec--;
		}
		if (time_state == TIME_DEL && (time_status & STA_DEL)) {
			result = TIME_WAIT;
			txc->tai--;
			txc->time.tv_sec++;
		}
		if (time_state == TIME_OOP && ts->tv_sec == ntp_next_leap_sec)
			result = TIME_WAIT;
	}
	return result;
}

extern "C" void ntp_notify_cmos_timer(void)
{
	if (!ntp_synced() || hrtimer_is_queued(&sync_hrtimer))
		return;
	queue_work(system_freezable_power_efficient_wq, &sync_work);
}
