/*
 * Page allocation: the allocation flags' global state, the pageblock bits,
 * compound blocks, and the page blocks handed out.
 *
 * TODO: the buddy allocator over the page map built at boot. Until it
 * exists, pages come from a small fixed pool: STUB_PAGES descriptors of
 * their own over as many page frames, first fit, with compound blocks
 * built as for any other page.
 */
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/mmzone.h>
#include <telvo/highmem.h>
#include <telvo/spinlock.h>
#include <telvo/string.h>
#include <telvo/bug.h>
#include "internal.h"

extern "C" {

// Nothing may sleep, reclaim or start I/O until start-up widens it.
gfp_t gfp_allowed_mask = GFP_BOOT_MASK;
int page_group_by_mobility_disabled;

const char *const zone_names[MAX_NR_ZONES] = { "DMA", "Normal", "HighMem", "Movable" };
const char *const migratetype_names[MIGRATE_TYPES] = { "Unmovable", "Movable", "Reclaimable",
							"HighAtomic", "CMA",     "Isolate" };

DEFINE_PER_CPU(struct per_cpu_pages, boot_pageset);
DEFINE_PER_CPU(struct per_cpu_zonestat, boot_zonestats);
DEFINE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);

atomic_long_t _totalram_pages;
atomic_long_t _totalhigh_pages;
unsigned long totalcma_pages;

} // extern "C"

namespace {

// Where pfn's pageblock bits are: the bitmap starts at the pageblock that
// holds the zone's first frame.
void pfn_to_bitidx(const struct page *page, unsigned long pfn, u32 **word, unsigned int *shift)
{
	const struct zone *zone = page_zone(page);
	unsigned long bitidx = ((pfn - pageblock_start_pfn(zone->zone_start_pfn)) >> pageblock_order) *
			       NR_PAGEBLOCK_BITS;

	*word = &zone->pageblock_flags[bitidx / 32];
	*shift = bitidx % 32;
}

static_assert(NR_PAGEBLOCK_BITS == 4, "a pageblock's bits must not straddle words");

// TODO: free through the per-CPU lists or the buddy lists.
void free_the_page(struct page *page, unsigned int order);

} // namespace

extern "C" {

unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask)
{
	u32 *word;
	unsigned int shift;

	pfn_to_bitidx(page, pfn, &word, &shift);
	return (READ_ONCE(*word) >> shift) & mask;
}

void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask)
{
	u32 *word;
	unsigned int shift;

	pfn_to_bitidx(page, pfn, &word, &shift);
	u32 m = (u32)mask << shift;
	u32 f = (u32)flags << shift;
	// Neighbouring pageblocks share the word: no update may be lost.
	u32 old = READ_ONCE(*word);
	while (!try_cmpxchg(word, &old, (old & ~m) | f))
		;
}

void set_pageblock_migratetype(struct page *page, int migratetype)
{
	if (unlikely(page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES))
		migratetype = MIGRATE_UNMOVABLE;

	set_pfnblock_flags_mask(page, (unsigned long)migratetype, page_to_pfn(page), MIGRATETYPE_MASK);
}

int get_pfnblock_migratetype(const struct page *page, unsigned long pfn)
{
	return (int)get_pfnblock_flags_mask(page, pfn, MIGRATETYPE_MASK);
}

compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS] = {
	nullptr,
	free_compound_page,
};

void prep_compound_page(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	__SetPageHead(page);
	for (unsigned long i = 1; i < nr_pages; i++) {
		struct page *p = page + i;

		p->mapping = TAIL_MAPPING;
		set_compound_head(p, page);
		set_page_private(p, 0);
	}
	page[1].compound_dtor = COMPOUND_PAGE_DTOR;
	atomic_set(&page[1].compound_mapcount, -1);
	page[1].compound_order = order;
	atomic_set(&page[1].compound_pincount, 0);
}

void destroy_large_folio(struct folio *folio)
{
	unsigned int dtor = folio->_folio_dtor;

	// A folio without a destructor was never built as one.
	BUG_ON(dtor >= NR_COMPOUND_DTORS || !compound_page_dtors[dtor]);
	compound_page_dtors[dtor](&folio->page);
}

