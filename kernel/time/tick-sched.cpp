/*
 * The tick once the tick device runs one-shot: an hrtimer in high
 * resolution, the device itself in low resolution. An idle CPU whose next
 * event lies more than a tick away stops its tick and programs that event;
 * leaving idle catches jiffies up, restarts the tick and accounts the idle
 * ticks at once.
 */
#include <telvo/tick.h>
#include <telvo/hrtimer.h>
#include <telvo/timer.h>
#include <telvo/timekeeping.h>
#include <telvo/jiffies.h>
#include <telvo/interrupt.h>
#include <telvo/irq_regs.h>
#include <telvo/sched.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/init.h>
#include <telvo/kstrtox.h>
#include <telvo/bitops.h>
#include <telvo/math64.h>
#include <telvo/vmstat.h>
#if defined(__arm__)
#include <asm/ptrace.h>
#endif
#include "tick-internal.h"
#include "timekeeping_internal.h"

DEFINE_PER_CPU(struct tick_sched, tick_cpu_sched);

extern "C" {
constinit bool tick_nohz_enabled = true;
constinit unsigned long tick_nohz_active;
constinit int sched_skew_tick;
}
// Monotonic time of the last jiffies increment.
extern "C" {
constinit ktime_t last_jiffies_update;
}

constexpr int TICK_DO_TIMER_NONE = -1;
// Pending-softirq reports at idle, at most this many per boot.
constexpr int NOHZ_SOFTIRQ_REPORTS = 10;
// Softirqs a CPU going down leaves for the CPU that takes its work.
constexpr unsigned int SOFTIRQ_HOTPLUG_SAFE_MASK =
	(1U << TIMER_SOFTIRQ) | (1U << IRQ_POLL_SOFTIRQ) | (1U << HRTIMER_SOFTIRQ) | (1U << RCU_SOFTIRQ);
static_assert(SOFTIRQ_HOTPLUG_SAFE_MASK == 0x322);

/*
 * TODO: stand-ins for the services of RCU, the scheduler's load
 * average and idle balancing and the CPU-time accounting, until those parts
 * provide them; weak so that theirs take over.
 */
extern "C" {
int rcu_needs_cpu(void);
bool irq_work_needs_cpu(void);
void account_idle_ticks(unsigned long ticks);
void calc_load_nohz_start(void);
void calc_load_nohz_stop(void);
void nohz_balance_enter_idle(int cpu);

__attribute__((weak)) int rcu_needs_cpu(void) { return 0; }
__attribute__((weak)) void account_idle_ticks(unsigned long ticks) {}
__attribute__((weak)) void calc_load_nohz_start(void) {}
__attribute__((weak)) void calc_load_nohz_stop(void) {}
__attribute__((weak)) void nohz_balance_enter_idle(int cpu) {}
}

extern "C" struct tick_sched *tick_get_tick_sched(int cpu)
{
	return &per_cpu(tick_cpu_sched, cpu);
}

