/*
 * 64-bit division built from 64-by-32 steps (do_div), so that the image
 * needs no 64-by-64 divide routine.
 */
#include <telvo/math64.h>
#include <telvo/kernel.h>

#if !(defined(__arm__) && __has_include(<asm/div64.h>))
// Shift-and-subtract fallback for architectures without their own do_div.
extern "C" u32 __div64_32(u64 *n, u32 base)
{
	u64 rem = *n;
	u64 b = base;
	u64 res, d = 1;
	u32 high = (u32)(rem >> 32);

	// The quotient's high word, from the dividend's high word alone.
	res = 0;
	if (high >= base) {
		high /= base;
		res = (u64)high << 32;
		rem -= (u64)(high * base) << 32;
	}

	while ((s64)b > 0 && b < rem) {
		b = b + b;
		d = d + d;
	}

	do {
		if (rem >= b) {
			rem -= b;
			res += d;
		}
		b >>= 1;
		d >>= 1;
	} while (d);

	*n = res;
	return (u32)rem;
}
#endif

// The remainder takes the sign of the dividend.
extern "C" s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	u64 quotient;
	u32 abs_divisor = divisor < 0 ? 0u - (u32)divisor : (u32)divisor;
	u32 rem;

	if (dividend < 0) {
		quotient = div_u64_rem(0 - (u64)dividend, abs_divisor, &rem);
		*remainder = -(s32)rem;
		if (divisor > 0)
			quotient = 0 - quotient;
	} else {
		quotient = div_u64_rem((u64)dividend, abs_divisor, &rem);
		*remainder = (s32)rem;
		if (divisor < 0)
			quotient = 0 - quotient;
	}
	return (s64)quotient;
}

static inline int fls32(u32 x) { return x ? 32 - __builtin_clz(x) : 0; }

/*
 * A divisor wider than 32 bits: divide both by 2^n so that the divisor fits
 * 32 bits; the estimate is then at most one too large, which one step
 * down and one conditional step up correct.
 */
extern "C" u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	u32 high = (u32)(divisor >> 32);
	u64 quot;

	if (high == 0) {
		u32 rem32;
		quot = div_u64_rem(dividend, (u32)divisor, &rem32);
		*remainder = rem32;
	} else {
		int n = fls32(high);
		quot = div_u64(dividend >> n, (u32)(divisor >> n));

		if (quot != 0)
			quot--;

		*remainder = dividend - quot * divisor;
		if (*remainder >= divisor) {
			quot++;
			*remainder -= divisor;
		}
	}
	return quot;
}

extern "C" u64 div64_u64(u64 dividend, u64 divisor)
{
	u64 rem;
	return div64_u64_rem(dividend, divisor, &rem);
}

extern "C" s64 div64_s64(s64 dividend, s64 divisor)
{
	u64 a = dividend < 0 ? 0 - (u64)dividend : (u64)dividend;
	u64 b = divisor < 0 ? 0 - (u64)divisor : (u64)divisor;
	u64 quot = div64_u64(a, b);

	// Negative when the signs differ.
	return (s64)((dividend < 0) != (divisor < 0) ? 0 - quot : quot);
}

// For quotients known to be small: repeated subtraction beats a division.
extern "C" u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;

	while (dividend >= divisor) {
		// Keep the compiler from turning the loop back into a division.
		__asm__("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}

static inline int ilog2_u64(u64 x) { return x ? 63 - __builtin_clzll(x) : -1; }

/*
 * a x b / c, exact whenever the quotient fits 64 bits; a larger quotient
 * is not detected (its low 64 bits are returned). The product is formed in
 * two 64-bit words and divided one bit at a time, so no precision is
 * dropped: dropping low bits of b and c to make a x b fit, as a cheaper
 * method would, can be off by half the result (a = b = 2^63 - 1, c = 2^63).
 */
extern "C" u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c)
{
	if (ilog2_u64(a) + ilog2_u64(b) <= 62)
		return div64_u64(a * b, c);

	// 128-bit product hi:lo from 32-bit halves.
	u64 a_lo = (u32)a, a_hi = a >> 32, b_lo = (u32)b, b_hi = b >> 32;
	u64 p0 = a_lo * b_lo, p1 = a_lo * b_hi, p2 = a_hi * b_lo, p3 = a_hi * b_hi;
	u64 mid = (p0 >> 32) + (u32)p1 + (u32)p2;
	u64 lo = (mid << 32) | (u32)p0;
	u64 hi = p3 + (p1 >> 32) + (p2 >> 32) + (mid >> 32);

	// The part of hi that c divides belongs to quotient bits above 64.
	u64 r, q = 0;
	div64_u64_rem(hi, c, &r);
	for (int i = 0; i < 64; i++) {
		u64 carry = r >> 63;
		r = (r << 1) | (lo >> 63);
		lo <<= 1;
		q <<= 1;
		if (carry || r >= c) {
			r -= c;
			q |= 1;
		}
	}
	return q;
}
