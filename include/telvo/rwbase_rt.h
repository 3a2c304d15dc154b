#pragma once
/*
 * The reader-writer lock base under rwlock_t and rw_semaphore. readers
 * holds the reader bias plus the number of readers while no writer is
 * about; a writer serialises on the embedded rt_mutex, removes the bias so
 * new readers queue behind it there, and owns the lock once the readers
 * inside have drained (WRITER_BIAS).
 */
#include <telvo/spinlock.h>
#include <telvo/atomic.h>

#define READER_BIAS (1U << 31)
#define WRITER_BIAS (1U << 30)

struct rwbase_rt {
	atomic_t readers;
	struct rt_mutex_base rtmutex;
};

#define __RWBASE_INITIALIZER(name) { ATOMIC_INIT((int)READER_BIAS), __RT_MUTEX_BASE_INITIALIZER(name) }

static inline void __init_rwbase_rt(struct rwbase_rt *rwb, const char *name)
{
	__atomic_store_n(&rwb->readers.counter, (int)READER_BIAS, __ATOMIC_RELAXED);
	rt_mutex_base_init(&rwb->rtmutex);
	__raw_spin_lock_init(&rwb->rtmutex.wait_lock, name);
}

// A reader or writer is inside, or a writer is acquiring.
static inline bool rw_base_is_locked(const struct rwbase_rt *rwb)
{
	return (unsigned int)__atomic_load_n(&rwb->readers.counter, __ATOMIC_RELAXED) != READER_BIAS;
}

// A writer holds the lock or is acquiring it.
static inline bool rw_base_is_write_locked(const struct rwbase_rt *rwb)
{
	return __atomic_load_n(&rwb->readers.counter, __ATOMIC_RELAXED) >= 0;
}
