// CRC-32 (both bit orders), CRC-32C and CRC-CCITT against published check
// values, zlib's crc32 and bitwise references.
#include "kernel_test.h"
#include <random>
#define Z_SOLO
#include <zlib.h>
#include <telvo/crc32.h>
#include <telvo/crc-ccitt.h>

namespace {

const unsigned char digits[] = "123456789";

std::vector<unsigned char> random_bytes(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<unsigned char> v(n);
	for (auto &b : v)
		b = (unsigned char)rng();
	return v;
}

// Bit-at-a-time references, one per family.
uint32_t ref_reflected(uint32_t crc, const unsigned char *p, size_t n, uint32_t poly)
{
	while (n--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

uint32_t ref_msb(uint32_t crc, const unsigned char *p, size_t n)
{
	while (n--) {
		crc ^= (uint32_t)*p++ << 24;
		for (int i = 0; i < 8; i++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04c11db7 : 0);
	}
	return crc;
}

} // namespace

TEST(Crc32, CheckValues)
{
	EXPECT_EQ(crc32_le(~0u, digits, 9) ^ ~0u, 0xcbf43926u);
	EXPECT_EQ(crc32_be(~0u, digits, 9) ^ ~0u, 0xfc891918u);
	EXPECT_EQ(__crc32c_le(~0u, digits, 9) ^ ~0u, 0xe3069283u);
	EXPECT_EQ(crc_ccitt(0, digits, 9), 0x2189);
	EXPECT_EQ(crc_ccitt_false(0xffff, digits, 9), 0x29b1);
	// The other names are the same functions.
	EXPECT_EQ(crc32_le_base(~0u, digits, 9), crc32_le(~0u, digits, 9));
	EXPECT_EQ(crc32_be_base(~0u, digits, 9), crc32_be(~0u, digits, 9));
	EXPECT_EQ(__crc32c_le_base(~0u, digits, 9), __crc32c_le(~0u, digits, 9));
}

TEST(Crc32, ZeroLengthReturnsSeed)
{
	for (uint32_t seed : { 0u, 0xffffffffu, 0x12345678u }) {
		EXPECT_EQ(crc32_le(seed, digits, 0), seed);
		EXPECT_EQ(crc32_be(seed, digits, 0), seed);
		EXPECT_EQ(__crc32c_le(seed, digits, 0), seed);
		EXPECT_EQ(crc32_le_shift(seed, 0), seed);
		EXPECT_EQ(__crc32c_le_shift(seed, 0), seed);
		EXPECT_EQ(crc_ccitt((uint16_t)seed, digits, 0), (uint16_t)seed);
		EXPECT_EQ(crc_ccitt_false((uint16_t)seed, digits, 0), (uint16_t)seed);
	}
}

// Every length 0-64 at every misalignment 0-7, and a long buffer, against
// zlib and the bitwise references: exercises the byte head, the 8-byte body
// and the tail of the sliced loop.
TEST(Crc32, MatchesZlibAndBitwiseAtAllAlignments)
{
	auto data = random_bytes(4096 + 8, 1);
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len <= 64; len++) {
			const unsigned char *p = data.data() + off;
			SCOPED_TRACE(testing::Message() << "offset " << off << " length " << len);
			ASSERT_EQ(crc32_le(~0u, p, len) ^ ~0u, (uint32_t)crc32(0, p, len));
			ASSERT_EQ(__crc32c_le(~0u, p, len), ref_reflected(~0u, p, len, 0x82f63b78));
			ASSERT_EQ(crc32_be(0x1234567u, p, len), ref_msb(0x1234567u, p, len));
		}
		const unsigned char *p = data.data() + off;
		EXPECT_EQ(crc32_le(0, p, 4096), ref_reflected(0, p, 4096, 0xedb88320));
		EXPECT_EQ(crc32_be(~0u, p, 4096), ref_msb(~0u, p, 4096));
		EXPECT_EQ(__crc32c_le(0, p, 4096), ref_reflected(0, p, 4096, 0x82f63b78));
	}
}

