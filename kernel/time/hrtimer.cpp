/*
 * High-resolution timers. Each CPU keeps eight clock bases (four clocks,
 * hard and soft), each a tree ordered by hard expiry, and programs its tick
 * device for the earliest. On this kernel a timer not armed HARD expires in
 * the softirq ("ktimers/%u"), and cancelling it waits on a priority-
 * inheriting lock instead of spinning. Also the high-resolution sleeps.
 */
#include <telvo/hrtimer.h>
#include <telvo/time32.h>
#include <telvo/timer.h>
#include <telvo/jiffies.h>
#include <telvo/tick.h>
#include <telvo/timekeeping.h>
#include <telvo/clockchips.h>
#include <telvo/interrupt.h>
#include <telvo/sched.h>
#include <telvo/wait.h>
#include <telvo/signal.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/init.h>
#include <telvo/kstrtox.h>
#include <telvo/cpuhotplug.h>
#include <telvo/workqueue.h>
#include <telvo/errno.h>
#include "tick-internal.h"

DEFINE_PER_CPU(struct hrtimer_cpu_base, hrtimer_bases);

extern "C" {
constinit unsigned int hrtimer_resolution = TICK_NSEC;
constinit bool hrtimer_hres_enabled = true;
}

// Marks a timer in transit between CPUs; lockers spin while they see it.
static constinit struct hrtimer_cpu_base migration_cpu_base = {};
#define migration_base (migration_cpu_base.clock_base[0])

static const int hrtimer_clock_to_base_table[MAX_CLOCKS] = {
	[CLOCK_REALTIME] = HRTIMER_BASE_REALTIME,
	[CLOCK_MONOTONIC] = HRTIMER_BASE_MONOTONIC,
	[2] = -1,
	[3] = -1,
	[4] = -1,
	[5] = -1,
	[6] = -1,
	[CLOCK_BOOTTIME] = HRTIMER_BASE_BOOTTIME,
	[8] = -1,
	[9] = -1,
	[10] = -1,
	[CLOCK_TAI] = HRTIMER_BASE_TAI,
	[12] = -1,
	[13] = -1,
	[14] = -1,
	[15] = -1,
};

static ktime_t get_mono(void) { return ktime_get(); }
static ktime_t get_real(void) { return ktime_get_real(); }
static ktime_t get_boot(void) { return ktime_get_boottime(); }
static ktime_t get_tai(void) { return ktime_get_clocktai(); }

static const struct {
	clockid_t clockid;
	ktime_t (*get_time)(void);
} base_clocks[HRTIMER_MAX_CLOCK_BASES] = {
	{ CLOCK_MONOTONIC, get_mono }, { CLOCK_REALTIME, get_real }, { CLOCK_BOOTTIME, get_boot },
	{ CLOCK_TAI, get_tai },	       { CLOCK_MONOTONIC, get_mono }, { CLOCK_REALTIME, get_real },
	{ CLOCK_BOOTTIME, get_boot },  { CLOCK_TAI, get_tai },
};

extern "C" ktime_t ktime_add_safe(const ktime_t lhs, const ktime_t rhs)
{
	ktime_t res = (ktime_t)((u64)lhs + (u64)rhs);

	// Overflow (or a negative sum of positives) saturates.
	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}

static inline bool hrtimer_hres_active(struct hrtimer_cpu_base *cpu_base)
{
	return cpu_base->hres_active;
}

static int hrtimer_clockid_to_base(clockid_t clock_id)
{
	if (clock_id >= 0 && clock_id < MAX_CLOCKS) {
		int base = hrtimer_clock_to_base_table[clock_id];

		if (base >= 0)
			return base;
	}
	WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clock_id);
	return HRTIMER_BASE_MONOTONIC;
}

static void __hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	// Only timers asked for hard expiry run in hard interrupt context.
	bool softtimer = !!(mode & HRTIMER_MODE_SOFT) || !(mode & HRTIMER_MODE_HARD);
	int base = softtimer ? HRTIMER_MAX_CLOCK_BASES / 2 : 0;
	struct hrtimer_cpu_base *cpu_base = raw_cpu_ptr(&hrtimer_bases);

	*timer = {};
	// A relative real-time sleep must not move when the clock is set.
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;
	base += hrtimer_clockid_to_base(clock_id);
	timer->is_soft = softtimer;
	timer->is_hard = !!(mode & HRTIMER_MODE_HARD);
	timer->base = &cpu_base->clock_base[base];
	timerqueue_init(&timer->node);
}

