// The page allocator: buddy lists against a page-set model, watermarks and
// reserves, per-CPU lists, the allocation entry and boot memory release.
#include "kernel_test.h"
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/page_frag_cache.h>
#include <telvo/jiffies.h>
#include <telvo/memblock.h>
#include <telvo/vmstat.h>
#include <telvo/string.h>
#include <telvo/sched.h>
#include <telvo/highmem.h>
#include <telvo/math.h>
#include <asm/memory.h>
#include "mm_host.h"
#include "mm/internal.h"

namespace {

// Every test binary starts with the standard memory booted.
struct HostMemory : ::testing::Environment {
	// Its boot messages belong to no test.
	void SetUp() override
	{
		host_mm_boot();
		host_log_take();
	}
};
const ::testing::Environment *const host_memory = ::testing::AddGlobalTestEnvironment(new HostMemory);

struct zone *zone_of(int i) { return &contig_page_data.node_zones[i]; }

// Free blocks as (pfn, order), whatever list they are on.
std::set<std::pair<unsigned long, unsigned int>> free_blocks(struct zone *z)
{
	std::set<std::pair<unsigned long, unsigned int>> s;
	for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++) {
		unsigned long n = 0;
		for (int mt = 0; mt < MIGRATE_TYPES; mt++) {
			struct page *p;
			list_for_each_entry(p, &z->free_area[o].free_list[mt], buddy_list) {
				EXPECT_TRUE(PageBuddy(p));
				EXPECT_EQ(page_private(p), o);
				EXPECT_EQ(page_to_pfn(p) & ((1UL << o) - 1), 0u);
				s.emplace(page_to_pfn(p), o);
				n++;
			}
		}
		EXPECT_EQ(n, z->free_area[o].nr_free) << "order " << o;
	}
	return s;
}

unsigned long pcp_pages(struct zone *z)
{
	unsigned long n = 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		n += per_cpu_ptr(z->per_cpu_pageset, cpu)->count;
	return n;
}

unsigned long buddy_pages(struct zone *z)
{
	unsigned long n = 0;
	for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
		n += z->free_area[o].nr_free << o;
	return n;
}

// A fresh memory of its own for each test; the standard one afterwards.
struct PageAlloc : ::testing::Test {
	void SetUp() override
	{
		host_mm_boot_with(8 * 2048, 8 * 2048);
		// As after start-up: every flag counts, and the failure report is due.
		gfp_allowed_mask = __GFP_BITS_MASK;
		ratelimit_state_init(&nopage_rs, 10 * HZ, 1);
		host_log_take();
	}
	void TearDown() override
	{
		gfp_allowed_mask = GFP_BOOT_MASK;
		host_mm_boot();
		host_log_take();
	}
	struct zone *z = zone_of(ZONE_DMA);
};

TEST_F(PageAlloc, BootMemoryIsReleasedAndReported)
{
	// Every page but the page map's and the bitmaps' is free, in whole pageblocks at the tail.
	unsigned long managed = zone_managed_pages(z);
	EXPECT_EQ(totalram_pages(), managed);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), managed);
	EXPECT_EQ(buddy_pages(z), managed);
	EXPECT_EQ(global_zone_page_state(NR_FREE_PAGES) + 0, zone_page_state(z, NR_FREE_PAGES));
	// The page map's pages are reserved at the top: seven whole pageblocks stay free.
	EXPECT_GE(z->free_area[MAX_ORDER].nr_free, 7u);
	EXPECT_EQ(contig_page_data.node_zonelists[0]._zonerefs[0].zone, z);
	EXPECT_EQ(contig_page_data.node_zonelists[0]._zonerefs[1].zone, nullptr);
	EXPECT_EQ(page_group_by_mobility_disabled, 0);
	// Per-CPU lists replaced the boot records.
	EXPECT_NE(z->per_cpu_pageset, &boot_pageset);
	EXPECT_EQ(z->pageset_batch, zone_batchsize(z));
	EXPECT_GT(z->_watermark[WMARK_MIN], 0u);

	host_log_take();
	mem_init_print_info();
	char want[96];
	snprintf(want, sizeof(want), "Memory: %luK/%luK available (", managed * 4, 16384UL * 4);
	EXPECT_NE(host_log_take().find(want), std::string::npos) << want;
}

