#pragma once
/*
 * Short-lived CPU-local mappings of pages, and the page copy helpers built
 * on them. Mappings nest in stack order.
 */
#include <telvo/types.h>
#include <telvo/mm_types.h>
#include <telvo/string.h>
#include <telvo/preempt.h>

#include <asm/pgtable-types.h>
#define PAGE_KERNEL ((pgprot_t)0)

extern "C" {
// The kernel address of a page with a permanent mapping.
void *page_address(const struct page *page);
void *__kmap_local_page_prot(struct page *page, pgprot_t prot);
void kunmap_local_indexed(const void *vaddr);
// Makes CPU writes to a page visible to other mappings of it.
void flush_dcache_page(struct page *page);
}

static inline void *kmap_local_page(struct page *page) { return __kmap_local_page_prot(page, PAGE_KERNEL); }
static inline void kunmap_local(const void *addr) { kunmap_local_indexed(addr); }
// The page of the folio that holds byte offset, mapped at that byte.
static inline void *kmap_local_folio(struct folio *folio, size_t offset)
{
	struct page *page = folio_page(folio, offset / 4096);
	return (char *)kmap_local_page(page) + offset % 4096;
}

static inline void memcpy_to_page(struct page *page, size_t offset, const char *from, size_t len)
{
	char *to = (char *)kmap_local_page(page);
	memcpy(to + offset, from, len);
	flush_dcache_page(page);
	kunmap_local(to);
}

static inline void memcpy_from_page(char *to, struct page *page, size_t offset, size_t len)
{
	char *from = (char *)kmap_local_page(page);
	memcpy(to, from + offset, len);
	kunmap_local(from);
}

/*
 * Atomic mappings: the task stays on its CPU while the mapping lives.
 * TODO: disable page faults too once the fault path counts that, and give
 * high-memory pages fixmap slots (kmap_local maps low memory only).
 */
static inline void *kmap_atomic(struct page *page)
{
	migrate_disable();
	return kmap_local_page(page);
}
static inline void kunmap_atomic(const void *addr)
{
	kunmap_local(addr);
	migrate_enable();
}
