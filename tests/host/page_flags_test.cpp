// Page descriptors: flags, page types, compound blocks, allocation flags and
// the pageblock bits.
#include "kernel_test.h"
#include <thread>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/vmstat.h>
#include <telvo/string.h>
#include "mm/internal.h"
#include "mm_host.h"

namespace {

TEST(PageFlags, BitsAndMasks)
{
	struct page p = {};
	SetPageLRU(&p);
	__SetPageReserved(&p);
	SetPageMlocked(&p);
	EXPECT_EQ(p.flags, (1UL << 4) | (1UL << 12) | (1UL << 21));
	EXPECT_TRUE(PageLRU(&p) && PageReserved(&p) && PageMlocked(&p));
	EXPECT_TRUE(TestClearPageLRU(&p));
	EXPECT_FALSE(TestClearPageLRU(&p));
	EXPECT_FALSE(TestSetPageWriteback(&p));
	EXPECT_TRUE(PageWriteback(&p));
	__ClearPageReserved(&p);
	// Aliases share their bit.
	EXPECT_EQ(PG_readahead, PG_reclaim);
	EXPECT_EQ(PG_swapcache, PG_owner_priv_1);
	EXPECT_EQ(PG_reported, PG_uptodate);
	// Every flag a free page may not carry is also refused when it is handed out.
	EXPECT_EQ(PAGE_FLAGS_CHECK_AT_FREE & ~PAGE_FLAGS_CHECK_AT_PREP, 0UL);
	// The zone number never collides with a checked bit.
	EXPECT_EQ((ZONES_MASK << ZONES_PGSHIFT) & PAGE_FLAGS_CHECK_AT_PREP, 0UL);
	EXPECT_EQ(PAGE_FLAGS_CHECK_AT_PREP & (0x7UL << 22), 0UL);

	struct folio f = {};
	folio_set_dirty(&f);
	EXPECT_TRUE(PageDirty(&f.page));
	EXPECT_TRUE(folio_test_dirty(&f));
}

TEST(PageFlags, ZoneNumberInTheTopBits)
{
	struct page p = {};
	p.flags = (1UL << PG_head) | (1UL << PG_locked);
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		set_page_zone(&p, (enum zone_type)z);
		EXPECT_EQ(page_zonenum(&p), z);
		EXPECT_EQ(p.flags, (1UL << PG_head) | (1UL << PG_locked) | ((unsigned long)z << 30));
		EXPECT_EQ(page_zone(&p), &contig_page_data.node_zones[z]);
	}
}

TEST(PageFlags, BuddyPageType)
{
	struct page p = {};
	page_mapcount_reset(&p);
	EXPECT_EQ(p.page_type, 0xffffffffu);
	EXPECT_FALSE(PageBuddy(&p));
	EXPECT_FALSE(page_has_type(&p));
	__SetPageBuddy(&p);
	EXPECT_EQ(p.page_type, 0xffffff7fu);
	EXPECT_TRUE(PageBuddy(&p));
	EXPECT_TRUE(page_has_type(&p));
	__ClearPageBuddy(&p);
	EXPECT_EQ(atomic_read(&p._mapcount), -1);
	// A mapped page has no type, whatever bit 0x80 says.
	atomic_set(&p._mapcount, 5);
	EXPECT_FALSE(PageBuddy(&p));
	EXPECT_FALSE(page_has_type(&p));
}

