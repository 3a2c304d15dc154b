#pragma once
// Allocation-context flags.
#include <telvo/types.h>

#define __GFP_DMA 0x01u
#define __GFP_HIGHMEM 0x02u
#define __GFP_ZERO 0x100u
#define __GFP_DIRECT_RECLAIM 0x400u
#define __GFP_KSWAPD_RECLAIM 0x800u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_HIGH 0x20u
#define __GFP_NOWARN 0x2000u
#define __GFP_NOFAIL 0x8000u
#define __GFP_ACCOUNT 0x400000u

#define GFP_ATOMIC 0xa20u
#define GFP_NOWAIT 0x800u
#define GFP_KERNEL 0xcc0u
#define GFP_NOIO 0xc00u
#define GFP_NOFS 0xc40u

static inline bool gfpflags_allow_blocking(gfp_t gfp) { return gfp & __GFP_DIRECT_RECLAIM; }

#define __GFP_COMP 0x40000u
#define __GFP_HARDWALL 0x100000u
#define GFP_USER 0x100cc0u
#define GFP_HIGHUSER 0x100cc2u

struct page;

// Page blocks. TODO: the buddy allocator; see mm/page_alloc.
extern "C" {
struct page *alloc_pages(gfp_t gfp, unsigned int order);
void __free_pages(struct page *page, unsigned int order);
}
static inline struct page *alloc_page(gfp_t gfp) { return alloc_pages(gfp, 0); }
static inline void __free_page(struct page *page) { __free_pages(page, 0); }
