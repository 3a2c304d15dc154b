#pragma once
// Jenkins' lookup3 hash over bytes (jhash) and 32-bit words (jhash2).
#include <telvo/types.h>

#define JHASH_INITVAL 0xdeadbeef

static inline u32 rol32(u32 word, unsigned int shift) { return (word << (shift & 31)) | (word >> ((-shift) & 31)); }

#define __jhash_mix(a, b, c)                    \
	{                                       \
		a -= c; a ^= rol32(c, 4); c += b;  \
		b -= a; b ^= rol32(a, 6); a += c;  \
		c -= b; c ^= rol32(b, 8); b += a;  \
		a -= c; a ^= rol32(c, 16); c += b; \
		b -= a; b ^= rol32(a, 19); a += c; \
		c -= b; c ^= rol32(b, 4); b += a;  \
	}

#define __jhash_final(a, b, c)           \
	{                                \
		c ^= b; c -= rol32(b, 14); \
		a ^= c; a -= rol32(c, 11); \
		b ^= a; b -= rol32(a, 25); \
		c ^= b; c -= rol32(b, 16); \
		a ^= c; a -= rol32(c, 4);  \
		b ^= a; b -= rol32(a, 14); \
		c ^= b; c -= rol32(b, 24); \
	}

static inline u32 __get_unaligned_cpu32(const void *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}

static inline u32 jhash(const void *key, u32 length, u32 initval)
{
	u32 a, b, c;
	const u8 *k = (const u8 *)key;

	a = b = c = JHASH_INITVAL + length + initval;

	while (length > 12) {
		a += __get_unaligned_cpu32(k);
		b += __get_unaligned_cpu32(k + 4);
		c += __get_unaligned_cpu32(k + 8);
		__jhash_mix(a, b, c);
		length -= 12;
		k += 12;
	}
	// The last 1 to 12 bytes, little-endian order.
	switch (length) {
	case 12: c += (u32)k[11] << 24; [[fallthrough]];
	case 11: c += (u32)k[10] << 16; [[fallthrough]];
	case 10: c += (u32)k[9] << 8; [[fallthrough]];
	case 9: c += k[8]; [[fallthrough]];
	case 8: b += (u32)k[7] << 24; [[fallthrough]];
	case 7: b += (u32)k[6] << 16; [[fallthrough]];
	case 6: b += (u32)k[5] << 8; [[fallthrough]];
	case 5: b += k[4]; [[fallthrough]];
	case 4: a += (u32)k[3] << 24; [[fallthrough]];
	case 3: a += (u32)k[2] << 16; [[fallthrough]];
	case 2: a += (u32)k[1] << 8; [[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	case 0:
		break;
	}
	return c;
}

static inline u32 jhash2(const u32 *k, u32 length, u32 initval)
{
	u32 a, b, c;

	a = b = c = JHASH_INITVAL + (length << 2) + initval;

	while (length > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		__jhash_mix(a, b, c);
		length -= 3;
		k += 3;
	}
	switch (length) {
	case 3: c += k[2]; [[fallthrough]];
	case 2: b += k[1]; [[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	case 0:
		break;
	}
	return c;
}
