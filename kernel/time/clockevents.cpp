// Clock-event devices: configuration, states, programming, registration.
#include <telvo/smp.h>
#include <telvo/clockchips.h>
#include <telvo/timekeeping.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/module.h>
#include <telvo/init.h>
#include "tick-internal.h"

extern "C" {
constinit struct list_head clockevent_devices = LIST_HEAD_INIT(clockevent_devices);
constinit struct list_head clockevents_released = LIST_HEAD_INIT(clockevents_released);
constinit DEFINE_RAW_SPINLOCK(clockevents_lock);
}
// Serialises unbind requests.
static constinit DEFINE_MUTEX(clockevents_mutex);

// Programming attempts of the minimum-delta fallback.
constexpr int MIN_DELTA_ATTEMPTS = 10;
// No programmed delta is shorter than a microsecond.
constexpr u64 MIN_DELTA_FLOOR_NS = 1000;

// The mask of each single CPU, for devices registered without one.
struct single_cpu_masks {
	struct cpumask m[NR_CPUS];
};
static_assert(NR_CPUS <= BITS_PER_LONG);
static constexpr single_cpu_masks make_single_cpu_masks()
{
	single_cpu_masks t{};
	for (unsigned int i = 0; i < NR_CPUS; i++)
		t.m[i].bits[0] = 1UL << i;
	return t;
}
static constexpr single_cpu_masks single_cpu = make_single_cpu_masks();

static u64 cev_delta2ns(unsigned long latch, struct clock_event_device *evt, bool ismax)
{
	u64 clc = (u64)latch << evt->shift;
	u64 rnd;

	if (unlikely(!evt->mult)) {
		evt->mult = 1;
		WARN_ON(1);
	}
	rnd = (u64)evt->mult - 1;

	// The shift lost bits: the largest value.
	if ((clc >> evt->shift) != (u64)latch)
		clc = ~0ULL;
	// Round up, unless that overflows or, for a maximum, would give a
	// delta the hardware cannot take.
	else if ((~0ULL - clc > rnd) && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;

	clc = div_u64(clc, evt->mult);
	return clc > MIN_DELTA_FLOOR_NS ? clc : MIN_DELTA_FLOOR_NS;
}

extern "C" u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

static int __clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;

	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		if (dev->set_state_shutdown)
			return dev->set_state_shutdown(dev);
		return 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CLOCK_EVT_FEAT_PERIODIC))
			return -ENOSYS;
		if (dev->set_state_periodic)
			return dev->set_state_periodic(dev);
		return 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
			return -ENOSYS;
		if (dev->set_state_oneshot)
			return dev->set_state_oneshot(dev);
		return 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", clockevent_get_state(dev)))
			return -EINVAL;
		if (dev->set_state_oneshot_stopped)
			return dev->set_state_oneshot_stopped(dev);
		return -ENOSYS;
	default:
		return -ENOSYS;
	}
}

extern "C" void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (clockevent_get_state(dev) == state)
		return;
	// The device stays in its old state when the driver refuses.
	if (__clockevents_switch_state(dev, state))
		return;
	clockevent_set_state(dev, state);
	if (clockevent_state_oneshot(dev) && WARN_ON(!dev->mult))
		dev->mult = 1;
}

