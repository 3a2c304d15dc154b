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
#include <telvo/tlb.h>
#include <telvo/rmap.h>
#include <telvo/fs.h>
#include <telvo/pagemap.h>
#include <telvo/swap.h>
#include <telvo/sched.h>
#include <telvo/jiffies.h>
#include <telvo/panic.h>
#include <telvo/printk.h>
#include <telvo/dump_stack.h>
#include <telvo/maple_tree.h>

extern "C" {
// The processor's cache maintenance for user mappings.
void flush_cache_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
}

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
 * Resident-set counters. A task's faults in its own address space count in
 * the task without atomics and are folded into the mm now and then.
 */
#define TASK_RSS_EVENTS_THRESH 64

extern "C" {

// TODO: the rss_stat trace event, once trace events exist.
void mm_trace_rss_stat(struct mm_struct *mm, int member, long count) {}

void sync_mm_rss(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		if (current->rss_stat.count[i]) {
			add_mm_counter(mm, i, current->rss_stat.count[i]);
			current->rss_stat.count[i] = 0;
		}
	}
	current->rss_stat.events = 0;
}

void add_mm_counter_fast(struct mm_struct *mm, int member, int value)
{
	struct task_struct *task = current;

	if (likely(task->mm == mm))
		task->rss_stat.count[member] += value;
	else
		add_mm_counter(mm, member, value);
}

// Called by the fault path once per fault.
void check_sync_rss_stat(struct task_struct *task)
{
	if (unlikely(task != current))
		return;
	if (unlikely(task->rss_stat.events++ > TASK_RSS_EVENTS_THRESH))
		sync_mm_rss(task->mm);
}

} // extern "C"

static void add_mm_rss_vec(struct mm_struct *mm, int *rss)
{
	if (current->mm == mm)
		sync_mm_rss(mm);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
}

/*
 * A PTE that points at something impossible. A burst of 60 reports, then
 * silence for the rest of the minute, then the count of what was dropped.
 */
extern "C" void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page)
{
	static unsigned long resume;
	static unsigned long nr_shown;
	static unsigned long nr_unshown;

	if (nr_shown == 60) {
		if (time_before(jiffies, resume)) {
			nr_unshown++;
			return;
		}
		if (nr_unshown) {
			pr_alert("BUG: Bad page map: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = jiffies + 60 * HZ;

	pmd_t *pmd = mm_find_pmd(vma->vm_mm, addr);
	struct address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	unsigned long index = vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);

	pr_alert("BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", current->comm,
		 (unsigned long long)pte, (unsigned long long)pmd[0]);
	if (page)
		dump_page(page, "bad pte");
	pr_alert("addr:%px vm_flags:%08lx anon_vma:%px mapping:%px index:%lx\n", (void *)addr, vma->vm_flags,
		 vma->anon_vma, mapping, index);
	// TODO: the file's mmap operation, once open files have their operations.
	pr_alert("file:%pD fault:%ps mmap:%ps read_folio:%ps\n", vma->vm_file,
		 vma->vm_ops ? (void *)vma->vm_ops->fault : nullptr, nullptr,
		 mapping && mapping->a_ops ? (void *)mapping->a_ops->read_folio : nullptr);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

extern "C" {

// Frame of the shared zero page (set by init_zero_pfn).
unsigned long zero_pfn;

/*
 * Whether the frame behind a present PTE is a normal page: raw frames
 * (remapped device memory, the zero page) are never counted or freed.
 */
struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);

	if (unlikely(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))) {
		if (vma->vm_flags & VM_MIXEDMAP) {
			if (!pfn_valid(pfn))
				return nullptr;
			goto out;
		}
		unsigned long off = (addr - vma->vm_start) >> PAGE_SHIFT;
		if (pfn == vma->vm_pgoff + off)
			return nullptr;
		// Private writable: anything else there is a copied page.
		if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) != VM_MAYWRITE)
			return nullptr;
	}
	if (pfn == zero_pfn)
		return nullptr;
	if (unlikely(pfn > highest_memmap_pfn)) {
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
out:
	return pfn_to_page(pfn);
}

struct folio *vm_normal_folio(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	struct page *page = vm_normal_page(vma, addr, pte);
	return page ? page_folio(page) : nullptr;
}

// TODO: swap slots come with swap; no entry is ever in use until then.
int free_swap_and_cache(unsigned long entry) { return 0; }

} // extern "C"

static inline bool should_zap_cows(struct zap_details *details)
{
	return !details || details->even_cows;
}

static inline bool should_zap_page(struct zap_details *details, struct page *page)
{
	if (should_zap_cows(details))
		return true;
	// The zero page and raw frames, and file pages, always go.
	return !page || !PageAnon(page);
}

// Whether the task is asked to give up the CPU (the lazy request too).
static inline bool zap_need_resched(void)
{
	return test_ti_thread_flag(&current->thread_info, TIF_NEED_RESCHED) ||
	       test_ti_thread_flag(&current->thread_info, TIF_NEED_RESCHED_LAZY);
}

/*
 * One pass over the PTEs of [addr, end) in one table, under its lock. A full
 * gather or a reschedule request ends the pass; the next one resumes there.
 */
static unsigned long zap_pte_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
				   unsigned long addr, unsigned long end, struct zap_details *details)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = tlb->mm;
	bool force_flush, resched;
	int rss[NR_MM_COUNTERS];
	spinlock_t *ptl;
	pte_t *start_pte, *pte;

again:
	force_flush = false;
	resched = false;
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		rss[i] = 0;
	start_pte = pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	do {
		pte_t ptent = ptep_get(pte);

		if (pte_none(ptent))
			continue;
		if (zap_need_resched()) {
			resched = true;
			break;
		}

		if (pte_present(ptent)) {
			struct page *page = vm_normal_page(vma, addr, ptent);

			if (!should_zap_page(details, page))
				continue;
			set_pte_ext(pte, 0, 0);
			tlb_remove_tlb_entry(tlb, addr);
			if (!page)
				continue;
			if (!PageAnon(page)) {
				// The TLB may still let a writer in until the flush.
				if (ptent & L_PTE_DIRTY) {
					force_flush = true;
					set_page_dirty(page);
				}
				if (pte_young(ptent) && !(vma->vm_flags & VM_SEQREAD))
					mark_page_accessed(page);
			}
			rss[mm_counter(page)]--;
			page_remove_rmap(page, vma, false);
			if (unlikely(atomic_read(&page->_mapcount) < -1))
				print_bad_pte(vma, addr, ptent, page);
			if (unlikely(__tlb_remove_page_size(tlb, page, PAGE_SIZE))) {
				force_flush = true;
				addr += PAGE_SIZE;
				pte++;
				break;
			}
			continue;
		}

		unsigned int type = __swp_type(ptent);
		if (type < SWP_MIGRATION_READ) {
			if (!should_zap_cows(details))
				continue;
			rss[MM_SWAPENTS]--;
			if (unlikely(!free_swap_and_cache(ptent)))
				print_bad_pte(vma, addr, ptent, nullptr);
		} else if (type <= SWP_MIGRATION_EXCLUSIVE) {
			struct page *page = pfn_to_page(migration_pte_pfn(ptent));

			if (!should_zap_page(details, page))
				continue;
			rss[mm_counter(page)]--;
		} else if (!should_zap_cows(details)) {
			continue;
		}
		set_pte_ext(pte, 0, 0);
	} while (pte++, addr += PAGE_SIZE, addr != end);

	add_mm_rss_vec(mm, rss);

	// A dirty file page must not be written through a stale entry once
	// the lock is gone.
	if (force_flush)
		tlb_flush_mmu_tlbonly(tlb);
	pte_unmap_unlock(start_pte, ptl);
	if (force_flush)
		tlb_flush_mmu(tlb);

	if (addr != end) {
		// A lazy request is not acted on at the unlock: give way here.
		if (resched && preemptible())
			schedule();
		goto again;
	}
	return addr;
}

