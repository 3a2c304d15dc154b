#pragma once
// Sleeping mutual exclusion.
#include <telvo/spinlock.h>

// TODO: the rt_mutex-based mutex with priority inheritance and sleeping
// waiters; until the scheduler exists it spins (without counting
// preemption: its holder stays preemptible).
struct __capability("mutex") mutex {
	raw_spinlock_t lock;
};

#define __MUTEX_INITIALIZER(name) { __RAW_SPIN_LOCK_INIT(#name) }
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

#define mutex_init(m) __raw_spin_lock_init(&(m)->lock, #m)
static inline void mutex_lock(struct mutex *m) __acquires(m) __no_thread_safety_analysis
{
	might_sleep_lock(&m->lock);
	do_raw_spin_lock(&m->lock);
}
[[nodiscard]] static inline int mutex_trylock(struct mutex *m) __cond_acquires(1, m) __no_thread_safety_analysis
{
	return do_raw_spin_trylock(&m->lock);
}
static inline void mutex_unlock(struct mutex *m) __releases(m) __no_thread_safety_analysis { do_raw_spin_unlock(&m->lock); }
static inline bool mutex_is_locked(const struct mutex *m) { return raw_spin_is_locked(&m->lock); }
static inline bool lock_is_held(const struct mutex *m) { return mutex_is_locked(m); }

template <> struct LockOps<struct mutex, Plain> {
	using State = NoLockState;
	static void lock(struct mutex *m, State &) __acquires(m) { mutex_lock(m); }
	static void unlock(struct mutex *m, State &) __releases(m) { mutex_unlock(m); }
};