extern "C" void hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	__hrtimer_init(timer, clock_id, mode);
}

// The timer's base, locked; spins while the timer is moved between CPUs.
static struct hrtimer_clock_base *lock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags)
	__no_thread_safety_analysis
{
	for (;;) {
		struct hrtimer_clock_base *base = READ_ONCE(timer->base);

		if (likely(base != &migration_base)) {
			raw_spin_lock_irqsave(&base->cpu_base->lock, *flags);
			if (likely(base == timer->base))
				return base;
			raw_spin_unlock_irqrestore(&base->cpu_base->lock, *flags);
		}
		cpu_relax();
	}
}

static void unlock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags) __no_thread_safety_analysis
{
	raw_spin_unlock_irqrestore(&timer->base->cpu_base->lock, *flags);
}

static struct hrtimer_clock_base *next_base(struct hrtimer_cpu_base *cpu_base, unsigned int *active)
{
	if (!*active)
		return nullptr;
	unsigned int idx = (unsigned int)__builtin_ctz(*active);

	*active &= ~(1U << idx);
	return &cpu_base->clock_base[idx];
}

#define for_each_active_base(base, cpu_base, active) while ((base = next_base((cpu_base), &(active))))

static ktime_t __hrtimer_next_event_base(struct hrtimer_cpu_base *cpu_base, const struct hrtimer *exclude,
					 unsigned int active, ktime_t expires_next)
{
	struct hrtimer_clock_base *base;

	for_each_active_base(base, cpu_base, active) {
		struct timerqueue_node *next = timerqueue_getnext(&base->active);
		struct hrtimer *timer = container_of(next, struct hrtimer, node);

		if (timer == exclude) {
			next = timerqueue_iterate_next(next);
			if (!next)
				continue;
			timer = container_of(next, struct hrtimer, node);
		}
		ktime_t expires = timer->node.expires - base->offset;
		if (expires < expires_next) {
			expires_next = expires;
			// Skipped: the timer only stands for the soft half.
			if (exclude)
				continue;
			if (timer->is_soft)
				cpu_base->softirq_next_timer = timer;
			else
				cpu_base->next_timer = timer;
		}
	}
	// A clock that was set back may give an expiry before 0.
	if (expires_next < 0)
		expires_next = 0;
	return expires_next;
}

// The earliest expiry of the bases in active_mask; the soft half only while
// the softirq is not already running it.
static ktime_t __hrtimer_get_next_event(struct hrtimer_cpu_base *cpu_base, unsigned int active_mask)
{
	unsigned int active;
	struct hrtimer *next_timer = nullptr;
	ktime_t expires_next = KTIME_MAX;

	if (!cpu_base->softirq_activated && (active_mask & HRTIMER_ACTIVE_SOFT)) {
		active = cpu_base->active_bases & HRTIMER_ACTIVE_SOFT;
		cpu_base->softirq_next_timer = nullptr;
		expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, KTIME_MAX);
		next_timer = cpu_base->softirq_next_timer;
	}
	if (active_mask & HRTIMER_ACTIVE_HARD) {
		active = cpu_base->active_bases & HRTIMER_ACTIVE_HARD;
		cpu_base->next_timer = next_timer;
		expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, expires_next);
	}
	return expires_next;
}

static ktime_t hrtimer_update_next_event(struct hrtimer_cpu_base *cpu_base)
{
	ktime_t expires_next, soft = KTIME_MAX;

	// The device is programmed for the soft expiry when that comes first;
	// the interrupt then raises the softirq.
	if (!cpu_base->softirq_activated) {
		soft = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT);
		cpu_base->softirq_expires_next = soft;
	}
	expires_next = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_HARD);
	if (expires_next > soft) {
		cpu_base->next_timer = cpu_base->softirq_next_timer;
		expires_next = soft;
	}
	return expires_next;
}

static ktime_t hrtimer_update_base(struct hrtimer_cpu_base *base)
{
	ktime_t *offs_real = &base->clock_base[HRTIMER_BASE_REALTIME].offset;
	ktime_t *offs_boot = &base->clock_base[HRTIMER_BASE_BOOTTIME].offset;
	ktime_t *offs_tai = &base->clock_base[HRTIMER_BASE_TAI].offset;
	ktime_t now = ktime_get_update_offsets_now(&base->clock_was_set_seq, offs_real, offs_boot, offs_tai);

	base->clock_base[HRTIMER_BASE_REALTIME_SOFT].offset = *offs_real;
	base->clock_base[HRTIMER_BASE_BOOTTIME_SOFT].offset = *offs_boot;
	base->clock_base[HRTIMER_BASE_TAI_SOFT].offset = *offs_tai;
	return now;
}

