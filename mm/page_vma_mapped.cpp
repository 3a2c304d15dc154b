/*
 * Finding the PTEs through which a range of page frames is mapped in one
 * VMA, one hit per call, with the PTE mapped and its table locked.
 */
#include <telvo/rmap.h>
#include <telvo/pgtable.h>

static void pvmw_unmap_unlock(struct page_vma_mapped_walk *pvmw) __no_thread_safety_analysis
{
	if (pvmw->pte)
		pte_unmap(pvmw->pte);
	if (pvmw->ptl)
		spin_unlock(pvmw->ptl);
}

void page_vma_mapped_walk_done(struct page_vma_mapped_walk *pvmw) { pvmw_unmap_unlock(pvmw); }

static bool not_found(struct page_vma_mapped_walk *pvmw)
{
	page_vma_mapped_walk_done(pvmw);
	return false;
}

// Without PVMW_SYNC, skip entries that cannot match before taking the lock.
static bool map_pte(struct page_vma_mapped_walk *pvmw) __no_thread_safety_analysis
{
	pvmw->pte = pte_offset_map(pvmw->pmd, pvmw->address);
	if (!(pvmw->flags & PVMW_SYNC)) {
		pte_t pte = ptep_get(pvmw->pte);
		if (pvmw->flags & PVMW_MIGRATION) {
			if (!is_swap_pte(pte))
				return false;
		} else if (!pte_present(pte)) {
			return false;
		}
	}
	pvmw->ptl = pte_lockptr(pvmw->vma->vm_mm, pvmw->pmd);
	spin_lock(pvmw->ptl);
	return true;
}

// Whether the locked PTE maps one of the frames sought.
static bool check_pte(struct page_vma_mapped_walk *pvmw)
{
	pte_t pte = ptep_get(pvmw->pte);
	unsigned long pfn;

	if (pvmw->flags & PVMW_MIGRATION) {
		if (!is_migration_pte(pte))
			return false;
		pfn = migration_pte_pfn(pte);
	} else {
		if (!pte_present(pte))
			return false;
		pfn = pte_pfn(pte);
	}
	return pfn - pvmw->pfn < pvmw->nr_pages;
}

static unsigned long vma_address_end(struct page_vma_mapped_walk *pvmw)
{
	struct vm_area_struct *vma = pvmw->vma;
	unsigned long address;

	if (pvmw->nr_pages == 1)
		return pvmw->address + PAGE_SIZE;
	address = vma->vm_start + ((pvmw->pgoff + pvmw->nr_pages - vma->vm_pgoff) << PAGE_SHIFT);
	if (address < vma->vm_start || address > vma->vm_end)
		address = vma->vm_end;
	return address;
}

extern "C" bool page_vma_mapped_walk(struct page_vma_mapped_walk *pvmw) __no_thread_safety_analysis
{
	struct mm_struct *mm = pvmw->vma->vm_mm;
	unsigned long end;

	if (pvmw->pmd && !pvmw->pte)
		return not_found(pvmw);

	end = vma_address_end(pvmw);
	if (pvmw->pte)
		goto next_pte;
restart:
	do {
		pvmw->pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset(mm, pvmw->address), pvmw->address),
						  pvmw->address),
				       pvmw->address);
		if (pmd_none(pvmw->pmd)) {
			// Nothing mapped in this 2 MiB: on to the next table.
			unsigned long next = (pvmw->address + PMD_SIZE) & PMD_MASK;
			if (!next) {
				pvmw->address = ULONG_MAX;
				return false;
			}
			pvmw->address = next;
			continue;
		}
		if (!map_pte(pvmw))
			goto next_pte;
this_pte:
		if (check_pte(pvmw))
			return true;
next_pte:
		do {
			pvmw->address += PAGE_SIZE;
			if (pvmw->address >= end)
				return not_found(pvmw);
			if (pvmw->address % PMD_SIZE == 0) {
				// Into the next table.
				pte_unmap(pvmw->pte);
				if (pvmw->ptl) {
					spin_unlock(pvmw->ptl);
					pvmw->ptl = nullptr;
				}
				pvmw->pte = nullptr;
				goto restart;
			}
			pvmw->pte++;
			if ((pvmw->flags & PVMW_SYNC) && !pvmw->ptl) {
				pvmw->ptl = pte_lockptr(mm, pvmw->pmd);
				spin_lock(pvmw->ptl);
			}
		} while (pte_none(ptep_get(pvmw->pte)));

		if (!pvmw->ptl) {
			pvmw->ptl = pte_lockptr(mm, pvmw->pmd);
			spin_lock(pvmw->ptl);
		}
		goto this_pte;
	} while (pvmw->address < end);
	return false;
}

extern "C" int page_mapped_in_vma(struct page *page, struct vm_area_struct *vma)
{
	struct page_vma_mapped_walk pvmw = {};
	unsigned long pgoff = page->index, address;

	pvmw.pfn = page_to_pfn(page);
	pvmw.nr_pages = 1;
	pvmw.vma = vma;
	pvmw.flags = PVMW_SYNC;

	address = vma->vm_start + ((pgoff - vma->vm_pgoff) << PAGE_SHIFT);
	if (pgoff < vma->vm_pgoff || address < vma->vm_start || address >= vma->vm_end) {
		// A compound head whose last page reaches into the VMA.
		if (PageHead(page) && pgoff + (1UL << compound_order(page)) - 1 >= vma->vm_pgoff)
			address = vma->vm_start;
		else
			return 0;
	}
	pvmw.address = address;
	if (!page_vma_mapped_walk(&pvmw))
		return 0;
	page_vma_mapped_walk_done(&pvmw);
	return 1;
}
