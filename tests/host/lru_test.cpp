// LRU batches and folio release on the host page allocator: when batches
// move, the access ladder, the drains, and release_pages against the lists.
#include "kernel_test.h"
#include <vector>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/swap.h>
#include <telvo/pagevec.h>
#include <telvo/mm_inline.h>
#include <telvo/vmstat.h>
#include <telvo/workqueue.h>
#include "host_support.h"
#include "mm_host.h"
#include "mm/internal.h"

namespace {

struct lruvec *node_lruvec() { return &contig_page_data.__lruvec; }

size_t on_list(enum lru_list lru)
{
	size_t n = 0;
	struct list_head *pos;
	list_for_each(pos, &node_lruvec()->lists[lru])
		n++;
	return n;
}

bool listed(struct folio *folio, enum lru_list lru)
{
	struct folio *f;
	list_for_each_entry(f, &node_lruvec()->lists[lru], lru)
		if (f == folio)
			return true;
	return false;
}


struct Lru : ::testing::Test {
	void SetUp() override
	{
		host_mm_boot_with(4 * 2048, 4 * 2048);
		gfp_allowed_mask = __GFP_BITS_MASK;
		saved_wq = mm_percpu_wq;
		mm_percpu_wq = system_wq;
		host_set_cpu(0);
		host_log_take();
	}
	void TearDown() override
	{
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			lru_add_drain_cpu((int)cpu);
		for (struct folio *f : held)
			folio_put(f);
		mm_percpu_wq = saved_wq;
		gfp_allowed_mask = GFP_BOOT_MASK;
		host_set_cpu(-1);
		host_mm_boot();
		host_log_take();
	}
	// A page-cache-like single folio the test keeps a reference on.
	struct folio *new_folio(unsigned int order = 0)
	{
		struct page *page = alloc_pages(GFP_KERNEL | (order ? __GFP_COMP : 0), order);
		EXPECT_NE(page, nullptr);
		struct folio *f = page_folio(page);
		held.push_back(f);
		return f;
	}
	// With the per-CPU differences the global counter has not folded in yet.
	unsigned long free_count()
	{
		unsigned long n = 0;
		for (int z = 0; z < MAX_NR_ZONES; z++)
			n += zone_page_state_snapshot(&contig_page_data.node_zones[z], NR_FREE_PAGES);
		return n;
	}
	std::vector<struct folio *> held;
	struct workqueue_struct *saved_wq = nullptr;
};

// Fourteen adds wait in the batch; the fifteenth moves all of them.
TEST_F(Lru, TheFifteenthAddMovesTheBatch)
{
	for (int i = 0; i < 14; i++)
		folio_add_lru(new_folio());
	EXPECT_EQ(on_list(LRU_INACTIVE_FILE), 0u);
	for (struct folio *f : held)
		EXPECT_EQ(folio_ref_count(f), 2) << "the batch holds a reference";
	folio_add_lru(new_folio());
	EXPECT_EQ(on_list(LRU_INACTIVE_FILE), 15u);
	for (struct folio *f : held) {
		EXPECT_TRUE(folio_test_lru(f));
		EXPECT_EQ(folio_ref_count(f), 1);
	}
}

TEST_F(Lru, ALargeFolioMovesAtOnceWithTheBatch)
{
	folio_add_lru(new_folio());
	struct folio *large = new_folio(2);
	folio_add_lru(large);
	EXPECT_EQ(on_list(LRU_INACTIVE_FILE), 2u);
	EXPECT_TRUE(listed(large, LRU_INACTIVE_FILE));
}

TEST_F(Lru, DisabledBatchingMovesEveryAdd)
{
	atomic_inc(&lru_disable_count);
	folio_add_lru(new_folio());
	EXPECT_EQ(on_list(LRU_INACTIVE_FILE), 1u);
	lru_cache_enable();
	folio_add_lru(new_folio());
	EXPECT_EQ(on_list(LRU_INACTIVE_FILE), 1u);
	lru_add_drain();
	EXPECT_EQ(on_list(LRU_INACTIVE_FILE), 2u);
}

// Swap-backed folios go to the anon lists, unevictable ones to no list.
TEST_F(Lru, AddsPickTheirListAndCounters)
{
	struct folio *anon = new_folio();
	folio_set_swapbacked(anon);
	struct folio *locked = new_folio();
	folio_set_mlocked(locked);
	unsigned long culled = 0, before[NR_VM_EVENT_ITEMS], after[NR_VM_EVENT_ITEMS];
	all_vm_events(before);
	folio_add_lru(anon);
	folio_add_lru(locked);
	lru_add_drain();
	all_vm_events(after);
	culled = after[UNEVICTABLE_PGCULLED] - before[UNEVICTABLE_PGCULLED];
	EXPECT_TRUE(listed(anon, LRU_INACTIVE_ANON));
	EXPECT_TRUE(folio_test_unevictable(locked));
	// The unevictable list is poisoned and must stay so: nothing links there.
	EXPECT_EQ(node_lruvec()->lists[LRU_UNEVICTABLE].next, (struct list_head *)LIST_POISON1);
	EXPECT_EQ(locked->mlock_count, 0u);
	EXPECT_EQ(culled, 1u);
	folio_clear_mlocked(locked);
}

// Referenced first, active on the second access; a folio still in this
// CPU's add batch is marked there and placed on the active list by the drain.
TEST_F(Lru, TheAccessLadder)
{
	struct folio *batched = new_folio();
	folio_add_lru(batched);
	folio_mark_accessed(batched);
	EXPECT_TRUE(folio_test_referenced(batched));
	EXPECT_FALSE(folio_test_active(batched));
	folio_mark_accessed(batched);
	EXPECT_FALSE(folio_test_referenced(batched));
	EXPECT_TRUE(folio_test_active(batched));
	lru_add_drain();
	EXPECT_TRUE(listed(batched, LRU_ACTIVE_FILE));

	struct folio *listed_folio = new_folio();
	folio_add_lru(listed_folio);
	lru_add_drain();
	ASSERT_TRUE(listed(listed_folio, LRU_INACTIVE_FILE));
	folio_mark_accessed(listed_folio);
	folio_mark_accessed(listed_folio);
	EXPECT_TRUE(listed(listed_folio, LRU_INACTIVE_FILE)) << "the activation waits in its batch";
	lru_add_drain();
	EXPECT_TRUE(listed(listed_folio, LRU_ACTIVE_FILE));
	EXPECT_FALSE(folio_test_referenced(listed_folio));
}

// Moves between lists: deactivation, rotation to the tail, lazy free.
TEST_F(Lru, MovesBetweenLists)
{
	struct folio *a = new_folio(), *b = new_folio(), *dirty = new_folio(), *anon = new_folio();
	folio_set_active(a);
	folio_set_active(dirty);
	folio_set_dirty(dirty);
	folio_set_swapbacked(anon);
	anon->mapping = (struct address_space *)1UL;
	for (struct folio *f : { a, b, dirty, anon })
		folio_add_lru(f);
	lru_add_drain();
	deactivate_page(&a->page);
	folio_rotate_reclaimable(b);
	deactivate_file_folio(dirty);
	mark_page_lazyfree(&anon->page);
	lru_add_drain();
	EXPECT_TRUE(listed(a, LRU_INACTIVE_FILE));
	EXPECT_EQ(list_last_entry(&node_lruvec()->lists[LRU_INACTIVE_FILE], struct folio, lru), b);
	EXPECT_EQ(list_first_entry(&node_lruvec()->lists[LRU_INACTIVE_FILE], struct folio, lru), anon)
		<< "a lazily freed anonymous folio is a file folio now";
	EXPECT_FALSE(folio_test_swapbacked(anon));
	EXPECT_TRUE(folio_test_reclaim(dirty)) << "a dirty folio waits at the head for its writeback";
	EXPECT_FALSE(folio_test_active(dirty));
	anon->mapping = nullptr;
	folio_clear_dirty(dirty);
	folio_clear_reclaim(dirty);
}

// The last reference takes a folio off its list and frees it; folios with
// references left stay where they are.
TEST_F(Lru, ReleasePagesFreesOnlyTheLastReferences)
{
	std::vector<struct page *> pages;
	for (int i = 0; i < 100; i++) {
		struct folio *f = new_folio();
		folio_add_lru(f);
		pages.push_back(&f->page);
	}
	lru_add_drain();
	ASSERT_EQ(on_list(LRU_INACTIVE_FILE), 100u);
	// Every tenth keeps a second reference.
	for (int i = 0; i < 100; i += 10)
		folio_get(page_folio(pages[i]));
	unsigned long free_before = free_count() + host_pcp_count();
	release_pages(pages.data(), (int)pages.size());
	EXPECT_EQ(on_list(LRU_INACTIVE_FILE), 10u);
	EXPECT_EQ(free_count() + host_pcp_count(), free_before + 90);
	for (int i = 0; i < 100; i += 10) {
		EXPECT_TRUE(listed(page_folio(pages[i]), LRU_INACTIVE_FILE));
		EXPECT_EQ(folio_ref_count(page_folio(pages[i])), 1);
	}
	std::vector<struct folio *> kept;
	for (int i = 0; i < 100; i += 10)
		kept.push_back(page_folio(pages[i]));
	held = kept;
}

TEST_F(Lru, FinalPutsOfSingleAndLargeFolios)
{
	struct folio *single = new_folio(), *large = new_folio(3);
	folio_add_lru(single);
	folio_add_lru(large);
	ASSERT_EQ(on_list(LRU_INACTIVE_FILE), 2u);
	unsigned long free_before = free_count() + host_pcp_count();
	held.clear();
	folio_put(single);
	folio_put(large);
	EXPECT_EQ(on_list(LRU_INACTIVE_FILE), 0u);
	EXPECT_EQ(free_count() + host_pcp_count(), free_before + 9);
}

// Active and unevictable together is a fault the allocator reports: the
// release leaves both flags for it.
TEST_F(Lru, ReleaseKeepsActiveUnevictableForTheBadPageCheck)
{
	struct folio f = {};
	f.flags = (1UL << PG_lru) | (1UL << PG_active) | (1UL << PG_unevictable);
	__folio_clear_lru_flags(&f);
	EXPECT_EQ(f.flags, (1UL << PG_active) | (1UL << PG_unevictable));
	f.flags = (1UL << PG_lru) | (1UL << PG_active);
	__folio_clear_lru_flags(&f);
	EXPECT_EQ(f.flags, 0UL);
}

TEST_F(Lru, PutPagesListFreesWhatReachesZero)
{
	LIST_HEAD(list);
	struct folio *kept = new_folio(), *dropped = new_folio();
	held.clear();
	held.push_back(kept);
	folio_get(kept);
	list_add(&kept->lru, &list);
	list_add(&dropped->lru, &list);
	unsigned long free_before = free_count() + host_pcp_count();
	put_pages_list(&list);
	EXPECT_TRUE(list_empty(&list));
	EXPECT_EQ(folio_ref_count(kept), 1);
	EXPECT_EQ(free_count() + host_pcp_count(), free_before + 1);
}

// A page vector drains this CPU's batches on its first release only.
TEST_F(Lru, PagevecReleaseDrainsOnce)
{
	struct pagevec pvec;
	pagevec_init(&pvec);
	struct folio *f = new_folio();
	folio_add_lru(f);
	folio_get(f);
	pagevec_add(&pvec, &f->page);
	pagevec_release(&pvec);
	EXPECT_TRUE(pvec.percpu_pvec_drained);
	EXPECT_EQ(pvec.nr, 0);
	EXPECT_TRUE(listed(f, LRU_INACTIVE_FILE));
	struct folio *g = new_folio();
	folio_add_lru(g);
	folio_get(g);
	pagevec_add(&pvec, &g->page);
	pagevec_release(&pvec);
	EXPECT_FALSE(folio_test_lru(g)) << "no second drain";
}

TEST_F(Lru, CostsHalveBeyondAQuarterOfTheLists)
{
	struct lruvec *lruvec = node_lruvec();
	lruvec->anon_cost = lruvec->file_cost = 0;
	lru_note_cost(lruvec, true, 7);
	EXPECT_EQ(lruvec->file_cost, 3u) << "empty lists: any cost halves";
	lru_note_cost(lruvec, false, 5);
	EXPECT_EQ(lruvec->anon_cost, 2u);
	EXPECT_EQ(lruvec->file_cost, 1u);
}

TEST(LruSetup, SwapClusterFollowsMemorySize)
{
	long saved = atomic_long_read(&_totalram_pages);
	atomic_long_set(&_totalram_pages, 4095);
	swap_setup();
	EXPECT_EQ(page_cluster, 2);
	atomic_long_set(&_totalram_pages, 4096);
	swap_setup();
	EXPECT_EQ(page_cluster, 3);
	atomic_long_set(&_totalram_pages, saved);
}

} // namespace
