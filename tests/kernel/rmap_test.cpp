// Inserting pages and frames into a test address space on the real
// processor tables, and unmapping it again with every page and table freed.
#include "ktest.h"
#include <telvo/mm.h>
#include <telvo/pgtable.h>
#include <telvo/rmap.h>
#include <telvo/tlb.h>
#include <telvo/slab.h>
#include <telvo/gfp.h>
#include <telvo/vmstat.h>
#include <telvo/maple_tree.h>
#include <telvo/string.h>
#include <telvo/fs.h>
#include <telvo/pagemap.h>
#include <telvo/sched.h>
#include <asm/pgtable.h>

namespace {

constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
constexpr unsigned long BASE = 0x10000000UL;

long node_state(enum node_stat_item item)
{
	refresh_cpu_vm_stats();
	return (long)global_node_page_state(item);
}

// An address space of its own: a page directory and a VMA tree, never run.
struct TestSpace {
	struct mm_struct mm;
	struct page *dir;
	bool ok;
	bool torn = false;

	TestSpace()
	{
		memset(&mm, 0, sizeof(mm));
		mt_init_flags(&mm.mm_mt, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN);
		init_rwsem(&mm.mmap_lock);
		spin_lock_init(&mm.page_table_lock);
		atomic_set(&mm.mm_users, 1);
		atomic_set(&mm.mm_count, 1);
		dir = alloc_pages(GFP_KERNEL | __GFP_ZERO, 2);
		ok = dir != nullptr;
		if (ok)
			mm.pgd = (pgd_t *)page_address(dir);
	}
	struct vm_area_struct *map(unsigned long start, unsigned long pages, unsigned long flags,
				   struct file *file = nullptr, unsigned long pgoff = 0)
	{
		struct vm_area_struct *vma = vm_area_alloc(&mm);
		if (!vma)
			return nullptr;
		vma->vm_start = start;
		vma->vm_end = start + pages * PAGE_SIZE;
		vma->vm_flags = flags;
		vma->vm_pgoff = file ? pgoff : start >> PAGE_SHIFT;
		vma->vm_file = file;
		vma->vm_page_prot = vm_get_page_prot(flags);
		if (vma_link(&mm, vma)) {
			vm_area_free(vma);
			return nullptr;
		}
		return vma;
	}
	pte_t pte_at(unsigned long addr)
	{
		pmd_t *pmd = mm_find_pmd(&mm, addr);
		if (pmd_none(pmd))
			return 0;
		pte_t *pte = pte_offset_map(pmd, addr);
		pte_t v = *pte;
		pte_unmap(pte);
		return v;
	}
	// What exit does: every page, then every table, then the VMAs.
	void teardown()
	{
		if (torn)
			return;
		torn = true;
		struct mmu_gather tlb;
		struct vm_area_struct *first = find_vma(&mm, 0);

		if (first) {
			tlb_gather_mmu_fullmm(&tlb, &mm);
			unmap_vmas(&tlb, &mm.mm_mt, first, 0, ULONG_MAX);
			free_pgtables(&tlb, &mm.mm_mt, first, 0, 0);
			tlb_finish_mmu(&tlb);
		}
		MA_STATE(mas, &mm.mm_mt, 0, 0);
		void *vma;
		mas_for_each(&mas, vma, ULONG_MAX) vm_area_free((struct vm_area_struct *)vma);
		mtree_destroy(&mm.mm_mt);
	}
	~TestSpace()
	{
		if (!ok)
			return;
		teardown();
		__free_pages(dir, 2);
	}
};

struct Pages {
	struct page *p[16] = {};
	unsigned long n;
	explicit Pages(unsigned long count) : n(count)
	{
		for (unsigned long i = 0; i < n; i++)
			p[i] = alloc_page(GFP_KERNEL);
	}
	bool ok() const
	{
		for (unsigned long i = 0; i < n; i++)
			if (!p[i])
				return false;
		return true;
	}
	~Pages()
	{
		for (unsigned long i = 0; i < n; i++)
			if (p[i])
				__free_pages(p[i], 0);
	}
};

} // namespace

