#pragma once
/*
 * Clock-event devices: timers that interrupt at a programmed moment, once
 * or periodically. Drivers register them; the tick layer picks one per CPU.
 */
#include <telvo/types.h>
#include <telvo/ktime.h>
#include <telvo/list.h>

struct cpumask;
struct module;

enum clock_event_state {
	CLOCK_EVT_STATE_DETACHED = 0,
	CLOCK_EVT_STATE_SHUTDOWN = 1,
	CLOCK_EVT_STATE_PERIODIC = 2,
	CLOCK_EVT_STATE_ONESHOT = 3,
	CLOCK_EVT_STATE_ONESHOT_STOPPED = 4,
};

#define CLOCK_EVT_FEAT_PERIODIC 0x000001
#define CLOCK_EVT_FEAT_ONESHOT 0x000002
#define CLOCK_EVT_FEAT_KTIME 0x000004
// Stops in deep idle: needs the broadcast device there.
#define CLOCK_EVT_FEAT_C3STOP 0x000008
#define CLOCK_EVT_FEAT_DUMMY 0x000010
#define CLOCK_EVT_FEAT_DYNIRQ 0x000020
#define CLOCK_EVT_FEAT_PERCPU 0x000040
#define CLOCK_EVT_FEAT_HRTIMER 0x000080

struct clock_event_device {
	void (*event_handler)(struct clock_event_device *dev);
	// Fire after ticks device ticks: 0, or non-zero when it cannot.
	int (*set_next_event)(unsigned long ticks, struct clock_event_device *dev);
	int (*set_next_ktime)(ktime_t expires, struct clock_event_device *dev);
	// KTIME_MAX when nothing is programmed.
	ktime_t next_event;
	u64 max_delta_ns;
	u64 min_delta_ns;
	// ticks = (ns * mult) >> shift
	u32 mult;
	u32 shift;
	enum clock_event_state state_use_accessors;
	unsigned int features;
	// Attempts of the minimum-delta fallback.
	unsigned long retries;
	int (*set_state_periodic)(struct clock_event_device *dev);
	int (*set_state_oneshot)(struct clock_event_device *dev);
	int (*set_state_oneshot_stopped)(struct clock_event_device *dev);
	int (*set_state_shutdown)(struct clock_event_device *dev);
	int (*tick_resume)(struct clock_event_device *dev);
	void (*broadcast)(const struct cpumask *mask);
	void (*suspend)(struct clock_event_device *dev);
	void (*resume)(struct clock_event_device *dev);
	unsigned long min_delta_ticks;
	unsigned long max_delta_ticks;
	const char *name;
	int rating;
	// Negative when there is none that can be steered.
	int irq;
	int bound_on;
	const struct cpumask *cpumask;
	struct list_head list;
	struct module *owner;
};

static inline enum clock_event_state clockevent_get_state(const struct clock_event_device *dev)
{
	return dev->state_use_accessors;
}
static inline void clockevent_set_state(struct clock_event_device *dev, enum clock_event_state state)
{
	dev->state_use_accessors = state;
}
static inline bool clockevent_state_detached(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_DETACHED;
}
static inline bool clockevent_state_shutdown(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_SHUTDOWN;
}
static inline bool clockevent_state_periodic(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_PERIODIC;
}
static inline bool clockevent_state_oneshot(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT;
}
static inline bool clockevent_state_oneshot_stopped(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT_STOPPED;
}

extern "C" {
void clockevents_register_device(struct clock_event_device *dev);
// The usual driver entry: deltas in device ticks, freq in Hz.
void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta);
u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *dev);
[[nodiscard]] int clockevents_update_freq(struct clock_event_device *dev, u32 freq);
void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state);
void clockevents_shutdown(struct clock_event_device *dev);
int clockevents_tick_resume(struct clock_event_device *dev);
void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *new_dev);
void clockevents_handle_noop(struct clock_event_device *dev);
// 0 or -ETIME.
int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force);
[[nodiscard]] int clockevents_unbind_device(struct clock_event_device *dev, int cpu);
void clockevents_suspend(void);
void clockevents_resume(void);
void tick_offline_cpu(unsigned int cpu);
void tick_cleanup_dead_cpu(int cpu);
int clockevents_init_sysfs(void);

// The sysfs files of clockevent<cpu>; cpu -1 is "broadcast".
ssize_t clockevents_current_device_show(int cpu, char *buf);
ssize_t clockevents_unbind_device_store(int cpu, const char *buf, size_t count);
}
