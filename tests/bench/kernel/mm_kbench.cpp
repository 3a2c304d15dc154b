// Memory allocation: single pages through the per-CPU lists, small objects.
#include "kbench.h"
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/mm.h>
#include <telvo/swap.h>
#include <telvo/mm_inline.h>
#include <telvo/memcontrol.h>
#include <telvo/highmem.h>
#include <telvo/sched.h>
#include <telvo/string.h>

// Order 0 comes from and goes back to this CPU's list: no zone lock.
KBENCH(alloc_free_page, call, 0, 1000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		struct page *page = alloc_pages(GFP_KERNEL, 0);
		if (page)
			__free_pages(page, 0);
	}
	kbench_stop(b);
}

KBENCH(kmalloc_kfree_64, call, 0, 1000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		void *p = kmalloc(64, GFP_KERNEL);
		kbench_keep(p);
		kfree(p);
	}
	kbench_stop(b);
}

// LRU additions: through the per-CPU batch with one drain per 64 folios,
// against each folio taken to its list at once while batching is off
// (lru_cache_disable in force); target at most 0.5. Only the adds and the
// drain are timed; the folios are taken off their list again between runs.
namespace {
constexpr int LRU_BENCH_NR = 64;
struct folio *lru_bench_folios[LRU_BENCH_NR];

bool lru_bench_fill(void)
{
	for (auto &f : lru_bench_folios) {
		if (!f) {
			struct page *page = alloc_page(GFP_KERNEL);
			if (!page)
				return false;
			f = page_folio(page);
		}
	}
	return true;
}

void lru_bench_take_off(void)
{
	for (auto *f : lru_bench_folios) {
		struct lruvec *lruvec = folio_lruvec(f);
		unsigned long flags = 0;

		spin_lock_irqsave(&lruvec->lru_lock, flags);
		if (folio_test_lru(f)) {
			folio_clear_lru(f);
			lruvec_del_folio(lruvec, f);
		}
		spin_unlock_irqrestore(&lruvec->lru_lock, flags);
	}
}

void lru_bench_run(struct kbench *b, bool batched)
{
	u32 cycles = 0;

	if (!lru_bench_fill())
		return;
	if (!batched)
		lru_cache_disable();
	migrate_disable();
	for (unsigned long done = 0; done < b->ops; done += LRU_BENCH_NR) {
		kbench_start(b);
		for (auto *f : lru_bench_folios)
			folio_add_lru(f);
		lru_add_drain();
		kbench_stop(b);
		cycles += b->cycles;
		lru_bench_take_off();
	}
	migrate_enable();
	if (!batched)
		lru_cache_enable();
	b->cycles = cycles;
}
} // namespace

KBENCH_FLOOR(lru_add_unbatched, 0, 1024)
{
	lru_bench_run(b, false);
}

KBENCH(lru_add_batched, lru_add_unbatched, 0, 1024)
{
	lru_bench_run(b, true);
}

// A local mapping of a high page against clearing that page; target at
// most 0.15.
namespace {
struct page *kmap_bench_page;

struct page *kmap_bench_high_page(void)
{
	// Kept for the whole run; a low page if there is no high memory.
	if (!kmap_bench_page)
		kmap_bench_page = alloc_page(GFP_HIGHUSER);
	return kmap_bench_page;
}
} // namespace

KBENCH_FLOOR(clear_high_page, 0, 1000)
{
	struct page *page = kmap_bench_high_page();
	if (!page)
		return;
	// Mapped once outside the loop: only the clearing is timed.
	void *addr = kmap_local_page(page);
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		memset(addr, 0, PAGE_SIZE);
		kbench_keep(addr);
	}
	kbench_stop(b);
	kunmap_local(addr);
}

KBENCH(kmap_local_pair, clear_high_page, 0, 1000)
{
	struct page *page = kmap_bench_high_page();
	if (!page)
		return;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		void *addr = kmap_local_page(page);
		kbench_keep(addr);
		kunmap_local(addr);
	}
	kbench_stop(b);
}
