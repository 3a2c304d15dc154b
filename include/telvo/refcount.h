#pragma once
/*
 * Saturating reference counts. A counting error never frees an object:
 * the count is pinned at REFCOUNT_SATURATED, the middle of the negative
 * range, the object leaks, and a one-time warning names the event.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>

typedef struct refcount_struct {
	atomic_t refs;
} refcount_t;

#define REFCOUNT_INIT(n) { ATOMIC_INIT(n) }
#define REFCOUNT_MAX INT_MAX
#define REFCOUNT_SATURATED (INT_MIN / 2)

enum refcount_saturation_type {
	REFCOUNT_ADD_NOT_ZERO_OVF,
	REFCOUNT_ADD_OVF,
	REFCOUNT_ADD_UAF,
	REFCOUNT_SUB_UAF,
	REFCOUNT_DEC_LEAK,
};

extern "C" {
void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t);
[[nodiscard]] bool refcount_dec_if_one(refcount_t *r);
[[nodiscard]] bool refcount_dec_not_one(refcount_t *r);
[[nodiscard]] bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock) __cond_acquires(true, lock);
[[nodiscard]] bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock) __cond_acquires(true, lock);
[[nodiscard]] bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
	__cond_acquires(true, lock);
}

static inline void refcount_set(refcount_t *r, int n) { atomic_set(&r->refs, n); }
static inline unsigned int refcount_read(const refcount_t *r) { return (unsigned int)atomic_read(&r->refs); }

// Wrapping sum, read as signed: a negative result is an overflow.
static inline bool __refcount_neg(int old, int i) { return old < 0 || (int)((unsigned int)old + (unsigned int)i) < 0; }

[[nodiscard]] static inline bool __refcount_add_not_zero(int i, refcount_t *r, int *oldp)
{
	int old = atomic_read(&r->refs);

	do {
		if (!old)
			break;
	} while (!atomic_try_cmpxchg_relaxed(&r->refs, &old, (int)((unsigned int)old + (unsigned int)i)));

	if (oldp)
		*oldp = old;
	if (unlikely(old && __refcount_neg(old, i)))
		refcount_warn_saturate(r, REFCOUNT_ADD_NOT_ZERO_OVF);
	return old;
}

// Add i unless the count is 0; false when it was 0 (the object is going away).
[[nodiscard]] static inline bool refcount_add_not_zero(int i, refcount_t *r) { return __refcount_add_not_zero(i, r, nullptr); }
[[nodiscard]] static inline bool refcount_inc_not_zero(refcount_t *r) { return __refcount_add_not_zero(1, r, nullptr); }

static inline void __refcount_add(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_add_relaxed(i, &r->refs);

	if (oldp)
		*oldp = old;
	if (unlikely(!old))
		refcount_warn_saturate(r, REFCOUNT_ADD_UAF);
	else if (unlikely(__refcount_neg(old, i)))
		refcount_warn_saturate(r, REFCOUNT_ADD_OVF);
}

static inline void refcount_add(int i, refcount_t *r) { __refcount_add(i, r, nullptr); }
static inline void refcount_inc(refcount_t *r) { __refcount_add(1, r, nullptr); }

// Decrements release what was done under the reference; the final one
// acquires, so whoever frees sees all of it.
[[nodiscard]] static inline bool __refcount_sub_and_test(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_sub_release(i, &r->refs);

	if (oldp)
		*oldp = old;
	if (old == i) {
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		return true;
	}
	if (unlikely(old < 0 || (int)((unsigned int)old - (unsigned int)i) < 0))
		refcount_warn_saturate(r, REFCOUNT_SUB_UAF);
	return false;
}

// True when the count reached 0: the caller frees the object.
[[nodiscard]] static inline bool refcount_sub_and_test(int i, refcount_t *r) { return __refcount_sub_and_test(i, r, nullptr); }
[[nodiscard]] static inline bool refcount_dec_and_test(refcount_t *r) { return __refcount_sub_and_test(1, r, nullptr); }

// A decrement that must not reach 0 (someone else holds the last reference).
static inline void refcount_dec(refcount_t *r)
{
	if (unlikely(atomic_fetch_sub_release(1, &r->refs) <= 1))
		refcount_warn_saturate(r, REFCOUNT_DEC_LEAK);
}
