// The node, its zones and the page map at boot; boot memory release.
#include "kernel_test.h"
#include <telvo/mm.h>
#include <telvo/memblock.h>
#include <telvo/string.h>
#include <asm/memory.h>
#include "mm_host.h"
#include "mm/internal.h"

namespace {

// RAM starts at pfn 0x20000; the first 32 MiB are backed by a buffer, and
// boot allocations (the page map, the pageblock bitmaps) stay there.
constexpr phys_addr_t RAM = 0x20000000;
constexpr phys_addr_t BACKED = 32 << 20;

struct PfnRange {
	unsigned long start, end;
};

struct ZoneWant {
	unsigned long start, spanned, present;
};

// The log without level marks.
std::string plain_log()
{
	std::string s = host_log_take(), out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '\001' && i + 1 < s.size())
			i++;
		else
			out += s[i];
	}
	return out;
}

struct MmInit : ::testing::Test {
	static unsigned char *backing;
	phys_addr_t saved_offset = host_phys_offset;
	unsigned long saved_map = host_linear_map;

	static void SetUpTestSuite() { backing = new unsigned char[BACKED + PAGE_SIZE]; }
	static void TearDownTestSuite() { delete[] backing; }

	static void reset_globals()
	{
		memset(&contig_page_data, 0, sizeof(contig_page_data));
		mem_map = nullptr;
		nr_kernel_pages = nr_all_pages = 0;
		required_kernelcore = required_kernelcore_percent = 0;
		required_movablecore = required_movablecore_percent = 0;
		mirrored_kernelcore = false;
		highest_memmap_pfn = 0;
		mminit_loglevel = 0;
		dma_reserve = 0;
		max_low_pfn = 0;
		atomic_long_set(&_totalram_pages, 0);
	}
	void SetUp() override
	{
		host_mm_shutdown();
		reset_globals();
		host_phys_offset = RAM;
		host_linear_map = ALIGN((unsigned long)backing, PAGE_SIZE);
		host_log_take();
	}
	void TearDown() override
	{
		reset_globals();
		host_phys_offset = saved_offset;
		host_linear_map = saved_map;
		host_mm_boot();
		host_log_take();
	}

	// Registers the ranges and builds the zones with these limits.
	void init(std::initializer_list<PfnRange> ranges, unsigned long dma, unsigned long normal, unsigned long high)
	{
		for (const PfnRange &r : ranges)
			ASSERT_EQ(memblock_add(PFN_PHYS(r.start), PFN_PHYS(r.end - r.start)), 0);
		memblock_set_current_limit(RAM + BACKED);
		unsigned long limits[MAX_NR_ZONES] = { dma, normal, high, 0 };
		free_area_init(limits);
	}
	static struct zone *zone(int i) { return &contig_page_data.node_zones[i]; }
	static void expect_zone(int i, ZoneWant w)
	{
		EXPECT_EQ(zone(i)->zone_start_pfn, w.start) << zone_names[i];
		EXPECT_EQ(zone(i)->spanned_pages, w.spanned) << zone_names[i];
		EXPECT_EQ(zone(i)->present_pages, w.present) << zone_names[i];
	}
};

unsigned char *MmInit::backing;

unsigned long memmap_pages(unsigned long spanned)
{
	return PAGE_ALIGN(spanned * sizeof(struct page)) >> PAGE_SHIFT;
}

