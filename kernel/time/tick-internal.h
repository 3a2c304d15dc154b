#pragma once
// Shared state and hooks of the clock-source, clock-event and tick code.
#include <telvo/clocksource.h>
#include <telvo/clockchips.h>
#include <telvo/tick.h>
#include <telvo/cpumask.h>
#include <telvo/mutex.h>
#include <telvo/seqlock.h>
#include <telvo/spinlock.h>
#include <telvo/errno.h>

struct softirq_action;

// Names of clock sources and clock-event devices, with their zero.
#define CS_NAME_LEN 32
// Uncertainty margins of clock sources: floor, and default without a rate.
#define CS_MIN_MARGIN_NS 200000U
#define CS_DEFAULT_MARGIN_NS 31250000U
// What a sysfs file may print.
#define CS_SYSFS_BUF_SIZE 4096

extern "C" {
// Clock sources (clocksource.cpp), under clocksource_mutex.
extern struct list_head clocksource_list;
extern struct mutex clocksource_mutex;
extern struct clocksource *curr_clocksource;
extern struct clocksource *suspend_clocksource;
extern char override_name[CS_NAME_LEN];
extern int finished_booting;

// Writers of jiffies_64 hold the lock and a write section of the count.
extern raw_spinlock_t jiffies_lock;
extern seqcount_t jiffies_seq;

// Clock-event devices (clockevents.cpp).
extern struct list_head clockevent_devices;
extern struct list_head clockevents_released;
extern raw_spinlock_t clockevents_lock;

// The tick (tick-common.cpp).
void tick_check_new_device(struct clock_event_device *new_dev);
bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_install_replacement(struct clock_event_device *dev);
void tick_setup_periodic(struct clock_event_device *dev, int broadcast);
void tick_handle_periodic(struct clock_event_device *dev);

// One-shot operation (tick-oneshot.cpp).
int tick_program_event(ktime_t expires, int force);
void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t nextevt);
int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *));
void tick_resume_oneshot(void);
}

// A device that serves exactly this one CPU.
static inline bool tick_cpumask_is_only(const struct cpumask *mask, unsigned int cpu)
{
	return cpumask_test_cpu(cpu, mask) && cpumask_weight(mask) == 1;
}

/*
 * TODO: the broadcast layer. Until it exists a device refused as tick
 * device stays registered unused, no CPU uses broadcast, and a device
 * that stops in deep idle is not helped there.
 */
static inline void tick_install_broadcast_device(struct clock_event_device *dev, int cpu) {}
static inline bool tick_is_broadcast_device(struct clock_event_device *dev) { return false; }
static inline int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu) { return 0; }
static inline bool tick_broadcast_oneshot_active(void) { return false; }
static inline int tick_broadcast_update_freq(struct clock_event_device *dev, u32 freq) { return -ENODEV; }
static inline void tick_broadcast_switch_to_oneshot(void) {}
static inline void tick_broadcast_offline(unsigned int cpu) {}
static inline void tick_suspend_broadcast(void) {}
static inline void tick_resume_broadcast(void) {}
static inline bool tick_resume_check_broadcast(void) { return false; }
static inline void tick_broadcast_init(void) {}
static inline struct tick_device *tick_get_broadcast_device(void) { return nullptr; }
static inline bool tick_broadcast_oneshot_available(void) { return false; }

// TODO: interrupt affinity from the interrupt core; until then a device
// that serves more than one CPU cannot have its interrupt steered.
static inline bool tick_irq_can_set_affinity(int irq) { return false; }
static inline void tick_irq_set_affinity(int irq, unsigned int cpu) {}

// TODO: full dynticks; nothing to set up for the idle dynamic tick.
static inline void tick_nohz_init(void) {}

// The timer wheel (timer.cpp): the bucket of an expiry against the base
// clock clk, with the jiffy at which that bucket expires; the softirq.
extern "C" {
unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry);
void run_timer_softirq(struct softirq_action *h);
}

// The dynamic tick (tick-sched.cpp): monotonic time of the last jiffies
// increment, under jiffies_lock and jiffies_seq.
extern "C" ktime_t last_jiffies_update;
