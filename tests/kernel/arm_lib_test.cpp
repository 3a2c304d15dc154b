// The ARM assembler primitives: block copy, move and fill, byte searches,
// page copy, atomic bit operations, bitmap searches, 64-by-32 division, the
// EABI division helpers and call_with_stack. Every routine is called through
// a volatile function pointer (or inline asm) so that the compiler can
// neither fold nor inline the call.
#include "ktest.h"
#include <telvo/string.h>
#include <telvo/kernel.h>
#include <asm/bitops.h>
#include <asm/div64.h>
#include <asm/string.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/stacktrace.h>
#include <asm/eabi.h>

namespace {

template <typename F> F opaque(F f)
{
	F volatile p = f;
	return p;
}

// Deterministic pseudo-random numbers for sweeps.
struct lcg {
	u32 s;
	u32 next() { return s = s * 1664525u + 1013904223u; }
	// A value of a random bit length, so every magnitude gets exercised.
	u32 shaped() { u32 v = next(); return v >> (next() % 32); }
	u64 shaped64()
	{
		u64 v = ((u64)next() << 32) | next();
		return v >> (next() % 64);
	}
};

constexpr size_t lengths[] = { 0,  1,  2,  3,  4,  5,  7,  8,  12, 15, 16, 17, 28, 31, 32, 33, 36, 60,
			       63, 64, 65, 95, 96, 97, 127, 128, 129, 131, 159, 160, 161, 191, 192,
			       193, 224, 255, 256, 257, 300 };

constexpr size_t BUF = 352;
constexpr size_t GUARD = 8;

u8 pattern(size_t i, unsigned seed) { return (u8)(i * 7 + seed * 13 + 1); }

void fill(u8 *p, size_t n, unsigned seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = pattern(i, seed);
}

u8 srcbuf[BUF] __aligned(8);
u8 dstbuf[BUF] __aligned(8);
u8 want[BUF] __aligned(8);

using copy_fn = void *(*)(void *, const void *, size_t);

// Copies every length at every source and destination alignment (0-7) and
// compares the whole destination buffer, guards included, with a byte loop.
void check_copy(struct ktest *test, const char *name, copy_fn fn)
{
	unsigned bad = 0;
	for (size_t sa = 0; sa < 8; sa++)
		for (size_t da = 0; da < 8; da++)
			for (size_t n : lengths) {
				fill(srcbuf, BUF, 1);
				fill(dstbuf, BUF, 2);
				fill(want, BUF, 2);
				u8 *d = dstbuf + GUARD + da;
				const u8 *s = srcbuf + GUARD + sa;
				for (size_t i = 0; i < n; i++)
					want[GUARD + da + i] = s[i];
				void *ret = fn(d, s, n);
				if (ret != d || memcmp(dstbuf, want, BUF)) {
					if (bad++ < 5)
						ktest_fail(test, __FILE__, __LINE__,
							   "%s: src align %u dst align %u n %u", name,
							   (unsigned)sa, (unsigned)da, (unsigned)n);
				}
			}
	KEXPECT_EQ(bad, 0u);
}

} // namespace

KTEST(arm_lib, memcpy_all_alignments_and_lengths)
{
	check_copy(test, "memcpy", opaque(&memcpy));
	check_copy(test, "__memcpy", opaque(&__memcpy));
	check_copy(test, "mmiocpy", opaque(&mmiocpy));
}

KTEST(arm_lib, memmove_disjoint_is_a_copy)
{
	check_copy(test, "memmove", opaque(&memmove));
	check_copy(test, "__memmove", opaque(&__memmove));
}

