/*
 * Looking up and faulting in user pages: the page walk behind
 * get_user_pages and its entry points, page pins, the fault-in helpers
 * and range population. There is no lockless walk: the fast entry points
 * take the mmap lock and share the slow path.
 */
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/pgtable.h>
#include <telvo/rmap.h>
#include <telvo/pagemap.h>
#include <telvo/writeback.h>
#include <telvo/swap.h>
#include <telvo/vmstat.h>
#include <telvo/highmem.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/mm.h>
#include <telvo/string.h>
#include <telvo/bitops.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <asm/cacheflush.h>
#include <asm/sigframe.h>
#include <asm/uaccess.h>

namespace {

// Allocations of a task with this flag keep out of movable memory.
constexpr unsigned int PF_MEMALLOC_PIN = 0x10000000;

inline bool is_zero_pfn(unsigned long pfn) { return pfn == zero_pfn; }
inline bool is_zero_folio(const struct folio *folio) { return is_zero_pfn(page_to_pfn(&folio->page)); }
inline bool vma_is_anonymous(const struct vm_area_struct *vma) { return !vma->vm_ops; }
inline bool pte_write(pte_t pte) { return !(pte & L_PTE_RDONLY); }
inline bool pte_dirty(pte_t pte) { return pte & L_PTE_DIRTY; }
inline bool is_cow_mapping(unsigned long flags) { return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE; }

inline void mm_set_has_pinned_flag(struct mm_struct *mm)
{
	if (!test_bit(MMF_HAS_PINNED, &mm->flags))
		set_bit(MMF_HAS_PINNED, &mm->flags);
}

inline void pin_stat(struct folio *folio, enum node_stat_item item, long nr)
{
	mod_node_page_state(page_pgdat(&folio->page), item, nr);
}

// Releases refs references or pins of one folio.
void gup_put_folio(struct folio *folio, int refs, unsigned int flags)
{
	if (flags & FOLL_PIN) {
		if (is_zero_folio(folio))
			return;
		pin_stat(folio, NR_FOLL_PIN_RELEASED, refs);
		if (folio_test_large(folio))
			atomic_sub(refs, &folio->_pincount);
		else
			refs *= GUP_PIN_COUNTING_BIAS;
	}
	folio_put_refs(folio, refs);
}

// The next run of entries of one folio in a pages array.
struct folio *gup_folio_next(struct page **list, unsigned long npages, unsigned long i, unsigned int *ntails)
{
	struct folio *folio = page_folio(list[i]);
	unsigned int nr;

	for (nr = i + 1; nr < npages; nr++) {
		if (page_folio(list[nr]) != folio)
			break;
	}
	*ntails = nr - (unsigned int)i;
	return folio;
}

struct folio *gup_folio_range_next(struct page *start, unsigned long npages, unsigned long i,
				   unsigned int *ntails)
{
	struct page *next = start + i;
	struct folio *folio = page_folio(next);
	unsigned int nr = 1;

	if (folio_test_large(folio))
		nr = (unsigned int)min(npages - i, folio_nr_pages(folio) - (unsigned long)(next - &folio->page));
	*ntails = nr;
	return folio;
}

// An error count handed in as a count of pages.
inline bool bad_unpin_count(unsigned long npages) { return npages > (unsigned long)-4096L; }

void mark_folio_dirty_locked(struct folio *folio)
{
	if (folio_test_dirty(folio))
		return;
	folio_lock(folio);
	folio_mark_dirty(folio);
	folio_unlock(folio);
}

/*
 * A forced write through a read-only entry may go only to a private copy
 * that this mapping already owns.
 */
bool can_follow_write_pte(pte_t pte, struct page *page, struct vm_area_struct *vma, unsigned int flags)
{
	if (pte_write(pte))
		return true;
	if (!(flags & FOLL_FORCE))
		return false;
	if (vma->vm_flags & (VM_MAYSHARE | VM_SHARED))
		return false;
	if (!(vma->vm_flags & VM_MAYWRITE))
		return false;
	if (vma->vm_flags & VM_WRITE)
		return false;
	return page && PageAnon(page) && PageAnonExclusive(page);
}

// A read pin of a shared anonymous page would see a later copy-on-write break away from it.
inline bool gup_must_unshare(unsigned int flags, struct page *page)
{
	if ((flags & (FOLL_WRITE | FOLL_PIN)) != FOLL_PIN)
		return false;
	return PageAnon(page) && !PageAnonExclusive(page);
}

struct page *no_page_table(struct vm_area_struct *vma, unsigned int flags)
{
	// Under a dump a hole reads as zeroes: say so rather than fault it in.
	if ((flags & FOLL_DUMP) && (vma_is_anonymous(vma) || !vma->vm_ops->fault))
		return (struct page *)ERR_PTR(-EFAULT);
	return nullptr;
}

int follow_pfn_pte(struct vm_area_struct *vma, unsigned long address, pte_t *pte, unsigned int flags)
{
	if (flags & FOLL_TOUCH) {
		pte_t entry = *pte | L_PTE_YOUNG;

		if (flags & FOLL_WRITE)
			entry |= L_PTE_DIRTY;
		if (entry != *pte)
			set_pte_at(vma->vm_mm, address, pte, entry);
	}
	// Raw frames have no page descriptor to hand out.
	return -EEXIST;
}

struct page *follow_page_pte(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd, unsigned int flags)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;
	spinlock_t *ptl;
	pte_t *ptep, pte;

