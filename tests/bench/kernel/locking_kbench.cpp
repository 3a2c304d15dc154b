// Raw spinlocks and sleeping locks: an uncontended lock and unlock pair
// (preemption counted for the raw one) against one atomic read-modify-write.
// The spin_lock pair's target is at most 2 times the raw pair's
// instructions, the down_read/up_read pair's at most the mutex pair's, the
// semaphore down/up pair's at most 1.5 times the mutex pair's.
#include "kbench.h"
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/rwsem.h>
#include <telvo/semaphore.h>
#include <telvo/percpu-rwsem.h>

namespace {
DEFINE_RAW_SPINLOCK(kbench_raw_lock);
DEFINE_MUTEX(kbench_mutex);
DEFINE_SPINLOCK(kbench_spinlock);
DECLARE_RWSEM(kbench_rwsem);
DEFINE_SEMAPHORE(kbench_sem);

// b->ops uncontended pairs.
template <typename Lock, typename Unlock> void kbench_pairs(struct kbench *b, Lock lock, Unlock unlock)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		lock();
		unlock();
	}
	kbench_stop(b);
}
} // namespace

KBENCH(raw_spin_lock_unlock, atomic_inc_return, 0, 10000)
{
	kbench_pairs(b, [] { raw_spin_lock(&kbench_raw_lock); }, [] { raw_spin_unlock(&kbench_raw_lock); });
}

KBENCH(mutex_pair, atomic_inc_return, 0, 10000)
{
	kbench_pairs(b, [] { mutex_lock(&kbench_mutex); }, [] { mutex_unlock(&kbench_mutex); });
}

KBENCH(spin_lock_pair, atomic_inc_return, 0, 10000)
{
	kbench_pairs(b, [] { spin_lock(&kbench_spinlock); }, [] { spin_unlock(&kbench_spinlock); });
}

KBENCH(rwsem_read_pair, atomic_inc_return, 0, 10000)
{
	kbench_pairs(b, [] { down_read(&kbench_rwsem); }, [] { up_read(&kbench_rwsem); });
}

KBENCH(semaphore_pair, atomic_inc_return, 0, 10000)
{
	kbench_pairs(b, [] { down(&kbench_sem); }, [] { up(&kbench_sem); });
}

// The reader's fast path, no writer about.
KBENCH(percpu_rwsem_read_pair, atomic_inc_return, 0, 10000)
{
	static struct percpu_rw_semaphore sem;

	if (percpu_init_rwsem(&sem))
		return;
	kbench_pairs(b, [] { percpu_down_read(&sem); }, [] { percpu_up_read(&sem); });
	percpu_free_rwsem(&sem);
}
