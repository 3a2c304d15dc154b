/*
 * Memory management core: page-table pages, their split locks and
 * installation, and the operators that apply a function over the PTEs of
 * a range.
 */
#include <telvo/mm.h>
#include <telvo/pgtable.h>
#include <telvo/slab.h>
#include <telvo/vmstat.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

extern "C" {
// Set by the architecture's low-memory bounds once the memory map is known.
void *high_memory;
}

/*
 * A sleeping lock does not fit in the page descriptor: each PTE table page
 * points at its own lock object.
 */
static struct kmem_cache *page_ptl_cachep;

extern "C" {

void ptlock_cache_init(void)
{
	page_ptl_cachep = kmem_cache_create("page->ptl", sizeof(spinlock_t), 0, SLAB_PANIC, nullptr);
}

bool ptlock_alloc(struct page *page)
{
	auto *ptl = (spinlock_t *)kmem_cache_alloc(page_ptl_cachep, GFP_KERNEL);

	if (!ptl)
		return false;
	page->ptl = ptl;
	return true;
}

void ptlock_free(struct page *page) { kmem_cache_free(page_ptl_cachep, page->ptl); }

bool pgtable_pte_page_ctor(struct page *page)
{
	unsigned long flags;

	if (!ptlock_alloc(page))
		return false;
	spin_lock_init(ptlock_ptr(page));
	__SetPageTable(page);
	local_irq_save(flags);
	__mod_node_page_state(page_pgdat(page), NR_PAGETABLE, 1);
	local_irq_restore(flags);
	return true;
}

void pgtable_pte_page_dtor(struct page *page)
{
	unsigned long flags;

	ptlock_free(page);
	__ClearPageTable(page);
	local_irq_save(flags);
	__mod_node_page_state(page_pgdat(page), NR_PAGETABLE, -1);
	local_irq_restore(flags);
}

} // extern "C"

static struct page *pte_alloc_one(struct mm_struct *mm)
{
	/*
	 * TODO: GFP_PGTABLE_USER (high memory too) once local mappings reach
	 * high pages; until then the tables stay in low memory.
	 */
	struct page *pte = alloc_pages(GFP_PGTABLE_USER & ~__GFP_HIGHMEM, 0);

	if (!pte)
		return nullptr;
	if (!pgtable_pte_page_ctor(pte)) {
		__free_pages(pte, 0);
		return nullptr;
	}
	// The table walker reads the hardware half from memory.
	if (!PageHighMem(pte))
		clean_dcache_area((char *)page_address(pte) + PTE_HWTABLE_OFF, PTE_HWTABLE_OFF);
	return pte;
}

static void pte_free(struct mm_struct *mm, struct page *pte)
{
	pgtable_pte_page_dtor(pte);
	__free_pages(pte, 0);
}

extern "C" {

void pmd_install(struct mm_struct *mm, pmd_t *pmd, struct page **pte) __no_thread_safety_analysis
{
	spin_lock(&mm->page_table_lock);
	if (likely(pmd_none(pmd))) {
		atomic_long_add(PTRS_PER_PTE * sizeof(pte_t), &mm->pgtables_bytes);
		// The zeroed table and its lock before the entry that points there.
		smp_wmb();
		__pmd_populate(pmd, page_to_phys(*pte), user_pmd_table);
		*pte = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
}

int __pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	struct page *n = pte_alloc_one(mm);

	if (!n)
		return -ENOMEM;
	pmd_install(mm, pmd, &n);
	// Another thread installed one first.
	if (n)
		pte_free(mm, n);
	return 0;
}

int __pte_alloc_kernel(pmd_t *pmd) __no_thread_safety_analysis
{
	struct page *page = alloc_pages(GFP_PGTABLE_KERNEL, 0);

	if (!page)
		return -ENOMEM;
	clean_dcache_area((char *)page_address(page) + PTE_HWTABLE_OFF, PTE_HWTABLE_OFF);

	spin_lock(&init_mm.page_table_lock);
	if (likely(pmd_none(pmd))) {
		smp_wmb();
		__pmd_populate(pmd, page_to_phys(page), _PAGE_KERNEL_TABLE);
		page = nullptr;
	}
	spin_unlock(&init_mm.page_table_lock);
	if (page)
		__free_pages(page, 0);
	return 0;
}

pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl)
{
	pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset(mm, addr), addr), addr), addr);

	if (pmd_none(pmd) && __pte_alloc(mm, pmd))
		return nullptr;
	return pte_offset_map_lock(mm, pmd, addr, ptl);
}

} // extern "C"