	if ((flags & (FOLL_PIN | FOLL_GET)) == (FOLL_PIN | FOLL_GET)) {
		WARN_ON_ONCE(1);
		return (struct page *)ERR_PTR(-EINVAL);
	}
	if (pmd_bad(pmd))
		return no_page_table(vma, flags);

	ptep = pte_offset_map_lock(mm, pmd, address, &ptl);
	pte = ptep_get(ptep);
	if (!pte_present(pte)) {
		// TODO: waiting out migration entries (FOLL_MIGRATION) with migration; none are made.
		pte_unmap_unlock(ptep, ptl);
		if (pte_none(pte))
			return no_page_table(vma, flags);
		return nullptr;
	}

	page = vm_normal_page(vma, address, pte);
	if ((flags & FOLL_WRITE) && !can_follow_write_pte(pte, page, vma, flags)) {
		page = nullptr;
		goto out;
	}
	if (!page) {
		if (flags & FOLL_DUMP) {
			page = (struct page *)ERR_PTR(-EFAULT);
			goto out;
		}
		if (is_zero_pfn(pte_pfn(pte))) {
			page = pfn_to_page(pte_pfn(pte));
		} else {
			page = (struct page *)ERR_PTR(follow_pfn_pte(vma, address, ptep, flags));
			goto out;
		}
	}
	if (!pte_write(pte) && gup_must_unshare(flags, page)) {
		page = (struct page *)ERR_PTR(-EMLINK);
		goto out;
	}
	/*
	 * Population walks ask for neither a reference nor a pin: take
	 * nothing, and keep try_grab_page's warning for real misuse.
	 */
	if ((flags & (FOLL_GET | FOLL_PIN)) && unlikely(!try_grab_page(page, flags))) {
		page = (struct page *)ERR_PTR(-ENOMEM);
		goto out;
	}
	if (flags & FOLL_TOUCH) {
		if ((flags & FOLL_WRITE) && !pte_dirty(pte) && !PageDirty(page))
			set_page_dirty(page);
		mark_page_accessed(page);
	}
out:
	pte_unmap_unlock(ptep, ptl);
	return page;
}

struct page *follow_page_mask(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	struct mm_struct *mm = vma->vm_mm;
	pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset(mm, address), address), address), address);

	if (pmd_none(pmd))
		return no_page_table(vma, flags);
	return follow_page_pte(vma, address, pmd, flags);
}

// The vectors page lies above every VMA.
int get_gate_page(struct mm_struct *mm, unsigned long address, unsigned int gup_flags,
		  struct vm_area_struct **vma, struct page **page)
{
	pmd_t *pmd;
	pte_t *pte, entry;
	int ret = -EFAULT;

	if (gup_flags & FOLL_WRITE)
		return -EFAULT;
	pgd_t *pgd = address > TASK_SIZE ? pgd_offset_k(address) : pgd_offset(mm, address);
	pmd = pmd_offset(pud_offset(p4d_offset(pgd, address), address), address);
	if (pmd_none(pmd) || pmd_bad(pmd))
		return -EFAULT;
	pte = pte_offset_map(pmd, address);
	entry = ptep_get(pte);
	if (pte_none(entry))
		goto unmap;
	*vma = get_gate_vma(mm);
	if (!page)
		goto out;
	*page = vm_normal_page(*vma, address, entry);
	if (!*page) {
		if ((gup_flags & FOLL_DUMP) || !is_zero_pfn(pte_pfn(entry)))
			goto unmap;
		*page = pfn_to_page(pte_pfn(entry));
	}
	if ((gup_flags & (FOLL_GET | FOLL_PIN)) && unlikely(!try_grab_page(*page, gup_flags))) {
		ret = -ENOMEM;
		goto unmap;
	}
out:
	ret = 0;
unmap:
	pte_unmap(pte);
	return ret;
}

