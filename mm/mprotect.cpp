/*
 * Changing the access rights of a range: the range is cut out of its
 * VMAs (or merged into neighbours with the wanted flags), the flags of each
 * piece change, and the present entries are rewritten in place.
 */
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/pgtable.h>
#include <telvo/rmap.h>
#include <telvo/tlb.h>
#include <telvo/sched.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

namespace {

constexpr unsigned long PROT_GROWSDOWN = 0x01000000;
constexpr unsigned long PROT_GROWSUP = 0x02000000;
// Bit 0x8 is accepted and means nothing.
constexpr unsigned long PROT_VALID_MASK = 0xf;
constexpr unsigned int READ_IMPLIES_EXEC = 0x0400000;
// The entry bits a protection change replaces: valid, read-only, user, execute-never, none.
constexpr pte_t PTE_PROT_BITS = L_PTE_VALID | L_PTE_RDONLY | L_PTE_USER | L_PTE_XN | L_PTE_NONE;

inline unsigned long calc_vm_prot_bits(unsigned long prot)
{
	return (prot & PROT_READ ? VM_READ : 0) | (prot & PROT_WRITE ? VM_WRITE : 0) | (prot & PROT_EXEC ? VM_EXEC : 0);
}

// A write fault would only make the entry writable: do it now.
bool may_make_writable(struct vm_area_struct *vma, unsigned long addr, pte_t oldpte)
{
	if (!(oldpte & L_PTE_DIRTY))
		return false;
	if (vma->vm_flags & VM_SHARED)
		return true;
	struct page *page = vm_normal_page(vma, addr, oldpte);
	return page && PageAnon(page) && PageAnonExclusive(page);
}

unsigned long change_pte_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
			       unsigned long end, pgprot_t newprot, unsigned long cp_flags) __no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long pages = 0;
	spinlock_t *ptl;
	pte_t *orig, *pte;

	orig = pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	do {
		pte_t oldpte = ptep_get(pte);

		if (pte_present(oldpte)) {
			// Cleared first: no CPU may set bits in the old entry meanwhile.
			set_pte_at(mm, addr, pte, 0);
			pte_t ptent = (oldpte & ~PTE_PROT_BITS) | ((pte_t)newprot & PTE_PROT_BITS);

			if (cp_flags & CP_UFFD_WP)
				ptent |= L_PTE_RDONLY;
			if ((cp_flags & CP_TRY_WRITABLE) && (ptent & L_PTE_RDONLY) && may_make_writable(vma, addr, oldpte))
				ptent &= ~L_PTE_RDONLY;
			set_pte_at(mm, addr, pte, ptent);
			tlb_remove_tlb_entry(tlb, addr);
			pages++;
		} else if (is_swap_pte(oldpte) && __swp_type(oldpte) == SWP_MIGRATION_WRITE) {
			// A page under migration comes back readable only.
			unsigned long pfn = migration_pte_pfn(oldpte);
			struct page *page = pfn_to_page(pfn);

			BUG_ON(!PageLocked(page));
			unsigned int type = PageAnon(page) ? SWP_MIGRATION_EXCLUSIVE : SWP_MIGRATION_READ;
			pte_t ptent = (__swp_offset(oldpte) << __SWP_OFFSET_SHIFT) | ((pte_t)type << __SWP_TYPE_SHIFT);
			if (ptent != oldpte) {
				set_pte_at(mm, addr, pte, ptent);
				pages++;
			}
		}
	} while (pte++, addr += PAGE_SIZE, addr != end);
	pte_unmap_unlock(orig, ptl);
	return pages;
}

} // namespace

extern "C" {

unsigned long change_protection(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start,
				unsigned long end, pgprot_t newprot, unsigned long cp_flags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long pages = 0, addr = start, next;

	BUG_ON((cp_flags & (CP_UFFD_WP | CP_UFFD_WP_RESOLVE)) == (CP_UFFD_WP | CP_UFFD_WP_RESOLVE));
	BUG_ON(start >= end);
	tlb_start_vma(tlb, vma);
	// TODO: the MMU-notifier protection-change range with MMU notifiers.
	do {
		next = pmd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset(mm, addr), addr), addr), addr);
		// TODO: tables for empty slots under userfaultfd write protection (CP_UFFD_WP) with userfaultfd.
		if (pmd_none_or_clear_bad(pmd))
			continue;
		pages += change_pte_range(tlb, vma, pmd, addr, next, newprot, cp_flags);
	} while (addr = next, addr != end);
	// One flush for the VMA, over what the walk touched.
	tlb_end_vma(tlb, vma);
	return pages;
}