// The 5th of 9 pages is a slab page: 4 are inserted, 5 are left over.
KTEST(rmap, insert_pages_stops_at_a_slab_page)
{
	TestSpace s;
	KASSERT_TRUE(s.ok);
	struct vm_area_struct *vma = s.map(BASE, 16, RW | VM_SHARED | VM_MAYSHARE);
	KASSERT_NE(vma, nullptr);
	Pages pages(9);
	KASSERT_TRUE(pages.ok());
	void *obj = kmalloc(64, GFP_KERNEL);
	KASSERT_NE(obj, nullptr);
	struct page *list[9];
	for (int i = 0; i < 9; i++)
		list[i] = pages.p[i];
	list[4] = virt_to_page(obj);

	unsigned long num = 9;
	KEXPECT_EQ(vm_insert_pages(vma, BASE, list, &num), -EINVAL);
	KEXPECT_EQ(num, 5UL);
	KEXPECT_TRUE(vma->vm_flags & VM_MIXEDMAP);
	for (int i = 0; i < 9; i++) {
		pte_t pte = s.pte_at(BASE + i * PAGE_SIZE);
		KEXPECT_EQ(pte != 0, i < 4);
		if (i < 4) {
			KEXPECT_EQ(pte_pfn(pte), page_to_pfn(list[i]));
			KEXPECT_EQ(page_ref_count(list[i]), 2);
			KEXPECT_EQ(atomic_read(&list[i]->_mapcount), 0);
		}
	}
	KEXPECT_EQ(atomic_long_read(&s.mm.rss_stat[MM_FILEPAGES]), 4);
	s.teardown();
	for (int i = 0; i < 4; i++) {
		KEXPECT_EQ(page_ref_count(list[i]), 1);
		KEXPECT_EQ(atomic_read(&list[i]->_mapcount), -1);
	}
	KEXPECT_EQ(atomic_long_read(&s.mm.rss_stat[MM_FILEPAGES]), 0);
	kfree(obj);
}

// What vm_insert_page refuses, and why.
KTEST(rmap, insert_page_errors)
{
	TestSpace s;
	KASSERT_TRUE(s.ok);
	struct vm_area_struct *vma = s.map(BASE, 4, RW | VM_SHARED | VM_MAYSHARE);
	KASSERT_NE(vma, nullptr);
	Pages pages(3);
	KASSERT_TRUE(pages.ok());
	void *obj = kmalloc(64, GFP_KERNEL);
	KASSERT_NE(obj, nullptr);

	KEXPECT_EQ(vm_insert_page(vma, BASE, pages.p[0]), 0);
	KEXPECT_EQ(vm_insert_page(vma, BASE, pages.p[1]), -EBUSY);
	KEXPECT_EQ(vm_insert_page(vma, vma->vm_end, pages.p[1]), -EFAULT);
	KEXPECT_EQ(vm_insert_page(vma, BASE - PAGE_SIZE, pages.p[1]), -EFAULT);
	KEXPECT_EQ(vm_insert_page(vma, BASE + PAGE_SIZE, virt_to_page(obj)), -EINVAL);
	// The PTE table the first insert made.
	KEXPECT_EQ(vm_insert_page(vma, BASE + PAGE_SIZE, pmd_page(mm_find_pmd(&s.mm, BASE))), -EINVAL);

	struct page *p = pages.p[1];
	p->mapping = (struct address_space *)PAGE_MAPPING_ANON;
	KEXPECT_EQ(vm_insert_page(vma, BASE + PAGE_SIZE, p), -EINVAL);
	p->mapping = nullptr;
	set_page_count(p, 0);
	KEXPECT_EQ(vm_insert_page(vma, BASE + PAGE_SIZE, p), -EINVAL);
	set_page_count(p, 1);
	KEXPECT_EQ(s.pte_at(BASE + PAGE_SIZE), 0U);
	KEXPECT_EQ(page_ref_count(p), 1);

	// vm_map_pages checks the array against the VMA before inserting.
	vma->vm_pgoff = 2;
	struct page *arr[5] = { pages.p[2], pages.p[2], pages.p[2], pages.p[2], pages.p[2] };
	KEXPECT_EQ(vm_map_pages(vma, arr, 5), -ENXIO);
	KEXPECT_EQ(page_ref_count(pages.p[2]), 1);
	s.teardown();
	KEXPECT_EQ(page_ref_count(pages.p[0]), 1);
	kfree(obj);
}

