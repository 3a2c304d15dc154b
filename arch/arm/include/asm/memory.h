#pragma once
// Kernel virtual memory layout and the physical/virtual conversions.
#define PAGE_OFFSET 0xc0000000UL
#define TEXT_OFFSET 0x00208000UL
#define KERNEL_RAM_VADDR (PAGE_OFFSET + TEXT_OFFSET)
// The end of the user address space: everything below belongs to user space.
#define TASK_SIZE 0xbf000000UL
#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define THREAD_SIZE 8192
#define THREAD_START_SP (THREAD_SIZE - 8)
#define SECTION_SHIFT 20
#define SECTION_SIZE (1UL << SECTION_SHIFT)
/* Window through which the boot blob stays reachable after the MMU is on. */
#define FDT_FIXED_BASE 0xff800000UL

#ifndef __ASSEMBLER__
#include <telvo/types.h>

extern "C" {
extern unsigned long __pv_phys_pfn_offset;
extern u64 __pv_offset;
}

/*
 * Conversions between the linear map and physical addresses. Each site is an
 * add or sub whose rotated immediates are patched at boot with the offset
 * (RAM base - PAGE_OFFSET): the first carries offset bits 31-24, the second
 * bits 23-20 (rotation field with bit 11 set).
 */
#define __PV_BITS_31_24 0x81000000
#define __PV_BITS_23_16 0x00810000

#define __pv_stub(from, to, instr)                                  \
	__asm__("@ __pv_stub\n"                                        \
		"1:	" instr "	%0, %1, %2\n"                        \
		"2:	" instr "	%0, %0, %3\n"                        \
		"	.pushsection .pv_table,\"a\"\n"                       \
		"	.long	1b - ., 2b - .\n"                             \
		"	.popsection\n"                                        \
		: "=r"(to)                                                  \
		: "r"(from), "I"(__PV_BITS_31_24), "I"(__PV_BITS_23_16))

static inline phys_addr_t __virt_to_phys_nodebug(unsigned long x)
{
	unsigned long t;
	__pv_stub(x, t, "add");
	return t;
}

static inline unsigned long __phys_to_virt(phys_addr_t x)
{
	unsigned long t;
	__pv_stub(x, t, "sub");
	return t;
}

#define __pa(x) __virt_to_phys_nodebug((unsigned long)(x))
#define __va(x) ((void *)__phys_to_virt((phys_addr_t)(x)))
#define PHYS_OFFSET ((phys_addr_t)__pv_phys_pfn_offset << PAGE_SHIFT)
#endif
