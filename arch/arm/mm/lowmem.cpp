/*
 * Where low memory ends: the linear map stops where the vmalloc space
 * would begin, and early allocations stay inside what is mapped.
 */
#include <telvo/types.h>
#include <telvo/mm.h>
#include <telvo/memblock.h>
#include <telvo/kernel.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include "mm.h"

extern "C" {
// Physical end of the linearly mapped low memory.
phys_addr_t arm_lowmem_limit;
}

/*
 * Low memory ends where the vmalloc space (vmalloc_size plus an 8 MiB gap
 * below 0xff000000) would begin, or at the end of memory. Early allocations
 * stay below a 2 MiB boundary within it, so that they never need memory
 * that is not mapped yet.
 */
extern "C" void adjust_lowmem_bounds(void)
{
	phys_addr_t block_start, block_end, memblock_limit = 0;
	u64 vmalloc_limit = (u64)PHYS_OFFSET + 0x3f000000 - vmalloc_size;
	phys_addr_t lowmem_limit = 0;
	struct memblock_region *reg;
	u64 i;

	// The first usable range must start on a 2 MiB boundary.
	for_each_mem_region(reg) {
		if (!memblock_is_nomap(reg)) {
			if (!IS_ALIGNED(reg->base, PMD_SIZE))
				memblock_mark_nomap(reg->base, ALIGN(reg->base, PMD_SIZE) - reg->base);
			break;
		}
	}

	for_each_mem_range(i, &block_start, &block_end) {
		if (block_start >= vmalloc_limit)
			continue;
		if (block_end > lowmem_limit)
			lowmem_limit = (phys_addr_t)min((u64)block_end, vmalloc_limit);
		if (!memblock_limit) {
			if (!IS_ALIGNED(block_start, PMD_SIZE))
				memblock_limit = block_start;
			else if (!IS_ALIGNED(block_end, PMD_SIZE))
				memblock_limit = lowmem_limit;
		}
	}

	arm_lowmem_limit = lowmem_limit;
	high_memory = (void *)((unsigned long)__va(arm_lowmem_limit - 1) + 1);

	if (!memblock_limit)
		memblock_limit = arm_lowmem_limit;
	memblock_set_current_limit(ALIGN_DOWN(memblock_limit, PMD_SIZE));
}
