// Address spaces on the real processor: page-table pages under a page
// directory of their own, and the VMA tree with its locks.
#include "ktest.h"
#include <telvo/mm.h>
#include <telvo/pgtable.h>
#include <telvo/rmap.h>
#include <telvo/fs.h>
#include <telvo/gfp.h>
#include <telvo/vmstat.h>
#include <telvo/bitops.h>
#include <telvo/string.h>
#include <asm/pgtable.h>

namespace {

constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

void test_mm_init(struct mm_struct *mm)
{
	memset(mm, 0, sizeof(*mm));
	mt_init_flags(&mm->mm_mt, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN);
	init_rwsem(&mm->mmap_lock);
	spin_lock_init(&mm->page_table_lock);
}

long pagetables()
{
	refresh_cpu_vm_stats();
	return (long)global_node_page_state(NR_PAGETABLE);
}

} // namespace

// A second install into the same 2 MiB slot finds the first one's table.
KTEST(pgtable, one_table_per_slot)
{
	struct mm_struct mm;
	test_mm_init(&mm);
	struct page *dir = alloc_pages(GFP_KERNEL | __GFP_ZERO, 2);
	KASSERT_NE(dir, nullptr);
	mm.pgd = (pgd_t *)page_address(dir);
	long before = pagetables();
	pmd_t *pmd = &mm.pgd[pgd_index(0x400000)][0];

	KASSERT_EQ(__pte_alloc(&mm, pmd), 0);
	struct page *table = pmd_page(pmd);
	KEXPECT_EQ(__pte_alloc(&mm, pmd), 0);
	KEXPECT_EQ(pmd_page(pmd), table);
	KEXPECT_EQ(atomic_long_read(&mm.pgtables_bytes), 2048);
	KEXPECT_EQ(pagetables(), before + 1);
	KEXPECT_TRUE(PageTable(table));
	KEXPECT_EQ(pmd[0] & ~0x3ffu, (pmdval_t)page_to_phys(table) + 2048);
	KEXPECT_EQ(pmd[1], pmd[0] + 1024);

	// The processor writes the software entry and its hardware twin.
	spinlock_t *ptl;
	pte_t *pte = get_locked_pte(&mm, 0x401000, &ptl);
	KASSERT_NE(pte, nullptr);
	set_pte_at(&mm, 0x401000, pte, (0x12345UL << PAGE_SHIFT) | L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_USER);
	KEXPECT_EQ(pte_pfn(*pte), 0x12345UL);
	KEXPECT_EQ(((u32 *)pte)[PTRS_PER_PTE] >> PAGE_SHIFT, 0x12345U);
	pte_unmap_unlock(pte, ptl);

	unsigned long pfn = 0;
	struct vm_area_struct vma = {};
	vma.vm_mm = &mm;
	vma.vm_flags = VM_IO | VM_PFNMAP;
	KEXPECT_EQ(follow_pfn(&vma, 0x401000, &pfn), 0);
	KEXPECT_EQ(pfn, 0x12345UL);
	pte = get_locked_pte(&mm, 0x401000, &ptl);
	KEXPECT_EQ(pte_pfn(ptep_clear_flush(&vma, 0x401000, pte)), 0x12345UL);
	KEXPECT_EQ(((u32 *)pte)[PTRS_PER_PTE], 0U);
	pte_unmap_unlock(pte, ptl);

	pgtable_pte_page_dtor(table);
	__free_pages(table, 0);
	__free_pages(dir, 2);
	KEXPECT_EQ(pagetables(), before);
}

// Two mappings of one file: its lock is taken once and released once.
KTEST(pgtable, all_locks_take_a_file_once)
{
	struct mm_struct mm;
	test_mm_init(&mm);
	struct address_space as = {};
	struct file f = {};
	xa_init(&as.i_pages);
	init_rwsem(&as.i_mmap_rwsem);
	as.i_mmap = RB_ROOT_CACHED;
	f.f_mapping = &as;
	atomic_long_set(&f.f_count, 1);

	struct vm_area_struct *v[2];
	for (int i = 0; i < 2; i++) {
		v[i] = vm_area_alloc(&mm);
		KASSERT_NE(v[i], nullptr);
		v[i]->vm_start = 0x100000 + i * 0x100000;
		v[i]->vm_end = v[i]->vm_start + 0x2000;
		v[i]->vm_flags = RW;
		v[i]->vm_pgoff = i * 8;
		v[i]->vm_file = get_file(&f);
		KASSERT_EQ(vma_link(&mm, v[i]), 0);
		KASSERT_EQ(anon_vma_prepare(v[i]), 0);
	}
	KEXPECT_EQ(mm.map_count, 2);
	KEXPECT_EQ(find_vma(&mm, 0x150000), v[1]);

	KASSERT_EQ(mm_take_all_locks(&mm), 0);
	KEXPECT_TRUE(test_bit(AS_MM_ALL_LOCKS, &as.flags));
	KEXPECT_TRUE(rwsem_is_locked(&as.i_mmap_rwsem));
	mm_drop_all_locks(&mm);
	KEXPECT_FALSE(test_bit(AS_MM_ALL_LOCKS, &as.flags));
	KEXPECT_FALSE(rwsem_is_locked(&as.i_mmap_rwsem));

	for (int i = 0; i < 2; i++) {
		unlink_anon_vmas(v[i]);
		unlink_file_vma(v[i]);
		vm_area_free(v[i]);
	}
	KEXPECT_TRUE(RB_EMPTY_ROOT(&as.i_mmap.rb_root));
	mtree_destroy(&mm.mm_mt);
}