TEST(PageFlags, CompoundBlocks)
{
	struct page pages[8] = {};
	for (struct page &p : pages)
		page_mapcount_reset(&p);
	prep_compound_page(pages, 3);
	EXPECT_TRUE(PageHead(&pages[0]));
	EXPECT_EQ(compound_order(&pages[0]), 3u);
	EXPECT_EQ(pages[1].compound_dtor, COMPOUND_PAGE_DTOR);
	EXPECT_EQ(atomic_read(&pages[1].compound_mapcount), -1);
	EXPECT_EQ(atomic_read(&pages[1].compound_pincount), 0);
	for (int i = 1; i < 8; i++) {
		EXPECT_TRUE(PageTail(&pages[i]));
		EXPECT_FALSE(PageHead(&pages[i]));
		EXPECT_EQ(compound_head(&pages[i]), &pages[0]);
		EXPECT_EQ(pages[i].compound_head, (unsigned long)&pages[0] + 1);
		EXPECT_EQ(pages[i].private_data, 0u);
		if (i > 1)
			EXPECT_EQ(pages[i].mapping, TAIL_MAPPING);
	}
	EXPECT_EQ(compound_head(&pages[0]), &pages[0]);
	struct folio *f = page_folio(&pages[5]);
	EXPECT_EQ(&f->page, &pages[0]);
	EXPECT_EQ(folio_order(f), 3u);
	EXPECT_EQ(folio_nr_pages(f), 8u);
	EXPECT_EQ(folio_size(f), 8u * 4096);
	EXPECT_EQ(f->_folio_dtor, COMPOUND_PAGE_DTOR);
	EXPECT_EQ(atomic_read(&f->_total_mapcount), -1);
	EXPECT_EQ(folio_page(f, 7), &pages[7]);

	struct page single = {};
	EXPECT_EQ(folio_order(page_folio(&single)), 0u);
	EXPECT_EQ(folio_nr_pages(page_folio(&single)), 1u);
}

TEST(PageFlags, SplitPageGivesEveryPageAReference)
{
	struct page pages[4] = {};
	set_page_count(&pages[0], 1);
	split_page(pages, 2);
	for (struct page &p : pages)
		EXPECT_EQ(page_ref_count(&p), 1);
}

TEST(PageFlags, CompoundBlocksAreFreedThroughTheirDestructor)
{
	auto free_pages = [] {
		drain_all_pages(nullptr);
		unsigned long n = 0;
		struct zone *zone;
		for_each_populated_zone(zone)
			n += zone_page_state_snapshot(zone, NR_FREE_PAGES);
		return n;
	};
	unsigned long free = free_pages();
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(compound_order(p), 2u);
	put_page(p + 3);
	// The whole block is back in the free lists.
	EXPECT_EQ(free_pages(), free);
	for (int i = 0; i < 4; i++)
		EXPECT_TRUE(is_free_buddy_page(p + i));
	EXPECT_FALSE(PageHead(p));
}

TEST(Gfp, ZoneAndMigrateTypeSelection)
{
	// Every combination of the four zone bits.
	const enum zone_type want[16] = {
		ZONE_NORMAL, ZONE_DMA, ZONE_HIGHMEM, ZONE_DMA,	   // none, DMA, HIGHMEM, DMA+HIGHMEM
		ZONE_NORMAL, ZONE_DMA, ZONE_DMA,     ZONE_DMA,	   // DMA32, +DMA, +HIGHMEM, +both
		ZONE_NORMAL, ZONE_DMA, ZONE_MOVABLE, ZONE_DMA,	   // MOVABLE, +DMA, +HIGHMEM, +both
		ZONE_NORMAL, ZONE_DMA, ZONE_DMA,     ZONE_DMA,	   // MOVABLE+DMA32, ...
	};
	for (gfp_t bits = 0; bits < 16; bits++)
		EXPECT_EQ(gfp_zone(bits | __GFP_IO | __GFP_ZERO), want[bits]) << bits;
	EXPECT_EQ(gfp_zone(GFP_KERNEL), ZONE_NORMAL);
	EXPECT_EQ(gfp_zone(GFP_HIGHUSER_MOVABLE), ZONE_MOVABLE);
	EXPECT_EQ(gfp_zone(GFP_HIGHUSER), ZONE_HIGHMEM);

	EXPECT_EQ(gfp_migratetype(GFP_KERNEL), MIGRATE_UNMOVABLE);
	EXPECT_EQ(gfp_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_MOVABLE);
	EXPECT_EQ(gfp_migratetype(GFP_KERNEL | __GFP_RECLAIMABLE), MIGRATE_RECLAIMABLE);
	page_group_by_mobility_disabled = 1;
	EXPECT_EQ(gfp_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_UNMOVABLE);
	page_group_by_mobility_disabled = 0;

	EXPECT_EQ(gfp_allowed_mask, 0x07FFF33Fu);
	EXPECT_EQ(__GFP_BITS_MASK, 0x07FFFFFFu);
	EXPECT_EQ(GFP_TRANSHUGE, 0x1C24CAu);
	EXPECT_EQ(GFP_KERNEL_ACCOUNT, 0x400CC0u);
	EXPECT_STREQ(zone_names[ZONE_HIGHMEM], "HighMem");
	EXPECT_STREQ(migratetype_names[MIGRATE_HIGHATOMIC], "HighAtomic");
	EXPECT_STREQ(migratetype_names[MIGRATE_ISOLATE], "Isolate");
}