extern "C" void tick_do_update_jiffies64(ktime_t now) __no_thread_safety_analysis
{
	unsigned long ticks = 1;
	unsigned int seq;
	ktime_t delta, nextp;

	// Lockless first look: idle CPUs waking together need not all lock.
	do {
		seq = read_seqcount_begin(&jiffies_seq);
		nextp = tick_next_period;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	if (now < nextp)
		return;

	raw_spin_lock(&jiffies_lock);
	if (now < tick_next_period) {
		raw_spin_unlock(&jiffies_lock);
		return;
	}

	write_seqcount_begin(&jiffies_seq);
	delta = now - tick_next_period;
	if (unlikely(delta >= TICK_NSEC)) {
		s64 incr = TICK_NSEC;

		ticks += (unsigned long)div_u64((u64)delta, (u32)incr);
		last_jiffies_update = last_jiffies_update + incr * (s64)ticks;
	} else {
		last_jiffies_update = last_jiffies_update + TICK_NSEC;
	}
	do_timer(ticks);
	tick_next_period = last_jiffies_update + TICK_NSEC;
	write_seqcount_end(&jiffies_seq);
	raw_spin_unlock(&jiffies_lock);
	update_wall_time();
}

// The first tick period, a multiple of the tick length.
static ktime_t tick_init_jiffy_update(void) __no_thread_safety_analysis
{
	ktime_t period;

	raw_spin_lock(&jiffies_lock);
	write_seqcount_begin(&jiffies_seq);
	if (last_jiffies_update == 0) {
		u32 rem;

		div_u64_rem((u64)tick_next_period, TICK_NSEC, &rem);
		if (rem)
			tick_next_period += TICK_NSEC - rem;
		last_jiffies_update = tick_next_period;
	}
	period = last_jiffies_update;
	write_seqcount_end(&jiffies_seq);
	raw_spin_unlock(&jiffies_lock);
	return period;
}

static void tick_sched_do_timer(struct tick_sched *ts, ktime_t now)
{
	int cpu = (int)smp_processor_id();

	// The duty was given up: the first CPU to tick takes it.
	if (unlikely(tick_do_timer_cpu == TICK_DO_TIMER_NONE))
		tick_do_timer_cpu = cpu;
	if (tick_do_timer_cpu == cpu)
		tick_do_update_jiffies64(now);

	// A stuck duty holder must not stop time: take over after 5 ticks.
	if (ts->last_tick_jiffies != jiffies) {
		ts->stalled_jiffies = 0;
		ts->last_tick_jiffies = jiffies;
	} else {
		if (++ts->stalled_jiffies == MAX_STALLED_JIFFIES) {
			tick_do_update_jiffies64(now);
			ts->stalled_jiffies = 0;
			ts->last_tick_jiffies = jiffies;
		}
	}
	if (ts->inidle)
		ts->got_idle_tick = 1;
}

static int tick_user_mode(struct pt_regs *regs)
{
#if defined(__arm__)
	return user_mode(regs);
#else
	return 0;
#endif
}

static void tick_sched_handle(struct tick_sched *ts, struct pt_regs *regs)
{
	if (ts->tick_stopped) {
		// TODO: touch the soft-lockup watchdog, once it exists.
		if (current == idle_task((int)smp_processor_id()))
			ts->idle_jiffies++;
		// The next stop reprograms even for the same deadline.
		ts->next_tick = 0;
	}
	update_process_times(tick_user_mode(regs));
	// TODO: the kernel profiler's tick, once it exists.
}

static void tick_nohz_handler(struct clock_event_device *dev)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	struct pt_regs *regs = get_irq_regs();
	ktime_t now = ktime_get();

	dev->next_event = KTIME_MAX;
	tick_sched_do_timer(ts, now);
	tick_sched_handle(ts, regs);

	if (unlikely(ts->tick_stopped)) {
		// Silence the device until the next stop or restart.
		tick_program_event(KTIME_MAX, 1);
		return;
	}
	hrtimer_forward(&ts->sched_timer, now, TICK_NSEC);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
}

static enum hrtimer_restart tick_sched_timer(struct hrtimer *timer)
{
	struct tick_sched *ts = container_of(timer, struct tick_sched, sched_timer);
	struct pt_regs *regs = get_irq_regs();
	ktime_t now = ktime_get();

	tick_sched_do_timer(ts, now);
	if (regs)
		tick_sched_handle(ts, regs);
	else
		ts->next_tick = 0;
	if (unlikely(ts->tick_stopped))
		return HRTIMER_NORESTART;
	hrtimer_forward(timer, now, TICK_NSEC);
	return HRTIMER_RESTART;
}

static void tick_nohz_activate(struct tick_sched *ts, enum tick_nohz_mode mode)
{
	if (!tick_nohz_enabled)
		return;
	ts->nohz_mode = mode;
	// The first CPU to go tickless turns on timer migration.
	if (!test_and_set_bit(0, &tick_nohz_active))
		timers_update_nohz();
}

