// Multipliers that replace division by an invariant divisor.
#include <telvo/reciprocal_div.h>
#include <telvo/math64.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>

static inline int fls32(u32 x) { return x ? 32 - __builtin_clz(x) : 0; }

extern "C" struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	u64 m;
	int l;

	l = fls32(d - 1); // ceil(log2 d)
	m = ((1ULL << 32) * ((1ULL << l) - d));
	do_div(m, d);
	++m;
	R.m = (u32)m;
	R.sh1 = (u8)min(l, 1);
	R.sh2 = (u8)max(l - 1, 0);
	return R;
}

extern "C" struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R;
	u32 l, post_shift;
	u64 mhigh, mlow;

	l = (u32)fls32(d - 1);

	// 2^(32 + l) does not fit 64 bits: the caller must handle such divisors
	// (d above 2^31, or 0) itself. Nothing is computed for them.
	if (WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d, "reciprocal_value_adv")) {
		R.m = 0;
		R.sh = 0;
		R.exp = 32;
		R.is_wide_m = false;
		return R;
	}

	post_shift = l;
	mlow = 1ULL << (32 + l);
	do_div(mlow, d);
	mhigh = (1ULL << (32 + l)) + (1ULL << (32 + l - prec));
	do_div(mhigh, d);

	for (; post_shift > 0; post_shift--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;

		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}

	R.m = (u32)mhigh;
	R.sh = (u8)post_shift;
	R.exp = (u8)l;
	R.is_wide_m = mhigh > U32_MAX;
	return R;
}
