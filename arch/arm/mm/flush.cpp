/*
 * Data-cache maintenance for pages written through the kernel mapping.
 *
 * TODO: the ARMv7 data caches do not alias for the kernel's own mappings;
 * once user mappings of page-cache pages exist, a page written here must
 * be cleaned before user space maps it (the deferred PG_dcache_clean
 * scheme).
 */
#include <telvo/highmem.h>

extern "C" void flush_dcache_page(struct page *page) {}
