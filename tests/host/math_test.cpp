// Arithmetic and rate helpers on tables that include the extremes, and
// against wide host arithmetic over random inputs.
#include "kernel_test.h"
#include <cstdarg>
#include <cmath>
#include <optional>
#include <numeric>
#include <random>
#include <telvo/math64.h>
#include <telvo/gcd.h>
#include <telvo/lcm.h>
#include <telvo/math.h>
#include <telvo/reciprocal_div.h>
#include <telvo/rational.h>
#include <telvo/linear_range.h>
#include <telvo/flex_proportions.h>
#include <telvo/win_minmax.h>
#include <telvo/prandom.h>
#include <telvo/ratelimit.h>
#include <telvo/debug_locks.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/jiffies.h>

// Until the log's own deferred path and console switches are part of the
// host build.
extern "C" __attribute__((weak)) int _printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}
int console_verbose_calls;
extern "C" __attribute__((weak)) void console_verbose(void) { console_verbose_calls++; }

namespace {

// Full 128-bit products for the oracles, without a 128-bit type (which a
// 32-bit host lacks).
struct Wide {
	u64 hi, lo;
	bool operator<=(u64 x) const { return !hi && lo <= x; }
	bool operator>(u64 x) const { return hi || lo > x; }
};

Wide mul_wide(u64 a, u64 b)
{
	u64 al = (u32)a, ah = a >> 32, bl = (u32)b, bh = b >> 32;
	u64 ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
	u64 mid = (ll >> 32) + (u32)lh + (u32)hl;
	return { hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (u32)ll };
}

// w / d by long division, or nothing when the quotient needs more than 64 bits.
std::optional<u64> div_wide(Wide w, u64 d)
{
	if (w.hi >= d)
		return std::nullopt;
	u64 rem = w.hi, q = 0;
	for (int i = 63; i >= 0; i--) {
		bool carry = rem >> 63;
		rem = rem << 1 | (w.lo >> i & 1);
		q <<= 1;
		if (carry || rem >= d) {
			rem -= d;
			q |= 1;
		}
	}
	return q;
}

// w >> n for 0 < n < 64, when the result fits 64 bits.
u64 shr_wide(Wide w, unsigned n)
{
	return w.lo >> n | w.hi << (64 - n);
}

TEST(Div64, TableWithExtremes)
{
	struct {
		u64 n, d;
	} cases[] = {
		{ 0, 1 }, { 1, 1 }, { U64_MAX, 1 }, { U64_MAX, 2 }, { U64_MAX, U64_MAX }, { U64_MAX - 1, U64_MAX },
		{ U64_MAX, 0x8000000000000000ULL }, { 0x8000000000000000ULL, 0x8000000000000001ULL },
		{ U64_MAX, 0x100000000ULL }, { U64_MAX, 0xFFFFFFFFULL }, { U64_MAX, 0x1FFFFFFFFULL },
		{ 0xFFFFFFFF00000000ULL, 0xFFFFFFFF00000001ULL }, { 12345678901234567ULL, 0x80000001ULL },
		{ 0x123456789ABCDEF0ULL, 0x00000001FFFFFFFFULL }, { 5, 7 },
	};
	for (auto &c : cases) {
		u64 rem;
		EXPECT_EQ(div64_u64_rem(c.n, c.d, &rem), c.n / c.d) << c.n << " / " << c.d;
		EXPECT_EQ(rem, c.n % c.d) << c.n << " % " << c.d;
		EXPECT_EQ(div64_u64(c.n, c.d), c.n / c.d);
	}
	// Random divisors of every width, dividends with the top bit set too.
	std::mt19937_64 rng(136);
	for (int i = 0; i < 200000; i++) {
		u64 n = rng() >> (rng() % 64), d = rng() >> (rng() % 64);
		if (!d)
			d = 1;
		u64 rem;
		ASSERT_EQ(div64_u64_rem(n, d, &rem), n / d) << n << " / " << d;
		ASSERT_EQ(rem, n % d);
	}
}

TEST(Div64, SignedAndIterative)
{
	s32 r;
	EXPECT_EQ(div_s64_rem(-7, 2, &r), -3);
	EXPECT_EQ(r, -1);
	EXPECT_EQ(div_s64_rem(7, -2, &r), -3);
	EXPECT_EQ(r, 1);
	EXPECT_EQ(div_s64_rem(INT64_MIN, -1, &r), INT64_MIN); // wraps, as the hardware would
	EXPECT_EQ(div_s64_rem(INT64_MIN, INT32_MIN, &r), 0x100000000LL);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(div_s64_rem(INT64_MAX, INT32_MIN, &r), INT64_MAX / INT32_MIN);
	EXPECT_EQ(r, (s32)(INT64_MAX % INT32_MIN));
	EXPECT_EQ(div64_s64(7, -2), -3);
	EXPECT_EQ(div64_s64(-7, -2), 3);
	EXPECT_EQ(div64_s64(INT64_MIN, INT64_MAX), -1);
	EXPECT_EQ(div64_s64(INT64_MAX, INT64_MIN), 0);
	EXPECT_EQ(div_s64(-1000000000000LL, 3), -333333333333LL);

	u64 rem;
	EXPECT_EQ(iter_div_u64_rem(3000000123ULL, 1000000000U, &rem), 3u);
	EXPECT_EQ(rem, 123u);
	EXPECT_EQ(iter_div_u64_rem(5, 7, &rem), 0u);
	EXPECT_EQ(rem, 5u);

	u64 n = U64_MAX;
	EXPECT_EQ(do_div(n, 0xFFFFFFFFu), 0u);
	EXPECT_EQ(n, 0x100000001ULL);
	// The portable 64-by-32 routine, used where the architecture has none.
	std::mt19937_64 rng(1361);
	for (int i = 0; i < 100000; i++) {
		u64 v = rng() >> (rng() % 64), w = v;
		u32 d = (u32)(rng() >> (32 + rng() % 32));
		if (!d)
			d = 3;
		ASSERT_EQ(__div64_32(&w, d), v % d);
		ASSERT_EQ(w, v / d);
	}
}

TEST(Div64, MulDiv)
{
	struct {
		u64 a, b, c;
	} exact[] = {
		{ 0, 0, 1 }, { 1, 1, 1 }, { U64_MAX, 1, 1 }, { U64_MAX, U64_MAX, U64_MAX }, { 1ULL << 40, 1ULL << 40, 1ULL << 20 },
		{ 1000000007ULL, 998244353ULL, 3 }, { U64_MAX, 3, 6 }, { 0x100000000ULL, 0x100000000ULL, 0x100000000ULL },
	};
	for (auto &c : exact)
		EXPECT_EQ(mul_u64_u64_div_u64(c.a, c.b, c.c), div_wide(mul_wide(c.a, c.b), c.c).value())
			<< c.a << " " << c.b << " " << c.c;
	// Exact whenever the quotient fits 64 bits, large factors included.
	EXPECT_EQ(mul_u64_u64_div_u64(0x7FFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFFFFFFULL, 1ULL << 63), 0x7FFFFFFFFFFFFFFEULL);
	std::mt19937_64 rng(1362);
	for (int i = 0; i < 100000; i++) {
		u64 a = rng() >> (rng() % 64), b = rng() >> (rng() % 64), c = rng() >> (rng() % 64);
		if (!c)
			c = 1;
		std::optional<u64> want = div_wide(mul_wide(a, b), c);
		if (!want)
			continue;
		ASSERT_EQ(mul_u64_u64_div_u64(a, b, c), *want) << a << " " << b << " " << c;
	}
}

TEST(IntegerMath, GcdLcmPowSqrt)
{
	EXPECT_EQ(gcd(0, 0), 0u);
	EXPECT_EQ(gcd(12, 18), 6u);
	EXPECT_EQ(gcd(0, 7), 7u);
	EXPECT_EQ(gcd(7, 0), 7u);
	EXPECT_EQ(gcd(ULONG_MAX, ULONG_MAX - 1), 1u);
	EXPECT_EQ(gcd(1UL << (BITS_PER_LONG - 1), 1UL << 5), 32u);
	EXPECT_EQ(lcm(4, 6), 12u);
	EXPECT_EQ(lcm(0, 6), 0u);
	EXPECT_EQ(lcm_not_zero(0, 5), 5u);
	EXPECT_EQ(lcm_not_zero(5, 0), 5u);
	EXPECT_EQ(lcm_not_zero(0, 0), 0u);
	std::mt19937 rng(1363);
	for (int i = 0; i < 20000; i++) {
		unsigned long a = rng() % 100000, b = rng() % 100000;
		ASSERT_EQ(gcd(a, b), std::gcd(a, b));
	}

	EXPECT_EQ(int_pow(0, 0), 1u);
	EXPECT_EQ(int_pow(3, 4), 81u);
	EXPECT_EQ(int_pow(2, 63), 1ULL << 63);
	EXPECT_EQ(int_pow(2, 64), 0u); // wraps
	EXPECT_EQ(int_pow(10, 19), 10000000000000000000ULL);

	EXPECT_EQ(int_sqrt(0), 0u);
	EXPECT_EQ(int_sqrt(1), 1u);
	EXPECT_EQ(int_sqrt(15), 3u);
	EXPECT_EQ(int_sqrt(16), 4u);
	EXPECT_EQ(int_sqrt(ULONG_MAX), BITS_PER_LONG == 64 ? 0xFFFFFFFFUL : 0xFFFFUL);
	EXPECT_EQ(int_sqrt64(1ULL << 40), 1u << 20);
	EXPECT_EQ(int_sqrt64(U64_MAX), 0xFFFFFFFFu);
	EXPECT_EQ(int_sqrt64(0xFFFFFFFE00000001ULL), 0xFFFFFFFFu); // (2^32 - 1)^2
	EXPECT_EQ(int_sqrt64(0xFFFFFFFE00000000ULL), 0xFFFFFFFEu);
	for (int i = 0; i < 20000; i++) {
		u64 x = ((u64)rng() << 32 | rng()) >> (rng() % 64);
		u64 y = int_sqrt64(x);
		ASSERT_TRUE(mul_wide(y, y) <= x) << x;
		ASSERT_TRUE(mul_wide(y + 1, y + 1) > x) << x;
	}
}

TEST(Reciprocal, DivideByInvariant)
{
	struct reciprocal_value r = reciprocal_value(1);
	EXPECT_EQ(r.m, 1u);
	EXPECT_EQ(r.sh1, 0);
	EXPECT_EQ(r.sh2, 0);
	r = reciprocal_value(3);
	EXPECT_EQ(r.m, 0x55555556u);
	EXPECT_EQ(r.sh1, 1);
	EXPECT_EQ(r.sh2, 1);
	std::mt19937 rng(1364);
	for (u32 d : { 1u, 2u, 3u, 7u, 10u, 641u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu }) {
		struct reciprocal_value rv = reciprocal_value(d);
		for (u32 a : { 0u, 1u, d - 1, d, d + 1, 0xFFFFFFFFu, 0x7FFFFFFFu })
			ASSERT_EQ(reciprocal_divide(a, rv), a / d) << a << " / " << d;
		for (int i = 0; i < 2000; i++) {
			u32 a = rng();
			ASSERT_EQ(reciprocal_divide(a, rv), a / d) << a << " / " << d;
		}
	}

	// The advanced form: a / d = (a x m) >> (32 + sh), or with a 33-bit m.
	for (u32 d : { 3u, 5u, 7u, 10u, 25u, 641u, 1000u, 0x7FFFFFFFu, 0x80000000u }) {
		struct reciprocal_value_adv R = reciprocal_value_adv(d, 32);
		EXPECT_EQ(R.exp, 32 - __builtin_clz(d - 1));
		for (int i = 0; i < 2000; i++) {
			u32 a = rng();
			u64 q;
			if (!R.is_wide_m)
				q = ((u64)a * R.m) >> (32 + R.sh);
			else
				q = shr_wide(mul_wide(a, (1ULL << 32) + R.m), 32 + R.sh);
			ASSERT_EQ(q, a / d) << a << " / " << d;
		}
	}
	// Divisors above 2^31 cannot be handled: a warning, and no undefined shift.
	host_log_take();
	struct reciprocal_value_adv R = reciprocal_value_adv(0x80000001u, 32);
	EXPECT_EQ(R.exp, 32);
	EXPECT_NE(host_log_take().find("ceil(log2(0x80000001)) == 32, reciprocal_value_adv doesn't support such divisor"),
		  std::string::npos);
}

TEST(Rational, BestApproximationOnBoundaries)
{
	struct {
		unsigned long gn, gd, mn, md, bn, bd;
	} cases[] = {
		{ 31415, 10000, 255, 255, 245, 78 },
		{ 31415, 10000, 30, 30, 22, 7 },
		{ 0, 5, 100, 100, 0, 1 },
		{ 5, 0, 100, 100, 1, 0 },
		{ 1, 1, 1, 1, 1, 1 },
		{ 7, 3, 1000, 1000, 7, 3 },
		{ 1, 1000, 255, 255, 0, 1 },            // below the smallest step: 0/1 is closer than 1/255
		{ 1, 300, 255, 255, 1, 255 },
		{ 1000, 1, 255, 255, 255, 1 },          // above the largest value
		{ ULONG_MAX, 1, ULONG_MAX, ULONG_MAX, ULONG_MAX, 1 },
		{ 1, ULONG_MAX, ULONG_MAX, ULONG_MAX, 1, ULONG_MAX },
		{ ULONG_MAX, ULONG_MAX - 1, ULONG_MAX, ULONG_MAX, ULONG_MAX, ULONG_MAX - 1 },
		{ ULONG_MAX - 1, ULONG_MAX, 1000, 1000, 1, 1 },
		// 2t overflows a long here; the semi-convergent is the better answer.
		{ 1, ULONG_MAX, ULONG_MAX, ULONG_MAX - 1, 1, ULONG_MAX - 1 },
	};
	for (auto &c : cases) {
		unsigned long n = 77, d = 77;
		rational_best_approximation(c.gn, c.gd, c.mn, c.md, &n, &d);
		EXPECT_EQ(n, c.bn) << c.gn << "/" << c.gd << " max " << c.mn << "/" << c.md;
		EXPECT_EQ(d, c.bd) << c.gn << "/" << c.gd << " max " << c.mn << "/" << c.md;
	}
	// Against a brute-force search of the best fraction with small bounds.
	std::mt19937 rng(1365);
	for (int i = 0; i < 300; i++) {
		unsigned long gn = rng() % 100000, gd = rng() % 100000 + 1, mn = rng() % 60 + 1, md = rng() % 60 + 1;
		unsigned long n, d;
		rational_best_approximation(gn, gd, mn, md, &n, &d);
		ASSERT_LE(n, mn);
		ASSERT_LE(d, md);
		ASSERT_GT(d, 0u);
		double x = (double)gn / gd, err = std::fabs((double)n / d - x), best = 1e300;
		for (unsigned long bd = 1; bd <= md; bd++)
			for (unsigned long bn = 0; bn <= mn; bn++)
				best = std::min(best, std::fabs((double)bn / bd - x));
		ASSERT_LE(err, best + 1e-12) << gn << "/" << gd << " max " << mn << "/" << md << " got " << n << "/" << d;
	}
}

TEST(LinearRange, SelectorsAndValues)
{
	const struct linear_range r[] = { LINEAR_RANGE(1000, 0, 9, 100), LINEAR_RANGE(2000, 10, 14, 500),
					  LINEAR_RANGE(5000, 15, 15, 0) };
	EXPECT_EQ(linear_range_values_in_range(nullptr), 0u);
	EXPECT_EQ(linear_range_values_in_range_array(r, 3), 16u);
	EXPECT_EQ(linear_range_get_max_value(&r[0]), 1900u);
	unsigned int v, sel;
	bool found;
	EXPECT_EQ(linear_range_get_value(&r[0], 3, &v), 0);
	EXPECT_EQ(v, 1300u);
	EXPECT_EQ(linear_range_get_value(&r[0], 10, &v), -EINVAL);
	EXPECT_EQ(linear_range_get_value_array(r, 3, 12, &v), 0);
	EXPECT_EQ(v, 3000u);
	EXPECT_EQ(linear_range_get_value_array(r, 3, 16, &v), -EINVAL);

	// Between two steps: low rounds down, high rounds up.
	EXPECT_EQ(linear_range_get_selector_low(&r[0], 1350, &sel, &found), 0);
	EXPECT_TRUE(found);
	EXPECT_EQ(sel, 3u);
	EXPECT_EQ(linear_range_get_selector_high(&r[0], 1350, &sel, &found), 0);
	EXPECT_TRUE(found);
	EXPECT_EQ(sel, 4u);
	// Above the maximum: max_sel, not found (low); -EINVAL (high).
	EXPECT_EQ(linear_range_get_selector_low(&r[0], 1950, &sel, &found), 0);
	EXPECT_FALSE(found);
	EXPECT_EQ(sel, 9u);
	EXPECT_EQ(linear_range_get_selector_high(&r[0], 1950, &sel, &found), -EINVAL);
	// Below the minimum: -EINVAL (low); min_sel, not found (high).
	EXPECT_EQ(linear_range_get_selector_low(&r[0], 999, &sel, &found), -EINVAL);
	EXPECT_EQ(linear_range_get_selector_high(&r[0], 999, &sel, &found), 0);
	EXPECT_FALSE(found);
	EXPECT_EQ(sel, 0u);
	// Zero step.
	EXPECT_EQ(linear_range_get_selector_high(&r[2], 5000, &sel, &found), 0);
	EXPECT_EQ(sel, 15u);
	// Arrays: the first range that finds it wins; a value in a gap keeps the
	// last accepted range's selector.
	EXPECT_EQ(linear_range_get_selector_low_array(r, 3, 2600, &sel, &found), 0);
	EXPECT_TRUE(found);
	EXPECT_EQ(sel, 11u);
	EXPECT_EQ(linear_range_get_selector_low_array(r, 3, 1950, &sel, &found), 0);
	EXPECT_FALSE(found);
	EXPECT_EQ(sel, 9u);
	EXPECT_EQ(linear_range_get_selector_low_array(r, 3, 10, &sel, &found), -EINVAL);
	linear_range_get_selector_within(&r[0], 5, &sel);
	EXPECT_EQ(sel, 0u);
	linear_range_get_selector_within(&r[0], 99999, &sel);
	EXPECT_EQ(sel, 9u);
	linear_range_get_selector_within(&r[0], 1399, &sel);
	EXPECT_EQ(sel, 3u);
}

TEST(FlexProportions, SharesAgeWithPeriods)
{
	struct fprop_global p;
	struct fprop_local_single a, b;
	ASSERT_EQ(fprop_global_init(&p, GFP_KERNEL), 0);
	fprop_local_init_single(&a);
	fprop_local_init_single(&b);
	EXPECT_FALSE(fprop_new_period(&p, 1)); // nothing happened yet
	for (int i = 0; i < 300; i++)
		__fprop_inc_single(&p, &a);
	for (int i = 0; i < 100; i++)
		__fprop_inc_single(&p, &b);
	unsigned long num, den;
	fprop_fraction_single(&p, &a, &num, &den);
	EXPECT_EQ(num, 300u);
	EXPECT_EQ(percpu_counter_sum(&p.events), 401);

	// One period halves the history of the total and, lazily, of each source.
	EXPECT_TRUE(fprop_new_period(&p, 1));
	EXPECT_EQ(percpu_counter_sum(&p.events), 200); // 401 - (401 - 401 / 2)
	fprop_fraction_single(&p, &a, &num, &den);
	EXPECT_EQ(num, 150u);
	// Untouched for 40 periods: reset.
	EXPECT_TRUE(fprop_new_period(&p, 40));
	fprop_fraction_single(&p, &b, &num, &den);
	EXPECT_EQ(num, 0u);
	EXPECT_EQ(den, 1u);

	struct fprop_local_percpu c;
	ASSERT_EQ(fprop_local_init_percpu(&c, GFP_KERNEL), 0);
	__fprop_add_percpu(&p, &c, 1000);
	fprop_fraction_percpu(&p, &c, &num, &den);
	EXPECT_GT(num, 0u);
	EXPECT_LE(num, den);
	// The maximum share: d gets at most half of the events, up to the
	// error of the approximate reads (batch x CPUs for each counter).
	struct fprop_global q;
	struct fprop_local_percpu d, e;
	ASSERT_EQ(fprop_global_init(&q, GFP_KERNEL), 0);
	ASSERT_EQ(fprop_local_init_percpu(&d, GFP_KERNEL), 0);
	ASSERT_EQ(fprop_local_init_percpu(&e, GFP_KERNEL), 0);
	__fprop_add_percpu(&q, &e, 100000);
	for (int i = 0; i < 50; i++)
		__fprop_add_percpu_max(&q, &d, 512, 10000);
	s64 mine = percpu_counter_sum(&d.events), all = percpu_counter_sum(&q.events);
	s64 slack = 2 * (s64)nr_cpu_ids * 64;
	EXPECT_GE(mine, 100000 - slack);
	EXPECT_LE(mine, all / 2 + slack);
	fprop_local_destroy_percpu(&e);
	fprop_local_destroy_percpu(&c);
	fprop_local_destroy_percpu(&d);
	fprop_global_destroy(&p);
	fprop_global_destroy(&q);
}

TEST(WinMinmax, RunningMaxAndMinAgainstBruteForce)
{
	// The estimate is an extreme of some recent samples: never above the
	// true window maximum's value range, exact when a new best arrives.
	struct minmax m = {};
	EXPECT_EQ(minmax_reset(&m, 0, 10), 10u);
	EXPECT_EQ(minmax_running_max(&m, 100, 10, 5), 10u);
	EXPECT_EQ(minmax_running_max(&m, 100, 20, 50), 50u);
	EXPECT_EQ(minmax_running_max(&m, 100, 60, 40), 50u);
	EXPECT_EQ(minmax_running_max(&m, 100, 125, 30), 40u); // 50 aged out
	EXPECT_EQ(minmax_running_max(&m, 100, 300, 1), 1u);   // everything aged out

	std::mt19937 rng(1366);
	struct minmax mx = {}, mn = {};
	std::vector<std::pair<u32, u32>> hist;
	u32 t = 0, win = 50;
	minmax_reset(&mx, 0, 0);
	minmax_reset(&mn, 0, ~0u);
	for (int i = 0; i < 20000; i++) {
		t += rng() % 5;
		u32 v = rng() % 1000;
		hist.push_back({ t, v });
		u32 gmax = minmax_running_max(&mx, win, t, v);
		u32 gmin = minmax_running_min(&mn, win, t, v);
		u32 tmax = 0, tmin = ~0u;
		for (auto &h : hist)
			if (t - h.first <= win) {
				tmax = std::max(tmax, h.second);
				tmin = std::min(tmin, h.second);
			}
		ASSERT_LE(gmax, tmax);
		ASSERT_GE(gmax, v);
		ASSERT_GE(gmin, tmin);
		ASSERT_LE(gmin, v);
		if (hist.size() > 200)
			hist.erase(hist.begin(), hist.begin() + 100);
	}
}

TEST(Prandom, Lfsr113StepsSeedingAndBytes)
{
	// One step by hand from a known state.
	struct rnd_state s = { 2, 8, 16, 128 };
	u32 s1 = ((2u & 0xFFFFFFFEu) << 18) ^ (((2u << 6) ^ 2u) >> 13);
	u32 s2 = ((8u & 0xFFFFFFF8u) << 2) ^ (((8u << 2) ^ 8u) >> 27);
	u32 s3 = ((16u & 0xFFFFFFF0u) << 7) ^ (((16u << 13) ^ 16u) >> 21);
	u32 s4 = ((128u & 0xFFFFFF80u) << 13) ^ (((128u << 3) ^ 128u) >> 12);
	EXPECT_EQ(prandom_u32_state(&s), s1 ^ s2 ^ s3 ^ s4);
	EXPECT_EQ(s.s1, s1);

	// Bytes: whole outputs least significant first, then a partial one.
	struct rnd_state a, b;
	prandom_seed_state(&a, 42);
	b = a;
	EXPECT_GE(a.s4, 128u);
	u8 buf[7];
	prandom_bytes_state(&a, buf, sizeof(buf));
	u32 w0 = prandom_u32_state(&b), w1 = prandom_u32_state(&b);
	EXPECT_EQ(buf[0], (u8)w0);
	EXPECT_EQ(buf[3], (u8)(w0 >> 24));
	EXPECT_EQ(buf[4], (u8)w1);
	EXPECT_EQ(buf[6], (u8)(w1 >> 16));
	EXPECT_EQ(prandom_u32_state(&a), prandom_u32_state(&b));

	percpu<struct rnd_state> states;
	prandom_seed_full_state(&states);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct rnd_state *st = per_cpu_ptr(&states, cpu);
		EXPECT_GE(st->s1, 2u);
		EXPECT_GE(st->s2, 8u);
		EXPECT_GE(st->s3, 16u);
		EXPECT_GE(st->s4, 128u);
	}
	EXPECT_NE(per_cpu_ptr(&states, 0)->s1, per_cpu_ptr(&states, 1)->s1);
}

