#pragma once
// A reference count kept under the lock it sits beside. A count of -128
// marks the object dead.
#include <telvo/spinlock.h>

struct lockref {
	spinlock_t lock;
	int count;
};

extern "C" {
void lockref_get(struct lockref *lockref);
[[nodiscard]] int lockref_put_return(struct lockref *lockref);
[[nodiscard]] int lockref_get_not_zero(struct lockref *lockref);
[[nodiscard]] int lockref_put_not_zero(struct lockref *lockref);
[[nodiscard]] int lockref_put_or_lock(struct lockref *lockref) __cond_acquires(0, &lockref->lock);
void lockref_mark_dead(struct lockref *lockref);
[[nodiscard]] int lockref_get_not_dead(struct lockref *lockref);
}

static inline bool __lockref_is_dead(const struct lockref *l) { return (int)l->count < 0; }
