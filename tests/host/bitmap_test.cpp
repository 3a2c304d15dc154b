// Bitmap operations, searches and parsers against a plain bit-vector oracle
// over random inputs, and the parsers' edge cases.
#include "kernel_test.h"
#include <algorithm>
#include <random>
#include <telvo/bitmap.h>
#include <telvo/cpumask.h>
#include <telvo/errno.h>
#include <telvo/sprintf.h>
#include <telvo/slab.h>
#include <telvo/device.h>

extern "C" {
DECLARE_PER_CPU(unsigned int, distribute_cpu_mask_prev);
}

namespace {

constexpr unsigned BPL = BITS_PER_LONG;
using Oracle = std::vector<bool>;

// A bitmap in words with random garbage in its tail bits, for an oracle.
struct Map {
	std::vector<unsigned long> w;
	Map(const Oracle &o, std::mt19937_64 &rng) : w(BITS_TO_LONGS(o.size()) + 1)
	{
		for (auto &x : w)
			x = rng();
		for (size_t i = 0; i < o.size(); i++)
			assign_bit(i, w.data(), o[i]);
	}
	explicit Map(size_t nbits) : w(BITS_TO_LONGS(nbits) + 1, 0) {}
	unsigned long *data() { return w.data(); }
	Oracle oracle(size_t nbits) const
	{
		Oracle o(nbits);
		for (size_t i = 0; i < nbits; i++)
			o[i] = test_bit(i, w.data());
		return o;
	}
};

Oracle random_oracle(std::mt19937_64 &rng, size_t nbits)
{
	Oracle o(nbits);
	// Vary the density so that empty, sparse, dense and full maps occur.
	unsigned density = rng() % 5;
	for (size_t i = 0; i < nbits; i++) {
		switch (density) {
		case 0: o[i] = false; break;
		case 1: o[i] = rng() % 16 == 0; break;
		case 2: o[i] = rng() % 2; break;
		case 3: o[i] = rng() % 16 != 0; break;
		default: o[i] = true; break;
		}
	}
	return o;
}

size_t weight(const Oracle &o) { return std::count(o.begin(), o.end(), true); }

class BitmapOracle : public ::testing::Test {
protected:
	std::mt19937_64 rng{ 1130 };
	unsigned random_nbits() { return 1 + rng() % 300; }
};

TEST_F(BitmapOracle, SetAlgebraAndCounts)
{
	for (int iter = 0; iter < 2000; iter++) {
		unsigned n = random_nbits();
		Oracle a = random_oracle(rng, n), b = random_oracle(rng, n), c = random_oracle(rng, n);
		Map ma(a, rng), mB(b, rng), mc(c, rng), dst(n);
		Oracle r(n);

		for (unsigned i = 0; i < n; i++)
			r[i] = a[i] && b[i];
		EXPECT_EQ(__bitmap_and(dst.data(), ma.data(), mB.data(), n), weight(r) != 0);
		EXPECT_EQ(dst.oracle(n), r);
		// and / andnot clear the tail of the destination.
		if (n % BPL)
			EXPECT_EQ(dst.w[n / BPL] & ~BITMAP_LAST_WORD_MASK(n), 0UL);
		EXPECT_EQ(__bitmap_weight_and(ma.data(), mB.data(), n), weight(r));
		EXPECT_EQ(__bitmap_intersects(ma.data(), mB.data(), n), weight(r) != 0);

		for (unsigned i = 0; i < n; i++)
			r[i] = a[i] && !b[i];
		EXPECT_EQ(__bitmap_andnot(dst.data(), ma.data(), mB.data(), n), weight(r) != 0);
		EXPECT_EQ(dst.oracle(n), r);
		if (n % BPL)
			EXPECT_EQ(dst.w[n / BPL] & ~BITMAP_LAST_WORD_MASK(n), 0UL);
		EXPECT_EQ(__bitmap_subset(ma.data(), mB.data(), n), weight(r) == 0);

		for (unsigned i = 0; i < n; i++)
			r[i] = a[i] || b[i];
		__bitmap_or(dst.data(), ma.data(), mB.data(), n);
		EXPECT_EQ(dst.oracle(n), r);
		EXPECT_EQ(__bitmap_or_equal(ma.data(), mB.data(), mc.data(), n), r == c);
		EXPECT_TRUE(__bitmap_or_equal(ma.data(), mB.data(), dst.data(), n));

		for (unsigned i = 0; i < n; i++)
			r[i] = a[i] != b[i];
		__bitmap_xor(dst.data(), ma.data(), mB.data(), n);
		EXPECT_EQ(dst.oracle(n), r);

		for (unsigned i = 0; i < n; i++)
			r[i] = !a[i];
		__bitmap_complement(dst.data(), ma.data(), n);
		EXPECT_EQ(dst.oracle(n), r);

		for (unsigned i = 0; i < n; i++)
			r[i] = c[i] ? b[i] : a[i];
		__bitmap_replace(dst.data(), ma.data(), mB.data(), mc.data(), n);
		EXPECT_EQ(dst.oracle(n), r);

		EXPECT_EQ(__bitmap_weight(ma.data(), n), weight(a));
		EXPECT_EQ(__bitmap_equal(ma.data(), mB.data(), n), a == b);
		Map copy(a, rng); // same bits, other tail garbage
		EXPECT_TRUE(__bitmap_equal(ma.data(), copy.data(), n));
	}
}

TEST_F(BitmapOracle, SetClearShiftCut)
{
	for (int iter = 0; iter < 2000; iter++) {
		unsigned n = random_nbits();
		Oracle a = random_oracle(rng, n);
		Map ma(a, rng), dst(n);

		unsigned start = rng() % (n + 1), len = rng() % (n - start + 1);
		Oracle r = a;
		for (unsigned i = start; i < start + len; i++)
			r[i] = true;
		Map ms = ma;
		__bitmap_set(ms.data(), start, (int)len);
		EXPECT_EQ(ms.oracle(n), r);
		for (unsigned i = start; i < start + len; i++)
			r[i] = false;
		__bitmap_clear(ms.data(), start, (int)len);
		EXPECT_EQ(ms.oracle(n), r);
		// Nothing outside the words of the bitmap is touched.
		EXPECT_EQ(ms.w.back(), ma.w.back());

		unsigned shift = rng() % (n + 40);
		for (unsigned i = 0; i < n; i++)
			r[i] = i + shift < n && a[i + shift];
		__bitmap_shift_right(dst.data(), ma.data(), shift, n);
		EXPECT_EQ(dst.oracle(n), r) << "right " << n << " " << shift;
		for (unsigned i = 0; i < n; i++)
			r[i] = i >= shift && a[i - shift];
		__bitmap_shift_left(dst.data(), ma.data(), shift, n);
		EXPECT_EQ(dst.oracle(n), r) << "left " << n << " " << shift;
		// In place.
		Map inplace = ma;
		__bitmap_shift_left(inplace.data(), inplace.data(), shift, n);
		EXPECT_EQ(inplace.oracle(n), r);
		EXPECT_EQ(inplace.w.back(), ma.w.back());

		// Cut: the bits above the cut move down; the vacated top takes the
		// tail bits first, so compare against a clean tail.
		unsigned first = rng() % n, cut = rng() % (n - first + 1);
		Map clean(a, rng);
		if (n % BPL)
			clean.w[n / BPL] &= BITMAP_LAST_WORD_MASK(n);
		for (unsigned i = 0; i < n; i++)
			r[i] = i < first ? a[i] : (i + cut < n && a[i + cut]);
		bitmap_cut(dst.data(), clean.data(), first, cut, n);
		EXPECT_EQ(dst.oracle(n), r) << n << " " << first << " " << cut;
		bitmap_cut(clean.data(), clean.data(), first, cut, n);
		EXPECT_EQ(clean.oracle(n), r);
	}
}

TEST(Bitmap, CutTakesTailBitsIntoTheVacatedTop)
{
	unsigned long w = 0xC0000001UL | (1UL << 10); // bits 0, 10 and the top two
	bitmap_cut(&w, &w, 1, 4, 12);			// 12 bits: the rest is tail
	EXPECT_EQ(w & 0xfff, 0x1UL | (1UL << 6));
	// The tail bits moved down by four as well.
	EXPECT_EQ(w >> 12, (0xC0000000UL >> 4) >> 12);
	// A huge cut empties everything above first, quickly.
	unsigned long m[2] = { ~0UL, ~0UL };
	bitmap_cut(m, m, 3, 0xffffffffU, 2 * BPL);
	EXPECT_EQ(m[0], 7UL);
	EXPECT_EQ(m[1], 0UL);
}

TEST_F(BitmapOracle, Searches)
{
	for (int iter = 0; iter < 3000; iter++) {
		unsigned n = random_nbits();
		Oracle a = random_oracle(rng, n), b = random_oracle(rng, n);
		Map ma(a, rng), mB(b, rng);
		unsigned start = rng() % (n + 3);
		auto first_from = [&](auto pred, unsigned from) {
			for (unsigned i = from; i < n; i++)
				if (pred(i))
					return i;
			return n;
		};
		auto is_a = [&](unsigned i) { return a[i]; };
		auto not_a = [&](unsigned i) { return !a[i]; };
		auto a_and_b = [&](unsigned i) { return a[i] && b[i]; };
		auto a_andnot_b = [&](unsigned i) { return a[i] && !b[i]; };

		EXPECT_EQ(find_first_bit(ma.data(), n), first_from(is_a, 0));
		EXPECT_EQ(find_next_bit(ma.data(), n, start), first_from(is_a, start));
		EXPECT_EQ(find_first_zero_bit(ma.data(), n), first_from(not_a, 0));
		EXPECT_EQ(find_next_zero_bit(ma.data(), n, start), first_from(not_a, start));
		EXPECT_EQ(find_first_and_bit(ma.data(), mB.data(), n), first_from(a_and_b, 0));
		EXPECT_EQ(find_next_and_bit(ma.data(), mB.data(), n, start), first_from(a_and_b, start));
		EXPECT_EQ(find_next_andnot_bit(ma.data(), mB.data(), n, start), first_from(a_andnot_b, start));

		unsigned last = n;
		for (unsigned i = n; i-- > 0;)
			if (a[i]) {
				last = i;
				break;
			}
		EXPECT_EQ(find_last_bit(ma.data(), n), last);

		unsigned k = rng() % (n + 2);
		auto nth = [&](auto pred) {
			unsigned seen = 0;
			for (unsigned i = 0; i < n; i++)
				if (pred(i) && seen++ == k)
					return i;
			return n;
		};
		EXPECT_EQ(find_nth_bit(ma.data(), n, k), nth(is_a)) << n << " " << k;
		EXPECT_EQ(find_nth_and_bit(ma.data(), mB.data(), n, k), nth(a_and_b));
		EXPECT_EQ(find_nth_andnot_bit(ma.data(), mB.data(), n, k), nth(a_andnot_b));

		unsigned long clump = 0xdead;
		unsigned f = first_from(is_a, start);
		unsigned long got = find_next_clump8(&clump, ma.data(), n, start);
		if (f == n) {
			EXPECT_EQ(got, n);
		} else {
			EXPECT_EQ(got, f & ~7u);
			unsigned long want = 0;
			for (unsigned i = 0; i < 8; i++)
				want |= (unsigned long)test_bit(got + i, ma.data()) << i;
			EXPECT_EQ(clump, want);
		}
	}
	unsigned long w = ~0UL;
	EXPECT_EQ(find_last_bit(&w, 0), 0UL);
	EXPECT_EQ(find_first_bit(&w, 0), 0UL);
	EXPECT_EQ(find_next_bit(&w, 10, 10), 10UL);
	EXPECT_EQ(find_next_bit(&w, 10, 500), 10UL);
}

TEST_F(BitmapOracle, ZeroAreasAndRegions)
{
	for (int iter = 0; iter < 2000; iter++) {
		unsigned n = random_nbits();
		Oracle a = random_oracle(rng, n);
		Map ma(a, rng);
		unsigned long start = rng() % (n + 1), nr = rng() % 20;
		unsigned long align = (1UL << (rng() % 4)) - 1, off = rng() % 4;

		// Brute force: the lowest aligned index at or after the first
		// clear bit from start whose nr bits are clear.
		unsigned long lo = start;
		while (lo < n && a[lo])
			lo++;
		unsigned long want = ~0UL;
		for (unsigned long idx = lo; idx + nr <= n; idx++) {
			if ((idx + off) & align)
				continue;
			bool ok = true;
			for (unsigned long i = idx; i < idx + nr; i++)
				ok = ok && !a[i];
			if (ok) {
				want = idx;
				break;
			}
		}
		unsigned long got = bitmap_find_next_zero_area_off(ma.data(), n, start, nr, align, off);
		if (want != ~0UL)
			EXPECT_EQ(got, want) << n << " s" << start << " nr" << nr << " a" << align << " o" << off;
		else
			EXPECT_GT(got, n) << "no area must give more than the size";
	}

	// Regions of 2^order bits.
	for (int iter = 0; iter < 500; iter++) {
		unsigned n = 64 + rng() % 200;
		Oracle a = random_oracle(rng, n);
		Map ma(a, rng);
		int order = rng() % 7;
		unsigned sz = 1u << order;
		int want = -ENOMEM;
		for (unsigned pos = 0; pos + sz <= n; pos += sz) {
			if (std::none_of(a.begin() + pos, a.begin() + pos + sz, [](bool x) { return x; })) {
				want = (int)pos;
				break;
			}
		}
		int got = bitmap_find_free_region(ma.data(), n, order);
		ASSERT_EQ(got, want);
		if (got >= 0) {
			for (unsigned i = got; i < got + sz; i++)
				a[i] = true;
			EXPECT_EQ(ma.oracle(n), a);
			EXPECT_EQ(bitmap_allocate_region(ma.data(), got, order), -EBUSY);
			bitmap_release_region(ma.data(), got, order);
			for (unsigned i = got; i < got + sz; i++)
				a[i] = false;
			EXPECT_EQ(ma.oracle(n), a);
			EXPECT_EQ(bitmap_allocate_region(ma.data(), got, order), 0);
		}
	}
}

TEST_F(BitmapOracle, RemapAndArr64)
{
	for (int iter = 0; iter < 1000; iter++) {
		unsigned n = random_nbits();
		Oracle src = random_oracle(rng, n), old = random_oracle(rng, n), nw = random_oracle(rng, n);
		Map ms(src, rng), mo(old, rng), mn(nw, rng), dst(n);
		std::vector<unsigned> newbits;
		for (unsigned i = 0; i < n; i++)
			if (nw[i])
				newbits.push_back(i);
		auto map_bit = [&](unsigned bit) -> unsigned {
			if (!old[bit] || newbits.empty())
				return bit;
			unsigned ord = (unsigned)std::count(old.begin(), old.begin() + bit, true);
			return newbits[ord % newbits.size()];
		};
		Oracle want(n);
		for (unsigned i = 0; i < n; i++)
			if (src[i])
				want[map_bit(i)] = true;
		bitmap_remap(dst.data(), ms.data(), mo.data(), mn.data(), n);
		EXPECT_EQ(dst.oracle(n), want);
		unsigned bit = rng() % n;
		EXPECT_EQ(bitmap_bitremap(bit, mo.data(), mn.data(), n), (int)map_bit(bit));
		EXPECT_EQ(bitmap_pos_to_ord(mo.data(), bit, n),
			  old[bit] ? (int)std::count(old.begin(), old.begin() + bit, true) : -1);

		// In place: nothing happens.
		Map same = ms;
		bitmap_remap(same.data(), same.data(), mo.data(), mn.data(), n);
		EXPECT_EQ(same.w, ms.w);

		// To 64-bit values and back; the last element is masked.
		std::vector<u64> arr(BITS_TO_U64(n) + 1, 0x5a5a5a5a5a5a5a5aULL);
		bitmap_to_arr64(arr.data(), ms.data(), n);
		for (unsigned i = 0; i < n; i++)
			ASSERT_EQ((arr[i / 64] >> (i % 64)) & 1, (u64)src[i]);
		if (n % 64)
			EXPECT_EQ(arr[n / 64] >> (n % 64), 0ULL);
		EXPECT_EQ(arr.back(), 0x5a5a5a5a5a5a5a5aULL);
		if (n % 64)
			arr[BITS_TO_U64(n) - 1] |= ~0ULL << (n % 64);
		Map back(n);
		back.w.back() = 0x1234;
		bitmap_from_arr64(back.data(), arr.data(), n);
		EXPECT_EQ(back.oracle(n), src);
		if (n % BPL)
			EXPECT_EQ(back.w[n / BPL] & ~BITMAP_LAST_WORD_MASK(n), 0UL);
		EXPECT_EQ(back.w.back(), 0x1234UL);
	}
}

TEST(Bitmap, PopulationCounts)
{
	std::mt19937_64 rng(5);
	for (int i = 0; i < 10000; i++) {
		u64 v = rng() >> (rng() % 64);
		EXPECT_EQ(__sw_hweight64(v), (unsigned long)__builtin_popcountll(v));
		EXPECT_EQ(__sw_hweight32((u32)v), (unsigned)__builtin_popcount((u32)v));
		EXPECT_EQ(__sw_hweight16((u32)v), (unsigned)__builtin_popcount((u32)v & 0xffff));
		EXPECT_EQ(__sw_hweight8((u32)v), (unsigned)__builtin_popcount((u32)v & 0xff));
	}
	std::vector<uint8_t> bytes(300);
	for (auto &b : bytes)
		b = (uint8_t)rng();
	for (int i = 0; i < 200; i++) {
		size_t off = rng() % 16, len = rng() % 280;
		size_t want = 0;
		for (size_t j = off; j < off + len; j++)
			want += __builtin_popcount(bytes[j]);
		EXPECT_EQ(memweight(bytes.data() + off, len), want);
	}
}

/* The range list. */

int parselist(const char *s, unsigned long *map, int nbits) { return bitmap_parselist(s, map, nbits); }

std::string bits_of(const unsigned long *map, unsigned n)
{
	std::string s;
	for (unsigned i = 0; i < n; i++)
		if (test_bit(i, map))
			s += (s.empty() ? "" : ",") + std::to_string(i);
	return s;
}

TEST(BitmapParselist, Cases)
{
	struct {
		const char *text;
		int nbits;
		int ret;
		const char *bits; // set bits after the call
	} cases[] = {
		{ "", 8, 0, "" },
		{ "\n", 8, 0, "" },
		{ "  ,, 3", 8, 0, "3" },
		{ "N", 8, 0, "7" },
		{ "all:1/2", 8, 0, "0,2,4,6" },
		{ "ALL", 4, 0, "0,1,2,3" },
		{ "0-9:2/5", 16, 0, "0,1,5,6" },
		{ "1-3,5\n7", 8, 0, "1,2,3,5" }, // a newline ends the list
		{ "2-N", 5, 0, "2,3,4" },
		{ "0,2-4:1/3", 8, 0, "0,2" },
		{ "3-1", 8, -EINVAL, "" },
		{ "0-8", 8, -ERANGE, "" },
		{ "1:2", 8, -EINVAL, "" },
		{ "0-7:3/0", 8, -EINVAL, "" },
		{ "0-7:4/2", 8, -EINVAL, "" },
		{ "4294967296", 8, -EOVERFLOW, "" },
		{ "0x1", 8, -EINVAL, "" },
		{ "-1", 8, -EINVAL, "" },
		{ "1,", 8, 0, "1" },
		{ "1,x", 8, -EINVAL, "1" }, // regions before the error stay set
		{ "0-7:1/", 8, -EINVAL, "" },
		{ "0-7:1", 8, -EINVAL, "" },
		{ "N", 0, -EINVAL, "" }, // no last bit: the group length wraps to 0
		// A character after the group is no start of a new region.
		{ "0-7:1/2N", 8, -EINVAL, "" },
		{ "0-7:1/2x", 8, -EINVAL, "" },
		{ "0-7:1/2 5", 8, 0, "0,2,4,5,6" },
		// A group so long that the next group would wrap the counter.
		{ "1-7:1/4294967295", 8, 0, "1" },
	};
	for (const auto &c : cases) {
		unsigned long map[4];
		memset(map, 0xa5, sizeof(map));
		EXPECT_EQ(parselist(c.text, map, c.nbits), c.ret) << '"' << c.text << '"';
		EXPECT_EQ(bits_of(map, c.nbits), c.bits) << '"' << c.text << '"';
	}
}

// Random lists of ranges, patterns and separators against the oracle.
TEST_F(BitmapOracle, ParselistRandom)
{
	const char *seps[] = { ",", " ", ",,", " , ", "\t" };
	for (int iter = 0; iter < 3000; iter++) {
		unsigned n = random_nbits();
		Oracle want(n);
		std::string text;
		int regions = rng() % 5;
		for (int r = 0; r < regions; r++) {
			unsigned a = rng() % n, b = a + rng() % (n - a);
			std::string ra = (a == n - 1 && rng() % 2) ? "N" : std::to_string(a);
			std::string rb = (b == n - 1 && rng() % 2) ? "N" : std::to_string(b);
			unsigned used = b - a + 1, group = b - a + 1;
			bool pattern = rng() % 2;
			if (!pattern && rng() % 2)
				text += ra + (a == b ? "" : "-" + rb);
			else
				text += ra + "-" + rb; // a pattern needs a range
			if (pattern) {
				group = 1 + rng() % 9;
				used = rng() % (group + 1);
				text += ":" + std::to_string(used) + "/" + std::to_string(group);
			}
			for (unsigned s = a; s <= b; s += group)
				for (unsigned i = s; i < s + used && i <= b; i++)
					want[i] = true;
			text += seps[rng() % 5];
		}
		if (rng() % 2)
			text += "\n";
		Map m(want, rng);
		ASSERT_EQ(parselist(text.c_str(), m.data(), n), 0) << text;
		EXPECT_EQ(m.oracle(n), want) << text;
	}
}

/* The hexadecimal mask. */

TEST(BitmapParse, Cases)
{
	struct {
		const char *text;
		int nbits;
		int ret;
		const char *bits;
	} cases[] = {
		{ "ff,00000001", 64, 0, "0,32,33,34,35,36,37,38,39" },
		{ "1,2", 64, 0, "1,32" },
		{ "1,,,2", 64, 0, "1,32" },
		{ "1, 2\n", 64, 0, "1,32" },
		{ "", 64, 0, "" },
		{ "1ffffffff", 64, -EOVERFLOW, "" },
		{ "ffffffffffffffff", 64, -EOVERFLOW, "" },
		{ "f0", 4, -EOVERFLOW, "" },
		{ "0f", 4, 0, "0,1,2,3" },
		{ "1,0,0", 64, -EOVERFLOW, "" },
		{ "g", 8, -EINVAL, "" },
		{ "x12345678", 32, -EOVERFLOW, "" },
		{ "x1", 64, -EINVAL, "" },
		{ "8000", 16, 0, "15" },
		{ "DEADBEEF", 32, 0, "0,1,2,3,5,6,7,9,10,11,12,13,15,16,18,19,21,23,25,26,27,28,30,31" },
	};
	for (const auto &c : cases) {
		unsigned long map[4];
		memset(map, 0, sizeof(map));
		EXPECT_EQ(bitmap_parse(c.text, UINT_MAX, map, c.nbits), c.ret) << '"' << c.text << '"';
		if (c.ret == 0)
			EXPECT_EQ(bits_of(map, c.nbits), c.bits) << '"' << c.text << '"';
	}
	// The length bounds the text; an empty text clears the whole bitmap.
	unsigned long map[2] = { ~0UL, ~0UL };
	EXPECT_EQ(bitmap_parse("12", 1, map, 64), 0);
	EXPECT_EQ(bits_of(map, 64), "0");
	map[0] = map[1] = ~0UL;
	EXPECT_EQ(bitmap_parse("", 0, map, 100), 0);
	EXPECT_EQ(bits_of(map, 100), "");
}

TEST_F(BitmapOracle, ParseRandom)
{
	for (int iter = 0; iter < 3000; iter++) {
		unsigned n = random_nbits();
		Oracle want = random_oracle(rng, n);
		// 32-bit chunks, most significant first, with random digit
		// counts (leading zeros dropped or kept) and separators.
		std::string text;
		unsigned chunks = (n + 31) / 32;
		for (unsigned c = chunks; c-- > 0;) {
			u32 v = 0;
			for (unsigned i = 0; i < 32 && c * 32 + i < n; i++)
				v |= (u32)want[c * 32 + i] << i;
			char buf[16];
			snprintf(buf, sizeof(buf), rng() % 2 ? "%08x" : "%X", v);
			text += buf;
			if (c)
				text += rng() % 3 ? "," : ", ";
		}
		Map m(n);
		for (auto &x : m.w)
			x = rng();
		ASSERT_EQ(bitmap_parse(text.c_str(), UINT_MAX, m.data(), n), 0) << text;
		EXPECT_EQ(m.oracle(n), want) << text;
	}
}

TEST(BitmapParse, FromUserCopies)
{
	unsigned long map[2];
	EXPECT_EQ(bitmap_parse_user("ff,3", 4, map, 64), 0);
	EXPECT_EQ(bits_of(map, 64), "0,1,32,33,34,35,36,37,38,39");
	EXPECT_EQ(bitmap_parselist_user("1-2,9xyz", 5, map, 16), 0); // only 5 bytes copied
	EXPECT_EQ(bits_of(map, 16), "1,2,9");
}

TEST(Bitmap, Allocation)
{
	unsigned long *m = bitmap_zalloc(200, GFP_KERNEL);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(bitmap_empty(m, 200));
	bitmap_free(m);

	// A device as the device core initialises it: its resource list is what counts here.
	static struct device dev_storage;
	struct device *dev = &dev_storage;
	memset(dev, 0, sizeof(*dev));
	device_initialize(dev);
	m = devm_bitmap_zalloc(dev, 100, GFP_KERNEL);
	ASSERT_NE(m, nullptr);
	bitmap_set(m, 3, 90);
	EXPECT_EQ(bitmap_weight(m, 100), 90u);
	// Released with the device's resources (ASan catches a leak or a
	// double free).
	EXPECT_EQ(devres_release_all(dev), 1);
	EXPECT_EQ(devres_release_all(dev), 0);
}

/* CPU masks. */

TEST(Cpumask, NextWrapDistributeSpread)
{
	struct cpumask m = {};
	cpumask_set_cpu(1, &m);
	cpumask_set_cpu(4, &m);
	cpumask_set_cpu(6, &m);
	// From 4, starting at 4: 6, then wrap to 1, then back at 4: done.
	EXPECT_EQ(cpumask_next_wrap(4, &m, 4, false), 6u);
	EXPECT_EQ(cpumask_next_wrap(6, &m, 4, false), 1u);
	EXPECT_EQ(cpumask_next_wrap(1, &m, 4, true), nr_cpu_ids);
	struct cpumask empty = {};
	EXPECT_EQ(cpumask_next_wrap(-1, &empty, 0, false), nr_cpu_ids);
	EXPECT_EQ(cpumask_next_wrap(-1, &empty, 100, false), nr_cpu_ids);

	// The first pick on a CPU skips CPU 0 when another CPU is in the mask.
	this_cpu_write(distribute_cpu_mask_prev, 0);
	struct cpumask with0 = {};
	cpumask_set_cpu(0, &with0);
	cpumask_set_cpu(5, &with0);
	EXPECT_EQ(cpumask_any_distribute(&with0), 5u);
	EXPECT_EQ(cpumask_any_distribute(&with0), 0u);
	EXPECT_EQ(cpumask_any_distribute(&with0), 5u);
	EXPECT_EQ(cpumask_any_and_distribute(&with0, &m), nr_cpu_ids); // no common CPU
	EXPECT_EQ(cpumask_any_distribute(&empty), nr_cpu_ids);
	cpumask_set_cpu(6, &with0);
	EXPECT_EQ(cpumask_any_and_distribute(&with0, &m), 6u);

	unsigned online = num_online_cpus();
	ASSERT_GT(online, 0u);
	for (unsigned i = 0; i < 3 * online; i++)
		EXPECT_EQ(cpumask_local_spread(i, i % 2 ? NUMA_NO_NODE : 0), cpumask_nth(i % online, cpu_online_mask));
}

} // namespace