extern "C" {

void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr, unsigned long end,
		      struct zap_details *details)
{
	unsigned long next;

	BUG_ON(addr >= end);
	tlb_start_vma(tlb, vma);
	pgd_t *pgd = pgd_offset(vma->vm_mm, addr);
	do {
		next = pmd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd, addr), addr), addr);
		if (pmd_none_or_clear_bad(pmd))
			continue;
		zap_pte_range(tlb, vma, pmd, addr, next, details);
	} while (pgd++, addr = next, addr != end);
	tlb_end_vma(tlb, vma);
}

void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		      unsigned long end_addr, struct zap_details *details)
{
	unsigned long start = start_addr > vma->vm_start ? start_addr : vma->vm_start;
	unsigned long end;

	if (start >= vma->vm_end)
		return;
	end = end_addr < vma->vm_end ? end_addr : vma->vm_end;
	if (end <= vma->vm_start)
		return;
	// TODO: uprobes watch file mappings; nothing to tell them yet.
	if (start != end)
		unmap_page_range(tlb, vma, start, end, details);
}

// TODO: MMU notifiers; no address space has subscriptions yet.
void unmap_vmas(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma,
		unsigned long start_addr, unsigned long end_addr)
{
	struct zap_details details = {};
	MA_STATE(mas, mt, vma->vm_end, vma->vm_end);

	details.even_cows = true;
	details.zap_flags = ZAP_FLAG_DROP_MARKER | ZAP_FLAG_UNMAP;
	do {
		unmap_single_vma(tlb, vma, start_addr, end_addr, &details);
	} while ((vma = (struct vm_area_struct *)mas_find(&mas, end_addr - 1)) != nullptr);
}

void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long end = start + size;
	struct mmu_gather tlb;
	MA_STATE(mas, &mm->mm_mt, vma->vm_end, vma->vm_end);

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	do {
		unmap_single_vma(&tlb, vma, start, end, nullptr);
	} while ((vma = (struct vm_area_struct *)mas_find(&mas, end - 1)) != nullptr);
	tlb_finish_mmu(&tlb);
}

void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   struct zap_details *details)
{
	struct mm_struct *mm = vma->vm_mm;
	struct mmu_gather tlb;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	unmap_single_vma(&tlb, vma, address, address + size, details);
	tlb_finish_mmu(&tlb);
}

void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size)
{
	if (!vma || address < vma->vm_start || address + size > vma->vm_end || !(vma->vm_flags & VM_PFNMAP))
		return;
	zap_page_range_single(vma, address, size, nullptr);
}

} // extern "C"

static void unmap_mapping_range_tree(struct rb_root_cached *root, unsigned long first_index,
				     unsigned long last_index, struct zap_details *details)
{
	struct vm_area_struct *vma;

	vma_interval_tree_foreach(vma, root, first_index, last_index) {
		unsigned long vba = vma->vm_pgoff;
		unsigned long vea = vba + vma_pages(vma) - 1;
		unsigned long zba = first_index > vba ? first_index : vba;
		unsigned long zea = last_index < vea ? last_index : vea;

		zap_page_range_single(vma, ((zba - vba) << PAGE_SHIFT) + vma->vm_start, (zea - zba + 1) << PAGE_SHIFT,
				      details);
	}
}

extern "C" {

void unmap_mapping_folio(struct folio *folio)
{
	struct address_space *mapping = folio->mapping;
	struct zap_details details = {};
	unsigned long first_index = folio->index;
	unsigned long last_index = folio->index + folio_nr_pages(folio) - 1;

	BUG_ON(!folio_test_locked(folio));
	details.even_cows = false;
	details.single_folio = folio;
	details.zap_flags = ZAP_FLAG_DROP_MARKER;

	down_read(&mapping->i_mmap_rwsem);
	if (unlikely(!RB_EMPTY_ROOT(&mapping->i_mmap.rb_root)))
		unmap_mapping_range_tree(&mapping->i_mmap, first_index, last_index, &details);
	up_read(&mapping->i_mmap_rwsem);
}

void unmap_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long nr, bool even_cows)
{
	struct zap_details details = {};
	// Page indices are 32 bits wide whatever long is.
	u32 first_index = (u32)start;
	u32 last_index = (u32)(start + nr - 1);

	details.even_cows = even_cows;
	if (last_index < first_index)
		last_index = (u32)-1;

	down_read(&mapping->i_mmap_rwsem);
	if (unlikely(!RB_EMPTY_ROOT(&mapping->i_mmap.rb_root)))
		unmap_mapping_range_tree(&mapping->i_mmap, first_index, last_index, &details);
	up_read(&mapping->i_mmap_rwsem);
}

void unmap_mapping_range(struct address_space *mapping, loff_t const holebegin, loff_t const holelen,
			 int even_cows)
{
	u32 hba = (u32)((u64)holebegin >> PAGE_SHIFT);
	u32 hlen = (u32)(((u64)holelen + PAGE_SIZE - 1) >> PAGE_SHIFT);

	// A hole past the last index is clipped to the end of the index space.
	if (sizeof(holelen) > sizeof(hlen)) {
		u64 holeend = ((u64)holebegin + (u64)holelen + PAGE_SIZE - 1) >> PAGE_SHIFT;
		if (holeend & ~(u64)0xffffffffULL)
			hlen = (u32)(0 - hba);
	}
	unmap_mapping_pages(mapping, hba, hlen, even_cows != 0);
}

} // extern "C"

static void free_pte_range(struct mmu_gather *tlb, pmd_t *pmd, unsigned long addr)
{
	struct page *token = pmd_page(pmd);

	pmd_clear(pmd);
	pgtable_pte_page_dtor(token);
	if (pte_free_tlb(tlb, token, addr))
		tlb_flush_mmu(tlb);
	atomic_long_sub(PTRS_PER_PTE * sizeof(pte_t), &tlb->mm->pgtables_bytes);
}

extern "C" {

void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	unsigned long next;

	addr &= PMD_MASK;
	if (addr < floor) {
		addr += PMD_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= PMD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PMD_SIZE;
	if (addr > end - 1)
		return;

	pgd_t *pgd = pgd_offset(tlb->mm, addr);
	do {
		unsigned long start = addr;

		next = pgd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd, addr), addr), addr);
		if (!pmd_none_or_clear_bad(pmd))
			free_pte_range(tlb, pmd, addr);

		// The folded levels above have no table of their own.
		start &= PMD_MASK;
		if (start < floor)
			continue;
		if (ceiling) {
			unsigned long c = ceiling & PMD_MASK;
			if (!c || next - 1 > c - 1)
				continue;
		}
		tlb_flush_pud_range(tlb, start, PAGE_SIZE);
		tlb->freed_tables = 1;
	} while (pgd++, addr = next, addr != end);
}

