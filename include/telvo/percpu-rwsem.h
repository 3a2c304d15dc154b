#pragma once
/*
 * Per-CPU rw-semaphores: a reader only counts itself on its own CPU while
 * no writer is about; a writer first switches readers to the slow path
 * (rcu_sync, one grace period), then closes the lock with block and waits
 * for the per-CPU counts to add up to zero. Readers and writers that meet a
 * writer queue on waiters, first in, first out. No wait is interruptible.
 */
#include <telvo/atomic.h>
#include <telvo/percpu.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/rcu_sync.h>
#include <telvo/rcuwait.h>
#include <telvo/wait.h>

struct lock_class_key;

struct percpu_rw_semaphore {
	struct rcu_sync rss;
	// Summed over all possible CPUs: the readers inside. One CPU's count
	// may wrap below zero: a reader may leave on another CPU.
	percpu<unsigned int> __percpu *read_count;
	// The writer waiting for the readers to drain.
	struct rcuwait writer;
	// Readers and writers kept out by another writer.
	wait_queue_head_t waiters;
	// 1 while a writer holds the lock or is taking it.
	atomic_t block;
};

extern "C" {
// 0, or -ENOMEM when the per-CPU counts cannot be had; name and key serve
// lock debugging.
[[nodiscard]] int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, struct lock_class_key *key);
// Safe on a zeroed record that was never set up.
void percpu_free_rwsem(struct percpu_rw_semaphore *sem);
// The reader slow path, entered with preemption disabled; with try it
// never sleeps and says whether the reader got in.
bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_only);
void percpu_down_write(struct percpu_rw_semaphore *sem);
void percpu_up_write(struct percpu_rw_semaphore *sem);
bool percpu_is_read_locked(struct percpu_rw_semaphore *sem);
}

#define percpu_init_rwsem(sem) __percpu_init_rwsem((sem), #sem, nullptr)

// This CPU's count; preemption is off.
static inline void percpu_rwsem_count(struct percpu_rw_semaphore *sem, int delta)
{
	unsigned int *count = this_cpu_ptr(sem->read_count);
#ifdef TELVO_HOST
	// Host threads may share a CPU number.
	(void)__atomic_add_fetch(count, (unsigned int)delta, __ATOMIC_RELAXED);
#else
	unsigned long flags;

	local_irq_save(flags);
	*count += (unsigned int)delta;
	local_irq_restore(flags);
#endif
}

/*
 * The fast path: counts delta on this CPU if no writer is about. With
 * preemption off the test and the count form one RCU read-side section,
 * which a writer's grace period waits for; the host's stand-in RCU waits
 * only for explicit sections.
 */
static inline bool percpu_rwsem_fast_count(struct percpu_rw_semaphore *sem, int delta)
{
	bool idle;

#ifdef TELVO_HOST
	rcu_read_lock();
#endif
	idle = rcu_sync_is_idle(&sem->rss);
	if (likely(idle))
		percpu_rwsem_count(sem, delta);
#ifdef TELVO_HOST
	rcu_read_unlock();
#endif
	return idle;
}

static inline void percpu_down_read(struct percpu_rw_semaphore *sem)
{
	preempt_disable();
	if (unlikely(!percpu_rwsem_fast_count(sem, 1)))
		(void)__percpu_down_read(sem, false);
	preempt_enable();
}

[[nodiscard]] static inline bool percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	bool ret = true;

	preempt_disable();
	if (unlikely(!percpu_rwsem_fast_count(sem, 1)))
		ret = __percpu_down_read(sem, true);
	preempt_enable();
	return ret;
}

static inline void percpu_up_read(struct percpu_rw_semaphore *sem)
{
	preempt_disable();
	if (unlikely(!percpu_rwsem_fast_count(sem, -1))) {
		// The section is over before a draining writer sees the count.
		smp_mb();
		percpu_rwsem_count(sem, -1);
		rcuwait_wake_up(&sem->writer);
	}
	preempt_enable();
}
