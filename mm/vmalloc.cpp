// Virtually contiguous allocations.
#include <telvo/vmalloc.h>
#include <telvo/slab.h>

/*
 * TODO: map pages into the vmalloc area once the page allocator and the
 * kernel page tables exist. Until then large buffers come from the general
 * allocator and are physically contiguous, so they are limited by its arena.
 */
extern "C" void *vmalloc(unsigned long size)
{
	return kmalloc(size, GFP_KERNEL | __GFP_NOWARN);
}

extern "C" void *vzalloc(unsigned long size)
{
	return kzalloc(size, GFP_KERNEL | __GFP_NOWARN);
}

extern "C" void vfree(const void *addr)
{
	kfree(addr);
}