extern "C" void tick_setup_sched_timer(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now = ktime_get();

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ts->sched_timer.function = tick_sched_timer;
	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());

	// Spread the CPUs' ticks over the first half of the period.
	if (sched_skew_tick) {
		u64 offset = (u64)(TICK_NSEC >> 1) / nr_cpu_ids;

		offset *= smp_processor_id();
		hrtimer_set_expires(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer) + (ktime_t)offset);
	}
	hrtimer_forward(&ts->sched_timer, now, TICK_NSEC);
	hrtimer_start_expires(&ts->sched_timer, HRTIMER_MODE_ABS_PINNED_HARD);
	tick_nohz_activate(ts, NOHZ_MODE_HIGHRES);
}

static void tick_nohz_switch_to_nohz(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t next;

	if (!tick_nohz_enabled)
		return;
	if (tick_switch_to_oneshot(tick_nohz_handler))
		return;

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	next = tick_init_jiffy_update();
	hrtimer_set_expires(&ts->sched_timer, next);
	hrtimer_forward_now(&ts->sched_timer, TICK_NSEC);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	tick_nohz_activate(ts, NOHZ_MODE_LOWRES);
}

extern "C" int tick_check_oneshot_change(int allow_nohz)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (!test_and_clear_bit(0, &ts->check_clocks))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	if (!allow_nohz)
		return 1;
	tick_nohz_switch_to_nohz();
	return 0;
}

extern "C" void tick_clock_notify(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		set_bit(0, &per_cpu(tick_cpu_sched, cpu).check_clocks);
}

extern "C" void tick_oneshot_notify(void)
{
	set_bit(0, &this_cpu_ptr(&tick_cpu_sched)->check_clocks);
}

extern "C" void tick_cancel_sched_timer(unsigned int cpu)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	ktime_t idle_sleeptime = ts->idle_sleeptime, iowait_sleeptime = ts->iowait_sleeptime;
	unsigned long idle_calls = ts->idle_calls, idle_sleeps = ts->idle_sleeps;

	if (ts->sched_timer.base)
		hrtimer_cancel(&ts->sched_timer);
	memset(ts, 0, sizeof(*ts));
	ts->idle_sleeptime = idle_sleeptime;
	ts->iowait_sleeptime = iowait_sleeptime;
	ts->idle_calls = idle_calls;
	ts->idle_sleeps = idle_sleeps;
}

static bool can_stop_idle_tick(int cpu, struct tick_sched *ts)
{
	static constinit int ratelimit;

	if (unlikely(!cpu_online((unsigned int)cpu))) {
		if (cpu == tick_do_timer_cpu)
			tick_do_timer_cpu = TICK_DO_TIMER_NONE;
		ts->next_tick = 0;
		return false;
	}
	if (unlikely(ts->nohz_mode == NOHZ_MODE_INACTIVE))
		return false;
	if (need_resched())
		return false;

	unsigned int pending = local_softirq_pending();

	if (unlikely(pending)) {
		// TODO: ignore the hotplug-safe ones while the CPU is not
		// active, and stay quiet while softirq handling is blocked on
		// a lock, once CPUs go down and softirqs run in threads.
		if (ratelimit < NOHZ_SOFTIRQ_REPORTS) {
			pr_warn("NOHZ tick-stop error: local softirq work is pending, handler #%02x!!!\n", pending);
			ratelimit++;
		}
		return false;
	}
	// TODO: full dynticks keeps the duty holder's tick.
	return true;
}