// Random allocations of orders 0 to 10 of every migrate type, checked
// against the set of pages handed out; freeing everything merges back.
TEST_F(PageAlloc, BuddyAgainstAPageSet)
{
	drain_all_pages(nullptr);
	auto initial = free_blocks(z);
	unsigned long initial_free = buddy_pages(z);
	unsigned long lo = z->zone_start_pfn, hi = zone_end_pfn(z);

	std::mt19937 rng(11);
	std::map<unsigned long, std::pair<struct page *, unsigned int>> owned; // first pfn -> block
	std::vector<bool> used(hi - lo);
	const gfp_t types[] = { GFP_KERNEL, GFP_KERNEL | __GFP_RECLAIMABLE, GFP_KERNEL | __GFP_MOVABLE };
	unsigned long in_use = 0;
	int failures = 0;

	for (int step = 0; step < 6000; step++) {
		bool alloc = owned.empty() || rng() % 100 < 55;
		if (alloc) {
			unsigned int order = rng() % 4 ? rng() % 4 : rng() % 11;
			gfp_t gfp = types[rng() % 3] | __GFP_NOWARN;
			struct page *p = alloc_pages(gfp, order);
			if (!p) {
				failures++;
				continue;
			}
			unsigned long pfn = page_to_pfn(p);
			ASSERT_GE(pfn, lo);
			ASSERT_LE(pfn + (1UL << order), hi);
			ASSERT_EQ(pfn & ((1UL << order) - 1), 0u) << "misaligned block";
			ASSERT_EQ(page_ref_count(p), 1);
			ASSERT_FALSE(PageBuddy(p));
			for (unsigned long i = 0; i < (1UL << order); i++) {
				ASSERT_FALSE(used[pfn + i - lo]) << "page owned twice: " << pfn + i;
				used[pfn + i - lo] = true;
			}
			owned[pfn] = { p, order };
			in_use += 1UL << order;
		} else {
			auto it = owned.begin();
			std::advance(it, rng() % owned.size());
			auto [p, order] = it->second;
			for (unsigned long i = 0; i < (1UL << order); i++)
				used[it->first + i - lo] = false;
			__free_pages(p, order);
			in_use -= 1UL << order;
			owned.erase(it);
		}
		// No page is lost: free in the buddy lists, cached per CPU, or owned.
		if (step % 97 == 0)
			ASSERT_EQ(buddy_pages(z) + pcp_pages(z) + in_use, initial_free) << "step " << step;
	}
	EXPECT_GT(failures, 0) << "the sequence must also run the zone dry";
	for (auto &[pfn, b] : owned)
		__free_pages(b.first, b.second);
	drain_all_pages(nullptr);
	EXPECT_EQ(pcp_pages(z), 0u);
	EXPECT_EQ(free_blocks(z), initial);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), initial_free);
}

// Whole pageblocks taken off the lists and given back in pieces.
struct Pageblock : PageAlloc {
	std::vector<unsigned long> nr_free;
	unsigned long free = 0;

	void SetUp() override
	{
		PageAlloc::SetUp();
		drain_all_pages(nullptr);
		for (auto &a : z->free_area)
			nr_free.push_back(a.nr_free);
		free = zone_page_state_snapshot(z, NR_FREE_PAGES);
	}
	struct page *take()
	{
		struct page *p = __rmqueue_smallest(z, MAX_ORDER, MIGRATE_MOVABLE);
		__mod_zone_page_state(z, NR_FREE_PAGES, -(long)pageblock_nr_pages);
		return p;
	}
	void put(struct page *p, unsigned int order)
	{
		__free_one_page(p, page_to_pfn(p), z, order, MIGRATE_MOVABLE, FPI_FLAG_NONE);
	}
	void expect_as_before(struct page *p)
	{
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
			EXPECT_EQ(z->free_area[o].nr_free, nr_free[o]) << "order " << o;
		// A whole pageblock merges no further and goes to the head.
		EXPECT_EQ(list_first_entry(&z->free_area[MAX_ORDER].free_list[MIGRATE_MOVABLE], struct page, buddy_list), p);
		EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), free);
	}
};

TEST_F(Pageblock, FreeingTheLastTwoBuddiesMergesToAPageblock)
{
	Guard<spinlock_t> guard(&z->lock);
	struct page *p = take();
	ASSERT_NE(p, nullptr);
	for (unsigned int o = 1; o < MAX_ORDER; o++)
		put(p + (1UL << o), o);
	put(p, 0);
	EXPECT_EQ(z->free_area[0].nr_free, nr_free[0] + 1);
	put(p + 1, 0);
	expect_as_before(p);
}

TEST_F(Pageblock, ABuddyFreeAtAnotherOrderDoesNotMerge)
{
	Guard<spinlock_t> guard(&z->lock);
	struct page *p = take();
	ASSERT_NE(p, nullptr);
	for (unsigned int o = 2; o < MAX_ORDER; o++)
		put(p + (1UL << o), o);
	put(p + 2, 0);
	put(p, 1);
	EXPECT_TRUE(PageBuddy(p));
	EXPECT_EQ(page_private(p), 1u);
	EXPECT_EQ(page_private(p + 2), 0u);
	put(p + 3, 0);
	expect_as_before(p);
}

TEST_F(Pageblock, SplittingAFreeBlock)
{
	struct page *p;
	{
		Guard<spinlock_t> guard(&z->lock);
		p = take();
		ASSERT_NE(p, nullptr);
		put(p, 3);
	}
	EXPECT_EQ(split_free_page(p, 2, 3), -ENOENT);
	EXPECT_EQ(split_free_page(p, 3, 0), 0);
	ASSERT_EQ(split_free_page(p, 3, 3), 0);
	// The pieces went back as free pages of the same zone.
	for (int i = 0; i < 8; i++)
		EXPECT_TRUE(is_free_buddy_page(p + i)) << i;
	Guard<spinlock_t> guard(&z->lock);
	for (unsigned int o = 3; o < MAX_ORDER; o++)
		put(p + (1UL << o), o);
	expect_as_before(p);
}

