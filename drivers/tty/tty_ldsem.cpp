// The line-discipline semaphore: a reader/writer lock that prefers
// writers, grants readers in batches and waits with a timeout.
#include <telvo/tty_ldisc.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/guard.h>
#include <telvo/list.h>

namespace {

long ldsem_atomic_update(long delta, struct ld_semaphore *sem)
{
	return atomic_long_add_return(delta, &sem->count);
}

// Turns count from *old into n if it still is *old.
bool ldsem_cmpxchg(long *old, long n, struct ld_semaphore *sem)
{
	return atomic_long_try_cmpxchg(&sem->count, old, n);
}

void __ldsem_wake_readers(struct ld_semaphore *sem)
{
	struct ldsem_waiter *waiter, *next;
	long adjust, count;

	// One active hold and minus one wait bias for every queued reader;
	// a writer that got in first keeps the lock and we undo.
	adjust = (long)sem->wait_readers * (LDSEM_ACTIVE_BIAS - LDSEM_WAIT_BIAS);
	count = atomic_long_add_return(adjust, &sem->count);
	do {
		if (count > 0)
			break;
		if (atomic_long_try_cmpxchg(&sem->count, &count, count - adjust))
			return;
	} while (1);

	list_for_each_entry_safe(waiter, next, &sem->read_wait, list) {
		struct task_struct *tsk = waiter->task;

		smp_store_release(&waiter->task, nullptr);
		wake_up_process(tsk);
		put_task_struct(tsk);
	}
	INIT_LIST_HEAD(&sem->read_wait);
	sem->wait_readers = 0;
}

int writer_trylock(struct ld_semaphore *sem)
{
	// Only wakers hold the wait lock here; add an active hold and keep it
	// if we are the only one.
	long count = atomic_long_add_return(LDSEM_ACTIVE_BIAS, &sem->count);

	do {
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS)
			return 1;
		if (atomic_long_try_cmpxchg(&sem->count, &count, count - LDSEM_ACTIVE_BIAS))
			return 0;
	} while (1);
}

void __ldsem_wake_writer(struct ld_semaphore *sem)
{
	struct ldsem_waiter *waiter = list_entry(sem->write_wait.next, struct ldsem_waiter, list);

	// The woken writer competes for the lock itself.
	wake_up_process(waiter->task);
}

// Called with wait_lock held after a release left waiters and no holder.
void __ldsem_wake(struct ld_semaphore *sem)
{
	if (!list_empty(&sem->write_wait))
		__ldsem_wake_writer(sem);
	else if (!list_empty(&sem->read_wait))
		__ldsem_wake_readers(sem);
}

int down_read_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	long adjust = -LDSEM_ACTIVE_BIAS + LDSEM_WAIT_BIAS;

	raw_spin_lock_irq(&sem->wait_lock);
	// Turn the attempt into waiting; if the lock was freed meanwhile,
	// hold it instead.
	do {
		if (ldsem_cmpxchg(&count, count + adjust, sem)) {
			count += adjust;
			break;
		}
		if (count > 0) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->read_wait);
	sem->wait_readers++;
	waiter.task = current;
	get_task_struct(current);

	if ((count & LDSEM_ACTIVE_MASK) == 0)
		__ldsem_wake(sem);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		raw_spin_unlock_irq(&sem->wait_lock);
		if (!smp_load_acquire(&waiter.task))
			break;
		if (!timeout)
			break;
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TASK_RUNNING);

	if (!timeout) {
		// Still queued: take ourselves off; granted meanwhile: we hold it.
		raw_spin_lock_irq(&sem->wait_lock);
		if (waiter.task) {
			atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
			sem->wait_readers--;
			list_del(&waiter.list);
			raw_spin_unlock_irq(&sem->wait_lock);
			put_task_struct(waiter.task);
			return 0;
		}
		raw_spin_unlock_irq(&sem->wait_lock);
	}
	return 1;
}

int down_write_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	long adjust = -LDSEM_ACTIVE_BIAS;
	int locked = 0;

	raw_spin_lock_irq(&sem->wait_lock);
	// Keep only the wait bias of the attempt, unless the lock came free.
	do {
		if (ldsem_cmpxchg(&count, count + adjust, sem))
			break;
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->write_wait);
	waiter.task = current;

	set_current_state(TASK_UNINTERRUPTIBLE);
	for (;;) {
		if (!timeout)
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->wait_lock);
		set_current_state(TASK_UNINTERRUPTIBLE);
		locked = writer_trylock(sem);
		if (locked)
			break;
	}

	if (!locked)
		atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
	list_del(&waiter.list);

	// Readers that queued behind this writer must not stay asleep once it
	// gives up and no other writer is waiting.
	if (!locked && list_empty(&sem->write_wait))
		__ldsem_wake_readers(sem);

	raw_spin_unlock_irq(&sem->wait_lock);
	__set_current_state(TASK_RUNNING);
	return locked;
}

} // namespace

extern "C" void ldsem_wake(struct ld_semaphore *sem)
{
	Guard<raw_spinlock_t, IrqSave> guard(&sem->wait_lock);
	__ldsem_wake(sem);
}

extern "C" void __init_ldsem(struct ld_semaphore *sem, const char *name, struct lock_class_key *key)
{
	(void)name;
	(void)key;
	atomic_long_set(&sem->count, LDSEM_UNLOCKED);
	sem->wait_readers = 0;
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->read_wait);
	INIT_LIST_HEAD(&sem->write_wait);
}

// In the lock text, so that a sleeper's wait channel is its caller.
extern "C" __section(".spinlock.text") noinline int ldsem_down_read(struct ld_semaphore *sem, long timeout)
{
	long count;

	count = ldsem_atomic_update(LDSEM_READ_BIAS, sem);
	if (count <= 0)
		return down_read_failed(sem, count, timeout);
	return 1;
}

extern "C" int ldsem_down_read_trylock(struct ld_semaphore *sem)
{
	return __ldsem_down_read_trylock(sem);
}

extern "C" __section(".spinlock.text") noinline int ldsem_down_write(struct ld_semaphore *sem, long timeout)
{
	long count;

	count = ldsem_atomic_update(LDSEM_WRITE_BIAS, sem);
	if ((count & LDSEM_ACTIVE_MASK) != LDSEM_ACTIVE_BIAS)
		return down_write_failed(sem, count, timeout);
	return 1;
}

extern "C" int ldsem_down_write_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);

	while ((count & LDSEM_ACTIVE_MASK) == 0) {
		if (ldsem_cmpxchg(&count, count + LDSEM_WRITE_BIAS, sem))
			return 1;
	}
	return 0;
}

extern "C" void ldsem_up_read(struct ld_semaphore *sem)
{
	__ldsem_up_read(sem);
}

extern "C" void ldsem_up_write(struct ld_semaphore *sem)
{
	long count = ldsem_atomic_update(-LDSEM_WRITE_BIAS, sem);

	if (count < 0)
		ldsem_wake(sem);
}
