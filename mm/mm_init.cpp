/*
 * The node, its zones and the page map at boot.
 *
 * free_area_init turns the boot memory regions and the architecture's zone
 * limits into the zone spans and page counts, allocates the page map
 * (mem_map) and the pageblock bitmaps from boot memory and initialises
 * every descriptor: _refcount 1 (nothing is free yet), _mapcount -1, the
 * zone number in the flags, every pageblock movable. "kernelcore" and
 * "movablecore" carve a Movable zone out of the top of memory.
 */
#include <telvo/init.h>
#include <telvo/mm.h>
#include <telvo/vmalloc.h>
#include <telvo/memblock.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/cmdline.h>
#include <telvo/kstrtox.h>
#include <telvo/panic.h>
#include <telvo/kobject.h>
#include <telvo/bitops.h>
#include <telvo/cpumask.h>
#include <telvo/vmstat.h>
#include <telvo/sections.h>
#include "internal.h"

extern "C" {

struct page *mem_map;

int mminit_loglevel;
unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
unsigned long zone_movable_pfn[MAX_NUMNODES];
unsigned long required_kernelcore;
unsigned long required_kernelcore_percent;
unsigned long required_movablecore;
unsigned long required_movablecore_percent;
unsigned long dma_reserve;
unsigned long nr_kernel_pages;
unsigned long nr_all_pages;
int movable_zone;
bool mirrored_kernelcore;
unsigned long highest_memmap_pfn;

} // extern "C"

namespace {

// The mirrored region the early page-map walk looked at last.
struct memblock_region *last_mirror_region;

#define mminit_dprintk(level, prefix, fmt, ...)                                          \
	do {                                                                              \
		if ((level) < mminit_loglevel)                                            \
			printk(KERN_DEBUG "mminit::" prefix " " fmt, ##__VA_ARGS__);       \
	} while (0)

enum mminit_level {
	MMINIT_WARNING,
	MMINIT_VERIFY,
	MMINIT_TRACE,
};

/*
 * The zone that Movable memory is taken from: the highest non-empty one
 * (DMA when none is).
 */
void find_usable_zone_for_movable(void)
{
	int zone_index;

	for (zone_index = MAX_NR_ZONES - 1; zone_index > ZONE_DMA; zone_index--) {
		if (zone_index == ZONE_MOVABLE)
			continue;
		if (arch_zone_highest_possible_pfn[zone_index] > arch_zone_lowest_possible_pfn[zone_index])
			break;
	}
	movable_zone = zone_index;
}

unsigned long early_calculate_totalpages(void)
{
	unsigned long totalpages = 0;
	unsigned long start_pfn, end_pfn;
	int i;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr)
		totalpages += end_pfn - start_pfn;
	return totalpages;
}

// pages * percent / 100, without overflowing a 32-bit long.
unsigned long percent_of(unsigned long pages, unsigned long percent)
{
	return (unsigned long)((u64)pages * percent / 100);
}

void find_zone_movable_pfns_for_nodes(void)
{
	unsigned long usable_startpfn;
	unsigned long kernelcore_node, kernelcore_remaining;
	unsigned long totalpages = early_calculate_totalpages();
	int usable_nodes = 1;
	int nid = 0;

	find_usable_zone_for_movable();

	if (mirrored_kernelcore) {
		// All memory lies below 4 GiB: unmirrored memory stays kernel memory.
		bool mem_below_4gb_not_mirrored = false;
		struct memblock_region *r;

		for_each_mem_region(r) {
			if (memblock_is_mirror(r))
				continue;
			mem_below_4gb_not_mirrored = true;
		}
		if (mem_below_4gb_not_mirrored)
			pr_warn("This configuration results in unmirrored kernel memory.\n");
		goto out2;
	}

	if (required_kernelcore_percent)
		required_kernelcore = percent_of(totalpages, required_kernelcore_percent);
	if (required_movablecore_percent)
		required_movablecore = percent_of(totalpages, required_movablecore_percent);

	// Movable memory asked for: the rest is kernel memory.
	if (required_movablecore) {
		unsigned long corepages;

		required_movablecore = ALIGN(required_movablecore, MAX_ORDER_NR_PAGES);
		required_movablecore = min(totalpages, required_movablecore);
		corepages = totalpages - required_movablecore;
		required_kernelcore = max(required_kernelcore, corepages);
	}

	if (!required_kernelcore || required_kernelcore >= totalpages)
		return;

	usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];

restart:
	kernelcore_node = required_kernelcore / usable_nodes;
	{
		unsigned long start_pfn, end_pfn;
		int i;

		if (required_kernelcore < kernelcore_node)
			kernelcore_node = required_kernelcore / usable_nodes;
		kernelcore_remaining = kernelcore_node;

		for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
			unsigned long size_pages;

			start_pfn = max(start_pfn, zone_movable_pfn[nid]);
			if (start_pfn >= end_pfn)
				continue;

			// Memory below the movable zone's base can only be kernel memory.
			if (start_pfn < usable_startpfn) {
				unsigned long kernel_pages = min(end_pfn, usable_startpfn) - start_pfn;

				kernelcore_remaining -= min(kernel_pages, kernelcore_remaining);
				required_kernelcore -= min(kernel_pages, required_kernelcore);

				if (end_pfn <= usable_startpfn) {
					zone_movable_pfn[nid] = end_pfn;
					continue;
				}
				start_pfn = usable_startpfn;
			}

			size_pages = end_pfn - start_pfn;
			if (size_pages > kernelcore_remaining)
				size_pages = kernelcore_remaining;
			zone_movable_pfn[nid] = start_pfn + size_pages;

			required_kernelcore -= min(required_kernelcore, size_pages);
			kernelcore_remaining -= size_pages;
			if (!kernelcore_remaining)
				break;
		}
	}

	usable_nodes--;
	if (usable_nodes && required_kernelcore > (unsigned long)usable_nodes)
		goto restart;

