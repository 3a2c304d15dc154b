// Memory allocation: single pages through the per-CPU lists, small objects.
#include "kbench.h"
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/mm.h>
#include <telvo/pgtable.h>
#include <telvo/tlb.h>
#include <telvo/maple_tree.h>
#include <telvo/string.h>

// Order 0 comes from and goes back to this CPU's list: no zone lock.
KBENCH(alloc_free_page, call, 0, 1000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		struct page *page = alloc_pages(GFP_KERNEL, 0);
		if (page)
			__free_pages(page, 0);
	}
	kbench_stop(b);
}

KBENCH(kmalloc_kfree_64, call, 0, 1000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		void *p = kmalloc(64, GFP_KERNEL);
		kbench_keep(p);
		kfree(p);
	}
	kbench_stop(b);
}

namespace {
constexpr unsigned long ZAP_PAGES = 256;
} // namespace

/*
 * Unmapping populated pages, per page: clearing the PTEs, the map counts
 * and the gather. Only the unmapping is timed; the pages stay ours, so
 * the gather's release only drops the mapping's references.
 */
KBENCH(zap_page_range_per_page, clear_page, 0, 2560)
{
	static struct mm_struct mm;
	struct page **pages = (struct page **)kcalloc(ZAP_PAGES, sizeof(*pages), GFP_KERNEL);
	struct page *dir = alloc_pages(GFP_KERNEL | __GFP_ZERO, 2);
	struct vm_area_struct *vma = nullptr;
	unsigned long i, done = 0;
	u32 total = 0;

	memset(&mm, 0, sizeof(mm));
	mt_init_flags(&mm.mm_mt, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN);
	init_rwsem(&mm.mmap_lock);
	spin_lock_init(&mm.page_table_lock);
	if (!pages || !dir)
		goto out;
	mm.pgd = (pgd_t *)page_address(dir);
	for (i = 0; i < ZAP_PAGES; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		if (!pages[i])
			goto out;
	}
	vma = vm_area_alloc(&mm);
	if (!vma)
		goto out;
	vma->vm_start = 0x10000000UL;
	vma->vm_end = vma->vm_start + ZAP_PAGES * PAGE_SIZE;
	vma->vm_flags = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	if (vma_link(&mm, vma)) {
		vm_area_free(vma);
		vma = nullptr;
		goto out;
	}
	for (done = 0; done < b->ops; done += ZAP_PAGES) {
		unsigned long num = ZAP_PAGES;
		// Freshly populated pages: not yet seen referenced.
		for (i = 0; i < ZAP_PAGES; i++)
			ClearPageReferenced(pages[i]);
		if (vm_insert_pages(vma, vma->vm_start, pages, &num))
			break;
		// Unmapped as an ordinary mapping whose pages came from faults:
		// a mixed map would test every frame against the memory map.
		vma->vm_flags &= ~VM_MIXEDMAP;
		u32 start = kbench_read_counter();
		zap_page_range(vma, vma->vm_start, ZAP_PAGES * PAGE_SIZE);
		total += kbench_read_counter() - start;
	}
	b->ops = done;
	b->cycles = total;
out:
	if (vma) {
		struct mmu_gather tlb;
		tlb_gather_mmu(&tlb, &mm);
		free_pgtables(&tlb, &mm.mm_mt, vma, 0, 0);
		tlb_finish_mmu(&tlb);
		vm_area_free(vma);
	}
	mtree_destroy(&mm.mm_mt);
	if (pages)
		for (i = 0; i < ZAP_PAGES; i++)
			if (pages[i])
				__free_pages(pages[i], 0);
	if (dir)
		__free_pages(dir, 2);
	kfree(pages);
}
