// Counting semaphores.
#include <telvo/semaphore.h>
#include <telvo/preempt.h>

// TODO: queue the caller and sleep; without a scheduler nobody else can
// release the semaphore on this CPU, so a busy wait is all there is.
extern "C" void down(struct semaphore *sem)
{
	while (down_trylock(sem))
		cpu_relax();
}

extern "C" int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	int ret = 1;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (sem->count > 0) {
		sem->count--;
		ret = 0;
	}
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return ret;
}

extern "C" void up(struct semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	sem->count++;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}