out2:
	for (nid = 0; nid < MAX_NUMNODES; nid++) {
		unsigned long start_pfn, end_pfn;

		zone_movable_pfn[nid] = ALIGN(zone_movable_pfn[nid], MAX_ORDER_NR_PAGES);
		get_pfn_range_for_nid(nid, &start_pfn, &end_pfn);
		if (zone_movable_pfn[nid] >= end_pfn)
			zone_movable_pfn[nid] = 0;
	}
}

void adjust_zone_range_for_zone_movable(int nid, unsigned long zone_type, unsigned long node_start_pfn,
					unsigned long node_end_pfn, unsigned long *zone_start_pfn,
					unsigned long *zone_end_pfn)
{
	if (!zone_movable_pfn[nid])
		return;

	if (zone_type == ZONE_MOVABLE) {
		*zone_start_pfn = zone_movable_pfn[nid];
		*zone_end_pfn = min(node_end_pfn, arch_zone_highest_possible_pfn[movable_zone]);
	} else if (!mirrored_kernelcore && *zone_start_pfn < zone_movable_pfn[nid] &&
		   *zone_end_pfn > zone_movable_pfn[nid]) {
		// Straddles the movable zone's start: ends there.
		*zone_end_pfn = zone_movable_pfn[nid];
	} else if (*zone_start_pfn >= zone_movable_pfn[nid]) {
		// Lies wholly inside the movable zone: empty.
		*zone_start_pfn = *zone_end_pfn;
	}
}

unsigned long zone_spanned_pages_in_node(int nid, unsigned long zone_type, unsigned long node_start_pfn,
					 unsigned long node_end_pfn, unsigned long *zone_start_pfn,
					 unsigned long *zone_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];

	if (!node_start_pfn && !node_end_pfn)
		return 0;

	*zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	*zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);
	adjust_zone_range_for_zone_movable(nid, zone_type, node_start_pfn, node_end_pfn, zone_start_pfn,
					   zone_end_pfn);

	if (*zone_end_pfn < node_start_pfn || *zone_start_pfn > node_end_pfn)
		return 0;

	*zone_end_pfn = min(*zone_end_pfn, node_end_pfn);
	*zone_start_pfn = max(*zone_start_pfn, node_start_pfn);
	return *zone_end_pfn - *zone_start_pfn;
}

unsigned long zone_absent_pages_in_node(int nid, unsigned long zone_type, unsigned long node_start_pfn,
					unsigned long node_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];
	unsigned long zone_start_pfn, zone_end_pfn;
	unsigned long nr_absent;

	if (!node_start_pfn && !node_end_pfn)
		return 0;

	zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);
	adjust_zone_range_for_zone_movable(nid, zone_type, node_start_pfn, node_end_pfn, &zone_start_pfn,
					   &zone_end_pfn);
	nr_absent = __absent_pages_in_range(nid, zone_start_pfn, zone_end_pfn);

	// With mirrored kernel memory, Normal holds only mirrored memory and Movable none.
	if (mirrored_kernelcore && zone_movable_pfn[nid]) {
		unsigned long start_pfn, end_pfn;
		struct memblock_region *r;

		for_each_mem_region(r) {
			start_pfn = clamp(memblock_region_memory_base_pfn(r), zone_start_pfn, zone_end_pfn);
			end_pfn = clamp(memblock_region_memory_end_pfn(r), zone_start_pfn, zone_end_pfn);

			if (zone_type == ZONE_MOVABLE && memblock_is_mirror(r))
				nr_absent += end_pfn - start_pfn;
			if (zone_type == ZONE_NORMAL && !memblock_is_mirror(r))
				nr_absent += end_pfn - start_pfn;
		}
	}
	return nr_absent;
}

