/*
 * The vmalloc family for host tests: plain heap memory from the kmalloc
 * stand-in, so kvfree's kfree path releases it too.
 */
#include <telvo/vmalloc.h>
#include <telvo/slab.h>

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
