#pragma once
/*
 * Generic page-table helpers over the architecture's tables: the mapped
 * and locked views of PTE tables, their allocation and the single-entry
 * operations.
 */
#include <telvo/mm.h>
#include <telvo/highmem.h>
#include <telvo/spinlock.h>
#include <asm/pgtable.h>

#define PG_table 0x00000200u
static inline bool PageTable(const struct page *page) { return PageType(page, PG_table); }
static inline void __SetPageTable(struct page *page) { page->page_type &= ~PG_table; }
static inline void __ClearPageTable(struct page *page) { page->page_type |= PG_table; }

// PTE tables of user address spaces; their pages may be high memory.
#define GFP_PGTABLE_USER (GFP_KERNEL_ACCOUNT | __GFP_ZERO | __GFP_HIGHMEM)
#define GFP_PGTABLE_KERNEL (GFP_KERNEL | __GFP_ZERO)

extern "C" {
extern struct mm_struct init_mm;
}

static inline pgd_t *pgd_offset(struct mm_struct *mm, unsigned long addr) { return pgd_offset_pgd(mm->pgd, addr); }
#define pgd_offset_k(addr) pgd_offset(&init_mm, addr)

// The folded levels are never none and never bad.
static inline int p4d_none(const p4d_t *p4d) { return 0; }
static inline int pud_none(const pud_t *pud) { return 0; }
static inline int pgd_none(const pgd_t *pgd) { return 0; }

static inline struct page *pmd_page(const pmd_t *pmd) { return pfn_to_page(pmd_pfn(pmd)); }

// User PTE tables are reached through a temporary mapping.
static inline pte_t *pte_offset_map(const pmd_t *pmd, unsigned long addr)
{
	return (pte_t *)kmap_atomic(pmd_page(pmd)) + pte_index(addr);
}
static inline void pte_unmap(pte_t *pte) { kunmap_atomic(pte); }
// Kernel PTE tables live in low memory.
static inline pte_t *pte_offset_kernel(const pmd_t *pmd, unsigned long addr)
{
	return (pte_t *)__va((phys_addr_t)pmd_pfn(pmd) << PAGE_SHIFT) + pte_index(addr);
}

static inline spinlock_t *ptlock_ptr(struct page *page) { return page->ptl; }
static inline spinlock_t *pte_lockptr(struct mm_struct *mm, const pmd_t *pmd) { return ptlock_ptr(pmd_page(pmd)); }

static inline pte_t *pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp)
	__no_thread_safety_analysis
{
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	pte_t *pte = pte_offset_map(pmd, addr);

	*ptlp = ptl;
	spin_lock(ptl);
	return pte;
}

static inline void pte_unmap_unlock(pte_t *pte, spinlock_t *ptl) __no_thread_safety_analysis
{
	spin_unlock(ptl);
	pte_unmap(pte);
}

static inline pte_t ptep_get(pte_t *ptep) { return READ_ONCE(*ptep); }

extern "C" {
void ptlock_cache_init(void);
bool ptlock_alloc(struct page *page);
void ptlock_free(struct page *page);
bool pgtable_pte_page_ctor(struct page *page);
void pgtable_pte_page_dtor(struct page *page);
void pmd_install(struct mm_struct *mm, pmd_t *pmd, struct page **pte);
[[nodiscard]] int __pte_alloc(struct mm_struct *mm, pmd_t *pmd);
[[nodiscard]] int __pte_alloc_kernel(pmd_t *pmd);
pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl);

typedef int (*pte_fn_t)(pte_t *pte, unsigned long addr, void *data);
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data);
int apply_to_existing_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				 void *data);
int follow_pte(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp);
int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn);

void pgd_clear_bad(pgd_t *pgd);
void pmd_clear_bad(pmd_t *pmd);
int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry, int dirty);
int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
}

static inline int pte_alloc(struct mm_struct *mm, pmd_t *pmd) { return pmd_none(pmd) && __pte_alloc(mm, pmd); }

static inline pte_t *get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl)
{
	return __get_locked_pte(mm, addr, ptl);
}

// Reports and clears a corrupt entry; true when the pmd was bad.
static inline int pmd_none_or_clear_bad(pmd_t *pmd)
{
	if (pmd_none(pmd))
		return 1;
	if (pmd_bad(pmd)) {
		pmd_clear_bad(pmd);
		return 1;
	}
	return 0;
}