void calculate_node_totalpages(struct pglist_data *pgdat, unsigned long node_start_pfn,
			       unsigned long node_end_pfn)
{
	unsigned long realtotalpages = 0, totalpages = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->node_zones + i;
		unsigned long zone_start_pfn = 0, zone_end_pfn = 0;
		unsigned long spanned, absent;

		spanned = zone_spanned_pages_in_node(pgdat->node_id, i, node_start_pfn, node_end_pfn,
						     &zone_start_pfn, &zone_end_pfn);
		absent = zone_absent_pages_in_node(pgdat->node_id, i, node_start_pfn, node_end_pfn);

		zone->zone_start_pfn = spanned ? zone_start_pfn : 0;
		zone->spanned_pages = spanned;
		zone->present_pages = spanned - absent;

		totalpages += spanned;
		realtotalpages += spanned - absent;
	}

	pgdat->node_spanned_pages = totalpages;
	pgdat->node_present_pages = realtotalpages;
	pr_debug("On node %d totalpages: %lu\n", pgdat->node_id, realtotalpages);
}

void *memmap_alloc(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, int nid, bool exact_nid)
{
	if (exact_nid)
		return memblock_alloc_exact_nid_raw(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	return memblock_alloc_try_nid_raw(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
}

// The map covers whole pageblocks, so that a pageblock's descriptors all exist.
void alloc_node_mem_map(struct pglist_data *pgdat)
{
	unsigned long start, offset;

	if (!pgdat->node_spanned_pages)
		return;

	start = pageblock_start_pfn(pgdat->node_start_pfn);
	offset = pgdat->node_start_pfn - start;
	if (!pgdat->node_mem_map) {
		unsigned long end = pageblock_align(pgdat_end_pfn(pgdat));
		phys_addr_t size = (end - start) * sizeof(struct page);
		struct page *map = (struct page *)memmap_alloc(size, SMP_CACHE_BYTES, MEMBLOCK_LOW_LIMIT,
							       pgdat->node_id, false);

		if (!map)
			panic("Failed to allocate %ld bytes for node %d memory map\n", (long)size, pgdat->node_id);
		pgdat->node_mem_map = map + offset;
	}
	pr_debug("%s: node %d, pgdat %08lx, node_mem_map %08lx\n", __func__, pgdat->node_id, (unsigned long)pgdat,
		 (unsigned long)pgdat->node_mem_map);

	// mem_map always stands for the first frame of RAM.
	mem_map = NODE_DATA(0)->node_mem_map;
	if (ARCH_PFN_OFFSET != pgdat->node_start_pfn)
		mem_map -= offset;
}

void pgdat_init_internals(struct pglist_data *pgdat)
{
	init_waitqueue_head(&pgdat->kcompactd_wait);
	init_waitqueue_head(&pgdat->kswapd_wait);
	init_waitqueue_head(&pgdat->pfmemalloc_wait);
	for (int i = 0; i < (int)ARRAY_SIZE(pgdat->reclaim_wait); i++)
		init_waitqueue_head(&pgdat->reclaim_wait[i]);
	pgdat->node_page_ext = nullptr;
	lruvec_init(&pgdat->__lruvec);
}

void zone_pcp_init(struct zone *zone)
{
	// Until the real per-CPU records exist nothing is cached: high 0, batch 1.
	zone->per_cpu_pageset = &boot_pageset;
	zone->per_cpu_zonestats = &boot_zonestats;
	zone->pageset_high = 0;
	zone->pageset_batch = 1;

	if (populated_zone(zone))
		pr_debug("  %s zone: %lu pages, LIFO batch:%u\n", zone->name, zone->present_pages,
			 zone_batchsize(zone));
}

void zone_init_internals(struct zone *zone, enum zone_type idx, int nid, unsigned long remaining_pages)
{
	atomic_long_set(&zone->managed_pages, remaining_pages);
	zone->name = zone_names[idx];
	zone->zone_pgdat = NODE_DATA(nid);
	spin_lock_init(&zone->lock);
	zone_pcp_init(zone);
}

// Bytes of pageblock bits for a zone: whole 32-bit words.
unsigned long usemap_size(unsigned long zone_start_pfn, unsigned long zonesize)
{
	unsigned long usemapsize;

	zonesize += zone_start_pfn & (pageblock_nr_pages - 1);
	usemapsize = ALIGN(zonesize, pageblock_nr_pages);
	usemapsize = usemapsize >> pageblock_order;
	usemapsize *= NR_PAGEBLOCK_BITS;
	usemapsize = ALIGN(usemapsize, 32UL);
	return usemapsize / 8;
}

void setup_usemap(struct zone *zone)
{
	unsigned long usemapsize = usemap_size(zone->zone_start_pfn, zone->spanned_pages);

	zone->pageblock_flags = nullptr;
	if (usemapsize) {
		zone->pageblock_flags = (u32 *)memblock_alloc_node(usemapsize, SMP_CACHE_BYTES, zone_to_nid(zone));
		if (!zone->pageblock_flags)
			panic("Failed to allocate %ld bytes for zone %s pageblock flags on node %d\n",
			      (long)usemapsize, zone->name, zone_to_nid(zone));
	}
}

// Before the zone is in use.
void zone_init_free_lists(struct zone *zone) __no_thread_safety_analysis
{
	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		for (unsigned int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&zone->free_area[order].free_list[t]);
		zone->free_area[order].nr_free = 0;
	}
}

// The descriptors take their own pages out of the zone's low memory.
unsigned long calc_memmap_size(unsigned long spanned_pages)
{
	return PAGE_ALIGN(spanned_pages * sizeof(struct page)) >> PAGE_SHIFT;
}

void free_area_init_core(struct pglist_data *pgdat)
{
	int nid = pgdat->node_id;

	pgdat_init_internals(pgdat);
	pgdat->per_cpu_nodestats = &boot_nodestats;

	for (int j = 0; j < MAX_NR_ZONES; j++) {
		struct zone *zone = pgdat->node_zones + j;
		unsigned long size = zone->spanned_pages;
		unsigned long freesize = zone->present_pages;
		unsigned long memmap_pages = calc_memmap_size(size);

		if (!is_highmem_idx(j)) {
			if (freesize >= memmap_pages) {
				freesize -= memmap_pages;
				if (memmap_pages)
					pr_debug("  %s zone: %lu pages used for memmap\n", zone_names[j],
						 memmap_pages);
			} else {
				pr_warn("  %s zone: %lu memmap pages exceeds freesize %lu\n", zone_names[j],
					memmap_pages, freesize);
			}
		}

		if (j == 0 && freesize > dma_reserve) {
			freesize -= dma_reserve;
			pr_debug("  %s zone: %lu pages reserved\n", zone_names[0], dma_reserve);
		}

		if (!is_highmem_idx(j))
			nr_kernel_pages += freesize;
		else if (nr_kernel_pages > memmap_pages * 2)
			nr_kernel_pages -= memmap_pages;
		nr_all_pages += freesize;

		// An estimate until boot memory is released.
		zone_init_internals(zone, (enum zone_type)j, nid, freesize);

		if (!size)
			continue;

		setup_usemap(zone);
		init_currently_empty_zone(zone, zone->zone_start_pfn, size);
	}
}

void free_area_init_node(int nid)
{
	pg_data_t *pgdat = NODE_DATA(nid);
	unsigned long start_pfn = 0;
	unsigned long end_pfn = 0;

	WARN_ON(pgdat->nr_zones || pgdat->kswapd_highest_zoneidx);

	get_pfn_range_for_nid(nid, &start_pfn, &end_pfn);

	pgdat->node_id = nid;
	pgdat->node_start_pfn = start_pfn;
	pgdat->per_cpu_nodestats = nullptr;

	if (start_pfn != end_pfn)
		pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", nid, (u64)start_pfn << PAGE_SHIFT,
			end_pfn ? ((u64)end_pfn << PAGE_SHIFT) - 1 : 0);
	else
		pr_info("Initmem setup node %d as memoryless\n", nid);

	calculate_node_totalpages(pgdat, start_pfn, end_pfn);
	alloc_node_mem_map(pgdat);
	free_area_init_core(pgdat);
}

