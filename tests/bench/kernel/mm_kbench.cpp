// Memory allocation: single pages through the per-CPU lists, small objects.
#include "kbench.h"
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/mm.h>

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
