/*
 * Timekeeping: the clocks computed from the current clock source, the
 * readers, the periodic update and the clock-source exchange.
 *
 * Writers take timekeeper_lock and publish inside a write section of
 * tk_core.seq; readers retry while it changes. The periodic update works
 * on shadow_timekeeper and copies it over inside the section, so readers
 * wait only for the copy.
 */
#include <telvo/sched/loadavg.h>
#include <telvo/stop_machine.h>
#include <telvo/hrtimer.h>
#include <telvo/timekeeping.h>
#include <telvo/clocksource.h>
#include <telvo/jiffies.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/notifier.h>
#include <telvo/sched_clock.h>
#include <telvo/module.h>
#include <telvo/init.h>
#include <telvo/errno.h>
#include "timekeeping_internal.h"
#include "tick-internal.h"
#include "ntp_internal.h"
#include <telvo/timex.h>
#include <telvo/bitops.h>
#include <telvo/vdso_datapage.h>
#include <telvo/time32.h>
#include <telvo/capability.h>
#include <telvo/clockchips.h>
#include <telvo/tick.h>

extern "C" {
alignas(64) constinit struct tk_data tk_core = {};
constinit struct timekeeper shadow_timekeeper = {};
constinit DEFINE_RAW_SPINLOCK(timekeeper_lock);
constinit int timekeeping_suspended;
}

// Two copies of a read base: readers take the one the latch count points
// at, so that a writer interrupted by a reader never leaves it torn.
struct tk_fast {
	seqcount_t seq;
	struct tk_read_base base[2];
};

// While suspended the fast copies read this: the counter value of the
// moment of suspend, else the scheduler clock.
static constinit u64 cycles_at_suspend;

static u64 dummy_clock_read(struct clocksource *cs)
{
	if (timekeeping_suspended)
		return cycles_at_suspend;
	return sched_clock();
}

static constinit struct clocksource dummy_clock = {
	.read = dummy_clock_read,
};

static constinit struct tk_fast tk_fast_mono = {
	.seq = SEQCNT_ZERO(tk_fast_mono.seq),
	.base = { { .clock = &dummy_clock }, { .clock = &dummy_clock } },
};
static constinit struct tk_fast tk_fast_raw = {
	.seq = SEQCNT_ZERO(tk_fast_raw.seq),
	.base = { { .clock = &dummy_clock }, { .clock = &dummy_clock } },
};

// Notifiers told of every update, highest priority first.
static constinit struct notifier_block *pvclock_gtod_chain;

static ktime_t *const offsets[TK_OFFS_MAX] = {
	[TK_OFFS_REAL] = &tk_core.timekeeper.offs_real,
	[TK_OFFS_BOOT] = &tk_core.timekeeper.offs_boot,
	[TK_OFFS_TAI] = &tk_core.timekeeper.offs_tai,
};

static inline u64 tk_clock_read(const struct tk_read_base *tkr)
{
	struct clocksource *clock = READ_ONCE(tkr->clock);

	return clock->read(clock);
}

static inline u64 timekeeping_cycles_to_ns(const struct tk_read_base *tkr, u64 cycles)
{
	u64 delta = clocksource_delta(cycles, tkr->cycle_last, tkr->mask);

	return (delta * tkr->mult + tkr->xtime_nsec) >> tkr->shift;
}

static inline u64 timekeeping_get_ns(const struct tk_read_base *tkr)
{
	return timekeeping_cycles_to_ns(tkr, tk_clock_read(tkr));
}

// Whole seconds out of ns, by subtraction: the count is small.
static inline time64_t tk_split_ns(u64 *ns)
{
	time64_t secs = 0;

	while (*ns >= (u64)NSEC_PER_SEC) {
		*ns -= NSEC_PER_SEC;
		secs++;
	}
	return secs;
}

static void tk_normalize_xtime(struct timekeeper *tk)
{
	while (tk->tkr_mono.xtime_nsec >= ((u64)NSEC_PER_SEC << tk->tkr_mono.shift)) {
		tk->tkr_mono.xtime_nsec -= (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		tk->xtime_sec++;
	}
	while (tk->tkr_raw.xtime_nsec >= ((u64)NSEC_PER_SEC << tk->tkr_raw.shift)) {
		tk->tkr_raw.xtime_nsec -= (u64)NSEC_PER_SEC << tk->tkr_raw.shift;
		tk->raw_sec++;
	}
}

extern "C" void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm)
{
	struct timespec64 tmp;

	// offs_real must have mirrored the old wall_to_monotonic.
	set_normalized_timespec64(&tmp, -tk->wall_to_monotonic.tv_sec, -(s64)tk->wall_to_monotonic.tv_nsec);
	WARN_ON_ONCE(tk->offs_real != timespec64_to_ktime(tmp));
	tk->wall_to_monotonic = wtm;
	set_normalized_timespec64(&tmp, -wtm.tv_sec, -(s64)wtm.tv_nsec);
	tk->offs_real = timespec64_to_ktime(tmp);
	tk->offs_tai = tk->offs_real + ktime_set(tk->tai_offset, 0);
}

