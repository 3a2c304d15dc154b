// Sleeping spinlocks of the real-time kernel.
#include <telvo/spinlock.h>

// TODO: block on the underlying rt_mutex with priority inheritance, enter
// an RCU read-side section and disable migration once the scheduler exists;
// until then the lock spins (without counting preemption: its holder stays
// preemptible).
extern "C" void rt_spin_lock(spinlock_t *lock) __no_thread_safety_analysis
{
	might_sleep_lock(&lock->rlock);
	do_raw_spin_lock(&lock->rlock);
}

extern "C" void rt_spin_unlock(spinlock_t *lock) __no_thread_safety_analysis
{
	do_raw_spin_unlock(&lock->rlock);
}

extern "C" int rt_spin_trylock(spinlock_t *lock) __no_thread_safety_analysis
{
	return do_raw_spin_trylock(&lock->rlock);
}
