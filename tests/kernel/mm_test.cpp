// Boot memory and the zones against the memory node of the booted machine.
#include "ktest.h"
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <telvo/mmzone.h>
#include <telvo/vmstat.h>
#include <telvo/gfp.h>
#include <telvo/highmem.h>
#include <telvo/of.h>
#include <telvo/of_address.h>
#include <telvo/of_fdt.h>
#include <telvo/ioport.h>
#include <telvo/kmsg_dump.h>
#include <telvo/string.h>
#include <telvo/cmdline.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <libfdt.h>
#include "../../mm/internal.h"

#include <telvo/sections.h>
#include <asm/pgtable.h>
#include "arch/arm/mm/mm.h"

namespace {

struct ram {
	u64 start, end; // the memory the kernel took
	u64 bank_end;   // the end of the bank in the tree
};

/*
 * The memory node QEMU put in the device tree (or fixed up in ours), as
 * the kernel takes it: cut at 4 GiB, and, since boot memory ranges end at
 * the largest physical address at most, without the last byte below 4 GiB.
 */
bool dt_ram(struct ram *r)
{
	struct device_node *mem = of_find_node_by_type(nullptr, "memory");
	u64 size;
	const __be32 *reg = mem ? of_get_address(mem, 0, &size, nullptr) : nullptr;
	u64 start = reg ? of_translate_address(mem, reg) : OF_BAD_ADDR;

	if (start == OF_BAD_ADDR)
		return false;
	r->start = start;
	r->bank_end = start + size;
	r->end = min(r->bank_end, (u64)(phys_addr_t)~(phys_addr_t)0);
	return true;
}

// The end of the last whole page of memory.
u64 page_end(const struct ram &r) { return ALIGN_DOWN(r.end, (u64)PAGE_SIZE); }

// Low memory ends 768 MiB above the start of RAM (240 MiB of vmalloc space).
u64 lowmem_end(const struct ram &r) { return min(r.end, (u64)PHYS_OFFSET + 0x30000000); }

// Whether [start, end) lies wholly in reserved entries.
bool all_reserved(u64 start, u64 end)
{
	while (start < end) {
		if (!memblock_is_reserved((phys_addr_t)start))
			return false;
		start = ALIGN(start + 1, (u64)PAGE_SIZE);
	}
	return true;
}

int log_count(const char *needle) { return ktest_log_count(needle); }

bool log_has(const char *needle) { return log_count(needle) > 0; }

// "ktest.mem=<size>" on the command line: the RAM QEMU was given.
u64 requested_ram(void)
{
	const char *p = strstr(boot_command_line, "ktest.mem=");
	return p ? memparse(p + 10, nullptr) : 0;
}

} // namespace

KTEST(memblock, memory_is_the_device_trees)
{
	struct ram r;
	KASSERT_TRUE(dt_ram(&r));
	KEXPECT_EQ(memblock.memory.cnt, 1ul);
	KEXPECT_EQ((u64)memblock_start_of_DRAM(), r.start);
	KEXPECT_EQ((u64)memblock_end_of_DRAM(), r.end);
	KEXPECT_EQ((u64)memblock_phys_mem_size(), r.end - r.start);
	KEXPECT_EQ((u64)PHYS_OFFSET, r.start);
	if (requested_ram())
		KEXPECT_EQ(r.bank_end - r.start, requested_ram());
}

KTEST(memblock, kernel_page_table_and_device_tree_are_reserved)
{
	KEXPECT_TRUE(all_reserved(__pa(_text), __pa(_end)));
	KEXPECT_TRUE(all_reserved(__pa(swapper_pg_dir), __pa(swapper_pg_dir) + 0x4000));
	KASSERT_TRUE(initial_boot_params != nullptr);
	KEXPECT_TRUE(all_reserved(initial_boot_params_pa, (u64)initial_boot_params_pa + fdt_totalsize(initial_boot_params)));
	// The live tree and the page map came from boot memory.
	KEXPECT_TRUE(memblock_is_reserved(__pa(of_root)));
	KEXPECT_TRUE(all_reserved(__pa(mem_map), __pa(mem_map) + contig_page_data.node_spanned_pages * sizeof(struct page)));
	// Reserved entries stay sorted, apart and merged.
	for (unsigned long i = 0; i + 1 < memblock.reserved.cnt; i++) {
		const struct memblock_region *a = &memblock.reserved.regions[i];
		KEXPECT_LT((u64)a->base + a->size, (u64)a[1].base);
	}
}