// A small zone over a page map of our own.
struct Pageblocks : ::testing::Test {
	static constexpr unsigned long START = 0x20000 + 3 * 2048 + 100;
	std::vector<struct page> map = std::vector<struct page>(16 * 2048);
	u32 bits[4] = {};
	struct page *saved_map = mem_map;
	phys_addr_t saved_offset = host_phys_offset;

	void SetUp() override
	{
		host_mm_shutdown();
		saved_offset = host_phys_offset;
		host_phys_offset = 0x20000000;
		mem_map = map.data();
		struct zone *z = &contig_page_data.node_zones[ZONE_NORMAL];
		z->zone_start_pfn = START;
		z->spanned_pages = 0x3000;
		z->pageblock_flags = bits;
		for (unsigned long i = 0; i < map.size(); i++)
			set_page_zone(&map[i], ZONE_NORMAL);
	}
	void TearDown() override
	{
		memset(&contig_page_data.node_zones[ZONE_NORMAL], 0, sizeof(struct zone));
		mem_map = saved_map;
		host_phys_offset = saved_offset;
		host_mm_boot();
		host_log_take();
	}
	struct page *page(unsigned long pfn) { return pfn_to_page(pfn); }
};

TEST_F(Pageblocks, FourBitsPerPageblockFromTheZonesFirstPageblock)
{
	unsigned long first = 0x20000 + 3 * 2048;
	set_pageblock_migratetype(page(START), MIGRATE_RECLAIMABLE);
	set_pageblock_migratetype(page(first + 2048), MIGRATE_ISOLATE);
	set_pfnblock_flags_mask(page(first + 4096), 1UL << PB_migrate_skip, first + 4096, 1UL << PB_migrate_skip);
	// Adjacent pageblocks share a word, 4 bits apart.
	EXPECT_EQ(bits[0], 0x852u);
	EXPECT_EQ(get_pfnblock_migratetype(page(first + 2047), first + 2047), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(get_pfnblock_migratetype(page(first + 2048), first + 2048), MIGRATE_ISOLATE);
	EXPECT_EQ(get_pfnblock_flags_mask(page(first + 4096), first + 4096, 1UL << PB_migrate_skip), 1UL << PB_migrate_skip);
	EXPECT_EQ(get_pfnblock_migratetype(page(first + 4096), first + 4096), 0);
	// The ninth pageblock starts the next word.
	set_pageblock_migratetype(page(first + 8 * 2048), MIGRATE_MOVABLE);
	EXPECT_EQ(bits[1], 0x1u);
	EXPECT_EQ(get_pageblock_migratetype(page(first + 8 * 2048 + 5)), MIGRATE_MOVABLE);
}

TEST_F(Pageblocks, MobilityGroupingOffMakesOrdinaryTypesUnmovable)
{
	page_group_by_mobility_disabled = 1;
	const int types[] = { MIGRATE_MOVABLE, MIGRATE_RECLAIMABLE, MIGRATE_HIGHATOMIC, MIGRATE_CMA, MIGRATE_ISOLATE };
	const int want[] = { MIGRATE_UNMOVABLE, MIGRATE_UNMOVABLE, MIGRATE_HIGHATOMIC, MIGRATE_CMA, MIGRATE_ISOLATE };
	for (int i = 0; i < 5; i++) {
		set_pageblock_migratetype(page(START), types[i]);
		EXPECT_EQ(get_pageblock_migratetype(page(START)), want[i]) << types[i];
	}
	page_group_by_mobility_disabled = 0;
}

TEST_F(Pageblocks, ConcurrentWritersOfOneWordLoseNothing)
{
	unsigned long first = 0x20000 + 3 * 2048;
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&, t] {
			unsigned long pfn = first + t * 2048;
			for (int i = 0; i < 20000; i++)
				set_pageblock_migratetype(page(pfn), (t + i) % MIGRATE_TYPES);
			set_pageblock_migratetype(page(pfn), t + 1);
		});
	for (auto &th : threads)
		th.join();
	for (int t = 0; t < 4; t++)
		EXPECT_EQ(get_pageblock_migratetype(page(first + t * 2048)), t + 1);
}