static void __hrtimer_reprogram(struct hrtimer_cpu_base *cpu_base, struct hrtimer *next_timer,
				ktime_t expires_next)
{
	cpu_base->expires_next = expires_next;
	// While a hang is being backed off, the programmed event stays.
	if (!hrtimer_hres_active(cpu_base) || cpu_base->hang_detected)
		return;
	tick_program_event(expires_next, 1);
}

static void hrtimer_force_reprogram(struct hrtimer_cpu_base *cpu_base, int skip_equal)
{
	ktime_t expires_next = hrtimer_update_next_event(cpu_base);

	if (skip_equal && expires_next == cpu_base->expires_next)
		return;
	__hrtimer_reprogram(cpu_base, cpu_base->next_timer, expires_next);
}

// A newly first timer: the device may need an earlier event.
static void hrtimer_reprogram(struct hrtimer *timer, bool reprogram)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_clock_base *base = timer->base;
	ktime_t expires = timer->node.expires - base->offset;

	WARN_ON_ONCE(timer->node.expires < 0);
	if (expires < 0)
		expires = 0;

	if (timer->is_soft) {
		struct hrtimer_cpu_base *timer_cpu_base = base->cpu_base;

		if (timer_cpu_base->softirq_activated)
			return;
		if (expires >= timer_cpu_base->softirq_expires_next)
			return;
		timer_cpu_base->softirq_next_timer = timer;
		timer_cpu_base->softirq_expires_next = expires;
		if (expires >= timer_cpu_base->expires_next || !reprogram)
			return;
	}
	// A remote CPU's device is never touched from here.
	if (base->cpu_base != cpu_base)
		return;
	if (expires >= cpu_base->expires_next)
		return;
	// The interrupt reprograms at its end.
	if (cpu_base->in_hrtirq)
		return;
	cpu_base->next_timer = timer;
	__hrtimer_reprogram(cpu_base, timer, expires);
}

static bool enqueue_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, enum hrtimer_mode mode)
{
	WARN_ON_ONCE(!base->cpu_base->online);
	base->cpu_base->active_bases |= 1U << base->index;
	WRITE_ONCE(timer->state, HRTIMER_STATE_ENQUEUED);
	return timerqueue_add(&base->active, &timer->node);
}

static void __remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, u8 newstate, int reprogram)
{
	struct hrtimer_cpu_base *cpu_base = base->cpu_base;
	u8 state = timer->state;

	WRITE_ONCE(timer->state, newstate);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&base->active, &timer->node))
		cpu_base->active_bases &= ~(1U << base->index);
	if (reprogram && timer == cpu_base->next_timer)
		hrtimer_force_reprogram(cpu_base, 1);
}

static int remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, bool restart, bool keep_local)
{
	u8 state = timer->state;

	if (state & HRTIMER_STATE_ENQUEUED) {
		bool reprogram = base->cpu_base == this_cpu_ptr(&hrtimer_bases);

		// A local re-arm of the first timer reprograms once, at the end.
		reprogram &= !keep_local;
		if (!restart)
			state = HRTIMER_STATE_INACTIVE;
		__remove_hrtimer(timer, base, state, reprogram);
		return 1;
	}
	return 0;
}

/*
 * TODO: the housekeeping mask and the scheduler's get_nohz_timer_target;
 * until they exist the first online CPU takes the timers of a CPU going
 * down and a new timer stays on the arming CPU.
 */
static struct hrtimer_cpu_base *get_target_base(struct hrtimer_cpu_base *base, int pinned)
{
	if (!this_cpu_ptr(&hrtimer_bases)->online) {
		unsigned int cpu = cpumask_first(cpu_online_mask);

		return &per_cpu(hrtimer_bases, cpu);
	}
	return this_cpu_ptr(&hrtimer_bases);
}

// Whether the timer may go to new_base without becoming its first event:
// a remote device cannot be reprogrammed from here.
static bool hrtimer_check_target(struct hrtimer *timer, struct hrtimer_clock_base *new_base)
{
	ktime_t expires = timer->node.expires - new_base->offset;

	return expires >= new_base->cpu_base->expires_next;
}

