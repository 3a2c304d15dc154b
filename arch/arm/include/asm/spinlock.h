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

	/*
	 * Take a ticket. The lock is ours at once when the old word reads the
	 * same with its halves swapped (owner == next); the store result is
	 * tested in the same step, and told apart only on the slow path.
	 */
	__asm__ volatile("1:	ldrex	%0, [%3]\n"
			 "	add	%1, %0, %4\n"
			 "	strex	%2, %1, [%3]\n"
			 "	teq	%2, #0\n"
			 "	teqeq	%0, %0, ror #16\n"
			 "	beq	3f\n"
			 "	teq	%2, #0\n"
			 "	bne	1b\n"
			 "	uxth	%1, %0\n"
			 "	lsr	%0, %0, #16\n"
			 // Wait for the owner to reach our ticket.
			 "2:	wfe\n"
			 "	ldrh	%1, [%3]\n"
			 "	teq	%1, %0\n"
			 "	bne	2b\n"
			 "3:	dmb	ish"
			 : "=&r"(old.slock), "=&r"(newval), "=&r"(tmp)
			 : "r"(&lock->slock), "I"(1 << TICKET_SHIFT)
			 : "cc", "memory");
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

// Only the holder writes owner: a plain half-word store, never a carry into
// next.
static __always_inline void arch_spin_unlock(arch_spinlock_t *lock)
{
	u32 tmp;

	__asm__ volatile("	dmb	ish\n"
			 "	ldrh	%0, [%1]\n"
			 "	add	%0, %0, #1\n"
			 "	strh	%0, [%1]"
			 : "=&r"(tmp)
			 : "r"(&lock->tickets.owner)
			 : "memory");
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
