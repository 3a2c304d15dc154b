#pragma once
// Cache maintenance seen from C. The ARMv7 routines are called directly.
#include <telvo/types.h>

extern "C" {
int v7_coherent_kern_range(unsigned long start, unsigned long end);
}

// Make freshly written instructions in [start, end) visible to instruction fetch.
static inline void flush_icache_range(unsigned long start, unsigned long end)
{
	v7_coherent_kern_range(start, end);
}
