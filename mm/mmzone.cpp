/*
 * The node record, walking its zones and zonelists, and the reclaim lists
 * of a node.
 */
#include <telvo/mmzone.h>
#include <telvo/string.h>

extern "C" {

// The only node; set up by free_area_init.
constinit struct pglist_data contig_page_data = {};

struct pglist_data *first_online_pgdat(void) { return &contig_page_data; }

struct pglist_data *next_online_pgdat(struct pglist_data *pgdat) { return nullptr; }

struct zone *next_zone(struct zone *zone)
{
	if (zone < contig_page_data.node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	return nullptr;
}

// The node mask never excludes anything: there is one node.
struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx, nodemask_t *nodes)
{
	while (zonelist_zone_idx(z) > highest_zoneidx)
		z++;
	return z;
}

void lruvec_init(struct lruvec *lruvec)
{
	memset(lruvec, 0, sizeof(*lruvec));
	spin_lock_init(&lruvec->lru_lock);

	for (int lru = 0; lru < NR_LRU_LISTS; lru++)
		INIT_LIST_HEAD(&lruvec->lists[lru]);
	// The unevictable list is never used: poisoned so that any use faults.
	list_del(&lruvec->lists[LRU_UNEVICTABLE]);
	// TODO: the multi-generation part (lru_gen_init_lruvec) with reclaim.
}

} // extern "C"