static struct hrtimer_clock_base *switch_hrtimer_base(struct hrtimer *timer, struct hrtimer_clock_base *base,
						      int pinned) __no_thread_safety_analysis
{
	struct hrtimer_cpu_base *new_cpu_base, *this_cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_clock_base *new_base;
	unsigned int basenum = base->index;

	new_cpu_base = get_target_base(this_cpu_base, pinned);
again:
	new_base = &new_cpu_base->clock_base[basenum];
	if (base != new_base) {
		// The callback runs: keep the base so that cancel finds it.
		if (unlikely(base->running == timer))
			return base;
		WRITE_ONCE(timer->base, &migration_base);
		raw_spin_unlock(&base->cpu_base->lock);
		raw_spin_lock(&new_base->cpu_base->lock);
		if (new_cpu_base != this_cpu_base && this_cpu_base->online &&
		    !hrtimer_check_target(timer, new_base)) {
			raw_spin_unlock(&new_base->cpu_base->lock);
			raw_spin_lock(&base->cpu_base->lock);
			new_cpu_base = this_cpu_base;
			WRITE_ONCE(timer->base, base);
			goto again;
		}
		WRITE_ONCE(timer->base, new_base);
	} else {
		if (new_cpu_base != this_cpu_base && this_cpu_base->online &&
		    !hrtimer_check_target(timer, new_base)) {
			new_cpu_base = this_cpu_base;
			goto again;
		}
	}
	return new_base;
}

static int __hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, const enum hrtimer_mode mode,
				    struct hrtimer_clock_base *base)
{
	struct hrtimer_cpu_base *this_cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_clock_base *new_base;
	bool force_local, first;

	force_local = base->cpu_base == this_cpu_base && this_cpu_base->next_timer == timer &&
		      this_cpu_base->online;

	remove_hrtimer(timer, base, true, force_local);

	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, base->get_time());
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);

	if (!force_local)
		new_base = switch_hrtimer_base(timer, base, mode & HRTIMER_MODE_PINNED);
	else
		new_base = base;

	first = enqueue_hrtimer(timer, new_base, mode);
	if (!force_local) {
		// TODO: a CPU going down kicks the remote target with its
		// pre-set cross-CPU call, once cross-CPU calls exist.
		return first;
	}
	hrtimer_force_reprogram(new_base->cpu_base, 1);
	return 0;
}

extern "C" void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns,
				      const enum hrtimer_mode mode)
{
	struct hrtimer_clock_base *base;
	unsigned long flags;

	if (WARN_ON_ONCE(!timer->function))
		return;
	// A timer set up for one context and armed for the other.
	WARN_ON_ONCE(!(mode & HRTIMER_MODE_HARD) ^ !timer->is_hard);

	base = lock_hrtimer_base(timer, &flags);
	if (__hrtimer_start_range_ns(timer, tim, delta_ns, mode, base))
		hrtimer_reprogram(timer, true);
	unlock_hrtimer_base(timer, &flags);
}

extern "C" bool hrtimer_active(const struct hrtimer *timer)
{
	struct hrtimer_clock_base *base;
	unsigned int seq;

	do {
		base = READ_ONCE(timer->base);
		seq = read_seqcount_begin(&base->seq);
		if (timer->state != HRTIMER_STATE_INACTIVE || base->running == timer)
			return true;
	} while (read_seqcount_retry(&base->seq, seq) || base != READ_ONCE(timer->base));
	return false;
}

static bool hrtimer_callback_running(const struct hrtimer *timer)
{
	return timer->base->running == timer;
}

extern "C" int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	struct hrtimer_clock_base *base;
	unsigned long flags;
	int ret = -1;

	if (!hrtimer_active(timer))
		return 0;
	base = lock_hrtimer_base(timer, &flags);
	if (!hrtimer_callback_running(timer))
		ret = remove_hrtimer(timer, base, false, false);
	unlock_hrtimer_base(timer, &flags);
	return ret;
}

// Soft timers: block on the expiry lock (priority inheriting) until the
// callback returned. Hard ones run briefly in interrupt context: spin.
static void hrtimer_cancel_wait_running(const struct hrtimer *timer)
{
	struct hrtimer_clock_base *base = READ_ONCE(timer->base);

	if (!timer->is_soft || base == &migration_base) {
		cpu_relax();
		return;
	}
	atomic_inc(&base->cpu_base->timer_waiters);
	spin_lock_bh(&base->cpu_base->softirq_expiry_lock);
	spin_unlock_bh(&base->cpu_base->softirq_expiry_lock);
	atomic_dec(&base->cpu_base->timer_waiters);
}