void free_pgtables(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma,
		   unsigned long floor, unsigned long ceiling)
{
	MA_STATE(mas, mt, vma->vm_end, vma->vm_end);

	do {
		unsigned long addr = vma->vm_start;
		struct vm_area_struct *next = (struct vm_area_struct *)mas_find(&mas, ceiling - 1);

		// Hidden from the reverse maps and truncation before the tables go.
		unlink_anon_vmas(vma);
		unlink_file_vma(vma);
		while (next && next->vm_start <= vma->vm_end + PMD_SIZE) {
			vma = next;
			next = (struct vm_area_struct *)mas_find(&mas, ceiling - 1);
			unlink_anon_vmas(vma);
			unlink_file_vma(vma);
		}
		free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		vma = next;
	} while (vma);
}

} // extern "C"

/*
 * Inserting pages and raw frames into user mappings.
 */
static int validate_page_before_insert(struct page *page)
{
	if (PageAnon(page) || PageSlab(compound_head(page)) || page_has_type(page))
		return -EINVAL;
	flush_dcache_page(page);
	return 0;
}

// An inserted page counts like a file page.
static int insert_page_into_pte_locked(struct vm_area_struct *vma, pte_t *pte, unsigned long addr,
				       struct page *page, pgprot_t prot)
{
	if (!pte_none(ptep_get(pte)))
		return -EBUSY;
	get_page(page);
	add_mm_counter_fast(vma->vm_mm, mm_counter_file(page), 1);
	page_add_file_rmap(page, vma, false);
	set_pte_at(vma->vm_mm, addr, pte, (pte_t)(page_to_pfn(page) << PAGE_SHIFT) | prot);
	return 0;
}

static int insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page, pgprot_t prot)
{
	spinlock_t *ptl;
	pte_t *pte;
	int retval = validate_page_before_insert(page);

	if (retval)
		return retval;
	pte = get_locked_pte(vma->vm_mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	retval = insert_page_into_pte_locked(vma, pte, addr, page, prot);
	pte_unmap_unlock(pte, ptl);
	return retval;
}

static inline void vma_set_mixedmap(struct vm_area_struct *vma)
{
	// The caller holds mmap_lock for writing the first time.
	if (!(vma->vm_flags & VM_MIXEDMAP)) {
		BUG_ON(vma->vm_flags & VM_PFNMAP);
		vma->vm_flags |= VM_MIXEDMAP;
	}
}

static vm_fault_t insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot,
			     bool mkwrite)
{
	struct mm_struct *mm = vma->vm_mm;
	pte_t *pte, entry;
	spinlock_t *ptl;

	pte = get_locked_pte(mm, addr, &ptl);
	if (!pte)
		return VM_FAULT_OOM;
	entry = ptep_get(pte);
	if (!pte_none(entry)) {
		if (mkwrite) {
			// Only our own frame is made writable; anything else is left.
			if (pte_pfn(entry) != pfn) {
				WARN_ON_ONCE(pte_pfn(entry) != zero_pfn);
				goto out_unlock;
			}
			entry |= L_PTE_YOUNG | L_PTE_DIRTY;
			if (vma->vm_flags & VM_WRITE)
				entry &= ~L_PTE_RDONLY;
			ptep_set_access_flags(vma, addr, pte, entry, 1);
		}
		goto out_unlock;
	}
	entry = (pte_t)(pfn << PAGE_SHIFT) | prot;
	if (mkwrite) {
		entry |= L_PTE_YOUNG | L_PTE_DIRTY;
		if (vma->vm_flags & VM_WRITE)
			entry &= ~L_PTE_RDONLY;
	}
	set_pte_at(mm, addr, pte, entry);
out_unlock:
	pte_unmap_unlock(pte, ptl);
	return VM_FAULT_NOPAGE;
}

static vm_fault_t __vm_insert_mixed(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn, pgprot_t pgprot,
				    bool mkwrite)
{
	unsigned long frame = pfn_t_to_pfn(pfn);

	BUG_ON(!(vma->vm_flags & VM_MIXEDMAP) && frame != zero_pfn);
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	if (pfn_valid(frame)) {
		int err = insert_page(vma, addr, pfn_to_page(frame), pgprot);
		if (err == -ENOMEM)
			return VM_FAULT_OOM;
		if (err < 0 && err != -EBUSY)
			return VM_FAULT_SIGBUS;
		return VM_FAULT_NOPAGE;
	}
	return insert_pfn(vma, addr, frame, pgprot, mkwrite);
}

extern "C" {

int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (!page_ref_count(page))
		return -EINVAL;
	vma_set_mixedmap(vma);
	return insert_page(vma, addr, page, vma->vm_page_prot);
}

// Each table is allocated once and its lock taken once per 8 pages.
int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages, unsigned long *num)
	__no_thread_safety_analysis
{
	const unsigned long end_addr = addr + (*num * PAGE_SIZE) - 1;
	constexpr unsigned long batch_size = 8;
	struct mm_struct *mm = vma->vm_mm;
	unsigned long remaining = *num;
	int ret = 0;

	if (addr < vma->vm_start || end_addr >= vma->vm_end)
		return -EFAULT;
	vma_set_mixedmap(vma);

	while (remaining) {
		pmd_t *pmd = mm_find_pmd(mm, addr);
		if (pte_alloc(mm, pmd)) {
			ret = -ENOMEM;
			break;
		}
		unsigned long pages_to_write_in_pmd = PTRS_PER_PTE - pte_index(addr);
		if (pages_to_write_in_pmd > remaining)
			pages_to_write_in_pmd = remaining;

		while (pages_to_write_in_pmd) {
			const unsigned long batch = pages_to_write_in_pmd < batch_size ? pages_to_write_in_pmd : batch_size;
			spinlock_t *pte_lock;
			pte_t *start_pte = pte_offset_map_lock(mm, pmd, addr, &pte_lock);
			pte_t *pte = start_pte;

			for (unsigned long pte_idx = 0; pte_idx < batch; ++pte_idx) {
				struct page *page = *pages;
				int err = !page_ref_count(page) ? -EINVAL : validate_page_before_insert(page);

				if (!err)
					err = insert_page_into_pte_locked(vma, pte, addr, page, vma->vm_page_prot);
				if (unlikely(err)) {
					pte_unmap_unlock(start_pte, pte_lock);
					remaining -= pte_idx;
					*num = remaining;
					return err;
				}
				pte++;
				pages++;
				addr += PAGE_SIZE;
			}
			pte_unmap_unlock(start_pte, pte_lock);
			pages_to_write_in_pmd -= batch;
			remaining -= batch;
		}
	}
	*num = remaining;
	return ret;
}

} // extern "C"

static int __vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num,
			  unsigned long offset)
{
	unsigned long count = vma_pages(vma);
	unsigned long uaddr = vma->vm_start;

	if (offset >= num)
		return -ENXIO;
	if (count > num - offset)
		return -ENXIO;
	for (unsigned long i = 0; i < count; i++) {
		int ret = vm_insert_page(vma, uaddr, pages[offset + i]);
		if (ret < 0)
			return ret;
		uaddr += PAGE_SIZE;
	}
	return 0;
}

extern "C" {

int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, vma->vm_pgoff);
}

int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, 0);
}

vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t pgprot)
{
	// Exactly one of the two; a raw-frame map is never copy-on-write.
	BUG_ON(!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)));
	BUG_ON((vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) == (VM_PFNMAP | VM_MIXEDMAP));
	BUG_ON((vma->vm_flags & VM_PFNMAP) && (vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE);
	BUG_ON((vma->vm_flags & VM_MIXEDMAP) && pfn_valid(pfn));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	return insert_pfn(vma, addr, pfn, pgprot, false);
}

vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return vmf_insert_pfn_prot(vma, addr, pfn, vma->vm_page_prot);
}