extern "C" void clockevents_shutdown(struct clock_event_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

extern "C" int clockevents_tick_resume(struct clock_event_device *dev)
{
	return dev->tick_resume ? dev->tick_resume(dev) : 0;
}

static unsigned long clockevents_ns_to_ticks(struct clock_event_device *dev, s64 delta)
{
	return (unsigned long)(((u64)delta * dev->mult) >> dev->shift);
}

// Growing deltas of whole minimums until the device takes one.
static int clockevents_program_min_delta(struct clock_event_device *dev)
{
	for (int i = 1; i <= MIN_DELTA_ATTEMPTS; i++) {
		s64 delta = (s64)(dev->min_delta_ns * (u64)i);

		dev->next_event = ktime_add_ns(ktime_get(), (u64)delta);
		if (clockevent_state_shutdown(dev))
			return 0;
		dev->retries++;
		if (dev->set_next_event(clockevents_ns_to_ticks(dev, delta), dev) == 0)
			return 0;
	}
	return -ETIME;
}

extern "C" int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force)
{
	s64 delta;
	int rc;

	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;

	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;

	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", clockevent_get_state(dev));

	if (dev->features & CLOCK_EVT_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	delta = expires - ktime_get();
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;

	delta = min(delta, (s64)dev->max_delta_ns);
	delta = max(delta, (s64)dev->min_delta_ns);

	rc = dev->set_next_event(clockevents_ns_to_ticks(dev, delta), dev);
	return (rc && force) ? clockevents_program_min_delta(dev) : rc;
}

// Offers the devices a better one replaced to the tick layer again.
static void clockevents_notify_released(void)
{
	struct clock_event_device *dev;

	while (!list_empty(&clockevents_released)) {
		dev = list_entry(clockevents_released.next, struct clock_event_device, list);
		list_move(&dev->list, &clockevent_devices);
		tick_check_new_device(dev);
	}
}

extern "C" void clockevents_register_device(struct clock_event_device *dev)
{
	unsigned long flags;

	clockevent_set_state(dev, CLOCK_EVT_STATE_DETACHED);

	if (!dev->cpumask) {
		WARN_ON(cpumask_weight(cpu_possible_mask) > 1);
		dev->cpumask = &single_cpu.m[smp_processor_id()];
	}
	// TODO: replace cpu_all_mask by the possible CPUs, once that mask exists.

	raw_spin_lock_irqsave(&clockevents_lock, flags);
	list_add(&dev->list, &clockevent_devices);
	tick_check_new_device(dev);
	clockevents_notify_released();
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}

// Only for devices with the one-shot feature; freq is not 0.
static void clockevents_config(struct clock_event_device *dev, u32 freq)
{
	u64 sec;

	if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return;

	sec = dev->max_delta_ticks;
	sec = div_u64(sec, freq);
	if (!sec)
		sec = 1;

	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, (u32)sec);
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

extern "C" void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
						unsigned long max_delta)
{
	// A device without a rate cannot convert any delta.
	if (WARN(!freq, "clockevents: %s registered with frequency 0\n", dev->name))
		return;
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

static int __clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	clockevents_config(dev, freq);

	if (clockevent_state_oneshot(dev))
		return clockevents_program_event(dev, dev->next_event, false);
	if (clockevent_state_periodic(dev))
		return __clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
	return 0;
}

extern "C" int clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	unsigned long flags;
	int ret;

	if (WARN(!freq, "clockevents: %s updated to frequency 0\n", dev->name))
		return -EINVAL;
	local_irq_save(flags);
	ret = tick_broadcast_update_freq(dev, freq);
	if (ret == -ENODEV)
		ret = __clockevents_update_freq(dev, freq);
	local_irq_restore(flags);
	return ret;
}

extern "C" void clockevents_handle_noop(struct clock_event_device *dev) {}

// Under clockevents_lock with interrupts off.
extern "C" void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *new_dev)
{
	if (old) {
		module_put(old->owner);
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevents_released);
	}
	if (new_dev) {
		BUG_ON(!clockevent_state_detached(new_dev));
		clockevents_shutdown(new_dev);
	}
}

extern "C" void clockevents_suspend(void)
{
	struct clock_event_device *dev;

	list_for_each_entry_reverse(dev, &clockevent_devices, list)
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
}

extern "C" void clockevents_resume(void)
{
	struct clock_event_device *dev;

	list_for_each_entry(dev, &clockevent_devices, list)
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
}

extern "C" void tick_offline_cpu(unsigned int cpu)
{
	raw_spin_lock(&clockevents_lock);
	tick_broadcast_offline(cpu);
	raw_spin_unlock(&clockevents_lock);
}

extern "C" void tick_cleanup_dead_cpu(int cpu)
{
	struct clock_event_device *dev, *tmp;
	unsigned long flags;

	raw_spin_lock_irqsave(&clockevents_lock, flags);
	tick_shutdown((unsigned int)cpu);
	// The released devices are forgotten.
	list_for_each_entry_safe(dev, tmp, &clockevents_released, list)
		list_del(&dev->list);
	// Devices of the dead CPU alone leave.
	list_for_each_entry_safe(dev, tmp, &clockevent_devices, list) {
		if (tick_cpumask_is_only(dev->cpumask, (unsigned int)cpu) && !tick_is_broadcast_device(dev)) {
			BUG_ON(!clockevent_state_detached(dev));
			list_del(&dev->list);
		}
	}
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}

