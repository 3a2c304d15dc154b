#pragma once
// Atomic integers and memory barriers. The compiler's atomic built-ins give
// exclusive-monitor loops on ARMv7 and the same semantics on the host.
#include <telvo/types.h>
#include <telvo/compiler.h>

typedef struct { int counter; } atomic_t;
typedef struct { s64 counter; } atomic64_t;
typedef struct { long counter; } atomic_long_t;

#define ATOMIC_INIT(i) { (i) }
#define ATOMIC64_INIT(i) { (i) }
#define ATOMIC_LONG_INIT(i) { (i) }

#define smp_mb() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define smp_rmb() __atomic_thread_fence(__ATOMIC_ACQUIRE)
#define smp_wmb() __atomic_thread_fence(__ATOMIC_RELEASE)
#define mb() smp_mb()
#define rmb() smp_rmb()
#define wmb() smp_wmb()
#define smp_mb__before_atomic() smp_mb()
#define smp_mb__after_atomic() smp_mb()
#define smp_load_acquire(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define smp_store_release(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)
#define smp_store_mb(var, value) do { WRITE_ONCE(var, value); smp_mb(); } while (0)

// Operations without a return value and the _relaxed forms are unordered;
// operations that return a value are fully ordered.
#define TELVO_ATOMIC_OPS(pfx, A, T)                                                                         \
	static inline T pfx##_read(const A *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); }   \
	static inline T pfx##_read_acquire(const A *v) { return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE); } \
	static inline void pfx##_set(A *v, T i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); }    \
	static inline void pfx##_set_release(A *v, T i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELEASE); } \
	static inline void pfx##_add(T i, A *v) { __atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED); }  \
	static inline void pfx##_sub(T i, A *v) { __atomic_fetch_sub(&v->counter, i, __ATOMIC_RELAXED); }  \
	static inline void pfx##_inc(A *v) { pfx##_add(1, v); }                                             \
	static inline void pfx##_dec(A *v) { pfx##_sub(1, v); }                                             \
	static inline void pfx##_and(T i, A *v) { __atomic_fetch_and(&v->counter, i, __ATOMIC_RELAXED); }  \
	static inline void pfx##_or(T i, A *v) { __atomic_fetch_or(&v->counter, i, __ATOMIC_RELAXED); }    \
	static inline T pfx##_add_return(T i, A *v) { return __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T pfx##_sub_return(T i, A *v) { return __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T pfx##_add_return_relaxed(T i, A *v) { return __atomic_add_fetch(&v->counter, i, __ATOMIC_RELAXED); } \
	static inline T pfx##_inc_return(A *v) { return pfx##_add_return(1, v); }                            \
	static inline T pfx##_dec_return(A *v) { return pfx##_sub_return(1, v); }                            \
	static inline T pfx##_fetch_add(T i, A *v) { return __atomic_fetch_add(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T pfx##_fetch_sub(T i, A *v) { return __atomic_fetch_sub(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T pfx##_fetch_add_relaxed(T i, A *v) { return __atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED); } \
	static inline T pfx##_fetch_sub_release(T i, A *v) { return __atomic_fetch_sub(&v->counter, i, __ATOMIC_RELEASE); } \
	static inline T pfx##_fetch_or(T i, A *v) { return __atomic_fetch_or(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T pfx##_fetch_and(T i, A *v) { return __atomic_fetch_and(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static inline T pfx##_xchg(A *v, T i) { return __atomic_exchange_n(&v->counter, i, __ATOMIC_SEQ_CST); } \
	[[nodiscard]] static inline bool pfx##_dec_and_test(A *v) { return pfx##_sub_return(1, v) == 0; }    \
	[[nodiscard]] static inline bool pfx##_inc_and_test(A *v) { return pfx##_add_return(1, v) == 0; }    \
	[[nodiscard]] static inline bool pfx##_sub_and_test(T i, A *v) { return pfx##_sub_return(i, v) == 0; } \
	static inline T pfx##_cmpxchg(A *v, T old, T n)                                                     \
	{                                                                                                   \
		__atomic_compare_exchange_n(&v->counter, &old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
		return old;                                                                                 \
	}                                                                                                   \
	static inline bool pfx##_try_cmpxchg(A *v, T *old, T n)                                             \
	{                                                                                                   \
		return __atomic_compare_exchange_n(&v->counter, old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
	}                                                                                                   \
	static inline bool pfx##_try_cmpxchg_relaxed(A *v, T *old, T n)                                     \
	{                                                                                                   \
		return __atomic_compare_exchange_n(&v->counter, old, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED); \
	}                                                                                                   \
	static inline bool pfx##_add_unless(A *v, T a, T u)                                                 \
	{                                                                                                   \
		T c = pfx##_read(v);                                                                        \
		do {                                                                                        \
			if (c == u)                                                                         \
				return false;                                                               \
		} while (!pfx##_try_cmpxchg(v, &c, c + a));                                                 \
		return true;                                                                                \
	}                                                                                                   \
	static inline bool pfx##_inc_not_zero(A *v) { return pfx##_add_unless(v, 1, 0); }

TELVO_ATOMIC_OPS(atomic, atomic_t, int)
TELVO_ATOMIC_OPS(atomic64, atomic64_t, s64)
TELVO_ATOMIC_OPS(atomic_long, atomic_long_t, long)
#undef TELVO_ATOMIC_OPS

// Plain-variable forms used by lock-free code.
#define xchg(p, v) __atomic_exchange_n((p), (v), __ATOMIC_SEQ_CST)
#define cmpxchg(p, o, n) ({ __typeof__(*(p)) __o = (o); \
	__atomic_compare_exchange_n((p), &__o, (n), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); __o; })
#define try_cmpxchg(p, po, n) \
	__atomic_compare_exchange_n((p), (po), (n), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)
