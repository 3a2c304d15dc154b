#pragma once
// Counting semaphores.
#include <telvo/spinlock.h>

// TODO: sleeping waiters once the scheduler exists; until then down() spins.
struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;
};

#define __SEMAPHORE_INITIALIZER(name, n) { __RAW_SPIN_LOCK_INIT(#name), (n) }
#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

static inline void __sema_init(struct semaphore *sem, int val, const char *name)
{
	__raw_spin_lock_init(&sem->lock, name);
	sem->count = (unsigned int)val;
}
#define sema_init(sem, val) __sema_init((sem), (val), #sem)

extern "C" {
void down(struct semaphore *sem);
// 0 when taken, 1 when the count was 0.
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);
}
