/*
 * SipHash-2-4 (64-bit result) and HalfSipHash-1-3 (32-bit result), exactly
 * as published: same constants, rotations, final length byte and 0xff
 * finalisation, so results match any other correct implementation.
 *
 * The fixed-length entry points are the same computation unrolled for their
 * length, with the length byte folded in as a constant: hot paths hash a few
 * words without a loop or a length switch. Pure functions, any context.
 */
#include <telvo/siphash.h>

namespace {

constexpr u64 rol64(u64 w, unsigned s) { return (w << s) | (w >> (64 - s)); }
constexpr u32 rol32(u32 w, unsigned s) { return (w << s) | (w >> (32 - s)); }

inline u64 load_le64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	v = __builtin_bswap64(v);
#endif
	return v;
}

inline u32 load_le32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	v = __builtin_bswap32(v);
#endif
	return v;
}

// The four-word state of SipHash-2-4.
struct sip {
	u64 v0, v1, v2, v3;

	__always_inline explicit sip(const siphash_key_t *key)
		: v0(0x736f6d6570736575ULL ^ key->key[0]), v1(0x646f72616e646f6dULL ^ key->key[1]),
		  v2(0x6c7967656e657261ULL ^ key->key[0]), v3(0x7465646279746573ULL ^ key->key[1])
	{
	}

	__always_inline void round()
	{
		v0 += v1; v1 = rol64(v1, 13); v1 ^= v0; v0 = rol64(v0, 32);
		v2 += v3; v3 = rol64(v3, 16); v3 ^= v2;
		v0 += v3; v3 = rol64(v3, 21); v3 ^= v0;
		v2 += v1; v1 = rol64(v1, 17); v1 ^= v2; v2 = rol64(v2, 32);
	}

	// One message block: two compression rounds.
	__always_inline void block(u64 m)
	{
		v3 ^= m;
		round();
		round();
		v0 ^= m;
	}

	// b is the last block: the tail bytes with the length in the top byte.
	__always_inline u64 finish(u64 b)
	{
		block(b);
		v2 ^= 0xff;
		round();
		round();
		round();
		round();
		return (v0 ^ v1) ^ (v2 ^ v3);
	}
};

// The four-word state of HalfSipHash-1-3.
struct hsip {
	u32 v0, v1, v2, v3;

	__always_inline explicit hsip(const hsiphash_key_t *key)
		: v0((u32)key->key[0]), v1((u32)key->key[1]), v2(0x6c796765U ^ (u32)key->key[0]),
		  v3(0x74656462U ^ (u32)key->key[1])
	{
	}

	__always_inline void round()
	{
		v0 += v1; v1 = rol32(v1, 5); v1 ^= v0; v0 = rol32(v0, 16);
		v2 += v3; v3 = rol32(v3, 8); v3 ^= v2;
		v0 += v3; v3 = rol32(v3, 7); v3 ^= v0;
		v2 += v1; v1 = rol32(v1, 13); v1 ^= v2; v2 = rol32(v2, 16);
	}

	// One message block: one compression round.
	__always_inline void block(u32 m)
	{
		v3 ^= m;
		round();
		v0 ^= m;
	}

	__always_inline u32 finish(u32 b)
	{
		block(b);
		v2 ^= 0xff;
		round();
		round();
		round();
		return v1 ^ v3;
	}
};

} // namespace

extern "C" {

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	const u8 *p = (const u8 *)data;
	const u8 *end = p + (len - len % 8);
	u64 b = (u64)len << 56;
	sip s(key);

	for (; p != end; p += 8)
		s.block(load_le64(p));
	switch (len & 7) {
	case 7: b |= (u64)p[6] << 48; [[fallthrough]];
	case 6: b |= (u64)p[5] << 40; [[fallthrough]];
	case 5: b |= (u64)p[4] << 32; [[fallthrough]];
	case 4: b |= load_le32(p); break;
	case 3: b |= (u64)p[2] << 16; [[fallthrough]];
	case 2: b |= (u64)p[1] << 8; [[fallthrough]];
	case 1: b |= p[0];
	}
	return s.finish(b);
}

u64 siphash_1u64(u64 first, const siphash_key_t *key)
{
	sip s(key);
	s.block(first);
	return s.finish(8ULL << 56);
}

u64 siphash_2u64(u64 first, u64 second, const siphash_key_t *key)
{
	sip s(key);
	s.block(first);
	s.block(second);
	return s.finish(16ULL << 56);
}

u64 siphash_3u64(u64 first, u64 second, u64 third, const siphash_key_t *key)
{
	sip s(key);
	s.block(first);
	s.block(second);
	s.block(third);
	return s.finish(24ULL << 56);
}

u64 siphash_4u64(u64 first, u64 second, u64 third, u64 forth, const siphash_key_t *key)
{
	sip s(key);
	s.block(first);
	s.block(second);
	s.block(third);
	s.block(forth);
	return s.finish(32ULL << 56);
}

u64 siphash_1u32(u32 first, const siphash_key_t *key)
{
	sip s(key);
	return s.finish(4ULL << 56 | first);
}

u64 siphash_3u32(u32 first, u32 second, u32 third, const siphash_key_t *key)
{
	sip s(key);
	s.block((u64)second << 32 | first);
	return s.finish(12ULL << 56 | third);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	const u8 *p = (const u8 *)data;
	const u8 *end = p + (len - len % 4);
	u32 b = (u32)len << 24;
	hsip s(key);

	for (; p != end; p += 4)
		s.block(load_le32(p));
	switch (len & 3) {
	case 3: b |= (u32)p[2] << 16; [[fallthrough]];
	case 2: b |= (u32)p[1] << 8; [[fallthrough]];
	case 1: b |= p[0];
	}
	return s.finish(b);
}

u32 hsiphash_1u32(u32 first, const hsiphash_key_t *key)
{
	hsip s(key);
	s.block(first);
	return s.finish(4U << 24);
}

u32 hsiphash_2u32(u32 first, u32 second, const hsiphash_key_t *key)
{
	hsip s(key);
	s.block(first);
	s.block(second);
	return s.finish(8U << 24);
}

u32 hsiphash_3u32(u32 first, u32 second, u32 third, const hsiphash_key_t *key)
{
	hsip s(key);
	s.block(first);
	s.block(second);
	s.block(third);
	return s.finish(12U << 24);
}

u32 hsiphash_4u32(u32 first, u32 second, u32 third, u32 forth, const hsiphash_key_t *key)
{
	hsip s(key);
	s.block(first);
	s.block(second);
	s.block(third);
	s.block(forth);
	return s.finish(16U << 24);
}

} // extern "C"
