#pragma once
/*
 * The Internet checksum: 32-bit one's-complement partial sums of 16-bit
 * words, folded to 16 bits only when a header is filled in. A partial sum
 * is any 32-bit value congruent to the sum modulo 0xffff, so sums of
 * blocks can be merged in any order; a block that starts at an odd offset
 * sits in the other byte lane and is rotated by 8 bits first.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>

#ifndef __user
#define __user
#endif

typedef u32 __wsum;
typedef u16 __sum16;

extern "C" {
// The partial sum of a buffer added to sum.
__wsum csum_partial(const void *buff, int len, __wsum sum);
// Copies len bytes and returns their partial sum (from 0).
__wsum csum_partial_copy_nocheck(const void *src, void *dst, int len);
// Copies from user memory while summing, starting from 0xffffffff so that
// a real sum is never 0; 0 when the copy faulted.
__wsum csum_partial_copy_from_user(const void __user *src, void *dst, int len);
// The range-checked forms of the user copies: 0 on a fault or a range
// outside user space.
__wsum csum_and_copy_from_user(const void __user *src, void *dst, int len);
__wsum csum_and_copy_to_user(const void *src, void __user *dst, int len);
}

static inline u32 csum_ror8(u32 v) { return (v >> 8) | (v << 24); }

// Adds with end-around carry.
static inline __wsum csum_add(__wsum csum, __wsum addend)
{
	u32 res = csum + addend;
	return res + (res < addend);
}

// Merges the sum of a block that starts offset bytes into the data.
static inline __wsum csum_block_add(__wsum csum, __wsum csum2, size_t offset)
{
	if (offset & 1)
		csum2 = csum_ror8(csum2);
	return csum_add(csum, csum2);
}

// Moves a running sum into (or back out of) the byte lane of an odd offset.
static inline __wsum csum_shift(__wsum sum, size_t offset)
{
	if (offset & 1)
		return csum_ror8(sum);
	return sum;
}