extern "C" void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock)
{
	u64 interval, ntpinterval;
	struct clocksource *old_clock;

	++tk->cs_was_changed_seq;
	old_clock = tk->tkr_mono.clock;
	tk->tkr_mono.clock = clock;
	tk->tkr_mono.mask = clock->mask;
	tk->tkr_mono.cycle_last = tk_clock_read(&tk->tkr_mono);
	tk->tkr_raw.clock = clock;
	tk->tkr_raw.mask = clock->mask;
	tk->tkr_raw.cycle_last = tk->tkr_mono.cycle_last;

	// Cycles in one NTP interval (a tick), rounded to the nearest.
	ntpinterval = (u64)TICK_NSEC << clock->shift;
	interval = ntpinterval + clock->mult / 2;
	interval = div_u64(interval, clock->mult);
	if (interval == 0)
		interval = 1;
	tk->cycle_interval = interval;
	tk->xtime_interval = interval * clock->mult;
	tk->xtime_remainder = (s64)(ntpinterval - tk->xtime_interval);
	tk->raw_interval = interval * clock->mult;

	// Keep the accumulated nanoseconds in the new shift's unit.
	if (old_clock) {
		int shift_change = (int)clock->shift - (int)old_clock->shift;

		if (shift_change < 0) {
			tk->tkr_mono.xtime_nsec >>= -shift_change;
			tk->tkr_raw.xtime_nsec >>= -shift_change;
		} else {
			tk->tkr_mono.xtime_nsec <<= shift_change;
			tk->tkr_raw.xtime_nsec <<= shift_change;
		}
	}
	tk->tkr_mono.shift = clock->shift;
	tk->tkr_raw.shift = clock->shift;

	tk->ntp_error = 0;
	tk->ntp_error_shift = 32 - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;
	tk->tkr_mono.mult = clock->mult;
	tk->tkr_raw.mult = clock->mult;
	tk->ntp_err_mult = 0;
	tk->skip_second_overflow = 0;
}

static void tk_update_leap_state(struct timekeeper *tk)
{
	tk->next_leap_ktime = ntp_get_next_leap();
	if (tk->next_leap_ktime != KTIME_MAX)
		tk->next_leap_ktime -= tk->offs_real;
}

static void tk_update_ktime_data(struct timekeeper *tk)
{
	u64 seconds = tk->xtime_sec + (u64)tk->wall_to_monotonic.tv_sec;
	u32 nsec = (u32)tk->wall_to_monotonic.tv_nsec;

	tk->tkr_mono.base = ns_to_ktime(seconds * NSEC_PER_SEC + nsec);
	// The whole seconds of monotonic time, for ktime_get_seconds.
	nsec += (u32)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	if (nsec >= NSEC_PER_SEC)
		seconds++;
	tk->ktime_sec = (unsigned long)seconds;
	tk->tkr_raw.base = ns_to_ktime(tk->raw_sec * NSEC_PER_SEC);
}

static void update_pvclock_gtod(struct timekeeper *tk, bool was_set)
{
	for (struct notifier_block *nb = pvclock_gtod_chain; nb; nb = nb->next)
		if (nb->notifier_call(nb, was_set, tk) & NOTIFY_STOP_MASK)
			break;
}

// Latch: readers move to base[1] while base[0] is written, then back.
static void update_fast_timekeeper(const struct tk_read_base *tkr, struct tk_fast *tkf)
{
	struct tk_read_base *base = tkf->base;

	smp_wmb();
	__atomic_store_n(&tkf->seq.sequence, tkf->seq.sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
	memcpy(base, tkr, sizeof(*base));
	smp_wmb();
	__atomic_store_n(&tkf->seq.sequence, tkf->seq.sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
	memcpy(base + 1, base, sizeof(*base));
}

extern "C" void timekeeping_update(struct timekeeper *tk, unsigned int action)
{
	if (action & TK_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear();
	}
	tk_update_leap_state(tk);
	tk_update_ktime_data(tk);
	update_vsyscall(tk);
	update_pvclock_gtod(tk, action & TK_CLOCK_WAS_SET);
	tk->tkr_mono.base_real = (u64)(tk->tkr_mono.base + tk->offs_real);
	update_fast_timekeeper(&tk->tkr_mono, &tk_fast_mono);
	update_fast_timekeeper(&tk->tkr_raw, &tk_fast_raw);
	if (action & TK_CLOCK_WAS_SET)
		tk->clock_was_set_seq++;
	// Last: the shadow equals what was published.
	if (action & TK_MIRROR)
		memcpy(&shadow_timekeeper, &tk_core.timekeeper, sizeof(tk_core.timekeeper));
}

extern "C" void timekeeping_forward_now(struct timekeeper *tk)
{
	u64 cycle_now, delta;

	cycle_now = tk_clock_read(&tk->tkr_mono);
	delta = clocksource_delta(cycle_now, tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;
	tk->tkr_mono.xtime_nsec += delta * tk->tkr_mono.mult;
	tk->tkr_raw.xtime_nsec += delta * tk->tkr_raw.mult;
	tk_normalize_xtime(tk);
}

// Readers.

extern "C" ktime_t ktime_get(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

extern "C" u32 ktime_get_resolution_ns(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u32 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		nsecs = tk->tkr_mono.mult >> tk->tkr_mono.shift;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return nsecs;
}

extern "C" ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base, *offset = offsets[offs];
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base + *offset;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

extern "C" ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base, *offset = offsets[offs];
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base + *offset;
		nsecs = tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

extern "C" ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs)
{
	ktime_t *offset = offsets[offs];
	unsigned int seq;
	ktime_t tconv;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		tconv = tmono + *offset;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return tconv;
}

extern "C" ktime_t ktime_get_raw(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_raw.base;
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

// Whole seconds *secs plus the nanoseconds of tkr, normalised.
static void tk_read_ts64(const u64 *secs, const struct tk_read_base *tkr, struct timespec64 *ts)
{
	unsigned int seq;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = (time64_t)*secs;
		nsecs = timekeeping_get_ns(tkr);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	ts->tv_sec += tk_split_ns(&nsecs);
	ts->tv_nsec = (long)nsecs;
}

extern "C" void ktime_get_real_ts64(struct timespec64 *ts)
{
	WARN_ON(timekeeping_suspended);
	tk_read_ts64(&tk_core.timekeeper.xtime_sec, &tk_core.timekeeper.tkr_mono, ts);
}

extern "C" void ktime_get_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 tomono;
	unsigned int seq;
	u64 nsec;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = (time64_t)tk->xtime_sec;
		nsec = timekeeping_get_ns(&tk->tkr_mono);
		tomono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	ts->tv_sec += tomono.tv_sec;
	nsec += tomono.tv_nsec;
	ts->tv_sec += tk_split_ns(&nsec);
	ts->tv_nsec = (long)nsec;
}

extern "C" void ktime_get_raw_ts64(struct timespec64 *ts)
{
	tk_read_ts64(&tk_core.timekeeper.raw_sec, &tk_core.timekeeper.tkr_raw, ts);
}

extern "C" void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = (time64_t)tk->xtime_sec;
		ts->tv_nsec = (long)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	} while (read_seqcount_retry(&tk_core.seq, seq));
}

extern "C" void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 now, mono;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now.tv_sec = (time64_t)tk->xtime_sec;
		now.tv_nsec = (long)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
		mono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, now.tv_sec + mono.tv_sec, (s64)now.tv_nsec + mono.tv_nsec);
}