TEST_F(MmInit, ZoneLimitsSplitMemoryAndAreReported)
{
	init({ { 0x20000, 0x80000 } }, 0x30000, 0x70000, 0x80000);
	expect_zone(ZONE_DMA, { 0x20000, 0x10000, 0x10000 });
	expect_zone(ZONE_NORMAL, { 0x30000, 0x40000, 0x40000 });
	expect_zone(ZONE_HIGHMEM, { 0x70000, 0x10000, 0x10000 });
	expect_zone(ZONE_MOVABLE, { 0, 0, 0 });
	EXPECT_EQ(contig_page_data.node_start_pfn, 0x20000u);
	EXPECT_EQ(contig_page_data.node_spanned_pages, 0x60000u);
	EXPECT_EQ(contig_page_data.node_present_pages, 0x60000u);
	EXPECT_EQ(contig_page_data.nr_zones, 3);
	EXPECT_EQ(movable_zone, ZONE_HIGHMEM);
	EXPECT_EQ(plain_log(), "Zone ranges:\n"
			       "  DMA      [mem 0x0000000020000000-0x000000002fffffff]\n"
			       "  Normal   [mem 0x0000000030000000-0x000000006fffffff]\n"
			       "  HighMem  [mem 0x0000000070000000-0x000000007fffffff]\n"
			       "Movable zone start for each node\n"
			       "Early memory node ranges\n"
			       "  node   0: [mem 0x0000000020000000-0x000000007fffffff]\n"
			       "Initmem setup node 0 [mem 0x0000000020000000-0x000000007fffffff]\n");

	// The page map's own pages come out of low memory only.
	EXPECT_EQ(zone_managed_pages(zone(ZONE_DMA)), 0x10000 - memmap_pages(0x10000));
	EXPECT_EQ(zone_managed_pages(zone(ZONE_NORMAL)), 0x40000 - memmap_pages(0x40000));
	EXPECT_EQ(zone_managed_pages(zone(ZONE_HIGHMEM)), 0x10000u);
	EXPECT_EQ(nr_all_pages, 0x60000 - memmap_pages(0x10000) - memmap_pages(0x40000));
	EXPECT_EQ(nr_kernel_pages, 0x50000 - memmap_pages(0x10000) - memmap_pages(0x40000) - memmap_pages(0x10000));
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		EXPECT_STREQ(zone(i)->name, zone_names[i]);
		EXPECT_EQ(zone(i)->zone_pgdat, &contig_page_data);
		EXPECT_EQ(zone(i)->per_cpu_pageset, &boot_pageset);
		EXPECT_EQ(zone(i)->per_cpu_zonestats, &boot_zonestats);
		EXPECT_EQ(zone(i)->pageset_batch, 1);
	}
	EXPECT_EQ(contig_page_data.per_cpu_nodestats, &boot_nodestats);
}

TEST_F(MmInit, ALimitBelowMemoryGivesAnEmptyZone)
{
	init({ { 0x20000, 0x30000 } }, 0x10000, 0x30000, 0x30000);
	expect_zone(ZONE_DMA, { 0, 0, 0 });
	expect_zone(ZONE_NORMAL, { 0x20000, 0x10000, 0x10000 });
	expect_zone(ZONE_HIGHMEM, { 0, 0, 0 });
	EXPECT_EQ(movable_zone, ZONE_NORMAL);
	std::string log = plain_log();
	EXPECT_NE(log.find("  DMA      empty\n  Normal   [mem 0x0000000020000000-0x000000002fffffff]\n  HighMem  empty\n"),
		  std::string::npos)
		<< log;
	EXPECT_EQ(contig_page_data.nr_zones, 2);
}

