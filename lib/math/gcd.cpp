// Binary GCD: shifts and subtractions only.
#include <telvo/gcd.h>

static inline unsigned int ffs_ul(unsigned long x) { return (unsigned int)__builtin_ctzl(x); }

extern "C" unsigned long gcd(unsigned long a, unsigned long b)
{
	unsigned long r = a | b;

	if (!a || !b)
		return r;

	// The common power of two is the lowest set bit of a | b.
	b >>= ffs_ul(b);
	if (b == 1)
		return r & -r;

	for (;;) {
		a >>= ffs_ul(a);
		if (a == 1)
			return r & -r;
		if (a == b)
			return a << ffs_ul(r);
		if (a < b) {
			unsigned long t = a;
			a = b;
			b = t;
		}
		a -= b;
	}
}