// With mirrored kernel memory the Movable zone skips the mirrored regions.
bool overlap_memmap_init(unsigned long zone, unsigned long *pfn)
{
	struct memblock_region *r = last_mirror_region;

	if (!mirrored_kernelcore || zone != ZONE_MOVABLE)
		return false;

	if (!r || *pfn >= memblock_region_memory_end_pfn(r)) {
		r = nullptr;
		for (struct memblock_region *it = memblock.memory.regions;
		     it < memblock.memory.regions + memblock.memory.cnt; it++) {
			if (*pfn < memblock_region_memory_end_pfn(it)) {
				r = it;
				break;
			}
		}
		last_mirror_region = r;
	}
	if (r && *pfn >= memblock_region_memory_base_pfn(r) && memblock_is_mirror(r)) {
		*pfn = memblock_region_memory_end_pfn(r);
		return true;
	}
	return false;
}

/*
 * Descriptors of frames no memory range covers, in pageblocks that have
 * descriptors: initialised, reserved, counted.
 */
u64 init_unavailable_range(unsigned long spfn, unsigned long epfn, int zone, int node)
{
	unsigned long pfn;
	u64 pgcnt = 0;

	for (pfn = spfn; pfn < epfn; pfn++) {
		if (!pfn_valid(pageblock_start_pfn(pfn))) {
			pfn = pageblock_end_pfn(pfn) - 1;
			continue;
		}
		__init_single_page(pfn_to_page(pfn), pfn, zone, node);
		__SetPageReserved(pfn_to_page(pfn));
		pgcnt++;
	}

	if (pgcnt)
		pr_info("On node %d, zone %s: %lld pages in unavailable ranges", node, zone_names[zone],
			(long long)pgcnt);
	return pgcnt;
}