TEST_F(PageAlloc, FallbackStealsWholePageblocksForUnmovable)
{
	drain_all_pages(nullptr);
	// All free memory is movable after boot; an unmovable request steals.
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(get_pageblock_migratetype(p), MIGRATE_UNMOVABLE);
	// The rest of that pageblock now sits on the unmovable lists.
	unsigned long unmovable = 0;
	for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++) {
		struct page *q;
		list_for_each_entry(q, &z->free_area[o].free_list[MIGRATE_UNMOVABLE], buddy_list)
			unmovable += 1UL << o;
	}
	EXPECT_EQ(unmovable + pcp_pages(z) + 1, pageblock_nr_pages);
	__free_pages(p, 0);

	bool can_steal;
	EXPECT_EQ(find_suitable_fallback(&z->free_area[0], 0, MIGRATE_MOVABLE, false, &can_steal), MIGRATE_UNMOVABLE);
	EXPECT_FALSE(can_steal);
	EXPECT_EQ(find_suitable_fallback(&z->free_area[0], 0, MIGRATE_MOVABLE, true, &can_steal), -1);
}

// Every fourth page held as movable: each unmovable request has to steal
// from a movable pageblock, and every steal boosts the watermarks. The boost
// stops at its cap (from the unboosted high watermark), so kernel requests
// go on down to the boosted low watermark at least (the slow path goes on to
// the min one).
TEST_F(PageAlloc, FragmentedMemoryBoostsUpToTheCapOnly)
{
	std::vector<struct page *> held, kernel;
	while (struct page *p = alloc_pages(GFP_KERNEL | __GFP_MOVABLE | __GFP_NOWARN, 0)) {
		if ((page_to_pfn(p) & 3) == 1)
			held.push_back(p);
		else
			kernel.push_back(p);
	}
	for (struct page *p : kernel)
		__free_page(p);
	kernel.clear();
	drain_all_pages(nullptr);
	ASSERT_EQ(z->watermark_boost, 0u);
	ASSERT_GT(zone_page_state_snapshot(z, NR_FREE_PAGES), 4 * pageblock_nr_pages);

	while (struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0))
		kernel.push_back(p);
	unsigned long high = z->_watermark[WMARK_HIGH];
	unsigned long cap = std::max(pageblock_nr_pages, high * watermark_boost_factor / 10000);
	unsigned long left = zone_page_state_snapshot(z, NR_FREE_PAGES);
	EXPECT_EQ(z->watermark_boost, cap);
	EXPECT_LE(left, z->_watermark[WMARK_LOW] + cap) << "allocated " << kernel.size();
	EXPECT_GT(left + pcp_pages(z) + kernel.size(), 4 * pageblock_nr_pages);

	for (struct page *p : kernel)
		__free_page(p);
	for (struct page *p : held)
		__free_page(p);
}

// Exact-size blocks are plain low memory whatever the flags ask; the pages
// past the size go back.
TEST(PageAllocExact, HighMemoryAndCompoundFlagsAreDropped)
{
	host_mm_boot_with(8 * 2048, 4 * 2048);
	gfp_allowed_mask = __GFP_BITS_MASK;
	struct zone *dma = zone_of(ZONE_DMA), *high = zone_of(ZONE_HIGHMEM);
	ASSERT_GT(zone_managed_pages(high), 0u);
	drain_all_pages(nullptr);
	unsigned long low_free = zone_page_state_snapshot(dma, NR_FREE_PAGES);
	unsigned long high_free = zone_page_state_snapshot(high, NR_FREE_PAGES);

	host_log_take();
	void *a = alloc_pages_exact(5 * PAGE_SIZE, GFP_KERNEL | __GFP_HIGHMEM);
	ASSERT_NE(a, nullptr);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	struct page *p = virt_to_page(a);
	EXPECT_EQ(page_zone(p), dma);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(page_ref_count(p + i), 1) << i;
	memset(a, 0x5a, 5 * PAGE_SIZE);
	// Warned once only.
	void *b = alloc_pages_exact(PAGE_SIZE + 1, GFP_KERNEL | __GFP_COMP);
	ASSERT_NE(b, nullptr);
	EXPECT_FALSE(PageHead(virt_to_page(b)));
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);

	free_pages_exact(a, 5 * PAGE_SIZE);
	free_pages_exact(b, PAGE_SIZE + 1);
	drain_all_pages(nullptr);
	EXPECT_EQ(zone_page_state_snapshot(dma, NR_FREE_PAGES), low_free);
	EXPECT_EQ(zone_page_state_snapshot(high, NR_FREE_PAGES), high_free);
	gfp_allowed_mask = GFP_BOOT_MASK;
	host_mm_boot();
}

