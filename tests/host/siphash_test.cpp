// SipHash-2-4 and HalfSipHash-1-3 against the published vectors and a
// straightforward reference written from the algorithm's description.
#include "kernel_test.h"
#include <random>
#include <telvo/siphash.h>

namespace {

// Reference: pad the message as the algorithm describes (zeros, then the
// length modulo 256 in the last byte of the final block) and run the generic
// c/d round structure over the words of the padded message.
template <typename W, int C, int D>
W ref_sip(const std::vector<uint8_t> &msg, W k0, W k1)
{
	constexpr int bytes = sizeof(W);
	constexpr bool half = bytes == 4;
	auto rot = [](W x, int b) { return (W)((x << b) | (x >> (8 * bytes - b))); };
	W v0 = half ? k0 : (W)(0x736f6d6570736575ULL ^ k0);
	W v1 = half ? k1 : (W)(0x646f72616e646f6dULL ^ k1);
	W v2 = (W)((half ? 0x6c796765ULL : 0x6c7967656e657261ULL) ^ k0);
	W v3 = (W)((half ? 0x74656462ULL : 0x7465646279746573ULL) ^ k1);
	auto round = [&] {
		if (half) {
			v0 += v1; v1 = rot(v1, 5); v1 ^= v0; v0 = rot(v0, 16);
			v2 += v3; v3 = rot(v3, 8); v3 ^= v2;
			v0 += v3; v3 = rot(v3, 7); v3 ^= v0;
			v2 += v1; v1 = rot(v1, 13); v1 ^= v2; v2 = rot(v2, 16);
		} else {
			v0 += v1; v1 = rot(v1, 13); v1 ^= v0; v0 = rot(v0, 32);
			v2 += v3; v3 = rot(v3, 16); v3 ^= v2;
			v0 += v3; v3 = rot(v3, 21); v3 ^= v0;
			v2 += v1; v1 = rot(v1, 17); v1 ^= v2; v2 = rot(v2, 32);
		}
	};
	std::vector<uint8_t> padded = msg;
	padded.resize((msg.size() / bytes + 1) * bytes, 0);
	padded.back() = (uint8_t)msg.size();
	for (size_t off = 0; off < padded.size(); off += bytes) {
		W m = 0;
		for (int i = bytes - 1; i >= 0; i--)
			m = (W)(m << 8 | padded[off + i]);
		v3 ^= m;
		for (int r = 0; r < C; r++)
			round();
		v0 ^= m;
	}
	v2 ^= 0xff;
	for (int r = 0; r < D; r++)
		round();
	return half ? (W)(v1 ^ v3) : (W)(v0 ^ v1 ^ v2 ^ v3);
}

std::vector<uint8_t> counting(size_t n)
{
	std::vector<uint8_t> m(n);
	for (size_t i = 0; i < n; i++)
		m[i] = (uint8_t)i;
	return m;
}

// Key 00 01 .. 0f, as in the published vectors.
constexpr siphash_key_t paper_key = { { 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL } };
constexpr hsiphash_key_t paper_hkey = { { 0x03020100UL, 0x07060504UL } };

TEST(Siphash, PublishedVectors)
{
	// From the published table and the worked example (15 bytes).
	EXPECT_EQ(__siphash_unaligned(nullptr, 0, &paper_key), 0x726fdb47dd0e0e31ULL);
	EXPECT_EQ(__siphash_unaligned(counting(15).data(), 15, &paper_key), 0xa129ca6149be45e5ULL);
	EXPECT_EQ(__siphash_unaligned(counting(63).data(), 63, &paper_key), 0x958a324ceb064572ULL);
	// The reference agrees with them, and the kernel with it on all 64.
	ASSERT_EQ((ref_sip<uint64_t, 2, 4>(counting(15), paper_key.key[0], paper_key.key[1])), 0xa129ca6149be45e5ULL);
	for (size_t len = 0; len < 64; len++) {
		std::vector<uint8_t> m = counting(len);
		EXPECT_EQ(siphash(m.data(), len, &paper_key),
			  (ref_sip<uint64_t, 2, 4>(m, paper_key.key[0], paper_key.key[1])))
			<< "length " << len;
		EXPECT_EQ(hsiphash(m.data(), len, &paper_hkey),
			  (ref_sip<uint32_t, 1, 3>(m, (uint32_t)paper_hkey.key[0], (uint32_t)paper_hkey.key[1])))
			<< "length " << len;
	}
}

TEST(Siphash, RandomKeysAndUnalignedData)
{
	std::mt19937_64 rng(2104);
	std::vector<uint8_t> buf(300);
	for (auto &b : buf)
		b = (uint8_t)rng();
	for (int iter = 0; iter < 200; iter++) {
		siphash_key_t k = { { rng(), rng() } };
		hsiphash_key_t hk = { { (unsigned long)(uint32_t)rng(), (unsigned long)(uint32_t)rng() } };
		size_t off = rng() % 8, len = rng() % 257;
		std::vector<uint8_t> m(buf.begin() + off, buf.begin() + off + len);
		EXPECT_EQ(siphash(buf.data() + off, len, &k), (ref_sip<uint64_t, 2, 4>(m, k.key[0], k.key[1])));
		EXPECT_EQ(hsiphash(buf.data() + off, len, &hk),
			  (ref_sip<uint32_t, 1, 3>(m, (uint32_t)hk.key[0], (uint32_t)hk.key[1])));
	}
}

// The unrolled forms hash the little-endian bytes of their words.
TEST(Siphash, FixedLengthFormsEqualTheirBytes)
{
	std::mt19937_64 rng(7);
	for (int iter = 0; iter < 100; iter++) {
		siphash_key_t k = { { rng(), rng() } };
		hsiphash_key_t hk = { { (unsigned long)(uint32_t)rng(), (unsigned long)(uint32_t)rng() } };
		uint64_t w[4] = { rng(), rng(), rng(), rng() };
		uint32_t h[4];
		__builtin_memcpy(h, w, sizeof(h));
		EXPECT_EQ(siphash_1u64(w[0], &k), siphash(w, 8, &k));
		EXPECT_EQ(siphash_2u64(w[0], w[1], &k), siphash(w, 16, &k));
		EXPECT_EQ(siphash_3u64(w[0], w[1], w[2], &k), siphash(w, 24, &k));
		EXPECT_EQ(siphash_4u64(w[0], w[1], w[2], w[3], &k), siphash(w, 32, &k));
		EXPECT_EQ(siphash_1u32(h[0], &k), siphash(h, 4, &k));
		EXPECT_EQ(siphash_2u32(h[0], h[1], &k), siphash(h, 8, &k));
		EXPECT_EQ(siphash_3u32(h[0], h[1], h[2], &k), siphash(h, 12, &k));
		EXPECT_EQ(siphash_4u32(h[0], h[1], h[2], h[3], &k), siphash(h, 16, &k));
		EXPECT_EQ(hsiphash_1u32(h[0], &hk), hsiphash(h, 4, &hk));
		EXPECT_EQ(hsiphash_2u32(h[0], h[1], &hk), hsiphash(h, 8, &hk));
		EXPECT_EQ(hsiphash_3u32(h[0], h[1], h[2], &hk), hsiphash(h, 12, &hk));
		EXPECT_EQ(hsiphash_4u32(h[0], h[1], h[2], h[3], &hk), hsiphash(h, 16, &hk));
	}
}

TEST(Siphash, EmptyMessageDependsOnTheKey)
{
	siphash_key_t zero = {}, other = { { 1, 0 } };
	hsiphash_key_t hzero = {}, hother = { { 1, 0 } };
	EXPECT_NE(siphash(nullptr, 0, &zero), 0u);
	EXPECT_NE(siphash(nullptr, 0, &zero), siphash(nullptr, 0, &other));
	EXPECT_NE(hsiphash(nullptr, 0, &hzero), 0u);
	EXPECT_NE(hsiphash(nullptr, 0, &hzero), hsiphash(nullptr, 0, &hother));
}

} // namespace