// A populated address space is unmapped and its tables freed: the mapped
// counts, the resident set and the page-table counters come back.
KTEST(rmap, zap_and_free_pgtables_give_everything_back)
{
	TestSpace s;
	KASSERT_TRUE(s.ok);
	long tables = node_state(NR_PAGETABLE);
	long mapped = node_state(NR_FILE_MAPPED);
	// 16 pages over the 2 MiB boundary: two tables.
	unsigned long start = BASE + PMD_SIZE - 8 * PAGE_SIZE;
	struct vm_area_struct *vma = s.map(start, 16, RW | VM_SHARED | VM_MAYSHARE);
	KASSERT_NE(vma, nullptr);
	Pages pages(16);
	KASSERT_TRUE(pages.ok());
	unsigned long num = 16;
	KASSERT_EQ(vm_insert_pages(vma, start, pages.p, &num), 0);
	KEXPECT_EQ(num, 0UL);
	KEXPECT_EQ(node_state(NR_PAGETABLE), tables + 2);
	KEXPECT_EQ(node_state(NR_FILE_MAPPED), mapped + 16);
	KEXPECT_EQ(atomic_long_read(&s.mm.pgtables_bytes), 2 * 2048);
	// The user-visible hardware entry is there too.
	pte_t *pte = pte_offset_map(mm_find_pmd(&s.mm, start), start);
	KEXPECT_EQ(((u32 *)pte)[PTRS_PER_PTE] >> PAGE_SHIFT,
		   (u32)page_to_pfn(pages.p[0]));
	pte_unmap(pte);

	zap_page_range(vma, start, 16 * PAGE_SIZE);
	for (int i = 0; i < 16; i++) {
		KEXPECT_EQ(s.pte_at(start + i * PAGE_SIZE), 0U);
		KEXPECT_EQ(page_ref_count(pages.p[i]), 1);
		KEXPECT_EQ(atomic_read(&pages.p[i]->_mapcount), -1);
	}
	KEXPECT_EQ(node_state(NR_FILE_MAPPED), mapped);
	KEXPECT_EQ(atomic_long_read(&s.mm.rss_stat[MM_FILEPAGES]), 0);
	KEXPECT_EQ(node_state(NR_PAGETABLE), tables + 2);

	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &s.mm);
	free_pgtables(&tlb, &s.mm.mm_mt, vma, 0, 0);
	tlb_finish_mmu(&tlb);
	KEXPECT_EQ(node_state(NR_PAGETABLE), tables);
	KEXPECT_EQ(atomic_long_read(&s.mm.pgtables_bytes), 0);
	KEXPECT_TRUE(pmd_none(mm_find_pmd(&s.mm, start)));
	KEXPECT_TRUE(pmd_none(mm_find_pmd(&s.mm, start + PMD_SIZE)));
	s.teardown();
}

