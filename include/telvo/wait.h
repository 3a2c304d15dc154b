#pragma once
/*
 * Wait queues: tasks (or callbacks) sleeping until a condition holds.
 *
 * The head's lock is the ordinary spinlock_t, which sleeps on this kernel:
 * wait queues serve thread context only. Code that wakes from hard
 * interrupts or under a raw lock uses <telvo/swait.h> or completions.
 */
#include <telvo/spinlock.h>
#include <telvo/list.h>
#include <telvo/errno.h>
#include <telvo/preempt.h>

// Users of the wait_event macros include <telvo/sched.h> as well.

#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)
#define TASK_KILLABLE TASK_STATE_KILLABLE
#define TASK_IDLE TASK_STATE_IDLE

// A wake-up whose waker is about to sleep.
#define WAKE_F_SYNC 0x10

struct wait_queue_head {
	spinlock_t lock;
	// Entries in wake order: priority ones (oldest first), then plain
	// ones (newest first), then exclusive ones (oldest first).
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT(name.head) }
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

static inline void init_waitqueue_head(struct wait_queue_head *wq_head)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

static inline bool waitqueue_active(struct wait_queue_head *wq_head) { return !list_empty(&wq_head->head); }

// The full barrier pairs with the one a waiter issues after queueing itself.
static inline bool wq_has_sleeper(struct wait_queue_head *wq_head)
{
	smp_mb();
	return waitqueue_active(wq_head);
}

/*
 * One waiter: func decides what waking means (for the standard functions,
 * waking the task in private_). A positive result counts as woken, zero as
 * not, a negative one stops the wake-up.
 */
struct wait_queue_entry;
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

// Entry flags.
#define WQ_ENTRY_EXCLUSIVE 0x01
#define WQ_ENTRY_WOKEN 0x02
#define WQ_ENTRY_BOOKMARK 0x04
// Free for a custom wake function's own use.
#define WQ_ENTRY_CUSTOM 0x08
#define WQ_ENTRY_DONE 0x10
// Kept at the front, always with WQ_ENTRY_EXCLUSIVE.
#define WQ_ENTRY_PRIORITY 0x20

struct wait_queue_entry {
	unsigned int flags;
	void *private_;
	wait_queue_func_t func;
	// Linked to itself while on no queue.
	struct list_head entry;
};
typedef struct wait_queue_entry wait_queue_entry_t;

extern "C" {
void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key);
// An on-stack sleeper of the current task, removed when woken.
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);

void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_priority(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);

void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
// True when the entry was queued now on an empty head.
bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
// -ERESTARTSYS (entry unqueued, state unchanged) when a signal the state
// allows is pending; else 0 with the entry queued and the state set.
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
// Called and returning with the head's lock held; -ERESTARTSYS on a signal.
int do_wait_intr(struct wait_queue_head *wq, struct wait_queue_entry *wait);
int do_wait_intr_irq(struct wait_queue_head *wq, struct wait_queue_entry *wait);
long wait_woken(struct wait_queue_entry *wq_entry, unsigned int mode, long timeout);

int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

// One pass of the wake walk under the head's lock; returns the budget left.
int __wake_up_common(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
		     void *key, struct wait_queue_entry *bookmark);
// The wake walk in passes that drop the lock; returns the exclusive
// entries woken.
int __wake_up_common_lock(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
			  void *key);
int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode);
void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr);
void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode, void *key,
				   struct wait_queue_entry *bookmark);
// Before freeing an object whose head poll entries may still hang on.
void __wake_up_pollfree(struct wait_queue_head *wq_head);
}

#define init_wait(wait) init_wait_entry(wait, 0)
#define DEFINE_WAIT_FUNC(name, function)                                                   \
	struct wait_queue_entry name = { 0, current, function, LIST_HEAD_INIT((name).entry) }
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)
#define DECLARE_WAITQUEUE(name, tsk)                                                       \
	struct wait_queue_entry name = { 0, tsk, default_wake_function, LIST_HEAD_INIT((name).entry) }

#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, nullptr)
#define wake_up_nr(x, nr) __wake_up(x, TASK_NORMAL, nr, nullptr)
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, nullptr)
#define wake_up_locked(x) __wake_up_locked((x), TASK_NORMAL, 1)
#define wake_up_all_locked(x) __wake_up_locked((x), TASK_NORMAL, 0)
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_nr(x, nr) __wake_up(x, TASK_INTERRUPTIBLE, nr, nullptr)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, nullptr)
#define wake_up_interruptible_sync(x) __wake_up_sync((x), TASK_INTERRUPTIBLE)
#define wake_up_poll(x, m) __wake_up(x, TASK_NORMAL, 1, (void *)(unsigned long)(m))
#define wake_up_interruptible_poll(x, m) __wake_up(x, TASK_INTERRUPTIBLE, 1, (void *)(unsigned long)(m))
#define wake_up_interruptible_sync_poll(x, m) __wake_up_sync_key((x), TASK_INTERRUPTIBLE, (void *)(unsigned long)(m))

