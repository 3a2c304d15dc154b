#pragma once
// Virtually contiguous allocations for large buffers.
#include <telvo/types.h>
#include <telvo/gfp.h>

extern "C" {
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void vfree(const void *addr);
// n x size bytes (NULL when the product overflows); vcalloc zeroes them.
void *__vmalloc_array(size_t n, size_t size, gfp_t flags);
void *vmalloc_array(size_t n, size_t size);
void *__vcalloc(size_t n, size_t size, gfp_t flags);
void *vcalloc(size_t n, size_t size);
}

struct page;

// The descriptor of a mapped kernel area.
struct vm_struct {
	struct vm_struct *next;
	void *addr;
	unsigned long size;
	unsigned long flags;
	struct page **pages;
	unsigned int nr_pages;
	u32 phys_addr;
	const void *caller;
};

extern "C" {
void *__vmalloc(unsigned long size, gfp_t gfp_mask);
bool is_vmalloc_addr(const void *x);
struct page *vmalloc_to_page(const void *addr);
struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align);
void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms);
[[nodiscard]] int vmap_pages_range_noflush(unsigned long addr, unsigned long end, unsigned long prot,
					   struct page **pages, unsigned int page_shift);
void vunmap_range_noflush(unsigned long start, unsigned long end);
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
}
