#pragma once
/*
 * Locks. Only raw_spinlock_t spins, with preemption disabled; on this
 * real-time kernel spinlock_t is a sleeping, priority-inheriting lock
 * (rt_spin_lock), whose _irq and _irqsave forms do not mask interrupts.
 * A sleeping lock must not be taken where its holder could not sleep: with
 * interrupts masked, in interrupt context or under a raw spinlock. The
 * debug builds (CONFIG_DEBUG_LOCKING) check that, name every lock and
 * check lockdep_assert_held.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/atomic.h>
#include <telvo/thread_safety.h>
#include <telvo/debug_locks.h>
#include <telvo/guard.h>
#include <telvo/rbtree.h>

#include <asm/spinlock.h>

// The one lock that really spins: a fair ticket lock, held with preemption
// (or bottom halves, or interrupts too) off.
typedef struct __capability("raw_spinlock") raw_spinlock {
	arch_spinlock_t raw_lock;
#ifdef CONFIG_DEBUG_LOCKING
	const char *name;
#endif
} raw_spinlock_t;

#ifdef CONFIG_DEBUG_LOCKING
#define __LOCK_NAME(name) , name
#else
#define __LOCK_NAME(name)
#endif

#define __RAW_SPIN_LOCK_INIT(namestr) { __ARCH_SPIN_LOCK_UNLOCKED __LOCK_NAME(namestr) }
#define __RAW_SPIN_LOCK_UNLOCKED(name) __RAW_SPIN_LOCK_INIT(#name)
#define DEFINE_RAW_SPINLOCK(name) raw_spinlock_t name = __RAW_SPIN_LOCK_UNLOCKED(name)

static inline void __raw_spin_lock_init(raw_spinlock_t *l, const char *name)
{
	__atomic_store_n(&l->raw_lock.slock, 0, __ATOMIC_RELAXED);
#ifdef CONFIG_DEBUG_LOCKING
	l->name = name;
#endif
}
#define raw_spin_lock_init(l) __raw_spin_lock_init((l), #l)

static inline const char *lock_name(const raw_spinlock_t *l)
{
#ifdef CONFIG_DEBUG_LOCKING
	if (l->name)
		return l->name;
#endif
	return "(unnamed)";
}

// A sleeping lock built on this word is about to be taken.
static inline void might_sleep_lock(const raw_spinlock_t *word)
{
#ifdef CONFIG_DEBUG_LOCKING
	sleeping_lock_check(lock_name(word));
#endif
}

// The lock word itself, without the preemption count: what spinlock_t and
// mutex spin on until they sleep.
static __always_inline void do_raw_spin_lock(raw_spinlock_t *l) __acquires(l) __no_thread_safety_analysis
{
	arch_spin_lock(&l->raw_lock);
}
[[nodiscard]] static __always_inline bool do_raw_spin_trylock(raw_spinlock_t *l) __cond_acquires(true, l)
	__no_thread_safety_analysis
{
	return arch_spin_trylock(&l->raw_lock);
}
static __always_inline void do_raw_spin_unlock(raw_spinlock_t *l) __releases(l) __no_thread_safety_analysis
{
	arch_spin_unlock(&l->raw_lock);
}

// The out-of-line lock functions, all in the lock text (in_lock_functions).
extern "C" {
void _raw_spin_lock(raw_spinlock_t *lock) __acquires(lock);
[[nodiscard]] unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) __acquires(lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock) __acquires(lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock) __acquires(lock);
[[nodiscard]] int _raw_spin_trylock(raw_spinlock_t *lock) __cond_acquires(1, lock);
[[nodiscard]] int _raw_spin_trylock_bh(raw_spinlock_t *lock) __cond_acquires(1, lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) __releases(lock);
void _raw_spin_unlock_irq(raw_spinlock_t *lock) __releases(lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock) __releases(lock);
// 1 if addr lies in the lock text.
int in_lock_functions(unsigned long addr);
}

static inline void raw_spin_lock(raw_spinlock_t *l) __acquires(l) { _raw_spin_lock(l); }
[[nodiscard]] static inline bool raw_spin_trylock(raw_spinlock_t *l) __cond_acquires(true, l)
{
	return _raw_spin_trylock(l);
}
// Inline: release, then preemption back on (rescheduling if due).
static inline void raw_spin_unlock(raw_spinlock_t *l) __releases(l)
{
	do_raw_spin_unlock(l);
	preempt_enable();
}
static inline bool raw_spin_is_locked(const raw_spinlock_t *l) { return arch_spin_is_locked(&l->raw_lock); }
#define raw_spin_lock_irqsave(l, flags) ((flags) = _raw_spin_lock_irqsave(l))
#define raw_spin_unlock_irqrestore(l, flags) _raw_spin_unlock_irqrestore((l), (flags))
static inline void raw_spin_lock_irq(raw_spinlock_t *l) __acquires(l) { _raw_spin_lock_irq(l); }
static inline void raw_spin_unlock_irq(raw_spinlock_t *l) __releases(l) { _raw_spin_unlock_irq(l); }
// Bottom halves off instead of preemption.
static inline void raw_spin_lock_bh(raw_spinlock_t *l) __acquires(l) { _raw_spin_lock_bh(l); }
[[nodiscard]] static inline bool raw_spin_trylock_bh(raw_spinlock_t *l) __cond_acquires(true, l)
{
	return _raw_spin_trylock_bh(l);
}
static inline void raw_spin_unlock_bh(raw_spinlock_t *l) __releases(l) { _raw_spin_unlock_bh(l); }

/*
 * The record of the priority-inheriting rt_mutex core (rtmutex.h), here
 * because spinlock_t embeds it. The owner word: 0 free; a task owned; task
 * + 1 owned with waiters; 1 free with a woken top waiter.
 */
