#pragma once
/*
 * Small batches of folio (or page) references, filled by lookups and LRU
 * requests and released in one pass.
 */
#include <telvo/types.h>

#define PAGEVEC_SIZE 15

struct folio;
struct page;
struct address_space;

struct folio_batch {
	unsigned char nr;
	bool percpu_pvec_drained;
	struct folio *folios[PAGEVEC_SIZE];
};

struct pagevec {
	unsigned char nr;
	bool percpu_pvec_drained;
	struct page *pages[PAGEVEC_SIZE];
};
static_assert(sizeof(struct folio_batch) == sizeof(struct pagevec));

extern "C" {
void __pagevec_release(struct pagevec *pvec);
// Up to PAGEVEC_SIZE pages carrying tag from *index to end; advances *index.
unsigned pagevec_lookup_range_tag(struct pagevec *pvec, struct address_space *mapping, unsigned long *index,
				  unsigned long end, unsigned int tag);
void folio_batch_remove_exceptionals(struct folio_batch *fbatch);
}

static inline void folio_batch_init(struct folio_batch *fbatch)
{
	fbatch->nr = 0;
	fbatch->percpu_pvec_drained = false;
}
static inline void folio_batch_reinit(struct folio_batch *fbatch) { fbatch->nr = 0; }
static inline unsigned int folio_batch_count(const struct folio_batch *fbatch) { return fbatch->nr; }
static inline unsigned int folio_batch_space(const struct folio_batch *fbatch) { return PAGEVEC_SIZE - fbatch->nr; }
// Returns the slots left after the add.
static inline unsigned int folio_batch_add(struct folio_batch *fbatch, struct folio *folio)
{
	fbatch->folios[fbatch->nr++] = folio;
	return folio_batch_space(fbatch);
}
static inline void folio_batch_release(struct folio_batch *fbatch)
{
	if (folio_batch_count(fbatch))
		__pagevec_release((struct pagevec *)fbatch);
}

static inline void pagevec_init(struct pagevec *pvec)
{
	pvec->nr = 0;
	pvec->percpu_pvec_drained = false;
}
static inline void pagevec_reinit(struct pagevec *pvec) { pvec->nr = 0; }
static inline unsigned int pagevec_count(const struct pagevec *pvec) { return pvec->nr; }
static inline unsigned int pagevec_space(const struct pagevec *pvec) { return PAGEVEC_SIZE - pvec->nr; }
static inline unsigned int pagevec_add(struct pagevec *pvec, struct page *page)
{
	pvec->pages[pvec->nr++] = page;
	return pagevec_space(pvec);
}
static inline void pagevec_release(struct pagevec *pvec)
{
	if (pagevec_count(pvec))
		__pagevec_release(pvec);
}
