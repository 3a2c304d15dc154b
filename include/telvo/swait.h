#pragma once
/*
 * Simple wait queues: tasks only, woken oldest first, under a raw lock taken
 * with interrupts off, so that hard-interrupt code and holders of raw locks
 * can wake them.
 */
#include <telvo/spinlock.h>
#include <telvo/list.h>
#include <telvo/errno.h>
#include <telvo/wait.h>

struct swait_queue_head {
	raw_spinlock_t lock;
	// The waiters, oldest first.
	struct list_head task_list;
};

struct swait_queue {
	struct task_struct *task;
	// Linked to itself while not queued.
	struct list_head task_list;
};

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name) { __RAW_SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT((name).task_list) }
#define DECLARE_SWAIT_QUEUE_HEAD(name) struct swait_queue_head name = __SWAIT_QUEUE_HEAD_INITIALIZER(name)
#define DECLARE_SWAITQUEUE(name) struct swait_queue name = { current, LIST_HEAD_INIT((name).task_list) }

extern "C" {
void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key);
// Wakes the oldest waiter; the caller holds the lock.
void swake_up_locked(struct swait_queue_head *q);
void swake_up_all_locked(struct swait_queue_head *q);
void swake_up_one(struct swait_queue_head *q);
// Wakes the waiters queued at the call, dropping the lock between them;
// called with interrupts on.
void swake_up_all(struct swait_queue_head *q);
void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait);
void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state);
// -ERESTARTSYS (waiter unqueued, state unchanged) when a signal the state
// allows is pending; else 0 with the waiter queued and the state set.
long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state);
void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
void finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
}

#define init_swait_queue_head(q) __init_swait_queue_head((q), #q, nullptr)

static inline bool swait_active(struct swait_queue_head *q) { return !list_empty(&q->task_list); }

// The full barrier pairs with the one a waiter issues after queueing itself.
static inline bool swq_has_sleeper(struct swait_queue_head *q)
{
	smp_mb();
	return swait_active(q);
}

// The wait-for-event loop (see ___wait_loop) on a simple wait queue.
#define ___swait_event(wq, condition, state, ret, cmd) ({                                   \
	struct swait_queue __wait;                                                        \
	__wait.task = current;                                                            \
	INIT_LIST_HEAD(&__wait.task_list);                                                \
	___wait_loop(prepare_to_swait_event, finish_swait, &(wq), &__wait, condition, state, ret, cmd); \
})

#define ___swait_event_untimed(wq, condition, state) ({                                   \
	int __r = 0;                                                                    \
	if (!(condition))                                                               \
		__r = (int)___swait_event(wq, condition, state, 0, schedule());         \
	__r;                                                                            \
})

#define ___swait_event_timed(wq, condition, state, timeout) ({                          \
	long __r = (timeout);                                                           \
	if (!___wait_cond_timeout_outer(condition, __r))                                \
		__r = ___swait_event(wq, ___wait_cond_timeout(condition), state, __r,   \
				     __ret = schedule_timeout(__ret));                  \
	__r;                                                                            \
})

// Results as for the wait_event family.
#define swait_event_exclusive(wq, condition) (void)___swait_event_untimed(wq, condition, TASK_UNINTERRUPTIBLE)
#define swait_event_idle_exclusive(wq, condition) (void)___swait_event_untimed(wq, condition, TASK_IDLE)
#define swait_event_interruptible_exclusive(wq, condition) \
	___swait_event_untimed(wq, condition, TASK_INTERRUPTIBLE)
#define swait_event_timeout_exclusive(wq, condition, timeout) \
	___swait_event_timed(wq, condition, TASK_UNINTERRUPTIBLE, timeout)
#define swait_event_interruptible_timeout_exclusive(wq, condition, timeout) \
	___swait_event_timed(wq, condition, TASK_INTERRUPTIBLE, timeout)
#define swait_event_idle_timeout_exclusive(wq, condition, timeout) \
	___swait_event_timed(wq, condition, TASK_IDLE, timeout)
