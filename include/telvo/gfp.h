#pragma once
/*
 * Allocation-context flags: which zones an allocation may use, what its
 * contents are (its migrate type), how hard the allocator may try and what
 * it may do while trying.
 */
#include <telvo/types.h>

#define __GFP_DMA 0x01u
#define __GFP_HIGHMEM 0x02u
#define __GFP_DMA32 0x04u
#define __GFP_MOVABLE 0x08u
#define __GFP_RECLAIMABLE 0x10u
#define __GFP_HIGH 0x20u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_ZERO 0x100u
#define __GFP_ATOMIC 0x200u
#define __GFP_DIRECT_RECLAIM 0x400u
#define __GFP_KSWAPD_RECLAIM 0x800u
#define __GFP_WRITE 0x1000u
#define __GFP_NOWARN 0x2000u
#define __GFP_RETRY_MAYFAIL 0x4000u
#define __GFP_NOFAIL 0x8000u
#define __GFP_NORETRY 0x10000u
#define __GFP_MEMALLOC 0x20000u
#define __GFP_COMP 0x40000u
#define __GFP_NOMEMALLOC 0x80000u
#define __GFP_HARDWALL 0x100000u
#define __GFP_THISNODE 0x200000u
#define __GFP_ACCOUNT 0x400000u
#define __GFP_ZEROTAGS 0x800000u
#define __GFP_RECLAIM (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)

// Three more bits belong to the word but mean nothing.
#define __GFP_BITS_SHIFT 27
#define __GFP_BITS_MASK ((gfp_t)((1u << __GFP_BITS_SHIFT) - 1))

#define GFP_ATOMIC (__GFP_HIGH | __GFP_ATOMIC | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_KERNEL_ACCOUNT (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_NOWAIT (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO (__GFP_RECLAIM)
#define GFP_NOFS (__GFP_RECLAIM | __GFP_IO)
#define GFP_USER (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_DMA __GFP_DMA
#define GFP_DMA32 __GFP_DMA32
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE)
#define GFP_TRANSHUGE_LIGHT ((GFP_HIGHUSER_MOVABLE | __GFP_COMP | __GFP_NOMEMALLOC | __GFP_NOWARN) & ~__GFP_RECLAIM)
#define GFP_TRANSHUGE (GFP_TRANSHUGE_LIGHT | __GFP_DIRECT_RECLAIM)

static_assert(GFP_KERNEL == 0xcc0 && GFP_ATOMIC == 0xa20 && GFP_USER == 0x100cc0);
static_assert(GFP_HIGHUSER_MOVABLE == 0x100cca && GFP_TRANSHUGE_LIGHT == 0x1c20ca && GFP_TRANSHUGE == 0x1c24ca);

// Early boot may neither sleep, reclaim nor start I/O.
#define GFP_BOOT_MASK (__GFP_BITS_MASK & ~(__GFP_RECLAIM | __GFP_IO | __GFP_FS))

// The bits that choose the zone and the migrate type.
#define GFP_ZONEMASK (__GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE)
#define GFP_MOVABLE_MASK (__GFP_RECLAIMABLE | __GFP_MOVABLE)
#define GFP_MOVABLE_SHIFT 3

/*
 * Zone of each combination of the zone bits, two bits per combination:
 * none, DMA32 and MOVABLE (alone or with DMA32) give Normal; DMA (with or
 * without MOVABLE) gives DMA; HIGHMEM gives HighMem, and Movable together
 * with MOVABLE; everything else, invalid, gives DMA.
 */
#define GFP_ZONE_TABLE 0x01310121u

enum zone_type : int;

extern "C" {
// Every allocation's flags are masked with it first (narrowed during early
// boot and suspend).
extern gfp_t gfp_allowed_mask;
extern int page_group_by_mobility_disabled;
}

static inline enum zone_type gfp_zone(gfp_t flags)
{
	unsigned int bit = flags & GFP_ZONEMASK;
	return (enum zone_type)((GFP_ZONE_TABLE >> (2 * bit)) & 3);
}

static inline int gfp_migratetype(gfp_t gfp_flags)
{
	if (page_group_by_mobility_disabled)
		return 0;
	return (int)((gfp_flags & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT);
}

static inline bool gfpflags_allow_blocking(gfp_t gfp) { return gfp & __GFP_DIRECT_RECLAIM; }

struct page;

// Blocks of 2^order pages from the page allocator (mm/page_alloc).
extern "C" {
struct page *alloc_pages(gfp_t gfp, unsigned int order);
// On node nid (node 0 is the only one; the request is made there anyway).
struct page *alloc_pages_node(int nid, gfp_t gfp, unsigned int order);
// The request may use the emergency reserves.
bool gfp_pfmemalloc_allowed(gfp_t gfp_mask);
/*
 * Up to nr_pages single pages onto page_list (at its head) or into the NULL
 * slots of page_array; the number of populated entries.
 */
struct list_head;
struct nodemask;
int __alloc_pages_bulk(gfp_t gfp, int preferred_nid, struct nodemask *nodemask, int nr_pages, struct list_head *page_list,
		       struct page **page_array);
void __free_pages(struct page *page, unsigned int order);
// Low-memory pages by kernel address (0 when none).
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
void free_pages(unsigned long addr, unsigned int order);
// Exactly PAGE_ALIGN(size) bytes of pages, a kernel address.
void *alloc_pages_exact(size_t size, gfp_t gfp_mask);
void free_pages_exact(void *virt, size_t size);
// Empties this CPU's (or every CPU's) page lists of one zone, or of all.
struct zone;
void drain_local_pages(struct zone *zone);
void drain_all_pages(struct zone *zone);
}
static inline struct page *alloc_page(gfp_t gfp) { return alloc_pages(gfp, 0); }
static inline void __free_page(struct page *page) { __free_pages(page, 0); }
#define __get_free_page(gfp_mask) __get_free_pages((gfp_mask), 0)
#define free_page(addr) free_pages((addr), 0)
