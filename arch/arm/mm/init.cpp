/*
 * Memory start-up of the ARM layer: what the kernel occupies, the zone
 * limits handed to the page map, and which frames have page descriptors.
 *
 * TODO: the machine's DMA zone (setup_dma_zone), the
 * machine's reserve hook, the device tree's reserved-memory nodes, the
 * contiguous-DMA area, stealing memory, the bounce buffers of mem_init,
 * the section permissions and the mmap area search.
 */
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <asm/mach/arch.h>
#include <asm/memblock.h>
#include <telvo/sections.h>
#include <telvo/initrd.h>
#include "mm.h"

extern "C" {
// No machine has a DMA limit yet: the DMA zone reaches the end of low memory.
phys_addr_t arm_dma_zone_size;
phys_addr_t arm_dma_limit = 0xffffffff;
unsigned long arm_dma_pfn_limit = 0xffffffffUL >> PAGE_SHIFT;
bool arm_memblock_steal_permitted = true;
}

extern "C" void arm_memblock_init(const struct machine_desc *mdesc)
{
	// TODO: the memory tags of a tag list. Without a description of memory
	// the kernel's own sections are all it knows to be RAM.
	if (!memblock_phys_mem_size())
		memblock_add((phys_addr_t)kernel_sec_start, (phys_addr_t)(kernel_sec_end - kernel_sec_start));

	// The image from its first byte: the entry code lies below _stext.
	memblock_reserve(__pa(_text), (phys_addr_t)(_end - _text));
	arm_mm_memblock_reserve();
	reserve_initrd_mem();

	arm_memblock_steal_permitted = false;
	memblock_dump_all();
}

// The RAM disk was reserved in whole pages: give back the pages at its ends too.
extern "C" void free_initrd_mem(unsigned long start, unsigned long end)
{
	if (start == initrd_start)
		start = ALIGN_DOWN(start, PAGE_SIZE);
	if (end == initrd_end)
		end = ALIGN(end, PAGE_SIZE);
	free_reserved_area((void *)start, (void *)end, -1, "initrd");
}

extern "C" void bootmem_init(void)
{
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {};

	memblock_allow_resize();

	min_low_pfn = PFN_UP((u64)memblock_start_of_DRAM());
	max_low_pfn = PFN_DOWN((u64)memblock_get_current_limit());
	max_pfn = PFN_DOWN((u64)memblock_end_of_DRAM());

	max_zone_pfn[ZONE_DMA] = min(arm_dma_pfn_limit, max_low_pfn);
	max_zone_pfn[ZONE_NORMAL] = max_low_pfn;
	max_zone_pfn[ZONE_HIGHMEM] = max_pfn;
	free_area_init(max_zone_pfn);
}

/*
 * Free high memory is not in the boot allocator's release. It goes the
 * same way, in the largest aligned blocks, rather than page by page: a
 * single page passes the per-CPU list and merges with its buddies one
 * order at a time, several times the work per page.
 */
static void free_highpages(void)
{
	unsigned long max_low = max_low_pfn, pages = 0;
	phys_addr_t range_start, range_end;
	u64 i;

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &range_start, &range_end, nullptr) {
		unsigned long start = PFN_UP((u64)range_start);
		unsigned long end = PFN_DOWN((u64)range_end);

		if (end <= max_low)
			continue;
		if (start < max_low)
			start = max_low;
		__free_pages_memory(start, end);
		pages += end - start;
	}
	totalram_pages_add(pages);
	atomic_long_add(pages, &_totalhigh_pages);
}

// Hands free memory to the page allocator and reports it.
extern "C" void mem_init(void)
{
	memblock_free_all();
	free_highpages();
	mem_init_print_info();
}

// A frame has a descriptor when its pageblock overlaps memory.
extern "C" int pfn_valid(unsigned long pfn)
{
	const phys_addr_t pageblock_size = PAGE_SIZE * pageblock_nr_pages;
	u64 addr = (u64)pfn << PAGE_SHIFT;

	if (addr >> 32)
		return 0;
	return memblock_overlaps_region(&memblock.memory, ALIGN_DOWN((phys_addr_t)addr, pageblock_size),
					pageblock_size);
}
