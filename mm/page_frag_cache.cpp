/*
 * Page-fragment cache: fragments are handed out from the end of a block
 * towards its start. The cache holds a large bias of references on the
 * block instead of one per fragment, so that a fragment costs no atomic
 * operation until the block is used up.
 */
#include <telvo/page_frag_cache.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/page-flags.h>
#include <telvo/atomic.h>
#include "internal.h"

// References the cache adds to a fresh block on top of the allocation's one.
static constexpr unsigned int PAGE_FRAG_BIAS = PAGE_FRAG_CACHE_MAX_SIZE + 1;

// Pages taken from the emergency reserves carry this mark (see prep_new_page).
static bool page_is_pfmemalloc(const struct page *page)
{
	return (unsigned long)page->lru.next & 2UL;
}

static struct page *__page_frag_cache_refill(struct page_frag_cache *nc, gfp_t gfp_mask)
{
	gfp_t gfp = gfp_mask;
	struct page *page;

	// A large block only if it comes easily; else one page the normal way.
	gfp_mask |= __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC;
	page = alloc_pages(gfp_mask, PAGE_FRAG_CACHE_MAX_ORDER);
	nc->size = page ? PAGE_FRAG_CACHE_MAX_SIZE : PAGE_SIZE;
	if (!page)
		page = alloc_pages(gfp, 0);
	nc->va = page ? lowmem_page_address(page) : nullptr;
	return page;
}

extern "C" {

void __page_frag_cache_drain(struct page *page, unsigned int count)
{
	if (atomic_sub_and_test((int)count, &page->_refcount))
		free_the_page(page, compound_order(page));
}

void *page_frag_alloc_align(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask, unsigned int align_mask)
{
	unsigned int size = PAGE_SIZE;
	struct page *page;
	int offset;

	if (unlikely(!nc->va)) {
refill:
		page = __page_frag_cache_refill(nc, gfp_mask);
		if (!page)
			return nullptr;
		size = nc->size;
		// Added, never set: speculative reference takers stay correct.
		atomic_add((int)PAGE_FRAG_CACHE_MAX_SIZE, &page->_refcount);
		nc->pfmemalloc = page_is_pfmemalloc(page);
		nc->pagecnt_bias = PAGE_FRAG_BIAS;
		nc->offset = (u16)size;
	}

	size = nc->size;
	offset = (int)nc->offset - (int)fragsz;
	if (unlikely(offset < 0)) {
		page = virt_to_page(nc->va);

		// Fragments still in use elsewhere: leave the block to them.
		if (!atomic_sub_and_test((int)nc->pagecnt_bias, &page->_refcount))
			goto refill;

		if (unlikely(nc->pfmemalloc)) {
			free_the_page(page, compound_order(page));
			goto refill;
		}

		// Every fragment came back: start the block over.
		set_page_count(page, (int)PAGE_FRAG_BIAS);
		nc->pagecnt_bias = PAGE_FRAG_BIAS;
		offset = (int)size - (int)fragsz;
		if (unlikely(offset < 0))
			return nullptr;
	}

	nc->pagecnt_bias--;
	offset &= (int)align_mask;
	nc->offset = (u16)offset;
	return (char *)nc->va + offset;
}

void page_frag_free(void *addr)
{
	struct page *page = compound_head(virt_to_page(addr));

	if (atomic_dec_and_test(&page->_refcount))
		free_the_page(page, compound_order(page));
}

} // extern "C"
