/*
 * TODO: address-space calls that program execution needs from the memory
 * code (insert_vm_struct, remote page lookup, mprotect_fixup, the heap's
 * vm_brk_flags, vm_mmap, stack growth by address, stack randomisation).
 * These weak stand-ins do the least execution needs; the memory code's
 * own definitions take their place, and this file goes when all are there.
 */
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/pgtable.h>
#include <telvo/sched.h>
#include <telvo/sched/mm.h>
#include <telvo/random.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <asm/pgtable.h>
#include "exec_internal.h"

extern "C" {

__attribute__((weak)) int randomize_va_space = 2;

__attribute__((weak)) int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	if (find_vma_intersection(mm, vma->vm_start, vma->vm_end))
		return -ENOMEM;
	if ((vma->vm_flags & VM_ACCOUNT) && security_vm_enough_memory_mm(mm, (long)vma_pages(vma)))
		return -ENOMEM;
	return vma_link(mm, vma);
}

// One page at a time, faulting it in (for writing when asked) first.
__attribute__((weak)) long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
						 unsigned int gup_flags, struct page **pages)
{
	long done = 0;

	for (; done < (long)nr_pages; done++, start += PAGE_SIZE) {
		struct vm_area_struct *vma = vma_lookup(mm, start);
		bool write = gup_flags & FOLL_WRITE;

		if (!vma || (write && !(vma->vm_flags & VM_WRITE)))
			return done ? done : -EFAULT;
		for (int tries = 0;; tries++) {
			pte_t *ptep;
			spinlock_t *ptl;

			if (!follow_pte(mm, start, &ptep, &ptl)) {
				pte_t pte = ptep_get(ptep);

				if (!write || !(pte & L_PTE_RDONLY)) {
					pages[done] = pfn_to_page(pte_pfn(pte));
					get_page(pages[done]);
					pte_unmap_unlock(ptep, ptl);
					break;
				}
				pte_unmap_unlock(ptep, ptl);
			}
			if (tries > 2)
				return done ? done : -EFAULT;
			vm_fault_t ret = handle_mm_fault(vma, start, FAULT_FLAG_REMOTE | (write ? FAULT_FLAG_WRITE : 0),
							 nullptr);
			if (ret & VM_FAULT_ERROR)
				return done ? done : -EFAULT;
		}
	}
	return done;
}

// Only whole-area changes, as the stack set-up makes.
__attribute__((weak)) int mprotect_fixup(struct mmu_gather *tlb, struct vm_area_struct *vma,
					 struct vm_area_struct **pprev, unsigned long start, unsigned long end,
					 unsigned long newflags)
{
	(void)tlb;
	if (start != vma->vm_start || end != vma->vm_end)
		return -EINVAL;
	*pprev = vma;
	WRITE_ONCE(vma->vm_flags, newflags);
	vma_set_page_prot(vma);
	return 0;
}

__attribute__((weak)) unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len,
					    unsigned long prot, unsigned long flag, unsigned long offset)
{
	if (offset & ~PAGE_MASK)
		return -EINVAL;
	return vm_mmap_pgoff(file, addr, len, prot, flag, offset >> PAGE_SHIFT);
}

// An anonymous private mapping stands in for the heap call.
__attribute__((weak)) int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags)
{
	unsigned long len = PAGE_ALIGN(request);
	unsigned long prot = PROT_READ | PROT_WRITE | ((flags & VM_EXEC) ? PROT_EXEC : 0);

	if (len < request)
		return -ENOMEM;
	if (!len)
		return 0;
	unsigned long ret = vm_mmap_pgoff(nullptr, addr, len, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
	return IS_ERR_VALUE(ret) ? (int)ret : 0;
}

__attribute__((weak)) struct vm_area_struct *find_extend_vma_locked(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr & PAGE_MASK);

	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	if (expand_stack_locked(vma, addr))
		return nullptr;
	return vma;
}

__attribute__((weak)) unsigned long randomize_stack_top(unsigned long stack_top)
{
	unsigned long random_variable = 0;

	if (current->flags & TASKF_RANDOMIZE) {
		random_variable = get_random_u32() & 0x7ff;
		random_variable <<= PAGE_SHIFT;
	}
	return PAGE_ALIGN(stack_top) - random_variable;
}

} // extern "C"
