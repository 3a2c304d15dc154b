#pragma once
// Small helpers used everywhere: container_of, array sizes, min/max, alignment.
#include <telvo/types.h>
#include <telvo/compiler.h>
#ifdef __cplusplus
#include <type_traits>
#endif

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
// The masks take x's type without its qualifiers ((x) + 0), so that a const
// operand gives no qualified cast.
#define ALIGN(x, a) (((x) + ((a) - 1)) & ~((__typeof__((x) + 0))(a) - 1))
#define ALIGN_DOWN(x, a) ((x) & ~((__typeof__((x) + 0))(a) - 1))
#define IS_ALIGNED(x, a) (((x) & ((__typeof__((x) + 0))(a) - 1)) == 0)
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define BIT(n) (1UL << (n))
#define BIT_ULL(n) (1ULL << (n))
#define GENMASK(h, l) (((~0UL) - (1UL << (l)) + 1) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
// Plain constant expressions, so that they also work in #if.
#define U8_MAX 0xffU
#define S8_MAX 127
#define S8_MIN (-128)
#define U16_MAX 0xffffU
#define S16_MAX 32767
#define S16_MIN (-32768)
#define U32_MAX 0xffffffffU
#define S32_MAX 0x7fffffff
#define S32_MIN (-S32_MAX - 1)
#define U64_MAX 0xffffffffffffffffULL
#define S64_MAX 0x7fffffffffffffffLL
#define S64_MIN (-S64_MAX - 1)
#ifndef INT_MAX
#define INT_MAX __INT_MAX__
#endif
#ifndef INT_MIN
#define INT_MIN (-INT_MAX - 1)
#endif
#ifndef UINT_MAX
#define UINT_MAX (INT_MAX * 2U + 1U)
#endif
#ifndef LONG_MAX
#define LONG_MAX __LONG_MAX__
#endif
#ifndef LONG_MIN
#define LONG_MIN (-LONG_MAX - 1L)
#endif
#ifndef ULONG_MAX
#define ULONG_MAX (LONG_MAX * 2UL + 1UL)
#endif
#ifndef LLONG_MAX
#define LLONG_MAX __LONG_LONG_MAX__
#endif
#ifndef LLONG_MIN
#define LLONG_MIN (-LLONG_MAX - 1LL)
#endif
#ifndef ULLONG_MAX
#define ULLONG_MAX (LLONG_MAX * 2ULL + 1ULL)
#endif

#ifdef __cplusplus
template <typename T> constexpr T min(T a, T b) { return a < b ? a : b; }
template <typename T> constexpr T max(T a, T b) { return a > b ? a : b; }
template <typename T> constexpr T clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// container_of: from a pointer to a member back to the structure that embeds it.
// The pointer must point to the member's own type (qualifiers aside) or be void *;
// a pointer to anything else, even a base class, is refused at compile time.
template <typename P, typename M>
inline constexpr bool __container_of_ok =
	std::is_void_v<std::remove_cv_t<std::remove_pointer_t<std::decay_t<P>>>> ||
	std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::decay_t<P>>>, std::remove_cv_t<M>> ||
	(std::is_array_v<M> &&
	 std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::decay_t<P>>>, std::remove_cv_t<std::remove_extent_t<M>>>);

#define container_of(ptr, type, member) ({                                                       \
	static_assert(__container_of_ok<decltype(ptr), decltype(((type *)0)->member)>,             \
		      "pointer type mismatch in container_of()");                                    \
	(type *)((char *)(void *)(ptr) - __builtin_offsetof(type, member)); })
#define container_of_const(ptr, type, member) ((const type *)container_of(ptr, type, member))
#endif
