#pragma once
// Sleeping mutual exclusion.
#include <telvo/spinlock.h>

// TODO: the rt_mutex-based mutex with priority inheritance and sleeping
// waiters; until the scheduler exists it spins.
struct mutex {
	raw_spinlock_t lock;
};

#define __MUTEX_INITIALIZER(name) { { 0 } }
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

static inline void mutex_init(struct mutex *m) { raw_spin_lock_init(&m->lock); }
static inline void mutex_lock(struct mutex *m) { raw_spin_lock(&m->lock); }
[[nodiscard]] static inline int mutex_trylock(struct mutex *m) { return raw_spin_trylock(&m->lock); }
static inline void mutex_unlock(struct mutex *m) { raw_spin_unlock(&m->lock); }
static inline bool mutex_is_locked(struct mutex *m) { return raw_spin_is_locked(&m->lock); }

class MutexGuard {
public:
	explicit MutexGuard(struct mutex *m) : m_(m) { mutex_lock(m_); }
	~MutexGuard() { mutex_unlock(m_); }
	MutexGuard(const MutexGuard &) = delete;
	MutexGuard &operator=(const MutexGuard &) = delete;

private:
	struct mutex *m_;
};