// The core options and the Movable zone they carve out of the top.
TEST_F(MmInit, KernelcoreAndMovablecore)
{
	struct Case {
		const char *kernelcore, *movablecore;
		unsigned long dma, normal, high;
		unsigned long movable_start;
		ZoneWant highmem, movable;
		bool warns;
	} cases[] = {
		// 50% of 0x40000 pages: kernel memory ends where 0x20000 pages are reached.
		{ "50%", nullptr, 0x24000, 0x28000, 0x60000, 0x40000, { 0x28000, 0x18000, 0x18000 },
		  { 0x40000, 0x20000, 0x20000 }, false },
		// 40%: 0x19999 pages, rounded up to a pageblock.
		{ "40%", nullptr, 0x24000, 0x28000, 0x60000, 0x3a000, { 0x28000, 0x12000, 0x12000 },
		  { 0x3a000, 0x26000, 0x26000 }, false },
		// Kernel memory below the movable zone's base counts first.
		{ "50%", nullptr, 0x30000, 0x50000, 0x60000, 0x50000, { 0, 0, 0 }, { 0x50000, 0x10000, 0x10000 }, false },
		// A size: 512 MiB of kernel memory.
		{ "512M", nullptr, 0x24000, 0x28000, 0x60000, 0x40000, { 0x28000, 0x18000, 0x18000 },
		  { 0x40000, 0x20000, 0x20000 }, false },
		// The rest is movable.
		{ nullptr, "128M", 0x24000, 0x28000, 0x60000, 0x58000, { 0x28000, 0x30000, 0x30000 },
		  { 0x58000, 0x8000, 0x8000 }, false },
		// Both: the larger kernel part wins.
		{ "25%", "25%", 0x24000, 0x28000, 0x60000, 0x50000, { 0x28000, 0x28000, 0x28000 },
		  { 0x50000, 0x10000, 0x10000 }, false },
		// All memory movable: no kernel memory asked, no Movable zone.
		{ nullptr, "2G", 0x24000, 0x28000, 0x60000, 0, { 0x28000, 0x38000, 0x38000 }, { 0, 0, 0 }, false },
		{ nullptr, "0", 0x24000, 0x28000, 0x60000, 0, { 0x28000, 0x38000, 0x38000 }, { 0, 0, 0 }, false },
		// More kernel memory than exists.
		{ "150%", nullptr, 0x24000, 0x28000, 0x60000, 0, { 0x28000, 0x38000, 0x38000 }, { 0, 0, 0 }, true },
		{ "2G", nullptr, 0x24000, 0x28000, 0x60000, 0, { 0x28000, 0x38000, 0x38000 }, { 0, 0, 0 }, false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.kernelcore ? c.kernelcore : "-") + " / " + (c.movablecore ? c.movablecore : "-"));
		host_memblock_reset();
		reset_globals();
		if (c.kernelcore) {
			std::string s = c.kernelcore;
			EXPECT_EQ(cmdline_parse_kernelcore(s.data()), 0);
		}
		if (c.movablecore) {
			std::string s = c.movablecore;
			EXPECT_EQ(cmdline_parse_movablecore(s.data()), 0);
		}
		init({ { 0x20000, 0x60000 } }, c.dma, c.normal, c.high);
		EXPECT_EQ(zone_movable_pfn[0], c.movable_start);
		expect_zone(ZONE_HIGHMEM, c.highmem);
		expect_zone(ZONE_MOVABLE, c.movable);
		EXPECT_EQ(contig_page_data.node_present_pages, 0x40000u);
		std::string log = plain_log();
		EXPECT_EQ(log.find("WARNING") != std::string::npos, c.warns) << log;
		char line[80] = "";
		if (c.movable_start)
			snprintf(line, sizeof(line), "  Node 0: 0x%016llx\n", (unsigned long long)c.movable_start << 12);
		EXPECT_NE(log.find(std::string("Movable zone start for each node\n") + line + "Early memory node ranges\n"),
			  std::string::npos)
			<< log;
		// Movable memory is high memory when the Movable zone takes from HighMem.
		if (c.movable.spanned)
			EXPECT_EQ(zone_managed_pages(zone(ZONE_MOVABLE)), c.movable.present);
	}
}

