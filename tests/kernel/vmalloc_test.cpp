// Virtually contiguous memory on the booted machine: areas, their pages and
// page tables, deferred frees, vmap of caller pages and device mappings.
#include "ktest.h"
#include <telvo/vmalloc.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/workqueue.h>
#include <telvo/bottom_half.h>
#include <telvo/highmem.h>
#include <asm/io.h>
#include <asm/pgtable.h>

namespace {
// Lets the deferred free worker run, then asks whether addr is gone.
bool freed_soon(const void *addr)
{
	flush_workqueue(system_wq);
	return !find_vm_area(addr);
}
} // namespace

KTEST(vmalloc, sizes_that_cannot_be_served)
{
	long before = vmalloc_nr_pages();

	KEXPECT_EQ(vmalloc(0), nullptr);
	KEXPECT_EQ(__vmalloc((totalram_pages() + 1) * PAGE_SIZE, GFP_KERNEL | __GFP_NOWARN), nullptr);
	KEXPECT_EQ(vmalloc_nr_pages(), before);
	// Freeing nothing does nothing.
	vfree(nullptr);
	vfree_atomic(nullptr);
	vunmap(nullptr);
}

KTEST(vmalloc, pages_are_mapped_in_order_and_zeroed)
{
	const unsigned int nr = 37;
	long before = vmalloc_nr_pages();
	u8 *p = (u8 *)vzalloc(nr * PAGE_SIZE - 100);

	KASSERT_TRUE(p != nullptr);
	KEXPECT_TRUE(is_vmalloc_addr(p));
	KEXPECT_EQ((unsigned long)p % PAGE_SIZE, 0u);
	KEXPECT_EQ(vmalloc_nr_pages(), before + (long)nr);

	struct vm_struct *area = find_vm_area(p);
	KASSERT_TRUE(area != nullptr);
	KEXPECT_EQ(area->addr, (void *)p);
	KEXPECT_EQ(area->size, (nr + 1) * PAGE_SIZE);
	KEXPECT_EQ(area->nr_pages, nr);
	KEXPECT_EQ(area->flags & (VM_ALLOC | VM_UNINITIALIZED), VM_ALLOC);
	// The guard page belongs to the area.
	KEXPECT_EQ(find_vm_area(p + nr * PAGE_SIZE), area);

	bool zero = true;
	for (unsigned long i = 0; i < nr * PAGE_SIZE - 100; i++)
		zero &= p[i] == 0;
	KEXPECT_TRUE(zero);
	for (unsigned int i = 0; i < nr; i++) {
		KEXPECT_EQ(vmalloc_to_page(p + i * PAGE_SIZE + 5), area->pages[i]);
		memset(p + i * PAGE_SIZE, (int)i, PAGE_SIZE);
	}
	// The same bytes through each page's own mapping.
	for (unsigned int i = 0; i < nr; i += 9) {
		u8 *q = (u8 *)kmap_local_page(area->pages[i]);
		KEXPECT_EQ(q[17], (u8)i);
		kunmap_local(q);
	}
	KEXPECT_EQ(vmalloc_to_page(p + nr * PAGE_SIZE), nullptr);

	vfree(p);
	KEXPECT_EQ(find_vm_area(p), nullptr);
	KEXPECT_EQ(vmalloc_nr_pages(), before);
}

KTEST(vmalloc, large_page_array_is_vmalloc_memory)
{
	u8 *p = (u8 *)vmalloc(1025 * PAGE_SIZE);

	KASSERT_TRUE(p != nullptr);
	struct vm_struct *area = find_vm_area(p);
	KASSERT_TRUE(area != nullptr);
	KEXPECT_TRUE(is_vmalloc_addr(area->pages));
	KEXPECT_EQ(area->nr_pages, 1025u);
	p[0] = 1;
	p[1025 * PAGE_SIZE - 1] = 2;
	struct page **pages = area->pages;
	vfree(p);
	// The array went with its area.
	KEXPECT_EQ(find_vm_area(pages), nullptr);

	// One page of pointers still comes from kmalloc.
	p = (u8 *)vmalloc(1024 * PAGE_SIZE);
	KASSERT_TRUE(p != nullptr);
	KEXPECT_FALSE(is_vmalloc_addr(find_vm_area(p)->pages));
	vfree(p);
}