struct task_struct;
struct rt_mutex_base {
	raw_spinlock_t wait_lock;
	struct rb_root_cached waiters;
	struct task_struct *owner;
};

#define __RT_MUTEX_BASE_INITIALIZER(name) { __RAW_SPIN_LOCK_INIT(#name), RB_ROOT_CACHED, nullptr }

static inline bool rt_mutex_base_is_locked(const struct rt_mutex_base *lock)
{
	return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != nullptr;
}

extern "C" void rt_mutex_base_init(struct rt_mutex_base *rtb);

// A sleeping, priority-inheriting lock: its holder stays preemptible but
// keeps its CPU and stays inside an RCU read-side section.
typedef struct __capability("spinlock") spinlock {
	struct rt_mutex_base lock;
} spinlock_t;

#define __SPIN_LOCK_UNLOCKED(name) { __RT_MUTEX_BASE_INITIALIZER(name) }
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)

extern "C" {
void rt_spin_lock(spinlock_t *lock) __acquires(lock);
void rt_spin_unlock(spinlock_t *lock) __releases(lock);
[[nodiscard]] int rt_spin_trylock(spinlock_t *lock) __cond_acquires(1, lock);
[[nodiscard]] int rt_spin_trylock_bh(spinlock_t *lock) __cond_acquires(1, lock);
// Waits until the current holder has released the lock.
void rt_spin_lock_unlock(spinlock_t *lock);
}

static inline void __spin_lock_init(spinlock_t *l, const char *name)
{
	rt_mutex_base_init(&l->lock);
	__raw_spin_lock_init(&l->lock.wait_lock, name);
}
#define spin_lock_init(l) __spin_lock_init((l), #l)
static inline const char *lock_name(const spinlock_t *l) { return lock_name(&l->lock.wait_lock); }

