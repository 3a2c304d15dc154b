#pragma once
/*
 * Page descriptors. TODO: the full overlay of the page map (page-pool,
 * page-table and device-memory views, the second tail page, the page-type
 * word's users); only the fields the library uses are named yet.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/rcupdate.h>

struct address_space;

enum pageflags {
	PG_locked = 0,
	PG_referenced = 1,
	PG_uptodate = 2,
	PG_dirty = 3,
	PG_lru = 4,
	PG_reserved = 12,
	PG_private = 13,
	PG_head = 16,
};

struct page {
	unsigned long flags;
	union {
		struct {
			struct list_head lru;
			struct address_space *mapping;
			unsigned long index;
			unsigned long private_data;
		};
		// First tail page of a compound block.
		struct {
			unsigned long compound_head; // head address | 1 in every tail
			unsigned char compound_dtor;
			unsigned char compound_order;
			atomic_t compound_mapcount;
			atomic_t compound_pincount;
		};
		struct callback_head callback_head;
	};
	union {
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};

// A head page (or a single page) viewed with its first tail page.
struct folio {
	struct page page;
	struct page tail;
};

static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);

	if (head & 1)
		return (struct page *)(head - 1);
	return const_cast<struct page *>(page);
}
static inline bool PageHead(const struct page *page) { return page->flags & (1UL << PG_head); }
static inline bool PageTail(const struct page *page) { return READ_ONCE(page->compound_head) & 1; }
static inline bool PageCompound(const struct page *page) { return PageHead(page) || PageTail(page); }
static inline unsigned int compound_order(const struct page *page)
{
	return PageHead(page) ? page[1].compound_order : 0;
}
static inline struct folio *page_folio(const struct page *page) { return (struct folio *)compound_head(page); }
static inline struct page *folio_page(struct folio *folio, unsigned long n) { return &folio->page + n; }
static inline unsigned int folio_order(const struct folio *folio) { return compound_order(&folio->page); }
static inline unsigned long folio_nr_pages(const struct folio *folio) { return 1UL << folio_order(folio); }
static inline unsigned long folio_size(const struct folio *folio) { return 4096UL << folio_order(folio); }
static inline int page_ref_count(const struct page *page) { return atomic_read(&page->_refcount); }

// TODO: these belong with the page map and the page allocator.
extern "C" {
extern struct page *mem_map;
void get_page(struct page *page);
void put_page(struct page *page);
}
