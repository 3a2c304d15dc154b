#pragma once
// Atomic bit operations and bitmap searches (arch/arm/lib/bitops.S,
// findbit.S). Bitmaps are arrays of unsigned long; bit nr is bit nr % 32 of
// word nr / 32, and the searches use the matching little-endian bit order.
#include <telvo/compiler.h>

extern "C" {
void _set_bit(int nr, volatile unsigned long *addr);
void _clear_bit(int nr, volatile unsigned long *addr);
void _change_bit(int nr, volatile unsigned long *addr);
// These return 1 when the bit was set before, else 0; fully ordered.
int _test_and_set_bit(int nr, volatile unsigned long *addr);
int _test_and_clear_bit(int nr, volatile unsigned long *addr);
int _test_and_change_bit(int nr, volatile unsigned long *addr);
int _sync_test_and_set_bit(int nr, volatile unsigned long *addr);

// Sizes, offsets and results are bit numbers; "none" is size.
unsigned long _find_first_zero_bit_le(const unsigned long *addr, unsigned long size);
unsigned long _find_next_zero_bit_le(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long _find_first_bit_le(const unsigned long *addr, unsigned long size);
unsigned long _find_next_bit_le(const unsigned long *addr, unsigned long size, unsigned long offset);
}

static __always_inline void set_bit(int nr, volatile unsigned long *addr) { _set_bit(nr, addr); }
static __always_inline void clear_bit(int nr, volatile unsigned long *addr) { _clear_bit(nr, addr); }
static __always_inline void change_bit(int nr, volatile unsigned long *addr) { _change_bit(nr, addr); }
static __always_inline int test_and_set_bit(int nr, volatile unsigned long *addr)
{
	return _test_and_set_bit(nr, addr);
}
static __always_inline int test_and_clear_bit(int nr, volatile unsigned long *addr)
{
	return _test_and_clear_bit(nr, addr);
}
static __always_inline int test_and_change_bit(int nr, volatile unsigned long *addr)
{
	return _test_and_change_bit(nr, addr);
}
static __always_inline int sync_test_and_set_bit(int nr, volatile unsigned long *addr)
{
	return _sync_test_and_set_bit(nr, addr);
}

static __always_inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_bit_le(addr, size);
}
static __always_inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size,
						   unsigned long offset)
{
	return _find_next_bit_le(addr, size, offset);
}
static __always_inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_zero_bit_le(addr, size);
}
static __always_inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
							unsigned long offset)
{
	return _find_next_zero_bit_le(addr, size, offset);
}
