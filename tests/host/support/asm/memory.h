#pragma once
/*
 * Host stand-in for the ARM memory layout: a linear map at PAGE_OFFSET whose
 * physical start (PHYS_OFFSET) the tests choose.
 */
#include <telvo/types.h>

#define PAGE_OFFSET 0xc0000000UL
#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define SECTION_SHIFT 20
#define SECTION_SIZE (1UL << SECTION_SHIFT)

extern "C" phys_addr_t host_phys_offset;
// Where PHYS_OFFSET appears in the linear map: PAGE_OFFSET, unless a test
// backs part of the physical space with a buffer of its own.
extern "C" unsigned long host_linear_map;
#define PHYS_OFFSET host_phys_offset
#define __pa(x) ((phys_addr_t)((unsigned long)(x) - host_linear_map + PHYS_OFFSET))
#define __va(x) ((void *)((unsigned long)(phys_addr_t)(x) - PHYS_OFFSET + host_linear_map))
