#pragma once
/*
 * Short-lived CPU-local mappings of pages, and the page copy helpers built
 * on them. Mappings nest in stack order.
 */
#include <telvo/types.h>
#include <telvo/mm_types.h>
#include <telvo/mm.h>
#include <telvo/string.h>
#include <telvo/preempt.h>

#include <asm/pgtable.h>
// Local and pool mappings: the kernel's protection, never executable.
#define kmap_prot ((pgprot_t)(pgprot_kernel | L_PTE_XN))

extern "C" {
// The kernel address of a page with a permanent mapping.
void *page_address(const struct page *page);
void set_page_address(struct page *page, void *virtual_addr);
void page_address_init(void);
void kmap_init(void);
// Pool mappings: may sleep until a slot is free.
void *kmap_high(struct page *page);
void kunmap_high(struct page *page);
void __kmap_flush_unused(void);
void *__kmap_local_pfn_prot(unsigned long pfn, pgprot_t prot);
void *__kmap_local_page_prot(struct page *page, pgprot_t prot);
void kunmap_local_indexed(const void *vaddr);
// Context switch and fork: the task's local mappings.
struct task_struct;
void __kmap_local_sched_out(void);
void __kmap_local_sched_in(void);
void kmap_local_fork(struct task_struct *tsk);
struct page *__kmap_to_page(void *vaddr);
// Makes CPU writes to a page visible to other mappings of it.
void flush_dcache_page(struct page *page);
}

// Mappings that may sleep and last: the pool for high memory.
static inline void *kmap(struct page *page) { return PageHighMem(page) ? kmap_high(page) : page_address(page); }
static inline void kunmap(struct page *page)
{
	if (PageHighMem(page))
		kunmap_high(page);
}

static inline void *kmap_local_page(struct page *page) { return __kmap_local_page_prot(page, kmap_prot); }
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
 * TODO: disable page faults too once the fault path counts that.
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
