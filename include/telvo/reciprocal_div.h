#pragma once
/*
 * Division by an invariant divisor as a multiply and shifts:
 * a / d = (t + ((a - t) >> sh1)) >> sh2 with t = (a x m) >> 32.
 */
#include <telvo/types.h>

struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

// For a precision of prec bits: m, post-shift sh, ceil(log2 d) and whether
// the true multiplier needs 33 bits.
struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;
};

extern "C" {
struct reciprocal_value reciprocal_value(u32 d);
struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);
}

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = (u32)(((u64)a * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}
