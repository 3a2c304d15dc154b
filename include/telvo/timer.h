#pragma once
/*
 * Timers in jiffies.
 *
 * TODO: the timer wheel. Until it exists these are the declarations the
 * callers are written against; an armed timer stays pending and never fires
 * (kernel/time/timer.cpp).
 */
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/compiler.h>

struct lock_class_key;

struct timer_list {
	struct hlist_node entry; // pprev set while pending
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
};

#define TIMER_CPUMASK 0x0003FFFF
#define TIMER_MIGRATING 0x00040000
#define TIMER_DEFERRABLE 0x00080000
#define TIMER_PINNED 0x00100000
#define TIMER_IRQSAFE 0x00200000

#define from_timer(var, callback_timer, timer_fieldname) container_of(callback_timer, typeof(*var), timer_fieldname)

extern "C" {
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, struct lock_class_key *key);
void add_timer(struct timer_list *timer);
void add_timer_on(struct timer_list *timer, int cpu);
int mod_timer(struct timer_list *timer, unsigned long expires);
int del_timer(struct timer_list *timer);
int try_to_del_timer_sync(struct timer_list *timer);
int del_timer_sync(struct timer_list *timer);
}

static inline void timer_setup(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags)
{
	init_timer_key(timer, func, flags, nullptr, nullptr);
}

static inline bool timer_pending(const struct timer_list *timer) { return READ_ONCE(timer->entry.pprev) != nullptr; }

#define __TIMER_INITIALIZER(_function, _flags) { { nullptr, nullptr }, 0, (_function), (_flags) }