// Overlapping moves in both directions, for many distances, alignments and
// lengths: the result must be what a copy through a temporary gives.
KTEST(arm_lib, memmove_overlapping)
{
	static const int shifts[] = { -33, -32, -9, -8, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 8, 9, 32, 33 };
	static u8 tmp[BUF];
	auto mv = opaque(&memmove);
	unsigned bad = 0;
	for (int shift : shifts)
		for (size_t a = 0; a < 4; a++)
			for (size_t n : lengths) {
				if (n + 40 + a + 40 > BUF)
					continue;
				fill(dstbuf, BUF, 3);
				fill(want, BUF, 3);
				size_t s = 40 + a;
				size_t d = s + shift;
				for (size_t i = 0; i < n; i++)
					tmp[i] = want[s + i];
				for (size_t i = 0; i < n; i++)
					want[d + i] = tmp[i];
				void *ret = mv(dstbuf + d, dstbuf + s, n);
				if (ret != dstbuf + d || memcmp(dstbuf, want, BUF)) {
					if (bad++ < 5)
						ktest_fail(test, __FILE__, __LINE__, "shift %d align %u n %u",
							   shift, (unsigned)a, (unsigned)n);
				}
			}
	KEXPECT_EQ(bad, 0u);

	// dst = src + 1, n = 100: the buffer shifts up by one byte.
	for (int i = 0; i < 101; i++)
		dstbuf[i] = (u8)i;
	mv(dstbuf + 1, dstbuf, 100);
	KEXPECT_EQ(dstbuf[0], 0);
	bool shifted = true;
	for (int i = 1; i < 101; i++)
		shifted &= dstbuf[i] == (u8)(i - 1);
	KEXPECT_TRUE(shifted);
}

KTEST(arm_lib, memset_all_alignments_and_lengths)
{
	static const int values[] = { 0x1ff, 0, 0xa5, -1, 0x7f };
	static const u8 expect[] = { 0xff, 0, 0xa5, 0xff, 0x7f };
	void *(*const fns[])(void *, int, size_t) = { opaque(&memset), opaque(&__memset), opaque(&mmioset) };
	unsigned bad = 0;
	for (auto fn : fns)
		for (size_t v = 0; v < ARRAY_SIZE(values); v++)
			for (size_t a = 0; a < 8; a++)
				for (size_t n : lengths) {
					fill(dstbuf, BUF, 4);
					fill(want, BUF, 4);
					for (size_t i = 0; i < n; i++)
						want[GUARD + a + i] = expect[v];
					void *ret = fn(dstbuf + GUARD + a, values[v], n);
					if (ret != dstbuf + GUARD + a || memcmp(dstbuf, want, BUF)) {
						if (bad++ < 5)
							ktest_fail(test, __FILE__, __LINE__,
								   "c 0x%x align %u n %u", values[v],
								   (unsigned)a, (unsigned)n);
					}
				}
	KEXPECT_EQ(bad, 0u);
}

KTEST(arm_lib, memset32_and_memset64)
{
	static u32 w[48] __aligned(8);
	static u64 q[24];
	auto m32 = opaque(&__memset32);
	auto m64 = opaque(&__memset64);
	unsigned bad = 0;
	for (size_t start = 0; start < 2; start++)
		for (size_t count = 0; count + start + 1 < ARRAY_SIZE(w); count++) {
			for (auto &x : w)
				x = 0x11111111;
			void *ret = m32(w + start, 0xdeadbeef, count * 4);
			bool ok = ret == w + start;
			for (size_t i = 0; i < ARRAY_SIZE(w); i++)
				ok &= w[i] == (i >= start && i < start + count ? 0xdeadbeef : 0x11111111);
			if (!ok && bad++ < 5)
				ktest_fail(test, __FILE__, __LINE__, "memset32 start %u count %u",
					   (unsigned)start, (unsigned)count);
		}
	for (size_t count = 0; count + 1 < ARRAY_SIZE(q); count++) {
		for (auto &x : q)
			x = 0x2222222222222222ull;
		void *ret = m64(q, 0x89abcdef, count * 8, 0x01234567);
		bool ok = ret == q;
		for (size_t i = 0; i < ARRAY_SIZE(q); i++)
			ok &= q[i] == (i < count ? 0x0123456789abcdefull : 0x2222222222222222ull);
		if (!ok && bad++ < 5)
			ktest_fail(test, __FILE__, __LINE__, "memset64 count %u", (unsigned)count);
	}
	KEXPECT_EQ(bad, 0u);
}