int vm_fault_to_errno(vm_fault_t vm_fault, unsigned int foll_flags)
{
	if (vm_fault & VM_FAULT_OOM)
		return -ENOMEM;
	if (vm_fault & (VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE))
		return (foll_flags & FOLL_HWPOISON) ? -EHWPOISON : -EFAULT;
	if (vm_fault & (VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV))
		return -EFAULT;
	return 0;
}

/*
 * Faults one page in for the walk: 0 to look again, -EBUSY or -EAGAIN
 * when the lock was dropped, or an error.
 */
int faultin_page(struct vm_area_struct *vma, unsigned long address, unsigned int *flags, bool unshare,
		 int *locked)
{
	unsigned int fault_flags = 0;
	vm_fault_t ret;

	if (*flags & FOLL_NOFAULT)
		return -EFAULT;
	if (*flags & FOLL_WRITE)
		fault_flags |= FAULT_FLAG_WRITE;
	if (*flags & FOLL_REMOTE)
		fault_flags |= FAULT_FLAG_REMOTE;
	if (locked)
		fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE;
	if (*flags & FOLL_NOWAIT)
		fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT;
	if (*flags & FOLL_TRIED)
		fault_flags |= FAULT_FLAG_TRIED;
	if (unshare)
		fault_flags |= FAULT_FLAG_UNSHARE;

	ret = handle_mm_fault(vma, address, fault_flags, nullptr);
	if (ret & VM_FAULT_COMPLETED) {
		// The handler released the lock and served the fault in full.
		WARN_ON_ONCE(fault_flags & FAULT_FLAG_RETRY_NOWAIT);
		if (locked)
			*locked = 0;
		return -EAGAIN;
	}
	if (ret & VM_FAULT_ERROR) {
		int err = vm_fault_to_errno(ret, *flags);

		BUG_ON(!err);
		return err;
	}
	if (ret & VM_FAULT_RETRY) {
		if (locked && !(fault_flags & FAULT_FLAG_RETRY_NOWAIT))
			*locked = 0;
		return -EBUSY;
	}
	return 0;
}

/*
 * The retry protocol: when a fault drops the lock, the rest is taken one
 * page at a time with the lock taken again for each.
 */
long __get_user_pages_locked(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			     struct page **pages, struct vm_area_struct **vmas, int *locked, unsigned int flags)
	__no_thread_safety_analysis
{
	long ret, pages_done;
	bool lock_dropped = false;

	if (flags & FOLL_PIN)
		mm_set_has_pinned_flag(mm);
	if (pages && !(flags & FOLL_PIN))
		flags |= FOLL_GET;
	if (locked) {
		BUG_ON(vmas);
		BUG_ON(*locked != 1);
	}

	pages_done = 0;
	for (;;) {
		ret = __get_user_pages(mm, start, nr_pages, flags, pages, vmas, locked);
		if (!locked)
			return ret;
		if (ret > 0) {
			nr_pages -= (unsigned long)ret;
			pages_done += ret;
			if (!nr_pages)
				break;
		}
		if (*locked) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		if (likely(pages) && ret > 0)
			pages += ret;
		if (ret > 0)
			start += (unsigned long)ret << PAGE_SHIFT;
		lock_dropped = true;

	retry:
		if (fatal_signal_pending(current)) {
			if (!pages_done)
				pages_done = -EINTR;
			break;
		}
		ret = down_read_killable(&mm->mmap_lock);
		if (ret) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		*locked = 1;
		ret = __get_user_pages(mm, start, 1, flags | FOLL_TRIED, pages, nullptr, locked);
		if (!*locked)
			goto retry;
		if (ret != 1) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		nr_pages--;
		pages_done++;
		if (!nr_pages)
			break;
		if (likely(pages))
			pages++;
		start += PAGE_SIZE;
	}
	if (lock_dropped && *locked) {
		up_read(&mm->mmap_lock);
		*locked = 0;
	}
	return pages_done;
}

// Get variants may not pin.
bool is_valid_gup_flags(unsigned int gup_flags)
{
	if (WARN_ON_ONCE(gup_flags & FOLL_PIN))
		return false;
	if (WARN_ON_ONCE(gup_flags & FOLL_LONGTERM))
		return false;
	return true;
}

// Pin variants take no ordinary references and need somewhere to put the pages.
bool is_valid_pin_request(unsigned int gup_flags, struct page **pages)
{
	return !WARN_ON_ONCE((gup_flags & FOLL_GET) || !pages);
}

