// Boot memory and the zones against the memory node of the booted machine.
#include "ktest.h"
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <telvo/vmstat.h>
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

extern "C" {
extern char _text[], _end[];
extern u32 swapper_pg_dir[];
extern phys_addr_t arm_lowmem_limit;
}

namespace {

struct ram {
	u64 start, end;
};

// The memory node QEMU put in the device tree (or fixed up in ours).
bool dt_ram(struct ram *r)
{
	struct device_node *mem = of_find_node_by_type(nullptr, "memory");
	struct resource res;

	if (!mem || of_address_to_resource(mem, 0, &res))
		return false;
	r->start = res.start;
	r->end = (u64)res.end + 1;
	return true;
}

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

bool log_has(const char *needle)
{
	static char line[512];
	struct kmsg_dump_iter iter = { 0, 0 };
	size_t len;

	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[min(len, sizeof(line) - 1)] = 0;
		if (strstr(line, needle))
			return true;
	}
	return false;
}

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
		KEXPECT_EQ(r.end - r.start, requested_ram());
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

	phys_addr_t reserved = memblock_reserved_size();
	u8 *p = (u8 *)memblock_alloc(3 * PAGE_SIZE, PAGE_SIZE);
	KASSERT_TRUE(p != nullptr);
	KEXPECT_LT((u64)__pa(p) + 3 * PAGE_SIZE, (u64)memblock_get_current_limit() + 1);
	KEXPECT_EQ(memchr_inv(p, 0, 3 * PAGE_SIZE), nullptr);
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
		KEXPECT_EQ(want, r.end - PAGE_SIZE);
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
	unsigned long memmap = PAGE_ALIGN((low_pfn - start_pfn) * sizeof(struct page)) >> PAGE_SHIFT;
	KEXPECT_EQ(zone_managed_pages(&zones[ZONE_DMA]), low_pfn - start_pfn - memmap);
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
	for (int i = 0; i < MAX_NR_ZONES; i++)
		KEXPECT_EQ(zone_page_state(&zones[i], NR_FREE_PAGES), 0ul);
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
	KEXPECT_FALSE(pfn_valid(end_pfn));
	KEXPECT_FALSE(pfn_valid(start_pfn - 1));
	KEXPECT_EQ(virt_to_page(_text), pfn_to_page(__pa(_text) >> PAGE_SHIFT));

	int bad = 0;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		struct page *page = pfn_to_page(pfn);
		enum zone_type z = pfn < low_pfn ? ZONE_DMA : ZONE_HIGHMEM;

		// Nothing is free yet: every descriptor holds its one reference.
		if (page_ref_count(page) != 1 || atomic_read(&page->_mapcount) != -1 ||
		    (page->flags & ~(1UL << PG_reserved)) != (unsigned long)z << ZONES_PGSHIFT ||
		    page->lru.next != &page->lru || page_to_pfn(page) != pfn)
			bad++;
		if (pageblock_aligned(pfn) && get_pageblock_migratetype(page) != MIGRATE_MOVABLE)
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
	if (r.end > low)
		snprintf(line, sizeof(line), "  HighMem  [mem %#018llx-%#018llx]", low, r.end - 1);
	else
		snprintf(line, sizeof(line), "  HighMem  empty");
	KEXPECT_TRUE(log_has(line));
	KEXPECT_TRUE(log_has("Movable zone start for each node"));
	KEXPECT_TRUE(log_has("Early memory node ranges"));
	snprintf(line, sizeof(line), "  node   0: [mem %#018llx-%#018llx]", r.start, r.end - 1);
	KEXPECT_TRUE(log_has(line));
	snprintf(line, sizeof(line), "Initmem setup node 0 [mem %#018llx-%#018llx]", r.start, r.end - 1);
	KEXPECT_TRUE(log_has(line));
	KEXPECT_FALSE(log_has("pages in unavailable ranges"));
}
