/*
 * Keeping the data and instruction caches coherent with user mappings.
 * The ARMv7 data cache does not alias, so a page the kernel wrote is only
 * marked not clean (PG_arch_1 clear); it is written back when, and only
 * if, it is mapped executable into user space.
 */
#include <telvo/mm.h>
#include <telvo/bitops.h>
#include <telvo/page-flags.h>
#include <telvo/highmem.h>

extern "C" void flush_dcache_page(struct page *page)
{
	// TODO: skip the zero page once the kernel has one.
	if (test_bit(PG_arch_1, &page->flags))
		clear_bit(PG_arch_1, &page->flags);
}
