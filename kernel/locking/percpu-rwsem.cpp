/*
 * Per-CPU rw-semaphores: the slow paths. A writer holds block; a reader
 * that counted itself and then finds block set backs out. Whoever is kept
 * out queues on waiters, and the unlocking writer admits the first writer
 * or a run of readers on their behalf.
 */
#include <telvo/percpu-rwsem.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/kthread.h>
#include <telvo/errno.h>
#include <telvo/slab.h>
#include "contention.h"

namespace {

// Marks a reader's entry on waiters (the flag the wait queue leaves to
// its users).
constexpr unsigned int WQ_FLAG_PERCPU_READER = 0x08;

// Preemption off. The full barrier after the count pairs with the writer's
// exchange of block: either the writer sees this count or this sees block.
bool __percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	percpu_rwsem_count(sem, 1);
	smp_mb();
	if (likely(!atomic_read_acquire(&sem->block)))
		return true;
	percpu_rwsem_count(sem, -1);
	// The writer may have summed while this reader was counted.
	rcuwait_wake_up(&sem->writer);
	return false;
}

bool __percpu_down_write_trylock(struct percpu_rw_semaphore *sem)
{
	if (atomic_read(&sem->block))
		return false;
	return !atomic_xchg(&sem->block, 1);
}

bool __percpu_rwsem_trylock(struct percpu_rw_semaphore *sem, bool reader)
{
	bool ret;

	if (!reader)
		return __percpu_down_write_trylock(sem);
	preempt_disable();
	ret = __percpu_down_read_trylock(sem);
	preempt_enable();
	return ret;
}

/*
 * Called for the queued waiters in order, with key the semaphore: takes the
 * lock on the waiter's behalf. Readers let the wake-up go on to the next
 * waiter; a writer, or a waiter that cannot have the lock, ends it.
 */
int percpu_rwsem_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key)
{
	bool reader = wq_entry->flags & WQ_FLAG_PERCPU_READER;
	auto *sem = static_cast<struct percpu_rw_semaphore *>(key);
	struct task_struct *p;

	(void)mode;
	(void)wake_flags;
	// A concurrent writer got it; this waiter stays queued.
	if (!__percpu_rwsem_trylock(sem, reader))
		return 1;

	p = get_task_struct(static_cast<struct task_struct *>(wq_entry->private_));
	list_del_init(&wq_entry->entry);
	// The lock is granted: the waiter may return, and its entry vanish,
	// as soon as it sees this.
	smp_store_release(&wq_entry->private_, nullptr);
	wake_up_process(p);
	put_task_struct(p);
	return !reader;
}

void percpu_rwsem_wait(struct percpu_rw_semaphore *sem, bool reader)
{
	struct wait_queue_entry wq_entry;
	bool wait;

	spin_lock_irq(&sem->waiters.lock);
	// Once more under the lock: an unlock from now on sees the entry.
	wait = !__percpu_rwsem_trylock(sem, reader);
	if (wait) {
		wq_entry.flags = WQ_ENTRY_EXCLUSIVE | (reader ? WQ_FLAG_PERCPU_READER : 0);
		wq_entry.private_ = current;
		wq_entry.func = percpu_rwsem_wake_function;
		list_add_tail(&wq_entry.entry, &sem->waiters.head);
	}
	spin_unlock_irq(&sem->waiters.lock);

	while (wait) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!smp_load_acquire(&wq_entry.private_))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

unsigned int read_count_sum(struct percpu_rw_semaphore *sem)
{
	unsigned int sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(sem->read_count, cpu));
	return sum;
}

// With block set a zero sum stays zero: a reader counting itself now sees
// block and backs out.
bool readers_active_check(struct percpu_rw_semaphore *sem)
{
	if (read_count_sum(sem))
		return false;
	// Pairs with the barrier before a leaving reader's decrement: its
	// whole section is seen.
	smp_mb();
	return true;
}

} // namespace

extern "C" int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, struct lock_class_key *key)
{
	(void)name;
	(void)key;
	sem->read_count = alloc_percpu(unsigned int);
	if (unlikely(!sem->read_count))
		return -ENOMEM;
	rcu_sync_init(&sem->rss);
	rcuwait_init(&sem->writer);
	init_waitqueue_head(&sem->waiters);
	atomic_set(&sem->block, 0);
	return 0;
}

extern "C" void percpu_free_rwsem(struct percpu_rw_semaphore *sem)
{
	// Never set up (or freed already).
	if (!sem->read_count)
		return;
	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}

extern "C" bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_only)
{
	if (__percpu_down_read_trylock(sem))
		return true;
	if (try_only)
		return false;

	trace_contention_begin(sem, LCB_F_PERCPU | LCB_F_READ);
	preempt_enable();
	percpu_rwsem_wait(sem, true);
	preempt_disable();
	trace_contention_end(sem, 0);
	return true;
}

extern "C" void percpu_down_write(struct percpu_rw_semaphore *sem)
{
	trace_contention_begin(sem, LCB_F_PERCPU | LCB_F_WRITE);
	// From here readers take the slow path.
	rcu_sync_enter(&sem->rss);
	// block excludes other writers and turns new readers away.
	if (!__percpu_down_write_trylock(sem))
		percpu_rwsem_wait(sem, false);
	rcuwait_wait_event(&sem->writer, readers_active_check(sem), TASK_UNINTERRUPTIBLE);
	trace_contention_end(sem, 0);
}

extern "C" void percpu_up_write(struct percpu_rw_semaphore *sem)
{
	atomic_set_release(&sem->block, 0);
	// The first queued writer, or the readers up to the next writer.
	__wake_up(&sem->waiters, TASK_NORMAL, 1, sem);
	// Readers return to the fast path a grace period later.
	rcu_sync_exit(&sem->rss);
}

extern "C" bool percpu_is_read_locked(struct percpu_rw_semaphore *sem)
{
	return read_count_sum(sem) && !atomic_read(&sem->block);
}