vm_fault_t vmf_insert_mixed_prot(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn, pgprot_t pgprot)
{
	return __vm_insert_mixed(vma, addr, pfn, pgprot, false);
}

vm_fault_t vmf_insert_mixed(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn)
{
	return __vm_insert_mixed(vma, addr, pfn, vma->vm_page_prot, false);
}

vm_fault_t vmf_insert_mixed_mkwrite(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn)
{
	return __vm_insert_mixed(vma, addr, pfn, vma->vm_page_prot, true);
}

} // extern "C"

static int remap_pte_range(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, unsigned long end,
			   unsigned long pfn, pgprot_t prot)
{
	spinlock_t *ptl;
	pte_t *pte, *mapped;

	if (pte_alloc(mm, pmd))
		return -ENOMEM;
	mapped = pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	do {
		set_pte_at(mm, addr, pte, (pte_t)(pfn << PAGE_SHIFT) | prot);
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	pte_unmap_unlock(mapped, ptl);
	return 0;
}

static int remap_pfn_range_notrack_inner(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
					 unsigned long size, pgprot_t prot)
{
	unsigned long next, end = addr + PAGE_ALIGN(size);
	struct mm_struct *mm = vma->vm_mm;
	int err;

	if (WARN_ON_ONCE(addr & ~PAGE_MASK))
		return -EINVAL;
	// A private writable map must be remapped whole: vm_pgoff tells its
	// frames from the pages later copied on write.
	if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE) {
		if (addr != vma->vm_start || end != vma->vm_end)
			return -EINVAL;
		vma->vm_pgoff = pfn;
	}
	vma->vm_flags |= VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP;

	BUG_ON(addr >= end);
	pfn -= addr >> PAGE_SHIFT;
	flush_cache_range(vma, addr, end);
	do {
		next = pgd_addr_end(addr, end);
		err = remap_pte_range(mm, mm_find_pmd(mm, addr), addr, next, pfn + (addr >> PAGE_SHIFT), prot);
		if (err)
			return err;
	} while (addr = next, addr != end);
	return 0;
}

extern "C" {

int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
			    pgprot_t prot)
{
	int error = remap_pfn_range_notrack_inner(vma, addr, pfn, size, prot);

	if (!error)
		return 0;
	// Nothing of a failed remap stays mapped (a misaligned one mapped nothing).
	if (!(addr & ~PAGE_MASK))
		zap_page_range_single(vma, addr, PAGE_ALIGN(size), nullptr);
	return error;
}

int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    pgprot_t prot)
{
	return remap_pfn_range_notrack(vma, addr, pfn, size, prot);
}

int vm_iomap_memory(struct vm_area_struct *vma, phys_addr_t start, unsigned long len)
{
	u32 start32 = (u32)start;
	unsigned long vm_len, pfn, pages;

	if ((u32)(start32 + len) < start32)
		return -EINVAL;
	len += start32 & ~PAGE_MASK;
	pfn = start32 >> PAGE_SHIFT;
	pages = (len + ~PAGE_MASK) >> PAGE_SHIFT;
	if (pfn + pages < pfn)
		return -EINVAL;
	if (vma->vm_pgoff > pages)
		return -EINVAL;
	pfn += vma->vm_pgoff;
	pages -= vma->vm_pgoff;
	vm_len = vma->vm_end - vma->vm_start;
	if (vm_len >> PAGE_SHIFT > pages)
		return -EINVAL;
	return remap_pfn_range(vma, vma->vm_start, pfn, vm_len, vma->vm_page_prot);
}

} // extern "C"


/*
 * The generic page-fault handler: the lock-and-find of the fault path, the
 * PTE state machine, and anonymous, file-backed and write-protect faults.
 */
#include <telvo/extable.h>
#include <telvo/highmem.h>
#include <telvo/string.h>
#include <asm/ptrace.h>
#include <telvo/init.h>

extern "C" {
/*
 * TODO: the kernel page-table construction owns the zero page; until it
 * does, one page of the kernel's data stands in.
 */
alignas(PAGE_SIZE) u8 empty_zero_page[PAGE_SIZE];
void flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long pfn);
unsigned long fault_around_bytes = 65536;
}

static int __init init_zero_pfn(void)
{
	zero_pfn = __pa(empty_zero_page) >> PAGE_SHIFT;
	return 0;
}
early_initcall(init_zero_pfn);

#define MMF_UNSTABLE 22

namespace {

inline bool mm_unstable(struct mm_struct *mm) { return test_bit(MMF_UNSTABLE, &mm->flags); }
inline bool vma_is_anonymous(struct vm_area_struct *vma) { return !vma->vm_ops; }
inline pte_t pte_mkyoung(pte_t pte) { return pte | L_PTE_YOUNG; }
inline pte_t pte_mkdirty(pte_t pte) { return pte | L_PTE_DIRTY; }
inline pte_t pte_mkwrite(pte_t pte) { return pte & ~L_PTE_RDONLY; }
inline bool pte_write(pte_t pte) { return !(pte & L_PTE_RDONLY); }
inline pte_t maybe_mkwrite(pte_t pte, struct vm_area_struct *vma)
{
	return (vma->vm_flags & VM_WRITE) ? pte_mkwrite(pte) : pte;
}
inline pte_t mk_pte(struct page *page, pgprot_t prot) { return (pte_t)(page_to_pfn(page) << PAGE_SHIFT) | prot; }

// The caches do not alias: the user address needs no colour of its own.
inline void clear_user_highpage(struct page *page, unsigned long vaddr)
{
	void *kaddr = kmap_local_page(page);
	memset(kaddr, 0, PAGE_SIZE);
	kunmap_local(kaddr);
}
inline void copy_user_highpage(struct page *to, struct page *from, unsigned long vaddr,
			       struct vm_area_struct *vma)
{
	void *kto = kmap_local_page(to);
	void *kfrom = kmap_local_page(from);
	memcpy(kto, kfrom, PAGE_SIZE);
	kunmap_local(kfrom);
	kunmap_local(kto);
}

// A kernel fault may sleep for the mmap lock only where it can recover.
bool get_mmap_lock_carefully(struct mm_struct *mm, struct pt_regs *regs) __no_thread_safety_analysis
{
	if (likely(down_read_trylock(&mm->mmap_lock)))
		return true;
	if (regs && !user_mode(regs) && !search_exception_tables(instruction_pointer(regs)))
		return false;
	return !down_read_killable(&mm->mmap_lock);
}

bool upgrade_mmap_lock_carefully(struct mm_struct *mm, struct pt_regs *regs) __no_thread_safety_analysis
{
	up_read(&mm->mmap_lock);
	if (regs && !user_mode(regs) && !search_exception_tables(instruction_pointer(regs)))
		return false;
	return !down_write_killable(&mm->mmap_lock);
}

// Allocates a page, zeroed for the user address, for a private mapping.
struct page *alloc_user_page(struct vm_area_struct *vma, unsigned long addr, bool zero)
{
	struct page *page = alloc_page(GFP_HIGHUSER_MOVABLE);
	if (page && zero)
		clear_user_highpage(page, addr);
	return page;
}

vm_fault_t do_anonymous_page(struct vm_fault *vmf) __no_thread_safety_analysis
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;
	pte_t entry;

	if (vma->vm_flags & VM_SHARED)
		return VM_FAULT_SIGBUS;
	if (pte_alloc(mm, vmf->pmd))
		return VM_FAULT_OOM;