KTEST(vmalloc, bad_frees_keep_the_area)
{
	u8 *p = (u8 *)vmalloc(2 * PAGE_SIZE);

	KASSERT_TRUE(p != nullptr);
	vfree(p + 8); // warns: not page aligned
	KEXPECT_TRUE(find_vm_area(p) != nullptr);
	p[0] = 7;
	KEXPECT_EQ(p[0], 7);
	vfree(p);
}

KTEST(vmalloc, free_with_bottom_halves_off_is_deferred)
{
	long before = vmalloc_nr_pages();
	u32 *p = (u32 *)vmalloc(3 * PAGE_SIZE);

	KASSERT_TRUE(p != nullptr);
	p[0] = 0x12345678;
	local_bh_disable();
	// The worker that frees it must not run before the memory is read.
	preempt_disable();
	vfree(p);
	// Still mapped: the list link lives in the freed memory itself.
	KEXPECT_NE(p[0], 0x12345678u);
	preempt_enable();
	local_bh_enable();
	KEXPECT_TRUE(freed_soon(p));
	KEXPECT_EQ(vmalloc_nr_pages(), before);

	p = (u32 *)vmalloc(PAGE_SIZE);
	KASSERT_TRUE(p != nullptr);
	vfree_atomic(p);
	KEXPECT_TRUE(freed_soon(p));
}

KTEST(vmalloc, vmap_maps_caller_pages)
{
	struct page *pages[3];
	for (auto &page : pages) {
		page = alloc_page(GFP_KERNEL | __GFP_HIGHMEM);
		KASSERT_TRUE(page != nullptr);
	}
	u8 *v = (u8 *)vmap(pages, 3, VM_MAP, (pgprot_t)(pgprot_kernel | L_PTE_XN));
	KASSERT_TRUE(v != nullptr);
	for (int i = 0; i < 3; i++)
		memset(v + i * PAGE_SIZE, 0x40 + i, PAGE_SIZE);
	for (int i = 0; i < 3; i++) {
		u8 *q = (u8 *)kmap_local_page(pages[i]);
		KEXPECT_EQ(q[100], (u8)(0x40 + i));
		kunmap_local(q);
		KEXPECT_EQ(vmalloc_to_page(v + i * PAGE_SIZE), pages[i]);
	}
	vunmap(v);
	KEXPECT_EQ(find_vm_area(v), nullptr);
	// The pages stay with the caller.
	for (auto page : pages) {
		KEXPECT_EQ(page_ref_count(page), 1);
		__free_page(page);
	}
}

KTEST(vmalloc, io_areas_and_lazy_purge)
{
	struct vm_struct *a = get_vm_area(5000, VM_IOREMAP);
	struct vm_struct *b = get_vm_area(3 << 20, VM_IOREMAP);

	KASSERT_TRUE(a != nullptr);
	KASSERT_TRUE(b != nullptr);
	KEXPECT_EQ((unsigned long)a->addr % 8192, 0u);
	KEXPECT_EQ((unsigned long)b->addr % (512 * 1024), 0u);
	KEXPECT_EQ(a->size, 3 * PAGE_SIZE);
	free_vm_area(a);
	free_vm_area(b);
	purge_vmap_area_lazy();

	KEXPECT_EQ(lazy_max_pages() % 8192, 0u);
	KEXPECT_GE(VMALLOC_START, (unsigned long)high_memory + 4 * 1024 * 1024);
	KEXPECT_EQ(VMALLOC_START % (8 << 20), 0u);
}
