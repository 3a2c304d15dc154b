/*
 * Single-entry page-table operations that the architecture does not
 * specialise: reports of corrupt entries, and PTE updates that flush the
 * TLB entry they change.
 */
#include <telvo/pgtable.h>

extern "C" {

// The pgd level is folded: report only.
void pgd_clear_bad(pgd_t *pgd)
{
	pgd_ERROR((*pgd)[0]);
}

void pmd_clear_bad(pmd_t *pmd)
{
	pmd_ERROR(pmd[0]);
	pmd_clear(pmd);
}

int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry, int dirty)
{
	int changed = ptep_get(ptep) != entry;

	if (changed) {
		set_pte_at(vma->vm_mm, address, ptep, entry);
		flush_tlb_page(vma, address);
	}
	return changed;
}

int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	pte_t pte = ptep_get(ptep);

	if (!pte_young(pte))
		return 0;
	set_pte_at(vma->vm_mm, address, ptep, pte_mkold(pte));
	flush_tlb_page(vma, address);
	return 1;
}

pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	pte_t pte = ptep_get(ptep);

	set_pte_ext(ptep, 0, 0);
	if (pte_present(pte))
		flush_tlb_page(vma, address);
	return pte;
}

} // extern "C"