// TODO: uncharge the folio from its memory control group.
void free_compound_page(struct page *page) { free_the_page(page, compound_order(page)); }

// TODO: split the memory control group's charge (split_page_memcg).
void split_page(struct page *page, unsigned int order)
{
	BUG_ON(PageCompound(page));
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_count(page + i, 1);
}

// Lock-free: the answer may be stale by the time it is used.
bool is_free_buddy_page(struct page *page)
{
	unsigned long pfn = page_to_pfn(page);
	unsigned int order;

	for (order = 0; order < NR_PAGE_ORDERS; order++) {
		struct page *page_head = page - (pfn & ((1UL << order) - 1));

		if (PageBuddy(page_head) && READ_ONCE(page_head->private_data) >= order)
			break;
	}
	return order <= MAX_ORDER;
}

// Blocks moved between a CPU's list and the buddy lists at a time.
int zone_batchsize(struct zone *zone)
{
	int batch = (int)min(zone_managed_pages(zone) / 1024, 256UL) / 4;

	if (!batch)
		return 0;
	batch += batch / 2;
	return (1 << (31 - __builtin_clz((unsigned int)batch))) - 1;
}

} // extern "C"

namespace {
constexpr unsigned int STUB_PAGES = 64;
constexpr unsigned long STUB_PAGE_SIZE = 4096;

alignas(STUB_PAGE_SIZE) constinit unsigned char stub_frames[STUB_PAGES][STUB_PAGE_SIZE];
constinit struct page stub_map[STUB_PAGES] = {};
constinit bool stub_used[STUB_PAGES] = {};
constinit raw_spinlock_t stub_lock = __RAW_SPIN_LOCK_UNLOCKED(stub_lock);

void free_block(struct page *page, unsigned int order)
{
	unsigned long first = page - stub_map;

	RawSpinLockIrqSave guard(&stub_lock);
	for (unsigned long n = 0; n < (1UL << order); n++) {
		stub_map[first + n] = {};
		stub_used[first + n] = false;
	}
}

void free_the_page(struct page *page, unsigned int order) { free_block(page, order); }
} // namespace

extern "C" struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	unsigned long n = 1UL << order, first = STUB_PAGES;

	{
		RawSpinLockIrqSave guard(&stub_lock);
		for (unsigned long i = 0; i + n <= STUB_PAGES && first == STUB_PAGES; i += n) {
			unsigned long k = 0;
			while (k < n && !stub_used[i + k])
				k++;
			if (k == n)
				first = i;
		}
		if (first == STUB_PAGES)
			return nullptr;
		for (unsigned long k = 0; k < n; k++)
			stub_used[first + k] = true;
	}

	struct page *page = &stub_map[first];
	atomic_set(&page->_refcount, 1);
	for (unsigned long k = 0; k < n; k++)
		page_mapcount_reset(&page[k]);
	if (order && (gfp & __GFP_COMP))
		prep_compound_page(page, order);
	if (gfp & __GFP_ZERO)
		memset(stub_frames[first], 0, n * STUB_PAGE_SIZE);
	return page;
}

extern "C" void __free_pages(struct page *page, unsigned int order)
{
	if (atomic_dec_and_test(&page->_refcount))
		free_block(page, order);
}

extern "C" void get_page(struct page *page) { atomic_inc(&compound_head(page)->_refcount); }

extern "C" void put_page(struct page *page)
{
	struct page *head = compound_head(page);

	if (atomic_dec_and_test(&head->_refcount)) {
		if (PageHead(head))
			destroy_large_folio(page_folio(head));
		else
			free_block(head, 0);
	}
}

// TODO: the page map's own frames once the buddy allocator hands them out.
extern "C" void *page_address(const struct page *page)
{
	unsigned long pfn = page - stub_map;

	BUG_ON(pfn >= STUB_PAGES);
	return stub_frames[pfn];
}