extern "C" time64_t ktime_get_seconds(void)
{
	WARN_ON(timekeeping_suspended);
	return (time64_t)READ_ONCE(tk_core.timekeeper.ktime_sec);
}

// Two words on this machine: read in a section.
extern "C" time64_t ktime_get_real_seconds(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	time64_t seconds;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		seconds = (time64_t)tk->xtime_sec;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return seconds;
}

extern "C" time64_t __ktime_get_real_seconds(void)
{
	return (time64_t)tk_core.timekeeper.xtime_sec;
}

extern "C" void getboottime64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;

	*ts = ns_to_timespec64(tk->offs_real - tk->offs_boot);
}

extern "C" void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base_raw, base_real;
	u64 nsec_raw, nsec_real, now;

	WARN_ON_ONCE(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk_clock_read(&tk->tkr_mono);
		systime_snapshot->cs_id = tk->tkr_mono.clock->id;
		systime_snapshot->cs_was_changed_seq = tk->cs_was_changed_seq;
		systime_snapshot->clock_was_set_seq = tk->clock_was_set_seq;
		base_real = tk->tkr_mono.base + tk->offs_real;
		base_raw = tk->tkr_raw.base;
		nsec_real = timekeeping_cycles_to_ns(&tk->tkr_mono, now);
		nsec_raw = timekeeping_cycles_to_ns(&tk->tkr_raw, now);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	systime_snapshot->cycles = now;
	systime_snapshot->real = ktime_add_ns(base_real, nsec_real);
	systime_snapshot->raw = ktime_add_ns(base_raw, nsec_raw);
}

// The fast readers: no lock, no section of tk_core, from any context.

static inline unsigned int tk_fast_begin(const struct tk_fast *tkf)
{
	return __atomic_load_n(&tkf->seq.sequence, __ATOMIC_ACQUIRE);
}

static inline u64 __ktime_get_fast_ns(struct tk_fast *tkf)
{
	struct tk_read_base *tkr;
	unsigned int seq;
	u64 now;

	do {
		seq = tk_fast_begin(tkf);
		tkr = tkf->base + (seq & 0x01);
		now = (u64)tkr->base + timekeeping_get_ns(tkr);
	} while (read_seqcount_retry(&tkf->seq, seq));
	return now;
}

extern "C" u64 ktime_get_mono_fast_ns(void) { return __ktime_get_fast_ns(&tk_fast_mono); }
extern "C" u64 ktime_get_raw_fast_ns(void) { return __ktime_get_fast_ns(&tk_fast_raw); }

extern "C" u64 ktime_get_boot_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(tk_core.timekeeper.offs_boot);
}

extern "C" u64 ktime_get_tai_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(tk_core.timekeeper.offs_tai);
}

extern "C" u64 ktime_get_real_fast_ns(void)
{
	struct tk_fast *tkf = &tk_fast_mono;
	struct tk_read_base *tkr;
	u64 baser, delta;
	unsigned int seq;

	do {
		seq = tk_fast_begin(tkf);
		tkr = tkf->base + (seq & 0x01);
		baser = tkr->base_real;
		delta = timekeeping_get_ns(tkr);
	} while (read_seqcount_retry(&tkf->seq, seq));
	return baser + delta;
}

