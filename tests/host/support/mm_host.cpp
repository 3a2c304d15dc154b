/*
 * Host stand-ins for what the memory code asks of the architecture: which
 * frames have page descriptors (as the ARM layer answers it), and a stack
 * dump that prints nothing. The weak ones give way to the real code where
 * a build links it.
 */
#include <telvo/mm.h>
#include <telvo/memblock.h>
#include <telvo/printk.h>
#include <stdarg.h>
#include "mm_host.h"

extern "C" {

int pfn_valid(unsigned long pfn)
{
	phys_addr_t addr = (phys_addr_t)pageblock_start_pfn(pfn) << PAGE_SHIFT;

	if ((u64)pfn >= (1ULL << (32 - PAGE_SHIFT)))
		return 0;
	return memblock_overlaps_region(&memblock.memory, addr, pageblock_nr_pages << PAGE_SHIFT);
}

__attribute__((weak)) void dump_stack(void) {}

__attribute__((weak)) int _printk_deferred(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

void host_memblock_reset(void)
{
	struct memblock_type *types[] = { &memblock.memory, &memblock.reserved };
	struct memblock_region *arrays[] = { memblock_memory_init_regions, memblock_reserved_init_regions };

	for (int i = 0; i < 2; i++) {
		types[i]->cnt = 1;
		types[i]->max = INIT_MEMBLOCK_REGIONS;
		types[i]->total_size = 0;
		types[i]->regions = arrays[i];
		types[i]->regions[0] = {};
	}
	memblock.bottom_up = false;
	memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
	memblock_debug = 0;
	memblock_can_resize = 0;
	memblock_memory_in_slab = 0;
	memblock_reserved_in_slab = 0;
	system_has_some_mirror = false;
	reset_managed_pages_done = 0;
}
} // extern "C"