KTEST(arm_lib, copy_page)
{
	static u8 pages[3 * 4096] __aligned(4096);
	static u8 src[4096] __aligned(4096);
	fill(src, 4096, 5);
	memset(pages, 0x5a, sizeof(pages));
	opaque(&copy_page)(pages + 4096, src);
	KEXPECT_EQ(memcmp(pages + 4096, src, 4096), 0);
	bool guards = true;
	for (size_t i = 0; i < 4096; i++)
		guards &= pages[i] == 0x5a && pages[2 * 4096 + i] == 0x5a;
	KEXPECT_TRUE(guards);
}

KTEST(arm_lib, byte_searches)
{
	static char s[] = "abc\xff" "defa\xff" "bc";
	auto mchr = opaque(&memchr);
	auto schr = opaque(&strchr);
	auto srchr = opaque(&strrchr);
	const size_t len = sizeof(s) - 1;

	KEXPECT_EQ(mchr(s, 'a', len), (void *)s);
	KEXPECT_EQ(mchr(s, 'f', len), (void *)(s + 6));
	KEXPECT_EQ(mchr(s, 'f', 6), nullptr); // just out of range
	KEXPECT_EQ(mchr(s, 'f', 7), (void *)(s + 6));
	KEXPECT_EQ(mchr(s, 'a', 0), nullptr);
	KEXPECT_EQ(mchr(s, -1, len), (void *)(s + 3)); // low byte 0xff
	KEXPECT_EQ(mchr(s, 0x161, len), (void *)s); // low byte 'a'
	KEXPECT_EQ(mchr(s, 0, len + 1), (void *)(s + len));
	KEXPECT_EQ(mchr(s, 'z', len + 1), nullptr);

	KEXPECT_EQ(schr(s, 'b'), s + 1);
	KEXPECT_EQ(schr(s, -1), s + 3);
	KEXPECT_EQ(schr(s, 0x100 + 'e'), s + 5);
	KEXPECT_EQ(schr(s, 0), s + len);
	KEXPECT_EQ(schr(s, 'z'), nullptr);
	KEXPECT_EQ(schr("", 'a'), nullptr);

	KEXPECT_EQ(srchr(s, 'b'), s + len - 2);
	KEXPECT_EQ(srchr(s, -1), s + 8);
	KEXPECT_EQ(srchr(s, 'd'), s + 4);
	KEXPECT_EQ(srchr(s, 0), s + len);
	KEXPECT_EQ(srchr(s, 0x100), s + len);
	KEXPECT_EQ(srchr(s, 'z'), nullptr);
}

KTEST(arm_lib, atomic_bit_operations)
{
	static unsigned long map[4];
	auto set = opaque(&_set_bit);
	auto clr = opaque(&_clear_bit);
	auto chg = opaque(&_change_bit);
	auto tset = opaque(&_test_and_set_bit);
	auto tclr = opaque(&_test_and_clear_bit);
	auto tchg = opaque(&_test_and_change_bit);
	auto sset = opaque(&_sync_test_and_set_bit);

	map[0] = map[1] = map[2] = map[3] = 0;
	set(0, map);
	set(31, map);
	set(32, map);
	set(127, map);
	KEXPECT_EQ(map[0], 0x80000001ul);
	KEXPECT_EQ(map[1], 1ul);
	KEXPECT_EQ(map[2], 0ul);
	KEXPECT_EQ(map[3], 0x80000000ul);
	clr(31, map);
	clr(30, map); // already clear
	KEXPECT_EQ(map[0], 1ul);
	chg(65, map);
	chg(0, map);
	KEXPECT_EQ(map[0], 0ul);
	KEXPECT_EQ(map[2], 2ul);

	KEXPECT_EQ(tset(70, map), 0);
	KEXPECT_EQ(map[2], 0x42ul);
	KEXPECT_EQ(tset(70, map), 1); // already set: word unchanged
	KEXPECT_EQ(map[2], 0x42ul);
	KEXPECT_EQ(tclr(65, map), 1);
	KEXPECT_EQ(map[2], 0x40ul);
	KEXPECT_EQ(tclr(65, map), 0);
	KEXPECT_EQ(map[2], 0x40ul);
	KEXPECT_EQ(tchg(95, map), 0);
	KEXPECT_EQ(map[2], 0x80000040ul);
	KEXPECT_EQ(tchg(95, map), 1);
	KEXPECT_EQ(map[2], 0x40ul);
	KEXPECT_EQ(sset(96, map), 0);
	KEXPECT_EQ(sset(96, map), 1);
	KEXPECT_EQ(map[3], 0x80000001ul);
	KEXPECT_EQ(map[1], 1ul);

	// The generic names reach the same routines.
	unsigned long w = 0;
	set_bit(3, &w);
	KEXPECT_EQ(w, 8ul);
	KEXPECT_EQ(test_and_set_bit(3, &w), 1);
	KEXPECT_EQ(test_and_clear_bit(3, &w), 1);
	KEXPECT_EQ(w, 0ul);
}