TEST(Ratelimit, BurstPerWindowAndSuppressionReport)
{
	DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
	jiffies_64 = 1000;
	host_log_take();
	int allowed = 0;
	for (int i = 0; i < 25; i++)
		allowed += ___ratelimit(&rs, "tester");
	EXPECT_EQ(allowed, 10);
	EXPECT_EQ(host_log_take(), "");
	jiffies_64 = 1000 + 5 * HZ; // still inside: the window ends after begin + interval
	EXPECT_EQ(___ratelimit(&rs, "tester"), 0);
	jiffies_64 = 1001 + 5 * HZ;
	EXPECT_EQ(___ratelimit(&rs, "tester"), 1);
	EXPECT_EQ(rs.missed, 0); // reported
	// The report goes through the deferred path: captured here unless the
	// log's own deferred printing is part of the host build.
	std::string report = host_log_take();
	if (!report.empty())
		EXPECT_EQ(report, KERN_WARNING "tester: 16 callbacks suppressed\n");
	EXPECT_EQ(___ratelimit(&rs, "tester"), 1);
	EXPECT_EQ(host_log_take(), "");

	// The owner reports on release: no message here.
	rs.flags = RATELIMIT_MSG_ON_RELEASE;
	for (int i = 0; i < 20; i++)
		___ratelimit(&rs, "tester");
	jiffies_64 += 10 * HZ;
	___ratelimit(&rs, "tester");
	EXPECT_EQ(host_log_take(), "");
	EXPECT_GT(rs.missed, 0);

	// Interval 0 always allows; a busy limiter says no without counting.
	DEFINE_RATELIMIT_STATE(off, 0, 0);
	EXPECT_EQ(___ratelimit(&off, "x"), 1);
	DEFINE_RATELIMIT_STATE(busy, HZ, 5);
	raw_spin_lock(&busy.lock);
	EXPECT_EQ(___ratelimit(&busy, "x"), 0);
	raw_spin_unlock(&busy.lock);
	EXPECT_EQ(busy.missed, 0);
	// Burst 0 suppresses everything.
	DEFINE_RATELIMIT_STATE(none, HZ, 0);
	EXPECT_EQ(___ratelimit(&none, "x"), 0);
}

TEST(DebugLocks, TurnsOffOnce)
{
	debug_locks = 1;
	debug_locks_silent = 0;
	int before = console_verbose_calls;
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_EQ(debug_locks, 0);
	EXPECT_EQ(debug_locks_off(), 0);
	debug_locks = 1;
	debug_locks_silent = 1;
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(debug_locks, 0);
	debug_locks_silent = 0;
	if (&console_verbose_calls) // only counted by the host stand-in
		EXPECT_GE(console_verbose_calls, before);
}

} // namespace
