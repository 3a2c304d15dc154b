/*
 * Bit searches over arrays of unsigned long. Each returns the bit number
 * found, or the size argument when there is none; bits at or above the size
 * are never reported.
 *
 * The plain first/next searches are the architecture's on ARM
 * (arch/arm/lib/findbit.S); the portable versions here serve other builds.
 */
#include <telvo/bitops.h>
#include <telvo/bitmap.h>

namespace {

/*
 * The first bit of the words fetch(0), fetch(1), ... at or after start and
 * below size; fetch(i) yields word i of the combined bitmap.
 */
template <typename Fetch>
__always_inline unsigned long find_next(unsigned long size, unsigned long start, Fetch fetch)
{
	if (start >= size)
		return size;
	unsigned long idx = start / BITS_PER_LONG;
	unsigned long tmp = fetch(idx) & BITMAP_FIRST_WORD_MASK(start);

	while (!tmp) {
		if ((idx + 1) * BITS_PER_LONG >= size)
			return size;
		tmp = fetch(++idx);
	}
	return min(idx * BITS_PER_LONG + __ffs(tmp), size);
}

// The n-th set bit of the combined words, counting from 0. Whole words are
// skipped by their population count; the last, partial word is masked.
template <typename Fetch>
__always_inline unsigned long find_nth(unsigned long size, unsigned long n, Fetch fetch)
{
	unsigned long idx, w, tmp;

	for (idx = 0; (idx + 1) * BITS_PER_LONG <= size; idx++) {
		if (idx * BITS_PER_LONG + n >= size)
			return size;
		tmp = fetch(idx);
		w = hweight_long(tmp);
		if (w > n)
			goto found;
		n -= w;
	}
	if (size % BITS_PER_LONG) {
		if (idx * BITS_PER_LONG + n >= size)
			return size;
		tmp = fetch(idx) & BITMAP_LAST_WORD_MASK(size);
		w = hweight_long(tmp);
		if (w > n)
			goto found;
	}
	return size;

found:
	// Drop the n lowest set bits; the next one is the answer.
	while (n--)
		tmp &= tmp - 1;
	return min(idx * BITS_PER_LONG + __ffs(tmp), size);
}

} // namespace

extern "C" {

#if !defined(__arm__)
unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_next(size, 0, [&](unsigned long i) { return addr[i]; });
}

unsigned long _find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next(size, offset, [&](unsigned long i) { return addr[i]; });
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_next(size, 0, [&](unsigned long i) { return ~addr[i]; });
}

unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next(size, offset, [&](unsigned long i) { return ~addr[i]; });
}
#endif

unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size)
{
	return find_next(size, 0, [&](unsigned long i) { return addr1[i] & addr2[i]; });
}

unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				 unsigned long start)
{
	return find_next(nbits, start, [&](unsigned long i) { return addr1[i] & addr2[i]; });
}

unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				    unsigned long start)
{
	return find_next(nbits, start, [&](unsigned long i) { return addr1[i] & ~addr2[i]; });
}

// The highest set bit below size; 0 for size 0 (which is the size too).
unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (size) {
		unsigned long val = BITMAP_LAST_WORD_MASK(size);
		unsigned long idx = (size - 1) / BITS_PER_LONG;

		do {
			val &= addr[idx];
			if (val)
				return idx * BITS_PER_LONG + __fls(val);
			val = ~0UL;
		} while (idx--);
	}
	return size;
}

unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return find_nth(size, n, [&](unsigned long i) { return addr[i]; });
}

unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				 unsigned long n)
{
	return find_nth(size, n, [&](unsigned long i) { return addr1[i] & addr2[i]; });
}

unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				    unsigned long n)
{
	return find_nth(size, n, [&](unsigned long i) { return addr1[i] & ~addr2[i]; });
}

/*
 * The 8-bit clump holding the first set bit at or after offset: its first
 * bit (rounded down to a multiple of 8, so possibly below offset) is
 * returned and its 8 bits stored in *clump.
 */
unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;

	offset = offset & ~7UL;
	*clump = bitmap_get_value8(addr, offset);
	return offset;
}

} // extern "C"