	if (!(vmf->flags & FAULT_FLAG_WRITE)) {
		entry = (pte_t)(zero_pfn << PAGE_SHIFT) | vma->vm_page_prot;
		vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
		vm_fault_t ret = 0;
		if (!pte_none(ptep_get(vmf->pte)))
			goto unlock;
		if (mm_unstable(mm)) {
			ret = VM_FAULT_SIGBUS;
			goto unlock;
		}
		// TODO: userfaultfd missing-page events (VM_UFFD_MISSING) with userfaultfd.
		set_pte_at(mm, vmf->address, vmf->pte, entry);
	unlock:
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return ret;
	}

	if (anon_vma_prepare(vma))
		return VM_FAULT_OOM;
	page = alloc_user_page(vma, vmf->address, true);
	if (!page)
		return VM_FAULT_OOM;
	// TODO: the memory-cgroup charge with memory cgroups.
	// The zeroing is visible before the page is.
	smp_wmb();
	SetPageUptodate(page);

	entry = mk_pte(page, vma->vm_page_prot);
	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(pte_mkdirty(entry));

	vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (!pte_none(ptep_get(vmf->pte)) || mm_unstable(mm)) {
		vm_fault_t ret = pte_none(ptep_get(vmf->pte)) ? VM_FAULT_SIGBUS : 0;
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		put_page(page);
		return ret;
	}
	add_mm_counter_fast(mm, MM_ANONPAGES, 1);
	page_add_new_anon_rmap(page, vma, vmf->address);
	lru_cache_add_inactive_or_unevictable(page, vma);
	set_pte_at(mm, vmf->address, vmf->pte, entry);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return 0;
}

void free_prealloc_pte(struct vm_fault *vmf)
{
	if (vmf->prealloc_pte) {
		pte_free(vmf->vma->vm_mm, vmf->prealloc_pte);
		vmf->prealloc_pte = nullptr;
	}
}

// The table is allocated before the page is locked: allocating under a page lock could wait on writeback.
vm_fault_t prealloc_table(struct vm_fault *vmf)
{
	if (pmd_none(vmf->pmd) && !vmf->prealloc_pte) {
		vmf->prealloc_pte = pte_alloc_one(vmf->vma->vm_mm);
		if (!vmf->prealloc_pte)
			return VM_FAULT_OOM;
	}
	return 0;
}

constexpr vm_fault_t FAULT_STOP = VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY;

vm_fault_t __do_fault(struct vm_fault *vmf)
{
	vm_fault_t ret = prealloc_table(vmf);
	if (ret)
		return ret;
	ret = vmf->vma->vm_ops->fault(vmf);
	if (unlikely(ret & (FAULT_STOP | VM_FAULT_DONE_COW)))
		return ret;
	if (!(ret & VM_FAULT_LOCKED))
		lock_page(vmf->page);
	return ret;
}

vm_fault_t do_fault_around(struct vm_fault *vmf)
{
	unsigned long nr_pages = READ_ONCE(fault_around_bytes) >> PAGE_SHIFT;
	unsigned long address = vmf->address;
	struct vm_area_struct *vma = vmf->vma;
	unsigned long start = address & ~(nr_pages * PAGE_SIZE - 1);

	if (start < vma->vm_start)
		start = vma->vm_start;
	unsigned long off = ((address - start) >> PAGE_SHIFT) & (PTRS_PER_PTE - 1);
	unsigned long start_pgoff = vmf->pgoff - off;
	unsigned long end_pgoff = start_pgoff - ((start >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)) + PTRS_PER_PTE - 1;
	end_pgoff = min(end_pgoff, vma->vm_pgoff + vma_pages(vma) - 1);
	end_pgoff = min(end_pgoff, start_pgoff + nr_pages - 1);

	vm_fault_t ret = prealloc_table(vmf);
	if (ret)
		return ret;
	return vma->vm_ops->map_pages(vmf, start_pgoff, end_pgoff);
}

vm_fault_t do_read_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret;

	// TODO: userfaultfd write protection (VM_UFFD_WP) with userfaultfd.
	if (vma->vm_ops->map_pages && (READ_ONCE(fault_around_bytes) >> PAGE_SHIFT) > 1) {
		ret = do_fault_around(vmf);
		if (ret)
			return ret;
	}
	ret = __do_fault(vmf);
	if (unlikely(ret & FAULT_STOP))
		return ret;
	ret |= finish_fault(vmf);
	unlock_page(vmf->page);
	if (unlikely(ret & FAULT_STOP))
		put_page(vmf->page);
	return ret;
}

vm_fault_t do_cow_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret;

	if (anon_vma_prepare(vma))
		return VM_FAULT_OOM;
	vmf->cow_page = alloc_user_page(vma, vmf->address, false);
	if (!vmf->cow_page)
		return VM_FAULT_OOM;
	ret = __do_fault(vmf);
	if (unlikely(ret & FAULT_STOP)) {
		put_page(vmf->cow_page);
		return ret;
	}
	if (ret & VM_FAULT_DONE_COW)
		return ret;
	copy_user_highpage(vmf->cow_page, vmf->page, vmf->address, vma);
	smp_wmb();
	SetPageUptodate(vmf->cow_page);
	ret |= finish_fault(vmf);
	unlock_page(vmf->page);
	put_page(vmf->page);
	if (unlikely(ret & FAULT_STOP))
		put_page(vmf->cow_page);
	return ret;
}

vm_fault_t do_page_mkwrite(struct vm_fault *vmf)
{
	struct page *page = vmf->page;
	unsigned int old_flags = vmf->flags;
	vm_fault_t ret;

	vmf->flags = FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE;
	// A swap file's pages are never made writable through a mapping.
	if (vmf->vma->vm_file && (file_inode(vmf->vma->vm_file)->i_flags & 0x100))
		return VM_FAULT_SIGBUS;
	ret = vmf->vma->vm_ops->page_mkwrite(vmf);
	vmf->flags = old_flags;
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))
		return ret;
	if (unlikely(!(ret & VM_FAULT_LOCKED))) {
		lock_page(page);
		if (!page->mapping) {
			unlock_page(page);
			return 0;
		}
		ret |= VM_FAULT_LOCKED;
	}
	return ret;
}

// TODO: file times on a shared write (file_update_time) and dirty throttling with the write path.
vm_fault_t fault_dirty_shared_page(struct vm_fault *vmf)
{
	set_page_dirty(vmf->page);
	unlock_page(vmf->page);
	return 0;
}

vm_fault_t do_shared_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret, tmp;

	ret = __do_fault(vmf);
	if (unlikely(ret & FAULT_STOP))
		return ret;
	if (vma->vm_ops->page_mkwrite) {
		unlock_page(vmf->page);
		tmp = do_page_mkwrite(vmf);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			put_page(vmf->page);
			return tmp;
		}
	}
	ret |= finish_fault(vmf);
	if (unlikely(ret & FAULT_STOP)) {
		unlock_page(vmf->page);
		put_page(vmf->page);
		return ret;
	}
	ret |= fault_dirty_shared_page(vmf);
	return ret;
}

void wp_page_reuse(struct vm_fault *vmf) __no_thread_safety_analysis
{
	struct vm_area_struct *vma = vmf->vma;
	pte_t entry;

	flush_cache_page(vma, vmf->address, pte_pfn(vmf->orig_pte));
	entry = pte_mkyoung(vmf->orig_pte);
	entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	ptep_set_access_flags(vma, vmf->address, vmf->pte, entry, 1);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	count_vm_event(PGREUSE);
}

