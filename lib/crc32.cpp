// CRC-32 (both bit orders) and CRC-32C, sliced by 8 over constant tables.
#include <telvo/crc32.h>
#include <telvo/string.h>

namespace {

constexpr u32 CRC32_POLY_LE = 0xedb88320;
constexpr u32 CRC32C_POLY_LE = 0x82f63b78;
constexpr u32 CRC32_POLY_BE = 0x04c11db7;

struct crc_tables {
	u32 t[8][256];
};

constexpr u32 bswap32(u32 x)
{
	return (x >> 24) | ((x >> 8) & 0xff00) | ((x << 8) & 0xff0000) | (x << 24);
}

// LSB-first table: entry i is the register after shifting byte i through,
// table k that of byte i followed by k zero bytes.
constexpr crc_tables make_le_tables(u32 poly)
{
	crc_tables r{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i;
		for (int j = 0; j < 8; j++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
		r.t[0][i] = crc;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			r.t[k][i] = (r.t[k - 1][i] >> 8) ^ r.t[0][r.t[k - 1][i] & 0xff];
	return r;
}

// MSB-first tables, each entry stored byte-swapped so that the LSB-first
// loop serves both orders on this little-endian processor.
constexpr crc_tables make_be_tables(u32 poly)
{
	crc_tables r{};
	u32 plain[8][256]{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i << 24;
		for (int j = 0; j < 8; j++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? poly : 0);
		plain[0][i] = crc;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			plain[k][i] = (plain[k - 1][i] << 8) ^ plain[0][plain[k - 1][i] >> 24];
	for (int k = 0; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			r.t[k][i] = bswap32(plain[k][i]);
	return r;
}

constexpr crc_tables le_tables = make_le_tables(CRC32_POLY_LE);
constexpr crc_tables c_tables = make_le_tables(CRC32C_POLY_LE);
constexpr crc_tables be_tables = make_be_tables(CRC32_POLY_BE);

inline u32 load_le32(const u8 *p)
{
	return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

// Aligned word load; the loop only calls it on 4-byte aligned addresses.
inline u32 load_aligned32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, __builtin_assume_aligned(p, 4), 4);
	if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
		v = bswap32(v);
	return v;
}

u32 crc32_body(u32 crc, const u8 *p, size_t len, const u32 (*tab)[256])
{
	const u32 *t0 = tab[0], *t1 = tab[1], *t2 = tab[2], *t3 = tab[3];
	const u32 *t4 = tab[4], *t5 = tab[5], *t6 = tab[6], *t7 = tab[7];

	while (len && ((uintptr_t)p & 3)) {
		crc = t0[(crc ^ *p++) & 0xff] ^ (crc >> 8);
		len--;
	}
	for (size_t n = len >> 3; n; n--) {
		u32 q = crc ^ load_aligned32(p);
		u32 w = load_aligned32(p + 4);
		crc = t7[q & 0xff] ^ t6[(q >> 8) & 0xff] ^ t5[(q >> 16) & 0xff] ^ t4[q >> 24] ^
		      t3[w & 0xff] ^ t2[(w >> 8) & 0xff] ^ t1[(w >> 16) & 0xff] ^ t0[w >> 24];
		p += 8;
	}
	for (len &= 7; len; len--)
		crc = t0[(crc ^ *p++) & 0xff] ^ (crc >> 8);
	return crc;
}

// Product of two polynomials over GF(2) modulo the reflected polynomial.
u32 gf2_multiply(u32 x, u32 y, u32 poly)
{
	u32 product = (x & 1) ? y : 0;
	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ ((product & 1) ? poly : 0);
		x >>= 1;
		product ^= (x & 1) ? y : 0;
	}
	return product;
}

u32 crc32_generic_shift(u32 crc, size_t len, u32 poly)
{
	for (size_t i = 0; i < 8 * (len & 3); i++)
		crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	len >>= 2;
	if (!len)
		return crc;
	// x^32 mod P advances the register over one zero word.
	u32 power = poly;
	for (;;) {
		if (len & 1)
			crc = gf2_multiply(crc, power, poly);
		len >>= 1;
		if (!len)
			break;
		power = gf2_multiply(power, power, poly);
	}
	return crc;
}

} // namespace

// The exported tables, filled in at compile time from the generated ones.
#define CRC_E(tab, k, i) tab.t[k][i]
#define CRC_R4(t, k, i) CRC_E(t, k, i), CRC_E(t, k, i + 1), CRC_E(t, k, i + 2), CRC_E(t, k, i + 3)
#define CRC_R16(t, k, i) CRC_R4(t, k, i), CRC_R4(t, k, i + 4), CRC_R4(t, k, i + 8), CRC_R4(t, k, i + 12)
#define CRC_R64(t, k, i) CRC_R16(t, k, i), CRC_R16(t, k, i + 16), CRC_R16(t, k, i + 32), CRC_R16(t, k, i + 48)
#define CRC_ROW(t, k) { CRC_R64(t, k, 0), CRC_R64(t, k, 64), CRC_R64(t, k, 128), CRC_R64(t, k, 192) }
#define CRC_TABLE(t) { CRC_ROW(t, 0), CRC_ROW(t, 1), CRC_ROW(t, 2), CRC_ROW(t, 3), \
		       CRC_ROW(t, 4), CRC_ROW(t, 5), CRC_ROW(t, 6), CRC_ROW(t, 7) }

extern "C" {

const u32 crc32table_le[8][256] = CRC_TABLE(le_tables);
const u32 crc32table_be[8][256] = CRC_TABLE(be_tables);
const u32 crc32ctable_le[8][256] = CRC_TABLE(c_tables);

u32 crc32_le_base(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, static_cast<const u8 *>(p), len, crc32table_le);
}

u32 __crc32c_le_base(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, static_cast<const u8 *>(p), len, crc32ctable_le);
}

// The register is kept byte-swapped so that the LSB-first loop applies.
u32 crc32_be_base(u32 crc, const void *p, size_t len)
{
	return bswap32(crc32_body(bswap32(crc), static_cast<const u8 *>(p), len, crc32table_be));
}

u32 crc32_le(u32 crc, const void *p, size_t len) __attribute__((alias("crc32_le_base")));
u32 __crc32c_le(u32 crc, const void *p, size_t len) __attribute__((alias("__crc32c_le_base")));
u32 crc32_be(u32 crc, const void *p, size_t len) __attribute__((alias("crc32_be_base")));

u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32_POLY_LE);
}

u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}

}