// Unbinding.

// Under clockevents_lock: 0 when gone, -EAGAIN when it is cpu's tick
// device (a replacement is needed), else -EBUSY.
static int __clockevents_try_unbind(struct clock_event_device *ced, int cpu)
{
	if (clockevent_state_detached(ced)) {
		list_del_init(&ced->list);
		return 0;
	}
	return ced == per_cpu(tick_cpu_device, cpu).evtdev ? -EAGAIN : -EBUSY;
}

static int clockevents_replace(struct clock_event_device *ced)
{
	struct clock_event_device *dev, *newdev = nullptr;

	list_for_each_entry(dev, &clockevent_devices, list) {
		if (dev == ced || !clockevent_state_detached(dev))
			continue;
		if (!tick_check_replacement(newdev, dev))
			continue;
		if (!try_module_get(dev->owner))
			continue;
		if (newdev)
			module_put(newdev->owner);
		newdev = dev;
	}
	if (newdev) {
		tick_install_replacement(newdev);
		list_del_init(&ced->list);
	}
	return newdev ? 0 : -EBUSY;
}

struct ce_unbind {
	struct clock_event_device *ce;
	int res;
};

// Runs on the CPU whose tick device is unbound.
static void __clockevents_unbind(void *arg)
{
	struct ce_unbind *cu = (struct ce_unbind *)arg;
	int res;

	raw_spin_lock(&clockevents_lock);
	res = __clockevents_try_unbind(cu->ce, (int)smp_processor_id());
	if (res == -EAGAIN)
		res = clockevents_replace(cu->ce);
	cu->res = res;
	raw_spin_unlock(&clockevents_lock);
}

// Under clockevents_mutex.
static int clockevents_unbind(struct clock_event_device *ced, int cpu)
{
	struct ce_unbind cu = { .ce = ced, .res = -ENODEV };

	// The device's CPU unbinds it; an absent CPU leaves -ENODEV.
	(void)smp_call_function_single(cpu, __clockevents_unbind, &cu, 1);
	return cu.res;
}

extern "C" int clockevents_unbind_device(struct clock_event_device *ced, int cpu)
{
	int ret;

	mutex_lock(&clockevents_mutex);
	ret = clockevents_unbind(ced, cpu);
	mutex_unlock(&clockevents_mutex);
	return ret;
}

// Sysfs files.

extern "C" ssize_t clockevents_current_device_show(int cpu, char *buf)
{
	struct tick_device *td = cpu < 0 ? tick_get_broadcast_device() : tick_get_device(cpu);
	ssize_t count = 0;

	raw_spin_lock_irq(&clockevents_lock);
	if (td && td->evtdev)
		count = scnprintf(buf, CS_SYSFS_BUF_SIZE, "%s\n", td->evtdev->name);
	raw_spin_unlock_irq(&clockevents_lock);
	return count;
}

extern "C" ssize_t clockevents_unbind_device_store(int cpu, const char *buf, size_t count)
{
	struct clock_event_device *ce = nullptr, *iter;
	char name[CS_NAME_LEN];
	ssize_t ret = sysfs_get_uname(buf, name, count);

	if (ret < 0)
		return ret;

	ret = -ENODEV;
	mutex_lock(&clockevents_mutex);
	raw_spin_lock_irq(&clockevents_lock);
	list_for_each_entry(iter, &clockevent_devices, list) {
		if (!strcmp(iter->name, name)) {
			ret = __clockevents_try_unbind(iter, cpu);
			ce = iter;
			break;
		}
	}
	raw_spin_unlock_irq(&clockevents_lock);
	// The file's CPU unbinds its own tick device.
	if (ret == -EAGAIN)
		ret = clockevents_unbind(ce, cpu);
	mutex_unlock(&clockevents_mutex);
	return ret ? ret : (ssize_t)count;
}

/*
 * TODO: the "clockevents" system subsystem with clockevent<N> and
 * "broadcast" devices once the device model has system subsystems; the
 * handlers above are what their files call.
 */
extern "C" int clockevents_init_sysfs(void) { return 0; }
device_initcall(clockevents_init_sysfs);