TEST_F(MmInit, CoreOptionParsing)
{
	EXPECT_EQ(cmdline_parse_kernelcore(nullptr), -EINVAL);
	EXPECT_EQ(cmdline_parse_movablecore(nullptr), -EINVAL);
	char a[] = "0x10%";
	EXPECT_EQ(cmdline_parse_kernelcore(a), 0);
	EXPECT_EQ(required_kernelcore_percent, 16u);
	char b[] = "1G";
	EXPECT_EQ(cmdline_parse_kernelcore(b), 0);
	EXPECT_EQ(required_kernelcore, 0x40000u);
	EXPECT_EQ(required_kernelcore_percent, 0u);
	char c[] = "20%";
	EXPECT_EQ(cmdline_parse_movablecore(c), 0);
	EXPECT_EQ(required_movablecore_percent, 20u);
	char d[] = "foo,mirror";
	EXPECT_EQ(cmdline_parse_kernelcore(d), 0);
	EXPECT_TRUE(mirrored_kernelcore);
	EXPECT_EQ(required_kernelcore, 0x40000u);
	char e[] = "3";
	EXPECT_EQ(set_mminit_loglevel(e), 0);
	EXPECT_EQ(mminit_loglevel, 3);
}

TEST_F(MmInit, MirroredKernelMemoryWarnsAboutUnmirroredMemory)
{
	char opt[] = "mirror";
	ASSERT_EQ(cmdline_parse_kernelcore(opt), 0);
	init({ { 0x20000, 0x40000 } }, 0x30000, 0x40000, 0x40000);
	EXPECT_NE(plain_log().find("This configuration results in unmirrored kernel memory.\n"), std::string::npos);
	EXPECT_EQ(zone_movable_pfn[0], 0u);
	expect_zone(ZONE_MOVABLE, { 0, 0, 0 });
}

// Every descriptor starts with one reference, no mappings, its zone, an
// empty list; every pageblock movable.
TEST_F(MmInit, EveryDescriptorIsInitialised)
{
	init({ { 0x20000, 0x24000 } }, 0x21000, 0x23000, 0x24000);
	ASSERT_NE(mem_map, nullptr);
	EXPECT_EQ(page_to_pfn(mem_map), 0x20000u);
	EXPECT_EQ(pfn_to_page(0x20000), mem_map);
	EXPECT_EQ(highest_memmap_pfn, 0x23fffu);
	for (unsigned long pfn = 0x20000; pfn < 0x24000; pfn++) {
		struct page *p = pfn_to_page(pfn);
		enum zone_type z = pfn < 0x21000 ? ZONE_DMA : pfn < 0x23000 ? ZONE_NORMAL : ZONE_HIGHMEM;
		ASSERT_EQ(page_ref_count(p), 1) << pfn;
		ASSERT_EQ(atomic_read(&p->_mapcount), -1);
		ASSERT_FALSE(PageBuddy(p));
		ASSERT_EQ(p->flags, (unsigned long)z << ZONES_PGSHIFT);
		ASSERT_EQ(page_zone(p), zone(z));
		ASSERT_EQ(p->lru.next, &p->lru);
		ASSERT_EQ(p->mapping, nullptr);
		ASSERT_EQ(p->private_data, 0u);
		ASSERT_EQ(page_to_pfn(p), pfn);
		ASSERT_EQ(get_pfnblock_migratetype(p, pfn), MIGRATE_MOVABLE);
	}
	for (int i = 0; i < 3; i++)
		for (int o = 0; o < NR_PAGE_ORDERS; o++) {
			EXPECT_TRUE(list_empty(&zone(i)->free_area[o].free_list[MIGRATE_MOVABLE]));
			EXPECT_EQ(zone(i)->free_area[o].nr_free, 0u);
		}
	EXPECT_EQ(zone(ZONE_DMA)->initialized, 1);
	EXPECT_EQ(zone(ZONE_MOVABLE)->initialized, 0);
	// The map and the bitmaps are boot allocations.
	EXPECT_TRUE(memblock_is_region_reserved(__pa(mem_map), 0x4000 * sizeof(struct page)));
	EXPECT_TRUE(memblock_is_reserved(__pa(zone(ZONE_NORMAL)->pageblock_flags)));
}