vm_fault_t wp_page_copy(struct vm_fault *vmf) __no_thread_safety_analysis
{
	const bool unshare = vmf->flags & FAULT_FLAG_UNSHARE;
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *old_page = vmf->page, *new_page, *release;
	bool copied = false;

	if (unlikely(anon_vma_prepare(vma)))
		goto oom;
	if (pte_pfn(vmf->orig_pte) == zero_pfn) {
		new_page = alloc_user_page(vma, vmf->address, true);
		if (!new_page)
			goto oom;
	} else {
		new_page = alloc_user_page(vma, vmf->address, false);
		if (!new_page)
			goto oom;
		if (old_page) {
			copy_user_highpage(new_page, old_page, vmf->address, vma);
		} else {
			// TODO: the user-address copy of a raw frame; a zeroed page until it exists.
			clear_user_highpage(new_page, vmf->address);
		}
	}
	// TODO: the memory-cgroup charge with memory cgroups.
	smp_wmb();
	SetPageUptodate(new_page);

	vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (likely(ptep_get(vmf->pte) == vmf->orig_pte)) {
		if (old_page && !PageAnon(old_page)) {
			add_mm_counter_fast(mm, mm_counter_file(old_page), -1);
			add_mm_counter_fast(mm, MM_ANONPAGES, 1);
		} else if (!old_page) {
			add_mm_counter_fast(mm, MM_ANONPAGES, 1);
		}
		flush_cache_page(vma, vmf->address, pte_pfn(vmf->orig_pte));
		pte_t entry = mk_pte(new_page, vma->vm_page_prot);
		if (!unshare)
			entry = maybe_mkwrite(pte_mkdirty(entry), vma);
		// No CPU may see the old and the new page at once.
		ptep_clear_flush(vma, vmf->address, vmf->pte);
		page_add_new_anon_rmap(new_page, vma, vmf->address);
		lru_cache_add_inactive_or_unevictable(new_page, vma);
		set_pte_at(mm, vmf->address, vmf->pte, entry);
		if (old_page)
			page_remove_rmap(old_page, vma, false);
		release = old_page;
		copied = true;
	} else {
		release = new_page;
	}
	if (release)
		put_page(release);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	if (old_page)
		put_page(old_page);
	return copied && !unshare ? VM_FAULT_WRITE : 0;
oom:
	if (old_page)
		put_page(old_page);
	return VM_FAULT_OOM;
}

vm_fault_t wp_pfn_shared(struct vm_fault *vmf) __no_thread_safety_analysis
{
	struct vm_area_struct *vma = vmf->vma;

	if (vma->vm_ops && vma->vm_ops->pfn_mkwrite) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vmf->flags |= FAULT_FLAG_MKWRITE;
		vm_fault_t ret = vma->vm_ops->pfn_mkwrite(vmf);
		if (ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))
			return ret;
		return finish_mkwrite_fault(vmf);
	}
	wp_page_reuse(vmf);
	return VM_FAULT_WRITE;
}

vm_fault_t wp_page_shared(struct vm_fault *vmf) __no_thread_safety_analysis
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret = VM_FAULT_WRITE;

	get_page(vmf->page);
	if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vm_fault_t tmp = do_page_mkwrite(vmf);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			put_page(vmf->page);
			return tmp;
		}
		tmp = finish_mkwrite_fault(vmf);
		if (unlikely(tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))) {
			unlock_page(vmf->page);
			put_page(vmf->page);
			return tmp;
		}
	} else {
		wp_page_reuse(vmf);
		lock_page(vmf->page);
	}
	ret |= fault_dirty_shared_page(vmf);
	put_page(vmf->page);
	return ret;
}

vm_fault_t handle_pte_fault(struct vm_fault *vmf) __no_thread_safety_analysis
{
	struct vm_area_struct *vma = vmf->vma;
	pte_t entry;

	if (pmd_none(vmf->pmd)) {
		vmf->pte = nullptr;
		vmf->flags &= ~FAULT_FLAG_ORIG_PTE_VALID;
	} else {
		vmf->pte = pte_offset_map(vmf->pmd, vmf->address);
		vmf->orig_pte = ptep_get(vmf->pte);
		vmf->flags |= FAULT_FLAG_ORIG_PTE_VALID;
		if (pte_none(vmf->orig_pte)) {
			pte_unmap(vmf->pte);
			vmf->pte = nullptr;
		}
	}

	if (!vmf->pte)
		return vma_is_anonymous(vma) ? do_anonymous_page(vmf) : do_fault(vmf);

	if (!pte_present(vmf->orig_pte)) {
		// TODO: swap-in and migration waits come with swap; no such entry is made yet.
		pte_unmap(vmf->pte);
		return VM_FAULT_SIGBUS;
	}

	vmf->ptl = pte_lockptr(vma->vm_mm, vmf->pmd);
	spin_lock(vmf->ptl);
	entry = vmf->orig_pte;
	if (unlikely(ptep_get(vmf->pte) != entry))
		goto unlock;
	if (vmf->flags & (FAULT_FLAG_WRITE | FAULT_FLAG_UNSHARE)) {
		if (!pte_write(entry))
			return do_wp_page(vmf);
		if (vmf->flags & FAULT_FLAG_WRITE)
			entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	if (!ptep_set_access_flags(vma, vmf->address, vmf->pte, entry, vmf->flags & FAULT_FLAG_WRITE)) {
		// Spurious for this CPU: its TLB still holds the old entry.
		if (!(vmf->flags & FAULT_FLAG_TRIED) && (vmf->flags & FAULT_FLAG_WRITE))
			flush_tlb_page(vma, vmf->address);
	}
unlock:
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return 0;
}

vm_fault_t __handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	struct vm_fault vmf = {};
	struct mm_struct *mm = vma->vm_mm;

	vmf.vma = vma;
	vmf.address = address & PAGE_MASK;
	vmf.real_address = address;
	vmf.flags = flags;
	vmf.pgoff = vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT);
	if (vma->vm_file && vma->vm_file->f_mapping)
		vmf.gfp_mask = mapping_gfp_mask(vma->vm_file->f_mapping) | __GFP_FS | __GFP_IO;
	else
		vmf.gfp_mask = GFP_KERNEL;
	pgd_t *pgd = pgd_offset(mm, address);
	vmf.pud = pud_offset(p4d_offset(pgd, address), address);
	vmf.pmd = pmd_offset(vmf.pud, address);
	return handle_pte_fault(&vmf);
}

} // namespace

extern "C" {

vm_fault_t do_fault(struct vm_fault *vmf) __no_thread_safety_analysis
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret;

	if (!vma->vm_ops->fault) {
		if (pmd_none(vmf->pmd))
			ret = VM_FAULT_SIGBUS;
		else {
			vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
			ret = pte_none(ptep_get(vmf->pte)) ? VM_FAULT_SIGBUS : VM_FAULT_NOPAGE;
			pte_unmap_unlock(vmf->pte, vmf->ptl);
		}
	} else if (!(vmf->flags & FAULT_FLAG_WRITE))
		ret = do_read_fault(vmf);
	else if (!(vma->vm_flags & VM_SHARED))
		ret = do_cow_fault(vmf);
	else
		ret = do_shared_fault(vmf);
	free_prealloc_pte(vmf);
	return ret;
}

