// Timers in the image: the wheel and the high-resolution timers driven by a
// fake one-shot tick device fired by hand, the switch to high resolution
// and the idle tick stop.
#include "ktest.h"
#include <telvo/delay.h>
#include <telvo/timer.h>
#include <telvo/hrtimer.h>
#include <telvo/tick.h>
#include <telvo/clocksource.h>
#include <telvo/clockchips.h>
#include <telvo/timekeeping.h>
#include <telvo/jiffies.h>
#include <telvo/interrupt.h>
#include <telvo/sched.h>
#include <telvo/irqflags.h>
#include <telvo/string.h>
#include <telvo/sched_clock.h>
#include <telvo/irq_regs.h>
#include "kernel/time/tick-internal.h"
#include "ktest_tick.h"

namespace {

void fire(struct clock_event_device *dev) { ktest_fire_tick(dev); }

// Lets "ktimers" run the timer soft interrupts raised so far.
void run_timer_softirqs(void)
{
	for (int i = 0; i < 10 && this_cpu_read(pending_timer_softirq); i++) {
		struct task_struct *t = this_cpu_read(timersd);

		if (t)
			wake_up_process(t);
		schedule();
	}
}

ktime_t last_programmed;
int fake_next_ktime(ktime_t expires, struct clock_event_device *dev)
{
	last_programmed = expires;
	return 0;
}

constinit struct cpumask timers_cpu_mask;

constinit struct clock_event_device timers_dev = {
	.set_next_ktime = fake_next_ktime,
	.features = CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_KTIME,
	.name = "ktest-timers",
	// Above the generic timer's devices, so it takes the tick from them.
	.rating = 500,
	.irq = -1,
};

// The fake device ticks this CPU from now on.
void take_the_tick(void)
{
	if (tick_get_device(smp_processor_id())->evtdev == &timers_dev)
		return;
	cpumask_clear(&timers_cpu_mask);
	cpumask_set_cpu(smp_processor_id(), &timers_cpu_mask);
	timers_dev.cpumask = &timers_cpu_mask;
	// Programmed in nanoseconds; the factor is only for the core's checks.
	timers_dev.mult = 1;
	clockevents_register_device(&timers_dev);
}

struct Seen {
	struct timer_list timer;
	struct hrtimer hr;
	int runs;
	bool in_hardirq;
};
constinit Seen seen[4];

void wheel_fn(struct timer_list *t)
{
	Seen *s = container_of(t, Seen, timer);
	s->runs++;
	s->in_hardirq = in_hardirq();
}

enum hrtimer_restart hr_fn(struct hrtimer *t)
{
	Seen *s = container_of(t, Seen, hr);
	s->runs++;
	s->in_hardirq = in_hardirq();
	return HRTIMER_NORESTART;
}

bool has_generic_timer(void)
{
	u32 pfr1;
	__asm__("mrc p15, 0, %0, c0, c1, 1" : "=r"(pfr1));
	return (pfr1 >> 16) & 0xf;
}

u64 counter_read(struct clocksource *cs)
{
	u32 lo, hi;
	__asm__ volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi) : : "memory");
	return ((u64)hi << 32) | lo;
}

u32 counter_rate(void)
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(v));
	return v;
}

constinit struct clocksource timers_cs = {
	.read = counter_read,
	.mask = CLOCKSOURCE_MASK(56),
	.name = "ktest-timers-cnt",
	.list = LIST_HEAD_INIT(timers_cs.list),
	.rating = 450,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

} // namespace

KTEST(timers, sched_clock_falls_back_to_the_tick)
{
	unsigned int seq;
	struct clock_read_data *rd = sched_clock_read_begin(&seq);

	// Until a timer driver registers its counter the tick counter serves.
	if (rd->mult == 4096000000u) {
		KEXPECT_EQ(rd->shift, 10u);
		KEXPECT_EQ(rd->sched_clock_mask, 0xffffffffull);
	}
	u64 last = sched_clock();
	for (int i = 0; i < 1000; i++) {
		u64 now = sched_clock();
		KEXPECT_GE(now, last);
		last = now;
	}
}

