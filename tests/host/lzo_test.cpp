// LZO1X and LZO-RLE: round trips, cross-checks with Debian's liblzo2 in
// both directions, the stream details, and malformed input.
#include "kernel_test.h"
#include <random>
// liblzo2 uses the same two function names as the kernel; take its
// versions under other names before the kernel's renaming applies again.
#pragma push_macro("lzo1x_1_compress")
#pragma push_macro("lzo1x_decompress_safe")
#undef lzo1x_1_compress
#undef lzo1x_decompress_safe
#include <lzo/lzo1x.h>
namespace ref {
const auto compress = ::lzo1x_1_compress;
const auto compress_999 = ::lzo1x_999_compress;
const auto decompress_safe = ::lzo1x_decompress_safe;
} // namespace ref
#undef LZO1X_1_MEM_COMPRESS
#undef LZO1X_MEM_COMPRESS
#pragma pop_macro("lzo1x_1_compress")
#pragma pop_macro("lzo1x_decompress_safe")
#include <telvo/lzo.h>

namespace {

using bytes = std::vector<unsigned char>;

bytes random_bytes(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	bytes v(n);
	for (auto &b : v)
		b = (unsigned char)rng();
	return v;
}

// Text-like data with repeats at every distance class, zero runs and noise.
bytes mixed_data(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	bytes v;
	const char *words[] = { "kernel ", "boot ", "decompress ", "the ", "of ", "memory ", "\n" };
	while (v.size() < n) {
		switch (rng() % 6) {
		case 0: {
			size_t z = rng() % 3000;
			v.insert(v.end(), z, 0);
			break;
		}
		case 1:
			for (int i = rng() % 64; i; i--)
				v.push_back((unsigned char)rng());
			break;
		case 2:
			if (v.size() > 100) {
				// A far copy (M4 distances) or a near one.
				size_t dist = 1 + rng() % std::min<size_t>(v.size(), 60000);
				size_t len = 3 + rng() % 300;
				for (size_t i = 0; i < len; i++)
					v.push_back(v[v.size() - dist]);
			}
			break;
		default:
			for (int i = rng() % 40; i; i--)
				for (const char *w = words[rng() % 7]; *w; w++)
					v.push_back((unsigned char)*w);
		}
	}
	v.resize(n);
	return v;
}

struct codec {
	const char *name;
	int (*compress)(const unsigned char *, size_t, unsigned char *, size_t *, void *);
	int (*compress_safe)(const unsigned char *, size_t, unsigned char *, size_t *, void *);
};
const codec codecs[] = {
	{ "lzo1x", lzo1x_1_compress, lzo1x_1_compress_safe },
	{ "lzorle", lzorle1x_1_compress, lzorle1x_1_compress_safe },
};

bytes compress(const codec &c, const bytes &in)
{
	bytes out(lzo1x_worst_compress(in.size()));
	std::vector<unsigned char> wrk(LZO1X_1_MEM_COMPRESS);
	size_t len = 0;
	EXPECT_EQ(c.compress(in.data(), in.size(), out.data(), &len, wrk.data()), LZO_E_OK);
	EXPECT_LE(len, out.size());
	// The checked compressor writes the same stream.
	bytes out2(len);
	size_t len2 = len;
	EXPECT_EQ(c.compress_safe(in.data(), in.size(), out2.data(), &len2, wrk.data()), LZO_E_OK);
	out.resize(len);
	EXPECT_EQ(out2, out);
	return out;
}

int decompress(const bytes &in, bytes &out, size_t capacity)
{
	out.assign(capacity, 0xaa);
	size_t len = capacity;
	int r = lzo1x_decompress_safe(in.data(), in.size(), out.data(), &len);
	EXPECT_LE(len, capacity);
	out.resize(len);
	return r;
}

std::vector<bytes> inputs()
{
	std::vector<bytes> v;
	for (size_t n : { 0, 1, 3, 4, 20, 21, 100, 4096 })
		v.push_back(random_bytes(n, (unsigned)n));
	v.push_back(bytes(4096, 0));
	v.push_back(bytes(100000, 0));
	v.push_back(mixed_data(300000, 7));
	v.push_back(random_bytes(200000, 8));
	// Exactly the block sizes and one more.
	v.push_back(mixed_data(49151, 9));
	v.push_back(mixed_data(49152, 10));
	v.push_back(mixed_data(49153, 11));
	return v;
}

} // namespace

TEST(Lzo, RoundTripsThroughOursAndLiblzo)
{
	ASSERT_EQ(lzo_init(), LZO_E_OK);
	for (const codec &c : codecs) {
		for (const bytes &in : inputs()) {
			SCOPED_TRACE(testing::Message() << c.name << " size " << in.size());
			bytes comp = compress(c, in), out;
			ASSERT_EQ(decompress(comp, out, in.size()), LZO_E_OK);
			EXPECT_TRUE(out == in);
			if (c.compress == lzo1x_1_compress) {
				// liblzo2 reads our plain LZO1X streams.
				bytes ref_out(in.size() + 1);
				lzo_uint len = ref_out.size();
				ASSERT_EQ(ref::decompress_safe(comp.data(), comp.size(), ref_out.data(), &len, nullptr),
					  LZO_E_OK);
				ref_out.resize(len);
				EXPECT_TRUE(ref_out == in);
			}
		}
	}
}