// Zero bytes need no page: the request fails with one warning instead of
// handing out a page it has just freed.
TEST_F(PageAlloc, ExactSizeZeroIsNull)
{
	drain_all_pages(nullptr);
	unsigned long free = zone_page_state_snapshot(z, NR_FREE_PAGES);
	host_log_take();
	EXPECT_EQ(alloc_pages_exact(0, GFP_KERNEL), nullptr);
	EXPECT_EQ(alloc_pages_exact(0, GFP_KERNEL), nullptr);
	std::string log = host_log_take();
	size_t first = log.find("WARNING");
	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("WARNING", first + 1), std::string::npos);
	drain_all_pages(nullptr);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), free);
}

TEST_F(PageAlloc, PerCpuListsBatchAndHigh)
{
	drain_all_pages(nullptr);
	struct per_cpu_pages *pcp = this_cpu_ptr(z->per_cpu_pageset);
	int batch = pcp->batch, high = pcp->high;
	ASSERT_EQ(batch, zone_batchsize(z));
	ASSERT_GE(high, batch * 4);
	EXPECT_EQ(pcp->count, 0);

	// The first allocation refills a batch.
	struct page *first = alloc_page(GFP_KERNEL);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(pcp->count, batch - 1);
	// Pages refilled from one larger block follow in pfn order.
	struct page *second = alloc_page(GFP_KERNEL);
	EXPECT_EQ(page_to_pfn(second), page_to_pfn(first) + 1);

	std::vector<struct page *> pages;
	for (int i = 0; i < high + batch; i++)
		pages.push_back(alloc_page(GFP_KERNEL));
	for (struct page *p : pages)
		ASSERT_NE(p, nullptr);
	// Frees are cached until the list reaches high, then returned in batches.
	int peak = 0;
	for (struct page *p : pages) {
		__free_page(p);
		peak = std::max(peak, pcp->count);
		ASSERT_LT(pcp->count, high);
	}
	EXPECT_EQ(peak, high - 1);
	EXPECT_GT(pcp->free_factor, 0);
	// An order-2 free by a CPU that only frees returns everything.
	struct page *q = alloc_pages(GFP_KERNEL, 2);
	pcp->free_factor = 1;
	__free_pages(q, 2);
	EXPECT_EQ(pcp->count, 0);
	__free_page(first);
	__free_page(second);
	EXPECT_EQ(pcp->count, 2);
	drain_local_pages(z);
	EXPECT_EQ(pcp->count, 0);
}

TEST_F(PageAlloc, BootRecordsPassEveryFreeStraightThrough)
{
	// A zone still on the boot records: high 0, batch 1.
	percpu<struct per_cpu_pages> *saved = z->per_cpu_pageset;
	struct page *p = alloc_page(GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	unsigned long free = zone_page_state_snapshot(z, NR_FREE_PAGES);
	z->per_cpu_pageset = &boot_pageset;
	__free_page(p);
	EXPECT_EQ(this_cpu_ptr(&boot_pageset)->count, 0);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), free + 1);
	z->per_cpu_pageset = saved;
}

TEST_F(PageAlloc, ALockedListSendsTheFreeToTheZone)
{
	struct page *p = alloc_page(GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	struct per_cpu_pages *pcp = this_cpu_ptr(z->per_cpu_pageset);
	int count = pcp->count;
	unsigned long free = zone_page_state_snapshot(z, NR_FREE_PAGES);
	spin_lock(&pcp->lock);
	__free_page(p);
	spin_unlock(&pcp->lock);
	EXPECT_EQ(pcp->count, count);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), free + 1);
}

TEST_F(PageAlloc, PreparingPagesForTheCaller)
{
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, 2);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(PageHead(p));
	EXPECT_EQ(compound_order(p), 2u);
	for (int i = 1; i < 4; i++)
		EXPECT_EQ(compound_head(p + i), p);
	EXPECT_EQ(memchr_inv(page_address(p), 0, 4 * PAGE_SIZE), nullptr);
	EXPECT_EQ(p->lru.next, nullptr);
	EXPECT_EQ(page_private(p), 0u);
	memset(page_address(p), 0x5a, 4 * PAGE_SIZE);
	put_page(p + 2);

	// __GFP_COMP means nothing at order 0.
	struct page *q = alloc_pages(GFP_KERNEL | __GFP_COMP, 0);
	EXPECT_FALSE(PageHead(q));
	__free_page(q);

	// Too large: NULL, with one warning unless asked not to.
	host_log_take();
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER + 1), nullptr);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_EQ(alloc_pages(GFP_KERNEL, MAX_ORDER + 1), nullptr);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

TEST_F(PageAlloc, RunningDryFailsAndReports)
{
	std::vector<struct page *> pages;
	while (struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 3))
		pages.push_back(p);
	host_log_take();
	// The failure report names the order and the flags.
	std::vector<struct page *> more;
	while (struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0))
		more.push_back(p);
	EXPECT_EQ(alloc_pages(GFP_KERNEL, 3), nullptr);
	std::string log = host_log_take();
	EXPECT_NE(log.find("host: page allocation failure: order:3, mode:0xcc0(GFP_KERNEL)"), std::string::npos) << log;
	// One report per 10 seconds: the next failure stays quiet.
	EXPECT_EQ(alloc_pages(GFP_KERNEL, 3), nullptr);
	log = host_log_take();
	EXPECT_EQ(log.find("page allocation failure"), std::string::npos) << log;
	for (struct page *p : more)
		__free_page(p);
	for (struct page *p : pages)
		__free_pages(p, 3);
}