KTEST(memblock, allocations_come_from_mapped_free_memory)
{
	struct ram r;
	KASSERT_TRUE(dt_ram(&r));
	KEXPECT_EQ((u64)memblock_get_current_limit(), ALIGN_DOWN(lowmem_end(r), (u64)0x200000));

	// The slab allocator is up by now, so memblock_alloc would hand the
	// request to it: the physical form searches boot memory itself.
	phys_addr_t reserved = memblock_reserved_size();
	phys_addr_t phys = memblock_phys_alloc(3 * PAGE_SIZE, PAGE_SIZE);
	KASSERT_TRUE(phys != 0);
	u8 *p = (u8 *)__va(phys);
	KEXPECT_LT((u64)__pa(p) + 3 * PAGE_SIZE, (u64)memblock_get_current_limit() + 1);
	memset(p, 0x5a, 3 * PAGE_SIZE);
	KEXPECT_EQ(p[3 * PAGE_SIZE - 1], 0x5a);
	KEXPECT_TRUE(all_reserved(__pa(p), __pa(p) + 3 * PAGE_SIZE));
	KEXPECT_EQ(memblock_reserved_size(), reserved + 3 * PAGE_SIZE);
	memblock_free(p, 3 * PAGE_SIZE);
	KEXPECT_FALSE(memblock_is_region_reserved(__pa(p), 3 * PAGE_SIZE));
	KEXPECT_EQ(memblock_reserved_size(), reserved);

	// Without a limit the search takes the top of the highest free range:
	// the top of RAM when there is high memory (never touched here).
	phys_addr_t s, e;
	u64 i, want = 0;
	for_each_free_mem_range_reverse(i, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, nullptr) {
		if (ALIGN_DOWN((u64)e - PAGE_SIZE, (u64)PAGE_SIZE) >= s) {
			want = ALIGN_DOWN((u64)e - PAGE_SIZE, (u64)PAGE_SIZE);
			break;
		}
	}
	if (r.end > lowmem_end(r))
		KEXPECT_EQ(want, page_end(r) - PAGE_SIZE);
	phys_addr_t top = memblock_phys_alloc_range(PAGE_SIZE, PAGE_SIZE, 0, MEMBLOCK_ALLOC_ANYWHERE);
	KEXPECT_EQ((u64)top, want);
	KEXPECT_EQ(memblock_phys_free(top, PAGE_SIZE), 0);
	KEXPECT_EQ(memblock_reserved_size(), reserved);
}