static ktime_t tick_nohz_next_event(struct tick_sched *ts, int cpu)
{
	u64 basemono, next_tick, delta, expires;
	unsigned long basejiff;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&jiffies_seq);
		basemono = (u64)last_jiffies_update;
		basejiff = jiffies;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	ts->last_jiffies = basejiff;
	ts->timer_expires_base = basemono;

	if (rcu_needs_cpu() || irq_work_needs_cpu() || (local_softirq_pending() & (1U << TIMER_SOFTIRQ))) {
		next_tick = basemono + TICK_NSEC;
	} else {
		next_tick = get_next_timer_interrupt(basejiff, basemono);
		ts->next_timer = next_tick;
	}

	// Within one tick: keep the tick, unless it is stopped already.
	delta = next_tick - basemono;
	if (delta <= (u64)TICK_NSEC) {
		timer_clear_idle();
		if (!ts->tick_stopped) {
			ts->timer_expires = 0;
			return 0;
		}
	}

	// The duty holder must not sleep past what the clock source can run
	// unread.
	delta = KTIME_MAX;
	if (cpu == tick_do_timer_cpu || (tick_do_timer_cpu == TICK_DO_TIMER_NONE && ts->do_timer_last))
		delta = timekeeping_max_deferment();
	if (delta < (u64)(KTIME_MAX - (ktime_t)basemono))
		expires = basemono + delta;
	else
		expires = KTIME_MAX;

	ts->timer_expires = expires < next_tick ? expires : next_tick;
	return (ktime_t)ts->timer_expires;
}

static void tick_nohz_stop_tick(struct tick_sched *ts, int cpu)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;
	u64 basemono = ts->timer_expires_base;
	u64 expires = ts->timer_expires;

	ts->timer_expires_base = 0;

	// The next CPU to tick takes the duty.
	if (cpu == tick_do_timer_cpu) {
		tick_do_timer_cpu = TICK_DO_TIMER_NONE;
		ts->do_timer_last = 1;
	} else if (tick_do_timer_cpu != TICK_DO_TIMER_NONE) {
		ts->do_timer_last = 0;
	}

	if (ts->tick_stopped && expires == (u64)ts->next_tick) {
		if (expires == (u64)KTIME_MAX || ts->next_tick == hrtimer_get_expires(&ts->sched_timer))
			return;
		WARN_ON_ONCE(1);
		printk_once("basemono: %llu ts->next_tick: %llu dev->next_event: %llu timer->active: %d timer->expires: %llu\n",
			    (unsigned long long)basemono, (unsigned long long)ts->next_tick,
			    (unsigned long long)dev->next_event, hrtimer_active(&ts->sched_timer),
			    (unsigned long long)hrtimer_get_expires(&ts->sched_timer));
	}

	if (!ts->tick_stopped) {
		calc_load_nohz_start();
		quiet_vmstat();
		ts->last_tick = hrtimer_get_expires(&ts->sched_timer);
		ts->tick_stopped = 1;
	}
	ts->next_tick = (ktime_t)expires;

	if (unlikely(expires == (u64)KTIME_MAX)) {
		if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
			hrtimer_cancel(&ts->sched_timer);
		else
			tick_program_event(KTIME_MAX, 1);
		return;
	}
	if (ts->nohz_mode == NOHZ_MODE_HIGHRES) {
		hrtimer_start(&ts->sched_timer, (ktime_t)expires, HRTIMER_MODE_ABS_PINNED_HARD);
	} else {
		hrtimer_set_expires(&ts->sched_timer, (ktime_t)expires);
		tick_program_event((ktime_t)expires, 1);
	}
}

static void tick_nohz_restart(struct tick_sched *ts, ktime_t now)
{
	hrtimer_cancel(&ts->sched_timer);
	hrtimer_set_expires(&ts->sched_timer, ts->last_tick);
	hrtimer_forward(&ts->sched_timer, now, TICK_NSEC);
	if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
		hrtimer_start_expires(&ts->sched_timer, HRTIMER_MODE_ABS_PINNED_HARD);
	else
		tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	ts->next_tick = 0;
}