static inline void spin_lock(spinlock_t *l) __acquires(l) { rt_spin_lock(l); }
static inline void spin_unlock(spinlock_t *l) __releases(l) { rt_spin_unlock(l); }
[[nodiscard]] static inline bool spin_trylock(spinlock_t *l) __cond_acquires(true, l) { return rt_spin_trylock(l); }
[[nodiscard]] static inline bool spin_trylock_bh(spinlock_t *l) __cond_acquires(true, l) { return rt_spin_trylock_bh(l); }
// Interrupt handlers run in threads: the _irq forms leave interrupts on.
static inline void spin_lock_irq(spinlock_t *l) __acquires(l) { rt_spin_lock(l); }
static inline void spin_unlock_irq(spinlock_t *l) __releases(l) { rt_spin_unlock(l); }
static inline void spin_lock_bh(spinlock_t *l) __acquires(l)
{
	local_bh_disable();
	rt_spin_lock(l);
}
static inline void spin_unlock_bh(spinlock_t *l) __releases(l)
{
	rt_spin_unlock(l);
	local_bh_enable();
}
#define spin_lock_irqsave(l, flags) do { (flags) = 0; rt_spin_lock(l); } while (0)
#define spin_unlock_irqrestore(l, flags) do { (void)(flags); rt_spin_unlock(l); } while (0)
static inline bool spin_is_locked(const spinlock_t *l) { return rt_mutex_base_is_locked(&l->lock); }

static inline bool lock_is_held(const raw_spinlock_t *l) { return raw_spin_is_locked(l); }
static inline bool lock_is_held(const spinlock_t *l) { return spin_is_locked(l); }

// Guard policies of both.
template <> struct LockOps<raw_spinlock_t, Plain> {
	using State = NoLockState;
	static void lock(raw_spinlock_t *l, State &) __acquires(l) { raw_spin_lock(l); }
	static void unlock(raw_spinlock_t *l, State &) __releases(l) { raw_spin_unlock(l); }
};
template <> struct LockOps<raw_spinlock_t, Irq> {
	using State = NoLockState;
	static void lock(raw_spinlock_t *l, State &) __acquires(l) { raw_spin_lock_irq(l); }
	static void unlock(raw_spinlock_t *l, State &) __releases(l) { raw_spin_unlock_irq(l); }
};
template <> struct LockOps<raw_spinlock_t, IrqSave> {
	using State = unsigned long;
	static void lock(raw_spinlock_t *l, State &flags) __acquires(l) { raw_spin_lock_irqsave(l, flags); }
	static void unlock(raw_spinlock_t *l, State &flags) __releases(l) { raw_spin_unlock_irqrestore(l, flags); }
};
template <> struct LockOps<raw_spinlock_t, Bh> {
	using State = NoLockState;
	static void lock(raw_spinlock_t *l, State &) __acquires(l) { raw_spin_lock_bh(l); }
	static void unlock(raw_spinlock_t *l, State &) __releases(l) { raw_spin_unlock_bh(l); }
};
template <> struct LockOps<spinlock_t, Plain> {
	using State = NoLockState;
	static void lock(spinlock_t *l, State &) __acquires(l) { spin_lock(l); }
	static void unlock(spinlock_t *l, State &) __releases(l) { spin_unlock(l); }
};
template <> struct LockOps<spinlock_t, Irq> {
	using State = NoLockState;
	static void lock(spinlock_t *l, State &) __acquires(l) { spin_lock_irq(l); }
	static void unlock(spinlock_t *l, State &) __releases(l) { spin_unlock_irq(l); }
};
template <> struct LockOps<spinlock_t, IrqSave> {
	using State = unsigned long;
	static void lock(spinlock_t *l, State &flags) __acquires(l) { spin_lock_irqsave(l, flags); }
	static void unlock(spinlock_t *l, State &flags) __releases(l) { spin_unlock_irqrestore(l, flags); }
};
template <> struct LockOps<spinlock_t, Bh> {
	using State = NoLockState;
	static void lock(spinlock_t *l, State &) __acquires(l) { spin_lock_bh(l); }
	static void unlock(spinlock_t *l, State &) __releases(l) { spin_unlock_bh(l); }
};

// Decrement, and only when that reaches 0 take the lock: 1 with the lock held
// at 0, else 0 without it.
extern "C" {
[[nodiscard]] int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) __cond_acquires(1, lock);
[[nodiscard]] int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
	__cond_acquires(1, lock);
}
#define atomic_dec_and_lock(atomic, lock) _atomic_dec_and_lock(atomic, lock)
#define atomic_dec_and_lock_irqsave(atomic, lock, flags) _atomic_dec_and_lock_irqsave(atomic, lock, &(flags))
