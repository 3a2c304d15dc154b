// Lock-combined reference counts. The lock here sleeps, so there is no
// lock-free fast path: every operation takes it.
#include <telvo/lockref.h>
#include <telvo/bug.h>

extern "C" void lockref_get(struct lockref *lockref)
{
	Guard<spinlock_t> g(&lockref->lock);
	lockref->count++;
}

extern "C" int lockref_get_not_zero(struct lockref *lockref)
{
	Guard<spinlock_t> g(&lockref->lock);
	if (lockref->count <= 0)
		return 0;
	lockref->count++;
	return 1;
}

// Never drops the last reference.
extern "C" int lockref_put_not_zero(struct lockref *lockref)
{
	Guard<spinlock_t> g(&lockref->lock);
	if (lockref->count <= 1)
		return 0;
	lockref->count--;
	return 1;
}

// Only a lock-free path could succeed here: the caller takes the slow path.
extern "C" int lockref_put_return(struct lockref *lockref) { return -1; }

// 1 after dropping a reference that was not the last; 0 with the lock held otherwise.
extern "C" int lockref_put_or_lock(struct lockref *lockref) __no_thread_safety_analysis
{
	spin_lock(&lockref->lock);
	if (lockref->count <= 1)
		return 0;
	lockref->count--;
	spin_unlock(&lockref->lock);
	return 1;
}

extern "C" void lockref_mark_dead(struct lockref *lockref)
{
	BUG_ON(!spin_is_locked(&lockref->lock));
	lockref->count = -128;
}

extern "C" int lockref_get_not_dead(struct lockref *lockref)
{
	Guard<spinlock_t> g(&lockref->lock);
	if (lockref->count < 0)
		return 0;
	lockref->count++;
	return 1;
}
