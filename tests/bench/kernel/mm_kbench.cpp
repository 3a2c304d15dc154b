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
#include <telvo/pgtable.h>
#include <telvo/tlb.h>
#include <telvo/maple_tree.h>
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

namespace {
constexpr unsigned long ZAP_PAGES = 256;
} // namespace

/*
 * Unmapping populated pages, per page: clearing the PTEs, the map counts
 * and the gather. Only the unmapping is timed; the pages stay ours, so
 * the gather's release only drops the mapping's references.
 */
KBENCH(zap_page_range_per_page, clear_page, 0, 2560)
{
	static struct mm_struct mm;
	struct page **pages = (struct page **)kcalloc(ZAP_PAGES, sizeof(*pages), GFP_KERNEL);
	struct page *dir = alloc_pages(GFP_KERNEL | __GFP_ZERO, 2);
	struct vm_area_struct *vma = nullptr;
	unsigned long i, done = 0;
	u32 total = 0;

	memset(&mm, 0, sizeof(mm));
	mt_init_flags(&mm.mm_mt, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN);
	init_rwsem(&mm.mmap_lock);
	spin_lock_init(&mm.page_table_lock);
	if (!pages || !dir)
		goto out;
	mm.pgd = (pgd_t *)page_address(dir);
	for (i = 0; i < ZAP_PAGES; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		if (!pages[i])
			goto out;
	}
	vma = vm_area_alloc(&mm);
	if (!vma)
		goto out;
	vma->vm_start = 0x10000000UL;
	vma->vm_end = vma->vm_start + ZAP_PAGES * PAGE_SIZE;
	vma->vm_flags = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	if (vma_link(&mm, vma)) {
		vm_area_free(vma);
		vma = nullptr;
		goto out;
	}
	for (done = 0; done < b->ops; done += ZAP_PAGES) {
		unsigned long num = ZAP_PAGES;
		// Freshly populated pages: not yet seen referenced.
		for (i = 0; i < ZAP_PAGES; i++)
			ClearPageReferenced(pages[i]);
		if (vm_insert_pages(vma, vma->vm_start, pages, &num))
			break;
		// Unmapped as an ordinary mapping whose pages came from faults:
		// a mixed map would test every frame against the memory map.
		vma->vm_flags &= ~VM_MIXEDMAP;
		u32 start = kbench_read_counter();
		zap_page_range(vma, vma->vm_start, ZAP_PAGES * PAGE_SIZE);
		total += kbench_read_counter() - start;
	}
	b->ops = done;
	b->cycles = total;
out:
	if (vma) {
		struct mmu_gather tlb;
		tlb_gather_mmu(&tlb, &mm);
		free_pgtables(&tlb, &mm.mm_mt, vma, 0, 0);
		tlb_finish_mmu(&tlb);
		vm_area_free(vma);
	}
	mtree_destroy(&mm.mm_mt);
	if (pages)
		for (i = 0; i < ZAP_PAGES; i++)
			if (pages[i])
				__free_pages(pages[i], 0);
	if (dir)
		__free_pages(dir, 2);
	kfree(pages);
}
