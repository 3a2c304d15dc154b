#pragma once
/*
 * The page descriptor's flags word, its page-type word and compound blocks.
 *
 * Flags changed on a page other CPUs can see use the atomic forms (SetPageX,
 * ClearPageX); the allocator, which owns free pages and pages being set up,
 * uses the plain forms (__SetPageX, __ClearPageX).
 */
#include <telvo/mm_types.h>

enum pageflags {
	PG_locked = 0,
	PG_referenced = 1,
	PG_uptodate = 2,
	PG_dirty = 3,
	PG_lru = 4,
	PG_active = 5,
	PG_workingset = 6,
	PG_waiters = 7,
	PG_error = 8,
	PG_slab = 9,
	PG_owner_priv_1 = 10,
	PG_arch_1 = 11,
	PG_reserved = 12,
	PG_private = 13,
	PG_private_2 = 14,
	PG_writeback = 15,
	PG_head = 16,
	PG_mappedtodisk = 17,
	PG_reclaim = 18,
	PG_swapbacked = 19,
	PG_unevictable = 20,
	PG_mlocked = 21,
	__NR_PAGEFLAGS = 22,

	// The same bits under other owners.
	PG_readahead = PG_reclaim,
	PG_anon_exclusive = PG_mappedtodisk,
	PG_checked = PG_owner_priv_1,
	PG_swapcache = PG_owner_priv_1,
	PG_fscache = PG_private_2,
	PG_pinned = PG_owner_priv_1,
	PG_savepinned = PG_dirty,
	PG_foreign = PG_owner_priv_1,
	PG_xen_remapped = PG_owner_priv_1,
	PG_slob_free = PG_private,
	PG_double_map = PG_workingset,
	PG_isolated = PG_reclaim,
	// A free buddy page already handed to free-page reporting.
	PG_reported = PG_uptodate,
};

// Layout of the flags word above the page flags (bits 22-24 stay 0).
#define NR_PAGEFLAGS __NR_PAGEFLAGS
#define LRU_REFS_PGOFF 25
#define LRU_REFS_WIDTH 2
#define LRU_GEN_PGOFF 27
#define LRU_GEN_WIDTH 3
#define ZONES_PGSHIFT 30
#define ZONES_WIDTH 2
#define ZONES_MASK ((1UL << ZONES_WIDTH) - 1)
#define LRU_REFS_MASK (((1UL << LRU_REFS_WIDTH) - 1) << LRU_REFS_PGOFF)
#define LRU_GEN_MASK (((1UL << LRU_GEN_WIDTH) - 1) << LRU_GEN_PGOFF)

// None of these may be set on a page being freed.
#define PAGE_FLAGS_CHECK_AT_FREE                                                                        \
	((1UL << PG_lru) | (1UL << PG_locked) | (1UL << PG_private) | (1UL << PG_private_2) |              \
	 (1UL << PG_writeback) | (1UL << PG_reserved) | (1UL << PG_slab) | (1UL << PG_active) |             \
	 (1UL << PG_unevictable) | (1UL << PG_mlocked) | LRU_GEN_MASK)
// None of these may be set on a page being handed out; freeing clears them.
#define PAGE_FLAGS_CHECK_AT_PREP (((1UL << NR_PAGEFLAGS) - 1) | LRU_GEN_MASK | LRU_REFS_MASK)
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x3830F231UL);
static_assert(PAGE_FLAGS_CHECK_AT_PREP == 0x3E3FFFFFUL);

static inline bool __page_flag_test(const unsigned long *word, int nr)
{
	return (__atomic_load_n(word, __ATOMIC_RELAXED) >> nr) & 1;
}
static inline void __page_flag_set_atomic(unsigned long *word, int nr)
{
	__atomic_fetch_or(word, 1UL << nr, __ATOMIC_RELAXED);
}
static inline void __page_flag_clear_atomic(unsigned long *word, int nr)
{
	__atomic_fetch_and(word, ~(1UL << nr), __ATOMIC_RELAXED);
}
static inline bool __page_flag_test_and_set(unsigned long *word, int nr)
{
	return (__atomic_fetch_or(word, 1UL << nr, __ATOMIC_SEQ_CST) >> nr) & 1;
}
static inline bool __page_flag_test_and_clear(unsigned long *word, int nr)
{
	return (__atomic_fetch_and(word, ~(1UL << nr), __ATOMIC_SEQ_CST) >> nr) & 1;
}