extern "C" void ktime_get_fast_timestamps(struct ktime_timestamps *snapshot)
{
	struct tk_fast *tkf = &tk_fast_mono;
	struct tk_read_base *tkr;
	u64 basem, baser, delta;
	unsigned int seq;

	do {
		seq = tk_fast_begin(tkf);
		tkr = tkf->base + (seq & 0x01);
		basem = (u64)tkr->base;
		baser = tkr->base_real;
		delta = timekeeping_get_ns(tkr);
	} while (read_seqcount_retry(&tkf->seq, seq));
	snapshot->mono = basem + delta;
	snapshot->real = baser + delta;
	snapshot->boot = snapshot->mono + (u64)READ_ONCE(tk_core.timekeeper.offs_boot);
}

extern "C" unsigned long random_get_entropy_fallback(void)
{
	struct tk_read_base *tkr = &tk_core.timekeeper.tkr_mono;
	struct clocksource *clock = READ_ONCE(tkr->clock);

	if (unlikely(timekeeping_suspended || !clock))
		return 0;
	return (unsigned long)clock->read(clock);
}

extern "C" int pvclock_gtod_register_notifier(struct notifier_block *nb)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct notifier_block **p;
	unsigned long flags;
	int ret = 0;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	for (p = &pvclock_gtod_chain; *p; p = &(*p)->next)
		if (nb->priority > (*p)->priority)
			break;
	nb->next = *p;
	*p = nb;
	// The new notifier learns the current state at once.
	for (struct notifier_block *n = pvclock_gtod_chain; n; n = n->next) {
		ret = n->notifier_call(n, 1, tk);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return ret;
}

extern "C" int pvclock_gtod_unregister_notifier(struct notifier_block *nb)
{
	struct notifier_block **p;
	unsigned long flags;
	int ret = -ENOENT;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	for (p = &pvclock_gtod_chain; *p; p = &(*p)->next) {
		if (*p == nb) {
			*p = nb->next;
			ret = 0;
			break;
		}
	}
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return ret;
}

// The periodic update.

static void timekeeping_apply_adjustment(struct timekeeper *tk, s64 offset, s32 mult_adj)
{
	s64 interval = (s64)tk->cycle_interval;

	if (mult_adj == 0) {
		return;
	} else if (mult_adj == -1) {
		interval = -interval;
		offset = -offset;
	} else if (mult_adj != 1) {
		interval *= mult_adj;
		offset *= mult_adj;
	}
	if (mult_adj > 0 && tk->tkr_mono.mult + (u32)mult_adj < tk->tkr_mono.mult) {
		WARN_ON_ONCE(1);
		return;
	}
	tk->tkr_mono.mult += (u32)mult_adj;
	tk->xtime_interval += (u64)interval;
	// The time at the current counter value must not jump.
	tk->tkr_mono.xtime_nsec -= (u64)offset;
}

static void timekeeping_adjust(struct timekeeper *tk, s64 offset)
{
	u64 ntp_tl = ntp_tick_length();
	u32 mult;

	if (likely(tk->ntp_tick == ntp_tl)) {
		mult = tk->tkr_mono.mult - tk->ntp_err_mult;
	} else {
		tk->ntp_tick = ntp_tl;
		mult = (u32)div64_u64((tk->ntp_tick >> tk->ntp_error_shift) - (u64)tk->xtime_remainder,
				      tk->cycle_interval);
	}
	// Behind NTP: one multiplier unit fast until caught up.
	tk->ntp_err_mult = tk->ntp_error > 0 ? 1 : 0;
	mult += tk->ntp_err_mult;
	timekeeping_apply_adjustment(tk, offset, (s32)(mult - tk->tkr_mono.mult));

	struct clocksource *clock = tk->tkr_mono.clock;
	s64 dist = (s64)tk->tkr_mono.mult - (s64)clock->mult;
	if (unlikely(clock->maxadj && (dist < 0 ? -dist : dist) > (s64)clock->maxadj))
		printk_once(KERN_WARNING "Adjusting %s more than 11%% (%ld vs %ld)\n", clock->name,
			    (long)tk->tkr_mono.mult, (long)(clock->mult + clock->maxadj));

	// A correction crossed a second back: that second was reported already.
	if (unlikely((s64)tk->tkr_mono.xtime_nsec < 0)) {
		tk->tkr_mono.xtime_nsec += (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		tk->xtime_sec--;
		tk->skip_second_overflow = 1;
	}
}

static unsigned int accumulate_nsecs_to_secs(struct timekeeper *tk)
{
	u64 nsecps = (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
	unsigned int clock_set = 0;

	while (tk->tkr_mono.xtime_nsec >= nsecps) {
		int leap;

		tk->tkr_mono.xtime_nsec -= nsecps;
		tk->xtime_sec++;
		if (unlikely(tk->skip_second_overflow)) {
			tk->skip_second_overflow = 0;
			continue;
		}
		leap = second_overflow((time64_t)tk->xtime_sec);
		if (unlikely(leap)) {
			struct timespec64 ts;

			tk->xtime_sec += (u64)(s64)leap;
			ts.tv_sec = leap;
			ts.tv_nsec = 0;
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts));
			tk->tai_offset -= leap;
			tk->offs_tai = tk->offs_real + ktime_set(tk->tai_offset, 0);
			clock_set = TK_CLOCK_WAS_SET;
		}
	}
	return clock_set;
}