KTEST(mm_init, zones_follow_the_memory_node)
{
	struct ram r;
	KASSERT_TRUE(dt_ram(&r));
	u64 low = lowmem_end(r);
	unsigned long start_pfn = r.start >> PAGE_SHIFT, low_pfn = low >> PAGE_SHIFT, end_pfn = r.end >> PAGE_SHIFT;
	struct zone *zones = contig_page_data.node_zones;

	KEXPECT_EQ((u64)arm_lowmem_limit, low);
	KEXPECT_EQ((unsigned long)high_memory, (unsigned long)__va(low - 1) + 1);
	KEXPECT_EQ(min_low_pfn, start_pfn);
	KEXPECT_EQ(max_low_pfn, low_pfn);
	KEXPECT_EQ(max_pfn, end_pfn);

	// No DMA limit on these machines: DMA holds all low memory, Normal nothing.
	KEXPECT_EQ(zones[ZONE_DMA].zone_start_pfn, start_pfn);
	KEXPECT_EQ(zones[ZONE_DMA].spanned_pages, low_pfn - start_pfn);
	KEXPECT_EQ(zones[ZONE_DMA].present_pages, low_pfn - start_pfn);
	// Released memory: low memory less the kernel, the page map and other boot memory.
	unsigned long memmap = PAGE_ALIGN((low_pfn - start_pfn) * sizeof(struct page)) >> PAGE_SHIFT;
	KEXPECT_LE(zone_managed_pages(&zones[ZONE_DMA]), low_pfn - start_pfn - memmap);
	KEXPECT_GT(zone_managed_pages(&zones[ZONE_DMA]), (low_pfn - start_pfn) / 2);
	KEXPECT_EQ(zones[ZONE_NORMAL].spanned_pages, 0ul);
	KEXPECT_EQ(zones[ZONE_HIGHMEM].spanned_pages, end_pfn - low_pfn);
	KEXPECT_EQ(zones[ZONE_HIGHMEM].present_pages, end_pfn - low_pfn);
	KEXPECT_EQ(zone_managed_pages(&zones[ZONE_HIGHMEM]), end_pfn - low_pfn);
	if (end_pfn > low_pfn)
		KEXPECT_EQ(zones[ZONE_HIGHMEM].zone_start_pfn, low_pfn);
	KEXPECT_EQ(zones[ZONE_MOVABLE].spanned_pages, 0ul);
	KEXPECT_EQ(movable_zone, end_pfn > low_pfn ? ZONE_HIGHMEM : ZONE_DMA);
	KEXPECT_EQ(contig_page_data.nr_zones, end_pfn > low_pfn ? 3 : 1);

	KEXPECT_EQ(contig_page_data.node_start_pfn, start_pfn);
	KEXPECT_EQ(contig_page_data.node_present_pages, end_pfn - start_pfn);
	KEXPECT_EQ(contig_page_data.node_spanned_pages, end_pfn - start_pfn);
}

KTEST(mm_init, page_map_covers_every_frame)
{
	struct ram r;
	KASSERT_TRUE(dt_ram(&r));
	unsigned long start_pfn = r.start >> PAGE_SHIFT, end_pfn = r.end >> PAGE_SHIFT;
	unsigned long low_pfn = lowmem_end(r) >> PAGE_SHIFT;

	KEXPECT_EQ(pfn_to_page(start_pfn), mem_map);
	KEXPECT_EQ(contig_page_data.node_mem_map, mem_map);
	KEXPECT_EQ(highest_memmap_pfn, end_pfn - 1);
	KEXPECT_TRUE(pfn_valid(start_pfn));
	KEXPECT_TRUE(pfn_valid(end_pfn - 1));
	// Frames have descriptors by whole pageblocks.
	KEXPECT_EQ(pfn_valid(end_pfn), !IS_ALIGNED(end_pfn, pageblock_nr_pages));
	KEXPECT_FALSE(pfn_valid(ALIGN(end_pfn, pageblock_nr_pages)));
	KEXPECT_FALSE(pfn_valid(start_pfn - 1));
	KEXPECT_EQ(virt_to_page(_text), pfn_to_page(__pa(_text) >> PAGE_SHIFT));

	// Every descriptor has its zone; reserved memory stayed out of the allocator.
	int bad = 0;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		struct page *page = pfn_to_page(pfn);
		enum zone_type z = pfn < low_pfn ? ZONE_DMA : ZONE_HIGHMEM;
		bool reserved = memblock_is_region_reserved(PFN_PHYS(pfn), PAGE_SIZE);

		if (page_zonenum(page) != z || page_to_pfn(page) != pfn)
			bad++;
		if (reserved && (!PageReserved(page) || page_ref_count(page) != 1))
			bad++;
		if (!reserved && PageReserved(page))
			bad++;
	}
	KEXPECT_EQ(bad, 0);
}