// PageX / SetPageX / ClearPageX / __SetPageX / __ClearPageX /
// TestSetPageX / TestClearPageX, and the folio_test_x family.
#define PAGEFLAG(uname, lname)                                                                          \
	static inline bool Page##uname(const struct page *page) { return __page_flag_test(&page->flags, PG_##lname); } \
	static inline void SetPage##uname(struct page *page) { __page_flag_set_atomic(&page->flags, PG_##lname); } \
	static inline void ClearPage##uname(struct page *page) { __page_flag_clear_atomic(&page->flags, PG_##lname); } \
	static inline void __SetPage##uname(struct page *page) { page->flags |= 1UL << PG_##lname; }          \
	static inline void __ClearPage##uname(struct page *page) { page->flags &= ~(1UL << PG_##lname); }     \
	static inline bool TestSetPage##uname(struct page *page)                                            \
	{                                                                                                   \
		return __page_flag_test_and_set(&page->flags, PG_##lname);                                  \
	}                                                                                                   \
	static inline bool TestClearPage##uname(struct page *page)                                          \
	{                                                                                                   \
		return __page_flag_test_and_clear(&page->flags, PG_##lname);                                \
	}                                                                                                   \
	static inline bool folio_test_##lname(const struct folio *folio)                                    \
	{                                                                                                   \
		return __page_flag_test(&folio->flags, PG_##lname);                                          \
	}                                                                                                   \
	static inline void folio_set_##lname(struct folio *folio) { __page_flag_set_atomic(&folio->flags, PG_##lname); } \
	static inline void folio_clear_##lname(struct folio *folio)                                         \
	{                                                                                                   \
		__page_flag_clear_atomic(&folio->flags, PG_##lname);                                         \
	}                                                                                                   \
	static inline void __folio_set_##lname(struct folio *folio) { folio->flags |= 1UL << PG_##lname; }    \
	static inline void __folio_clear_##lname(struct folio *folio) { folio->flags &= ~(1UL << PG_##lname); }

PAGEFLAG(Locked, locked)
PAGEFLAG(Referenced, referenced)
PAGEFLAG(Uptodate, uptodate)
PAGEFLAG(Dirty, dirty)
PAGEFLAG(LRU, lru)
PAGEFLAG(Active, active)
PAGEFLAG(Workingset, workingset)
PAGEFLAG(Waiters, waiters)
PAGEFLAG(Error, error)
PAGEFLAG(Slab, slab)
PAGEFLAG(OwnerPriv1, owner_priv_1)
PAGEFLAG(Arch1, arch_1)
PAGEFLAG(Reserved, reserved)
PAGEFLAG(Private, private)
PAGEFLAG(Private2, private_2)
PAGEFLAG(Writeback, writeback)
PAGEFLAG(MappedToDisk, mappedtodisk)
PAGEFLAG(Reclaim, reclaim)
PAGEFLAG(Readahead, readahead)
PAGEFLAG(SwapBacked, swapbacked)
PAGEFLAG(Unevictable, unevictable)
PAGEFLAG(Mlocked, mlocked)
PAGEFLAG(Reported, reported)
PAGEFLAG(Isolated, isolated)
#undef PAGEFLAG

/*
 * Compound blocks: the head page has PG_head; every tail page keeps the
 * head's address with bit 0 set in its first word.
 */
enum compound_dtor_id {
	NULL_COMPOUND_DTOR = 0,
	COMPOUND_PAGE_DTOR = 1,
	NR_COMPOUND_DTORS = 2,
};

// Tail pages' mapping: recognisable, never a valid pointer.
#define TAIL_MAPPING ((struct address_space *)0x400)

static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);

	if (head & 1)
		return (struct page *)(head - 1);
	return const_cast<struct page *>(page);
}
static inline bool PageHead(const struct page *page) { return __page_flag_test(&page->flags, PG_head); }
static inline void __SetPageHead(struct page *page) { page->flags |= 1UL << PG_head; }
static inline void __ClearPageHead(struct page *page) { page->flags &= ~(1UL << PG_head); }
static inline bool PageTail(const struct page *page) { return READ_ONCE(page->compound_head) & 1; }
static inline bool PageCompound(const struct page *page) { return PageHead(page) || PageTail(page); }
static inline void set_compound_head(struct page *page, struct page *head)
{
	WRITE_ONCE(page->compound_head, (unsigned long)head + 1);
}
static inline void clear_compound_head(struct page *page) { WRITE_ONCE(page->compound_head, 0UL); }
static inline unsigned int compound_order(const struct page *page)
{
	return PageHead(page) ? page[1].compound_order : 0;
}

static inline struct folio *page_folio(const struct page *page) { return (struct folio *)compound_head(page); }
static inline struct page *folio_page(struct folio *folio, unsigned long n) { return &folio->page + n; }
static inline bool folio_test_large(const struct folio *folio) { return PageHead(&folio->page); }
static inline unsigned int folio_order(const struct folio *folio)
{
	return folio_test_large(folio) ? folio->_folio_order : 0;
}
static inline unsigned long folio_nr_pages(const struct folio *folio) { return 1UL << folio_order(folio); }
static inline unsigned long folio_size(const struct folio *folio) { return 4096UL << folio_order(folio); }

/*
 * Page types share the word with _mapcount: a page has a type when the top
 * four bits are all ones and the type's own bit is clear, so that a
 * _mapcount of -1 (no mappings) means no type either.
 */
#define PAGE_TYPE_BASE 0xf0000000u
#define PAGE_MAPCOUNT_RESERVE (-128)
#define PG_buddy 0x00000080u

static inline bool PageType(const struct page *page, unsigned int flag)
{
	return (READ_ONCE(page->page_type) & (PAGE_TYPE_BASE | flag)) == PAGE_TYPE_BASE;
}
static inline bool page_has_type(const struct page *page)
{
	return (int)READ_ONCE(page->page_type) < PAGE_MAPCOUNT_RESERVE;
}
static inline bool PageBuddy(const struct page *page) { return PageType(page, PG_buddy); }
static inline void __SetPageBuddy(struct page *page) { page->page_type &= ~PG_buddy; }
static inline void __ClearPageBuddy(struct page *page) { page->page_type |= PG_buddy; }
static inline void page_mapcount_reset(struct page *page) { atomic_set(&page->_mapcount, -1); }

// Reference counts.
static inline int page_ref_count(const struct page *page) { return atomic_read(&page->_refcount); }
static inline void set_page_count(struct page *page, int v) { atomic_set(&page->_refcount, v); }
static inline void init_page_count(struct page *page) { set_page_count(page, 1); }
static inline int folio_ref_count(const struct folio *folio) { return page_ref_count(&folio->page); }

static inline unsigned long page_private(const struct page *page) { return page->private_data; }
static inline void set_page_private(struct page *page, unsigned long v) { page->private_data = v; }