static void tick_nohz_restart_sched_tick(struct tick_sched *ts, ktime_t now)
{
	tick_do_update_jiffies64(now);
	timer_clear_idle();
	calc_load_nohz_stop();
	// TODO: touch the soft-lockup watchdog, once it exists.
	ts->tick_stopped = 0;
	tick_nohz_restart(ts, now);
}

static void tick_nohz_account_idle_time(struct tick_sched *ts, ktime_t now)
{
	unsigned long ticks;

	ts->idle_exittime = now;
	// The per-tick path accounted one tick for the whole stop.
	ticks = jiffies - ts->idle_jiffies;
	if (ticks && ticks < LONG_MAX)
		account_idle_ticks(ticks);
}

static void update_ts_time_stats(int cpu, struct tick_sched *ts, ktime_t now, u64 *last_update_time)
{
	if (ts->idle_active) {
		ktime_t delta = now - ts->idle_entrytime;

		if (nr_iowait_cpu(cpu) > 0)
			ts->iowait_sleeptime += delta;
		else
			ts->idle_sleeptime += delta;
		ts->idle_entrytime = now;
	}
	if (last_update_time)
		*last_update_time = div_u64((u64)now, NSEC_PER_USEC);
}

static void tick_nohz_stop_idle(struct tick_sched *ts, ktime_t now)
{
	update_ts_time_stats((int)smp_processor_id(), ts, now, nullptr);
	ts->idle_active = 0;
}

static void tick_nohz_start_idle(struct tick_sched *ts)
{
	ts->idle_entrytime = ktime_get();
	ts->idle_active = 1;
}

extern "C" void tick_nohz_idle_enter(void)
{
	struct tick_sched *ts;

	local_irq_disable();
	ts = this_cpu_ptr(&tick_cpu_sched);
	WARN_ON_ONCE(ts->timer_expires_base);
	ts->inidle = 1;
	tick_nohz_start_idle(ts);
	local_irq_enable();
}

extern "C" void tick_nohz_idle_stop_tick(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	int cpu = (int)smp_processor_id();
	ktime_t expires;

	// Computed already by the idle governor's sleep-length question.
	if (ts->timer_expires_base)
		expires = (ktime_t)ts->timer_expires;
	else if (can_stop_idle_tick(cpu, ts))
		expires = tick_nohz_next_event(ts, cpu);
	else
		return;

	ts->idle_calls++;
	if (expires > 0LL) {
		int was_stopped = ts->tick_stopped;

		tick_nohz_stop_tick(ts, cpu);
		ts->idle_sleeps++;
		ts->idle_expires = expires;
		if (!was_stopped && ts->tick_stopped) {
			ts->idle_jiffies = ts->last_jiffies;
			nohz_balance_enter_idle(cpu);
		}
	} else {
		ts->timer_expires_base = 0;
	}
}

extern "C" void tick_nohz_idle_retain_tick(void)
{
	this_cpu_ptr(&tick_cpu_sched)->timer_expires_base = 0;
	timer_clear_idle();
}

extern "C" void tick_nohz_idle_restart_tick(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (ts->tick_stopped) {
		ktime_t now = ktime_get();

		tick_nohz_restart_sched_tick(ts, now);
		tick_nohz_account_idle_time(ts, now);
	}
}

extern "C" void tick_nohz_idle_exit(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	bool idle_active, tick_stopped;
	ktime_t now = 0;

	local_irq_disable();
	WARN_ON_ONCE(!ts->inidle);
	WARN_ON_ONCE(ts->timer_expires_base);
	ts->inidle = 0;
	idle_active = ts->idle_active;
	tick_stopped = ts->tick_stopped;

	if (idle_active || tick_stopped)
		now = ktime_get();
	if (idle_active)
		tick_nohz_stop_idle(ts, now);
	if (tick_stopped) {
		// TODO: full dynticks CPUs re-evaluate their own tick.
		tick_nohz_restart_sched_tick(ts, now);
		tick_nohz_account_idle_time(ts, now);
	}
	local_irq_enable();
}

