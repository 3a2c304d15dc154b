// Decrement-and-lock for plain atomic counters: the lock is taken only for
// the decrement that may reach 0.
#include <telvo/spinlock.h>
#include <telvo/atomic.h>

extern "C" int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) __no_thread_safety_analysis
{
	// Not the last reference: no lock needed.
	if (atomic_add_unless(atomic, -1, 1))
		return 0;

	spin_lock(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock(lock);
	return 0;
}

extern "C" int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
	__no_thread_safety_analysis
{
	if (atomic_add_unless(atomic, -1, 1))
		return 0;

	spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock_irqrestore(lock, *flags);
	return 0;
}
