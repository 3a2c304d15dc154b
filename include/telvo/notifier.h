#pragma once
/*
 * Notifier chains: callbacks that subscribers hang on an event, called in
 * priority order. The atomic chain is walked under RCU from any context;
 * its register and unregister need task context. A raw chain leaves all
 * exclusion to its user; a blocking chain's callbacks may sleep under its
 * rw-semaphore; an SRCU chain's walk is a read section of its own domain.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/spinlock.h>
#include <telvo/rwsem.h>
#include <telvo/mutex.h>
#include <telvo/srcu.h>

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

struct blocking_notifier_head {
	struct rw_semaphore rwsem;
	struct notifier_block *head;
};

struct raw_notifier_head {
	struct notifier_block *head;
};

struct srcu_notifier_head {
	struct mutex mutex;
	struct srcu_struct srcu;
	struct notifier_block *head;
};

#define ATOMIC_NOTIFIER_INIT(name) { __SPIN_LOCK_UNLOCKED(name.lock), nullptr }
#define BLOCKING_NOTIFIER_INIT(name) { __RWSEM_INITIALIZER((name).rwsem), nullptr }
#define RAW_NOTIFIER_INIT(name) { nullptr }
#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = BLOCKING_NOTIFIER_INIT(name)
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = RAW_NOTIFIER_INIT(name)
static inline void RAW_INIT_NOTIFIER_HEAD(struct raw_notifier_head *nh) { nh->head = nullptr; }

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
// -EBUSY when a block of the same priority is on the chain.
[[nodiscard]] int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh, struct notifier_block *nb);

[[nodiscard]] int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
// Tells val_up to every block; when one refuses (stop bit), tells val_down
// to those before it and returns the refusal.
int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up, unsigned long val_down,
				   void *v);

[[nodiscard]] int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
[[nodiscard]] int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh,
							       struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v);

void srcu_init_notifier_head(struct srcu_notifier_head *nh);
[[nodiscard]] int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_block *nb);
int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_block *nb);
int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v);
}

static inline void BLOCKING_INIT_NOTIFIER_HEAD(struct blocking_notifier_head *nh)
{
	init_rwsem(&nh->rwsem);
	nh->head = nullptr;
}