/*
 * Long-term pins may not stay on pages that must remain movable. No page
 * migration exists yet and this machine has no CMA or movable zone: such
 * a page, were one met, fails the pin.
 */
bool folio_is_longterm_pinnable(struct folio *folio)
{
	int mt = get_pageblock_migratetype(&folio->page);

	if (is_migrate_cma(mt) || is_migrate_isolate(mt))
		return false;
	if (is_zero_folio(folio))
		return true;
	return page_zonenum(&folio->page) != ZONE_MOVABLE;
}

long check_and_migrate_movable_pages(unsigned long nr_pages, struct page **pages)
{
	struct folio *prev = nullptr;
	bool unpinnable = false;

	for (unsigned long i = 0; i < nr_pages; i++) {
		struct folio *folio = page_folio(pages[i]);

		if (folio == prev)
			continue;
		prev = folio;
		if (!folio_is_longterm_pinnable(folio))
			unpinnable = true;
	}
	if (!unpinnable)
		return 0;
	// TODO: isolate and migrate the unpinnable folios (migrate_pages) with page migration.
	for (unsigned long i = 0; i < nr_pages; i++) {
		gup_put_folio(page_folio(pages[i]), 1, FOLL_PIN);
		pages[i] = nullptr;
	}
	return -ENOMEM;
}

long __get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			     unsigned int gup_flags, struct page **pages, struct vm_area_struct **vmas, int *locked)
{
	if (gup_flags & FOLL_LONGTERM) {
		if (WARN_ON_ONCE(locked))
			return -EINVAL;
		return __gup_longterm_locked(mm, start, nr_pages, pages, vmas, gup_flags | FOLL_TOUCH | FOLL_REMOTE);
	}
	return __get_user_pages_locked(mm, start, nr_pages, pages, vmas, locked, gup_flags | FOLL_TOUCH | FOLL_REMOTE);
}

int internal_get_user_pages_fast(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
				 struct page **pages) __no_thread_safety_analysis
{
	unsigned long len, end;
	struct mm_struct *mm = current->mm;
	long ret;

	if (WARN_ON_ONCE(gup_flags & ~(FOLL_WRITE | FOLL_GET | FOLL_FORCE | FOLL_NOFAULT | FOLL_LONGTERM | FOLL_PIN |
				       FOLL_FAST_ONLY)))
		return -EINVAL;
	// A kernel thread has no user pages to hand out.
	if (!mm)
		return -EFAULT;
	if (gup_flags & FOLL_PIN)
		mm_set_has_pinned_flag(mm);
	start &= PAGE_MASK;
	len = nr_pages << PAGE_SHIFT;
	if (start + len < start)
		return 0;
	end = start + len;
	if (end > TASK_SIZE)
		return -EFAULT;
	// No lockless walk: nothing is taken without the lock.
	if (!nr_pages || (gup_flags & FOLL_FAST_ONLY))
		return 0;
	if (gup_flags & FOLL_LONGTERM) {
		down_read(&mm->mmap_lock);
		ret = __gup_longterm_locked(mm, start, nr_pages, pages, nullptr, gup_flags);
		up_read(&mm->mmap_lock);
	} else {
		ret = get_user_pages_unlocked(start, nr_pages, pages, gup_flags);
	}
	return (int)ret;
}

/*
 * Touches the start of the range and every page boundary after it; the
 * bytes from the first that cannot be touched to the end remain.
 */
template <typename Touch> size_t fault_in_range(unsigned long start, size_t size, Touch touch)
{
	unsigned long cur = start, end;

	if (unlikely(size == 0))
		return 0;
	if (size > TASK_SIZE || start > TASK_SIZE - size)
		return size;
	if (cur & ~PAGE_MASK) {
		if (!touch(cur))
			goto out;
		cur = PAGE_ALIGN(cur);
	}
	end = PAGE_ALIGN(start + size);
	if (end < start)
		end = 0;
	while (cur != end) {
		if (!touch(cur))
			goto out;
		cur += PAGE_SIZE;
	}
out:
	if (size > cur - start)
		return size - (cur - start);
	return 0;
}

} // namespace