TEST_F(PageAlloc, TaskScopesNarrowTheFlags)
{
	// A no-I/O section: GFP_KERNEL loses __GFP_IO and __GFP_FS (checked
	// through the failure report of an impossible request).
	unsigned int saved = current->flags;
	current->flags |= 0x80000;
	host_log_take();
	std::vector<struct page *> pages;
	while (struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0))
		pages.push_back(p);
	EXPECT_EQ(alloc_pages(GFP_KERNEL, 0), nullptr);
	EXPECT_NE(host_log_take().find("mode:0xc00(GFP_NOIO)"), std::string::npos);
	current->flags = saved;
	for (struct page *p : pages)
		__free_page(p);
}

TEST_F(PageAlloc, HashTablesAreSizedFromMemory)
{
	unsigned long saved_kernel = nr_kernel_pages, saved_all = nr_all_pages;
	nr_kernel_pages = nr_all_pages = 200000;
	unsigned int shift = 0, mask = 0;
	host_log_take();
	void *t = alloc_large_system_hash("Test", 4, 0, 14, HASHTAB_ZEROED, &shift, &mask, 0, 0);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(shift, 16u);
	EXPECT_EQ(mask, 0xffffu);
	EXPECT_NE(host_log_take().find("Test hash table entries: 65536 (order: 6, 262144 bytes, linear)"),
		  std::string::npos);
	EXPECT_EQ(memchr_inv(t, 0, 262144), nullptr);
	free_pages_exact(t, 262144);

	// A one-entry table has mask 0; limits clamp the size.
	void *one = alloc_large_system_hash("One", 64, 1, 14, 0, &shift, &mask, 0, 0);
	EXPECT_EQ(mask, 0u);
	free_pages_exact(one, 64);
	void *lim = alloc_large_system_hash("Lim", 8, 0, 14, 0, &shift, nullptr, 0, 16);
	EXPECT_EQ(shift, 4u);
	free_pages_exact(lim, 8 << 4);
	nr_kernel_pages = saved_kernel;
	nr_all_pages = saved_all;
}

TEST_F(PageAlloc, ReservedAreasAndManagedCounts)
{
	struct page *p = alloc_pages(GFP_KERNEL, 1);
	ASSERT_NE(p, nullptr);
	char *addr = (char *)page_address(p);
	memset(addr, 0x11, 2 * PAGE_SIZE);
	// As if reserved at boot: out of the allocator's counts.
	split_page(p, 1);
	for (int i = 0; i < 2; i++) {
		SetPageReserved(p + i);
		adjust_managed_page_count(p + i, -1);
	}
	unsigned long managed = zone_managed_pages(z), total = totalram_pages();
	host_log_take();
	EXPECT_EQ(free_reserved_area(addr + 1, addr + PAGE_SIZE + PAGE_SIZE - 1, 0, "test"), 0u);
	EXPECT_EQ(host_log_take(), "");
	EXPECT_EQ(free_reserved_area(addr, addr + PAGE_SIZE, -1, "test"), 1u);
	EXPECT_NE(host_log_take().find("Freeing test memory: 4K"), std::string::npos);
	EXPECT_EQ(zone_managed_pages(z), managed + 1);
	EXPECT_EQ(totalram_pages(), total + 1);
	EXPECT_EQ(free_reserved_area(addr + PAGE_SIZE, addr + 2 * PAGE_SIZE, 0, nullptr), 1u);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(PageAlloc, ZonesWithoutHolesAreContiguous)
{
	EXPECT_FALSE(z->contiguous);
	page_alloc_init_late();
	EXPECT_TRUE(z->contiguous);
	EXPECT_EQ(__pageblock_pfn_to_page(z->zone_start_pfn, z->zone_start_pfn + 2048, z), pfn_to_page(z->zone_start_pfn));
	EXPECT_EQ(__pageblock_pfn_to_page(z->zone_start_pfn, z->zone_start_pfn + 2048, zone_of(ZONE_NORMAL)), nullptr);
	clear_zone_contiguous(z);
	EXPECT_FALSE(z->contiguous);
	mm_compute_batch(0);
	EXPECT_EQ(vm_committed_as_batch, (int)std::max(32UL, totalram_pages() / 8 / 4));
}

// Watermarks and reserves on zones of given sizes (no memory behind them).
struct Watermarks : ::testing::Test {
	void SetUp() override { host_mm_shutdown(); }
	void TearDown() override
	{
		min_free_kbytes = 1024;
		sysctl_lowmem_reserve_ratio[0] = 256;
		host_mm_boot();
	}
	void zones(unsigned long dma, unsigned long normal, unsigned long high)
	{
		unsigned long sizes[] = { dma, normal, high, 0 };
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *z = zone_of(i);
			spin_lock_init(&z->lock);
			z->per_cpu_pageset = &boot_pageset;
			z->zone_pgdat = &contig_page_data;
			atomic_long_set(&z->managed_pages, sizes[i]);
			z->name = zone_names[i];
			z->present_pages = sizes[i];
		}
	}
};

