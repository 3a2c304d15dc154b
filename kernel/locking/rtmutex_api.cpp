/*
 * The faces of the rt_mutex core: rt_mutex itself, the mutex (an rt_mutex
 * under the common names, so every mutex inherits priority), and the proxy
 * operations with which priority-inheritance futexes lock and unlock on
 * behalf of other tasks.
 */
#include "rtmutex_common.h"
#include <telvo/mutex.h>
#include <telvo/errno.h>
#include <telvo/bug.h>

namespace {

// One exchange uncontended, else the slow lock in the given sleep state.
inline int __rt_mutex_lock(struct rt_mutex_base *lock, unsigned int state)
{
	if (likely(rt_mutex_cmpxchg_acquire(lock, nullptr, current)))
		return 0;
	return rt_mutex_slowlock(lock, nullptr, state);
}

inline int __rt_mutex_trylock(struct rt_mutex_base *lock)
{
	if (likely(rt_mutex_cmpxchg_acquire(lock, nullptr, current)))
		return 1;
	return rt_mutex_slowtrylock(lock);
}

inline void __rt_mutex_unlock(struct rt_mutex_base *lock)
{
	if (likely(rt_mutex_cmpxchg_release(lock, current, nullptr)))
		return;
	rt_mutex_slowunlock(lock);
}

inline int __mutex_lock_common(struct mutex *lock, unsigned int state)
{
	might_sleep_lock(&lock->rtmutex.wait_lock);
	return __rt_mutex_lock(&lock->rtmutex, state);
}

} // namespace

extern "C" void rt_mutex_base_init(struct rt_mutex_base *rtb)
{
	__raw_spin_lock_init(&rtb->wait_lock, nullptr);
	rtb->waiters = RB_ROOT_CACHED;
	__atomic_store_n(&rtb->owner, nullptr, __ATOMIC_RELAXED);
}

extern "C" void __rt_mutex_init(struct rt_mutex *lock, const char *name, struct lock_class_key *key)
{
	(void)key;
	rt_mutex_base_init(&lock->rtmutex);
	__raw_spin_lock_init(&lock->rtmutex.wait_lock, name);
}

extern "C" void rt_mutex_lock(struct rt_mutex *lock) __no_thread_safety_analysis
{
	might_sleep_lock(&lock->rtmutex.wait_lock);
	(void)__rt_mutex_lock(&lock->rtmutex, TASK_UNINTERRUPTIBLE);
}

extern "C" int rt_mutex_lock_interruptible(struct rt_mutex *lock) __no_thread_safety_analysis
{
	might_sleep_lock(&lock->rtmutex.wait_lock);
	return __rt_mutex_lock(&lock->rtmutex, TASK_INTERRUPTIBLE);
}

extern "C" int rt_mutex_lock_killable(struct rt_mutex *lock) __no_thread_safety_analysis
{
	might_sleep_lock(&lock->rtmutex.wait_lock);
	return __rt_mutex_lock(&lock->rtmutex, TASK_STATE_KILLABLE);
}

extern "C" int rt_mutex_trylock(struct rt_mutex *lock) __no_thread_safety_analysis
{
	return __rt_mutex_trylock(&lock->rtmutex);
}

extern "C" void rt_mutex_unlock(struct rt_mutex *lock) __no_thread_safety_analysis
{
	__rt_mutex_unlock(&lock->rtmutex);
}

extern "C" void __mutex_rt_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	(void)lock;
	(void)name;
	(void)key;
}

extern "C" void mutex_lock(struct mutex *lock) __no_thread_safety_analysis
{
	(void)__mutex_lock_common(lock, TASK_UNINTERRUPTIBLE);
}

extern "C" int mutex_lock_interruptible(struct mutex *lock) __no_thread_safety_analysis
{
	return __mutex_lock_common(lock, TASK_INTERRUPTIBLE);
}

extern "C" int mutex_lock_killable(struct mutex *lock) __no_thread_safety_analysis
{
	return __mutex_lock_common(lock, TASK_STATE_KILLABLE);
}

extern "C" void mutex_lock_io(struct mutex *lock) __no_thread_safety_analysis
{
	int token = io_schedule_prepare();

	(void)__mutex_lock_common(lock, TASK_UNINTERRUPTIBLE);
	io_schedule_finish(token);
}

extern "C" int mutex_trylock(struct mutex *lock) __no_thread_safety_analysis
{
	return __rt_mutex_trylock(&lock->rtmutex);
}