extern "C" int hrtimer_cancel(struct hrtimer *timer)
{
	int ret;

	do {
		ret = hrtimer_try_to_cancel(timer);
		if (ret < 0)
			hrtimer_cancel_wait_running(timer);
	} while (ret < 0);
	return ret;
}

extern "C" ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust)
{
	unsigned long flags;
	ktime_t rem;

	lock_hrtimer_base(timer, &flags);
	rem = timer->node.expires - timer->base->get_time();
	unlock_hrtimer_base(timer, &flags);
	return rem;
}

extern "C" u64 hrtimer_get_next_event(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	u64 expires = KTIME_MAX;
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	// In high resolution the tick device carries the hrtimers already.
	if (!hrtimer_hres_active(cpu_base))
		expires = (u64)__hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_ALL);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

extern "C" u64 hrtimer_next_event_without(const struct hrtimer *exclude)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	u64 expires = KTIME_MAX;
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	if (hrtimer_hres_active(cpu_base)) {
		unsigned int active;

		if (!cpu_base->softirq_activated) {
			active = cpu_base->active_bases & HRTIMER_ACTIVE_SOFT;
			expires = (u64)__hrtimer_next_event_base(cpu_base, exclude, active, KTIME_MAX);
		}
		active = cpu_base->active_bases & HRTIMER_ACTIVE_HARD;
		expires = (u64)__hrtimer_next_event_base(cpu_base, exclude, active, (ktime_t)expires);
	}
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

extern "C" u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta = now - timer->node.expires;

	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;
	if (interval < (ktime_t)hrtimer_resolution)
		interval = hrtimer_resolution;

	if (unlikely(delta >= interval)) {
		BUG_ON(interval < 0);
		orun = (u64)(delta / interval);
		timer->node.expires += (ktime_t)orun * interval;
		timer->_softexpires += (ktime_t)orun * interval;
		if (timer->node.expires > now)
			return orun;
		orun++;
	}
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	timer->_softexpires = ktime_add_safe(timer->_softexpires, interval);
	return orun;
}

static void __run_hrtimer(struct hrtimer_cpu_base *cpu_base, struct hrtimer_clock_base *base,
			  struct hrtimer *timer, ktime_t *now, unsigned long flags) __no_thread_safety_analysis
{
	enum hrtimer_restart (*fn)(struct hrtimer *);
	enum hrtimer_restart restart;

	base->running = timer;
	// hrtimer_active must see running set before the state cleared.
	write_seqcount_begin(&base->seq);
	__remove_hrtimer(timer, base, HRTIMER_STATE_INACTIVE, 0);
	fn = timer->function;

	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	restart = fn(timer);
	raw_spin_lock_irq(&cpu_base->lock);

	// Re-armed meanwhile: it is queued already.
	if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
		enqueue_hrtimer(timer, base, HRTIMER_MODE_ABS);

	write_seqcount_end(&base->seq);
	WARN_ON_ONCE(base->running != timer);
	base->running = nullptr;
}

static void __hrtimer_run_queues(struct hrtimer_cpu_base *cpu_base, ktime_t now, unsigned long flags,
				 unsigned int active_mask) __no_thread_safety_analysis
{
	struct hrtimer_clock_base *base;
	unsigned int active = cpu_base->active_bases & active_mask;

	for_each_active_base(base, cpu_base, active) {
		struct timerqueue_node *node;
		ktime_t basenow = now + base->offset;

		while ((node = timerqueue_getnext(&base->active))) {
			struct hrtimer *timer = container_of(node, struct hrtimer, node);

			// Ordered by hard expiry, run from the soft one.
			if (basenow < timer->_softexpires)
				break;
			__run_hrtimer(cpu_base, base, timer, &basenow, flags);
			if (active_mask == HRTIMER_ACTIVE_SOFT && atomic_read(&cpu_base->timer_waiters)) {
				// Let a waiting canceller in between callbacks.
				raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
				spin_unlock(&cpu_base->softirq_expiry_lock);
				spin_lock(&cpu_base->softirq_expiry_lock);
				raw_spin_lock_irq(&cpu_base->lock);
			}
		}
	}
}

extern "C" void hrtimer_run_softirq(struct softirq_action *h) __no_thread_safety_analysis
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;
	ktime_t now;

	spin_lock(&cpu_base->softirq_expiry_lock);
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	now = hrtimer_update_base(cpu_base);
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_SOFT);
	cpu_base->softirq_activated = 0;
	// Reprogram for the next soft timer, now that the soft half counts.
	ktime_t soft = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT);
	cpu_base->softirq_expires_next = KTIME_MAX;
	if (soft != KTIME_MAX && cpu_base->softirq_next_timer)
		hrtimer_reprogram(cpu_base->softirq_next_timer, true);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	spin_unlock(&cpu_base->softirq_expiry_lock);
}

