#pragma once
/*
 * The priority-inheriting lock under every sleeping lock. A blocked task
 * queues a waiter in the lock's priority-ordered tree; the owner runs at
 * the priority of its most urgent waiter, and that boost travels along a
 * chain of blocked owners.
 *
 * The owner word: 0 free; a task owned; task + 1 owned with waiters (both
 * fast paths fail); 1 free with a woken top waiter that has not taken it
 * yet (every locker goes to the slow path).
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/spinlock.h>
#include <telvo/rbtree.h>
#include <telvo/thread_safety.h>

struct task_struct;
struct lock_class_key;

#define RT_MUTEX_HAS_WAITERS 1UL

// struct rt_mutex_base lives in spinlock.h, which embeds it in spinlock_t.

// The owning task (the word without its waiters bit), or NULL.
static inline struct task_struct *rt_mutex_owner(const struct rt_mutex_base *lock)
{
	unsigned long owner = (unsigned long)__atomic_load_n(&lock->owner, __ATOMIC_RELAXED);

	return (struct task_struct *)(owner & ~RT_MUTEX_HAS_WAITERS);
}

struct __capability("rt_mutex") rt_mutex {
	struct rt_mutex_base rtmutex;
};

#define __RT_MUTEX_INITIALIZER(name) { __RT_MUTEX_BASE_INITIALIZER(name) }
#define DEFINE_RT_MUTEX(name) struct rt_mutex name = __RT_MUTEX_INITIALIZER(name)

extern "C" {
void __rt_mutex_init(struct rt_mutex *lock, const char *name, struct lock_class_key *key);

void rt_mutex_lock(struct rt_mutex *lock) __acquires(lock);
[[nodiscard]] int rt_mutex_lock_interruptible(struct rt_mutex *lock) __cond_acquires(0, lock);
[[nodiscard]] int rt_mutex_lock_killable(struct rt_mutex *lock) __cond_acquires(0, lock);
[[nodiscard]] int rt_mutex_trylock(struct rt_mutex *lock) __cond_acquires(1, lock);
void rt_mutex_unlock(struct rt_mutex *lock) __releases(lock);

// The scheduler changed task's priority: requeue it and pass the change
// along the chain of owners it waits behind.
void rt_mutex_adjust_pi(struct task_struct *task);
}

#define rt_mutex_init(mutex) __rt_mutex_init((mutex), #mutex, nullptr)
static inline bool rt_mutex_is_locked(const struct rt_mutex *lock) { return rt_mutex_base_is_locked(&lock->rtmutex); }