TEST_F(Watermarks, ComputedFromTheTunables)
{
	zones(0, 65536, 0);
	min_free_kbytes = 4096;
	setup_per_zone_wmarks();
	struct zone *n = zone_of(ZONE_NORMAL);
	EXPECT_EQ(n->_watermark[WMARK_MIN], 1024u);
	EXPECT_EQ(n->_watermark[WMARK_LOW], 1280u);
	EXPECT_EQ(n->_watermark[WMARK_HIGH], 1536u);
	EXPECT_EQ(n->_watermark[WMARK_PROMO], 1792u);
	EXPECT_EQ(totalreserve_pages, 1536u);

	// High memory gets a token minimum, 32 to 128 pages.
	const std::pair<unsigned long, unsigned long> high[] = { { 200000, 128 }, { 10000, 32 }, { 65536, 64 } };
	for (auto [size, want] : high) {
		zones(0, 65536, size);
		setup_per_zone_wmarks();
		EXPECT_EQ(zone_of(ZONE_HIGHMEM)->_watermark[WMARK_MIN], want) << size;
		EXPECT_EQ(zone_of(ZONE_NORMAL)->_watermark[WMARK_MIN], 1024u);
	}
}

TEST_F(Watermarks, LowmemReservesAndMinFreeKbytes)
{
	zones(4096, 100000, 50000);
	setup_per_zone_lowmem_reserve();
	const long want_dma[] = { 0, 390, 585, 585 };
	const long want_normal[] = { 0, 0, 1562, 1562 };
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		EXPECT_EQ(zone_of(ZONE_DMA)->lowmem_reserve[j], want_dma[j]) << j;
		EXPECT_EQ(zone_of(ZONE_NORMAL)->lowmem_reserve[j], want_normal[j]) << j;
	}
	sysctl_lowmem_reserve_ratio[0] = 0;
	setup_per_zone_lowmem_reserve();
	EXPECT_EQ(zone_of(ZONE_DMA)->lowmem_reserve[2], 0);

	// sqrt(lowmem KiB * 16), at least 128; a user's value is not lowered.
	contig_page_data.node_zonelists[0]._zonerefs[0] = { zone_of(ZONE_NORMAL), ZONE_NORMAL };
	contig_page_data.node_zonelists[0]._zonerefs[1] = { zone_of(ZONE_DMA), ZONE_DMA };
	calculate_min_free_kbytes();
	EXPECT_EQ(min_free_kbytes, (int)int_sqrt(nr_free_buffer_pages() * 4 * 16));
	user_min_free_kbytes = 100000;
	host_log_take();
	calculate_min_free_kbytes();
	EXPECT_NE(host_log_take().find("min_free_kbytes is not updated to"), std::string::npos);
	user_min_free_kbytes = -1;
}

TEST_F(Watermarks, TheWatermarkTest)
{
	zones(0, 65536, 0);
	struct zone *n = zone_of(ZONE_NORMAL);
	for (auto &a : n->free_area) {
		for (auto &l : a.free_list)
			INIT_LIST_HEAD(&l);
		a.nr_free = 0;
	}
	n->lowmem_reserve[ZONE_MOVABLE] = 100;
	// Order 0: free must exceed the mark plus the reserve of the request's zone.
	EXPECT_FALSE(__zone_watermark_ok(n, 0, 1000, ZONE_MOVABLE, 0, 1100));
	EXPECT_TRUE(__zone_watermark_ok(n, 0, 1000, ZONE_MOVABLE, 0, 1101));
	EXPECT_TRUE(__zone_watermark_ok(n, 0, 1000, ZONE_NORMAL, 0, 1001));
	// Reserves: __GFP_HIGH half, atomic 62.5%, an OOM victim half again.
	EXPECT_FALSE(__zone_watermark_ok(n, 0, 1000, ZONE_NORMAL, ALLOCF_MIN_RESERVE, 500));
	EXPECT_TRUE(__zone_watermark_ok(n, 0, 1000, ZONE_NORMAL, ALLOCF_MIN_RESERVE, 501));
	EXPECT_FALSE(__zone_watermark_ok(n, 0, 1000, ZONE_NORMAL, ALLOCF_MIN_RESERVE | ALLOCF_NON_BLOCK, 375));
	EXPECT_TRUE(__zone_watermark_ok(n, 0, 1000, ZONE_NORMAL, ALLOCF_MIN_RESERVE | ALLOCF_NON_BLOCK, 376));
	EXPECT_TRUE(__zone_watermark_ok(n, 0, 1000, ZONE_NORMAL, ALLOCF_OOM, 501));
	// The highatomic reserve is not for ordinary requests.
	n->nr_reserved_highatomic = 2048;
	EXPECT_FALSE(__zone_watermark_ok(n, 0, 1000, ZONE_NORMAL, 0, 3000));
	EXPECT_TRUE(__zone_watermark_ok(n, 0, 1000, ZONE_NORMAL, ALLOCF_HIGHATOMIC, 3000));
	n->nr_reserved_highatomic = 0;
	// Order 3: enough pages but no block of order 3 or more.
	struct page blocks[2] = {};
	list_add(&blocks[0].buddy_list, &n->free_area[2].free_list[MIGRATE_MOVABLE]);
	n->free_area[2].nr_free = 1;
	EXPECT_FALSE(__zone_watermark_ok(n, 3, 1000, ZONE_NORMAL, 0, 5000));
	EXPECT_TRUE(__zone_watermark_ok(n, 2, 1000, ZONE_NORMAL, 0, 5000));
	list_add(&blocks[1].buddy_list, &n->free_area[5].free_list[MIGRATE_CMA]);
	n->free_area[5].nr_free = 1;
	EXPECT_FALSE(__zone_watermark_ok(n, 3, 1000, ZONE_NORMAL, 0, 5000));
	EXPECT_TRUE(__zone_watermark_ok(n, 3, 1000, ZONE_NORMAL, ALLOCF_CMA, 5000));
	EXPECT_FALSE(__zone_watermark_ok(n, MAX_ORDER + 1, 1000, ZONE_NORMAL, ALLOCF_CMA, 5000));
}

