/*
 * The out-of-line raw spinlock functions. They lie together in the lock
 * text, so that a program counter sampled inside one of them is recognised
 * (in_lock_functions). The interrupt or bottom-half state is changed before
 * the lock is taken and restored after it is released; a failed trylock
 * undoes its preparations.
 */
#include <telvo/spinlock.h>
#include <telvo/sections.h>

#if defined(__arm__)
#define __lockfunc __section(".spinlock.text") noinline
#else
#define __lockfunc noinline
#endif

extern "C" __lockfunc void _raw_spin_lock(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	preempt_disable();
	do_raw_spin_lock(lock);
}

extern "C" __lockfunc unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	unsigned long flags;

	local_irq_save(flags);
	preempt_disable();
	do_raw_spin_lock(lock);
	return flags;
}

extern "C" __lockfunc void _raw_spin_lock_irq(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	local_irq_disable();
	preempt_disable();
	do_raw_spin_lock(lock);
}

extern "C" __lockfunc void _raw_spin_lock_bh(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	local_bh_disable();
	do_raw_spin_lock(lock);
}

extern "C" __lockfunc int _raw_spin_trylock(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	preempt_disable();
	if (do_raw_spin_trylock(lock))
		return 1;
	preempt_enable();
	return 0;
}

extern "C" __lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	local_bh_disable();
	if (do_raw_spin_trylock(lock))
		return 1;
	local_bh_enable();
	return 0;
}

extern "C" __lockfunc void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
	__no_thread_safety_analysis
{
	do_raw_spin_unlock(lock);
	local_irq_restore(flags);
	preempt_enable();
}

extern "C" __lockfunc void _raw_spin_unlock_irq(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	do_raw_spin_unlock(lock);
	local_irq_enable();
	preempt_enable();
}

extern "C" __lockfunc void _raw_spin_unlock_bh(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	do_raw_spin_unlock(lock);
	local_bh_enable();
}

extern "C" int in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}