static int apply_to_pte_range(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, unsigned long end,
			      pte_fn_t fn, void *data, bool create, bool *kernel_pmd_made)
	__no_thread_safety_analysis
{
	spinlock_t *ptl = nullptr;
	pte_t *pte, *mapped = nullptr;
	int err = 0;

	if (mm == &init_mm) {
		if (create && pmd_none(pmd)) {
			if (__pte_alloc_kernel(pmd))
				return -ENOMEM;
			*kernel_pmd_made = true;
		}
		pte = pte_offset_kernel(pmd, addr);
	} else {
		if (create && pmd_none(pmd) && __pte_alloc(mm, pmd))
			return -ENOMEM;
		pte = mapped = pte_offset_map_lock(mm, pmd, addr, &ptl);
	}

	if (fn) {
		do {
			if (create || !pte_none(ptep_get(pte))) {
				err = fn(pte, addr, data);
				if (err)
					break;
			}
			pte++;
		} while (addr += PAGE_SIZE, addr != end);
	}

	if (mapped)
		pte_unmap_unlock(mapped, ptl);
	return err;
}

static int __apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				 void *data, bool create)
{
	unsigned long start = addr, next, end = addr + size;
	bool kernel_pmd_made = false;
	int err = 0;

	if (WARN_ON(addr >= end))
		return -EINVAL;

	pgd_t *pgd = pgd_offset(mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd, addr), addr), addr);

		if (pmd_none(pmd) && !create)
			continue;
		if (WARN_ON_ONCE(pmd_leaf(pmd))) {
			err = -EINVAL;
			break;
		}
		err = apply_to_pte_range(mm, pmd, addr, next, fn, data, create, &kernel_pmd_made);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);

	if (kernel_pmd_made)
		arch_sync_kernel_mappings(start, start + size);
	return err;
}

extern "C" {

// Calls fn for every PTE of the range, allocating missing tables.
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, true);
}

// Calls fn for every PTE of the range that is not empty.
int apply_to_existing_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				 void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, false);
}

int follow_pte(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp)
{
	pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset(mm, address), address), address), address);
	pte_t *ptep;

	if (pmd_none(pmd) || pmd_leaf(pmd))
		return -EINVAL;
	ptep = pte_offset_map_lock(mm, pmd, address, ptlp);
	if (!pte_present(ptep_get(ptep))) {
		pte_unmap_unlock(ptep, *ptlp);
		return -EINVAL;
	}
	*ptepp = ptep;
	return 0;
}

int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn)
{
	spinlock_t *ptl;
	pte_t *ptep;

	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	int ret = follow_pte(vma->vm_mm, address, &ptep, &ptl);
	if (ret)
		return ret;
	*pfn = pte_pfn(ptep_get(ptep));
	pte_unmap_unlock(ptep, ptl);
	return 0;
}

} // extern "C"

/*
 * TODO: mmap's lock-and-find and the generic fault handler. Until they
 * exist a fault finds no mapping: every lookup fails with the lock
 * released, and a fault that got this far is a segmentation fault.
 */
extern "C" struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long addr,
							struct pt_regs *regs)
{
	return nullptr;
}

extern "C" vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
				      struct pt_regs *regs)
{
	return VM_FAULT_SIGSEGV;
}

extern "C" void mmap_read_unlock(struct mm_struct *mm) {}
