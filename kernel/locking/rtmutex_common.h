#pragma once
/*
 * The rt_mutex core shared by the lock types built on it: waiters, the
 * owner word, the slow paths and the proxy operations of the futex code.
 */
#include <telvo/rtmutex.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/wake_q.h>
#include <telvo/hrtimer.h>
#include <telvo/wait.h>
#include "contention.h"

struct ww_acquire_ctx;

// The key of one waiter in a tree; lower prio ranks first, deadline
// waiters (prio below 0) by their absolute deadline.
struct rt_waiter_node {
	struct rb_node entry;
	int prio;
	u64 deadline;
};

// One task blocked on one lock; it lives on the blocked task's stack (or in
// the futex queue entry of a proxy wait).
struct rt_mutex_waiter {
	struct rt_waiter_node tree;
	struct rt_waiter_node pi_tree;
	struct task_struct *task;
	struct rt_mutex_base *lock;
	unsigned int wake_state;
	struct ww_acquire_ctx *ww_ctx;
};

// Wake-ups an unlocker collects under wait_lock and issues after it.
struct rt_wake_q_head {
	struct wake_q_head head;
	struct task_struct *rtlock_task;
};

#define DEFINE_RT_WAKE_Q(name) struct rt_wake_q_head name = { { WAKE_Q_TAIL, &name.head.first }, nullptr }

enum rtmutex_chainwalk {
	// Walk only while priorities change.
	RT_MUTEX_MIN_CHAINWALK,
	// Walk the whole chain, for deadlock detection.
	RT_MUTEX_FULL_CHAINWALK,
};

static inline void rt_mutex_init_waiter(struct rt_mutex_waiter *waiter)
{
	RB_CLEAR_NODE(&waiter->tree.entry);
	RB_CLEAR_NODE(&waiter->pi_tree.entry);
	waiter->tree.prio = waiter->pi_tree.prio = 0;
	waiter->tree.deadline = waiter->pi_tree.deadline = 0;
	waiter->task = nullptr;
	waiter->lock = nullptr;
	waiter->wake_state = TASK_NORMAL;
	waiter->ww_ctx = nullptr;
}

static inline bool rt_mutex_has_waiters(const struct rt_mutex_base *lock)
{
	return !RB_EMPTY_ROOT(&lock->waiters.rb_root);
}

/*
 * The fast paths: one exchange of the owner word each. The weak form may
 * fail spuriously; the slow paths then do it right, so the fast paths
 * need no retry loop.
 */
static inline bool rt_mutex_cmpxchg_acquire(struct rt_mutex_base *lock, struct task_struct *old, struct task_struct *next)
{
	return __atomic_compare_exchange_n(&lock->owner, &old, next, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}
static inline bool rt_mutex_cmpxchg_release(struct rt_mutex_base *lock, struct task_struct *old, struct task_struct *next)
{
	return __atomic_compare_exchange_n(&lock->owner, &old, next, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

extern "C" {
// A signal that ends a sleep in state is pending for p.
bool signal_pending_state(unsigned int state, struct task_struct *p);

// The most steps one chain walk may take (sysctl kernel.max_lock_depth).
extern int max_lock_depth;

// Core (called with lock->wait_lock held unless said otherwise).
int try_to_take_rt_mutex(struct rt_mutex_base *lock, struct task_struct *task, struct rt_mutex_waiter *waiter);
int task_blocks_on_rt_mutex(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter, struct task_struct *task,
			    struct ww_acquire_ctx *ww_ctx, enum rtmutex_chainwalk chwalk) __must_hold(&lock->wait_lock);
void remove_waiter(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter) __must_hold(&lock->wait_lock);
void mark_wakeup_next_waiter(struct rt_wake_q_head *wqh, struct rt_mutex_base *lock);
void fixup_rt_mutex_waiters(struct rt_mutex_base *lock, bool acquire_lock);
void rt_mutex_adjust_prio(struct rt_mutex_base *lock, struct task_struct *p);
int rt_mutex_slowlock_block(struct rt_mutex_base *lock, struct ww_acquire_ctx *ww_ctx, unsigned int state,
			    struct hrtimer_sleeper *timeout, struct rt_mutex_waiter *waiter) __must_hold(&lock->wait_lock);
int __rt_mutex_slowtrylock(struct rt_mutex_base *lock);
// Without wait_lock.
int rt_mutex_slowlock(struct rt_mutex_base *lock, struct ww_acquire_ctx *ww_ctx, unsigned int state);
void rt_mutex_slowunlock(struct rt_mutex_base *lock);
int rt_mutex_slowtrylock(struct rt_mutex_base *lock);
void rt_mutex_wake_up_q(struct rt_wake_q_head *wqh);
int rt_mutex_adjust_prio_chain(struct task_struct *task, enum rtmutex_chainwalk chwalk,
			       struct rt_mutex_base *orig_lock, struct rt_mutex_base *next_lock,
			       struct rt_mutex_waiter *orig_waiter, struct task_struct *top_task);

// The sleeping-spinlock flavour: its waiters sleep in TASK_RTLOCK_WAIT and
// a normal task may take the lock ahead of a queued normal one.
void rtlock_slowlock(struct rt_mutex_base *lock);
int rtlock_slowtrylock(struct rt_mutex_base *lock);
void rtlock_slowlock_locked(struct rt_mutex_base *lock) __must_hold(&lock->wait_lock);
// The waiting task's own state moves to saved_state and back.
void current_save_and_set_rtlock_wait_state(void);
void current_restore_rtlock_saved_state(void);
// The slow lock with wait_lock held by the caller (readers of the
// reader-writer base queue this way).
int __rt_mutex_slowlock_locked(struct rt_mutex_base *lock, struct ww_acquire_ctx *ww_ctx, unsigned int state)
	__must_hold(&lock->wait_lock);

// Writes the max_lock_depth tunable from its text; values below 1 are
// refused with -EINVAL.
[[nodiscard]] int max_lock_depth_write(const char *buf);

// Proxy locking for priority-inheritance futexes.
void rt_mutex_init_proxy_locked(struct rt_mutex_base *lock, struct task_struct *proxy_owner);
void rt_mutex_proxy_unlock(struct rt_mutex_base *lock);
int __rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
	__must_hold(&lock->wait_lock);
int rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter, struct task_struct *task);
int rt_mutex_wait_proxy_lock(struct rt_mutex_base *lock, struct hrtimer_sleeper *to, struct rt_mutex_waiter *waiter);
bool rt_mutex_cleanup_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter);
int rt_mutex_futex_trylock(struct rt_mutex_base *lock);
int __rt_mutex_futex_trylock(struct rt_mutex_base *lock);
bool __rt_mutex_futex_unlock(struct rt_mutex_base *lock, struct rt_wake_q_head *wqh);
void rt_mutex_futex_unlock(struct rt_mutex_base *lock);
void rt_mutex_postunlock(struct rt_wake_q_head *wqh);
}

// One exchange of the owner word uncontended, else the slow paths.
static inline void rt_mutex_base_unlock(struct rt_mutex_base *lock)
{
	if (likely(rt_mutex_cmpxchg_release(lock, current, nullptr)))
		return;
	rt_mutex_slowunlock(lock);
}

static inline void rtlock_lock(struct rt_mutex_base *lock)
{
	if (likely(rt_mutex_cmpxchg_acquire(lock, nullptr, current)))
		return;
	rtlock_slowlock(lock);
}

static inline int rtlock_trylock(struct rt_mutex_base *lock)
{
	if (likely(rt_mutex_cmpxchg_acquire(lock, nullptr, current)))
		return 1;
	return rtlock_slowtrylock(lock);
}
