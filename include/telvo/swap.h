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
 * LRU lists: per-CPU batches of folios waiting to be added to, moved on or
 * rotated on their node's lists, and the final release of folios.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/page-flags.h>

struct folio;
struct page;
struct list_head;
struct lruvec;
struct vm_area_struct;
struct kvec;

extern "C" {
extern int page_cluster;
extern atomic_t lru_disable_count;

void folio_add_lru(struct folio *folio);
void folio_add_lru_vma(struct folio *folio, struct vm_area_struct *vma);
void folio_activate(struct folio *folio);
void folio_rotate_reclaimable(struct folio *folio);
void deactivate_file_folio(struct folio *folio);
void deactivate_page(struct page *page);
void mark_page_lazyfree(struct page *page);
void folio_mark_accessed(struct folio *folio);
void mark_page_accessed(struct page *page);
void lru_add_drain(void);
// Drops a swap entry and its cached page; 0 when the entry was not in use.
int free_swap_and_cache(unsigned long entry);
void lru_add_drain_cpu(int cpu);
void lru_add_drain_cpu_zone(struct zone *zone);
void lru_add_drain_all(void);
void lru_cache_disable(void);
void lru_note_cost(struct lruvec *lruvec, bool file, unsigned int nr_pages);
void lru_note_cost_folio(struct folio *folio);
void swap_setup(void);

void release_pages(struct page **pages, int nr);
void free_pages_and_swap_cache(struct page **pages, int nr);
void __folio_put(struct folio *folio);
void put_pages_list(struct list_head *list);
int get_kernel_pages(const struct kvec *kiov, int nr_segs, int write, struct page **pages);
}

// TODO: refault detection; a shadow entry is ignored until then.
static inline void workingset_refault(struct folio *folio, void *shadow) {}

static inline bool lru_cache_disabled(void) { return atomic_read(&lru_disable_count) != 0; }
static inline void lru_cache_enable(void) { atomic_dec(&lru_disable_count); }
