/*
 * The generic page-table walker: visits the entries of a range at every
 * level the callbacks ask for, reports holes, and descends only as deep as
 * some callback needs.
 */
#include <telvo/pagewalk.h>
#include <telvo/pgtable.h>
#include <telvo/fs.h>
#include <telvo/errno.h>

static int walk_pte_range_inner(pte_t *pte, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	int err = 0;

	for (;;) {
		err = ops->pte_entry(pte, addr, addr + PAGE_SIZE, walk);
		if (err)
			break;
		if (addr >= end - PAGE_SIZE)
			break;
		addr += PAGE_SIZE;
		pte++;
	}
	return err;
}

static int walk_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
	__no_thread_safety_analysis
{
	pte_t *pte;
	int err;
	spinlock_t *ptl;

	if (walk->no_vma) {
		// Kernel tables or a caller that excludes changes: no lock.
		pte = walk->mm == &init_mm ? pte_offset_kernel(pmd, addr) : pte_offset_map(pmd, addr);
		err = walk_pte_range_inner(pte, addr, end, walk);
		if (walk->mm != &init_mm)
			pte_unmap(pte);
	} else {
		pte = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
		err = walk_pte_range_inner(pte, addr, end, walk);
		pte_unmap_unlock(pte, ptl);
	}
	return err;
}

static int walk_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	pmd_t *pmd = pmd_offset(pud, addr);
	int err = 0;

	// The pmd is folded onto the pud: one entry for the whole range.
	for (;;) {
		if (pmd_none(pmd)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, end, 0, walk);
			return err;
		}
		walk->action = ACTION_SUBTREE;
		if (ops->pmd_entry)
			err = ops->pmd_entry(pmd, addr, end, walk);
		if (err)
			return err;
		if (walk->action == ACTION_AGAIN)
			continue;
		break;
	}
	// Nothing below wanted, or nothing there to map.
	if (walk->action == ACTION_CONTINUE || !ops->pte_entry)
		return 0;
	if (!walk->vma && (pmd_leaf(pmd) || pmd_none(pmd)))
		return 0;
	return walk_pte_range(pmd, addr, end, walk);
}

static int walk_pud_range(p4d_t *p4d, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	pud_t *pud = pud_offset(p4d, addr);
	int err = 0;

	for (;;) {
		walk->action = ACTION_SUBTREE;
		if (ops->pud_entry)
			err = ops->pud_entry(pud, addr, end, walk);
		if (err)
			return err;
		if (walk->action == ACTION_AGAIN)
			continue;
		break;
	}
	if (walk->action == ACTION_CONTINUE)
		return 0;
	if (ops->pmd_entry || ops->pte_entry)
		err = walk_pmd_range(pud, addr, end, walk);
	return err;
}

static int walk_pgd_range(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	pgd_t *pgd = walk->pgd ? pgd_offset_pgd(walk->pgd, addr) : pgd_offset(walk->mm, addr);
	unsigned long next;
	int err = 0;

	do {
		next = pgd_addr_end(addr, end);
		if (ops->pgd_entry) {
			err = ops->pgd_entry(pgd, addr, next, walk);
			if (err)
				break;
		}
		if (ops->p4d_entry || ops->pud_entry || ops->pmd_entry || ops->pte_entry) {
			p4d_t *p4d = p4d_offset(pgd, addr);
			if (ops->p4d_entry) {
				err = ops->p4d_entry(p4d, addr, next, walk);
				if (err)
					break;
			}
			if (ops->pud_entry || ops->pmd_entry || ops->pte_entry) {
				err = walk_pud_range(p4d, addr, next, walk);
				if (err)
					break;
			}
		}
	} while (pgd++, addr = next, addr != end);
	return err;
}

/*
 * Positive: skip this VMA; negative: end the walk; 0: walk it. PFN maps
 * are not walked by default: their PTEs may lack page descriptors.
 */
static int walk_page_test(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	const struct mm_walk_ops *ops = walk->ops;

	if (ops->test_walk)
		return ops->test_walk(start, end, walk);
	if (vma->vm_flags & VM_PFNMAP) {
		int err = 1;
		if (ops->pte_hole)
			err = ops->pte_hole(start, end, -1, walk);
		return err ? err : 1;
	}
	return 0;
}