// A private writable mapping is remapped whole or not at all.
KTEST(rmap, remap_pfn_range_of_a_private_mapping)
{
	TestSpace s;
	KASSERT_TRUE(s.ok);
	struct vm_area_struct *vma = s.map(BASE, 4, RW);
	KASSERT_NE(vma, nullptr);
	Pages pages(1);
	KASSERT_TRUE(pages.ok());
	unsigned long pfn = page_to_pfn(pages.p[0]);

	KEXPECT_EQ(remap_pfn_range(vma, BASE, pfn, 2 * PAGE_SIZE, vma->vm_page_prot), -EINVAL);
	for (int i = 0; i < 4; i++)
		KEXPECT_EQ(s.pte_at(BASE + i * PAGE_SIZE), 0U);
	KEXPECT_FALSE(vma->vm_flags & VM_PFNMAP);

	// The frames after our page are only mapped, never touched.
	KEXPECT_EQ(remap_pfn_range(vma, BASE, pfn, 4 * PAGE_SIZE, vma->vm_page_prot), 0);
	KEXPECT_EQ(vma->vm_pgoff, pfn);
	KEXPECT_EQ(vma->vm_flags & 0x4044400UL, 0x4044400UL);
	pte_t pte = s.pte_at(BASE + PAGE_SIZE);
	KEXPECT_EQ(pte_pfn(pte), pfn + 1);
	KEXPECT_EQ(vm_normal_page(vma, BASE, s.pte_at(BASE)), nullptr);
	// Another frame in the private map is a copied page.
	KEXPECT_EQ(vm_normal_page(vma, BASE, s.pte_at(BASE) + PAGE_SIZE * 8), pfn_to_page(pfn + 8));
	KEXPECT_EQ(page_ref_count(pages.p[0]), 1);

	// Drivers remove their frames again; nothing is freed.
	zap_vma_ptes(vma, BASE, 4 * PAGE_SIZE);
	for (int i = 0; i < 4; i++)
		KEXPECT_EQ(s.pte_at(BASE + i * PAGE_SIZE), 0U);
	KEXPECT_EQ(page_ref_count(pages.p[0]), 1);
	s.teardown();
}

// Frames without a page descriptor in a mixed map; mkwrite upgrades the
// entry that holds the same frame.
KTEST(rmap, insert_raw_frames)
{
	TestSpace s;
	KASSERT_TRUE(s.ok);
	struct vm_area_struct *vma = s.map(BASE, 4, RW | VM_SHARED | VM_MAYSHARE | VM_MIXEDMAP);
	KASSERT_NE(vma, nullptr);
	// Device memory: the UART's frame has no descriptor.
	unsigned long pfn = 0x09000000UL >> PAGE_SHIFT;
	KASSERT_TRUE(!pfn_valid(pfn));
	pgprot_t ro = vm_get_page_prot(VM_READ | VM_SHARED);
	pfn_t frame = { pfn };

	KEXPECT_EQ(vmf_insert_mixed_prot(vma, BASE, frame, ro), (vm_fault_t)VM_FAULT_NOPAGE);
	pte_t before = s.pte_at(BASE);
	KEXPECT_EQ(pte_pfn(before), pfn);
	KEXPECT_TRUE(before & L_PTE_RDONLY);
	KEXPECT_EQ(vm_normal_page(vma, BASE, before), nullptr);
	// A populated entry is left as it is.
	KEXPECT_EQ(vmf_insert_mixed(vma, BASE, pfn_t{ pfn + 1 }), (vm_fault_t)VM_FAULT_NOPAGE);
	KEXPECT_EQ(s.pte_at(BASE), before);
	KEXPECT_EQ(vmf_insert_mixed_mkwrite(vma, BASE, frame), (vm_fault_t)VM_FAULT_NOPAGE);
	pte_t after = s.pte_at(BASE);
	KEXPECT_FALSE(after & L_PTE_RDONLY);
	KEXPECT_TRUE(after & L_PTE_DIRTY);
	KEXPECT_TRUE(after & L_PTE_YOUNG);
	KEXPECT_EQ(vmf_insert_mixed(vma, vma->vm_end, frame), (vm_fault_t)VM_FAULT_SIGBUS);
	s.teardown();
}

namespace {

// A file nobody opened: its mapping tree is all the walks look at.
struct TestFile {
	struct file f;
	struct address_space as;
	TestFile()
	{
		memset(this, 0, sizeof(*this));
		init_rwsem(&as.i_mmap_rwsem);
		as.i_mmap = RB_ROOT_CACHED;
		f.f_mapping = &as;
		atomic_long_set(&f.f_count, 1);
	}
};

struct vm_area_struct *walked[4];
int nr_walked;

bool record_vma(struct folio *folio, struct vm_area_struct *vma, unsigned long addr, void *arg)
{
	if (nr_walked < 4)
		walked[nr_walked] = vma;
	nr_walked++;
	return true;
}

} // namespace

