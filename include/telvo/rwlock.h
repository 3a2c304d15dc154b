#pragma once
/*
 * Reader-writer spinlocks. On this real-time kernel rwlock_t sleeps like
 * spinlock_t: waiters keep their own sleep state, never react to signals,
 * and a holder stays on its CPU inside an RCU read-side section. The _irq
 * and _irqsave forms leave interrupts on (saved flags 0).
 */
#include <telvo/rwbase_rt.h>

typedef struct __capability("rwlock") rwlock {
	struct rwbase_rt rwbase;
} rwlock_t;

#define __RW_LOCK_UNLOCKED(name) { __RWBASE_INITIALIZER(name) }
#define DEFINE_RWLOCK(name) rwlock_t name = __RW_LOCK_UNLOCKED(name)

static inline void __rwlock_init(rwlock_t *rwlock, const char *name) { __init_rwbase_rt(&rwlock->rwbase, name); }
#define rwlock_init(l) __rwlock_init((l), #l)

extern "C" {
void rt_read_lock(rwlock_t *rwlock) __acquires_shared(rwlock);
[[nodiscard]] int rt_read_trylock(rwlock_t *rwlock) __cond_acquires_shared(1, rwlock);
void rt_read_unlock(rwlock_t *rwlock) __releases_shared(rwlock);
void rt_write_lock(rwlock_t *rwlock) __acquires(rwlock);
[[nodiscard]] int rt_write_trylock(rwlock_t *rwlock) __cond_acquires(1, rwlock);
void rt_write_unlock(rwlock_t *rwlock) __releases(rwlock);
}

static inline void read_lock(rwlock_t *l) __acquires_shared(l) { rt_read_lock(l); }
[[nodiscard]] static inline bool read_trylock(rwlock_t *l) __cond_acquires_shared(true, l) { return rt_read_trylock(l); }
static inline void read_unlock(rwlock_t *l) __releases_shared(l) { rt_read_unlock(l); }
static inline void read_lock_irq(rwlock_t *l) __acquires_shared(l) { rt_read_lock(l); }
static inline void read_unlock_irq(rwlock_t *l) __releases_shared(l) { rt_read_unlock(l); }
static inline void read_lock_bh(rwlock_t *l) __acquires_shared(l)
{
	local_bh_disable();
	rt_read_lock(l);
}
static inline void read_unlock_bh(rwlock_t *l) __releases_shared(l)
{
	rt_read_unlock(l);
	local_bh_enable();
}
#define read_lock_irqsave(l, flags) do { (flags) = 0; rt_read_lock(l); } while (0)
#define read_unlock_irqrestore(l, flags) do { (void)(flags); rt_read_unlock(l); } while (0)

static inline void write_lock(rwlock_t *l) __acquires(l) { rt_write_lock(l); }
[[nodiscard]] static inline bool write_trylock(rwlock_t *l) __cond_acquires(true, l) { return rt_write_trylock(l); }
static inline void write_unlock(rwlock_t *l) __releases(l) { rt_write_unlock(l); }
static inline void write_lock_irq(rwlock_t *l) __acquires(l) { rt_write_lock(l); }
static inline void write_unlock_irq(rwlock_t *l) __releases(l) { rt_write_unlock(l); }
static inline void write_lock_bh(rwlock_t *l) __acquires(l)
{
	local_bh_disable();
	rt_write_lock(l);
}
static inline void write_unlock_bh(rwlock_t *l) __releases(l)
{
	rt_write_unlock(l);
	local_bh_enable();
}
#define write_lock_irqsave(l, flags) do { (flags) = 0; rt_write_lock(l); } while (0)
#define write_unlock_irqrestore(l, flags) do { (void)(flags); rt_write_unlock(l); } while (0)

static inline bool rwlock_is_contended(const rwlock_t *l) { return rt_mutex_base_is_locked(&l->rwbase.rtmutex); }
static inline bool lock_is_held(const rwlock_t *l) { return rw_base_is_locked(&l->rwbase); }
static inline const char *lock_name(const rwlock_t *l) { return lock_name(&l->rwbase.rtmutex.wait_lock); }