// Back-off ceiling after an interrupt that could not catch up.
#define HRTIMER_MAX_HANG_NS (100 * NSEC_PER_MSEC)

extern "C" void hrtimer_interrupt(struct clock_event_device *dev) __no_thread_safety_analysis
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires_next, now, entry_time, delta;
	unsigned long flags;
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	entry_time = now = hrtimer_update_base(cpu_base);
retry:
	cpu_base->in_hrtirq = 1;
	// Nothing may be queued here unseen while the interrupt runs.
	cpu_base->expires_next = KTIME_MAX;
	if (now >= cpu_base->softirq_expires_next) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_hrtimer_softirq();
	}
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);

	expires_next = hrtimer_update_next_event(cpu_base);
	cpu_base->expires_next = expires_next;
	cpu_base->in_hrtirq = 0;
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

	if (!tick_program_event(expires_next, 0)) {
		cpu_base->hang_detected = 0;
		return;
	}

	// The next event is already past: try again, at most three passes.
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	now = hrtimer_update_base(cpu_base);
	cpu_base->nr_retries++;
	if (++retries < 3)
		goto retry;

	// Give the system time to make progress: back off by the time spent.
	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

	delta = now - entry_time;
	if ((unsigned int)delta > cpu_base->max_hang_time)
		cpu_base->max_hang_time = (unsigned int)delta;
	if (delta > HRTIMER_MAX_HANG_NS)
		expires_next = ktime_add_ns(now, HRTIMER_MAX_HANG_NS);
	else
		expires_next = ktime_add_ns(now, (u64)delta);
	tick_program_event(expires_next, 1);
	pr_warn_once("hrtimer: interrupt took %llu ns\n", (unsigned long long)delta);
}

static void retrigger_next_event(void *arg) __no_thread_safety_analysis
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	raw_spin_lock(&base->lock);
	hrtimer_update_base(base);
	if (hrtimer_hres_active(base))
		hrtimer_force_reprogram(base, 0);
	else
		hrtimer_update_next_event(base);
	raw_spin_unlock(&base->lock);
}

static void hrtimer_switch_to_hres(void)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	if (tick_init_highres()) {
		pr_warn("Could not switch to high resolution mode on CPU %u\n", base->cpu);
		return;
	}
	base->hres_active = 1;
	hrtimer_resolution = 1;
	tick_setup_sched_timer();
	retrigger_next_event(nullptr);
}

extern "C" void hrtimer_run_queues(void) __no_thread_safety_analysis
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;
	ktime_t now;

	if (hrtimer_hres_active(cpu_base))
		return;

	// The dynamic tick takes over on its own only without high resolution.
	if (tick_check_oneshot_change(!hrtimer_hres_enabled)) {
		hrtimer_switch_to_hres();
		return;
	}

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	now = hrtimer_update_base(cpu_base);
	if (now >= cpu_base->softirq_expires_next) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_hrtimer_softirq();
	}
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

// Whether cpu_base must reprogram after the clock of bases moved.
static bool update_needs_ipi(struct hrtimer_cpu_base *cpu_base, unsigned int active)
{
	struct hrtimer_clock_base *base;
	unsigned int seq = cpu_base->clock_was_set_seq;

	hrtimer_update_base(cpu_base);
	if (seq == cpu_base->clock_was_set_seq)
		return false;
	if (cpu_base->in_hrtirq)
		return false;
	active &= cpu_base->active_bases;
	for_each_active_base(base, cpu_base, active) {
		struct timerqueue_node *next = timerqueue_getnext(&base->active);
		ktime_t expires = next->expires - base->offset;

		if (expires < cpu_base->expires_next)
			return true;
		if (base->index < HRTIMER_BASE_MONOTONIC_SOFT)
			continue;
		if (cpu_base->softirq_activated)
			continue;
		if (expires < cpu_base->softirq_expires_next)
			return true;
	}
	return false;
}

/*
 * TODO: the synchronous cross-CPU call and timerfd's notification. Until
 * they exist only the current CPU is retriggered (only it runs).
 */