extern "C" {

int check_vma_flags(struct vm_area_struct *vma, unsigned long gup_flags)
{
	vm_flags_t vm_flags = vma->vm_flags;
	bool write = gup_flags & FOLL_WRITE;

	if (vm_flags & (VM_IO | VM_PFNMAP))
		return -EFAULT;
	if ((gup_flags & FOLL_ANON) && !vma_is_anonymous(vma))
		return -EFAULT;
	if (write) {
		if (!(vm_flags & VM_WRITE)) {
			if (!(gup_flags & FOLL_FORCE))
				return -EFAULT;
			if (!is_cow_mapping(vm_flags))
				return -EFAULT;
		}
	} else if (!(vm_flags & VM_READ)) {
		if (!(gup_flags & FOLL_FORCE))
			return -EFAULT;
		if (!(vm_flags & VM_MAYREAD))
			return -EFAULT;
	}
	return 0;
}

long __get_user_pages(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
		      struct page **pages, struct vm_area_struct **vmas, int *locked)
{
	long ret = 0, i = 0;
	struct vm_area_struct *vma = nullptr;

	if (!nr_pages)
		return 0;
	do {
		struct page *page;
		unsigned int foll_flags = gup_flags;

		if (!vma || start >= vma->vm_end) {
			// A stack is never grown from here.
			vma = vma_lookup(mm, start);
			if (!vma && in_gate_area(mm, start)) {
				ret = get_gate_page(mm, start & PAGE_MASK, gup_flags, &vma, pages ? &pages[i] : nullptr);
				if (ret)
					goto out;
				goto next_page;
			}
			if (!vma) {
				ret = -EFAULT;
				goto out;
			}
			ret = check_vma_flags(vma, gup_flags);
			if (ret)
				goto out;
		}
	retry:
		if (fatal_signal_pending(current)) {
			ret = -EINTR;
			goto out;
		}
		page = follow_page_mask(vma, start, foll_flags);
		if (!page || PTR_ERR(page) == -EMLINK) {
			ret = faultin_page(vma, start, &foll_flags, PTR_ERR(page) == -EMLINK, locked);
			switch (ret) {
			case 0:
				goto retry;
			case -EBUSY:
			case -EAGAIN:
				ret = 0;
				goto out;
			default:
				goto out;
			}
		} else if (PTR_ERR(page) == -EEXIST) {
			if (pages) {
				ret = PTR_ERR(page);
				goto out;
			}
			goto next_page;
		} else if (IS_ERR(page)) {
			ret = PTR_ERR(page);
			goto out;
		}
		if (pages) {
			pages[i] = page;
			flush_dcache_page(page);
		}
	next_page:
		if (vmas)
			vmas[i] = vma;
		i++;
		start += PAGE_SIZE;
		nr_pages--;
	} while (nr_pages);
out:
	return i ? i : ret;
}

struct page *follow_page(struct vm_area_struct *vma, unsigned long address, unsigned int foll_flags)
{
	if (foll_flags & FOLL_PIN)
		return nullptr;
	return follow_page_mask(vma, address, foll_flags);
}

// One page of the current process for a core dump, or NULL for a hole.
struct page *get_dump_page(unsigned long addr) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	struct page *page;
	int locked = 1;
	long ret;

	if (down_read_killable(&mm->mmap_lock))
		return nullptr;
	ret = __get_user_pages_locked(mm, addr, 1, &page, nullptr, &locked, FOLL_FORCE | FOLL_DUMP | FOLL_GET);
	if (locked)
		up_read(&mm->mmap_lock);
	return ret == 1 ? page : nullptr;
}

long __gup_longterm_locked(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			   struct page **pages, struct vm_area_struct **vmas, unsigned int gup_flags)
{
	unsigned int saved;
	long rc;

	if (!(gup_flags & FOLL_LONGTERM)) {
		if (gup_flags & FOLL_PIN)
			mm_set_has_pinned_flag(mm);
		if (pages && !(gup_flags & FOLL_PIN))
			gup_flags |= FOLL_GET;
		return __get_user_pages(mm, start, nr_pages, gup_flags, pages, vmas, nullptr);
	}
	if (WARN_ON(!(gup_flags & FOLL_PIN)))
		return -EINVAL;
	saved = current->flags & PF_MEMALLOC_PIN;
	current->flags |= PF_MEMALLOC_PIN;
	do {
		mm_set_has_pinned_flag(mm);
		rc = __get_user_pages(mm, start, nr_pages, gup_flags, pages, vmas, nullptr);
		if (rc <= 0)
			break;
		long mrc = check_and_migrate_movable_pages((unsigned long)rc, pages);
		if (mrc == -EAGAIN)
			continue;
		if (mrc)
			rc = mrc;
		break;
	} while (true);
	current->flags = (current->flags & ~PF_MEMALLOC_PIN) | saved;
	return rc;
}