TEST_F(Watermarks, ZonelistsAndMobilityGrouping)
{
	zones(4096, 0, 8191);
	host_log_take();
	build_all_zonelists(nullptr);
	struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs;
	EXPECT_EQ(z[0].zone, zone_of(ZONE_HIGHMEM));
	EXPECT_EQ(z[0].zone_idx, ZONE_HIGHMEM);
	EXPECT_EQ(z[1].zone, zone_of(ZONE_DMA));
	EXPECT_EQ(z[2].zone, nullptr);
	EXPECT_EQ(z[2].zone_idx, 0);
	// Fewer than six pageblocks: grouping by mobility is pointless.
	EXPECT_EQ(page_group_by_mobility_disabled, 1);
	EXPECT_NE(host_log_take().find("Built 1 zonelists, mobility grouping off.  Total pages: 12287"), std::string::npos);
	zones(4096, 0, 8192);
	build_all_zonelists(nullptr);
	EXPECT_EQ(page_group_by_mobility_disabled, 0);

	mminit_loglevel = 1;
	mminit_verify_zonelist();
	// Without the level marks of continued lines.
	std::string raw = host_log_take(), log;
	for (size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\001' && i + 1 < raw.size())
			i++;
		else
			log += raw[i];
	}
	EXPECT_NE(log.find("mminit::zonelist general 0:HighMem = 0:HighMem 0:DMA \n"), std::string::npos) << log;
	EXPECT_NE(log.find("mminit::zonelist general 0:DMA = 0:DMA \n"), std::string::npos) << log;
}

TEST(PageAllocBatches, HighFollowsTheLowWatermark)
{
	// The standard memory: batch from the managed size, high from the low watermark.
	struct zone *z = zone_of(ZONE_DMA);
	int batch = std::max(1, zone_batchsize(z));
	EXPECT_EQ(z->pageset_batch, batch);
	EXPECT_EQ(z->pageset_high, std::max((int)(low_wmark_pages(z) / num_online_cpus()), batch * 4));
	percpu_pagelist_high_fraction = 8;
	zone_pcp_update(z, 0);
	EXPECT_EQ(z->pageset_high, std::max((int)(zone_managed_pages(z) / 8 / num_online_cpus()), batch * 4));
	EXPECT_EQ(per_cpu_ptr(z->per_cpu_pageset, 3)->high, z->pageset_high);
	percpu_pagelist_high_fraction = 0;
	zone_pcp_update(z, 0);
	zone_pcp_disable(z);
	EXPECT_EQ(this_cpu_ptr(z->per_cpu_pageset)->high, 0);
	EXPECT_EQ(this_cpu_ptr(z->per_cpu_pageset)->batch, 1);
	zone_pcp_enable(z);
	EXPECT_EQ(this_cpu_ptr(z->per_cpu_pageset)->batch, batch);
}

