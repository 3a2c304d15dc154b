#pragma once
// Tick devices: the clock-event device that ticks for each CPU.
#include <telvo/types.h>
#include <telvo/ktime.h>
#include <telvo/percpu.h>

struct clock_event_device;

enum tick_device_mode {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT = 1,
};

struct tick_device {
	struct clock_event_device *evtdev;
	enum tick_device_mode mode;
};

enum tick_broadcast_state {
	TICK_BROADCAST_EXIT = 0,
	TICK_BROADCAST_ENTER = 1,
};

DECLARE_PER_CPU(struct tick_device, tick_cpu_device);

extern "C" {
// The CPU that advances jiffies; -2 before boot assigns it, -1 none now.
extern int tick_do_timer_cpu;
extern int tick_do_timer_boot_cpu;
extern ktime_t tick_next_period;

void tick_init(void);
struct tick_device *tick_get_device(int cpu);
int tick_is_oneshot_available(void);
// 1 when this CPU's tick device runs one-shot.
int tick_oneshot_mode_active(void);
int tick_broadcast_oneshot_control(enum tick_broadcast_state state);
void tick_handover_do_timer(void);
void tick_shutdown(unsigned int cpu);
void tick_suspend_local(void);
void tick_resume_local(void);
void tick_suspend(void);
void tick_resume(void);
void tick_freeze(void);
void tick_unfreeze(void);
}
