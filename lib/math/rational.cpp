/*
 * Best rational approximation by continued fractions: walk the convergents
 * until one exceeds the bounds, then choose between the previous
 * convergent and the largest semi-convergent that still fits.
 */
#include <telvo/rational.h>
#include <telvo/kernel.h>

#if BITS_PER_LONG == 64
typedef unsigned __int128 ul_wide;
#else
typedef u64 ul_wide;
#endif

extern "C" void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
					    unsigned long max_numerator, unsigned long max_denominator,
					    unsigned long *best_numerator, unsigned long *best_denominator)
{
	// n/d is the remainder fraction; n0/d0 and n1/d1 the last two convergents.
	unsigned long n, d, n0, d0, n1, d1, n2, d2;

	n = given_numerator;
	d = given_denominator;
	n0 = d1 = 0;
	n1 = d0 = 1;

	for (;;) {
		unsigned long dp, a;

		if (d == 0)
			break;

		// Next term of the continued fraction.
		dp = d;
		a = n / d;
		d = n % d;
		n = dp;

		n2 = n0 + a * n1;
		d2 = d0 + a * d1;

		if (n2 > max_numerator || d2 > max_denominator) {
			unsigned long t = ULONG_MAX;

			if (d1)
				t = (max_denominator - d0) / d1;
			if (n1)
				t = min(t, (max_numerator - n0) / n1);

			// The semi-convergent is better when t > a/2, or t = a/2 and
			// it lies closer. Compared without overflowing: 2t and the
			// products can exceed a long at the extremes.
			if (!d1 || t > a / 2 ||
			    (a % 2 == 0 && t == a / 2 && (ul_wide)d0 * dp > (ul_wide)d1 * d)) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		n1 = n2;
		d0 = d1;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}