namespace {
bool ref_bit(const unsigned long *map, unsigned long nr) { return (map[nr / 32] >> (nr % 32)) & 1; }
unsigned long ref_find(const unsigned long *map, unsigned long size, unsigned long offset, bool want)
{
	for (unsigned long i = offset; i < size; i++)
		if (ref_bit(map, i) == want)
			return i;
	return size;
}
} // namespace

KTEST(arm_lib, find_bit_edge_cases)
{
	auto ffz = opaque(&_find_first_zero_bit_le);
	auto fnz = opaque(&_find_next_zero_bit_le);
	auto ffb = opaque(&_find_first_bit_le);
	auto fnb = opaque(&_find_next_bit_le);
	unsigned long map[2] = { 0, 0 };

	// 10-bit bitmaps: bytes 0x00 0xfc and 0xff 0x03.
	map[0] = 0xfc00;
	KEXPECT_EQ(fnz(map, 10, 0), 0ul);
	KEXPECT_EQ(ffz(map, 10), 0ul);
	map[0] = 0x03ff;
	KEXPECT_EQ(fnz(map, 10, 0), 10ul); // bits 10-15 lie beyond the size
	KEXPECT_EQ(ffz(map, 10), 10ul);
	KEXPECT_EQ(fnz(map, 10, 10), 10ul); // offset = size
	KEXPECT_EQ(fnz(map, 10, 12), 10ul);
	KEXPECT_EQ(fnb(map, 10, 10), 10ul);
	KEXPECT_EQ(fnb(map, 10, 3), 3ul);

	// Size 0.
	KEXPECT_EQ(ffz(map, 0), 0ul);
	KEXPECT_EQ(ffb(map, 0), 0ul);

	// Set bits below the offset in the same byte are skipped.
	map[0] = 0x0018; // bits 3 and 4
	map[1] = 0x1; // bit 32
	KEXPECT_EQ(fnb(map, 64, 4), 4ul);
	KEXPECT_EQ(fnb(map, 64, 5), 32ul);
	KEXPECT_EQ(ffb(map, 64), 3ul);
	KEXPECT_EQ(fnb(map, 32, 5), 32ul);
	KEXPECT_EQ(ffb(map, 3), 3ul);
	KEXPECT_EQ(fnz(map, 64, 3), 5ul);

	// A hit in the last byte but beyond the size reads as the size.
	map[0] = 0;
	map[1] = 0x10; // bit 36
	KEXPECT_EQ(ffb(map, 35), 35ul);
	KEXPECT_EQ(fnb(map, 35, 33), 35ul);
	KEXPECT_EQ(fnb(map, 37, 33), 36ul);
	map[0] = map[1] = ~0ul;
	map[1] &= ~0x10ul;
	KEXPECT_EQ(ffz(map, 35), 35ul);
	KEXPECT_EQ(fnz(map, 35, 34), 35ul);
	KEXPECT_EQ(ffz(map, 40), 36ul);
	map[0] = 0x0018;
	map[1] = 0x1;

	// The generic names.
	KEXPECT_EQ(find_first_bit(map, 64), 3ul);
	KEXPECT_EQ(find_next_bit(map, 64, 5), 32ul);
	KEXPECT_EQ(find_first_zero_bit(map, 64), 0ul);
	KEXPECT_EQ(find_next_zero_bit(map, 64, 3), 5ul);
}

