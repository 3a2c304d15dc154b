/*
 * Local mappings of pages.
 *
 * TODO: the per-CPU fixmap slots for high-memory pages; every page handed
 * out so far is low memory, whose local mapping is its linear address.
 */
#include <telvo/highmem.h>

extern "C" void *__kmap_local_page_prot(struct page *page, pgprot_t prot) { return page_address(page); }

extern "C" void kunmap_local_indexed(const void *vaddr) {}