int mprotect_fixup(struct mmu_gather *tlb, struct vm_area_struct *vma, struct vm_area_struct **pprev,
		   unsigned long start, unsigned long end, unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long oldflags = vma->vm_flags;
	long nrpages = (long)((end - start) >> PAGE_SHIFT);
	unsigned long charged = 0, cp_flags;
	struct vm_area_struct *merged;
	unsigned long pgoff;
	int error;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}
	if (newflags & VM_WRITE) {
		// Turning into data beyond the data limit.
		if (!may_expand_vm(mm, newflags, (unsigned long)nrpages) && may_expand_vm(mm, oldflags, (unsigned long)nrpages))
			return -ENOMEM;
		// First write access to private memory: charged once, kept after.
		if (!(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
			charged = (unsigned long)nrpages;
			if (security_vm_enough_memory_mm(mm, (long)charged))
				return -ENOMEM;
			newflags |= VM_ACCOUNT;
		}
	}

	pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	merged = vma_merge(mm, *pprev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff, nullptr,
			   vma->vm_userfaultfd_ctx, nullptr);
	if (merged) {
		vma = *pprev = merged;
		goto success;
	}
	*pprev = vma;
	if (start != vma->vm_start) {
		error = split_vma(mm, vma, start, 1);
		if (error)
			goto fail;
	}
	if (end != vma->vm_end) {
		error = split_vma(mm, vma, end, 0);
		if (error)
			goto fail;
	}

success:
	vma->vm_flags = newflags;
	cp_flags = 0;
	if ((vma->vm_flags & VM_SHARED) ? vma_wants_writenotify(vma, vma->vm_page_prot) : (newflags & VM_WRITE))
		cp_flags = CP_TRY_WRITABLE;
	vma_set_page_prot(vma);
	change_protection(tlb, vma, start, end, vma->vm_page_prot, cp_flags);

	// A locked private mapping made writable gets its copies now, not on first write.
	if ((oldflags & (VM_WRITE | VM_SHARED | VM_LOCKED)) == VM_LOCKED && (newflags & VM_WRITE))
		populate_vma_page_range(vma, start, end, nullptr);

	vm_stat_account(mm, oldflags, -nrpages);
	vm_stat_account(mm, newflags, nrpages);
	// TODO: perf_event_mmap with perf.
	return 0;

fail:
	vm_unacct_memory((long)charged);
	return error;
}

int do_mprotect_pkey(unsigned long start, size_t len, unsigned long prot, int pkey) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	unsigned long nstart, end, tmp, reqprot;
	struct vm_area_struct *vma, *prev;
	struct mmu_gather tlb;
	int error;
	const bool rier = (current->personality & READ_IMPLIES_EXEC) && (prot & PROT_READ);
	const unsigned long grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);

	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	prot &= ~(PROT_GROWSDOWN | PROT_GROWSUP);
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!len)
		return 0;
	len = PAGE_ALIGN(len);
	end = start + len;
	if (end <= start)
		return -ENOMEM;
	if (prot & ~PROT_VALID_MASK)
		return -EINVAL;
	reqprot = prot;

	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;

	error = -ENOMEM;
	vma = find_vma(mm, start);
	if (!vma)
		goto out;
	if (grows & PROT_GROWSDOWN) {
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		// No mapping grows up.
		if (grows & PROT_GROWSUP) {
			error = -EINVAL;
			goto out;
		}
	}
	prev = nullptr;
	if (start > vma->vm_start)
		prev = vma;
	else
		find_vma_prev(mm, vma->vm_start, &prev);

	tlb_gather_mmu(&tlb, mm);
	for (nstart = start;;) {
		unsigned long newflags;

		prot = reqprot;
		if (rier && (vma->vm_flags & VM_MAYEXEC))
			prot |= PROT_EXEC;
		newflags = calc_vm_prot_bits(prot) | (vma->vm_flags & ~VM_ACCESS_FLAGS);
		// Each access asked for needs its permission bit.
		if ((newflags & ~(newflags >> 4)) & VM_ACCESS_FLAGS) {
			error = -EACCES;
			break;
		}
		// TODO: security_file_mprotect with the security layer.
		tmp = vma->vm_end;
		if (tmp > end)
			tmp = end;
		if (vma->vm_ops && vma->vm_ops->mprotect) {
			error = vma->vm_ops->mprotect(vma, nstart, tmp, newflags);
			if (error)
				break;
		}
		error = mprotect_fixup(&tlb, vma, &prev, nstart, tmp, newflags);
		if (error)
			break;
		nstart = tmp;
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			break;
		// A hole: what came before keeps its new protection.
		vma = find_vma(mm, prev->vm_end);
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			break;
		}
	}
	tlb_finish_mmu(&tlb);
out:
	up_write(&mm->mmap_lock);
	return error;
}

long sys_mprotect(unsigned long start, size_t len, unsigned long prot)
{
	return do_mprotect_pkey(start, len, prot, -1);
}

} // extern "C"