void memmap_init_zone_range(struct zone *zone, unsigned long start_pfn, unsigned long end_pfn,
			    unsigned long *hole_pfn)
{
	unsigned long zone_start_pfn = zone->zone_start_pfn;
	unsigned long zone_end_pfn = zone_start_pfn + zone->spanned_pages;
	int nid = zone_to_nid(zone), zone_id = zone_idx(zone);

	start_pfn = clamp(start_pfn, zone_start_pfn, zone_end_pfn);
	end_pfn = clamp(end_pfn, zone_start_pfn, zone_end_pfn);

	if (start_pfn >= end_pfn)
		return;

	memmap_init_range(end_pfn - start_pfn, nid, zone_id, start_pfn, zone_end_pfn, MEMINIT_EARLY, nullptr,
			  MIGRATE_MOVABLE);

	if (*hole_pfn < start_pfn)
		init_unavailable_range(*hole_pfn, start_pfn, zone_id, nid);

	*hole_pfn = end_pfn;
}

void memmap_init(void)
{
	unsigned long start_pfn = 0, end_pfn = 0;
	unsigned long hole_pfn = 0;
	int i, j, zone_id = 0, nid;

	last_mirror_region = nullptr;
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid) {
		struct pglist_data *node = NODE_DATA(nid);

		for (j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = node->node_zones + j;

			if (!populated_zone(zone))
				continue;

			memmap_init_zone_range(zone, start_pfn, end_pfn, &hole_pfn);
			zone_id = j;
		}
	}

	/*
	 * Frames behind the last range in its pageblock have descriptors too
	 * (pfn_valid answers by pageblock): they must not be left as the
	 * allocation found them.
	 */
	end_pfn = pageblock_align(end_pfn);
	if (hole_pfn < end_pfn)
		init_unavailable_range(hole_pfn, end_pfn, zone_id, 0);
}

/*
 * Parses a "kernelcore" or "movablecore" value: a percentage ("50%"), or
 * an amount of memory with an optional K/M/G suffix, kept in pages.
 */
int cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent)
{
	unsigned long long coremem;
	char *endptr;

	if (!p)
		return -EINVAL;

	coremem = simple_strtoull(p, &endptr, 0);
	if (*endptr == '%') {
		WARN_ON(coremem > 100);
		*percent = (unsigned long)coremem;
	} else {
		coremem = memparse(p, &p);
		WARN_ON((coremem >> PAGE_SHIFT) > ULONG_MAX);
		*core = (unsigned long)(coremem >> PAGE_SHIFT);
		*percent = 0UL;
	}
	return 0;
}

} // namespace

extern "C" {

void mminit_verify_pageflags_layout(void)
{
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_widths",
		       "Section %d Node %d Zone %d Lastcpupid %d Kasantag %d Gen %d Tier %d Flags %d\n", 0, 0,
		       ZONES_WIDTH, 0, 0, LRU_GEN_WIDTH, LRU_REFS_WIDTH, NR_PAGEFLAGS);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_shifts", "Section %d Node %d Zone %d Lastcpupid %d Kasantag %d\n",
		       0, 0, ZONES_WIDTH, 0, 0);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_pgshifts",
		       "Section %lu Node %lu Zone %lu Lastcpupid %lu Kasantag %lu\n", 0UL, 0UL,
		       (unsigned long)ZONES_PGSHIFT, 0UL, 0UL);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_nodezoneid", "Node/Zone ID: %lu -> %lu\n", 32UL,
		       (unsigned long)ZONES_PGSHIFT);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_usage",
		       "location: %d -> %d layout %d -> %d unused %d -> %d page-flags\n", 32, LRU_REFS_PGOFF,
		       LRU_REFS_PGOFF, NR_PAGEFLAGS, NR_PAGEFLAGS, 0);
}