extern "C" bool tick_nohz_idle_got_tick(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (ts->got_idle_tick) {
		ts->got_idle_tick = 0;
		return true;
	}
	return false;
}

extern "C" void tick_irq_enter(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now;

	// TODO: the broadcast layer's check for this CPU's event.
	if (!ts->idle_active && !ts->tick_stopped)
		return;
	now = ktime_get();
	if (ts->idle_active)
		tick_nohz_stop_idle(ts, now);
	if (ts->tick_stopped) {
		unsigned long flags;

		ts->idle_waketime = now;
		// Every CPU may have been idle: jiffies may be stale.
		local_irq_save(flags);
		tick_do_update_jiffies64(now);
		local_irq_restore(flags);
	}
}

extern "C" void tick_nohz_irq_exit(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (ts->inidle)
		tick_nohz_start_idle(ts);
	// TODO: full dynticks re-evaluates the tick here.
}

extern "C" ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	int cpu = (int)smp_processor_id();
	ktime_t now = ts->idle_entrytime;
	ktime_t next_event;

	WARN_ON_ONCE(!ts->inidle);
	*delta_next = dev->next_event - now;
	if (!can_stop_idle_tick(cpu, ts))
		return *delta_next;
	next_event = tick_nohz_next_event(ts, cpu);
	if (!next_event)
		return *delta_next;
	// The sched timer itself does not count: it is what stops.
	ktime_t hr = (ktime_t)hrtimer_next_event_without(&ts->sched_timer);
	if (hr < next_event)
		next_event = hr;
	return next_event - now;
}

extern "C" ktime_t tick_nohz_get_next_hrtimer(void)
{
	return this_cpu_ptr(&tick_cpu_device)->evtdev->next_event;
}

extern "C" unsigned long tick_nohz_get_idle_calls_cpu(int cpu)
{
	return per_cpu(tick_cpu_sched, cpu).idle_calls;
}

extern "C" unsigned long tick_nohz_get_idle_calls(void)
{
	return this_cpu_ptr(&tick_cpu_sched)->idle_calls;
}

extern "C" int tick_nohz_tick_stopped(void)
{
	return this_cpu_ptr(&tick_cpu_sched)->tick_stopped;
}

extern "C" int tick_nohz_tick_stopped_cpu(int cpu)
{
	return per_cpu(tick_cpu_sched, cpu).tick_stopped;
}

static u64 get_cpu_sleep_time_us(struct tick_sched *ts, ktime_t *sleeptime, bool compute_delta, u64 *last_update_time)
{
	ktime_t now, idle;
	int cpu = (int)(ts - &per_cpu(tick_cpu_sched, 0));

	if (!tick_nohz_active)
		return (u64)-1;
	now = ktime_get();
	if (last_update_time) {
		update_ts_time_stats(cpu, ts, now, last_update_time);
		idle = *sleeptime;
	} else {
		idle = *sleeptime;
		if (ts->idle_active && compute_delta)
			idle += now - ts->idle_entrytime;
	}
	return div_u64((u64)idle, NSEC_PER_USEC);
}

extern "C" u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);

	return get_cpu_sleep_time_us(ts, &ts->idle_sleeptime, !nr_iowait_cpu(cpu), last_update_time);
}

extern "C" u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);

	return get_cpu_sleep_time_us(ts, &ts->iowait_sleeptime, nr_iowait_cpu(cpu) > 0, last_update_time);
}

static int __init setup_tick_nohz(char *str)
{
	return kstrtobool(str, &tick_nohz_enabled) == 0;
}
__setup("nohz=", setup_tick_nohz);

static int __init skew_tick(char *str)
{
	return kstrtoint(str, 0, &sched_skew_tick) == 0 ? 0 : -EINVAL;
}
early_param("skew_tick", skew_tick);
