// Out-of-line parts of the saturating reference counts.
#include <telvo/refcount.h>
#include <telvo/bug.h>

#define REFCOUNT_WARN(str) WARN_ONCE(1, "refcount_t: " str ".\n")

// Saturate first, then warn: the count is safe before anything is printed.
extern "C" void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t)
{
	refcount_set(r, REFCOUNT_SATURATED);

	switch (t) {
	case REFCOUNT_ADD_NOT_ZERO_OVF:
		REFCOUNT_WARN("saturated; leaking memory");
		break;
	case REFCOUNT_ADD_OVF:
		REFCOUNT_WARN("saturated; leaking memory");
		break;
	case REFCOUNT_ADD_UAF:
		REFCOUNT_WARN("addition on 0; use-after-free");
		break;
	case REFCOUNT_SUB_UAF:
		REFCOUNT_WARN("underflow; use-after-free");
		break;
	case REFCOUNT_DEC_LEAK:
		REFCOUNT_WARN("decrement hit 0; leaking memory");
		break;
	default:
		REFCOUNT_WARN("unknown saturation event!?");
	}
}

extern "C" bool refcount_dec_if_one(refcount_t *r)
{
	int val = 1;

	return __atomic_compare_exchange_n(&r->refs.counter, &val, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

extern "C" bool refcount_dec_not_one(refcount_t *r)
{
	unsigned int n, val = (unsigned int)atomic_read(&r->refs);

	do {
		if (unlikely(val == (unsigned int)REFCOUNT_SATURATED))
			return true;
		if (val == 1)
			return false;
		n = val - 1;
		if (n > val) {
			WARN_ONCE(n > val, "refcount_t: underflow; use-after-free.\n");
			return true;
		}
	} while (!__atomic_compare_exchange_n((unsigned int *)&r->refs.counter, &val, n, false, __ATOMIC_RELEASE,
					      __ATOMIC_RELAXED));
	return true;
}

extern "C" bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock) __no_thread_safety_analysis
{
	if (refcount_dec_not_one(r))
		return false;

	mutex_lock(lock);
	if (!refcount_dec_and_test(r)) {
		mutex_unlock(lock);
		return false;
	}
	return true;
}

extern "C" bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock) __no_thread_safety_analysis
{
	if (refcount_dec_not_one(r))
		return false;

	spin_lock(lock);
	if (!refcount_dec_and_test(r)) {
		spin_unlock(lock);
		return false;
	}
	return true;
}

extern "C" bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags) __no_thread_safety_analysis
{
	if (refcount_dec_not_one(r))
		return false;

	spin_lock_irqsave(lock, *flags);
	if (!refcount_dec_and_test(r)) {
		spin_unlock_irqrestore(lock, *flags);
		return false;
	}
	return true;
}
