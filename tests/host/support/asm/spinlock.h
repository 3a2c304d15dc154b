#pragma once
/*
 * The ticket lock of the host build: the image's ticket arithmetic in
 * compiler atomics. A waiter pauses where the processor would wait for an
 * event, and now and then gives up its time slice: host threads outnumber
 * processors, and a ticket lock stalls while the next holder is not running.
 */
#include <asm/spinlock_types.h>
#include <telvo/compiler.h>

extern "C" void host_cpu_yield(void);

static inline void arch_spin_wait(unsigned int *spins)
{
	if (++*spins % 64 == 0)
		host_cpu_yield();
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#endif
}

static inline void arch_spin_lock(arch_spinlock_t *lock)
{
	u32 old = __atomic_fetch_add(&lock->slock, 1U << TICKET_SHIFT, __ATOMIC_ACQUIRE);
	u16 ticket = (u16)(old >> TICKET_SHIFT);

	unsigned int spins = 0;

	if ((u16)old == ticket)
		return;
	while (__atomic_load_n(&lock->tickets.owner, __ATOMIC_ACQUIRE) != ticket)
		arch_spin_wait(&spins);
}

[[nodiscard]] static inline bool arch_spin_trylock(arch_spinlock_t *lock)
{
	u32 old = __atomic_load_n(&lock->slock, __ATOMIC_RELAXED);

	do {
		if ((u16)old != (u16)(old >> TICKET_SHIFT))
			return false;
	} while (!__atomic_compare_exchange_n(&lock->slock, &old, old + (1U << TICKET_SHIFT), true, __ATOMIC_ACQUIRE,
					      __ATOMIC_RELAXED));
	return true;
}

// Only the holder writes owner: a half-word store, never a carry into next.
static inline void arch_spin_unlock(arch_spinlock_t *lock)
{
	u16 owner = __atomic_load_n(&lock->tickets.owner, __ATOMIC_RELAXED);

	__atomic_store_n(&lock->tickets.owner, (u16)(owner + 1), __ATOMIC_RELEASE);
}

static inline bool arch_spin_value_unlocked(arch_spinlock_t lock)
{
	return lock.tickets.owner == lock.tickets.next;
}

static inline bool arch_spin_is_locked(const arch_spinlock_t *lock)
{
	arch_spinlock_t v;

	v.slock = __atomic_load_n(&lock->slock, __ATOMIC_RELAXED);
	return !arch_spin_value_unlocked(v);
}
