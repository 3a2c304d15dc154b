#pragma once
/*
 * Locks. Only raw_spinlock_t spins; on this real-time kernel spinlock_t is
 * a sleeping, priority-inheriting lock (rt_spin_lock), whose _irq and
 * _irqsave forms do not mask interrupts.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/irqflags.h>
#include <telvo/atomic.h>

typedef struct raw_spinlock {
	unsigned int locked;
} raw_spinlock_t;

#define __RAW_SPIN_LOCK_UNLOCKED(name) { 0 }
#define DEFINE_RAW_SPINLOCK(name) raw_spinlock_t name = __RAW_SPIN_LOCK_UNLOCKED(name)

static inline void raw_spin_lock_init(raw_spinlock_t *l) { __atomic_store_n(&l->locked, 0, __ATOMIC_RELAXED); }
// TODO: preemption is not counted yet (there is no scheduler to defer to).
static inline void raw_spin_lock(raw_spinlock_t *l)
{
	while (__atomic_exchange_n(&l->locked, 1, __ATOMIC_ACQUIRE))
		while (__atomic_load_n(&l->locked, __ATOMIC_RELAXED))
			;
}
[[nodiscard]] static inline bool raw_spin_trylock(raw_spinlock_t *l)
{
	return !__atomic_exchange_n(&l->locked, 1, __ATOMIC_ACQUIRE);
}
static inline void raw_spin_unlock(raw_spinlock_t *l) { __atomic_store_n(&l->locked, 0, __ATOMIC_RELEASE); }
static inline bool raw_spin_is_locked(raw_spinlock_t *l) { return __atomic_load_n(&l->locked, __ATOMIC_RELAXED); }
#define raw_spin_lock_irqsave(l, flags) do { local_irq_save(flags); raw_spin_lock(l); } while (0)
#define raw_spin_unlock_irqrestore(l, flags) do { raw_spin_unlock(l); local_irq_restore(flags); } while (0)
static inline void raw_spin_lock_irq(raw_spinlock_t *l) { local_irq_disable(); raw_spin_lock(l); }
static inline void raw_spin_unlock_irq(raw_spinlock_t *l) { raw_spin_unlock(l); local_irq_enable(); }

// TODO: the rt_mutex underneath (priority inheritance, sleeping waiters);
// until the scheduler exists a spinlock_t spins like a raw one.
typedef struct spinlock {
	raw_spinlock_t rlock;
} spinlock_t;

#define __SPIN_LOCK_UNLOCKED(name) { { 0 } }
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)

extern "C" {
void rt_spin_lock(spinlock_t *lock);
void rt_spin_unlock(spinlock_t *lock);
int rt_spin_trylock(spinlock_t *lock);
}

static inline void spin_lock_init(spinlock_t *l) { raw_spin_lock_init(&l->rlock); }
static inline void spin_lock(spinlock_t *l) { rt_spin_lock(l); }
static inline void spin_unlock(spinlock_t *l) { rt_spin_unlock(l); }
[[nodiscard]] static inline bool spin_trylock(spinlock_t *l) { return rt_spin_trylock(l); }
static inline void spin_lock_irq(spinlock_t *l) { rt_spin_lock(l); }
static inline void spin_unlock_irq(spinlock_t *l) { rt_spin_unlock(l); }
// TODO: the _bh forms disable softirq processing once softirqs exist.
static inline void spin_lock_bh(spinlock_t *l) { rt_spin_lock(l); }
static inline void spin_unlock_bh(spinlock_t *l) { rt_spin_unlock(l); }
#define spin_lock_irqsave(l, flags) do { (flags) = 0; rt_spin_lock(l); } while (0)
#define spin_unlock_irqrestore(l, flags) do { (void)(flags); rt_spin_unlock(l); } while (0)
static inline bool spin_is_locked(spinlock_t *l) { return raw_spin_is_locked(&l->rlock); }

// Scoped holders.
class RawSpinLockIrqSave {
public:
	explicit RawSpinLockIrqSave(raw_spinlock_t *l) : lock_(l) { raw_spin_lock_irqsave(lock_, flags_); }
	~RawSpinLockIrqSave() { raw_spin_unlock_irqrestore(lock_, flags_); }
	RawSpinLockIrqSave(const RawSpinLockIrqSave &) = delete;
	RawSpinLockIrqSave &operator=(const RawSpinLockIrqSave &) = delete;

private:
	raw_spinlock_t *lock_;
	unsigned long flags_;
};

class SpinLockGuard {
public:
	explicit SpinLockGuard(spinlock_t *l) : lock_(l) { spin_lock(lock_); }
	~SpinLockGuard() { spin_unlock(lock_); }
	SpinLockGuard(const SpinLockGuard &) = delete;
	SpinLockGuard &operator=(const SpinLockGuard &) = delete;

private:
	spinlock_t *lock_;
};

// Decrement, and only when that reaches 0 take the lock: 1 with the lock held
// at 0, else 0 without it.
extern "C" {
[[nodiscard]] int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock);
[[nodiscard]] int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags);
}
#define atomic_dec_and_lock(atomic, lock) _atomic_dec_and_lock(atomic, lock)
#define atomic_dec_and_lock_irqsave(atomic, lock, flags) _atomic_dec_and_lock_irqsave(atomic, lock, &(flags))