// The lists' high marks and the counters' thresholds are shared among the
// CPUs that are online, and follow them as a CPU comes up and goes.
TEST(PageAllocBatches, SizesFollowTheOnlineCpus)
{
	struct cpumask saved;
	cpumask_copy(&saved, cpu_online_mask);
	struct zone *z = zone_of(ZONE_DMA);
	int batch = z->pageset_batch;
	// 2 * fls(CPUs) * (1 + fls(managed memory in 128 MiB units)), at most 125.
	auto threshold = [&](unsigned int cpus) {
		unsigned long mem = zone_managed_pages(z) >> (27 - PAGE_SHIFT);
		int fls_mem = mem ? 64 - __builtin_clzl(mem) : 0;
		return std::min(2 * (32 - __builtin_clz(cpus)) * (1 + fls_mem), 125);
	};
	auto high = [&](unsigned long cpus) { return std::max((int)(low_wmark_pages(z) / cpus), batch * 4); };

	// Only CPU 0 runs.
	cpumask_clear(&__cpu_online_mask);
	set_cpu_online(0, true);
	ASSERT_EQ(num_online_cpus(), 1u);
	zone_pcp_update(z, 0);
	refresh_zone_stat_thresholds();
	EXPECT_EQ(z->pageset_high, high(1));
	EXPECT_EQ(per_cpu_ptr(z->per_cpu_zonestats, 0)->stat_threshold, threshold(1));

	// CPU 5 comes up: its lists are sized while it is on the way, its
	// counters once it runs.
	EXPECT_EQ(page_alloc_cpu_online(5), 0);
	EXPECT_EQ(z->pageset_high, high(2));
	EXPECT_EQ(per_cpu_ptr(z->per_cpu_pageset, 5)->high, high(2));
	set_cpu_online(5, true);
	EXPECT_EQ(vmstat_cpu_online(5), 0);
	EXPECT_EQ(per_cpu_ptr(z->per_cpu_zonestats, 0)->stat_threshold, threshold(2));
	EXPECT_EQ(per_cpu_ptr(z->per_cpu_zonestats, 5)->stat_threshold, threshold(2));

	// And goes again.
	set_cpu_online(5, false);
	EXPECT_EQ(page_alloc_cpu_dead(5), 0);
	EXPECT_EQ(vmstat_cpu_dead(5), 0);
	EXPECT_EQ(z->pageset_high, high(1));
	EXPECT_EQ(per_cpu_ptr(z->per_cpu_zonestats, 0)->stat_threshold, threshold(1));

	cpumask_copy(&__cpu_online_mask, &saved);
	zone_pcp_update(z, 0);
	refresh_zone_stat_thresholds();
}

} // namespace

// Fragments come from the end of a 32 KiB block, one reference each; the
// block is reused only when every fragment came back.
TEST_F(PageAlloc, FragmentCacheCarvesFromTheEnd)
{
	drain_all_pages(nullptr);
	unsigned long free = zone_page_state_snapshot(z, NR_FREE_PAGES);
	struct page_frag_cache nc = {};

	char *a = (char *)page_frag_alloc_align(&nc, 40, GFP_KERNEL, -64);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(nc.size, 32768);
	EXPECT_EQ(a, (char *)nc.va + 32704);
	struct page *block = virt_to_page(nc.va);
	EXPECT_TRUE(PageHead(block));
	EXPECT_EQ(nc.pagecnt_bias, 32768U);
	EXPECT_EQ(page_ref_count(block), 32769);

	char *b = (char *)page_frag_alloc(&nc, 100, GFP_KERNEL);
	EXPECT_EQ(b, a - 100);
	// A fragment in the block's last page still finds its head.
	page_frag_free(b);
	page_frag_free(a);

	// Used up with every fragment back: the same block starts over.
	void *first = nc.va;
	char *big = (char *)page_frag_alloc(&nc, 32768, GFP_KERNEL);
	EXPECT_EQ(nc.va, first);
	EXPECT_EQ(big, (char *)first);
	EXPECT_EQ(nc.offset, 0);

	// Used up while a fragment is out: a fresh block; the old one stays
	// with its fragment until that comes back.
	char *next = (char *)page_frag_alloc(&nc, 16, GFP_KERNEL);
	ASSERT_NE(next, nullptr);
	EXPECT_NE(nc.va, first);
	EXPECT_EQ(page_ref_count(block), 1);
	page_frag_free(big);

	// Larger than any block.
	EXPECT_EQ(page_frag_alloc(&nc, 40000, GFP_KERNEL), nullptr);

	// The fragment and the cache's bias together free the block.
	ASSERT_NE(nc.va, nullptr);
	page_frag_free(next);
	__page_frag_cache_drain(virt_to_page(nc.va), nc.pagecnt_bias);
	drain_all_pages(nullptr);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), free);
}

// A block from the emergency reserves is never reused.
TEST_F(PageAlloc, FragmentCacheDropsAReserveBlock)
{
	drain_all_pages(nullptr);
	unsigned long free = zone_page_state_snapshot(z, NR_FREE_PAGES);
	struct page_frag_cache nc = {};

	char *a = (char *)page_frag_alloc(&nc, 32768, GFP_KERNEL);
	ASSERT_NE(a, nullptr);
	page_frag_free(a);
	// As if the block had come from the reserves.
	nc.pfmemalloc = true;
	char *b = (char *)page_frag_alloc(&nc, 8, GFP_KERNEL);
	ASSERT_NE(b, nullptr);
	// Freed and refilled (the fresh block is an ordinary one), not restarted.
	EXPECT_FALSE(nc.pfmemalloc);
	EXPECT_EQ(nc.pagecnt_bias, 32768U);
	page_frag_free(b);
	__page_frag_cache_drain(virt_to_page(nc.va), nc.pagecnt_bias);
	drain_all_pages(nullptr);
	EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), free);
}
