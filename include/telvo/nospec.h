#pragma once
// Bounds a table index so that a mispredicted bounds test cannot read
// beyond the table.
#include <telvo/types.h>

// ~0 when index < size, else 0, computed without a branch.
static inline unsigned long array_index_mask_nospec(unsigned long index, unsigned long size)
{
	// Hidden from the optimiser, so that it cannot turn this back into a branch.
	asm volatile("" : "+r"(index));
	return (unsigned long)(~(long)(index | (size - 1UL - index)) >> (sizeof(long) * 8 - 1));
}

#define array_index_nospec(index, size)                                                          \
	({                                                                                       \
		unsigned long _i = (unsigned long)(index), _s = (unsigned long)(size);          \
		(__typeof__(index))(_i & array_index_mask_nospec(_i, _s));                        \
	})
