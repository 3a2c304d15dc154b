// Raw spinlocks and mutexes: an uncontended lock and unlock pair
// (preemption counted for the raw one) against one atomic read-modify-write.
#include "kbench.h"
#include <telvo/spinlock.h>
#include <telvo/mutex.h>

namespace {
DEFINE_RAW_SPINLOCK(kbench_raw_lock);
DEFINE_MUTEX(kbench_mutex);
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
