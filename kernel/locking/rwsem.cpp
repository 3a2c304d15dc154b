// Reader-writer semaphores on the reader-writer base, sleeping with
// schedule in the caller's state.
#include <telvo/rwsem.h>
#include <telvo/sched.h>
#include <telvo/wait.h>
#include "rwbase_rt_common.h"

namespace {

using rwsem_base = rwbase<rwbase_flavour::rwsem>;

int rwsem_read_lock(struct rw_semaphore *sem, unsigned int state)
{
	might_sleep_lock(&sem->rwbase.rtmutex.wait_lock);
	return rwsem_base::read_lock(&sem->rwbase, state);
}

int rwsem_write_lock(struct rw_semaphore *sem, unsigned int state)
{
	might_sleep_lock(&sem->rwbase.rtmutex.wait_lock);
	return rwsem_base::write_lock(&sem->rwbase, state);
}

} // namespace

extern "C" void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key)
{
	(void)key;
	__init_rwbase_rt(&sem->rwbase, name);
}

extern "C" void down_read(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	(void)rwsem_read_lock(sem, TASK_UNINTERRUPTIBLE);
}

extern "C" int down_read_interruptible(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	return rwsem_read_lock(sem, TASK_INTERRUPTIBLE);
}

extern "C" int down_read_killable(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	return rwsem_read_lock(sem, TASK_STATE_KILLABLE);
}

extern "C" int down_read_trylock(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	return rwsem_base::read_trylock(&sem->rwbase);
}

extern "C" void up_read(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	rwsem_base::read_unlock(&sem->rwbase, TASK_NORMAL);
}

extern "C" void down_write(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	(void)rwsem_write_lock(sem, TASK_UNINTERRUPTIBLE);
}

extern "C" int down_write_killable(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	return rwsem_write_lock(sem, TASK_STATE_KILLABLE);
}

extern "C" int down_write_trylock(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	return rwsem_base::write_trylock(&sem->rwbase);
}

extern "C" void up_write(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	rwsem_base::write_unlock(&sem->rwbase);
}

extern "C" void downgrade_write(struct rw_semaphore *sem) __no_thread_safety_analysis
{
	rwsem_base::write_downgrade(&sem->rwbase);
}
