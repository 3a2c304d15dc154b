#pragma once
// Low-resolution timers on the timer wheel, in jiffies.
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/kernel.h>

struct timer_list {
	struct hlist_node entry; // pprev null while not pending
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
};

// flags: the CPU of the base, options, and the bucket index while pending.
#define TIMER_CPUMASK 0x0003ffffU
#define TIMER_MIGRATING 0x00040000U
#define TIMER_BASEMASK (TIMER_CPUMASK | TIMER_MIGRATING)
#define TIMER_DEFERRABLE 0x00080000U
#define TIMER_PINNED 0x00100000U
#define TIMER_IRQSAFE 0x00200000U
#define TIMER_INIT_FLAGS (TIMER_DEFERRABLE | TIMER_PINNED | TIMER_IRQSAFE)
#define TIMER_ARRAYSHIFT 22
#define TIMER_ARRAYMASK 0xffc00000U

// The longest delay the wheel holds (about 48.2 days); later expiries are cut.
#define WHEEL_TIMEOUT_CUTOFF 0x3f000000UL
#define WHEEL_TIMEOUT_MAX 0x3e000000UL
// next_expiry of a base without timers, relative to its clk.
#define NEXT_TIMER_MAX_DELTA ((1UL << 30) - 1)

extern "C" {
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key);
int mod_timer(struct timer_list *timer, unsigned long expires);
int mod_timer_pending(struct timer_list *timer, unsigned long expires);
int timer_reduce(struct timer_list *timer, unsigned long expires);
void add_timer(struct timer_list *timer);
void add_timer_on(struct timer_list *timer, int cpu);
int timer_delete(struct timer_list *timer);
int try_to_del_timer_sync(struct timer_list *timer);
int timer_delete_sync(struct timer_list *timer);

void update_process_times(int user_tick);
u64 get_next_timer_interrupt(unsigned long basej, u64 basem);
void timer_clear_idle(void);
void timers_update_nohz(void);
int timers_prepare_cpu(unsigned int cpu);
int timers_dead_cpu(unsigned int cpu);
void init_timers(void);
int timer_sysctl_init(void);
extern int sysctl_timer_migration;

unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);

void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
}

#define timer_setup(timer, callback, flags) init_timer_key((timer), (callback), (flags), #timer, nullptr)
#define del_timer(t) timer_delete(t)
#define del_timer_sync(t) timer_delete_sync(t)
// A static timer starts on CPU 0's base.
#define __TIMER_INITIALIZER(_function, _flags) { { nullptr, nullptr }, 0, (_function), (u32)(_flags) }
#define from_timer(var, callback_timer, timer_fieldname) container_of(callback_timer, typeof(*var), timer_fieldname)

static inline bool timer_pending(const struct timer_list *timer) { return !hlist_unhashed(&timer->entry); }
