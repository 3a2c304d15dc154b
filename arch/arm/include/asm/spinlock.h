#pragma once
/*
 * Ticket spinlock on the exclusive monitor. Taking a ticket adds 1 << 16 to
 * the word; a waiter parks in WFE until an unlock's SEV. Tickets wrap at
 * 65536, so at most 65535 CPUs may wait at once.
 */
#include <asm/spinlock_types.h>
#include <telvo/compiler.h>

static __always_inline void arch_spin_dsb_sev(void)
{
	__asm__ volatile("dsb ishst\n\tsev" ::: "memory");
}

static __always_inline void arch_spin_lock(arch_spinlock_t *lock)
{
	u32 newval, tmp;
	arch_spinlock_t old;

	__asm__ volatile("1:	ldrex	%0, [%3]\n"
			 "	add	%1, %0, %4\n"
			 "	strex	%2, %1, [%3]\n"
			 "	teq	%2, #0\n"
			 "	bne	1b"
			 : "=&r"(old.slock), "=&r"(newval), "=&r"(tmp)
			 : "r"(&lock->slock), "I"(1 << TICKET_SHIFT)
			 : "cc", "memory");

	while (old.tickets.next != old.tickets.owner) {
		__asm__ volatile("wfe" ::: "memory");
		old.tickets.owner = READ_ONCE(lock->tickets.owner);
	}
	__asm__ volatile("dmb ish" ::: "memory");
}

[[nodiscard]] static __always_inline bool arch_spin_trylock(arch_spinlock_t *lock)
{
	u32 slock, contended, res;

	do {
		__asm__ volatile("	ldrex	%0, [%3]\n"
				 "	mov	%2, #0\n"
				 "	subs	%1, %0, %0, ror #16\n"
				 "	addeq	%0, %0, %4\n"
				 "	strexeq	%2, %0, [%3]"
				 : "=&r"(slock), "=&r"(contended), "=&r"(res)
				 : "r"(&lock->slock), "I"(1 << TICKET_SHIFT)
				 : "cc", "memory");
	} while (res);

	if (contended)
		return false;
	__asm__ volatile("dmb ish" ::: "memory");
	return true;
}

static __always_inline void arch_spin_unlock(arch_spinlock_t *lock)
{
	__asm__ volatile("dmb ish" ::: "memory");
	WRITE_ONCE(lock->tickets.owner, (u16)(lock->tickets.owner + 1));
	arch_spin_dsb_sev();
}

static __always_inline bool arch_spin_value_unlocked(arch_spinlock_t lock)
{
	return lock.tickets.owner == lock.tickets.next;
}

static __always_inline bool arch_spin_is_locked(const arch_spinlock_t *lock)
{
	arch_spinlock_t v;

	v.slock = READ_ONCE(lock->slock);
	return !arch_spin_value_unlocked(v);
}
