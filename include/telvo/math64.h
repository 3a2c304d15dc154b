#pragma once
/*
 * 64-bit division for a processor without a 64-bit divide instruction.
 * do_div(n, base) divides the u64 lvalue n in place by a 32-bit base and
 * yields the remainder. All results truncate towards zero.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>

#if defined(__arm__) && __has_include(<asm/div64.h>)
#include <asm/div64.h>
#else
extern "C" u32 __div64_32(u64 *dividend, u32 divisor);
#if BITS_PER_LONG == 64
#define do_div(n, base) ({                                              \
	static_assert(sizeof(n) == 8, "do_div() needs a 64-bit dividend"); \
	u32 __base = (base);                                             \
	u32 __rem = (u32)((n) % __base);                                 \
	(n) = (n) / __base;                                              \
	__rem;                                                           \
})
#else
#define do_div(n, base) ({                                              \
	static_assert(sizeof(n) == 8, "do_div() needs a 64-bit dividend"); \
	__div64_32(&(n), (base));                                        \
})
#endif
#endif

extern "C" {
s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);
u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder);
u64 div64_u64(u64 dividend, u64 divisor);
s64 div64_s64(s64 dividend, s64 divisor);
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
u64 mul_u64_u64_div_u64(u64 a, u64 mul, u64 div);
}

// u64 by u32, with the remainder.
static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = do_div(dividend, divisor);
	return dividend;
}

static inline u64 div_u64(u64 dividend, u32 divisor)
{
	u32 remainder;
	return div_u64_rem(dividend, divisor, &remainder);
}

static inline s64 div_s64(s64 dividend, s32 divisor)
{
	s32 remainder;
	return div_s64_rem(dividend, divisor, &remainder);
}

#define DIV64_U64_ROUND_UP(ll, d) ({ u64 _tmp = (d); div64_u64((ll) + _tmp - 1, _tmp); })
#define DIV_ROUND_UP_ULL(ll, d) div_u64((u64)(ll) + (d) - 1, (d))