extern "C" void clock_was_set(unsigned int bases) __no_thread_safety_analysis
{
	struct hrtimer_cpu_base *cpu_base = raw_cpu_ptr(&hrtimer_bases);
	unsigned long flags;
	bool need;

	if (!hrtimer_hres_active(cpu_base) && !tick_nohz_active)
		return;

	cpus_read_lock();
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	need = update_needs_ipi(cpu_base, bases);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	if (need) {
		unsigned long f;

		local_irq_save(f);
		retrigger_next_event(nullptr);
		local_irq_restore(f);
	}
	cpus_read_unlock();
}

static void clock_was_set_work(struct work_struct *work)
{
	clock_was_set(HRTIMER_CLOCK_WAS_SET_BASES);
}

static constinit DECLARE_WORK(hrtimer_work, clock_was_set_work);

extern "C" void clock_was_set_delayed(void)
{
	schedule_work(&hrtimer_work);
}

extern "C" void hrtimers_resume_local(void)
{
	unsigned long flags;

	local_irq_save(flags);
	retrigger_next_event(nullptr);
	local_irq_restore(flags);
}

extern "C" int hrtimers_prepare_cpu(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = &per_cpu(hrtimer_bases, cpu);

	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		struct hrtimer_clock_base *clock_b = &cpu_base->clock_base[i];

		clock_b->cpu_base = cpu_base;
		clock_b->index = i;
		clock_b->clockid = base_clocks[i].clockid;
		clock_b->get_time = base_clocks[i].get_time;
		seqcount_init(&clock_b->seq);
		timerqueue_init_head(&clock_b->active);
	}
	cpu_base->cpu = cpu;
	raw_spin_lock_init(&cpu_base->lock);
	spin_lock_init(&cpu_base->softirq_expiry_lock);
	atomic_set(&cpu_base->timer_waiters, 0);
	return 0;
}

extern "C" int hrtimers_cpu_starting(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);

	cpu_base->active_bases = 0;
	cpu_base->hres_active = 0;
	cpu_base->hang_detected = 0;
	cpu_base->next_timer = nullptr;
	cpu_base->softirq_next_timer = nullptr;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->softirq_expires_next = KTIME_MAX;
	cpu_base->online = 1;
	return 0;
}

static void migrate_hrtimer_list(struct hrtimer_clock_base *old_base, struct hrtimer_clock_base *new_base)
{
	struct timerqueue_node *node;

	while ((node = timerqueue_getnext(&old_base->active))) {
		struct hrtimer *timer = container_of(node, struct hrtimer, node);

		BUG_ON(hrtimer_callback_running(timer));
		__remove_hrtimer(timer, old_base, HRTIMER_STATE_ENQUEUED, 0);
		timer->base = new_base;
		enqueue_hrtimer(timer, new_base, HRTIMER_MODE_ABS);
	}
}

// TODO: the housekeeping mask and the asynchronous cross-CPU call that
// retriggers the target; the target reprograms at its next event until then.
extern "C" int hrtimers_cpu_dying(unsigned int dying_cpu) __no_thread_safety_analysis
{
	struct hrtimer_cpu_base *old_base, *new_base;
	unsigned int cpu, ncpu = nr_cpu_ids;

	for_each_online_cpu(cpu) {
		if (cpu != dying_cpu) {
			ncpu = cpu;
			break;
		}
	}
	if (ncpu >= nr_cpu_ids)
		return 0;
	tick_cancel_sched_timer(dying_cpu);
	old_base = this_cpu_ptr(&hrtimer_bases);
	new_base = &per_cpu(hrtimer_bases, ncpu);

	raw_spin_lock(&old_base->lock);
	raw_spin_lock(&new_base->lock);
	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++)
		migrate_hrtimer_list(&old_base->clock_base[i], &new_base->clock_base[i]);
	raw_spin_unlock(&new_base->lock);
	old_base->online = 0;
	raw_spin_unlock(&old_base->lock);
	return 0;
}

extern "C" void __init hrtimers_init(void)
{
	hrtimers_prepare_cpu(smp_processor_id());
	hrtimers_cpu_starting(smp_processor_id());
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}

static int __init setup_hrtimer_hres(char *str)
{
	return kstrtobool(str, &hrtimer_hres_enabled) == 0;
}
__setup("highres=", setup_hrtimer_hres);

// Sleepers.

extern "C" enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;

	WRITE_ONCE(t->task, nullptr);
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

extern "C" void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	if (sl->timer.is_hard)
		mode = (enum hrtimer_mode)(mode | HRTIMER_MODE_HARD);
	hrtimer_start_expires(&sl->timer, mode);
}

