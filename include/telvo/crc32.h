#pragma once
// CRC-32 in both bit orders and CRC-32C. No initial or final inversion:
// callers pass the seed and invert the result where their format asks.
#include <telvo/types.h>

extern "C" {
u32 crc32_le(u32 crc, const void *p, size_t len);
u32 crc32_be(u32 crc, const void *p, size_t len);
u32 __crc32c_le(u32 crc, const void *p, size_t len);
u32 crc32_le_base(u32 crc, const void *p, size_t len);
u32 crc32_be_base(u32 crc, const void *p, size_t len);
u32 __crc32c_le_base(u32 crc, const void *p, size_t len);

// The register after the message it was computed over followed by len
// zero bytes. With zero seeds: crc(A B) = shift(crc(A), len B) ^ crc(B).
u32 crc32_le_shift(u32 crc, size_t len);
u32 __crc32c_le_shift(u32 crc, size_t len);

// Slicing-by-8 tables; table k is a byte followed by k zero bytes.
extern const u32 crc32table_le[8][256];
extern const u32 crc32table_be[8][256];
extern const u32 crc32ctable_le[8][256];
}

// Combines the CRC-32s of two adjacent pieces computed from zero seeds.
static inline u32 crc32_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return crc32_le_shift(crc1, len2) ^ crc2;
}

static inline u32 __crc32c_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return __crc32c_le_shift(crc1, len2) ^ crc2;
}
