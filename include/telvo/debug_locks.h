#pragma once
/*
 * Lock debugging: the switch that turns it off after its first report, and
 * the checks of the debug builds (CONFIG_DEBUG_LOCKING): a sleeping lock
 * taken where its holder could not sleep, and lockdep_assert_held.
 */
#include <telvo/compiler.h>
#include <telvo/thread_safety.h>

extern "C" {
extern int debug_locks;
extern int debug_locks_silent;
int debug_locks_off(void);

// Lock rules broken so far; each is counted, only the first is reported.
extern unsigned int lock_rule_breaks;
// A sleeping lock is about to be taken: reports a caller that may not sleep.
void sleeping_lock_check(const char *name);
// The lock that expr names was not held.
void lock_not_held(const char *expr);
}

// For the analysis: the lock is held from here on.
template <typename L> static inline void lock_assume_held(const L *lock) __asserts_held(lock) {}

#ifdef CONFIG_DEBUG_LOCKING
#define lockdep_assert_held(l)                          \
	do {                                            \
		if (unlikely(!lock_is_held(l)))         \
			lock_not_held(#l);              \
		lock_assume_held(l);                    \
	} while (0)
#else
#define lockdep_assert_held(l) lock_assume_held(l)
#endif