static u64 logarithmic_accumulation(struct timekeeper *tk, u64 offset, u32 shift, unsigned int *clock_set)
{
	u64 interval = tk->cycle_interval << shift;
	u64 snsec_per_sec;

	if (offset < interval)
		return offset;

	offset -= interval;
	tk->tkr_mono.cycle_last += interval;
	tk->tkr_raw.cycle_last += interval;

	tk->tkr_mono.xtime_nsec += tk->xtime_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	tk->tkr_raw.xtime_nsec += tk->raw_interval << shift;
	snsec_per_sec = (u64)NSEC_PER_SEC << tk->tkr_raw.shift;
	while (tk->tkr_raw.xtime_nsec >= snsec_per_sec) {
		tk->tkr_raw.xtime_nsec -= snsec_per_sec;
		tk->raw_sec++;
	}

	tk->ntp_error += (s64)(tk->ntp_tick << shift);
	tk->ntp_error -= (s64)((tk->xtime_interval + (u64)tk->xtime_remainder) << (tk->ntp_error_shift + shift));
	return offset;
}

extern "C" bool timekeeping_advance(enum timekeeping_adv_mode mode)
{
	struct timekeeper *real_tk = &tk_core.timekeeper;
	struct timekeeper *tk = &shadow_timekeeper;
	unsigned int clock_set = 0;
	int shift, maxshift;
	unsigned long flags;
	u64 offset;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	if (unlikely(timekeeping_suspended))
		goto out;

	offset = clocksource_delta(tk_clock_read(&tk->tkr_mono), tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
	// Less than one tick passed.
	if (offset < real_tk->cycle_interval && mode == TK_ADV_TICK)
		goto out;

	// After idle, accumulate in power-of-two chunks of the interval,
	// bounded so that the NTP tick shifted by it cannot overflow.
	shift = tk_ilog2(offset) - tk_ilog2(tk->cycle_interval);
	shift = max(0, shift);
	maxshift = (64 - (tk_ilog2(ntp_tick_length()) + 1)) - 1;
	shift = min(shift, maxshift);
	while (offset >= tk->cycle_interval) {
		offset = logarithmic_accumulation(tk, offset, (u32)shift, &clock_set);
		if (offset < tk->cycle_interval << shift)
			shift--;
	}

	timekeeping_adjust(tk, (s64)offset);
	clock_set |= accumulate_nsecs_to_secs(tk);

	write_seqcount_begin(&tk_core.seq);
	timekeeping_update(tk, clock_set);
	// The copy is the last step inside the section.
	memcpy(real_tk, tk, sizeof(*tk));
	write_seqcount_end(&tk_core.seq);
out:
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return clock_set != 0;
}

extern "C" void update_wall_time(void)
{
	if (timekeeping_advance(TK_ADV_TICK))
		clock_was_set_delayed();
}

extern "C" void do_timer(unsigned long ticks)
{
	jiffies_64 += ticks;
	calc_global_load();
}

extern "C" ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
						ktime_t *offs_tai)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
		base = ktime_add_ns(base, nsecs);
		if (*cwsseq != tk->clock_was_set_seq) {
			*cwsseq = tk->clock_was_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}
		// A leap second being inserted is visible at its instant.
		if (unlikely(base >= tk->next_leap_ktime))
			*offs_real = tk->offs_real - ktime_set(1, 0);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base;
}

// Clock-source exchange.

static int change_clocksource(void *data)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct clocksource *new_cs = (struct clocksource *)data, *old = nullptr;
	unsigned long flags;
	bool change = false;

	if (try_module_get(new_cs->owner)) {
		if (!new_cs->enable || new_cs->enable(new_cs) == 0)
			change = true;
		else
			module_put(new_cs->owner);
	}

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	if (change) {
		old = tk->tkr_mono.clock;
		tk_setup_internals(tk, new_cs);
	}
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	if (old) {
		if (old->disable)
			old->disable(old);
		module_put(old->owner);
	}
	return 0;
}

extern "C" int timekeeping_notify(struct clocksource *clock)
{
	struct timekeeper *tk = &tk_core.timekeeper;

	if (tk->tkr_mono.clock == clock)
		return 0;
	// Every CPU stopped: no reader sees the old and new clock mixed.
	(void)stop_machine(change_clocksource, clock, nullptr);
	tick_clock_notify();
	return tk->tkr_mono.clock == clock ? 0 : -1;
}

