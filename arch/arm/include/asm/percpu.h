#pragma once
// This CPU's per-CPU offset lives in the privileged thread register.

static inline void set_my_cpu_offset(unsigned long off)
{
	__asm__ volatile("mcr p15, 0, %0, c13, c0, 4" : : "r"(off) : "memory");
}