int set_mminit_loglevel(char *str)
{
	get_option(&str, &mminit_loglevel);
	return 0;
}

int cmdline_parse_kernelcore(char *p)
{
	if (!p)
		return -EINVAL;
	if (parse_option_str(p, "mirror")) {
		mirrored_kernelcore = true;
		return 0;
	}
	return cmdline_parse_core(p, &required_kernelcore, &required_kernelcore_percent);
}

int cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &required_movablecore, &required_movablecore_percent);
}

void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid)
{
	memset(page, 0, sizeof(*page));
	set_page_links(page, (enum zone_type)zone, nid, pfn);
	init_page_count(page);
	page_mapcount_reset(page);
	INIT_LIST_HEAD(&page->lru);
}

void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, enum meminit_context context, struct vmem_altmap *altmap,
		       int migratetype)
{
	unsigned long pfn, end_pfn = start_pfn + size;

	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;

	// Frame by frame where frames are skipped (mirrored memory) or marked.
	if (context == MEMINIT_HOTPLUG || (mirrored_kernelcore && zone == ZONE_MOVABLE)) {
		for (pfn = start_pfn; pfn < end_pfn;) {
			if (context == MEMINIT_EARLY && overlap_memmap_init(zone, &pfn))
				continue;

			struct page *page = pfn_to_page(pfn);

			__init_single_page(page, pfn, zone, nid);
			if (context == MEMINIT_HOTPLUG)
				__SetPageReserved(page);

			// Memory starts out movable.
			if (pageblock_aligned(pfn))
				set_pageblock_migratetype(page, migratetype);
			pfn++;
		}
		return;
	}

	/*
	 * Boot time runs this for every frame of memory: each descriptor is a
	 * copy of one initialised the long way (the flags word holds the zone
	 * and nothing that varies with the frame), with its own empty list,
	 * and each pageblock starts movable.
	 */
	struct page tmpl;
	__init_single_page(&tmpl, start_pfn, zone, nid);
	for (pfn = start_pfn; pfn < end_pfn;) {
		unsigned long block_end = min(pageblock_end_pfn(pfn), end_pfn);
		struct page *first = pfn_to_page(pfn), *end = first + (block_end - pfn);

		for (struct page *page = first; page < end; page++) {
			*page = tmpl;
			page->lru.next = &page->lru;
			page->lru.prev = &page->lru;
		}
		if (pageblock_aligned(pfn))
			set_pageblock_migratetype(first, migratetype);
		pfn = block_end;
	}
}

void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	int zone_idx = zone_idx(zone) + 1;

	if (zone_idx > pgdat->nr_zones)
		pgdat->nr_zones = zone_idx;

	zone->zone_start_pfn = zone_start_pfn;

	mminit_dprintk(MMINIT_TRACE, "memmap_init", "Initialising map node %d zone %lu pfns %lu -> %lu\n",
		       pgdat->node_id, (unsigned long)zone_idx(zone), zone_start_pfn, (zone_start_pfn + size));

	zone_init_free_lists(zone);
	zone->initialized = 1;
}

void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long this_start_pfn, this_end_pfn;
	int i;

	*start_pfn = -1UL;
	*end_pfn = 0;

	for_each_mem_pfn_range(i, (int)nid, &this_start_pfn, &this_end_pfn, nullptr) {
		*start_pfn = min(*start_pfn, this_start_pfn);
		*end_pfn = max(*end_pfn, this_end_pfn);
	}

	if (*start_pfn == -1UL)
		*start_pfn = 0;
}

unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn, unsigned long range_end_pfn)
{
	unsigned long nr_absent = range_end_pfn - range_start_pfn;
	unsigned long start_pfn, end_pfn;
	int i;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
		start_pfn = clamp(start_pfn, range_start_pfn, range_end_pfn);
		end_pfn = clamp(end_pfn, range_start_pfn, range_end_pfn);
		nr_absent -= end_pfn - start_pfn;
	}
	return nr_absent;
}

unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return __absent_pages_in_range(MAX_NUMNODES, start_pfn, end_pfn);
}

// Ranges of different nodes need no alignment: there is one node.
unsigned long node_map_pfn_alignment(void) { return 0; }

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_DOWN((u64)start);
	unsigned long end_pfn = PFN_UP((u64)end);

	// Frames have descriptors by whole pageblocks: one question per pageblock.
	while (start_pfn < end_pfn) {
		unsigned long block_end = min(pageblock_end_pfn(start_pfn), end_pfn);

		if (pfn_valid(start_pfn)) {
			for (; start_pfn < block_end; start_pfn++) {
				struct page *page = pfn_to_page(start_pfn);

				INIT_LIST_HEAD(&page->lru);
				__SetPageReserved(page);
			}
		}
		start_pfn = block_end;
	}
}