long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas)
{
	if (!is_valid_gup_flags(gup_flags))
		return -EINVAL;
	return __gup_longterm_locked(current->mm, start, nr_pages, pages, vmas, gup_flags | FOLL_TOUCH);
}

long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas)
{
	if (!is_valid_pin_request(gup_flags, pages))
		return -EINVAL;
	return __gup_longterm_locked(current->mm, start, nr_pages, pages, vmas, gup_flags | FOLL_PIN);
}

long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
			     unsigned int gup_flags) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	int locked = 1;
	long ret;

	if (WARN_ON_ONCE(gup_flags & FOLL_LONGTERM))
		return -EINVAL;
	down_read(&mm->mmap_lock);
	ret = __get_user_pages_locked(mm, start, nr_pages, pages, nullptr, &locked, gup_flags | FOLL_TOUCH);
	if (locked)
		up_read(&mm->mmap_lock);
	return ret;
}

long pin_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
			     unsigned int gup_flags)
{
	if (!is_valid_pin_request(gup_flags, pages))
		return -EINVAL;
	return get_user_pages_unlocked(start, nr_pages, pages, gup_flags | FOLL_PIN);
}

long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			   unsigned int gup_flags, struct page **pages, struct vm_area_struct **vmas, int *locked)
{
	if (!is_valid_gup_flags(gup_flags))
		return -EINVAL;
	return __get_user_pages_remote(mm, start, nr_pages, gup_flags, pages, vmas, locked);
}

long pin_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			   unsigned int gup_flags, struct page **pages, struct vm_area_struct **vmas, int *locked)
{
	if (!is_valid_pin_request(gup_flags, pages))
		return -EINVAL;
	return __get_user_pages_remote(mm, start, nr_pages, gup_flags | FOLL_PIN, pages, vmas, locked);
}

int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	if (!is_valid_gup_flags(gup_flags))
		return -EINVAL;
	return internal_get_user_pages_fast(start, (unsigned long)nr_pages, gup_flags | FOLL_GET, pages);
}

int get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	int nr = internal_get_user_pages_fast(start, (unsigned long)nr_pages, gup_flags | FOLL_GET | FOLL_FAST_ONLY,
					      pages);
	return nr < 0 ? 0 : nr;
}

int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	if (!is_valid_pin_request(gup_flags, pages))
		return -EINVAL;
	return internal_get_user_pages_fast(start, (unsigned long)nr_pages, gup_flags | FOLL_PIN, pages);
}

int pin_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	if (!is_valid_pin_request(gup_flags, pages))
		return 0;
	int nr = internal_get_user_pages_fast(start, (unsigned long)nr_pages, gup_flags | FOLL_PIN | FOLL_FAST_ONLY,
					      pages);
	return nr < 0 ? 0 : nr;
}

/*
 * Pins: 1024 references on a single page, a pin count beside one
 * reference on a compound folio. The zero page is never counted.
 */
bool try_grab_page(struct page *page, unsigned int flags)
{
	struct folio *folio = page_folio(page);

	if (WARN_ON_ONCE(!(flags & (FOLL_GET | FOLL_PIN))))
		return true;
	if (WARN_ON_ONCE(folio_ref_count(folio) <= 0))
		return false;
	if (flags & FOLL_GET) {
		folio_get(folio);
		return true;
	}
	if (is_zero_folio(folio))
		return true;
	if (folio_test_large(folio)) {
		folio_ref_add(folio, 1);
		atomic_add(1, &folio->_pincount);
	} else {
		folio_ref_add(folio, GUP_PIN_COUNTING_BIAS);
	}
	pin_stat(folio, NR_FOLL_PIN_ACQUIRED, 1);
	return true;
}

// For lockless walkers, which this build does not have.
struct folio *try_grab_folio(struct page *page, int refs, unsigned int flags)
{
	struct folio *folio;

	if (flags & FOLL_PIN) {
		if (is_zero_pfn(page_to_pfn(page)))
			return page_folio(page);
		if ((flags & FOLL_LONGTERM) && !folio_is_longterm_pinnable(page_folio(page)))
			return nullptr;
	} else if (!(flags & FOLL_GET)) {
		WARN_ON_ONCE(1);
		return nullptr;
	}
	for (;;) {
		folio = page_folio(page);
		if (WARN_ON_ONCE(folio_ref_count(folio) < 0))
			return nullptr;
		if (!folio_ref_try_add_rcu(folio, refs))
			return nullptr;
		// Split meanwhile: the page belongs to another folio now.
		if (likely(folio == page_folio(page)))
			break;
		folio_put_refs(folio, refs);
	}
	if (flags & FOLL_PIN) {
		if (folio_test_large(folio))
			atomic_add(refs, &folio->_pincount);
		else
			folio_ref_add(folio, refs * (GUP_PIN_COUNTING_BIAS - 1));
		smp_mb();
		pin_stat(folio, NR_FOLL_PIN_ACQUIRED, refs);
	}
	return folio;
}