// Whether a sleep in this state ends for signals.
#define ___wait_is_interruptible(state) (((state) & (TASK_INTERRUPTIBLE | TASK_STATE_WAKEKILL)) != 0)

/*
 * The wait-for-event loop on a prepared entry: queue and set the state
 * (prepare), re-test, sleep (cmd), until the condition holds or a signal
 * the state allows is pending; then leave the queue (finish). The result
 * starts as ret (__ret, which condition and cmd may use); a signal makes it
 * -ERESTARTSYS.
 */
#define ___wait_loop(prepare, finish, head, wait, condition, state, ret, cmd) ({              \
	long __ret = ret;                                                                    \
	for (;;) {                                                                           \
		long __int = prepare(head, wait, state);                                     \
		if (condition)                                                               \
			break;                                                               \
		if (___wait_is_interruptible(state) && __int) {                              \
			__ret = __int;                                                       \
			break;                                                               \
		}                                                                            \
		cmd;                                                                         \
	}                                                                                    \
	finish(head, wait);                                                                  \
	__ret;                                                                               \
})

#define ___wait_event(wq_head, condition, state, exclusive, ret, cmd) ({                      \
	struct wait_queue_entry __wq_entry;                                                  \
	init_wait_entry(&__wq_entry, (exclusive) ? WQ_ENTRY_EXCLUSIVE : 0);                 \
	___wait_loop(prepare_to_wait_event, finish_wait, &(wq_head), &__wq_entry, condition, state, ret, cmd); \
})

// For timed waits: a condition that holds with no time left still counts
// as success (1), and an expired timeout ends the loop.
#define ___wait_cond_timeout(condition) ({ \
	bool __cond = (condition);         \
	if (__cond && !__ret)              \
		__ret = 1;                 \
	__cond || !__ret;                  \
})

// The untimed waits: 0, or -ERESTARTSYS when a signal the state allows
// ended the wait.
#define ___wait_event_untimed(wq_head, condition, state, exclusive) ({                       \
	int __r = 0;                                                                         \
	if (!(condition))                                                                    \
		__r = (int)___wait_event(wq_head, condition, state, exclusive, 0, schedule()); \
	__r;                                                                                 \
})

/*
 * The timed waits: 0 when the timeout passed with the condition false,
 * -ERESTARTSYS when a signal the state allows ended the wait, else the
 * jiffies left (at least 1).
 */
#define ___wait_event_timed(wq_head, condition, state, timeout) ({                           \
	long __r = (timeout);                                                                \
	if (!___wait_cond_timeout_outer(condition, __r))                                     \
		__r = ___wait_event(wq_head, ___wait_cond_timeout(condition), state, 0, __r,  \
				    __ret = schedule_timeout(__ret));                        \
	__r;                                                                                 \
})

// The first test of a timed wait, before anything is queued.
#define ___wait_cond_timeout_outer(condition, r) ({ \
	bool __c = (condition);                     \
	if (__c && !(r))                            \
		(r) = 1;                            \
	__c || !(r);                                \
})

#define wait_event(wq_head, condition) (void)___wait_event_untimed(wq_head, condition, TASK_UNINTERRUPTIBLE, 0)
#define wait_event_idle(wq_head, condition) (void)___wait_event_untimed(wq_head, condition, TASK_IDLE, 0)
#define wait_event_interruptible(wq_head, condition) \
	___wait_event_untimed(wq_head, condition, TASK_INTERRUPTIBLE, 0)
#define wait_event_interruptible_exclusive(wq_head, condition) \
	___wait_event_untimed(wq_head, condition, TASK_INTERRUPTIBLE, 1)
// Only SIGKILL ends the wait early.
#define wait_event_killable(wq_head, condition) ___wait_event_untimed(wq_head, condition, TASK_KILLABLE, 0)
#define wait_event_timeout(wq_head, condition, timeout) \
	___wait_event_timed(wq_head, condition, TASK_UNINTERRUPTIBLE, timeout)
#define wait_event_interruptible_timeout(wq_head, condition, timeout) \
	___wait_event_timed(wq_head, condition, TASK_INTERRUPTIBLE, timeout)