void do_set_pte(struct vm_fault *vmf, struct page *page, unsigned long addr)
{
	struct vm_area_struct *vma = vmf->vma;
	bool write = vmf->flags & FAULT_FLAG_WRITE;
	pte_t entry = mk_pte(page, vma->vm_page_prot);

	if (write)
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	if (write && !(vma->vm_flags & VM_SHARED)) {
		add_mm_counter_fast(vma->vm_mm, MM_ANONPAGES, 1);
		page_add_new_anon_rmap(page, vma, addr);
		lru_cache_add_inactive_or_unevictable(page, vma);
	} else {
		add_mm_counter_fast(vma->vm_mm, mm_counter_file(page), 1);
		page_add_file_rmap(page, vma, false);
	}
	set_pte_at(vma->vm_mm, addr, vmf->pte, entry);
}

vm_fault_t finish_fault(struct vm_fault *vmf) __no_thread_safety_analysis
{
	struct vm_area_struct *vma = vmf->vma;
	struct page *page;
	vm_fault_t ret;

	if ((vmf->flags & FAULT_FLAG_WRITE) && !(vma->vm_flags & VM_SHARED))
		page = vmf->cow_page;
	else
		page = vmf->page;
	if (!(vma->vm_flags & VM_SHARED) && mm_unstable(vma->vm_mm))
		return VM_FAULT_SIGBUS;
	if (pmd_none(vmf->pmd)) {
		if (vmf->prealloc_pte)
			pmd_install(vma->vm_mm, vmf->pmd, &vmf->prealloc_pte);
		else if (unlikely(__pte_alloc(vma->vm_mm, vmf->pmd)))
			return VM_FAULT_OOM;
	}
	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	pte_t cur = ptep_get(vmf->pte);
	bool changed = (vmf->flags & FAULT_FLAG_ORIG_PTE_VALID) ? cur != vmf->orig_pte : !pte_none(cur);
	if (likely(!changed)) {
		do_set_pte(vmf, page, vmf->address);
		ret = 0;
	} else {
		ret = VM_FAULT_NOPAGE;
	}
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return ret;
}

vm_fault_t finish_mkwrite_fault(struct vm_fault *vmf) __no_thread_safety_analysis
{
	WARN_ON_ONCE(!(vmf->vma->vm_flags & VM_SHARED));
	vmf->pte = pte_offset_map_lock(vmf->vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (ptep_get(vmf->pte) != vmf->orig_pte) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return VM_FAULT_NOPAGE;
	}
	wp_page_reuse(vmf);
	return 0;
}

vm_fault_t do_wp_page(struct vm_fault *vmf) __no_thread_safety_analysis
{
	const bool unshare = vmf->flags & FAULT_FLAG_UNSHARE;
	struct vm_area_struct *vma = vmf->vma;

	// TODO: the pending-flush check of userfaultfd write protection, with userfaultfd.
	vmf->page = vm_normal_page(vma, vmf->address, vmf->orig_pte);
	if (!vmf->page) {
		if (unshare) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return 0;
		}
		if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
			return wp_pfn_shared(vmf);
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return wp_page_copy(vmf);
	}

	struct page *page = vmf->page;
	if (PageAnon(page)) {
		struct folio *folio = page_folio(page);
		bool swapcache = folio_test_swapbacked(folio) && (folio->flags & (1UL << PG_swapcache));

		if (PageMappedToDisk(page))
			goto reuse;
		if (folio_ref_count(folio) > 3)
			goto copy;
		if (!folio_test_lru(folio))
			lru_add_drain();
		if (folio_ref_count(folio) > 1 + (int)swapcache)
			goto copy;
		if (!folio_trylock(folio))
			goto copy;
		// TODO: free the swap slot of a swap-cache folio (folio_free_swap) with swap.
		if (folio_ref_count(folio) != 1) {
			folio_unlock(folio);
			goto copy;
		}
		page_move_anon_rmap(page, vma);
		folio_unlock(folio);
	reuse:
		if (unshare) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return 0;
		}
		wp_page_reuse(vmf);
		return VM_FAULT_WRITE;
	}
	if (unshare) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return 0;
	}
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
		return wp_page_shared(vmf);
copy:
	get_page(page);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return wp_page_copy(vmf);
}

struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long addr, struct pt_regs *regs)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma;

	if (!get_mmap_lock_carefully(mm, regs))
		return nullptr;
	vma = find_vma(mm, addr);
	if (likely(vma && vma->vm_start <= addr))
		return vma;
	if (!vma || !(vma->vm_flags & VM_GROWSDOWN)) {
		up_read(&mm->mmap_lock);
		return nullptr;
	}
	// Growing the stack changes the tree: the write lock.
	if (!upgrade_mmap_lock_carefully(mm, regs))
		return nullptr;
	vma = find_vma(mm, addr);
	if (!vma)
		goto fail;
	if (vma->vm_start <= addr)
		goto success;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		goto fail;
	if (expand_stack_locked(vma, addr))
		goto fail;
success:
	downgrade_write(&mm->mmap_lock);
	return vma;
fail:
	up_write(&mm->mmap_lock);
	return nullptr;
}

vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			   struct pt_regs *regs)
{
	struct task_struct *tsk = current;
	vm_fault_t ret;

	__set_current_state(TASK_RUNNING);
	count_vm_event(PGFAULT);
	// TODO: the memory-cgroup event and user-fault scope with memory cgroups.
	check_sync_rss_stat(tsk);

	ret = __handle_mm_fault(vma, address, flags);

	if (ret & (VM_FAULT_ERROR | VM_FAULT_RETRY))
		return ret;
	if ((ret & VM_FAULT_MAJOR) || (flags & FAULT_FLAG_TRIED))
		tsk->maj_flt++;
	else
		tsk->min_flt++;
	// TODO: the software perf events of faults, with perf.
	return ret;
}

void mmap_read_unlock(struct mm_struct *mm) __no_thread_safety_analysis
{
	up_read(&mm->mmap_lock);
}

} // extern "C"

/*
 * The fault-around window ("fault_around_bytes"): a power of two from one
 * page to one PTE table; one page turns fault-around off.
 */
extern "C" int fault_around_bytes_get(void *data, u64 *val);

extern "C" int fault_around_bytes_get(void *data, u64 *val)
{
	*val = fault_around_bytes;
	return 0;
}

extern "C" int fault_around_bytes_set(void *data, u64 val)
{
	if (val / PAGE_SIZE > PTRS_PER_PTE)
		return -EINVAL;
	if (val > PAGE_SIZE)
		fault_around_bytes = 1UL << (63 - __builtin_clzll(val));
	else
		fault_around_bytes = PAGE_SIZE;
	return 0;
}
// TODO: the debugfs file "fault_around_bytes" (late initcall fault_around_debugfs) with debugfs.

/*
 * Copying page ranges at fork: the child gets the parent's entries, private
 * writable ones made read-only in both for copy-on-write. Only a possibly
 * pinned exclusive anonymous page is copied at once, so that the parent
 * keeps it.
 */
#include <telvo/bitops.h>

extern "C" {
int (*ktest_copy_pte_fault)(void);
}

