/*
 * Host stand-ins for what the memory code asks of the architecture: which
 * frames have page descriptors (as the ARM layer answers it), and a stack
 * dump that prints nothing. The weak ones give way to the real code where
 * a build links it.
 */
#include <stdlib.h>
#include <telvo/mm.h>
#include <telvo/memblock.h>
#include <telvo/printk.h>
#include <telvo/vmstat.h>
#include <telvo/percpu.h>
#include <telvo/string.h>
#include <telvo/system_state.h>
#include <telvo/dump_stack.h>
#include <telvo/module.h>
#include <telvo/panic.h>
#include <asm/memory.h>
#include <stdarg.h>
#include "mm_host.h"
#include "mm/internal.h"
#include <telvo/swap.h>


extern "C" {

// The image's section bounds that the host's own linker does not define,
// for the memory report (its numbers mean nothing here).
char _stext[1], _sdata[1], __start_rodata[1], _sinittext[1], _einittext[1], __bss_stop[1];

int pfn_valid(unsigned long pfn)
{
	phys_addr_t addr = (phys_addr_t)pageblock_start_pfn(pfn) << PAGE_SHIFT;

	if ((u64)pfn >= (1ULL << (32 - PAGE_SHIFT)))
		return 0;
	return memblock_overlaps_region(&memblock.memory, addr, pageblock_nr_pages << PAGE_SHIFT);
}

__attribute__((weak)) void dump_stack(void) {}
__attribute__((weak)) void print_modules(void) {}
__attribute__((weak)) void add_taint(unsigned flag, int lockdep_ok) {}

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

/*
 * The standard memory of the host tests: HOST_MM_PAGES pages of RAM from
 * physical 0x40000000, backed by a buffer of our own, booted like the
 * image boots (zones, page map, zonelists, boot memory released, per-CPU
 * lists, watermarks), so that page allocations work in any test.
 */
namespace {
constexpr phys_addr_t HOST_MM_BASE = 0x40000000;
unsigned char *host_mm_backing;
bool host_mm_up;
} // namespace

bool host_mm_boot_stops_early;

void host_mm_shutdown(void)
{
	struct pglist_data *pgdat = NODE_DATA(0);

	if (host_mm_up) {
		// Folios a test left in the LRU batches go while their node and
		// memory are still there.
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			lru_add_drain_cpu((int)cpu);
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = &pgdat->node_zones[i];

			if (zone->per_cpu_pageset && zone->per_cpu_pageset != &boot_pageset)
				zone_pcp_reset(zone);
		}
		if (pgdat->per_cpu_nodestats && pgdat->per_cpu_nodestats != &boot_nodestats)
			free_percpu(pgdat->per_cpu_nodestats);
		host_mm_up = false;
	}
	memset(pgdat, 0, sizeof(*pgdat));
	mem_map = nullptr;
	host_memblock_reset();
	nr_kernel_pages = nr_all_pages = 0;
	required_kernelcore = required_kernelcore_percent = 0;
	required_movablecore = required_movablecore_percent = 0;
	mirrored_kernelcore = false;
	highest_memmap_pfn = 0;
	mminit_loglevel = 0;
	dma_reserve = 0;
	min_low_pfn = max_low_pfn = max_pfn = 0;
	atomic_long_set(&_totalram_pages, 0);
	atomic_long_set(&_totalhigh_pages, 0);
	totalreserve_pages = 0;
	page_group_by_mobility_disabled = 0;
	min_free_kbytes = 1024;
	user_min_free_kbytes = -1;
	percpu_pagelist_high_fraction = 0;
	memset(vm_zone_stat, 0, sizeof(vm_zone_stat));
	memset(vm_node_stat, 0, sizeof(vm_node_stat));
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		per_cpu_pages_init(&per_cpu(boot_pageset, cpu), &per_cpu(boot_zonestats, cpu));
		memset(&per_cpu(boot_nodestats, cpu), 0, sizeof(struct per_cpu_nodestat));
	}
	host_phys_offset = HOST_MM_BASE;
	host_linear_map = PAGE_OFFSET;
}

void host_mm_boot_with(unsigned long nr_pages, unsigned long low_pages)
{
	host_mm_shutdown();
	free(host_mm_backing);
	host_mm_backing = (unsigned char *)aligned_alloc(PAGE_SIZE, nr_pages * PAGE_SIZE);
	host_linear_map = (unsigned long)host_mm_backing;

	memblock_add(HOST_MM_BASE, PFN_PHYS(nr_pages));
	memblock_set_current_limit(HOST_MM_BASE + PFN_PHYS(low_pages));
	memblock_allow_resize();
	min_low_pfn = PFN_DOWN(HOST_MM_BASE);
	max_low_pfn = min_low_pfn + low_pages;
	max_pfn = min_low_pfn + nr_pages;
	unsigned long limits[MAX_NR_ZONES] = { max_low_pfn, max_low_pfn, max_pfn, 0 };

	free_area_init(limits);
	enum system_states saved_state = system_state;
	system_state = SYSTEM_BOOTING;
	build_all_zonelists(nullptr);
	system_state = saved_state;
	memblock_free_all();
	// High memory, released one page at a time (the architecture releases
	// it in aligned blocks; the free lists end up holding the same blocks).
	for (unsigned long pfn = max_low_pfn; pfn < max_pfn; pfn++)
		if (!memblock_is_reserved(PFN_PHYS(pfn)))
			free_reserved_page(pfn_to_page(pfn));
	if (!host_mm_boot_stops_early) {
		setup_per_cpu_pageset();
		init_per_zone_wmark_min();
	}
	host_mm_up = true;
}

void host_mm_boot_late(void)
{
	setup_per_cpu_pageset();
	init_per_zone_wmark_min();
}

void host_mm_boot(void) { host_mm_boot_with(HOST_MM_PAGES, HOST_MM_PAGES); }

} // extern "C"

extern "C" unsigned long host_pcp_count(void) __no_thread_safety_analysis
{
	unsigned long n = 0;
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		if (!zone->per_cpu_pageset)
			continue;
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			n += per_cpu_ptr(zone->per_cpu_pageset, cpu)->count;
	}
	return n;
}

// The fault and overcommit paths' neighbours; the real ones win where linked.
#include <telvo/extable.h>
#include <telvo/workqueue.h>
extern "C" {
__attribute__((weak)) const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	return nullptr;
}
__attribute__((weak)) void force_sig(int sig) {}
__attribute__((weak)) int schedule_on_each_cpu(work_func_t func)
{
	func(nullptr);
	return 0;
}
}
