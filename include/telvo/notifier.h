#pragma once
/*
 * Notifier chains: callbacks that subscribers hang on an event, called in
 * priority order. The atomic chain is walked under RCU from any context;
 * its register and unregister need task context.
 * TODO: the raw, blocking and SRCU chains.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/spinlock.h>

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	// Higher runs earlier; equal priorities in registration order.
	int priority;
};

struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block *head;
};

#define ATOMIC_NOTIFIER_INIT(name) { __SPIN_LOCK_UNLOCKED(name.lock), nullptr }

// Callback results: a result with the stop bit ends the walk.
#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

extern "C" {
// 0, or -EEXIST when nb is on the chain already.
[[nodiscard]] int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
// 0, or -ENOENT; returns after a grace period, so nb may be freed then.
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
// The last callback's result, 0 when none ran.
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh);
}