// Every size and offset over a few bitmaps, against a bit-by-bit search.
KTEST(arm_lib, find_bit_sweep)
{
	static const unsigned long maps[][3] = {
		{ 0, 0, 0 },
		{ ~0ul, ~0ul, ~0ul },
		{ 0x80000000, 0x00010000, 0x00000001 },
		{ 0x7fffffff, 0xfffeffff, 0xfffffffe },
		{ 0x12345678, 0x9abcdef0, 0x0f0f0f0f },
	};
	auto ffz = opaque(&_find_first_zero_bit_le);
	auto fnz = opaque(&_find_next_zero_bit_le);
	auto ffb = opaque(&_find_first_bit_le);
	auto fnb = opaque(&_find_next_bit_le);
	unsigned bad = 0;
	for (const auto &m : maps)
		for (unsigned long size = 0; size <= 96; size++) {
			bool ok = ffb(m, size) == ref_find(m, size, 0, true) &&
				  ffz(m, size) == ref_find(m, size, 0, false);
			for (unsigned long off = 0; off <= size + 1; off++)
				ok &= fnb(m, size, off) == ref_find(m, size, off, true) &&
				      fnz(m, size, off) == ref_find(m, size, off, false);
			if (!ok && bad++ < 5)
				ktest_fail(test, __FILE__, __LINE__, "map %08lx %08lx %08lx size %lu", m[0],
					   m[1], m[2], size);
		}
	KEXPECT_EQ(bad, 0u);
}

namespace {
struct div64_case {
	u64 n;
	u32 d;
	u64 q;
	u32 r;
};

noinline u32 do_div_wrapper(u64 *n, u32 d)
{
	return do_div(*n, d);
}

// Runs __do_div64 and returns r4 afterwards: the divisor must survive.
noinline u32 r4_after_do_div64(u64 n, u32 d)
{
	register u32 divisor asm("r4") = d;
	register u64 dividend asm("r0") = n;
	u32 out;
	asm volatile("bl	__do_div64\n\tmov	%0, r4"
		     : "=r"(out), "+r"(dividend), "+r"(divisor)
		     :
		     : "r2", "r3", "ip", "lr", "cc", "memory");
	return out;
}
} // namespace

KTEST(arm_lib, do_div64)
{
	static const div64_case cases[] = {
		{ 0x100000000ull, 3, 0x55555555, 1 },
		{ 0, 7, 0, 0 },
		{ 6, 7, 0, 6 },
		{ 0xffffffffffffffffull, 1, 0xffffffffffffffffull, 0 },
		{ 0x123456789abcdefull, 1, 0x123456789abcdefull, 0 },
		{ 0xffffffffffffffffull, 2, 0x7fffffffffffffffull, 1 },
		{ 0x123456789abcdefull, 0x100, 0x123456789abcdull, 0xef },
		{ 0x8000000000000001ull, 0x80000000, 0x100000000ull, 1 },
		{ 0xffffffffffffffffull, 0xffffffff, 0x100000001ull, 0 },
		{ 0xffffffffffffffffull, 0xfffffffe, 0x100000002ull, 3 },
		{ 0x8000000000000000ull, 0x80000001, 0xfffffffeull, 2 },
		{ 0xffffffff00000000ull, 0xfffffffe, 0x100000001ull, 2 },
		{ 0x123456789abcdef0ull, 0x12345, 0x100005b00205ull, 0xa497 },
		{ 0x500000000ull, 5, 0x100000000ull, 0 },
		{ 0x4ffffffffull, 5, 0xffffffffull, 4 },
		{ 0xffffffffull, 3, 0x55555555, 0 },
		{ 10, 3, 3, 1 },
	};
	for (const auto &c : cases) {
		u64 n = c.n;
		u32 r = do_div_wrapper(&n, c.d);
		KEXPECT_EQ(n, c.q);
		KEXPECT_EQ(r, c.r);
	}

	// Division by zero is reported and gives 0, 0.
	u64 n = 0x123456789ull;
	KEXPECT_EQ(do_div_wrapper(&n, 0), 0u);
	KEXPECT_EQ(n, 0ull);

	static const u32 divisors[] = { 0, 1, 3, 16, 0x80000001 };
	for (u32 d : divisors)
		KEXPECT_EQ(r4_after_do_div64(0xfedcba9876543210ull, d), d);

	// n == q * d + r with r < d pins down the unique quotient and remainder.
	lcg g{ 12345 };
	unsigned bad = 0;
	for (int i = 0; i < 3000; i++) {
		u64 orig = g.shaped64();
		u32 d = g.shaped();
		if (!d)
			continue;
		u64 q = orig;
		u32 r = do_div_wrapper(&q, d);
		if ((r >= d || q * d + r != orig) && bad++ < 5)
			ktest_fail(test, __FILE__, __LINE__, "0x%llx / 0x%x -> 0x%llx rem 0x%x", orig, (unsigned)d, q, (unsigned)r);
	}
	KEXPECT_EQ(bad, 0u);
}