extern "C" u64 timekeeping_max_deferment(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u64 ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tkr_mono.clock->max_idle_ns;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

extern "C" int timekeeping_valid_for_hres(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	int ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tkr_mono.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

// Setting the clock, offsets, sleep time, suspend and resume, start-up.

extern "C" {
constinit int persistent_clock_is_local;
constinit bool persistent_clock_exists;
constinit bool suspend_timing_needed;
constinit struct timespec64 timekeeping_suspend_time = {};
}

// The battery-backed clock; machines without one read zero.
extern "C" __weak void read_persistent_clock64(struct timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

extern "C" __weak void read_persistent_wall_and_boot_offset(struct timespec64 *wall_time,
							      struct timespec64 *boot_offset)
{
	read_persistent_clock64(wall_time);
	*boot_offset = ns_to_timespec64((s64)local_clock());
}

static struct timespec64 tk_xtime(const struct timekeeper *tk)
{
	struct timespec64 ts;

	ts.tv_sec = (time64_t)tk->xtime_sec;
	ts.tv_nsec = (long)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	return ts;
}

static void tk_set_xtime(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec = (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec = (u64)ts->tv_nsec << tk->tkr_mono.shift;
}

static void tk_xtime_add(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec += (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec += (u64)ts->tv_nsec << tk->tkr_mono.shift;
	tk_normalize_xtime(tk);
}

static void tk_update_sleep_time(struct timekeeper *tk, ktime_t delta)
{
	tk->offs_boot += delta;
	tk->monotonic_to_boot = ktime_to_timespec64(tk->offs_boot);
}

extern "C" __init void timekeeping_init(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 wall_time, boot_offset, wall_to_mono;
	struct clocksource *clock;
	unsigned long flags;

	read_persistent_wall_and_boot_offset(&wall_time, &boot_offset);
	bool battery = timespec64_valid_settod(&wall_time) && timespec64_to_ns(&wall_time) > 0;
	if (battery) {
		persistent_clock_exists = true;
	} else if (timespec64_to_ns(&wall_time) != 0) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = {};
	}
	/*
	 * Monotonic time starts at what the scheduler clock already counted.
	 * A battery clock behind that count would put the boot before the
	 * epoch: then monotonic time starts at 0. Without one realtime starts
	 * at 0 and monotonic time keeps the count.
	 */
	if (battery && timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = {};
	wall_to_mono = timespec64_sub(boot_offset, wall_time);

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	ntp_init();

	clock = clocksource_default_clock();
	if (clock->enable)
		(void)clock->enable(clock);
	tk_setup_internals(tk, clock);

	tk_set_xtime(tk, &wall_time);
	tk->raw_sec = 0;
	tk_set_wall_to_mono(tk, wall_to_mono);

	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
}

extern "C" int do_settimeofday64(const struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 ts_delta;
	unsigned long flags;
	int ret = 0;

	if (!timespec64_valid_settod(ts))
		return -EINVAL;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	ts_delta = timespec64_sub(*ts, tk_xtime(tk));
	// Monotonic time never goes below zero: no time before boot.
	if (timespec64_compare(&tk->wall_to_monotonic, &ts_delta) > 0) {
		ret = -EINVAL;
	} else {
		tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts_delta));
		tk_set_xtime(tk, ts);
	}
	// Republished either way: the clock was brought forward.
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(HRTIMER_CLOCK_WAS_SET_BASES);
	// TODO: the audit record of the offset and the random-pool mixing,
	// once audit and the entropy pool exist.
	return ret;
}

extern "C" int timekeeping_inject_offset(const struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 tmp;
	unsigned long flags;
	int ret = 0;

	if (ts->tv_nsec < 0 || ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	tmp = timespec64_add(tk_xtime(tk), *ts);
	if (timespec64_compare(&tk->wall_to_monotonic, ts) > 0 || !timespec64_valid_settod(&tmp)) {
		ret = -EINVAL;
	} else {
		tk_xtime_add(tk, ts);
		tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *ts));
	}
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(HRTIMER_CLOCK_WAS_SET_BASES);
	return ret;
}

// A battery clock kept in local time: shift to UTC once, at the first
// settimeofday that carries a time zone.
extern "C" void timekeeping_warp_clock(void)
{
	if (sys_tz.tz_minuteswest != 0) {
		struct timespec64 adjust;

		persistent_clock_is_local = 1;
		adjust.tv_sec = sys_tz.tz_minuteswest * 60;
		adjust.tv_nsec = 0;
		(void)timekeeping_inject_offset(&adjust);
	}
}

static void __timekeeping_inject_sleeptime(struct timekeeper *tk, const struct timespec64 *delta)
{
	if (!timespec64_valid_strict(delta)) {
		printk_deferred(KERN_WARNING "__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	tk_xtime_add(tk, delta);
	tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *delta));
	tk_update_sleep_time(tk, timespec64_to_ktime(*delta));
}

extern "C" bool timekeeping_rtc_skipresume(void) { return !suspend_timing_needed; }
extern "C" bool timekeeping_rtc_skipsuspend(void) { return persistent_clock_exists; }

extern "C" void timekeeping_inject_sleeptime64(const struct timespec64 *delta)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	suspend_timing_needed = false;
	timekeeping_forward_now(tk);
	__timekeeping_inject_sleeptime(tk, delta);
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(HRTIMER_CLOCK_SET_BOOT_BASES);
}

// The fast readers return the time of suspend until resume.
static void halt_fast_timekeeper(const struct timekeeper *tk)
{
	static constinit struct tk_read_base tkr_dummy = {};
	const struct tk_read_base *tkr = &tk->tkr_mono;

	memcpy(&tkr_dummy, tkr, sizeof(tkr_dummy));
	cycles_at_suspend = tk_clock_read(tkr);
	tkr_dummy.clock = &dummy_clock;
	tkr_dummy.base_real = (u64)(tkr->base + tk->offs_real);
	update_fast_timekeeper(&tkr_dummy, &tk_fast_mono);

	tkr = &tk->tkr_raw;
	memcpy(&tkr_dummy, tkr, sizeof(tkr_dummy));
	tkr_dummy.clock = &dummy_clock;
	update_fast_timekeeper(&tkr_dummy, &tk_fast_raw);
}

/*
 * TODO: register timekeeping_suspend and timekeeping_resume as system-core
 * operations (device initcall), once system sleep exists; until then only
 * suspend-to-idle (tick_freeze) and the tests call them.
 */
extern "C" int timekeeping_suspend(void)
{
	static constinit struct timespec64 old_delta = {};
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 delta, delta_delta;
	unsigned long flags;
	struct clocksource *curr_clock;
	u64 cycle_now;

	read_persistent_clock64(&timekeeping_suspend_time);
	if (timekeeping_suspend_time.tv_sec || timekeeping_suspend_time.tv_nsec)
		persistent_clock_exists = true;
	suspend_timing_needed = true;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	timekeeping_suspended = 1;

	curr_clock = tk->tkr_mono.clock;
	cycle_now = tk->tkr_mono.cycle_last;
	clocksource_start_suspend_timing(curr_clock, cycle_now);

	if (persistent_clock_exists) {
		// The battery clock has whole seconds only: keep its distance to
		// system time from one suspend to the next, unless the clock was set.
		delta = timespec64_sub(tk_xtime(tk), timekeeping_suspend_time);
		delta_delta = timespec64_sub(delta, old_delta);
		if (delta_delta.tv_sec >= 2 || delta_delta.tv_sec < -2) {
			old_delta = delta;
		} else {
			timekeeping_suspend_time = timespec64_add(timekeeping_suspend_time, delta_delta);
		}
	}

	timekeeping_update(tk, TK_MIRROR);
	halt_fast_timekeeper(tk);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	tick_suspend();
	clocksource_suspend();
	clockevents_suspend();
	return 0;
}

extern "C" void timekeeping_resume(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct clocksource *clock = tk->tkr_mono.clock;
	struct timespec64 ts_new, ts_delta;
	bool inject_sleeptime = false;
	unsigned long flags;
	u64 cycle_now, nsec;

	read_persistent_clock64(&ts_new);
	clockevents_resume();
	clocksource_resume();

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);

	// The suspend clock source first, then the battery clock.
	cycle_now = tk_clock_read(&tk->tkr_mono);
	nsec = clocksource_stop_suspend_timing(clock, cycle_now);
	if (nsec > 0) {
		ts_delta = ns_to_timespec64((s64)nsec);
		inject_sleeptime = true;
	} else if (timespec64_compare(&ts_new, &timekeeping_suspend_time) > 0) {
		ts_delta = timespec64_sub(ts_new, timekeeping_suspend_time);
		inject_sleeptime = true;
	}
	if (inject_sleeptime) {
		suspend_timing_needed = false;
		__timekeeping_inject_sleeptime(tk, &ts_delta);
	}

	// The cycles of the sleep are not running time.
	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;
	tk->ntp_error = 0;
	timekeeping_suspended = 0;
	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	// TODO: touch the soft-lockup watchdog and notify timer files, once
	// they exist.
	tick_resume();
}

