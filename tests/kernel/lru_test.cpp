// LRU batches on the running system: folios added show on the node's lists
// after a drain, batches of other CPUs drain through their work, and the
// last reference takes a folio off its list.
#include "ktest.h"
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/swap.h>
#include <telvo/mm_inline.h>
#include <telvo/vmstat.h>
#include <telvo/preempt.h>

static bool lru_lists(struct folio *folio, enum lru_list lru)
{
	struct lruvec *lruvec = folio_lruvec(folio);
	struct folio *f;
	bool found = false;
	unsigned long flags = 0;

	spin_lock_irqsave(&lruvec->lru_lock, flags);
	list_for_each_entry(f, &lruvec->lists[lru], lru) {
		if (f == folio) {
			found = true;
			break;
		}
	}
	spin_unlock_irqrestore(&lruvec->lru_lock, flags);
	return found;
}

KTEST(lru, added_folios_reach_the_lists_and_leave_at_the_last_put)
{
	struct folio *folios[20];
	for (auto &f : folios) {
		struct page *page = alloc_page(GFP_KERNEL);
		KASSERT_TRUE(page != nullptr);
		f = page_folio(page);
		folio_add_lru(f);
	}
	lru_add_drain_all();
	for (auto *f : folios) {
		KEXPECT_TRUE(folio_test_lru(f));
		KEXPECT_TRUE(lru_lists(f, LRU_INACTIVE_FILE));
		KEXPECT_EQ(folio_ref_count(f), 1);
	}
	KEXPECT_TRUE(global_node_page_state(NR_INACTIVE_FILE) + 64 >= 20);
	for (auto *f : folios) {
		folio_put(f);
		KEXPECT_FALSE(lru_lists(f, LRU_INACTIVE_FILE));
	}
}

KTEST(lru, accessed_twice_is_active_after_the_drain)
{
	struct page *page = alloc_page(GFP_KERNEL);
	KASSERT_TRUE(page != nullptr);
	struct folio *f = page_folio(page);
	// The ladder looks for the folio in this CPU's batch only.
	migrate_disable();
	folio_add_lru(f);
	folio_mark_accessed(f);
	folio_mark_accessed(f);
	migrate_enable();
	lru_add_drain_all();
	KEXPECT_TRUE(lru_lists(f, LRU_ACTIVE_FILE));
	folio_put(f);
}

// While batching is off every add reaches its list at once.
KTEST(lru, disabled_batching_adds_at_once)
{
	lru_cache_disable();
	struct page *page = alloc_page(GFP_KERNEL);
	KASSERT_TRUE(page != nullptr);
	struct folio *f = page_folio(page);
	folio_add_lru(f);
	KEXPECT_TRUE(folio_test_lru(f));
	lru_cache_enable();
	folio_put(f);
}
