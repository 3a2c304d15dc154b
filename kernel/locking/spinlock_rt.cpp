/*
 * Sleeping spinlocks and rwlocks of the real-time kernel: spinlock_t on the
 * rt_mutex core in its sleeping-spinlock flavour, rwlock_t on the
 * reader-writer base. A holder is preemptible but keeps its CPU and stays
 * inside an RCU read-side section, as a spinning holder would; a waiter
 * keeps its own sleep state in saved_state and never heeds signals.
 */
#include <telvo/spinlock.h>
#include <telvo/rwlock.h>
#include <telvo/rcupdate.h>
#include "rtmutex_common.h"
#include "rwbase_rt_common.h"

namespace {

using rwlock_base = rwbase<rwbase_flavour::rtlock>;

// After every acquisition, and undone before every release.
inline void rtlock_enter(void)
{
	rcu_read_lock();
	migrate_disable();
}

inline void rtlock_leave(void)
{
	migrate_enable();
	rcu_read_unlock();
}

} // namespace

extern "C" void rt_spin_lock(spinlock_t *lock) __no_thread_safety_analysis
{
	might_sleep_lock(&lock->lock.wait_lock);
	rtlock_lock(&lock->lock);
	rtlock_enter();
}

extern "C" void rt_spin_unlock(spinlock_t *lock) __no_thread_safety_analysis
{
	rtlock_leave();
	rt_mutex_base_unlock(&lock->lock);
}

extern "C" int rt_spin_trylock(spinlock_t *lock) __no_thread_safety_analysis
{
	if (!rtlock_trylock(&lock->lock))
		return 0;
	rtlock_enter();
	return 1;
}

extern "C" int rt_spin_trylock_bh(spinlock_t *lock) __no_thread_safety_analysis
{
	local_bh_disable();
	if (rt_spin_trylock(lock))
		return 1;
	local_bh_enable();
	return 0;
}

extern "C" void rt_spin_lock_unlock(spinlock_t *lock)
{
	rt_spin_lock(lock);
	rt_spin_unlock(lock);
}

extern "C" void rt_read_lock(rwlock_t *rwlock) __no_thread_safety_analysis
{
	might_sleep_lock(&rwlock->rwbase.rtmutex.wait_lock);
	(void)rwlock_base::read_lock(&rwlock->rwbase, TASK_RTLOCK_WAIT);
	rtlock_enter();
}

// The fast path only: with a writer about this fails without sleeping.
extern "C" int rt_read_trylock(rwlock_t *rwlock) __no_thread_safety_analysis
{
	if (!rwlock_base::read_trylock(&rwlock->rwbase))
		return 0;
	rtlock_enter();
	return 1;
}

extern "C" void rt_read_unlock(rwlock_t *rwlock) __no_thread_safety_analysis
{
	rtlock_leave();
	rwlock_base::read_unlock(&rwlock->rwbase, TASK_RTLOCK_WAIT);
}

extern "C" void rt_write_lock(rwlock_t *rwlock) __no_thread_safety_analysis
{
	might_sleep_lock(&rwlock->rwbase.rtmutex.wait_lock);
	(void)rwlock_base::write_lock(&rwlock->rwbase, TASK_RTLOCK_WAIT);
	rtlock_enter();
}

extern "C" int rt_write_trylock(rwlock_t *rwlock) __no_thread_safety_analysis
{
	if (!rwlock_base::write_trylock(&rwlock->rwbase))
		return 0;
	rtlock_enter();
	return 1;
}

extern "C" void rt_write_unlock(rwlock_t *rwlock) __no_thread_safety_analysis
{
	rcu_read_unlock();
	migrate_enable();
	rwlock_base::write_unlock(&rwlock->rwbase);
}
