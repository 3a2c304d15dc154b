#pragma once
// Tick devices: the clock-event device that ticks for each CPU.
#include <telvo/types.h>
#include <telvo/ktime.h>
#include <telvo/percpu.h>
#include <telvo/hrtimer.h>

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

enum tick_nohz_mode {
	NOHZ_MODE_INACTIVE = 0,
	NOHZ_MODE_LOWRES = 1,
	NOHZ_MODE_HIGHRES = 2,
};

// A CPU whose ticks see jiffies stand still this often updates them itself.
#define MAX_STALLED_JIFFIES 5

// Per-CPU state of the one-shot tick and of the idle dynamic tick.
struct tick_sched {
	struct hrtimer sched_timer;
	unsigned long check_clocks;
	enum tick_nohz_mode nohz_mode;
	unsigned int inidle : 1;
	unsigned int tick_stopped : 1;
	unsigned int idle_active : 1;
	unsigned int do_timer_last : 1;
	unsigned int got_idle_tick : 1;
	ktime_t last_tick;
	ktime_t next_tick;
	unsigned long idle_jiffies;
	unsigned long idle_calls;
	unsigned long idle_sleeps;
	ktime_t idle_entrytime;
	ktime_t idle_waketime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	unsigned long last_jiffies;
	u64 timer_expires;
	u64 timer_expires_base;
	u64 next_timer;
	ktime_t idle_expires;
	atomic_t tick_dep_mask;
	unsigned long last_tick_jiffies;
	unsigned int stalled_jiffies;
};

DECLARE_PER_CPU(struct tick_sched, tick_cpu_sched);

extern "C" {
extern bool tick_nohz_enabled;
extern unsigned long tick_nohz_active;
extern int sched_skew_tick;

struct tick_sched *tick_get_tick_sched(int cpu);
int tick_check_oneshot_change(int allow_nohz);
void tick_setup_sched_timer(void);
void tick_cancel_sched_timer(unsigned int cpu);
void tick_oneshot_notify(void);
void tick_clock_notify(void);
int tick_init_highres(void);
void tick_do_update_jiffies64(ktime_t now);

void tick_nohz_idle_enter(void);
void tick_nohz_idle_stop_tick(void);
void tick_nohz_idle_retain_tick(void);
void tick_nohz_idle_restart_tick(void);
void tick_nohz_idle_exit(void);
bool tick_nohz_idle_got_tick(void);
void tick_irq_enter(void);
void tick_nohz_irq_exit(void);
ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next);
ktime_t tick_nohz_get_next_hrtimer(void);
unsigned long tick_nohz_get_idle_calls(void);
unsigned long tick_nohz_get_idle_calls_cpu(int cpu);
int tick_nohz_tick_stopped(void);
int tick_nohz_tick_stopped_cpu(int cpu);
u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time);
u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time);
}
