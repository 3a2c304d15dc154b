/*
 * Tick devices: choosing the clock-event device that ticks for each CPU,
 * the periodic tick, the jiffies duty, CPU offline and suspend.
 */
#include <telvo/tick.h>
#include <telvo/timer.h>
#include <telvo/hrtimer.h>
#include <telvo/timekeeping.h>
#include <telvo/jiffies.h>
#include <telvo/kernel.h>
#include <telvo/module.h>
#include <telvo/irq_regs.h>
#include <telvo/system_state.h>
#include <telvo/init.h>
#if defined(__arm__)
#include <asm/ptrace.h>
#endif
#include <telvo/sched_clock.h>
#include "tick-internal.h"

DEFINE_PER_CPU(struct tick_device, tick_cpu_device);

// Not yet assigned at boot, and no CPU holds it now.
constexpr int TICK_DO_TIMER_BOOT = -2;
constexpr int TICK_DO_TIMER_NONE = -1;

extern "C" {
constinit int tick_do_timer_cpu = TICK_DO_TIMER_BOOT;
constinit int tick_do_timer_boot_cpu = -1;
constinit ktime_t tick_next_period;
}

static constinit DEFINE_RAW_SPINLOCK(tick_freeze_lock);
static constinit unsigned int tick_freeze_depth;

extern "C" struct tick_device *tick_get_device(int cpu)
{
	return &per_cpu(tick_cpu_device, cpu);
}

static bool tick_device_is_functional(struct clock_event_device *dev)
{
	return !(dev->features & CLOCK_EVT_FEAT_DUMMY);
}

extern "C" int tick_is_oneshot_available(void)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;

	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return 0;
	if (!(dev->features & CLOCK_EVT_FEAT_C3STOP))
		return 1;
	return tick_broadcast_oneshot_available();
}

// Whether the tick interrupted user mode.
static int tick_user_tick(void)
{
#if defined(__arm__)
	struct pt_regs *regs = get_irq_regs();

	return regs && user_mode(regs);
#else
	return 0;
#endif
}

// One tick on cpu: jiffies and wall time on the CPU with the duty, the
// process times everywhere.
static void tick_periodic(int cpu)
{
	if (tick_do_timer_cpu == cpu) {
		raw_spin_lock(&jiffies_lock);
		write_seqcount_begin(&jiffies_seq);
		tick_next_period = ktime_add_ns(tick_next_period, TICK_NSEC);
		do_timer(1);
		write_seqcount_end(&jiffies_seq);
		raw_spin_unlock(&jiffies_lock);
		update_wall_time();
	}
	update_process_times(tick_user_tick());
	// TODO: the kernel profiler's tick, once it exists.
}

extern "C" void tick_handle_periodic(struct clock_event_device *dev)
{
	int cpu = (int)smp_processor_id();
	ktime_t next = dev->next_event;

	tick_periodic(cpu);

	// The tick switched modes inside, or the hardware is periodic.
	if (dev->event_handler != tick_handle_periodic)
		return;
	if (!clockevent_state_oneshot(dev))
		return;
	for (;;) {
		next = ktime_add_ns(next, TICK_NSEC);
		if (!clockevents_program_event(dev, next, false))
			return;
		// Missed: catch jiffies up, unless time itself is read from
		// jiffies, which would chase its own tail.
		if (timekeeping_valid_for_hres())
			tick_periodic(cpu);
	}
}

extern "C" void tick_setup_periodic(struct clock_event_device *dev, int broadcast)
{
	// TODO: the broadcast layer's periodic handler for broadcast.
	dev->event_handler = tick_handle_periodic;

	if (!tick_device_is_functional(dev))
		return;

	if ((dev->features & CLOCK_EVT_FEAT_PERIODIC) && !tick_broadcast_oneshot_active()) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}

	// Emulated: one-shot events at exact tick periods.
	unsigned int seq;
	ktime_t next;

	do {
		seq = read_seqcount_begin(&jiffies_seq);
		next = tick_next_period;
	} while (read_seqcount_retry(&jiffies_seq, seq));

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	for (;;) {
		if (!clockevents_program_event(dev, next, false))
			return;
		next = ktime_add_ns(next, TICK_NSEC);
	}
}

