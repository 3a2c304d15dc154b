#pragma once
/*
 * Counting semaphores: up to count units are handed out; a task that finds
 * none sleeps in a first-in, first-out queue. up gives its unit straight to
 * the longest waiter, so count stays 0 while anybody waits. No owner, no
 * priority inheritance: any task may release.
 */
#include <telvo/spinlock.h>
#include <telvo/list.h>

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;
	struct list_head wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n) { __RAW_SPIN_LOCK_INIT(#name), (n), LIST_HEAD_INIT((name).wait_list) }
#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

static inline void __sema_init(struct semaphore *sem, int val, const char *name)
{
	__raw_spin_lock_init(&sem->lock, name);
	sem->count = (unsigned int)val;
	INIT_LIST_HEAD(&sem->wait_list);
}
#define sema_init(sem, val) __sema_init((sem), (val), #sem)

extern "C" {
void down(struct semaphore *sem);
// 0, or -EINTR for a signal (any for the interruptible form, SIGKILL for
// the killable one); no unit is taken then.
[[nodiscard]] int down_interruptible(struct semaphore *sem);
[[nodiscard]] int down_killable(struct semaphore *sem);
// 0, or -ETIME when no unit came within timeout jiffies.
[[nodiscard]] int down_timeout(struct semaphore *sem, long timeout);
// 0 when taken, 1 when no unit was free (the inverse of other trylocks).
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);
}