void unpin_user_page(struct page *page) { gup_put_folio(page_folio(page), 1, FOLL_PIN); }

void unpin_user_pages(struct page **pages, unsigned long npages)
{
	unsigned int nr;

	if (WARN_ON(bad_unpin_count(npages)))
		return;
	for (unsigned long i = 0; i < npages; i += nr) {
		struct folio *folio = gup_folio_next(pages, npages, i, &nr);
		gup_put_folio(folio, (int)nr, FOLL_PIN);
	}
}

void unpin_user_pages_dirty_lock(struct page **pages, unsigned long npages, bool make_dirty)
{
	unsigned int nr;

	if (!make_dirty) {
		unpin_user_pages(pages, npages);
		return;
	}
	for (unsigned long i = 0; i < npages; i += nr) {
		struct folio *folio = gup_folio_next(pages, npages, i, &nr);
		mark_folio_dirty_locked(folio);
		gup_put_folio(folio, (int)nr, FOLL_PIN);
	}
}

void unpin_user_page_range_dirty_lock(struct page *page, unsigned long npages, bool make_dirty)
{
	unsigned int nr;

	for (unsigned long i = 0; i < npages; i += nr) {
		struct folio *folio = gup_folio_range_next(page, npages, i, &nr);
		if (make_dirty)
			mark_folio_dirty_locked(folio);
		gup_put_folio(folio, (int)nr, FOLL_PIN);
	}
}

/*
 * Faulting in: each page of the range is touched through the user-access
 * routines. The writeable form stores zero bytes, so it is only for
 * buffers about to be overwritten.
 */
size_t fault_in_writeable(char __user *uaddr, size_t size)
{
	return fault_in_range((unsigned long)uaddr, size,
			      [](unsigned long addr) { return put_user_value((u8)0, (u8 __user *)addr) == 0; });
}

size_t fault_in_subpage_writeable(char __user *uaddr, size_t size) { return fault_in_writeable(uaddr, size); }

size_t fault_in_readable(const char __user *uaddr, size_t size)
{
	return fault_in_range((unsigned long)uaddr, size, [](unsigned long addr) {
		u8 c;
		return get_user_value(&c, (const u8 __user *)addr) == 0;
	});
}

// Writeable without storing anything: the fault handler does the work.
size_t fault_in_safe_writeable(const char __user *uaddr, size_t size) __no_thread_safety_analysis
{
	unsigned long start = (unsigned long)uaddr, end;
	struct mm_struct *mm = current->mm;
	bool unlocked = false;

	if (unlikely(size == 0))
		return 0;
	if (!mm)
		return size;
	end = PAGE_ALIGN(start + size);
	if (end < start)
		end = 0;
	down_read(&mm->mmap_lock);
	do {
		if (fixup_user_fault(mm, start, FAULT_FLAG_WRITE, &unlocked))
			break;
		start = (start + PAGE_SIZE) & PAGE_MASK;
	} while (start != end);
	up_read(&mm->mmap_lock);
	if (size > start - (unsigned long)uaddr)
		return size - (start - (unsigned long)uaddr);
	return 0;
}

int fixup_user_fault(struct mm_struct *mm, unsigned long address, unsigned int fault_flags, bool *unlocked)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma;
	vm_fault_t ret;

	if (unlocked)
		fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE;
retry:
	vma = vma_lookup(mm, address);
	if (!vma)
		return -EFAULT;
	if (!(vma->vm_flags & ((fault_flags & FAULT_FLAG_WRITE) ? VM_WRITE : VM_READ)))
		return -EFAULT;
	if ((fault_flags & FAULT_FLAG_KILLABLE) && fatal_signal_pending(current))
		return -EINTR;
	ret = handle_mm_fault(vma, address, fault_flags, nullptr);
	if (ret & VM_FAULT_COMPLETED) {
		down_read(&mm->mmap_lock);
		*unlocked = true;
		return 0;
	}
	if (ret & VM_FAULT_ERROR) {
		int err = vm_fault_to_errno(ret, FOLL_HWPOISON);

		BUG_ON(!err);
		return err == -EHWPOISON ? -EFAULT : err;
	}
	if (ret & VM_FAULT_RETRY) {
		down_read(&mm->mmap_lock);
		*unlocked = true;
		fault_flags |= FAULT_FLAG_TRIED;
		goto retry;
	}
	return 0;
}

