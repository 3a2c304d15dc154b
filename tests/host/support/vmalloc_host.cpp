/*
 * The vmalloc family for host tests: plain heap memory from the kmalloc
 * stand-in, so kvfree's kfree path releases it too.
 */
#include <telvo/vmalloc.h>
#include <telvo/slab.h>
#include <telvo/errno.h>

extern "C" {
bool is_vmalloc_addr(const void *x) { return false; }

void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller)
{
	return size ? kmalloc(size, gfp_mask | __GFP_NOWARN) : nullptr;
}

void *__vmalloc(unsigned long size, gfp_t gfp_mask) { return __vmalloc_node(size, 1, gfp_mask, -1, nullptr); }
void *vmalloc(unsigned long size) { return __vmalloc(size, GFP_KERNEL); }
void *vzalloc(unsigned long size) { return __vmalloc(size, GFP_KERNEL | __GFP_ZERO); }
void vfree(const void *addr) { kfree(addr); }
}

extern "C" void *vmalloc_huge(unsigned long size, gfp_t gfp_mask) { return __vmalloc(size, gfp_mask); }

// No kernel virtual space on the host: per-CPU chunks beyond the first
// cannot be reserved, as before vmalloc starts in the image.
extern "C" {
struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align)
{
	return nullptr;
}

void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms) {}

int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			     unsigned int page_shift)
{
	return -ENOMEM;
}

void vunmap_range_noflush(unsigned long start, unsigned long end) {}

struct page *vmalloc_to_page(const void *addr) { return nullptr; }
}
