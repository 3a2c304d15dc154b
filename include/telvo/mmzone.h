#pragma once
/*
 * Memory nodes and zones. There is one node (contig_page_data) with four
 * zones: DMA, Normal, HighMem and Movable. Each zone keeps its free memory
 * in buddy lists by order and migrate type, a bitmap of 4 bits per
 * pageblock, and its statistics.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>
#include <telvo/list.h>
#include <telvo/spinlock.h>
#include <telvo/wait.h>
#include <telvo/atomic.h>
#include <telvo/percpu.h>
#include <telvo/numa.h>
#include <telvo/mm_types.h>

// Buddy orders 0 to MAX_ORDER; a maximal block is one pageblock.
#define MAX_ORDER 11
#define NR_PAGE_ORDERS (MAX_ORDER + 1)
#define MAX_ORDER_NR_PAGES (1UL << MAX_ORDER)
// Orders above this are costly to satisfy.
#define PAGE_ALLOC_COSTLY_ORDER 3

enum migratetype {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	// The types kept on per-CPU lists.
	MIGRATE_PCPTYPES,
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_CMA,
	MIGRATE_ISOLATE,
	MIGRATE_TYPES
};

extern "C" const char *const migratetype_names[MIGRATE_TYPES];

static inline bool is_migrate_movable(int mt) { return mt == MIGRATE_CMA || mt == MIGRATE_MOVABLE; }
// Types that merge and are stolen from normally.
static inline bool migratetype_is_mergeable(int mt) { return mt < MIGRATE_PCPTYPES; }
#define is_migrate_cma(mt) ((mt) == MIGRATE_CMA)
#define is_migrate_isolate(mt) ((mt) == MIGRATE_ISOLATE)
#define is_migrate_highatomic(mt) ((mt) == MIGRATE_HIGHATOMIC)

// Pageblocks: 2048 pages, 8 MiB, aligned; 4 bits each in the zone's bitmap.
#define pageblock_order MAX_ORDER
#define pageblock_nr_pages (1UL << pageblock_order)
#define pageblock_align(pfn) ALIGN((unsigned long)(pfn), pageblock_nr_pages)
#define pageblock_aligned(pfn) IS_ALIGNED((unsigned long)(pfn), pageblock_nr_pages)
#define pageblock_start_pfn(pfn) ALIGN_DOWN((unsigned long)(pfn), pageblock_nr_pages)
#define pageblock_end_pfn(pfn) ALIGN((unsigned long)(pfn) + 1, pageblock_nr_pages)

enum pageblock_bits {
	PB_migrate,
	PB_migrate_end = PB_migrate + 3 - 1,
	// Compaction's skip hint.
	PB_migrate_skip,
	NR_PAGEBLOCK_BITS
};
#define MIGRATETYPE_MASK ((1UL << (PB_migrate_end + 1)) - 1)

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

enum zone_stat_item {
	NR_FREE_PAGES,
	NR_ZONE_LRU_BASE,
	NR_ZONE_INACTIVE_ANON = NR_ZONE_LRU_BASE,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_BOUNCE,
	NR_ZSPAGES,
	NR_FREE_CMA_PAGES,
	NR_VM_ZONE_STAT_ITEMS
};
static_assert(NR_VM_ZONE_STAT_ITEMS == 11);

enum node_stat_item {
	NR_LRU_BASE,
	NR_INACTIVE_ANON = NR_LRU_BASE,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	// Updated in bytes, kept in pages.
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	WORKINGSET_NODES,
	WORKINGSET_REFAULT_BASE,
	WORKINGSET_REFAULT_ANON = WORKINGSET_REFAULT_BASE,
	WORKINGSET_REFAULT_FILE,
	WORKINGSET_ACTIVATE_BASE,
	WORKINGSET_ACTIVATE_ANON = WORKINGSET_ACTIVATE_BASE,
	WORKINGSET_ACTIVATE_FILE,
	WORKINGSET_RESTORE_BASE,
	WORKINGSET_RESTORE_ANON = WORKINGSET_RESTORE_BASE,
	WORKINGSET_RESTORE_FILE,
	WORKINGSET_NODERECLAIM,
	NR_ANON_MAPPED,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_WRITEBACK_TEMP,
	NR_SHMEM,
	NR_SHMEM_THPS,
	NR_SHMEM_PMDMAPPED,
	NR_FILE_THPS,
	NR_FILE_PMDMAPPED,
	NR_ANON_THPS,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE,
	NR_DIRTIED,
	NR_WRITTEN,
	NR_THROTTLED_WRITTEN,
	NR_KERNEL_MISC_RECLAIMABLE,
	NR_FOLL_PIN_ACQUIRED,
	NR_FOLL_PIN_RELEASED,
	NR_KERNEL_STACK_KB,
	NR_PAGETABLE,
	NR_SECONDARY_PAGETABLE,
	NR_SWAPCACHE,
	NR_VM_NODE_STAT_ITEMS
};
static_assert(WORKINGSET_REFAULT_BASE == 10 && WORKINGSET_ACTIVATE_BASE == 12 && WORKINGSET_RESTORE_BASE == 14);
static_assert(NR_SWAPCACHE == 40 && NR_VM_NODE_STAT_ITEMS == 41);

static inline bool vmstat_item_in_bytes(int idx)
{
	return idx == NR_SLAB_RECLAIMABLE_B || idx == NR_SLAB_UNRECLAIMABLE_B;
}

// Reclaim's lists of one node. TODO: the reclaim fields (costs, refaults,
// the multi-generation state) with reclaim itself.
enum lru_list {
	LRU_INACTIVE_ANON,
	LRU_ACTIVE_ANON,
	LRU_INACTIVE_FILE,
	LRU_ACTIVE_FILE,
	LRU_UNEVICTABLE,
	NR_LRU_LISTS
};

struct lruvec {
	struct list_head lists[NR_LRU_LISTS];
	spinlock_t lru_lock;
	// Reclaim cost of each kind, halved as the lists turn over.
	unsigned long anon_cost;
	unsigned long file_cost;
};

enum zone_watermarks {
	WMARK_MIN,
	WMARK_LOW,
	WMARK_HIGH,
	WMARK_PROMO,
	NR_WMARK
};

// Per-CPU cache of free blocks of orders 0 to 3, per zone.
#define NR_PCP_LISTS (MIGRATE_PCPTYPES * (PAGE_ALLOC_COSTLY_ORDER + 1))

struct per_cpu_pages {
	spinlock_t lock;
	int count __guarded_by(lock);
	int high;
	int batch;
	short free_factor __guarded_by(lock);
	struct list_head lists[NR_PCP_LISTS] __guarded_by(lock);
};

struct per_cpu_zonestat {
	s8 vm_stat_diff[NR_VM_ZONE_STAT_ITEMS];
	s8 stat_threshold;
};

struct per_cpu_nodestat {
	s8 stat_threshold;
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
};

enum zone_type : int {
	ZONE_DMA,
	ZONE_NORMAL,
	ZONE_HIGHMEM,
	ZONE_MOVABLE,
	__MAX_NR_ZONES
};
#define MAX_NR_ZONES __MAX_NR_ZONES

extern "C" const char *const zone_names[MAX_NR_ZONES];

struct pglist_data;

#define ZONE_CACHE_BYTES 64

struct zone {
	// Read-mostly: limits and the zone's place.
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long nr_reserved_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	struct pglist_data *zone_pgdat;
	percpu<struct per_cpu_pages> *per_cpu_pageset;
	percpu<struct per_cpu_zonestat> *per_cpu_zonestats;
	int pageset_high;
	int pageset_batch;
	// 4 bits per pageblock, from the pageblock holding zone_start_pfn.
	u32 *pageblock_flags;
	unsigned long zone_start_pfn;
	// Pages owned by the buddy allocator.
	atomic_long_t managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	unsigned long cma_pages;
	const char *name;
	unsigned long nr_isolate_pageblock;
	int initialized;

	// Hot: the free lists and their lock.
	alignas(ZONE_CACHE_BYTES) struct free_area free_area[NR_PAGE_ORDERS] __guarded_by(lock);
	unsigned long flags;
	spinlock_t lock;

	// Compaction and the drift of the statistics.
	alignas(ZONE_CACHE_BYTES) unsigned long percpu_drift_mark;
	unsigned long compact_cached_free_pfn;
	unsigned long compact_cached_migrate_pfn[2];
	unsigned long compact_init_migrate_pfn;
	unsigned long compact_init_free_pfn;
	unsigned int compact_considered;
	unsigned int compact_defer_shift;
	int compact_order_failed;
	bool compact_blockskip_flush;
	bool contiguous;

	// Frequently written.
	alignas(ZONE_CACHE_BYTES) atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
};

enum zone_flags {
	ZONE_BOOSTED_WATERMARK,
	ZONE_RECLAIM_ACTIVE,
};

static inline unsigned long wmark_pages(const struct zone *z, enum zone_watermarks i)
{
	return z->_watermark[i] + z->watermark_boost;
}
#define min_wmark_pages(z) wmark_pages((z), WMARK_MIN)
#define low_wmark_pages(z) wmark_pages((z), WMARK_LOW)
#define high_wmark_pages(z) wmark_pages((z), WMARK_HIGH)

static inline unsigned long zone_managed_pages(const struct zone *zone)
{
	return (unsigned long)atomic_long_read(&zone->managed_pages);
}
static inline unsigned long zone_end_pfn(const struct zone *zone) { return zone->zone_start_pfn + zone->spanned_pages; }
static inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return zone->zone_start_pfn <= pfn && pfn < zone_end_pfn(zone);
}
static inline bool zone_is_initialized(const struct zone *zone) { return zone->initialized; }
static inline bool zone_is_empty(const struct zone *zone) { return zone->spanned_pages == 0; }
static inline bool populated_zone(const struct zone *zone) { return zone->present_pages; }
static inline bool managed_zone(const struct zone *zone) { return zone_managed_pages(zone); }
static inline int zone_to_nid(const struct zone *zone) { return 0; }

// Zonelists: the order in which an allocation tries zones, ended by {NULL, 0}.
#define MAX_ZONES_PER_ZONELIST (MAX_NUMNODES * MAX_NR_ZONES)

struct zoneref {
	struct zone *zone;
	int zone_idx;
};

struct zonelist {
	struct zoneref _zonerefs[MAX_ZONES_PER_ZONELIST + 1];
};

#define MAX_ZONELISTS 1

typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[MAX_ZONELISTS];
	int nr_zones;
	struct page *node_mem_map;
	struct page_ext *node_page_ext;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	wait_queue_head_t kswapd_wait;
	wait_queue_head_t pfmemalloc_wait;
	wait_queue_head_t reclaim_wait[4];
	atomic_t nr_writeback_throttled;
	unsigned long nr_reclaim_start;
	struct task_struct *kswapd;
	int kswapd_order;
	enum zone_type kswapd_highest_zoneidx;
	int kswapd_failures;
	int kcompactd_max_order;
	enum zone_type kcompactd_highest_zoneidx;
	wait_queue_head_t kcompactd_wait;
	struct task_struct *kcompactd;
	bool proactive_compact_trigger;
	unsigned long totalreserve_pages;

	// TODO: the multi-generation reclaim walk state (mm_walk) with reclaim.
	alignas(ZONE_CACHE_BYTES) struct lruvec __lruvec;
	unsigned long flags;

	alignas(ZONE_CACHE_BYTES) percpu<struct per_cpu_nodestat> *per_cpu_nodestats;
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS];
} pg_data_t;

extern "C" {
extern struct pglist_data contig_page_data;
// The zone that the Movable zone takes its memory from.
extern int movable_zone;
}
#define NODE_DATA(nid) (&contig_page_data)

static inline unsigned long pgdat_end_pfn(const pg_data_t *pgdat)
{
	return pgdat->node_start_pfn + pgdat->node_spanned_pages;
}

#define zone_idx(zone) ((int)((zone) - contig_page_data.node_zones))

static inline bool is_highmem_idx(int idx)
{
	return idx == ZONE_HIGHMEM || (idx == ZONE_MOVABLE && movable_zone == ZONE_HIGHMEM);
}
static inline bool is_highmem(const struct zone *zone) { return is_highmem_idx(zone_idx(zone)); }

extern "C" {
struct pglist_data *first_online_pgdat(void);
struct pglist_data *next_online_pgdat(struct pglist_data *pgdat);
struct zone *next_zone(struct zone *zone);
struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx, nodemask_t *nodes);
void lruvec_init(struct lruvec *lruvec);
}

#define for_each_online_pgdat(pgdat) for (pgdat = first_online_pgdat(); pgdat; pgdat = next_online_pgdat(pgdat))
#define for_each_zone(zone) \
	for (zone = (first_online_pgdat())->node_zones; zone; zone = next_zone(zone))
#define for_each_populated_zone(zone)                                               \
	for (zone = (first_online_pgdat())->node_zones; zone; zone = next_zone(zone)) \
		if (!populated_zone(zone))                                          \
			; /* skip */                                                \
		else

static inline struct zone *zonelist_zone(struct zoneref *zoneref) { return zoneref->zone; }
static inline int zonelist_zone_idx(struct zoneref *zoneref) { return zoneref->zone_idx; }

// The first entry at or after z whose zone index is at most highest_zoneidx.
static inline struct zoneref *next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
						  nodemask_t *nodes)
{
	if (likely(!nodes && zonelist_zone_idx(z) <= highest_zoneidx))
		return z;
	return __next_zones_zonelist(z, highest_zoneidx, nodes);
}
static inline struct zoneref *first_zones_zonelist(struct zonelist *zonelist, enum zone_type highest_zoneidx,
						   nodemask_t *nodes)
{
	return next_zones_zonelist(zonelist->_zonerefs, highest_zoneidx, nodes);
}
#define for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nodemask)                          \
	for (z = first_zones_zonelist(zlist, highidx, nodemask), zone = zonelist_zone(z); zone;      \
	     z = next_zones_zonelist(++z, highidx, nodemask), zone = zonelist_zone(z))
#define for_each_zone_zonelist(zone, z, zlist, highidx) \
	for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nullptr)