long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end, int *locked)
{
	unsigned long nr_pages = (end - start) >> PAGE_SHIFT;
	unsigned int gup_flags;
	long ret;

	if (vma->vm_flags & VM_LOCKONFAULT)
		return (long)nr_pages;
	gup_flags = FOLL_TOUCH;
	// Private writable pages are broken out now, not on the first write.
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == VM_WRITE)
		gup_flags |= FOLL_WRITE;
	if (vma->vm_flags & VM_ACCESS_FLAGS)
		gup_flags |= FOLL_FORCE;
	ret = __get_user_pages(vma->vm_mm, start, nr_pages, gup_flags, nullptr, nullptr, locked);
	lru_add_drain();
	return ret;
}

long faultin_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end, bool write,
			    int *locked)
{
	unsigned long nr_pages = (end - start) >> PAGE_SHIFT;
	unsigned int gup_flags = FOLL_TOUCH | FOLL_HWPOISON;
	long ret;

	if (write)
		gup_flags |= FOLL_WRITE;
	if (check_vma_flags(vma, gup_flags))
		return -EINVAL;
	ret = __get_user_pages(vma->vm_mm, start, nr_pages, gup_flags, nullptr, nullptr, locked);
	lru_add_drain();
	return ret;
}

int __mm_populate(unsigned long start, unsigned long len, int ignore_errors) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	unsigned long end = start + len, nstart, nend;
	struct vm_area_struct *vma = nullptr;
	int locked = 0;
	long ret = 0;

	for (nstart = start; nstart < end; nstart = nend) {
		if (!locked) {
			locked = 1;
			down_read(&mm->mmap_lock);
			vma = find_vma_intersection(mm, nstart, end);
		} else if (nstart >= vma->vm_end) {
			vma = find_vma_intersection(mm, vma->vm_end, end);
		}
		if (!vma)
			break;
		nend = min(end, vma->vm_end);
		if (vma->vm_flags & (VM_IO | VM_PFNMAP))
			continue;
		if (nstart < vma->vm_start)
			nstart = vma->vm_start;
		ret = populate_vma_page_range(vma, nstart, nend, &locked);
		if (ret < 0) {
			if (ignore_errors) {
				ret = 0;
				continue;
			}
			break;
		}
		// The walk may stop early when it drops the lock.
		nend = nstart + ((unsigned long)ret << PAGE_SHIFT);
		ret = 0;
	}
	if (locked)
		up_read(&mm->mmap_lock);
	return (int)ret;
}

/*
 * Another address space's memory through its pages, one page at a time.
 * TODO: mappings without pages (VM_IO, raw frames) through the VMA's
 * access operation, with the rest of remote access.
 */
int __access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
	__no_thread_safety_analysis
{
	void *old_buf = buf;
	bool write = gup_flags & FOLL_WRITE;

	if (down_read_killable(&mm->mmap_lock))
		return 0;
	// A stack may still have to grow down to addr; expand_stack drops the lock when it cannot.
	if (!vma_lookup(mm, addr) && !expand_stack(mm, addr))
		return 0;
	while (len > 0) {
		struct page *page = nullptr;
		struct vm_area_struct *vma = nullptr;
		int bytes, offset;
		void *maddr;

		if (get_user_pages_remote(mm, addr, 1, gup_flags, &page, &vma, nullptr) <= 0)
			break;
		offset = (int)(addr & (PAGE_SIZE - 1));
		bytes = min(len, (int)PAGE_SIZE - offset);
		maddr = kmap(page);
		if (write) {
			copy_to_user_page(vma, page, addr, (char *)maddr + offset, buf, (unsigned long)bytes);
			set_page_dirty_lock(page);
		} else {
			memcpy(buf, (char *)maddr + offset, (size_t)bytes);
		}
		kunmap(page);
		put_page(page);
		len -= bytes;
		buf = (char *)buf + bytes;
		addr += (unsigned long)bytes;
	}
	up_read(&mm->mmap_lock);
	return (int)((char *)buf - (char *)old_buf);
}

int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	return __access_remote_vm(mm, addr, buf, len, gup_flags);
}

int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	struct mm_struct *mm = get_task_mm(tsk);
	int ret;

	if (!mm)
		return 0;
	ret = __access_remote_vm(mm, addr, buf, len, gup_flags);
	mmput(mm);
	return ret;
}

} // extern "C"