namespace {
struct udiv_case {
	u32 n, d, q, r;
};
struct sdiv_case {
	s32 n, d, q, r;
};
} // namespace

KTEST(arm_lib, eabi_32bit_division)
{
	static const udiv_case ucases[] = {
		{ 0, 1, 0, 0 },
		{ 7, 1, 7, 0 },
		{ 100, 7, 14, 2 },
		{ UINT_MAX, 1, UINT_MAX, 0 },
		{ UINT_MAX, UINT_MAX, 1, 0 },
		{ UINT_MAX, 2, 0x7fffffff, 1 },
		{ UINT_MAX, 3, 0x55555555, 0 },
		{ 0xfffffffe, UINT_MAX, 0, 0xfffffffe },
		{ 0x80000000, 0x80000001, 0, 0x80000000 },
		{ 0x12345678, 0x1000, 0x12345, 0x678 },
		{ 0x12345678, 0x1234, 0x10004, 0xda8 },
		{ 3, 5, 0, 3 },
		{ 5, 5, 1, 0 },
		{ 0xdeadbeef, 0x10001, 0xdeac, 0xe043 },
	};
	static const sdiv_case scases[] = {
		{ 7, 2, 3, 1 },
		{ -7, 2, -3, -1 },
		{ 7, -2, -3, 1 },
		{ -7, -2, 3, -1 },
		{ INT_MIN, -1, INT_MIN, 0 },
		{ INT_MIN, 1, INT_MIN, 0 },
		{ INT_MIN, 2, -1073741824, 0 },
		{ INT_MAX, -1, -INT_MAX, 0 },
		{ -1, INT_MAX, 0, -1 },
		{ -100, 7, -14, -2 },
		{ 100, -7, -14, 2 },
		{ INT_MIN, INT_MAX, -1, -1 },
		{ 0, -5, 0, 0 },
	};
	auto uidiv = opaque(&__aeabi_uidiv);
	auto udivsi3 = opaque(&__udivsi3);
	auto umodsi3 = opaque(&__umodsi3);
	auto uidivmod = opaque(&__aeabi_uidivmod);
	auto idiv = opaque(&__aeabi_idiv);
	auto divsi3 = opaque(&__divsi3);
	auto modsi3 = opaque(&__modsi3);
	auto idivmod = opaque(&__aeabi_idivmod);

	for (const auto &c : ucases) {
		KEXPECT_EQ(uidiv(c.n, c.d), c.q);
		KEXPECT_EQ(udivsi3(c.n, c.d), c.q);
		KEXPECT_EQ(umodsi3(c.n, c.d), c.r);
		KEXPECT_EQ(uidivmod(c.n, c.d), ((u64)c.r << 32) | c.q);
		volatile u32 n = c.n, d = c.d; // compiled division calls the helpers
		KEXPECT_EQ(n / d, c.q);
		KEXPECT_EQ(n % d, c.r);
	}
	for (const auto &c : scases) {
		KEXPECT_EQ(idiv(c.n, c.d), c.q);
		KEXPECT_EQ(divsi3(c.n, c.d), c.q);
		KEXPECT_EQ(modsi3(c.n, c.d), c.r);
		u64 qr = idivmod(c.n, c.d);
		KEXPECT_EQ((s32)(u32)qr, c.q);
		KEXPECT_EQ((s32)(u32)(qr >> 32), c.r);
		if (c.n != INT_MIN || c.d != -1) { // that one overflows in C
			volatile s32 n = c.n, d = c.d;
			KEXPECT_EQ(n / d, c.q);
			KEXPECT_EQ(n % d, c.r);
		}
	}

	// Division by zero gives 0 (and 0 remainder).
	KEXPECT_EQ(uidiv(5, 0), 0u);
	KEXPECT_EQ(umodsi3(5, 0), 0u);
	KEXPECT_EQ(uidivmod(5, 0), 0ull);
	KEXPECT_EQ(idiv(-5, 0), 0);
	KEXPECT_EQ(modsi3(-5, 0), 0);
	KEXPECT_EQ(idivmod(-5, 0), 0ull);

	lcg g{ 777 };
	unsigned bad = 0;
	for (int i = 0; i < 3000; i++) {
		u32 n = g.shaped(), d = g.shaped();
		if (!d)
			continue;
		u64 qr = uidivmod(n, d);
		u32 q = (u32)qr, r = (u32)(qr >> 32);
		bool ok = r < d && (u64)q * d + r == n && uidiv(n, d) == q;
		s32 sn = (s32)n, sd = (s32)d;
		if (sn != INT_MIN && (g.next() & 1))
			sn = -sn;
		if (sd != INT_MIN && (g.next() & 1))
			sd = -sd;
		if (sn != INT_MIN || sd != -1) {
			u64 sqr = idivmod(sn, sd);
			s32 sq = (s32)(u32)sqr, sr = (s32)(u32)(sqr >> 32);
			s64 asr = sr < 0 ? -(s64)sr : sr, asd = sd < 0 ? -(s64)sd : sd;
			ok &= asr < asd && (s64)sq * sd + sr == sn && (sr == 0 || (sr < 0) == (sn < 0));
		}
		if (!ok && bad++ < 5)
			ktest_fail(test, __FILE__, __LINE__, "n 0x%x d 0x%x", (unsigned)n, (unsigned)d);
	}
	KEXPECT_EQ(bad, 0u);
}

