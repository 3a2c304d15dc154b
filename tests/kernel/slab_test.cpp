// The start-up allocator hands out aligned, reusable memory.
#include "ktest.h"
#include <telvo/slab.h>

KTEST(kmalloc, alloc_free_reuse)
{
	void *a = kmalloc(100, GFP_KERNEL);
	void *b = kzalloc(200, GFP_KERNEL);
	KASSERT_TRUE(a && b);
	KEXPECT_EQ((unsigned long)a % 8, 0u);
	KEXPECT_GE(ksize(a), 100u);
	bool zero = true;
	for (int i = 0; i < 200; i++)
		zero &= ((unsigned char *)b)[i] == 0;
	KEXPECT_TRUE(zero);
	kfree(a);
	kfree(b);
	// Both blocks merged back: a larger request fits where they were.
	void *c = kmalloc(300, GFP_KERNEL);
	KEXPECT_EQ(c, a);
	kfree(c);
	KEXPECT_EQ(kmalloc_array(0x40000000, 8, GFP_KERNEL), nullptr);
	KEXPECT_EQ(kmalloc(1 << 30, GFP_KERNEL), nullptr);
}
