#pragma once
// Page reclaim as the page allocator sees it.
#include <telvo/gfp.h>

struct zonelist;
struct nodemask;
struct zone;

extern "C" {
// Pages reclaimed for the request.
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, struct nodemask *nodemask);
unsigned long zone_reclaimable_pages(struct zone *zone);
}

/*
 * LRU lists and working-set detection as the page cache calls them.
 * TODO: the LRU lists and refault detection (subsystem 29); a folio is put
 * on no list and a shadow entry is ignored until then.
 */
#include <telvo/page-flags.h>

static inline void folio_add_lru(struct folio *folio) {}
static inline void folio_mark_accessed(struct folio *folio) { folio_set_referenced(folio); }
static inline void workingset_refault(struct folio *folio, void *shadow) {}
static inline void folio_rotate_reclaimable(struct folio *folio) {}
