#pragma once
/*
 * Sleeping mutual exclusion. On this real-time kernel a mutex is an
 * rt_mutex: its waiters sleep in priority order and its owner inherits the
 * priority of the most urgent one.
 */
#include <telvo/spinlock.h>
#include <telvo/atomic.h>
#include <telvo/rtmutex.h>

struct __capability("mutex") mutex {
	struct rt_mutex_base rtmutex;
};

#define __MUTEX_INITIALIZER(name) { __RT_MUTEX_BASE_INITIALIZER(name) }
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

extern "C" {
// Lock debugging only; nothing to do in this configuration.
void __mutex_rt_init(struct mutex *lock, const char *name, struct lock_class_key *key);

void mutex_lock(struct mutex *lock) __acquires(lock);
[[nodiscard]] int mutex_lock_interruptible(struct mutex *lock) __cond_acquires(0, lock);
[[nodiscard]] int mutex_lock_killable(struct mutex *lock) __cond_acquires(0, lock);
// Time blocked counts as waiting for I/O.
void mutex_lock_io(struct mutex *lock) __acquires(lock);
[[nodiscard]] int mutex_trylock(struct mutex *lock) __cond_acquires(1, lock);
void mutex_unlock(struct mutex *lock) __releases(lock);

// Decrements cnt; only when that reaches 0 returns 1 with lock held.
[[nodiscard]] int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock) __cond_acquires(1, lock);
}

static inline void __mutex_init(struct mutex *lock, const char *name)
{
	rt_mutex_base_init(&lock->rtmutex);
	__raw_spin_lock_init(&lock->rtmutex.wait_lock, name);
	__mutex_rt_init(lock, name, nullptr);
}
#define mutex_init(m) __mutex_init((m), #m)

static inline bool mutex_is_locked(const struct mutex *m) { return rt_mutex_base_is_locked(&m->rtmutex); }
static inline bool lock_is_held(const struct mutex *m) { return mutex_is_locked(m); }

template <> struct LockOps<struct mutex, Plain> {
	using State = NoLockState;
	static void lock(struct mutex *m, State &) __acquires(m) { mutex_lock(m); }
	static void unlock(struct mutex *m, State &) __releases(m) { mutex_unlock(m); }
};
