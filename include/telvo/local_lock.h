#pragma once
/*
 * Per-CPU locks: a lock instance in each CPU's copy of a per-CPU variable.
 * Taking one pins the task to its CPU and takes that CPU's instance, so
 * per-CPU data stays consistent without masking interrupts or preemption.
 */
#include <telvo/spinlock.h>
#include <telvo/preempt.h>

typedef struct __capability("local_lock") local_lock {
	spinlock_t lock;
} local_lock_t;

#define INIT_LOCAL_LOCK(name) { __SPIN_LOCK_UNLOCKED(name) }

// The task stays on its CPU while it holds the lock. The argument is this CPU's instance, e.g. &this_cpu_ptr(&pcp)->lock.
static inline void local_lock(local_lock_t *l) __acquires(l) __no_thread_safety_analysis
{
	migrate_disable();
	spin_lock(&l->lock);
}
static inline void local_unlock(local_lock_t *l) __releases(l) __no_thread_safety_analysis
{
	spin_unlock(&l->lock);
	migrate_enable();
}
