#pragma once
/*
 * Reader-writer semaphores: sleeping reader-writer locks on the
 * reader-writer base. Writers (and readers that meet a writer) queue on its
 * rt_mutex and inherit priority; readers inside are not tracked, so a
 * waiting writer cannot boost them. Up and down do not check ownership.
 */
#include <telvo/rwbase_rt.h>

struct lock_class_key;

struct __capability("rw_semaphore") rw_semaphore {
	struct rwbase_rt rwbase;
};

#define __RWSEM_INITIALIZER(name) { __RWBASE_INITIALIZER(name) }
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

extern "C" {
// name and key serve lock debugging.
void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key);

void down_read(struct rw_semaphore *sem) __acquires_shared(sem);
[[nodiscard]] int down_read_interruptible(struct rw_semaphore *sem) __cond_acquires_shared(0, sem);
[[nodiscard]] int down_read_killable(struct rw_semaphore *sem) __cond_acquires_shared(0, sem);
[[nodiscard]] int down_read_trylock(struct rw_semaphore *sem) __cond_acquires_shared(1, sem);
void up_read(struct rw_semaphore *sem) __releases_shared(sem);
void down_write(struct rw_semaphore *sem) __acquires(sem);
[[nodiscard]] int down_write_killable(struct rw_semaphore *sem) __cond_acquires(0, sem);
[[nodiscard]] int down_write_trylock(struct rw_semaphore *sem) __cond_acquires(1, sem);
void up_write(struct rw_semaphore *sem) __releases(sem);
// The writer continues as a reader; queued readers may come in.
void downgrade_write(struct rw_semaphore *sem) __releases(sem) __acquires_shared(sem);
}

#define init_rwsem(sem) __init_rwsem((sem), #sem, nullptr)

static inline bool rwsem_is_locked(const struct rw_semaphore *sem) { return rw_base_is_locked(&sem->rwbase); }
static inline bool rwsem_is_contended(const struct rw_semaphore *sem)
{
	return rt_mutex_base_is_locked(&sem->rwbase.rtmutex);
}
static inline bool lock_is_held(const struct rw_semaphore *sem) { return rwsem_is_locked(sem); }
static inline const char *lock_name(const struct rw_semaphore *sem) { return lock_name(&sem->rwbase.rtmutex.wait_lock); }