// A zone that starts inside a pageblock and ends inside another has bits
// for each of them.
TEST_F(MmInit, PageblockBitsCoverPartlySpannedPageblocks)
{
	init({ { 0x20400, 0x21400 } }, 0x21400, 0x21400, 0x21400);
	struct zone *z = zone(ZONE_DMA);
	expect_zone(ZONE_DMA, { 0x20400, 0x1000, 0x1000 });
	ASSERT_NE(z->pageblock_flags, nullptr);
	// Three pageblocks (0x20000, 0x20800, 0x21000); those that start in the
	// zone are movable, the first keeps type 0.
	EXPECT_EQ(z->pageblock_flags[0], 0x110u);
	// mem_map still stands for the first frame of RAM.
	EXPECT_EQ(page_to_pfn(mem_map), 0x20000u);
	EXPECT_EQ(pfn_to_page(0x20400), contig_page_data.node_mem_map);
	set_pageblock_migratetype(pfn_to_page(0x213ff), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(z->pageblock_flags[0], 0x210u);
	EXPECT_EQ(get_pfnblock_migratetype(pfn_to_page(0x20800), 0x20800), MIGRATE_MOVABLE);
	EXPECT_EQ(get_pfnblock_migratetype(pfn_to_page(0x21000), 0x21000), MIGRATE_RECLAIMABLE);
}

TEST_F(MmInit, HolesInValidPageblocksAreReservedAndReported)
{
	// The gap [0x20400, 0x20c00) lies in pageblocks that hold memory;
	// the gap [0x21000, 0x22000) is two whole pageblocks without any.
	init({ { 0x20000, 0x20400 }, { 0x20c00, 0x21000 }, { 0x22000, 0x22800 } }, 0x22800, 0x22800, 0x22800);
	expect_zone(ZONE_DMA, { 0x20000, 0x2800, 0x1000 });
	EXPECT_EQ(absent_pages_in_range(0x20000, 0x22800), 0x1800u);
	std::string log = plain_log();
	EXPECT_NE(log.find("On node 0, zone DMA: 2048 pages in unavailable ranges"), std::string::npos) << log;
	for (unsigned long pfn = 0x20400; pfn < 0x20c00; pfn++) {
		ASSERT_TRUE(PageReserved(pfn_to_page(pfn))) << pfn;
		ASSERT_EQ(page_ref_count(pfn_to_page(pfn)), 1);
	}
	EXPECT_FALSE(PageReserved(pfn_to_page(0x203ff)));
	EXPECT_FALSE(PageReserved(pfn_to_page(0x20c00)));
	EXPECT_FALSE(pfn_valid(0x21000));
	EXPECT_TRUE(pfn_valid(0x22000));
}

TEST_F(MmInit, AMemorylessNodeIsReported)
{
	unsigned long limits[MAX_NR_ZONES] = {};
	free_area_init(limits);
	EXPECT_NE(plain_log().find("Initmem setup node 0 as memoryless\n"), std::string::npos);
	EXPECT_EQ(mem_map, nullptr);
	EXPECT_EQ(contig_page_data.nr_zones, 0);
}

TEST_F(MmInit, ZoneReportsAtHigherLogLevels)
{
	mminit_loglevel = 3;
	init({ { 0x20000, 0x21000 } }, 0x21000, 0x21000, 0x21000);
	std::string log = plain_log();
	EXPECT_NE(log.find("mminit::pageflags_layout_widths Section 0 Node 0 Zone 2 Lastcpupid 0 Kasantag 0 Gen 3 "
			   "Tier 2 Flags 22\n"),
		  std::string::npos)
		<< log;
	EXPECT_NE(log.find("mminit::pageflags_layout_pgshifts Section 0 Node 0 Zone 30 Lastcpupid 0 Kasantag 0\n"),
		  std::string::npos);
	EXPECT_NE(log.find("mminit::pageflags_layout_nodezoneid Node/Zone ID: 32 -> 30\n"), std::string::npos);
	EXPECT_NE(log.find("mminit::pageflags_layout_usage location: 32 -> 25 layout 25 -> 22 unused 22 -> 0 page-flags\n"),
		  std::string::npos);
	EXPECT_NE(log.find("mminit::memmap_init Initialising map node 0 zone 0 pfns 131072 -> 135168\n"),
		  std::string::npos)
		<< log;
}

// Frames behind the end of memory in its last pageblock have descriptors
// (pfn_valid says so): they are initialised, reserved.
TEST_F(MmInit, TheLastPageblockIsInitialisedToItsEnd)
{
	memset((void *)host_linear_map, 0x5a, BACKED);
	init({ { 0x20000, 0x20c00 } }, 0x20c00, 0x20c00, 0x20c00);
	EXPECT_NE(plain_log().find("On node 0, zone DMA: 1024 pages in unavailable ranges"), std::string::npos);
	EXPECT_TRUE(pfn_valid(0x20fff));
	EXPECT_FALSE(pfn_valid(0x21000));
	for (unsigned long pfn = 0x20c00; pfn < 0x21000; pfn++) {
		struct page *p = pfn_to_page(pfn);
		ASSERT_EQ(p->flags, 1UL << PG_reserved) << std::hex << pfn;
		ASSERT_EQ(atomic_read(&p->_mapcount), -1);
	}

	// Reserving skips frames without descriptors.
	reserve_bootmem_region(PFN_PHYS(0x20bfe) + 1, PFN_PHYS(0x21003));
	EXPECT_FALSE(PageReserved(pfn_to_page(0x20bfd)));
	EXPECT_TRUE(PageReserved(pfn_to_page(0x20bfe)));
	EXPECT_TRUE(PageReserved(pfn_to_page(0x20bff)));
}

// Releasing boot memory: free low memory leaves PG_reserved, counts as
// managed and total RAM; reserved memory keeps PG_reserved.
TEST_F(MmInit, ReleasingBootMemory)
{
	ASSERT_EQ(memblock_reserve(PFN_PHYS(0x20801), PFN_PHYS(3)), 0);
	init({ { 0x20000, 0x21000 }, { 0x22000, 0x23000 } }, 0x22800, 0x22800, 0x23000);
	max_low_pfn = 0x22800;
	phys_addr_t reserved_before = memblock_reserved_size();
	memblock_free_all();

	// Page-map pages of the two-pageblock hole are no longer reserved.
	phys_addr_t hole_map = (0x22000 - 0x21000) * sizeof(struct page);
	EXPECT_EQ(reserved_before - memblock_reserved_size(), hole_map);

	unsigned long released = 0;
	for (unsigned long pfn = 0x20000; pfn < 0x23000; pfn++) {
		if (!pfn_valid(pfn) || (pfn >= 0x21000 && pfn < 0x22000))
			continue;
		struct page *p = pfn_to_page(pfn);
		bool reserved = memblock_is_region_reserved(PFN_PHYS(pfn), PAGE_SIZE);
		bool free_low = !reserved && pfn < 0x22800;
		ASSERT_EQ(PageReserved(p), reserved) << std::hex << pfn;
		ASSERT_EQ(page_ref_count(p), free_low ? 0 : 1) << std::hex << pfn;
		released += free_low;
	}
	EXPECT_EQ(totalram_pages(), released);
	unsigned long managed = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		managed += zone_managed_pages(zone(i));
	EXPECT_EQ(managed, released);
	// High memory is the architecture's to release.
	EXPECT_EQ(zone_managed_pages(zone(ZONE_HIGHMEM)), 0u);
	EXPECT_EQ(reset_managed_pages_done, 1);

	// A late free hands over whole pages and counts them.
	memblock_free_late(PFN_PHYS(0x20801) + 1, PFN_PHYS(3) - 1);
	EXPECT_EQ(totalram_pages(), released + 2);
	EXPECT_EQ(page_ref_count(pfn_to_page(0x20801)), 1);
	EXPECT_EQ(page_ref_count(pfn_to_page(0x20802)), 0);
}

} // namespace