// Cross-timestamps: a device time and the system time of one counter value.

// x * mult / div, or -EOVERFLOW when the parts would not fit 64 bits.
static int scale64_check_overflow(u64 mult, u64 div, u64 *base)
{
	u64 tmp, rem;

	tmp = div64_u64_rem(*base, div, &rem);
	if ((64 - fls64(mult) < fls64(tmp)) || (64 - fls64(mult) < fls64(rem)))
		return -EOVERFLOW;
	tmp *= mult;
	rem = div64_u64(rem * mult, div);
	*base = tmp + rem;
	return 0;
}

// Interpolates from the nearer end of the history interval.
static int adjust_historical_crosststamp(const struct system_time_snapshot *history, u64 partial_history_cycles,
					 u64 total_history_cycles, bool discontinuity,
					 struct system_device_crosststamp *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	u64 corr_raw, corr_real;
	bool interp_forward;
	int ret;

	if (total_history_cycles == 0 || partial_history_cycles == 0)
		return 0;
	interp_forward = partial_history_cycles > total_history_cycles / 2;
	if (interp_forward)
		partial_history_cycles = total_history_cycles - partial_history_cycles;

	corr_raw = (u64)(ts->sys_monoraw - history->raw);
	ret = scale64_check_overflow(partial_history_cycles, total_history_cycles, &corr_raw);
	if (ret)
		return ret;
	// A clock set in between: the raw correction at the realtime rate.
	if (discontinuity) {
		corr_real = mul_u64_u64_div_u64(corr_raw, tk->tkr_mono.mult, tk->tkr_raw.mult);
	} else {
		corr_real = (u64)(ts->sys_realtime - history->real);
		ret = scale64_check_overflow(partial_history_cycles, total_history_cycles, &corr_real);
		if (ret)
			return ret;
	}

	if (interp_forward) {
		ts->sys_monoraw = history->raw + (ktime_t)corr_raw;
		ts->sys_realtime = history->real + (ktime_t)corr_real;
	} else {
		ts->sys_monoraw -= (ktime_t)corr_raw;
		ts->sys_realtime -= (ktime_t)corr_real;
	}
	return 0;
}

// start .. end on a counter that may have wrapped in between.
static bool timestamp_in_interval(u64 start, u64 end, u64 ts)
{
	if (ts >= start && ts <= end)
		return true;
	return start > end && (ts >= start || ts <= end);
}