KTEST(mm_init, boot_log_reports_the_zones)
{
	struct ram r;
	KASSERT_TRUE(dt_ram(&r));
	u64 low = lowmem_end(r);
	char line[96];

	KEXPECT_TRUE(log_has("Zone ranges:"));
	snprintf(line, sizeof(line), "  DMA      [mem %#018llx-%#018llx]", r.start, low - 1);
	KEXPECT_TRUE(log_has(line));
	KEXPECT_TRUE(log_has("  Normal   empty"));
	u64 end = page_end(r);
	if (end > low)
		snprintf(line, sizeof(line), "  HighMem  [mem %#018llx-%#018llx]", low, end - 1);
	else
		snprintf(line, sizeof(line), "  HighMem  empty");
	KEXPECT_TRUE(log_has(line));
	KEXPECT_TRUE(log_has("Movable zone start for each node"));
	KEXPECT_TRUE(log_has("Early memory node ranges"));
	snprintf(line, sizeof(line), "  node   0: [mem %#018llx-%#018llx]", r.start, end - 1);
	KEXPECT_TRUE(log_has(line));
	snprintf(line, sizeof(line), "Initmem setup node 0 [mem %#018llx-%#018llx]", r.start, end - 1);
	KEXPECT_TRUE(log_has(line));
	// Only the frames after the last whole page, up to the end of its
	// pageblock, have descriptors without memory.
	unsigned long end_pfn = end >> PAGE_SHIFT, tail = ALIGN(end_pfn, pageblock_nr_pages) - end_pfn;
	if (tail) {
		snprintf(line, sizeof(line), "On node 0, zone %s: %lu pages in unavailable ranges",
			 end > low ? "HighMem" : "DMA", tail);
		KEXPECT_TRUE(log_has(line));
	} else {
		KEXPECT_FALSE(log_has("pages in unavailable ranges"));
	}
}

namespace {

// Free blocks per order of every zone, and the exact free count.
struct free_state {
	unsigned long nr_free[MAX_NR_ZONES][NR_PAGE_ORDERS];
	unsigned long free_pages[MAX_NR_ZONES];
};

void snapshot(struct free_state *s)
{
	drain_all_pages(nullptr);
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &contig_page_data.node_zones[z];
		s->free_pages[z] = zone->present_pages ? zone_page_state_snapshot(zone, NR_FREE_PAGES) : 0;
		for (int o = 0; o < NR_PAGE_ORDERS; o++)
			s->nr_free[z][o] = zone->free_area[o].nr_free;
	}
}

} // namespace

KTEST(page_alloc, boot_memory_is_released_and_summarised)
{
	struct ram r;
	KASSERT_TRUE(dt_ram(&r));
	unsigned long pages = (r.end - r.start) >> PAGE_SHIFT;
	unsigned long low_pages = (lowmem_end(r) - r.start) >> PAGE_SHIFT;
	unsigned long managed = 0, free = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &contig_page_data.node_zones[i];
		managed += zone_managed_pages(zone);
		free += zone->present_pages ? zone_page_state_snapshot(zone, NR_FREE_PAGES) : 0;
	}
	KEXPECT_EQ(totalram_pages(), managed);
	KEXPECT_EQ(totalhigh_pages(), zone_managed_pages(&contig_page_data.node_zones[ZONE_HIGHMEM]));
	// High memory is all free: nothing was placed there at boot.
	KEXPECT_EQ(totalhigh_pages(), pages - low_pages);
	// What is not free is the kernel, the page map and a little boot memory.
	KEXPECT_LT(pages - managed, (unsigned long)(__pa(_end) - r.start) / PAGE_SIZE + pages / 64 + 2048);
	KEXPECT_GT(free, managed - 4096);

	char line[96];
	snprintf(line, sizeof(line), "Memory: %luK/%luK available (", 0UL, pages * 4);
	// The free count at the time of the report is not known here: match around it.
	const char *tail = strchr(line, '/');
	KEXPECT_TRUE(log_has(tail));
	snprintf(line, sizeof(line), "%luK highmem)", (pages - low_pages) * 4);
	KEXPECT_TRUE(log_has(line));
	KEXPECT_TRUE(log_has("Built 1 zonelists, mobility grouping on.  Total pages: "));
	KEXPECT_FALSE(log_has("BUG: Bad page state"));
}

