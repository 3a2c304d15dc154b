#pragma once
// Declarations shared by the memory-management units only.
#include <telvo/mm.h>
#include <telvo/percpu.h>
#include <telvo/gfp.h>
#include <telvo/ratelimit.h>

struct vmem_altmap;

extern "C" {
// Every zone and the node point at these until the per-CPU records exist:
// high 0 and batch 1 (nothing is cached), thresholds 0 (every update goes
// to the totals).
DECLARE_PER_CPU(struct per_cpu_pages, boot_pageset);
DECLARE_PER_CPU(struct per_cpu_zonestat, boot_zonestats);
DECLARE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);

// Boot-time zone layout (mm_init).
extern int mminit_loglevel;
extern unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
extern unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
extern unsigned long zone_movable_pfn[MAX_NUMNODES];
extern unsigned long required_kernelcore;
extern unsigned long required_kernelcore_percent;
extern unsigned long required_movablecore;
extern unsigned long required_movablecore_percent;
extern unsigned long dma_reserve;

void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, enum meminit_context context, struct vmem_altmap *altmap,
		       int migratetype);
void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size);
void mminit_verify_pageflags_layout(void);

// Per-CPU page lists (page_alloc).
int zone_batchsize(struct zone *zone);
}

// How a block is freed: 0, or these bits.
typedef int fpi_t;
#define FPI_FLAG_NONE 0x0
// Free-page reporting is not told about the block.
#define FPI_FLAG_SKIP_REPORT 0x1
// The merged block goes to the tail of its list: handed out last.
#define FPI_FLAG_TO_TAIL 0x2

// Allocation flags: which watermark, and which reserves a request may use.
#define ALLOCF_WMARK_MIN WMARK_MIN
#define ALLOCF_WMARK_LOW WMARK_LOW
#define ALLOCF_WMARK_HIGH WMARK_HIGH
#define ALLOCF_WMARK_MASK 0x3
#define ALLOCF_NO_WATERMARKS 0x4
#define ALLOCF_OOM 0x8
#define ALLOCF_NON_BLOCK 0x10
#define ALLOCF_MIN_RESERVE 0x20
#define ALLOCF_CPUSET 0x40
#define ALLOCF_CMA 0x80
#define ALLOCF_HIGHATOMIC 0x200
#define ALLOCF_KSWAPD 0x800
// The flags that may go below the min watermark.
#define ALLOCF_RESERVES (ALLOCF_NON_BLOCK | ALLOCF_MIN_RESERVE | ALLOCF_HIGHATOMIC | ALLOCF_OOM)
static_assert(ALLOCF_MIN_RESERVE == __GFP_HIGH && ALLOCF_KSWAPD == __GFP_KSWAPD_RECLAIM);
static_assert(ALLOCF_RESERVES == 0x238);

// What every stage of one allocation reads.
struct alloc_context {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct zoneref *preferred_zoneref;
	int migratetype;
	enum zone_type highest_zoneidx;
	bool spread_dirty_pages;
};

extern "C" {
extern int min_free_kbytes;
extern int user_min_free_kbytes;
extern int watermark_boost_factor;
extern int watermark_scale_factor;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern int percpu_pagelist_high_fraction;
extern unsigned long totalreserve_pages;

// Buddy lists (zone lock held where the name has no lock of its own).
void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order, int migratetype,
		     fpi_t fpi_flags) __must_hold(&zone->lock);
void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, int migratetype,
		   fpi_t fpi_flags);
void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags);
struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype) __must_hold(&zone->lock);
struct page *__rmqueue(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags)
	__must_hold(&zone->lock);
int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
			   bool *can_steal);
void steal_suitable_fallback(struct zone *zone, struct page *page, unsigned int alloc_flags, int start_type,
			     bool whole_block) __must_hold(&zone->lock);
int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable)
	__must_hold(&zone->lock);
void reserve_highatomic_pageblock(struct page *page, struct zone *zone);
bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force);
unsigned long __isolate_free_page(struct page *page, unsigned int order);
void __putback_isolated_page(struct page *page, unsigned int order, int mt);
int split_free_page(struct page *free_page, unsigned int order, unsigned long split_pfn_offset);
void free_the_page(struct page *page, unsigned int order);
// The boot options of page zeroing and poisoning, and what they ask for.
extern bool _init_on_alloc_enabled_early;
extern bool _init_on_free_enabled_early;
extern bool _page_poisoning_enabled_early;
int early_init_on_alloc(char *buf);
int early_init_on_free(char *buf);
int early_page_poison_param(char *buf);
void __kernel_map_pages(struct page *page, int numpages, int enable);
void bad_page(struct page *page, const char *reason);

// Watermarks, reserves and zonelists.
bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags);
bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx);
unsigned long nr_free_zone_pages(int offset);
void calculate_totalreserve_pages(void);
void setup_per_zone_lowmem_reserve(void);
void setup_per_zone_wmarks(void);
void calculate_min_free_kbytes(void);
void build_zonelists(pg_data_t *pgdat);
void __build_all_zonelists(void *data);
void build_all_zonelists_init(void);
void mminit_verify_zonelist(void);

// Per-CPU page lists.
void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, int pindex) __must_hold(&pcp->lock);
void free_unref_page(struct page *page, unsigned int order);
void free_unref_page_list(struct list_head *list);
int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list,
		 int migratetype, unsigned int alloc_flags);
void drain_pages(unsigned int cpu);
void __drain_all_pages(struct zone *zone, bool force_all_cpus);
void per_cpu_pages_init(struct per_cpu_pages *pcp, struct per_cpu_zonestat *pzstats);
void __zone_set_pageset_high_and_batch(struct zone *zone, unsigned long high, unsigned long batch);
void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online);
void zone_pcp_update(struct zone *zone, int cpu_online);
void zone_pcp_disable(struct zone *zone);
void zone_pcp_enable(struct zone *zone);
void zone_pcp_reset(struct zone *zone);
void setup_zone_pageset(struct zone *zone);
int page_alloc_cpu_online(unsigned int cpu);
int page_alloc_cpu_dead(unsigned int cpu);

// The allocation entry.
extern struct ratelimit_state nopage_rs;
bool should_fail_alloc_page(gfp_t gfp_mask, unsigned int order);
void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags);
void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...) __printf(3, 4);
struct page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask);

// Boot memory release and the late boot steps.
void init_cma_reserved_pageblock(struct page *page);
void set_zone_contiguous(struct zone *zone);
void clear_zone_contiguous(struct zone *zone);
struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone);
extern int vm_committed_as_batch;
void mm_compute_batch(int overcommit_policy);
}
