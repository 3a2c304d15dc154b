/*
 * TLB gathering. Pages unmapped in bulk wait in the gather's batches (eight
 * embedded, then whole-page batches taken without sleeping) until the TLB
 * invalidation covering them is done; only then are they freed.
 */
#include <telvo/tlb.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/swap.h>
#include <telvo/atomic.h>

// Pages handed to the release in one call.
#define MAX_NR_FOLIOS_PER_FREE 512

extern "C" {

// TODO: no swap cache yet; its references go with the pages themselves.
void free_pages_and_swap_cache(struct page **pages, int nr) { release_pages(pages, nr); }

// Programs without the architecture's user TLB maintenance drop every
// CPU's whole TLB.
void flush_tlb_all(void);
void flush_cache_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
__attribute__((weak)) void flush_tlb_mm(struct mm_struct *mm) { flush_tlb_all(); }
__attribute__((weak)) void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	flush_tlb_all();
}

}

namespace {

bool tlb_next_batch(struct mmu_gather *tlb)
{
	struct mmu_gather_batch *batch = tlb->active;

	// Batches of an earlier flush are reused.
	if (batch->next) {
		tlb->active = batch->next;
		return true;
	}
	if (tlb->batch_count == MAX_GATHER_BATCH_COUNT)
		return false;
	batch = (struct mmu_gather_batch *)__get_free_page(GFP_NOWAIT | __GFP_NOWARN);
	if (!batch)
		return false;
	tlb->batch_count++;
	batch->next = nullptr;
	batch->nr = 0;
	batch->max = MAX_GATHER_BATCH;
	tlb->active->next = batch;
	tlb->active = batch;
	return true;
}

void tlb_batch_pages_flush(struct mmu_gather *tlb)
{
	for (struct mmu_gather_batch *batch = &tlb->local; batch && batch->nr; batch = batch->next) {
		struct page **pages = batch->pages;
		do {
			unsigned int nr = batch->nr < MAX_NR_FOLIOS_PER_FREE ? batch->nr : MAX_NR_FOLIOS_PER_FREE;
			free_pages_and_swap_cache(pages, (int)nr);
			pages += nr;
			batch->nr -= nr;
		} while (batch->nr);
	}
	tlb->active = &tlb->local;
}

void tlb_batch_list_free(struct mmu_gather *tlb)
{
	struct mmu_gather_batch *batch, *next;

	for (batch = tlb->local.next; batch; batch = next) {
		next = batch->next;
		free_pages((unsigned long)batch, 0);
	}
	tlb->local.next = nullptr;
}

void __tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, bool fullmm)
{
	tlb->mm = mm;
	tlb->fullmm = fullmm;
	tlb->need_flush_all = 0;
	tlb->local.next = nullptr;
	tlb->local.nr = 0;
	tlb->local.max = MMU_GATHER_BUNDLE;
	tlb->active = &tlb->local;
	tlb->batch_count = 0;
	__tlb_reset_range(tlb);
	atomic_inc(&mm->tlb_flush_pending);
}

void tlb_flush(struct mmu_gather *tlb)
{
	if (tlb->fullmm || tlb->need_flush_all) {
		flush_tlb_mm(tlb->mm);
	} else if (tlb->end) {
		// Only the mm and the flags the range flush looks at.
		struct vm_area_struct vma = {};
		vma.vm_mm = tlb->mm;
		vma.vm_flags = (tlb->vma_exec ? VM_EXEC : 0) | (tlb->vma_huge ? VM_HUGETLB : 0);
		flush_tlb_range(&vma, tlb->start, tlb->end);
	}
}

} // namespace

extern "C" {

// The page is queued even when the answer is "full": flush before the next.
bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size)
{
	struct mmu_gather_batch *batch = tlb->active;

	batch->pages[batch->nr++] = page;
	if (batch->nr == batch->max) {
		if (!tlb_next_batch(tlb))
			return true;
	}
	return false;
}

void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb)
{
	if (!(tlb->freed_tables || tlb->cleared_ptes || tlb->cleared_pmds || tlb->cleared_puds ||
	      tlb->cleared_p4ds))
		return;
	tlb_flush(tlb);
	// TODO: secondary MMUs (__mmu_notifier_invalidate_range), with MMU notifiers.
	__tlb_reset_range(tlb);
}

void tlb_flush_mmu(struct mmu_gather *tlb)
{
	tlb_flush_mmu_tlbonly(tlb);
	tlb_batch_pages_flush(tlb);
}

void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm) { __tlb_gather_mmu(tlb, mm, false); }

void tlb_gather_mmu_fullmm(struct mmu_gather *tlb, struct mm_struct *mm) { __tlb_gather_mmu(tlb, mm, true); }

void tlb_finish_mmu(struct mmu_gather *tlb)
{
	// Another gather open on this mm may leave stale entries: flush it all.
	if (atomic_read(&tlb->mm->tlb_flush_pending) > 1) {
		tlb->fullmm = 1;
		__tlb_reset_range(tlb);
		tlb->freed_tables = 1;
	}
	tlb_flush_mmu(tlb);
	tlb_batch_list_free(tlb);
	atomic_dec(&tlb->mm->tlb_flush_pending);
}

void tlb_start_vma(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	if (tlb->fullmm)
		return;
	tlb->vma_huge = 0;
	tlb->vma_exec = !!(vma->vm_flags & VM_EXEC);
	tlb->vma_pfn = !!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP));
	flush_cache_range(vma, vma->vm_start, vma->vm_end);
}

// One VMA's range is flushed on its own, not merged with the next one's.
void tlb_end_vma(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	if (tlb->fullmm)
		return;
	tlb_flush_mmu_tlbonly(tlb);
}

} // extern "C"