static int __walk_page_range(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	int err;

	if (ops->pre_vma) {
		err = ops->pre_vma(start, end, walk);
		if (err)
			return err;
	}
	err = walk_pgd_range(start, end, walk);
	if (ops->post_vma)
		ops->post_vma(walk);
	return err;
}

extern "C" {

int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *priv)
{
	struct mm_walk walk = { ops, mm, nullptr, nullptr, ACTION_SUBTREE, false, priv };
	struct vm_area_struct *vma;
	unsigned long next;
	int err = 0;

	if (start >= end || !mm)
		return -EINVAL;

	vma = find_vma(mm, start);
	do {
		if (!vma) {
			// Above the last VMA.
			walk.vma = nullptr;
			next = end;
			if (ops->pte_hole)
				err = ops->pte_hole(start, next, -1, &walk);
		} else if (start < vma->vm_start) {
			// A gap below the VMA.
			walk.vma = nullptr;
			next = end < vma->vm_start ? end : vma->vm_start;
			if (ops->pte_hole)
				err = ops->pte_hole(start, next, -1, &walk);
		} else {
			walk.vma = vma;
			next = end < vma->vm_end ? end : vma->vm_end;
			vma = find_vma(mm, vma->vm_end);
			err = walk_page_test(start, next, &walk);
			if (err > 0) {
				err = 0;
				continue;
			}
			if (err < 0)
				break;
			err = __walk_page_range(start, next, &walk);
		}
		if (err)
			break;
	} while (start = next, start < end);
	return err;
}

int walk_page_range_novma(struct mm_struct *mm, unsigned long start, unsigned long end,
			  const struct mm_walk_ops *ops, pgd_t *pgd, void *priv)
{
	struct mm_walk walk = { ops, mm, pgd, nullptr, ACTION_SUBTREE, true, priv };

	if (start >= end || !walk.mm)
		return -EINVAL;
	return walk_pgd_range(start, end, &walk);
}

int walk_page_vma(struct vm_area_struct *vma, const struct mm_walk_ops *ops, void *priv)
{
	struct mm_walk walk = { ops, vma->vm_mm, nullptr, vma, ACTION_SUBTREE, false, priv };
	int err;

	if (!walk.mm)
		return -EINVAL;
	err = walk_page_test(vma->vm_start, vma->vm_end, &walk);
	if (err > 0)
		return 0;
	if (err < 0)
		return err;
	return __walk_page_range(vma->vm_start, vma->vm_end, &walk);
}

// The caller holds the mapping's i_mmap_rwsem.
int walk_page_mapping(struct address_space *mapping, unsigned long first_index, unsigned long nr,
		      const struct mm_walk_ops *ops, void *priv)
{
	struct mm_walk walk = { ops, nullptr, nullptr, nullptr, ACTION_SUBTREE, false, priv };
	unsigned long last = first_index + nr - 1;
	struct vm_area_struct *vma;
	int err = 0;

	vma_interval_tree_foreach(vma, &mapping->i_mmap, first_index, last) {
		unsigned long vba = vma->vm_pgoff, vea = vba + vma_pages(vma);
		unsigned long cba = first_index > vba ? first_index : vba;
		unsigned long cea = first_index + nr < vea ? first_index + nr : vea;
		unsigned long start_addr = ((cba - vba) << PAGE_SHIFT) + vma->vm_start;
		unsigned long end_addr = ((cea - vba) << PAGE_SHIFT) + vma->vm_start;

		if (start_addr >= end_addr)
			continue;
		walk.vma = vma;
		walk.mm = vma->vm_mm;
		err = walk_page_test(vma->vm_start, vma->vm_end, &walk);
		if (err > 0) {
			err = 0;
			break;
		}
		if (err < 0)
			break;
		err = __walk_page_range(start_addr, end_addr, &walk);
		if (err)
			break;
	}
	return err;
}

} // extern "C"