// A file page mapped in two of three mappings of its file: the walk, the
// reference test and write-protection reach exactly those two entries.
KTEST(rmap, walks_reach_both_mappings_of_a_file_page)
{
	TestFile file;
	TestSpace s;
	KASSERT_TRUE(s.ok);
	constexpr unsigned long SH = RW | VM_SHARED | VM_MAYSHARE;
	struct vm_area_struct *a = s.map(BASE, 4, SH, &file.f, 0);
	struct vm_area_struct *b = s.map(BASE + PMD_SIZE, 2, SH, &file.f, 2);
	struct vm_area_struct *c = s.map(BASE + 2 * PMD_SIZE, 2, SH, &file.f, 8);
	KASSERT_TRUE(a && b && c);
	Pages pages(1);
	KASSERT_TRUE(pages.ok());
	struct page *page = pages.p[0];
	page->mapping = &file.as;
	page->index = 3;
	KEXPECT_EQ(vm_insert_page(a, BASE + 3 * PAGE_SIZE, page), 0);
	KEXPECT_EQ(vm_insert_page(b, BASE + PMD_SIZE + PAGE_SIZE, page), 0);
	KEXPECT_EQ(atomic_read(&page->_mapcount), 1);

	struct rmap_walk_control rwc = {};
	rwc.rmap_one = record_vma;
	nr_walked = 0;
	rmap_walk(page_folio(page), &rwc);
	KEXPECT_EQ(nr_walked, 2);
	KEXPECT_TRUE((walked[0] == a && walked[1] == b) || (walked[0] == b && walked[1] == a));

	// Both entries were made young by the insert; the test makes them old.
	unsigned long flags = 0;
	KEXPECT_EQ(folio_referenced(page_folio(page), 0, nullptr, &flags), 2);
	KEXPECT_EQ(flags, SH | VM_MIXEDMAP);
	KEXPECT_FALSE(pte_young(s.pte_at(BASE + 3 * PAGE_SIZE)));
	KEXPECT_EQ(folio_referenced(page_folio(page), 0, nullptr, &flags), 0);

	KASSERT_TRUE(folio_trylock(page_folio(page)));
	KEXPECT_EQ(folio_mkclean(page_folio(page)), 2);
	KEXPECT_TRUE(s.pte_at(BASE + PMD_SIZE + PAGE_SIZE) & L_PTE_RDONLY);
	KEXPECT_EQ(folio_mkclean(page_folio(page)), 0);
	folio_unlock(page_folio(page));

	s.teardown();
	KEXPECT_EQ(atomic_read(&page->_mapcount), -1);
	KEXPECT_TRUE(RB_EMPTY_ROOT(&file.as.i_mmap.rb_root));
	page->mapping = nullptr;
}

// A pending lazy reschedule ends each pass at its first entry; the unmap
// gives way and still finishes.
KTEST(rmap, zap_gives_way_to_a_pending_reschedule)
{
	TestSpace s;
	KASSERT_TRUE(s.ok);
	struct vm_area_struct *vma = s.map(BASE, 16, RW | VM_SHARED | VM_MAYSHARE);
	KASSERT_NE(vma, nullptr);
	Pages pages(16);
	KASSERT_TRUE(pages.ok());
	unsigned long num = 16;
	KASSERT_EQ(vm_insert_pages(vma, BASE, pages.p, &num), 0);

	set_ti_thread_flag(&current->thread_info, TIF_NEED_RESCHED_LAZY);
	zap_page_range(vma, BASE, 16 * PAGE_SIZE);
	for (int i = 0; i < 16; i++) {
		KEXPECT_EQ(s.pte_at(BASE + i * PAGE_SIZE), 0U);
		KEXPECT_EQ(page_ref_count(pages.p[i]), 1);
	}
	KEXPECT_FALSE(test_ti_thread_flag(&current->thread_info, TIF_NEED_RESCHED_LAZY));
	s.teardown();
}
