#pragma once
/*
 * Lock annotations for clang's thread-safety analysis (-Wthread-safety):
 * which lock guards a field, which locks a function needs, takes or drops.
 * The host build with clang checks them; under GCC they are empty.
 */
#if defined(__clang__)
#define __ts_attr(x) __attribute__((x))
#else
#define __ts_attr(x)
#endif

// A type whose objects are locks (or lock-like sections).
#define __capability(name) __ts_attr(capability(name))
// A guard object that holds a lock for its scope.
#define __scoped_capability __ts_attr(scoped_lockable)
// The field is read and written only with the lock held.
#define __guarded_by(lock) __ts_attr(guarded_by(lock))
// The object the pointer field points to is guarded by the lock.
#define __pt_guarded_by(lock) __ts_attr(pt_guarded_by(lock))
// The caller holds the lock(s) across the call.
#define __must_hold(...) __ts_attr(requires_capability(__VA_ARGS__))
// The function takes the lock(s) and returns with them held.
#define __acquires(...) __ts_attr(acquire_capability(__VA_ARGS__))
// The function releases the lock(s) the caller held.
#define __releases(...) __ts_attr(release_capability(__VA_ARGS__))
// The function takes the lock(s) when it returns ret.
#define __cond_acquires(ret, ...) __ts_attr(try_acquire_capability(ret, __VA_ARGS__))
// The same for a shared (reader) hold.
#define __acquires_shared(...) __ts_attr(acquire_shared_capability(__VA_ARGS__))
#define __releases_shared(...) __ts_attr(release_shared_capability(__VA_ARGS__))
#define __cond_acquires_shared(ret, ...) __ts_attr(try_acquire_shared_capability(ret, __VA_ARGS__))
// The caller must not hold the lock (the function takes it itself).
#define __must_not_hold(...) __ts_attr(locks_excluded(__VA_ARGS__))
// After the call the lock counts as held (a checked assertion).
#define __asserts_held(...) __ts_attr(assert_capability(__VA_ARGS__))
// The function returns a reference to this lock.
#define __lock_returned(lock) __ts_attr(lock_returned(lock))
// Locking here is beyond the analysis (start-up, hand-over across calls).
#define __no_thread_safety_analysis __ts_attr(no_thread_safety_analysis)