TEST_F(Pageblocks, FreeBuddyPagesAreFoundFromInsideTheirBlock)
{
	unsigned long head = 0x20000 + 0x100;
	for (unsigned long pfn = head - 8; pfn < head + 16; pfn++)
		page_mapcount_reset(page(pfn));
	// A free order-3 block at head, a free order-0 page right after it.
	__SetPageBuddy(page(head));
	set_page_private(page(head), 3);
	__SetPageBuddy(page(head + 8));
	set_page_private(page(head + 8), 0);
	for (unsigned long pfn = head; pfn < head + 8; pfn++)
		EXPECT_TRUE(is_free_buddy_page(page(pfn))) << pfn - head;
	EXPECT_TRUE(is_free_buddy_page(page(head + 8)));
	EXPECT_FALSE(is_free_buddy_page(page(head + 9)));
	EXPECT_FALSE(is_free_buddy_page(page(head - 1)));
}

TEST(PageAllocZones, BatchSizes)
{
	struct zone z = {};
	const struct {
		unsigned long managed;
		int batch;
	} cases[] = { { 0, 0 }, { 4095, 0 }, { 4096, 0 }, { 8192, 1 }, { 65536, 15 }, { 131072, 31 }, { 262144, 63 },
		      { 1 << 22, 63 } };
	for (auto c : cases) {
		atomic_long_set(&z.managed_pages, c.managed);
		EXPECT_EQ(zone_batchsize(&z), c.batch) << c.managed;
	}
}

TEST(PageAllocZones, WalkingNodesZonesAndZonelists)
{
	EXPECT_EQ(first_online_pgdat(), &contig_page_data);
	EXPECT_EQ(next_online_pgdat(&contig_page_data), nullptr);
	int n = 0;
	struct zone *zone;
	for_each_zone(zone)
		EXPECT_EQ(zone_idx(zone), n++);
	EXPECT_EQ(n, 4);

	struct zonelist zl = {};
	struct zone *zones = contig_page_data.node_zones;
	int order[] = { ZONE_MOVABLE, ZONE_HIGHMEM, ZONE_NORMAL, ZONE_DMA };
	for (int i = 0; i < 4; i++)
		zl._zonerefs[i] = { &zones[order[i]], order[i] };
	std::vector<int> seen;
	struct zoneref *z;
	for_each_zone_zonelist(zone, z, &zl, ZONE_NORMAL)
		seen.push_back(zone_idx(zone));
	EXPECT_EQ(seen, (std::vector<int>{ ZONE_NORMAL, ZONE_DMA }));
	seen.clear();
	for_each_zone_zonelist(zone, z, &zl, ZONE_MOVABLE)
		seen.push_back(zone_idx(zone));
	EXPECT_EQ(seen.size(), 4u);
}

TEST(PageAllocZones, LruvecLists)
{
	struct lruvec lv;
	memset(&lv, 0x5a, sizeof(lv));
	lruvec_init(&lv);
	for (int i = 0; i < LRU_UNEVICTABLE; i++)
		EXPECT_TRUE(list_empty(&lv.lists[i]));
	EXPECT_EQ((void *)lv.lists[LRU_UNEVICTABLE].next, (void *)0x100);
	EXPECT_EQ((void *)lv.lists[LRU_UNEVICTABLE].prev, (void *)0x122);
}

} // namespace