extern "C" void mutex_unlock(struct mutex *lock) __no_thread_safety_analysis
{
	__rt_mutex_unlock(&lock->rtmutex);
}

extern "C" int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock) __no_thread_safety_analysis
{
	// Not the last one: no lock needed.
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}

// Proxy locking.

extern "C" void rt_mutex_init_proxy_locked(struct rt_mutex_base *lock, struct task_struct *proxy_owner)
{
	rt_mutex_base_init(lock);
	(void)__atomic_exchange_n(&lock->owner, proxy_owner, __ATOMIC_ACQUIRE);
}

// Held: lock->wait_lock. A remaining waiter takes the lock when it retries.
extern "C" void rt_mutex_proxy_unlock(struct rt_mutex_base *lock)
{
	__atomic_store_n(&lock->owner, (struct task_struct *)(rt_mutex_has_waiters(lock) ? RT_MUTEX_HAS_WAITERS : 0),
			 __ATOMIC_RELAXED);
}

// Held: lock->wait_lock. 1 task took the lock, 0 task is queued, or -EDEADLK.
extern "C" int __rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter,
					   struct task_struct *task)
{
	int ret;

	if (try_to_take_rt_mutex(lock, task, nullptr))
		return 1;
	// Deadlocks are always detected for futexes.
	ret = task_blocks_on_rt_mutex(lock, waiter, task, nullptr, RT_MUTEX_FULL_CHAINWALK);
	// Released during the walk: the waiter sorts it out when it runs.
	if (ret && !rt_mutex_owner(lock))
		ret = 0;
	return ret;
}

extern "C" int rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter,
					 struct task_struct *task)
{
	int ret;

	raw_spin_lock_irq(&lock->wait_lock);
	ret = __rt_mutex_start_proxy_lock(lock, waiter, task);
	if (unlikely(ret))
		remove_waiter(lock, waiter);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

// A failed wait leaves the waiter queued for rt_mutex_cleanup_proxy_lock.
extern "C" int rt_mutex_wait_proxy_lock(struct rt_mutex_base *lock, struct hrtimer_sleeper *to,
					struct rt_mutex_waiter *waiter)
{
	int ret;

	raw_spin_lock_irq(&lock->wait_lock);
	set_current_state(TASK_INTERRUPTIBLE);
	ret = rt_mutex_slowlock_block(lock, nullptr, TASK_INTERRUPTIBLE, to, waiter);
	fixup_rt_mutex_waiters(lock, true);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

// True if the waiter is gone, false if the lock arrived after all.
extern "C" bool rt_mutex_cleanup_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter)
{
	bool cleanup = false;

	raw_spin_lock_irq(&lock->wait_lock);
	// A futex unlock may have released the lock to no owner meanwhile.
	try_to_take_rt_mutex(lock, current, waiter);
	if (rt_mutex_owner(lock) != current) {
		remove_waiter(lock, waiter);
		cleanup = true;
	}
	fixup_rt_mutex_waiters(lock, false);
	raw_spin_unlock_irq(&lock->wait_lock);
	return cleanup;
}

extern "C" int rt_mutex_futex_trylock(struct rt_mutex_base *lock)
{
	return rt_mutex_slowtrylock(lock);
}

extern "C" int __rt_mutex_futex_trylock(struct rt_mutex_base *lock)
{
	return __rt_mutex_slowtrylock(lock);
}

// Held: lock->wait_lock. True when rt_mutex_postunlock must follow.
extern "C" bool __rt_mutex_futex_unlock(struct rt_mutex_base *lock, struct rt_wake_q_head *wqh)
{
	if (!rt_mutex_has_waiters(lock)) {
		__atomic_store_n(&lock->owner, nullptr, __ATOMIC_RELEASE);
		return false;
	}
	mark_wakeup_next_waiter(wqh, lock);
	return true;
}

extern "C" void rt_mutex_futex_unlock(struct rt_mutex_base *lock)
{
	DEFINE_RT_WAKE_Q(wqh);
	unsigned long flags;
	bool postunlock;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	postunlock = __rt_mutex_futex_unlock(lock, &wqh);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	if (postunlock)
		rt_mutex_postunlock(&wqh);
}

extern "C" void rt_mutex_postunlock(struct rt_wake_q_head *wqh)
{
	rt_mutex_wake_up_q(wqh);
}