// Allocations of every order and migrate type, freed again: the free lists
// end as they started. TODO: on every CPU, once secondary CPUs run.
KTEST(page_alloc, churn_ends_with_the_same_free_counts)
{
	static struct free_state before, after;
	static struct page *held[512];
	static unsigned char held_order[512];
	const gfp_t types[] = { GFP_KERNEL, GFP_KERNEL | __GFP_RECLAIMABLE, GFP_KERNEL | __GFP_MOVABLE,
				GFP_HIGHUSER_MOVABLE };
	unsigned int n = 0, seed = 1;

	snapshot(&before);
	for (int round = 0; round < 4; round++) {
		for (unsigned int order = 0; order <= MAX_ORDER - 1; order++) {
			for (const gfp_t gfp : types) {
				struct page *p = alloc_pages(gfp | __GFP_NOWARN, order);

				KASSERT_TRUE(p != nullptr);
				KEXPECT_EQ(page_ref_count(p), 1);
				if (!is_highmem_idx(page_zonenum(p))) {
					// The memory is really there, and nobody else's.
					memset(page_address(p), order, PAGE_SIZE << min(order, 2u));
				}
				held[n] = p;
				held_order[n++] = order;
			}
		}
		// Free a pseudo-random half, keep the rest for the next round.
		for (unsigned int i = 0; i < n;) {
			seed = seed * 1103515245 + 12345;
			if ((seed >> 16) & 1) {
				__free_pages(held[i], held_order[i]);
				held[i] = held[--n];
				held_order[i] = held_order[n];
			} else {
				i++;
			}
		}
	}
	for (unsigned int i = 0; i < n; i++) {
		if (!is_highmem_idx(page_zonenum(held[i])))
			KEXPECT_EQ(*(unsigned char *)page_address(held[i]), held_order[i]);
		__free_pages(held[i], held_order[i]);
	}
	snapshot(&after);
	KEXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
	for (int z = 0; z < MAX_NR_ZONES; z++)
		KEXPECT_EQ(after.free_pages[z], before.free_pages[z]);
}

KTEST(page_alloc, zeroed_compound_blocks)
{
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, 3);
	KASSERT_TRUE(p != nullptr);
	KEXPECT_TRUE(PageHead(p));
	KEXPECT_EQ(compound_head(p + 7), p);
	KEXPECT_EQ(memchr_inv(page_address(p), 0, 8 * PAGE_SIZE), nullptr);
	put_page(p + 5);
	// A request no zone can serve fails without a report when asked.
	KEXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER + 1), nullptr);
}

// Zeroed user pages may come from high memory: they are cleared through a
// local mapping and read zero through another.
KTEST(page_alloc, zeroed_user_pages_read_zero)
{
	struct page *pages[64];
	for (auto &p : pages) {
		p = alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_ZERO, 0);
		KASSERT_TRUE(p != nullptr);
		void *addr = kmap_local_page(p);
		KEXPECT_EQ(memchr_inv(addr, 0, PAGE_SIZE), nullptr);
		memset(addr, 0x77, PAGE_SIZE);
		kunmap_local(addr);
	}
	for (auto *p : pages)
		__free_pages(p, 0);
}

// The per-CPU lists' high marks and the counters' thresholds are sized for
// the CPUs online.
KTEST(page_alloc, per_cpu_sizes_follow_the_online_cpus)
{
	struct zone *z = &contig_page_data.node_zones[ZONE_DMA];
	const int cpus = (int)num_online_cpus();
	KEXPECT_TRUE(cpu_online(smp_processor_id()));
	KEXPECT_EQ(z->pageset_high, max((int)low_wmark_pages(z) / cpus, z->pageset_batch * 4));
	KEXPECT_EQ(this_cpu_ptr(z->per_cpu_pageset)->high, z->pageset_high);
	// 2 * fls(CPUs) * (1 + fls(managed memory in 128 MiB units)), at most 125.
	unsigned long mem = zone_managed_pages(z) >> (27 - PAGE_SHIFT);
	int threshold = min(2 * (32 - __builtin_clz((unsigned int)cpus)) * (1 + (mem ? 32 - __builtin_clzl(mem) : 0)), 125);
	KEXPECT_EQ(this_cpu_ptr(z->per_cpu_zonestats)->stat_threshold, threshold);
}

