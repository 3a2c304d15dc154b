#pragma once
/*
 * Page-fragment cache: small buffers carved from the end of a 32 KiB block
 * (or one page), each holding one reference on the block. A cache has no
 * lock: its owner uses it from one context at a time; fragments may be
 * freed anywhere.
 */
#include <telvo/types.h>

struct page;

// Largest block of the cache: order 3.
#define PAGE_FRAG_CACHE_MAX_SIZE 32768
#define PAGE_FRAG_CACHE_MAX_ORDER 3

struct page_frag_cache {
	void *va;
	// Grows downward: the next fragment ends here.
	u16 offset;
	u16 size;
	// References the cache still holds on the block.
	unsigned int pagecnt_bias;
	// The block came from the emergency reserves: never reused.
	bool pfmemalloc;
};

extern "C" {
void *page_frag_alloc_align(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask,
			    unsigned int align_mask);
void page_frag_free(void *addr);
void __page_frag_cache_drain(struct page *page, unsigned int count);
}

static inline void *page_frag_alloc(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask)
{
	return page_frag_alloc_align(nc, fragsz, gfp_mask, ~0U);
}
