#pragma once
/*
 * A folio on its lruvec: which list it belongs on, and adding it to and
 * taking it off that list with the node, zone and group counters. Callers
 * hold the lruvec's lru_lock.
 */
#include <telvo/mm.h>
#include <telvo/mmzone.h>
#include <telvo/page-flags.h>
#include <telvo/memcontrol.h>

// Lazily freed anonymous folios (swap-backed cleared) count as file ones.
static inline bool folio_is_file_lru(const struct folio *folio) { return !folio_test_swapbacked(folio); }

static inline enum lru_list folio_lru_list(const struct folio *folio)
{
	if (folio_test_unevictable(folio))
		return LRU_UNEVICTABLE;
	int lru = folio_is_file_lru(folio) ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON;
	if (folio_test_active(folio))
		lru++;
	return (enum lru_list)lru;
}

static inline void update_lru_size(struct lruvec *lruvec, enum lru_list lru, enum zone_type zid, long nr_pages)
{
	struct pglist_data *pgdat = lruvec_pgdat(lruvec);

	__mod_lruvec_state(lruvec, (enum node_stat_item)((int)NR_LRU_BASE + (int)lru), nr_pages);
	__mod_zone_page_state(&pgdat->node_zones[zid], (enum zone_stat_item)((int)NR_ZONE_LRU_BASE + (int)lru), nr_pages);
	mem_cgroup_update_lru_size(lruvec, lru, zid, (int)nr_pages);
}

// TODO: the multi-generation LRU; until it exists every folio goes to its
// classic list.
static inline bool lru_gen_enabled(void) { return false; }

static inline void lruvec_add_folio(struct lruvec *lruvec, struct folio *folio)
{
	enum lru_list lru = folio_lru_list(folio);

	update_lru_size(lruvec, lru, (enum zone_type)page_zonenum(&folio->page), (long)folio_nr_pages(folio));
	// Unevictable folios are counted but on no list: mlock_count shares the link.
	if (lru != LRU_UNEVICTABLE)
		list_add(&folio->lru, &lruvec->lists[lru]);
}

static inline void lruvec_add_folio_tail(struct lruvec *lruvec, struct folio *folio)
{
	enum lru_list lru = folio_lru_list(folio);

	update_lru_size(lruvec, lru, (enum zone_type)page_zonenum(&folio->page), (long)folio_nr_pages(folio));
	if (lru != LRU_UNEVICTABLE)
		list_add_tail(&folio->lru, &lruvec->lists[lru]);
}

static inline void lruvec_del_folio(struct lruvec *lruvec, struct folio *folio)
{
	enum lru_list lru = folio_lru_list(folio);

	if (lru != LRU_UNEVICTABLE)
		list_del(&folio->lru);
	update_lru_size(lruvec, lru, (enum zone_type)page_zonenum(&folio->page), -(long)folio_nr_pages(folio));
}

// Releasing a folio: off the LRU, and neither active nor unevictable
// unless it claims both, which the allocator's check then reports.
static inline void __folio_clear_lru_flags(struct folio *folio)
{
	__folio_clear_lru(folio);
	if (folio_test_active(folio) && folio_test_unevictable(folio))
		return;
	__folio_clear_active(folio);
	__folio_clear_unevictable(folio);
}