static bool task_is_realtime(const struct task_struct *p)
{
	return p->policy == SCHED_FIFO || p->policy == SCHED_RR || p->policy == SCHED_DEADLINE;
}

extern "C" void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode)
{
	// Real-time sleepers are woken from hard interrupt context.
	if (task_is_realtime(current) && !(mode & HRTIMER_MODE_SOFT))
		mode = (enum hrtimer_mode)(mode | HRTIMER_MODE_HARD);
	__hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = current;
}

extern "C" int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, const enum hrtimer_mode mode,
					      clockid_t clock_id)
{
	struct hrtimer_sleeper t;

	if (!expires) {
		schedule();
		return -EINTR;
	}
	if (!*expires) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	hrtimer_init_sleeper(&t, clock_id, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_sleeper_start_expires(&t, mode);
	if (likely(READ_ONCE(t.task)))
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return !READ_ONCE(t.task) ? 0 : -EINTR;
}

extern "C" int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

extern "C" int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

extern "C" void usleep_range_state(unsigned long min, unsigned long max, unsigned int state)
{
	ktime_t exp = ktime_add_ns(ktime_get(), (u64)min * NSEC_PER_USEC);
	u64 delta = (u64)(max - min) * NSEC_PER_USEC;

	// A wake-up before exp sleeps again: never returns early.
	for (;;) {
		__set_current_state(state);
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_ABS))
			break;
	}
}

static int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts)
{
	switch (restart->nanosleep.type) {
	case TT_COMPAT:
		if (put_old_timespec32(ts, restart->nanosleep.compat_rmtp))
			return -EFAULT;
		break;
	case TT_NATIVE:
		if (put_timespec64(ts, restart->nanosleep.rmtp))
			return -EFAULT;
		break;
	default:
		BUG();
	}
	return -ERESTART_RESTARTBLOCK;
}

static int do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode)
{
	struct restart_block *restart;

	do {
		set_current_state(TASK_INTERRUPTIBLE | TASK_STATE_FREEZABLE);
		hrtimer_sleeper_start_expires(t, mode);
		if (likely(READ_ONCE(t->task)))
			schedule();
		hrtimer_cancel(&t->timer);
		mode = HRTIMER_MODE_ABS;
	} while (READ_ONCE(t->task) && !signal_pending(current));
	__set_current_state(TASK_RUNNING);

	if (!READ_ONCE(t->task))
		return 0;
	restart = &current->restart_block;
	if (restart->nanosleep.type != TT_NONE) {
		ktime_t rem = hrtimer_get_expires(&t->timer) - t->timer.base->get_time();
		struct timespec64 rmt;

		if (rem <= 0)
			return 0;
		rmt = ktime_to_timespec64(rem);
		return nanosleep_copyout(restart, &rmt);
	}
	return -ERESTART_RESTARTBLOCK;
}

// The rest of a relative sleep, to its first absolute deadline, no slack.
static long hrtimer_nanosleep_restart(struct restart_block *restart)
{
	struct hrtimer_sleeper t;

	hrtimer_init_sleeper(&t, restart->nanosleep.clockid, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t.timer, (ktime_t)restart->nanosleep.expires);
	return do_nanosleep(&t, HRTIMER_MODE_ABS);
}

extern "C" long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid)
{
	struct restart_block *restart;
	struct hrtimer_sleeper t;
	long ret;

	hrtimer_init_sleeper(&t, clockid, mode);
	hrtimer_set_expires_range_ns(&t.timer, rqtp, current->timer_slack_ns);
	ret = do_nanosleep(&t, mode);
	if (ret != -ERESTART_RESTARTBLOCK)
		return ret;
	// An absolute sleep restarts from scratch.
	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;
	restart = &current->restart_block;
	restart->nanosleep.clockid = t.timer.base->clockid;
	restart->nanosleep.expires = (u64)hrtimer_get_expires(&t.timer);
	return set_restart_fn(restart, hrtimer_nanosleep_restart);
}

extern "C" long sys_nanosleep_time32(struct old_timespec32 __user *rqtp, struct old_timespec32 __user *rmtp)
{
	struct timespec64 tu;

	if (get_old_timespec32(&tu, rqtp))
		return -EFAULT;
	if (!timespec64_valid(&tu))
		return -EINVAL;
	current->restart_block.fn = do_no_restart_syscall;
	current->restart_block.nanosleep.type = rmtp ? TT_COMPAT : TT_NONE;
	current->restart_block.nanosleep.compat_rmtp = rmtp;
	return hrtimer_nanosleep(timespec64_to_ktime(tu), HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}