static void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev, int cpu)
{
	void (*handler)(struct clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		// The first CPU with a tick device keeps jiffies.
		// TODO: full dynticks hands the duty on from the boot CPU.
		if (tick_do_timer_cpu == TICK_DO_TIMER_BOOT) {
			tick_do_timer_cpu = cpu;
			tick_next_period = ktime_get();
		} else if (tick_do_timer_boot_cpu != -1) {
			tick_do_timer_cpu = cpu;
			tick_do_timer_boot_cpu = -1;
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}

	td->evtdev = newdev;

	if (!tick_cpumask_is_only(newdev->cpumask, (unsigned int)cpu))
		tick_irq_set_affinity(newdev->irq, (unsigned int)cpu);

	if (tick_device_uses_broadcast(newdev, cpu))
		return;

	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

extern "C" void tick_install_replacement(struct clock_event_device *newdev)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	int cpu = (int)smp_processor_id();

	clockevents_exchange_device(td->evtdev, newdev);
	tick_setup_device(td, newdev, cpu);
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

static bool tick_check_percpu(struct clock_event_device *curdev, struct clock_event_device *newdev, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, newdev->cpumask))
		return false;
	if (tick_cpumask_is_only(newdev->cpumask, (unsigned int)cpu))
		return true;
	if (newdev->irq >= 0 && !tick_irq_can_set_affinity(newdev->irq))
		return false;
	// An existing CPU-local device is kept.
	if (curdev && tick_cpumask_is_only(curdev->cpumask, (unsigned int)cpu))
		return false;
	return true;
}

static bool tick_check_preferred(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!(newdev->features & CLOCK_EVT_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CLOCK_EVT_FEAT_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}
	// A CPU-local device beats a wider one even at a lower rating.
	return !curdev || newdev->rating > curdev->rating || !cpumask_equal(curdev->cpumask, newdev->cpumask);
}

extern "C" bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!tick_check_percpu(curdev, newdev, (int)smp_processor_id()))
		return false;
	return tick_check_preferred(curdev, newdev);
}

// Under clockevents_lock, on the CPU newdev serves.
extern "C" void tick_check_new_device(struct clock_event_device *newdev)
{
	int cpu = (int)smp_processor_id();
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	struct clock_event_device *curdev = td->evtdev;

	if (!tick_check_replacement(curdev, newdev)) {
		tick_install_broadcast_device(newdev, cpu);
		return;
	}
	if (!try_module_get(newdev->owner))
		return;

	// The broadcast device is not given back to the released list.
	if (tick_is_broadcast_device(curdev)) {
		clockevents_shutdown(curdev);
		curdev = nullptr;
	}
	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, cpu);
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

extern "C" int tick_broadcast_oneshot_control(enum tick_broadcast_state state)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (!td->evtdev || !(td->evtdev->features & CLOCK_EVT_FEAT_C3STOP))
		return 0;
	// TODO: the broadcast layer decides; until it exists, stay.
	return 0;
}

extern "C" void tick_handover_do_timer(void)
{
	if (tick_do_timer_cpu == (int)smp_processor_id()) {
		unsigned int cpu = cpumask_first(cpu_online_mask);

		tick_do_timer_cpu = cpu < nr_cpu_ids ? (int)cpu : TICK_DO_TIMER_NONE;
	}
}

// The CPU is gone: its device is detached without the driver.
extern "C" void tick_shutdown(unsigned int cpu)
{
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	struct clock_event_device *dev = td->evtdev;

	td->mode = TICKDEV_MODE_PERIODIC;
	if (dev) {
		clockevent_set_state(dev, CLOCK_EVT_STATE_DETACHED);
		clockevents_exchange_device(dev, nullptr);
		dev->event_handler = clockevents_handle_noop;
		td->evtdev = nullptr;
	}
}

extern "C" void tick_suspend_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (td->evtdev)
		clockevents_shutdown(td->evtdev);
}

extern "C" void tick_resume_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	bool broadcast = tick_resume_check_broadcast();

	if (!td->evtdev)
		return;
	(void)clockevents_tick_resume(td->evtdev);
	if (!broadcast) {
		if (td->mode == TICKDEV_MODE_PERIODIC)
			tick_setup_periodic(td->evtdev, 0);
		else
			tick_resume_oneshot();
	}
	hrtimers_resume_local();
}

extern "C" void tick_suspend(void)
{
	tick_suspend_local();
	tick_suspend_broadcast();
}

extern "C" void tick_resume(void)
{
	tick_resume_broadcast();
	tick_resume_local();
}

/*
 * Suspend-to-idle: the last CPU to freeze stops time, the first to thaw
 * restarts it. TODO: the "timekeeping_freeze" trace event, with tracing.
 */
extern "C" void tick_freeze(void)
{
	raw_spin_lock(&tick_freeze_lock);
	tick_freeze_depth++;
	if (tick_freeze_depth == num_online_cpus()) {
		system_state = SYSTEM_SUSPEND;
		(void)sched_clock_suspend();
		(void)timekeeping_suspend();
	} else {
		tick_suspend_local();
	}
	raw_spin_unlock(&tick_freeze_lock);
}

extern "C" void tick_unfreeze(void)
{
	raw_spin_lock(&tick_freeze_lock);
	if (tick_freeze_depth == num_online_cpus()) {
		timekeeping_resume();
		sched_clock_resume();
		system_state = SYSTEM_RUNNING;
	} else {
		tick_resume_local();
	}
	tick_freeze_depth--;
	raw_spin_unlock(&tick_freeze_lock);
}

extern "C" void __init tick_init(void)
{
	tick_broadcast_init();
	tick_nohz_init();
}