void set_dma_reserve(unsigned long new_dma_reserve) { dma_reserve = new_dma_reserve; }

// The pageblock order is fixed.
void set_pageblock_order(void) {}

bool arch_has_descending_max_zone_pfns(void) { return false; }

void free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn, end_pfn;
	int i, nid;

	// The zone limits, ascending from the start of memory.
	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));

	start_pfn = PHYS_PFN(memblock_start_of_DRAM());
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;

		end_pfn = max(max_zone_pfn[i], start_pfn);
		arch_zone_lowest_possible_pfn[i] = start_pfn;
		arch_zone_highest_possible_pfn[i] = end_pfn;
		start_pfn = end_pfn;
	}

	memset(zone_movable_pfn, 0, sizeof(zone_movable_pfn));
	find_zone_movable_pfns_for_nodes();

	pr_info("Zone ranges:\n");
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		pr_info("  %-8s ", zone_names[i]);
		if (arch_zone_lowest_possible_pfn[i] == arch_zone_highest_possible_pfn[i])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n", (u64)arch_zone_lowest_possible_pfn[i] << PAGE_SHIFT,
				((u64)arch_zone_highest_possible_pfn[i] << PAGE_SHIFT) - 1);
	}

	pr_info("Movable zone start for each node\n");
	for (i = 0; i < MAX_NUMNODES; i++) {
		if (zone_movable_pfn[i])
			pr_info("  Node %d: %#018Lx\n", i, (u64)zone_movable_pfn[i] << PAGE_SHIFT);
	}

	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid)
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", nid, (u64)start_pfn << PAGE_SHIFT,
			((u64)end_pfn << PAGE_SHIFT) - 1);

	mminit_verify_pageflags_layout();

	free_area_init_node(0);
	memmap_init();
}

} // extern "C"

/* ---------------------------------------------------------------------
 * The late steps of the memory set-up.
 */

extern "C" {

int vm_committed_as_batch = 32;
struct kobject *mm_kobj;

void mem_init_print_info(void)
{
	unsigned long physpages, codesize, datasize, rosize, bss_size;
	unsigned long init_code_size, init_data_size;

	physpages = NODE_DATA(0)->node_present_pages;
	codesize = _etext - _stext;
	datasize = _edata - _sdata;
	// Read-only data runs up to the start of the init sections.
	rosize = __init_begin - __start_rodata;
	bss_size = __bss_stop - __bss_start;
	init_data_size = __init_end - __init_begin;
	init_code_size = _einittext - _sinittext;

	// Sections that lie inside others are counted once.
#define adj_init_size(start, end, size, pos, adj)             \
	do {                                                  \
		if (+(start) <= +(pos) && +(pos) < +(end) && (size) > (adj)) \
			size -= adj;                          \
	} while (0)

	adj_init_size(__init_begin, __init_end, init_data_size, _sinittext, init_code_size);
	adj_init_size(_stext, _etext, codesize, _sinittext, init_code_size);
	adj_init_size(_sdata, _edata, datasize, __init_begin, init_data_size);
	adj_init_size(_stext, _etext, codesize, __start_rodata, rosize);
	adj_init_size(_sdata, _edata, datasize, __start_rodata, rosize);
#undef adj_init_size

	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, %luK bss, "
		"%luK reserved, %luK cma-reserved, %luK highmem)\n",
		global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10),
		codesize >> 10, datasize >> 10, rosize >> 10, (init_data_size + init_code_size) >> 10, bss_size >> 10,
		(physpages - totalram_pages() - totalcma_pages) << (PAGE_SHIFT - 10),
		totalcma_pages << (PAGE_SHIFT - 10), totalhigh_pages() << (PAGE_SHIFT - 10));
}