// Exact-size blocks are plain low memory whatever the flags ask (high
// memory exists from 1 GiB on), and nothing is lost when they are freed.
KTEST(page_alloc, exact_allocations_are_plain_low_memory)
{
	static struct free_state before, after;

	snapshot(&before);
	int warnings = log_count("mm/page_alloc.cpp");
	void *a = alloc_pages_exact(5 * PAGE_SIZE, GFP_KERNEL | __GFP_HIGHMEM | __GFP_COMP);
	KASSERT_TRUE(a != nullptr);
	struct page *p = virt_to_page(a);
	KEXPECT_FALSE(is_highmem(page_zone(p)));
	KEXPECT_FALSE(PageHead(p));
	for (int i = 0; i < 5; i++)
		KEXPECT_EQ(page_ref_count(p + i), 1);
	memset(a, 0x5a, 5 * PAGE_SIZE);
	// Warned about, once.
	KEXPECT_EQ(log_count("mm/page_alloc.cpp"), warnings + 1);
	void *b = alloc_pages_exact(PAGE_SIZE, GFP_KERNEL | __GFP_HIGHMEM);
	KASSERT_TRUE(b != nullptr);
	KEXPECT_EQ(log_count("mm/page_alloc.cpp"), warnings + 1);
	free_pages_exact(b, PAGE_SIZE);
	free_pages_exact(a, 5 * PAGE_SIZE);
	snapshot(&after);
	for (int z = 0; z < MAX_NR_ZONES; z++)
		KEXPECT_EQ(after.free_pages[z], before.free_pages[z]);
}

// Every other low-memory page held as movable: each kernel request has to
// steal from a movable pageblock, and every steal boosts the watermarks.
// The boost stops at its cap (from the unboosted high watermark), so kernel
// requests go on down to the boosted low watermark (the fast path's; the
// slow path would go on to the min one).
KTEST(page_alloc, fragmented_memory_serves_the_kernel_down_to_the_watermark)
{
	struct zone *z = &contig_page_data.node_zones[ZONE_DMA];
	LIST_HEAD(held);
	LIST_HEAD(kernel);
	struct page *p, *n;
	unsigned long nr_kernel = 0;

	while ((p = alloc_pages(GFP_KERNEL | __GFP_MOVABLE | __GFP_NOWARN, 0)))
		list_add(&p->lru, &held);
	list_for_each_entry_safe(p, n, &held, lru) {
		if (page_to_pfn(p) & 1)
			continue;
		list_del(&p->lru);
		__free_page(p);
	}
	drain_all_pages(nullptr);
	unsigned long free = zone_page_state_snapshot(z, NR_FREE_PAGES);

	while ((p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0))) {
		list_add(&p->lru, &kernel);
		nr_kernel++;
	}
	unsigned long high = z->_watermark[WMARK_HIGH];
	unsigned long cap = max(pageblock_nr_pages, high / 10000 * watermark_boost_factor +
						       high % 10000 * watermark_boost_factor / 10000);
	unsigned long left = zone_page_state_snapshot(z, NR_FREE_PAGES);
	// The allocator reads the total without this CPU's pending difference.
	unsigned long drift = this_cpu_ptr(z->per_cpu_zonestats)->stat_threshold;
	KEXPECT_EQ(z->watermark_boost, cap);
	KEXPECT_LE(left, z->_watermark[WMARK_LOW] + cap + z->nr_reserved_highatomic + drift);
	KEXPECT_GT(nr_kernel, free / 2);

	list_for_each_entry_safe(p, n, &kernel, lru)
		__free_page(p);
	list_for_each_entry_safe(p, n, &held, lru)
		__free_page(p);
	drain_all_pages(nullptr);
	// Background reclaim lowers the boost once it exists; the next tests
	// want the plain watermarks.
	spin_lock(&z->lock);
	z->watermark_boost = 0;
	clear_bit(ZONE_BOOSTED_WATERMARK, &z->flags);
	spin_unlock(&z->lock);
}