namespace {

inline bool is_cow_mapping(unsigned long flags) { return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE; }

// The copy for the child of a page the parent may have pinned.
int copy_present_page(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pte_t *dst_pte,
		      unsigned long addr, int *rss, struct page **prealloc, struct page *page)
{
	struct page *new_page = *prealloc;

	// The pass stops, allocates outside the locks and retries this entry.
	if (!new_page)
		return -EAGAIN;
	*prealloc = nullptr;
	copy_user_highpage(new_page, page, addr, src_vma);
	smp_wmb();
	SetPageUptodate(new_page);
	page_add_new_anon_rmap(new_page, dst_vma, addr);
	lru_cache_add_inactive_or_unevictable(new_page, dst_vma);
	rss[mm_counter(new_page)]++;
	pte_t pte = pte_mkdirty(mk_pte(new_page, dst_vma->vm_page_prot));
	set_pte_at(dst_vma->vm_mm, addr, dst_pte, maybe_mkwrite(pte, dst_vma));
	return 0;
}

int copy_present_pte(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pte_t *dst_pte,
		     pte_t *src_pte, unsigned long addr, int *rss, struct page **prealloc)
{
	struct mm_struct *src_mm = src_vma->vm_mm;
	unsigned long vm_flags = src_vma->vm_flags;
	pte_t pte = ptep_get(src_pte);
	struct page *page = vm_normal_page(src_vma, addr, pte);

	if (page && PageAnon(page)) {
		get_page(page);
		if (PageAnonExclusive(page)) {
			if (test_bit(MMF_HAS_PINNED, &src_mm->flags) && folio_maybe_dma_pinned(page_folio(page))) {
				put_page(page);
				return copy_present_page(dst_vma, src_vma, dst_pte, addr, rss, prealloc, page);
			}
			ClearPageAnonExclusive(page);
		}
		__page_dup_rmap(page, false);
		rss[mm_counter(page)]++;
	} else if (page) {
		get_page(page);
		page_dup_file_rmap(page, false);
		rss[mm_counter(page)]++;
	}

	// Both sides lose write access; the fork code flushes the parent's TLB.
	if (is_cow_mapping(vm_flags) && pte_write(pte)) {
		set_pte_at(src_mm, addr, src_pte, pte | L_PTE_RDONLY);
		pte |= L_PTE_RDONLY;
	}
	if (vm_flags & VM_SHARED)
		pte &= ~L_PTE_DIRTY;
	pte = pte_mkold(pte);
	set_pte_at(dst_vma->vm_mm, addr, dst_pte, pte);
	return 0;
}

/*
 * Swap and migration entries.
 * TODO: a second reference on the swap slot (swap_duplicate, with its
 * count continuation) and the child's place on the swap-off list, with
 * swap; nothing makes swap entries yet.
 */
void copy_nonpresent_pte(struct mm_struct *dst_mm, struct mm_struct *src_mm, pte_t *dst_pte, pte_t *src_pte,
			 struct vm_area_struct *dst_vma, unsigned long addr, int *rss)
{
	pte_t pte = ptep_get(src_pte);
	unsigned int type = __swp_type(pte);

	if (type < SWP_MIGRATION_READ) {
		rss[MM_SWAPENTS]++;
	} else if (type <= SWP_MIGRATION_EXCLUSIVE) {
		struct page *page = pfn_to_page(migration_pte_pfn(pte));

		rss[mm_counter(page)]++;
		// A writable migration entry of a private mapping turns read-only in both.
		if (type != SWP_MIGRATION_READ && is_cow_mapping(dst_vma->vm_flags)) {
			pte = (__swp_offset(pte) << __SWP_OFFSET_SHIFT) | (SWP_MIGRATION_READ << __SWP_TYPE_SHIFT);
			set_pte_at(src_mm, addr, src_pte, pte);
		}
	}
	set_pte_at(dst_mm, addr, dst_pte, pte);
}

struct page *page_copy_prealloc(struct mm_struct *src_mm, struct vm_area_struct *vma, unsigned long addr)
{
	// TODO: the memory-cgroup charge and swap throttling with memory cgroups.
	return alloc_page(GFP_HIGHUSER_MOVABLE);
}

int copy_pte_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pmd_t *dst_pmd, pmd_t *src_pmd,
		   unsigned long addr, unsigned long end) __no_thread_safety_analysis
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	struct page *prealloc = nullptr;
	int ret = 0;

again:
	{
		int progress = 0;
		int rss[NR_MM_COUNTERS] = {};
		pte_t *src_pte, *dst_pte, *orig_src_pte, *orig_dst_pte;
		spinlock_t *src_ptl, *dst_ptl;

		if ((ktest_copy_pte_fault && ktest_copy_pte_fault()) || pte_alloc(dst_mm, dst_pmd)) {
			ret = -ENOMEM;
			goto out;
		}
		// The child's lock first, the parent's inside it.
		orig_dst_pte = dst_pte = pte_offset_map_lock(dst_mm, dst_pmd, addr, &dst_ptl);
		orig_src_pte = src_pte = pte_offset_map(src_pmd, addr);
		src_ptl = pte_lockptr(src_mm, src_pmd);
		spin_lock(src_ptl);
		do {
			// Both locks sleep here: give way now and then.
			if (progress >= 32) {
				progress = 0;
				if (zap_need_resched())
					break;
			}
			pte_t entry = ptep_get(src_pte);
			if (pte_none(entry)) {
				progress++;
				continue;
			}
			if (!pte_present(entry)) {
				copy_nonpresent_pte(dst_mm, src_mm, dst_pte, src_pte, dst_vma, addr, rss);
				progress += 8;
				continue;
			}
			ret = copy_present_pte(dst_vma, src_vma, dst_pte, src_pte, addr, rss, &prealloc);
			if (unlikely(ret == -EAGAIN))
				break;
			if (unlikely(prealloc)) {
				// Not needed by this entry: do not hold on to it.
				put_page(prealloc);
				prealloc = nullptr;
			}
			progress += 8;
		} while (dst_pte++, src_pte++, addr += PAGE_SIZE, addr != end);

		spin_unlock(src_ptl);
		pte_unmap(orig_src_pte);
		add_mm_rss_vec(dst_mm, rss);
		pte_unmap_unlock(orig_dst_pte, dst_ptl);

		if (ret == -EAGAIN) {
			prealloc = page_copy_prealloc(src_mm, src_vma, addr);
			if (!prealloc) {
				ret = -ENOMEM;
				goto out;
			}
			ret = 0;
		}
		if (addr != end)
			goto again;
	}
out:
	if (unlikely(prealloc))
		put_page(prealloc);
	return ret;
}

} // namespace

extern "C" {

// Mappings that faults fill correctly start empty in the child.
bool vma_needs_copy(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma)
{
	if (dst_vma->vm_flags & VM_UFFD_WP)
		return true;
	if (src_vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
		return true;
	return src_vma->anon_vma != nullptr;
}

int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma)
{
	unsigned long addr = src_vma->vm_start, end = src_vma->vm_end, next;
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	bool is_cow;
	int ret = 0;

	if (!vma_needs_copy(dst_vma, src_vma))
		return 0;
	is_cow = is_cow_mapping(src_vma->vm_flags);
	// TODO: the MMU-notifier protection-change range with MMU notifiers.
	if (is_cow) {
		// Odd while the parent's entries are write-protected.
		WRITE_ONCE(src_mm->write_protect_seq, src_mm->write_protect_seq + 1);
		smp_wmb();
	}
	do {
		next = pmd_addr_end(addr, end);
		pmd_t *src_pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset(src_mm, addr), addr), addr), addr);
		pmd_t *dst_pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset(dst_mm, addr), addr), addr), addr);
		if (pmd_none_or_clear_bad(src_pmd))
			continue;
		if (copy_pte_range(dst_vma, src_vma, dst_pmd, src_pmd, addr, next)) {
			ret = -ENOMEM;
			break;
		}
	} while (addr = next, addr != end);
	if (is_cow) {
		smp_wmb();
		WRITE_ONCE(src_mm->write_protect_seq, src_mm->write_protect_seq + 1);
	}
	return ret;
}

} // extern "C"