// liblzo2 hashes with a larger dictionary than this format defines, so its
// streams differ byte for byte; they decode all the same.
TEST(Lzo, DecodesLiblzoStreams)
{
	ASSERT_EQ(lzo_init(), LZO_E_OK);
	std::vector<unsigned char> wrk(LZO1X_999_MEM_COMPRESS);
	for (const bytes &in : inputs()) {
		for (auto fn : { ref::compress, ref::compress_999 }) {
			bytes comp(in.size() + in.size() / 16 + 64 + 3);
			lzo_uint len = comp.size();
			ASSERT_EQ(fn(in.data(), in.size(), comp.data(), &len, wrk.data()), LZO_E_OK);
			comp.resize(len);
			bytes out;
			ASSERT_EQ(decompress(comp, out, in.size()), LZO_E_OK) << in.size();
			EXPECT_TRUE(out == in);
		}
	}
}

TEST(Lzo, StreamShapes)
{
	std::vector<unsigned char> wrk(LZO1X_1_MEM_COMPRESS);
	bytes out(200);
	size_t len;

	// Empty input: the end marker, after the LZO-RLE header.
	ASSERT_EQ(lzo1x_1_compress(nullptr, 0, out.data(), &len, wrk.data()), 0);
	EXPECT_EQ(bytes(out.begin(), out.begin() + len), (bytes{ 0x11, 0, 0 }));
	ASSERT_EQ(lzorle1x_1_compress(nullptr, 0, out.data(), &len, wrk.data()), 0);
	bytes rle_empty(out.begin(), out.begin() + len);
	EXPECT_EQ(rle_empty, (bytes{ 0x11, 0x01, 0x11, 0, 0 }));
	bytes dec;
	EXPECT_EQ(decompress(rle_empty, dec, 10), LZO_E_OK);
	EXPECT_TRUE(dec.empty());
	EXPECT_EQ(decompress(bytes{ 0x11, 0, 0 }, dec, 10), LZO_E_OK);
	EXPECT_TRUE(dec.empty());

	// 20 bytes: one literal run of 17 + 20, the bytes, the end marker.
	bytes in = random_bytes(20, 5);
	ASSERT_EQ(lzo1x_1_compress(in.data(), in.size(), out.data(), &len, wrk.data()), 0);
	ASSERT_EQ(len, 24u);
	EXPECT_EQ(out[0], 37);
	EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + 1));
	EXPECT_EQ(bytes(out.begin() + 21, out.begin() + 24), (bytes{ 0x11, 0, 0 }));
}

TEST(Lzo, ZeroRunsOnlyUnderRle)
{
	std::vector<unsigned char> wrk(LZO1X_1_MEM_COMPRESS);
	bytes in(4096, 0);
	in[0] = 1; // a literal first, then zeros
	bytes rle = compress(codecs[1], in), plain = compress(codecs[0], in);
	// Zero-run instructions: 0x18-0x1f, then fc|state, ff, count.
	size_t runs = 0, total = 0;
	for (size_t i = 2; i + 3 < rle.size(); i++) {
		if ((rle[i] & 0xf8) == 0x18 && (rle[i + 1] & 0xfc) == 0xfc && rle[i + 2] == 0xff) {
			size_t n = ((rle[i] & 7) | (rle[i + 3] << 3)) + 4;
			EXPECT_LE(n, 2051u);
			total += n;
			runs++;
		}
	}
	EXPECT_GE(runs, 2u);
	EXPECT_GE(total, 4000u);
	bytes out;
	EXPECT_EQ(decompress(rle, out, in.size()), LZO_E_OK);
	EXPECT_TRUE(out == in);
	// Plain LZO1X has no zero runs: the same bytes read as matches by a
	// decoder that ignores the header are not produced.
	EXPECT_NE(plain[0], 0x11);
	EXPECT_EQ(decompress(plain, out, in.size()), LZO_E_OK);
	EXPECT_TRUE(out == in);
}

// Short literal runs between four-byte zero runs, and noise: the shapes with
// the most encoding overhead stay within the worst-case bound.
TEST(Lzo, WorstCaseBoundHolds)
{
	std::mt19937 rng(3);
	bytes in;
	while (in.size() < 100000) {
		for (int i = 0; i < 4; i++)
			in.push_back((unsigned char)(1 + rng() % 255));
		in.insert(in.end(), 4, 0);
	}
	for (const codec &c : codecs) {
		bytes comp = compress(c, in);
		EXPECT_LE(comp.size(), lzo1x_worst_compress(in.size())) << c.name;
		bytes out;
		EXPECT_EQ(decompress(comp, out, in.size()), LZO_E_OK);
		EXPECT_TRUE(out == in);
	}
	bytes noise = random_bytes(300000, 4);
	for (const codec &c : codecs)
		EXPECT_LE(compress(c, noise).size(), lzo1x_worst_compress(noise.size()));
}

