#pragma once
/*
 * Embedded reference counts with a release callback: the last put calls
 * release, which frees the object the kref sits in.
 */
#include <telvo/refcount.h>
#include <telvo/mutex.h>
#include <telvo/spinlock.h>

struct kref {
	refcount_t refcount;
};

#define KREF_INIT(n) { REFCOUNT_INIT(n) }

static inline void kref_init(struct kref *kref) { refcount_set(&kref->refcount, 1); }
static inline unsigned int kref_read(const struct kref *kref) { return refcount_read(&kref->refcount); }

// The caller must already hold a reference.
static inline void kref_get(struct kref *kref) { refcount_inc(&kref->refcount); }

// Drops a reference; 1 when it was the last and release ran, else 0.
static inline int kref_put(struct kref *kref, void (*release)(struct kref *kref))
{
	if (refcount_dec_and_test(&kref->refcount)) {
		release(kref);
		return 1;
	}
	return 0;
}

// As kref_put, but release runs with the lock held (it must drop it).
static inline int kref_put_mutex(struct kref *kref, void (*release)(struct kref *kref), struct mutex *lock)
	__no_thread_safety_analysis
{
	if (refcount_dec_and_mutex_lock(&kref->refcount, lock)) {
		release(kref);
		return 1;
	}
	return 0;
}

static inline int kref_put_lock(struct kref *kref, void (*release)(struct kref *kref), spinlock_t *lock)
	__no_thread_safety_analysis
{
	if (refcount_dec_and_lock(&kref->refcount, lock)) {
		release(kref);
		return 1;
	}
	return 0;
}

// A reference only while the object is not already on its way out.
[[nodiscard]] static inline int kref_get_unless_zero(struct kref *kref)
{
	return refcount_inc_not_zero(&kref->refcount);
}
