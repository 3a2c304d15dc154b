// Raw spinlocks and sleeping locks: an uncontended lock and unlock pair
// (preemption counted for the raw one) against one atomic read-modify-write.
// The spin_lock pair's target is at most 2 times the raw pair's
// instructions, the down_read/up_read pair's at most the mutex pair's.
#include "kbench.h"
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/rwsem.h>

namespace {
DEFINE_RAW_SPINLOCK(kbench_raw_lock);
DEFINE_MUTEX(kbench_mutex);
DEFINE_SPINLOCK(kbench_spinlock);
DECLARE_RWSEM(kbench_rwsem);
} // namespace

KBENCH(raw_spin_lock_unlock, atomic_inc_return, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		raw_spin_lock(&kbench_raw_lock);
		raw_spin_unlock(&kbench_raw_lock);
	}
	kbench_stop(b);
}

KBENCH(mutex_pair, atomic_inc_return, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		mutex_lock(&kbench_mutex);
		mutex_unlock(&kbench_mutex);
	}
	kbench_stop(b);
}

KBENCH(spin_lock_pair, atomic_inc_return, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		spin_lock(&kbench_spinlock);
		spin_unlock(&kbench_spinlock);
	}
	kbench_stop(b);
}

KBENCH(rwsem_read_pair, atomic_inc_return, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		down_read(&kbench_rwsem);
		up_read(&kbench_rwsem);
	}
	kbench_stop(b);
}