TEST(Lzo, CheckedCompressorStopsAtCapacity)
{
	std::vector<unsigned char> wrk(LZO1X_1_MEM_COMPRESS);
	bytes in = mixed_data(20000, 12);
	for (const codec &c : codecs) {
		size_t full = compress(c, in).size();
		// Every capacity below the needed one fails, leaving out_len and
		// the bytes past the capacity alone.
		for (size_t cap : { (size_t)0, (size_t)1, (size_t)2, (size_t)5, full / 2, full - 1 }) {
			bytes out(full + 16, 0x5a);
			size_t len = cap;
			EXPECT_EQ(c.compress_safe(in.data(), in.size(), out.data(), &len, wrk.data()),
				  LZO_E_OUTPUT_OVERRUN) << c.name << " " << cap;
			EXPECT_EQ(len, cap);
			for (size_t i = cap; i < out.size(); i++)
				ASSERT_EQ(out[i], 0x5a) << c.name << " capacity " << cap << " wrote " << i;
		}
	}
	// LZO-RLE into two bytes: the header fits, the end marker does not.
	bytes out(2);
	size_t len = 2;
	EXPECT_EQ(lzorle1x_1_compress_safe(nullptr, 0, out.data(), &len, wrk.data()), LZO_E_OUTPUT_OVERRUN);
}

TEST(Lzo, DecompressorErrors)
{
	bytes in = mixed_data(50000, 13);
	for (const codec &c : codecs) {
		bytes comp = compress(c, in), out;
		SCOPED_TRACE(c.name);

		// One byte short: output overrun, and the bytes produced are right.
		ASSERT_EQ(decompress(comp, out, in.size() - 1), LZO_E_OUTPUT_OVERRUN);
		EXPECT_LT(out.size(), in.size());
		EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));

		// Trailing garbage after the end marker.
		bytes extra = comp;
		extra.push_back(0);
		EXPECT_EQ(decompress(extra, out, in.size()), LZO_E_INPUT_NOT_CONSUMED);
		EXPECT_EQ(out.size(), in.size());

		// Every truncation fails without reading past the input (ASan).
		for (size_t cut = 0; cut < comp.size(); cut += 1 + cut / 8) {
			bytes part(comp.begin(), comp.begin() + cut);
			int r = decompress(part, out, in.size());
			EXPECT_TRUE(r == LZO_E_INPUT_OVERRUN || r == LZO_E_ERROR ||
				    r == LZO_E_LOOKBEHIND_OVERRUN) << cut << ": " << r;
		}
	}

	// A match reaching before the output: four literals, then M2 at
	// distance 8.
	bytes behind = { 1, 'a', 'b', 'c', 'd', (unsigned char)((2 << 5) | (7 << 2)), 0, 0x11, 0, 0 };
	bytes out;
	EXPECT_EQ(decompress(behind, out, 100), LZO_E_LOOKBEHIND_OVERRUN);
	EXPECT_EQ(out.size(), 4u);

	// The end marker with a length other than 3 (long M4 form).
	EXPECT_EQ(decompress(bytes{ 0x10, 0x01, 0, 0 }, out, 10), LZO_E_ERROR);
	// Too short to hold anything.
	EXPECT_EQ(decompress(bytes{ 0x11, 0 }, out, 10), LZO_E_INPUT_OVERRUN);
	// A long length of too many zero bytes is malformed: here a literal
	// run (instruction 0) followed by nothing but zeros.
	bytes zeros(2 + (0xffffffffu / 255), 0);
	EXPECT_EQ(decompress(zeros, out, 10), LZO_E_ERROR);
	// Just below the limit it is only an input overrun.
	zeros.resize(0xffffffffu / 255 - 2 + 1);
	EXPECT_EQ(decompress(zeros, out, 10), LZO_E_INPUT_OVERRUN);
}

// Arbitrary input never makes the decoder read or write out of bounds; a
// small output buffer checks the capacity on every path (ASan).
TEST(Lzo, RandomCorruptionStaysInBounds)
{
	bytes in = mixed_data(20000, 14);
	std::mt19937 rng(15);
	for (const codec &c : codecs) {
		bytes comp = compress(c, in);
		for (int round = 0; round < 3000; round++) {
			bytes bad = comp;
			for (int k = 1 + rng() % 4; k; k--)
				bad[rng() % bad.size()] = (unsigned char)rng();
			size_t cap = rng() % 2 ? in.size() : rng() % in.size();
			std::unique_ptr<unsigned char[]> out(new unsigned char[cap ? cap : 1]);
			size_t len = cap;
			int r = lzo1x_decompress_safe(bad.data(), bad.size(), out.get(), &len);
			EXPECT_LE(len, cap);
			EXPECT_LE(r, 0);
		}
	}
}
