// Moving mappings: the page-table side.
#include <telvo/mm.h>
#include <telvo/pgtable.h>
#include <telvo/sched.h>
#include <telvo/spinlock.h>
#include <asm/pgtable.h>
#include <asm/smp_tlb.h>

extern "C" {

/*
 * Moves the entries of [old_addr, old_addr + len) of vma to new_addr in
 * new_vma, one page at a time; returns the bytes moved, short when a page
 * table for the destination cannot be had. The entries keep their pages
 * and rights; the caller has made new_vma cover the destination.
 */
unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr, struct vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len, bool need_rmap_locks)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long moved;

	(void)need_rmap_locks;
	for (moved = 0; moved < len; moved += PAGE_SIZE) {
		unsigned long from = old_addr + moved, to = new_addr + moved;
		pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset(mm, from), from), from), from);
		spinlock_t *ptl;
		pte_t *ptep, pte;

		if (pmd_none(pmd))
			continue;
		// The destination's table first: nothing is cleared that cannot land.
		ptep = __get_locked_pte(mm, to, &ptl);
		if (!ptep)
			break;
		pte_unmap_unlock(ptep, ptl);

		ptep = pte_offset_map_lock(mm, pmd, from, &ptl);
		pte = ptep_get(ptep);
		if (!pte_none(pte))
			set_pte_ext(ptep, 0, 0);
		pte_unmap_unlock(ptep, ptl);
		if (pte_none(pte))
			continue;
		flush_tlb_page(vma, from);

		ptep = __get_locked_pte(mm, to, &ptl);
		set_pte_at(mm, to, ptep, pte);
		pte_unmap_unlock(ptep, ptl);
	}
	(void)new_vma;
	return moved;
}

} // extern "C"
