/*
 * Internet checksum partial sums and the copies that compute them.
 *
 * TODO: the ARM routines that sum while they copy in one pass, several
 * words per load-multiple; until then these portable ones sum four bytes
 * per step into a 64-bit accumulator and fold the carries once at the end,
 * and the copies copy first and sum the copy.
 */
#include <telvo/checksum.h>
#include <telvo/string.h>
#include <asm/uaccess.h>

namespace {

inline u32 load32(const unsigned char *p)
{
	u32 w;
	__builtin_memcpy(&w, p, 4);
	return w;
}

// Word lanes count from the buffer's first byte, not from its address, so
// the sum of an odd-aligned buffer is the same as that of an aligned copy.
u64 sum_bytes(const unsigned char *p, size_t len)
{
	u64 acc = 0;

	for (; len >= 16; p += 16, len -= 16)
		acc += (u64)load32(p) + load32(p + 4) + load32(p + 8) + load32(p + 12);
	for (; len >= 4; p += 4, len -= 4)
		acc += load32(p);
	if (len) {
		u32 w = 0;
		unsigned char *q = reinterpret_cast<unsigned char *>(&w);
		for (size_t k = 0; k < len; k++)
			q[k] = p[k];
		acc += w;
	}
	return acc;
}

// 2^32 is 1 modulo 0xffff: carries out of bit 31 come back in at bit 0.
inline u32 fold64(u64 acc)
{
	acc = (acc & 0xffffffffu) + (acc >> 32);
	acc = (acc & 0xffffffffu) + (acc >> 32);
	return (u32)acc;
}

} // namespace

extern "C" __wsum csum_partial(const void *buff, int len, __wsum sum)
{
	if (len <= 0)
		return sum;
	return csum_add(fold64(sum_bytes(static_cast<const unsigned char *>(buff), (size_t)len)), sum);
}

extern "C" __wsum csum_partial_copy_nocheck(const void *src, void *dst, int len)
{
	if (len > 0)
		memcpy(dst, src, (size_t)len);
	return csum_partial(dst, len, 0);
}

extern "C" __wsum csum_partial_copy_from_user(const void __user *src, void *dst, int len)
{
	if (len > 0 && raw_copy_from_user(dst, src, (unsigned long)len))
		return 0;
	return csum_partial(dst, len, ~0U);
}

extern "C" __wsum csum_and_copy_from_user(const void __user *src, void *dst, int len)
{
	if (len < 0 || !access_ok(src, (unsigned long)len))
		return 0;
	return csum_partial_copy_from_user(src, dst, len);
}

// The source is summed first: a fault leaves the destination partly
// written and the sum 0.
extern "C" __wsum csum_and_copy_to_user(const void *src, void __user *dst, int len)
{
	if (len < 0)
		return 0;
	__wsum sum = csum_partial(src, len, ~0U);
	if (!access_ok(dst, (unsigned long)len) || raw_copy_to_user(dst, src, (unsigned long)len))
		return 0;
	return sum;
}
