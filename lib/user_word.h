#pragma once
// Word-at-a-time helpers shared by the user-string routines.
#include <telvo/types.h>
#include <asm/uaccess.h>

namespace user_word {

constexpr u32 ONES = 0x01010101u;
constexpr u32 HIGHS = 0x80808080u;

// Non-zero when w holds a zero byte; the lowest set bit marks the first one.
constexpr u32 has_zero(u32 w) { return (w - ONES) & ~w & HIGHS; }

// Index (0..3, memory order) of the first zero byte flagged by has_zero().
inline unsigned int first_zero(u32 mask)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	return (unsigned int)__builtin_ctz(mask) / 8;
#else
	return (unsigned int)__builtin_clz(mask) / 8;
#endif
}

// Keeps only the first n bytes (memory order) of w, n < 4.
inline u32 keep_bytes(u32 w, unsigned int n)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	return n ? w & (0xffffffffu >> (32 - 8 * n)) : 0;
#else
	return n ? w & (0xffffffffu << (32 - 8 * n)) : 0;
#endif
}

// Faulting user loads: false when the read faulted.
inline bool load_word(uintptr_t addr, u32 *w)
{
	return raw_copy_from_user(w, (const void __user *)addr, 4) == 0;
}
inline bool load_byte(uintptr_t addr, u8 *b)
{
	return raw_copy_from_user(b, (const void __user *)addr, 1) == 0;
}

// End of the user address space.
inline uintptr_t limit() { return (uintptr_t)TASK_SIZE; }

} // namespace user_word