TEST(Crc32, TablesFollowTheirRules)
{
	for (unsigned i = 0; i < 256; i++) {
		unsigned char b = (unsigned char)i;
		EXPECT_EQ(crc32table_le[0][i], ref_reflected(0, &b, 1, 0xedb88320));
		EXPECT_EQ(crc32ctable_le[0][i], ref_reflected(0, &b, 1, 0x82f63b78));
		// Stored byte-swapped.
		EXPECT_EQ(crc32table_be[0][i], __builtin_bswap32(ref_msb(0, &b, 1)));
		// Table k: the byte followed by k zero bytes.
		unsigned char buf[8] = { b };
		for (int k = 1; k < 8; k++)
			EXPECT_EQ(crc32table_le[k][i], ref_reflected(0, buf, k + 1, 0xedb88320));
	}
	EXPECT_EQ(crc_ccitt_table[1], 0x1189);
	EXPECT_EQ(crc_ccitt_false_table[1], 0x1021);
}

TEST(Crc32, ShiftEqualsZeroBytes)
{
	std::vector<unsigned char> zeros(1000);
	for (uint32_t c : { 0u, 1u, 0xdeadbeefu, 0xffffffffu }) {
		EXPECT_EQ(crc32_le_shift(c, 5), crc32_le(c, zeros.data(), 5));
		for (size_t len : { 1, 2, 3, 4, 7, 8, 63, 64, 999, 1000 }) {
			EXPECT_EQ(crc32_le_shift(c, len), crc32_le(c, zeros.data(), len)) << len;
			EXPECT_EQ(__crc32c_le_shift(c, len), __crc32c_le(c, zeros.data(), len)) << len;
		}
	}
}

TEST(Crc32, CombineIndependentPieces)
{
	auto data = random_bytes(10000, 2);
	for (size_t split : { 0, 1, 3, 4, 5, 100, 4097, 9999, 10000 }) {
		const unsigned char *a = data.data(), *b = a + split;
		size_t lb = data.size() - split;
		uint32_t whole = crc32_le(0, a, data.size());
		EXPECT_EQ(crc32_le_combine(crc32_le(0, a, split), crc32_le(0, b, lb), lb), whole);
		uint32_t wholec = __crc32c_le(0, a, data.size());
		EXPECT_EQ(__crc32c_le_combine(__crc32c_le(0, a, split), __crc32c_le(0, b, lb), lb), wholec);
		// zlib's combine agrees for the inverted form.
		EXPECT_EQ((uint32_t)crc32_combine((uLong)crc32(0, a, split), (uLong)crc32(0, b, lb), lb),
			  crc32_le(~0u, a, data.size()) ^ ~0u);
	}
	// A huge length: logarithmic cost, and still equal to zlib.
	uint32_t c = crc32_le(~0u, digits, 9) ^ ~0u;
	EXPECT_EQ(crc32_le_shift(c, 1u << 30) ^ crc32_le(0, digits, 0),
		  (uint32_t)crc32_combine(c, 0, 1u << 30));
}

TEST(CrcCcitt, BothOrdersAgainstBitwise)
{
	auto data = random_bytes(300, 3);
	uint16_t lsb = 0x1d0f, msb = 0x1d0f;
	for (unsigned char byte : data) {
		lsb ^= byte;
		for (int i = 0; i < 8; i++)
			lsb = (lsb >> 1) ^ ((lsb & 1) ? 0x8408 : 0);
		msb ^= (uint16_t)(byte << 8);
		for (int i = 0; i < 8; i++)
			msb = (uint16_t)((msb << 1) ^ ((msb & 0x8000) ? 0x1021 : 0));
	}
	EXPECT_EQ(crc_ccitt(0x1d0f, data.data(), data.size()), lsb);
	EXPECT_EQ(crc_ccitt_false(0x1d0f, data.data(), data.size()), msb);
}
