// Raw spinlocks: an uncontended lock and unlock pair (preemption counted)
// against one atomic read-modify-write.
#include "kbench.h"
#include <telvo/spinlock.h>

namespace {
DEFINE_RAW_SPINLOCK(kbench_raw_lock);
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
