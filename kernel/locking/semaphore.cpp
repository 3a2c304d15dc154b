// Counting semaphores.
#include <telvo/semaphore.h>
#include <telvo/preempt.h>

// TODO: queue the caller and sleep; without a scheduler nobody else can
// release the semaphore on this CPU, so a busy wait is all there is.
extern "C" void down(struct semaphore *sem)
{
	might_sleep_lock(&sem->lock);
	while (down_trylock(sem))
		cpu_relax();
}

extern "C" int down_trylock(struct semaphore *sem)
{
	Guard<raw_spinlock_t, IrqSave> guard(&sem->lock);

	if (!sem->count)
		return 1;
	sem->count--;
	return 0;
}

extern "C" void up(struct semaphore *sem)
{
	Guard<raw_spinlock_t, IrqSave> guard(&sem->lock);

	sem->count++;
}