namespace {
// __aeabi_uldivmod and __aeabi_ldivmod return four words (quotient in r0:r1,
// remainder in r2:r3), which no C declaration describes.
noinline void uldivmod(u64 n, u64 d, u64 *q, u64 *r)
{
	register u64 a asm("r0") = n;
	register u64 b asm("r2") = d;
	asm volatile("bl	__aeabi_uldivmod" : "+r"(a), "+r"(b) : : "ip", "lr", "cc", "memory");
	*q = a;
	*r = b;
}
noinline void ldivmod(s64 n, s64 d, s64 *q, s64 *r)
{
	register s64 a asm("r0") = n;
	register s64 b asm("r2") = d;
	asm volatile("bl	__aeabi_ldivmod" : "+r"(a), "+r"(b) : : "ip", "lr", "cc", "memory");
	*q = a;
	*r = b;
}
struct uldiv_case {
	u64 n, d, q, r;
};
struct ldiv_case {
	s64 n, d, q, r;
};
} // namespace

KTEST(arm_lib, eabi_64bit_division)
{
	static const uldiv_case ucases[] = {
		{ 0x100000000ull, 3, 0x55555555, 1 },
		{ ULLONG_MAX, 1, ULLONG_MAX, 0 },
		{ ULLONG_MAX, 0xffffffff, 0x100000001ull, 0 },
		{ ULLONG_MAX, 0x100000000ull, 0xffffffff, 0xffffffff },
		{ ULLONG_MAX, 0x100000001ull, 0xffffffff, 0 },
		{ ULLONG_MAX, ULLONG_MAX, 1, 0 },
		{ 0x8000000000000000ull, 0x80000001, 0xfffffffe, 2 },
		{ 0x8000000000000001ull, 0x8000000000000000ull, 1, 1 },
		{ 0x123456789abcdef0ull, 0x12345, 0x100005b00205ull, 0xa497 },
		{ 0x123456789abcdef0ull, 0x123456789ull, 0x10000000, 0xabcdef0 },
		{ 0xfedcba9876543210ull, 0xfedcba9876543211ull, 0, 0xfedcba9876543210ull },
		{ 0xfedcba9876543210ull, 0x7fffffffffffffffull, 1, 0x7edcba9876543211ull },
		{ 5, 0x100000000ull, 0, 5 },
		{ 0x500000000ull, 0x100000000ull, 5, 0 },
		{ 0xffffffff00000000ull, 0xfffffffe, 0x100000001ull, 2 },
	};
	static const ldiv_case scases[] = {
		{ LLONG_MIN, -1, LLONG_MIN, 0 },
		{ -7, 2, -3, -1 },
		{ 7, -2, -3, 1 },
		{ -7, -2, 3, -1 },
		{ -0x123456789abcdefll, 0x12345678, -268435456, -162254319 },
		{ 0x123456789abcdefll, -0x123456789ll, -16777216, 11259375 },
		{ LLONG_MIN, 0x100000001ll, -2147483647, -2147483649ll },
		{ LLONG_MAX, -3, -3074457345618258602ll, 1 },
	};
	for (const auto &c : ucases) {
		u64 q, r;
		uldivmod(c.n, c.d, &q, &r);
		KEXPECT_EQ(q, c.q);
		KEXPECT_EQ(r, c.r);
		volatile u64 n = c.n, d = c.d; // compiled division calls the helper
		KEXPECT_EQ(n / d, c.q);
		KEXPECT_EQ(n % d, c.r);
	}
	for (const auto &c : scases) {
		s64 q, r;
		ldivmod(c.n, c.d, &q, &r);
		KEXPECT_EQ(q, c.q);
		KEXPECT_EQ(r, c.r);
		if (c.n != LLONG_MIN || c.d != -1) {
			volatile s64 n = c.n, d = c.d;
			KEXPECT_EQ(n / d, c.q);
			KEXPECT_EQ(n % d, c.r);
		}
	}

	u64 q = 1, r = 1;
	uldivmod(0x123456789ull, 0, &q, &r);
	KEXPECT_EQ(q, 0ull);
	KEXPECT_EQ(r, 0ull);
	s64 sq = 1, sr = 1;
	ldivmod(-5, 0, &sq, &sr);
	KEXPECT_EQ(sq, 0ll);
	KEXPECT_EQ(sr, 0ll);

	lcg g{ 4242 };
	unsigned bad = 0;
	for (int i = 0; i < 3000; i++) {
		u64 n = g.shaped64(), d = g.shaped64();
		if (!d)
			continue;
		uldivmod(n, d, &q, &r);
		// Exact (non-wrapping) n == q * d + r with r < d.
		u64 p;
		bool wraps = __builtin_mul_overflow(q, d, &p) || __builtin_add_overflow(p, r, &p);
		if ((r >= d || wraps || p != n) && bad++ < 5)
			ktest_fail(test, __FILE__, __LINE__, "0x%llx / 0x%llx", n, d);
	}
	KEXPECT_EQ(bad, 0u);
}

namespace {
struct stack_probe {
	const u8 *lo, *hi;
	int inside;
	int value;
};
int on_other_stack(void *arg)
{
	auto *p = (stack_probe *)arg;
	u8 local = 0;
	const u8 *here = (const u8 *)opaque(&local);
	p->inside = here >= p->lo && here < p->hi;
	return p->value * 2 + 1;
}
} // namespace

KTEST(arm_lib, call_with_stack)
{
	static u8 stack[1024] __aligned(8);
	stack_probe p{ stack, stack + sizeof(stack), 0, 20 };
	u8 marker = 0x77;
	int ret = opaque(&call_with_stack)(on_other_stack, &p, stack + sizeof(stack));
	KEXPECT_EQ(ret, 41);
	KEXPECT_EQ(p.inside, 1);
	KEXPECT_EQ(*(volatile u8 *)&marker, 0x77); // back on our own stack
}