void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *_hash_shift, unsigned int *_hash_mask,
			      unsigned long low_limit, unsigned long high_limit)
{
	unsigned long long max = high_limit;
	unsigned long log2qty, size;
	bool virt = false;
	gfp_t gfp_flags;
	void *table;

	// By default one bucket per 2^scale bytes of directly mapped memory.
	if (!numentries) {
		numentries = nr_kernel_pages;
		numentries = ALIGN(numentries, 256UL);
		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);

		if (flags & HASHTAB_MIN_SHIFT) {
			WARN_ON(!(flags & HASHTAB_FROM_BOOTMEM));
			if (!(numentries >> *_hash_shift))
				numentries = 1UL << *_hash_shift;
		} else if (unlikely((numentries * bucketsize) < PAGE_SIZE)) {
			numentries = PAGE_SIZE / bucketsize;
		}
	}
	numentries = numentries <= 1 ? numentries : 1UL << (fls_long(numentries - 1));

	// At most a sixteenth of memory.
	if (max == 0) {
		max = ((unsigned long long)nr_all_pages << PAGE_SHIFT) >> 4;
		max /= bucketsize;
	}
	max = min(max, 0x80000000ULL);

	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max)
		numentries = (unsigned long)max;

	log2qty = numentries ? fls_long(numentries) - 1 : 0;

	gfp_flags = (flags & HASHTAB_ZEROED) ? GFP_ATOMIC | __GFP_ZERO : GFP_ATOMIC;
	do {
		virt = false;
		size = bucketsize << log2qty;
		if (flags & HASHTAB_FROM_BOOTMEM) {
			if (flags & HASHTAB_ZEROED)
				table = memblock_alloc(size, SMP_CACHE_BYTES);
			else
				table = memblock_alloc_raw(size, SMP_CACHE_BYTES);
		} else if (get_order(size) > MAX_ORDER) {
			table = vmalloc_huge(size, gfp_flags);
			virt = true;
		} else {
			table = alloc_pages_exact(size, gfp_flags);
		}
	} while (!table && size > PAGE_SIZE && --log2qty);

	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);

	pr_info("%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename, 1L << log2qty,
		(int)fls_long(size) - 1 - PAGE_SHIFT, size, virt ? "vmalloc" : "linear");

	if (_hash_shift)
		*_hash_shift = (unsigned int)log2qty;
	if (_hash_mask)
		*_hash_mask = (1U << log2qty) - 1;
	return table;
}

struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone)
{
	struct page *start_page, *end_page;

	// end_pfn is exclusive.
	end_pfn--;
	if (!pfn_valid(start_pfn) || !pfn_valid(end_pfn))
		return nullptr;
	start_page = pfn_to_page(start_pfn);
	if (page_zone(start_page) != zone)
		return nullptr;
	end_page = pfn_to_page(end_pfn);
	if (page_zonenum(start_page) != page_zonenum(end_page))
		return nullptr;
	return start_page;
}

void set_zone_contiguous(struct zone *zone)
{
	unsigned long block_start_pfn = zone->zone_start_pfn;
	unsigned long block_end_pfn = pageblock_end_pfn(block_start_pfn);

	for (; block_start_pfn < zone_end_pfn(zone);
	     block_start_pfn = block_end_pfn, block_end_pfn += pageblock_nr_pages) {
		block_end_pfn = min(block_end_pfn, zone_end_pfn(zone));
		if (!__pageblock_pfn_to_page(block_start_pfn, block_end_pfn, zone))
			return;
	}
	// Every pageblock is whole: scanners need not check each frame.
	zone->contiguous = true;
}

void clear_zone_contiguous(struct zone *zone) { zone->contiguous = false; }

// TODO: buffer_init, with the buffer heads.
void page_alloc_init_late(void)
{
	struct zone *zone;

	for_each_populated_zone(zone)
		set_zone_contiguous(zone);
}

void mm_compute_batch(int overcommit_policy)
{
	u64 memsized_batch;
	// TODO: the present CPUs, once CPUs are brought up; the possible ones until then.
	s32 nr = (s32)cpumask_weight(cpu_possible_mask);
	s32 batch = max(nr * 2, 32);
	unsigned long ram_pages = totalram_pages();

	// Under "never overcommit" the counter must be close to exact.
	if (overcommit_policy == 2)
		memsized_batch = min((u64)ram_pages / nr / 256, (u64)INT_MAX);
	else
		memsized_batch = min((u64)ram_pages / nr / 4, (u64)INT_MAX);
	vm_committed_as_batch = (int)max((u64)batch, memsized_batch);
}

// TODO: read the overcommit policy (sysctl_overcommit_memory) once the tunable exists.
int mm_compute_batch_init(void)
{
	mm_compute_batch(0);
	return 0;
}
device_initcall(mm_compute_batch_init);

/*
 * TODO: a level-2 initcall placing "mm" under the kernel's directory
 * (/sys/kernel) once that exists; until then it hangs at the top.
 */
int mm_sysfs_init(void)
{
	mm_kobj = kobject_create_and_add("mm", nullptr);
	if (!mm_kobj)
		return -ENOMEM;
	return 0;
}
postcore_initcall(mm_sysfs_init);

} // extern "C"

early_param("kernelcore", cmdline_parse_kernelcore);
early_param("movablecore", cmdline_parse_movablecore);
early_param("mminit_loglevel", set_mminit_loglevel);