// Low resolution first, then the switch: one case, in this order.
static void wheel_and_hrtimers_expire_from_the_tick(struct ktest *test)
{
	struct tick_sched *ts = tick_get_tick_sched(smp_processor_id());
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return;
	take_the_tick();
	KASSERT_EQ(tick_get_device(smp_processor_id())->evtdev, &timers_dev);
	memset(seen, 0, sizeof(seen));

	timer_setup(&seen[0].timer, wheel_fn, 0);
	timer_setup(&seen[1].timer, wheel_fn, 0);
	KEXPECT_EQ(mod_timer(&seen[0].timer, jiffies + 1), 0);
	KEXPECT_EQ(mod_timer(&seen[1].timer, jiffies + 1), 0);
	KEXPECT_EQ(timer_delete(&seen[1].timer), 1);
	// Level 0 fires one jiffy after its expiry, never before.
	fire(&timers_dev);
	run_timer_softirqs();
	KEXPECT_EQ(seen[0].runs, 0);
	fire(&timers_dev);
	run_timer_softirqs();
	KEXPECT_EQ(seen[0].runs, 1);
	KEXPECT_FALSE(seen[0].in_hardirq);
	KEXPECT_EQ(seen[1].runs, 0);
	KEXPECT_FALSE(timer_pending(&seen[0].timer));

	// Low resolution: hard timers run in the tick, soft ones in the softirq.
	hrtimer_init(&seen[2].hr, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	seen[2].hr.function = hr_fn;
	hrtimer_init(&seen[3].hr, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	seen[3].hr.function = hr_fn;
	KEXPECT_TRUE(seen[3].hr.is_soft);
	hrtimer_start(&seen[2].hr, 1000000, HRTIMER_MODE_REL_HARD);
	hrtimer_start(&seen[3].hr, 1000000, HRTIMER_MODE_REL);
	for (int i = 0; i < 3 && !seen[2].runs; i++)
		fire(&timers_dev);
	KEXPECT_EQ(seen[2].runs, 1);
	KEXPECT_TRUE(seen[2].in_hardirq);
	KEXPECT_EQ(seen[3].runs, 0);
	KEXPECT_TRUE(this_cpu_read(pending_timer_softirq) & (1UL << HRTIMER_SOFTIRQ));
	run_timer_softirqs();
	KEXPECT_EQ(seen[3].runs, 1);
	KEXPECT_FALSE(seen[3].in_hardirq);
	KEXPECT_EQ(hrtimer_cancel(&seen[3].hr), 0);
}

static void switch_to_high_resolution_and_stop_the_idle_tick(struct ktest *test)
{
	if (!has_generic_timer())
		return; // no counter fit for one-shot time on this processor
	struct tick_sched *ts = tick_get_tick_sched(smp_processor_id());
	take_the_tick();
	KASSERT_EQ(tick_get_device(smp_processor_id())->evtdev, &timers_dev);
	if (curr_clocksource != &timers_cs)
		KEXPECT_EQ(clocksource_register_hz(&timers_cs, counter_rate()), 0);
	KASSERT_EQ(curr_clocksource, &timers_cs);

	// The next tick switches this CPU.
	fire(&timers_dev);
	KEXPECT_EQ(hrtimer_resolution, 1u);
	KEXPECT_EQ(timers_dev.event_handler, hrtimer_interrupt);
	KEXPECT_EQ(ts->nohz_mode, NOHZ_MODE_HIGHRES);
	KEXPECT_TRUE(hrtimer_is_queued(&ts->sched_timer));
	KEXPECT_EQ(last_programmed, hrtimer_get_expires(&ts->sched_timer));

	// The tick timer runs in the interrupt and moves jiffies.
	while (ktime_get() < hrtimer_get_expires(&ts->sched_timer))
		cpu_relax();
	u64 j = get_jiffies_64();
	fire(&timers_dev);
	KEXPECT_GT(get_jiffies_64(), j);

	// A timer within one tick keeps the tick in idle.
	timer_setup(&seen[0].timer, wheel_fn, 0);
	mod_timer(&seen[0].timer, jiffies);
	tick_nohz_idle_enter();
	local_irq_disable();
	tick_nohz_idle_stop_tick();
	KEXPECT_FALSE(ts->tick_stopped);
	local_irq_enable();
	tick_nohz_idle_exit();
	timer_delete(&seen[0].timer);

	// Three ticks away: the tick stops and the timer's time is programmed.
	// Other work may keep the tick for a while (callbacks waiting for a
	// grace period, a slow host that let the timer come near): try again.
	unsigned long calls = 0, sleeps = 0;
	for (int tries = 0;; tries++) {
		mod_timer(&seen[0].timer, jiffies + 3);
		calls = ts->idle_calls;
		sleeps = ts->idle_sleeps;
		tick_nohz_idle_enter();
		local_irq_disable();
		tick_nohz_idle_stop_tick();
		if (ts->tick_stopped || tries == 50)
			break;
		local_irq_enable();
		tick_nohz_idle_exit();
		udelay(500); // the tick is this test's: no sleeping
	}
	KEXPECT_TRUE(ts->tick_stopped);
	KEXPECT_EQ(ts->idle_calls, calls + 1);
	KEXPECT_EQ(ts->idle_sleeps, sleeps + 1);
	KEXPECT_EQ(tick_do_timer_cpu, -1);
	KEXPECT_EQ(hrtimer_get_expires(&ts->sched_timer), ts->next_tick);
	KEXPECT_GT(ts->next_tick, ktime_get() + 4000000);
	local_irq_enable();
	tick_nohz_idle_exit();
	KEXPECT_FALSE(ts->tick_stopped);
	KEXPECT_TRUE(hrtimer_is_queued(&ts->sched_timer));
	KEXPECT_NE(get_cpu_idle_time_us(smp_processor_id(), nullptr), (u64)-1);
	timer_delete(&seen[0].timer);
}

KTEST(timers, tick_driven_expiry_then_high_resolution_and_idle)
{
	wheel_and_hrtimers_expire_from_the_tick(test);
	switch_to_high_resolution_and_stop_the_idle_tick(test);
	// The real timer, where there is one, gets the tick and the clock
	// back; without one the fake device keeps them.
	(void)clockevents_unbind_device(&timers_dev, (int)smp_processor_id());
	if (curr_clocksource == &timers_cs)
		(void)clocksource_unregister(&timers_cs);
}