extern "C" int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time,
								 struct system_counterval_t *sys_counterval,
								 void *ctx),
					     void *ctx, struct system_time_snapshot *history_begin,
					     struct system_device_crosststamp *xtstamp)
{
	struct system_counterval_t system_counterval;
	struct timekeeper *tk = &tk_core.timekeeper;
	u64 cycles, now, interval_start, mask = 0;
	unsigned int clock_was_set_seq = 0;
	u8 cs_was_changed_seq = 0;
	ktime_t base_real, base_raw;
	u64 nsec_real, nsec_raw;
	bool do_interp;
	unsigned int seq;
	int ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = get_time_fn(&xtstamp->device, &system_counterval, ctx);
		if (ret)
			return ret;
		if (tk->tkr_mono.clock != system_counterval.cs)
			return -ENODEV;
		cycles = system_counterval.cycles;
		now = tk_clock_read(&tk->tkr_mono);
		mask = tk->tkr_mono.mask;
		// Accumulation adds whole intervals to cycle_last without
		// wrapping it; compared with counter values it must wrap.
		interval_start = tk->tkr_mono.cycle_last & mask;
		do_interp = !timestamp_in_interval(interval_start, now, cycles);
		if (do_interp) {
			clock_was_set_seq = tk->clock_was_set_seq;
			cs_was_changed_seq = tk->cs_was_changed_seq;
			cycles = interval_start;
		}
		base_real = tk->tkr_mono.base + tk->offs_real;
		base_raw = tk->tkr_raw.base;
		nsec_real = timekeeping_cycles_to_ns(&tk->tkr_mono, cycles);
		nsec_raw = timekeeping_cycles_to_ns(&tk->tkr_raw, cycles);
	} while (read_seqcount_retry(&tk_core.seq, seq));

	xtstamp->sys_realtime = ktime_add_ns(base_real, nsec_real);
	xtstamp->sys_monoraw = ktime_add_ns(base_raw, nsec_raw);

	if (do_interp) {
		if (!history_begin ||
		    !timestamp_in_interval(history_begin->cycles, cycles, system_counterval.cycles) ||
		    history_begin->cs_was_changed_seq != cs_was_changed_seq)
			return -EINVAL;
		// Counter differences modulo its width: the history may span a wrap.
		u64 partial = (cycles - system_counterval.cycles) & mask;
		u64 total = (cycles - history_begin->cycles) & mask;
		ret = adjust_historical_crosststamp(history_begin, partial, total,
						    history_begin->clock_was_set_seq != clock_was_set_seq, xtstamp);
		if (ret)
			return ret;
	}
	return 0;
}

// adjtimex.

static int timekeeping_validate_timex(const struct __kernel_timex *txc)
{
	if (txc->modes & ADJ_ADJTIME) {
		// adjtime is one-shot offset mode only.
		if (!(txc->modes & ADJ_OFFSET))
			return -EINVAL;
		if (!(txc->modes & ADJ_OFFSET_READONLY) && !capable(CAP_SYS_TIME))
			return -EPERM;
	} else {
		if (txc->modes && !capable(CAP_SYS_TIME))
			return -EPERM;
		// Within 10 % of the nominal 10000 us user tick.
		if ((txc->modes & ADJ_TICK) && (txc->tick < 9000 || txc->tick > 11000))
			return -EINVAL;
	}
	if (txc->modes & ADJ_SETOFFSET) {
		if (!capable(CAP_SYS_TIME))
			return -EPERM;
		if (txc->time.tv_usec < 0)
			return -EINVAL;
		if (txc->time.tv_usec >= ((txc->modes & ADJ_NANO) ? NSEC_PER_SEC : USEC_PER_SEC))
			return -EINVAL;
	}
	return 0;
}

extern "C" int do_adjtimex(struct __kernel_timex *txc)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 ts;
	unsigned long flags;
	s32 orig_tai, tai;
	bool clock_set = false;
	int ret;

	ret = timekeeping_validate_timex(txc);
	if (ret)
		return ret;
	// TODO: mix the request and the time into the entropy pool, and log
	// the audit record, once both exist.

	if (txc->modes & ADJ_SETOFFSET) {
		struct timespec64 delta;

		delta.tv_sec = txc->time.tv_sec;
		delta.tv_nsec = (long)txc->time.tv_usec;
		if (!(txc->modes & ADJ_NANO))
			delta.tv_nsec *= 1000;
		ret = timekeeping_inject_offset(&delta);
		if (ret)
			return ret;
	}

	ktime_get_real_ts64(&ts);

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	orig_tai = tai = tk->tai_offset;
	ret = __do_adjtimex(txc, &ts, &tai, nullptr);
	if (tai != orig_tai) {
		tk->tai_offset = tai;
		tk->offs_tai = tk->offs_real + ktime_set(tai, 0);
		timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
		clock_set = true;
	}
	tk_update_leap_state(tk);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	// The new multiplier applies at once.
	if (txc->modes & (ADJ_FREQUENCY | ADJ_TICK))
		clock_set |= timekeeping_advance(TK_ADV_FREQ);
	if (clock_set)
		clock_was_set(HRTIMER_CLOCK_WAS_SET_BASES);
	ntp_notify_cmos_timer();
	return ret;
}
