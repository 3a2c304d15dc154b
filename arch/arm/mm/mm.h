#pragma once
// Internals of the ARM memory start-up, shared by its source files.
#include <telvo/types.h>

extern "C" {
// Physical end of the linearly mapped low memory.
extern phys_addr_t arm_lowmem_limit;

// Reserves the kernel's page tables.
void arm_mm_memblock_reserve(void);
// Sets the zone limits and hands them to the page map.
void bootmem_init(void);
}
