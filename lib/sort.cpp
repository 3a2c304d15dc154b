/*
 * Bottom-up heap sort: one comparison per level on the way down to a leaf,
 * then back up to where the sifted element belongs. No recursion, no memory,
 * O(n log n) in the worst case.
 */
#include <telvo/sort.h>
#include <telvo/compiler.h>

// Built-in swaps, selected by these small values in place of a function.
#define SWAP_WORDS_64 ((swap_r_func_t)0)
#define SWAP_WORDS_32 ((swap_r_func_t)1)
#define SWAP_BYTES ((swap_r_func_t)2)
#define SWAP_WRAPPER ((swap_r_func_t)3)

// The record through which sort() hands its callbacks to sort_r().
struct wrapper {
	cmp_func_t cmp;
	swap_func_t swap;
};

// 64-bit words done as pairs of 32-bit transfers from the end of the element,
// so the element needs only 4-byte granularity (the processor copes with
// unaligned words).
static void swap_words_64(void *a, void *b, size_t n)
{
	do {
		n -= 8;
		u32 *pa = (u32 *)((char *)a + n), *pb = (u32 *)((char *)b + n);
		u32 t0, t1;
		__builtin_memcpy(&t0, pa, 4);
		__builtin_memcpy(&t1, pa + 1, 4);
		__builtin_memcpy(pa, pb, 4);
		__builtin_memcpy(pa + 1, pb + 1, 4);
		__builtin_memcpy(pb, &t0, 4);
		__builtin_memcpy(pb + 1, &t1, 4);
	} while (n);
}

static void swap_words_32(void *a, void *b, size_t n)
{
	do {
		n -= 4;
		u32 t, u;
		__builtin_memcpy(&t, (char *)a + n, 4);
		__builtin_memcpy(&u, (char *)b + n, 4);
		__builtin_memcpy((char *)a + n, &u, 4);
		__builtin_memcpy((char *)b + n, &t, 4);
	} while (n);
}

static void swap_bytes(void *a, void *b, size_t n)
{
	do {
		char t = ((char *)a)[--n];
		((char *)a)[n] = ((char *)b)[n];
		((char *)b)[n] = t;
	} while (n);
}

static void do_swap(void *a, void *b, size_t size, swap_r_func_t swap_func, const void *priv)
{
	if (swap_func == SWAP_WRAPPER) {
		((const struct wrapper *)priv)->swap(a, b, (int)size);
		return;
	}
	if (swap_func == SWAP_WORDS_64)
		swap_words_64(a, b, size);
	else if (swap_func == SWAP_WORDS_32)
		swap_words_32(a, b, size);
	else if (swap_func == SWAP_BYTES)
		swap_bytes(a, b, size);
	else
		swap_func(a, b, (int)size, priv);
}

#define _CMP_WRAPPER ((cmp_r_func_t)0L)

static int do_cmp(const void *a, const void *b, cmp_r_func_t cmp, const void *priv)
{
	if (cmp == _CMP_WRAPPER)
		return ((const struct wrapper *)priv)->cmp(a, b);
	return cmp(a, b, priv);
}

// Parent of the element at byte offset i (offsets are multiples of size).
// Subtract one element, and another if that leaves an odd multiple; halve.
static size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

extern "C" void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
		       const void *priv)
{
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = (unsigned int)(size & -size);

	if (!a) // num < 2 || size == 0
		return;

	if (swap_func == SWAP_WRAPPER && !((const struct wrapper *)priv)->swap)
		swap_func = nullptr;
	if (!swap_func) {
		if (size % 8 == 0)
			swap_func = SWAP_WORDS_64;
		else if (size % 4 == 0)
			swap_func = SWAP_WORDS_32;
		else
			swap_func = SWAP_BYTES;
	}

	// First build the heap (a counts down to 0), then extract maxima (n
	// counts down to 0); the sift-down below serves both.
	for (;;) {
		size_t b, c, d;

		if (a)
			a -= size;
		else if (n -= size)
			do_swap(base, (char *)base + n, size, swap_func, priv);
		else
			break;

		// Down to a leaf, always taking the greater child.
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = do_cmp((char *)base + c, (char *)base + d, cmp_func, priv) >= 0 ? c : d;
		if (d == n) // only a left child
			b = c;

		// Back up to where the element at a belongs.
		while (b != a && do_cmp((char *)base + a, (char *)base + b, cmp_func, priv) >= 0)
			b = parent(b, lsbit, size);
		c = b;
		// Rotate the path: shift a up into place.
		while (b != a) {
			b = parent(b, lsbit, size);
			do_swap((char *)base + b, (char *)base + c, size, swap_func, priv);
		}
	}
}

extern "C" void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	struct wrapper w = { cmp_func, swap_func };

	sort_r(base, num, size, _CMP_WRAPPER, SWAP_WRAPPER, &w);
}
