/*
 * The page allocator.
 *
 * Free memory sits in each zone's buddy lists: naturally aligned blocks of
 * 2^order pages, filed by order and by the migrate type they were freed as,
 * merged with their buddies when freed and split when allocated. Every CPU
 * keeps a small cache of blocks of orders 0 to 3 per zone in front of them
 * (the per-CPU lists), taken only with a try-lock. Allocations walk the
 * node's zonelist from the highest zone they may use downward and take the
 * first zone that stays above its watermark.
 *
 * Lock order: a per-CPU list's lock, then the zone's lock.
 */
#include <telvo/init.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/resource.h>
#include <telvo/mmzone.h>
#include <telvo/vmstat.h>
#include <telvo/highmem.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/string.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/ratelimit.h>
#include <telvo/sched.h>
#include <telvo/jiffies.h>
#include <telvo/panic.h>
#include <telvo/dump_stack.h>
#include <telvo/module.h>
#include <telvo/cpuhotplug.h>
#include <telvo/system_state.h>
#include <telvo/errno.h>
#include <telvo/bitops.h>
#include <telvo/cpumask.h>
#include <telvo/math.h>
#include <telvo/compaction.h>
#include <telvo/oom.h>
#include <telvo/swap.h>
#include <telvo/poison.h>
#include <telvo/hex.h>
#include <telvo/kstrtox.h>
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
unsigned long totalreserve_pages;

// Tunables of the watermarks and the per-CPU lists.
int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int watermark_boost_factor = 15000;
int watermark_scale_factor = 10;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = { 256, 32, 0, 0 };
int percpu_pagelist_high_fraction;

} // extern "C"

/* ---------------------------------------------------------------------
 * Pageblock bits and compound blocks.
 */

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

} // extern "C"

/* ---------------------------------------------------------------------
 * Page checks on the way in and out of the free lists, and the memory
 * initialisation and poisoning switches.
 * TODO: the memory-group uncharge of kernel pages, with memory cgroups.
 */

extern "C" {
// Zeroing on allocation is on from the start, so early allocations are clean.
int init_on_alloc = 1;
int init_on_free;
int _page_poisoning_enabled;
bool _init_on_alloc_enabled_early = true;
bool _init_on_free_enabled_early;
bool _page_poisoning_enabled_early;

int early_init_on_alloc(char *buf) { return kstrtobool(buf, &_init_on_alloc_enabled_early); }
int early_init_on_free(char *buf) { return kstrtobool(buf, &_init_on_free_enabled_early); }
int early_page_poison_param(char *buf) { return kstrtobool(buf, &_page_poisoning_enabled_early); }

// Poisoning takes the place of both zeroing switches.
void init_mem_debugging_and_hardening(void)
{
	bool page_poisoning_requested = false;

	if (_page_poisoning_enabled_early) {
		_page_poisoning_enabled = 1;
		page_poisoning_requested = true;
	}
	if (page_poisoning_requested && (_init_on_alloc_enabled_early || _init_on_free_enabled_early)) {
		pr_info("mem auto-init: CONFIG_PAGE_POISONING is on, "
			"will take precedence over init_on_alloc and init_on_free\n");
		_init_on_alloc_enabled_early = false;
		_init_on_free_enabled_early = false;
	}
	init_on_alloc = _init_on_alloc_enabled_early ? 1 : 0;
	init_on_free = _init_on_free_enabled_early ? 1 : 0;
}

bool want_init_on_alloc(gfp_t flags) { return init_on_alloc > 0 || (flags & __GFP_ZERO); }
bool want_init_on_free(void) { return init_on_free > 0; }

void __kernel_map_pages(struct page *page, int numpages, int enable) {}

void __kernel_poison_pages(struct page *page, int n)
{
	for (int i = 0; i < n; i++) {
		void *addr = kmap_local_page(page + i);
		memset(addr, PAGE_POISON, PAGE_SIZE);
		kunmap_local(addr);
	}
}
} // extern "C"
early_param("init_on_alloc", early_init_on_alloc);
early_param("init_on_free", early_init_on_free);
early_param("page_poison", early_page_poison_param);

namespace {

void clear_page_mapped(struct page *page);

constinit DEFINE_RATELIMIT_STATE(poison_ratelimit, 5 * HZ, 10);

void check_poison_mem(struct page *page, unsigned char *mem, size_t bytes)
{
	unsigned char *start = (unsigned char *)memchr_inv(mem, PAGE_POISON, bytes);
	if (!start)
		return;
	unsigned char *end = mem + bytes - 1;
	while (end > start && *end == PAGE_POISON)
		end--;
	if (!__ratelimit(&poison_ratelimit))
		return;
	unsigned char diff = (unsigned char)(*start ^ PAGE_POISON);
	if (start == end && (diff & (diff - 1)) == 0)
		pr_err("pagealloc: single bit error\n");
	else
		pr_err("pagealloc: memory corruption\n");
	print_hex_dump(KERN_ERR, "", DUMP_PREFIX_ADDRESS, 16, 1, start, (size_t)(end - start + 1), true);
	dump_stack();
	dump_page(page, "pagealloc: corrupted page details");
}

} // namespace

extern "C" void __kernel_unpoison_pages(struct page *page, int n)
{
	for (int i = 0; i < n; i++) {
		void *addr = kmap_local_page(page + i);
		check_poison_mem(page + i, (unsigned char *)addr, PAGE_SIZE);
		kunmap_local(addr);
	}
}

namespace {

struct {
	unsigned long resume;
	unsigned long nr_shown;
	unsigned long nr_unshown;
} bad_page_limit;

// Which expectation a page breaks; the last that holds names it.
const char *page_bad_reason(struct page *page, unsigned long flags, const char *flags_text)
{
	const char *reason = nullptr;

	if (unlikely(atomic_read(&page->_mapcount) != -1))
		reason = "nonzero mapcount";
	if (unlikely(page->mapping != nullptr))
		reason = "non-NULL mapping";
	if (unlikely(page_ref_count(page) != 0))
		reason = "nonzero _refcount";
	if (unlikely(page->flags & flags))
		reason = flags_text;
	if (unlikely(page->memcg_data))
		reason = "page still charged to cgroup";
	return reason;
}

bool page_expected_state(struct page *page, unsigned long check_flags)
{
	return atomic_read(&page->_mapcount) == -1 && !page->mapping && !page_ref_count(page) &&
	       !(page->flags & check_flags) && !page->memcg_data;
}

void free_page_is_bad_report(struct page *page)
{
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_FREE, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"));
}

bool free_page_is_bad(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE)))
		return false;
	free_page_is_bad_report(page);
	return true;
}

void check_new_page_bad(struct page *page)
{
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_PREP, "PAGE_FLAGS_CHECK_AT_PREP flag(s) set"));
}

// True when some page of the block is not fit to be handed out.
bool check_new_pages(struct page *page, unsigned int order)
{
	for (unsigned long i = 0; i < (1UL << order); i++) {
		struct page *p = page + i;

		if (unlikely(!page_expected_state(p, PAGE_FLAGS_CHECK_AT_PREP))) {
			check_new_page_bad(p);
			return true;
		}
	}
	return false;
}

/*
 * Readies a block for the free lists. False: a bad page was reported and
 * the block must be dropped.
 */
bool free_pages_prepare(struct page *page, unsigned int order, bool check_free)
{
	int bad = 0;
	bool init = want_init_on_free();

	if (unlikely(PageMlocked(compound_head(page)))) {
		struct page *head = compound_head(page);
		long nr = PageHead(head) ? 1L << compound_order(head) : 1;

		__ClearPageMlocked(head);
		mod_zone_page_state(page_zone(head), NR_MLOCK, -nr);
		count_vm_events(UNEVICTABLE_PGCLEARED, nr);
	}

	if (unlikely(order)) {
		bool compound = PageCompound(page);

		for (unsigned long i = 1; i < (1UL << order); i++) {
			struct page *p = page + i;

			if (compound) {
				p->mapping = nullptr;
				clear_compound_head(p);
			}
			if (unlikely(free_page_is_bad(p))) {
				bad++;
				continue;
			}
			p->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}
	// Anonymous and movable markers are not mappings to keep.
	if ((unsigned long)page->mapping & 3)
		page->mapping = nullptr;
	if (check_free && free_page_is_bad(page))
		bad++;
	if (bad)
		return false;

	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	if (_page_poisoning_enabled)
		__kernel_poison_pages(page, 1 << order);
	if (init) {
		for (unsigned long i = 0; i < (1UL << order); i++)
			clear_page_mapped(page + i);
	}
	return true;
}

// The per-CPU free path checks the head page when it leaves the cache.
bool free_pcp_prepare(struct page *page, unsigned int order) { return free_pages_prepare(page, order, false); }

} // namespace

extern "C" void bad_page(struct page *page, const char *reason)
{
	if (bad_page_limit.nr_shown == 60) {
		if (time_before(jiffies, bad_page_limit.resume)) {
			bad_page_limit.nr_unshown++;
			goto out;
		}
		if (bad_page_limit.nr_unshown) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", bad_page_limit.nr_unshown);
			bad_page_limit.nr_unshown = 0;
		}
		bad_page_limit.nr_shown = 0;
	}
	if (bad_page_limit.nr_shown++ == 0)
		bad_page_limit.resume = jiffies + 60 * HZ;

	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, page_to_pfn(page));
	dump_page(page, reason);
	print_modules();
	dump_stack();
out:
	// No longer looks like a free block.
	page_mapcount_reset(page);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

/* ---------------------------------------------------------------------
 * Buddy free lists.
 */

namespace {

// Where each migrate type takes memory from when its own lists are empty.
const int fallbacks[MIGRATE_TYPES][MIGRATE_PCPTYPES] = {
	{ MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE, MIGRATE_TYPES },
	{ MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE, MIGRATE_TYPES },
	{ MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, MIGRATE_TYPES },
};

inline unsigned int buddy_order(const struct page *page) { return (unsigned int)page_private(page); }

inline void set_buddy_order(struct page *page, unsigned int order)
{
	set_page_private(page, order);
	__SetPageBuddy(page);
}

inline void set_pcppage_migratetype(struct page *page, int migratetype) { page->index = migratetype; }
inline int get_pcppage_migratetype(const struct page *page) { return (int)page->index; }

inline bool same_zone_bits(const struct page *a, const struct page *b)
{
	return page_zonenum(a) == page_zonenum(b);
}

// A free block of exactly this order, in the same zone, may merge.
inline bool page_is_buddy(const struct page *page, const struct page *buddy, unsigned int order)
{
	return PageBuddy(buddy) && buddy_order(buddy) == order && same_zone_bits(page, buddy);
}

inline unsigned long __find_buddy_pfn(unsigned long pfn, unsigned int order) { return pfn ^ (1UL << order); }

struct page *find_buddy_page_pfn(struct page *page, unsigned long pfn, unsigned int order, unsigned long *buddy_pfn)
{
	unsigned long bpfn = __find_buddy_pfn(pfn, order);
	struct page *buddy = page + (bpfn - pfn);

	if (!page_is_buddy(page, buddy, order))
		return nullptr;
	if (buddy_pfn)
		*buddy_pfn = bpfn;
	return buddy;
}

inline void add_to_free_list(struct page *page, struct zone *zone, unsigned int order, int migratetype, bool tail)
	__must_hold(&zone->lock)
{
	struct free_area *area = &zone->free_area[order];

	if (tail)
		list_add_tail(&page->buddy_list, &area->free_list[migratetype]);
	else
		list_add(&page->buddy_list, &area->free_list[migratetype]);
	area->nr_free++;
}

inline void move_to_free_list(struct page *page, struct zone *zone, unsigned int order, int migratetype)
	__must_hold(&zone->lock)
{
	list_move_tail(&page->buddy_list, &zone->free_area[order].free_list[migratetype]);
}

inline void del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order)
	__must_hold(&zone->lock)
{
	list_del(&page->buddy_list);
	__ClearPageBuddy(page);
	set_page_private(page, 0);
	zone->free_area[order].nr_free--;
}

inline struct page *get_page_from_free_area(struct free_area *area, int migratetype)
{
	return list_first_entry_or_null(&area->free_list[migratetype], struct page, buddy_list);
}

inline void account_freepages(struct zone *zone, long nr_pages, int migratetype)
{
	if (is_migrate_isolate(migratetype))
		return;
	__mod_zone_page_state(zone, NR_FREE_PAGES, nr_pages);
	if (is_migrate_cma(migratetype))
		__mod_zone_page_state(zone, NR_FREE_CMA_PAGES, nr_pages);
}

// The pair is likely to merge soon: keep the block at the tail, free longest.
bool buddy_merge_likely(unsigned long pfn, unsigned long buddy_pfn, struct page *page, unsigned int order)
{
	if (order >= MAX_ORDER - 1)
		return false;
	unsigned long higher_page_pfn = buddy_pfn & pfn;
	struct page *higher_page = page + (higher_page_pfn - pfn);

	return find_buddy_page_pfn(higher_page, higher_page_pfn, order + 1, nullptr) != nullptr;
}

// Splits off the upper halves of a block of order high down to order low.
void expand(struct zone *zone, struct page *page, unsigned int low, unsigned int high, int migratetype)
	__must_hold(&zone->lock)
{
	unsigned long size = 1UL << high;

	lockdep_assert_held(&zone->lock);
	while (high > low) {
		high--;
		size >>= 1;
		add_to_free_list(&page[size], zone, high, migratetype, false);
		set_buddy_order(&page[size], high);
	}
}

inline long zone_free_cma(const struct zone *zone)
{
	long v = atomic_long_read(&zone->vm_stat[NR_FREE_CMA_PAGES]);
	return v < 0 ? 0 : v;
}

// Steals whole pageblocks from: large requests, and unmovable/reclaimable ones.
bool can_steal_fallback(unsigned int order, int start_mt)
{
	if (order >= pageblock_order / 2 || start_mt == MIGRATE_RECLAIMABLE || start_mt == MIGRATE_UNMOVABLE ||
	    page_group_by_mobility_disabled)
		return true;
	return false;
}

/*
 * Raises the zone's watermarks for a while after a fallback, so that
 * reclaim and compaction restore order before more pageblocks get mixed.
 */
void boost_watermark(struct zone *zone)
{
	unsigned long max_boost, high;

	if (!watermark_boost_factor)
		return;
	// Tiny zones would boost past their high watermark.
	if ((pageblock_nr_pages * 4) > zone_managed_pages(zone))
		return;
	// The cap follows the plain high watermark: with the boost in it, every
	// steal would raise the cap along with the boost.
	high = zone->_watermark[WMARK_HIGH];
	max_boost = (high / 10000) * watermark_boost_factor + ((high % 10000) * watermark_boost_factor) / 10000;
	if (!max_boost)
		return;
	max_boost = max(pageblock_nr_pages, max_boost);
	zone->watermark_boost = min(zone->watermark_boost + pageblock_nr_pages, max_boost);
}

// Re-files the free blocks of [start_pfn, end_pfn] on migratetype's lists.
int move_freepages(struct zone *zone, unsigned long start_pfn, unsigned long end_pfn, int migratetype,
		   int *num_movable) __must_hold(&zone->lock)
{
	int pages_moved = 0;

	for (unsigned long pfn = start_pfn; pfn <= end_pfn;) {
		struct page *page = pfn_to_page(pfn);

		if (!PageBuddy(page)) {
			if (num_movable && (PageLRU(compound_head(page)) || ((unsigned long)page->mapping & 3) == 2))
				(*num_movable)++;
			pfn++;
			continue;
		}
		unsigned int order = buddy_order(page);

		move_to_free_list(page, zone, order, migratetype);
		pfn += 1UL << order;
		pages_moved += 1 << order;
	}
	return pages_moved;
}

} // namespace

extern "C" {

void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order, int migratetype,
		     fpi_t fpi_flags)
{
	unsigned long buddy_pfn = 0;
	bool to_tail;

	lockdep_assert_held(&zone->lock);
	// TODO: hand the block to a compacting task's capture record (capture_control).
	account_freepages(zone, 1L << order, migratetype);

	while (order < MAX_ORDER) {
		struct page *buddy = find_buddy_page_pfn(page, pfn, order, &buddy_pfn);

		if (!buddy)
			break;
		// TODO: clear PG_reported once free-page reporting exists.
		del_page_from_free_list(buddy, zone, order);
		page = page + (buddy_pfn & pfn) - pfn;
		pfn = buddy_pfn & pfn;
		order++;
	}

	set_buddy_order(page, order);

	if (fpi_flags & FPI_FLAG_TO_TAIL)
		to_tail = true;
	else
		to_tail = buddy_merge_likely(pfn, __find_buddy_pfn(pfn, order), page, order);
	add_to_free_list(page, zone, order, migratetype, to_tail);
	// TODO: notify free-page reporting (unless FPI_FLAG_SKIP_REPORT).
}

void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, int migratetype,
		   fpi_t fpi_flags)
{
	Guard<spinlock_t> guard(&zone->lock);

	if (unlikely(zone->nr_isolate_pageblock || is_migrate_isolate(migratetype)))
		migratetype = get_pfnblock_migratetype(page, pfn);
	__free_one_page(page, pfn, zone, order, migratetype, fpi_flags);
}

void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	unsigned long pfn = page_to_pfn(page);
	struct zone *zone = page_zone(page);
	int migratetype;

	if (!free_pages_prepare(page, order, true))
		return;

	migratetype = get_pfnblock_migratetype(page, pfn);
	{
		Guard<spinlock_t> guard(&zone->lock);

		if (unlikely(zone->nr_isolate_pageblock || is_migrate_isolate(migratetype)))
			migratetype = get_pfnblock_migratetype(page, pfn);
		__free_one_page(page, pfn, zone, order, migratetype, fpi_flags);
	}
	count_vm_events(PGFREE, 1L << order);
}

struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype)
{
	lockdep_assert_held(&zone->lock);
	for (unsigned int current_order = order; current_order < NR_PAGE_ORDERS; current_order++) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page = get_page_from_free_area(area, migratetype);

		if (!page)
			continue;
		del_page_from_free_list(page, zone, current_order);
		expand(zone, page, order, current_order, migratetype);
		set_pcppage_migratetype(page, migratetype);
		return page;
	}
	return nullptr;
}

int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
			   bool *can_steal)
{
	if (area->nr_free == 0)
		return -1;

	*can_steal = false;
	for (int i = 0;; i++) {
		int fallback_mt = fallbacks[migratetype][i];

		if (fallback_mt == MIGRATE_TYPES)
			break;
		if (list_empty(&area->free_list[fallback_mt]))
			continue;
		if (can_steal_fallback(order, migratetype))
			*can_steal = true;
		if (!only_stealable)
			return fallback_mt;
		if (*can_steal)
			return fallback_mt;
	}
	return -1;
}

int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable)
{
	unsigned long start_pfn, end_pfn, pfn;

	if (num_movable)
		*num_movable = 0;

	pfn = page_to_pfn(page);
	start_pfn = pageblock_start_pfn(pfn);
	end_pfn = pageblock_end_pfn(pfn) - 1;

	// Only the part of a pageblock that the zone spans.
	if (!zone_spans_pfn(zone, start_pfn))
		start_pfn = pfn;
	if (!zone_spans_pfn(zone, end_pfn) || start_pfn > end_pfn)
		return 0;

	return move_freepages(zone, start_pfn, end_pfn, migratetype, num_movable);
}

void steal_suitable_fallback(struct zone *zone, struct page *page, unsigned int alloc_flags, int start_type,
			     bool whole_block)
{
	unsigned int current_order = buddy_order(page);
	int free_pages, movable_pages, alike_pages;
	int old_block_type = get_pageblock_migratetype(page);

	// The highatomic reserve is given back on its own terms only.
	if (is_migrate_highatomic(old_block_type))
		goto single_page;

	// A block of a whole pageblock or more changes its pageblocks' type.
	if (current_order >= pageblock_order) {
		for (unsigned long i = 0; i < (1UL << (current_order - pageblock_order)); i++)
			set_pageblock_migratetype(page + i * pageblock_nr_pages, start_type);
		goto single_page;
	}

	boost_watermark(zone);
	if (zone->watermark_boost && (alloc_flags & ALLOCF_KSWAPD))
		set_bit(ZONE_BOOSTED_WATERMARK, &zone->flags);

	if (!whole_block)
		goto single_page;

	free_pages = move_freepages_block(zone, page, start_type, &movable_pages);
	if (!free_pages)
		goto single_page;

	// Pages in use that are "like" the request count towards claiming the block.
	if (start_type == MIGRATE_MOVABLE)
		alike_pages = movable_pages;
	else if (old_block_type == MIGRATE_MOVABLE)
		alike_pages = pageblock_nr_pages - (free_pages + movable_pages);
	else
		alike_pages = 0;

	if (free_pages + alike_pages >= (1 << (pageblock_order - 1)) || page_group_by_mobility_disabled)
		set_pageblock_migratetype(page, start_type);
	return;

single_page:
	move_to_free_list(page, zone, current_order, start_type);
}

void reserve_highatomic_pageblock(struct page *page, struct zone *zone)
{
	unsigned long max_managed = zone_managed_pages(zone) / 100 + pageblock_nr_pages;

	if (zone->nr_reserved_highatomic >= max_managed)
		return;

	Guard<spinlock_t> guard(&zone->lock);

	if (zone->nr_reserved_highatomic >= max_managed)
		return;
	int mt = get_pageblock_migratetype(page);
	if (migratetype_is_mergeable(mt)) {
		zone->nr_reserved_highatomic += pageblock_nr_pages;
		set_pageblock_migratetype(page, MIGRATE_HIGHATOMIC);
		move_freepages_block(zone, page, MIGRATE_HIGHATOMIC, nullptr);
	}
}

bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force)
{
	struct zonelist *zonelist = ac->zonelist;
	struct zoneref *z;
	struct zone *zone;

	for_each_zone_zonelist_nodemask(zone, z, zonelist, ac->highest_zoneidx, ac->nodemask) {
		// One pageblock stays reserved unless memory is very short.
		if (!force && zone->nr_reserved_highatomic <= pageblock_nr_pages)
			continue;

		Guard<spinlock_t> guard(&zone->lock);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			struct free_area *area = &zone->free_area[order];
			struct page *page = get_page_from_free_area(area, MIGRATE_HIGHATOMIC);

			if (!page)
				continue;
			if (is_migrate_highatomic(get_pageblock_migratetype(page)))
				zone->nr_reserved_highatomic -=
					min((unsigned long)pageblock_nr_pages, zone->nr_reserved_highatomic);
			set_pageblock_migratetype(page, ac->migratetype);
			if (move_freepages_block(zone, page, ac->migratetype, nullptr))
				return true;
		}
	}
	return false;
}

} // extern "C"

namespace {

/*
 * Takes a block of another migrate type when the request's own lists are
 * empty: the largest suitable one, so that whole pageblocks change type,
 * except for movable requests that cannot claim a pageblock, which take
 * the smallest.
 */
bool __rmqueue_fallback(struct zone *zone, int order, int start_migratetype, unsigned int alloc_flags)
	__must_hold(&zone->lock)
{
	struct free_area *area;
	int current_order, fallback_mt = -1;
	bool can_steal = false;
	struct page *page;

	for (current_order = MAX_ORDER; current_order >= order; current_order--) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, current_order, start_migratetype, false, &can_steal);
		if (fallback_mt == -1)
			continue;
		if (!can_steal && start_migratetype == MIGRATE_MOVABLE && current_order > order)
			goto find_smallest;
		goto do_steal;
	}
	return false;

find_smallest:
	for (current_order = order; current_order < NR_PAGE_ORDERS; current_order++) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, current_order, start_migratetype, false, &can_steal);
		if (fallback_mt != -1)
			break;
	}
	// The larger order found above guarantees one.
	BUG_ON(current_order > MAX_ORDER);

do_steal:
	page = get_page_from_free_area(area, fallback_mt);
	steal_suitable_fallback(zone, page, alloc_flags, start_migratetype, can_steal);
	return true;
}

inline struct page *__rmqueue_cma_fallback(struct zone *zone, unsigned int order) __must_hold(&zone->lock)
{
	return __rmqueue_smallest(zone, order, MIGRATE_CMA);
}

} // namespace

extern "C" struct page *__rmqueue(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags)
{
	struct page *page;

	// Keep CMA memory in use while it is more than half of what is free.
	if ((alloc_flags & ALLOCF_CMA) &&
	    zone_free_cma(zone) > (long)zone_page_state(zone, NR_FREE_PAGES) / 2) {
		page = __rmqueue_cma_fallback(zone, order);
		if (page)
			return page;
	}
retry:
	page = __rmqueue_smallest(zone, order, migratetype);
	if (unlikely(!page)) {
		if (alloc_flags & ALLOCF_CMA)
			page = __rmqueue_cma_fallback(zone, order);
		if (!page && __rmqueue_fallback(zone, order, migratetype, alloc_flags))
			goto retry;
	}
	return page;
}

extern "C" {

unsigned long __isolate_free_page(struct page *page, unsigned int order)
{
	struct zone *zone = page_zone(page);
	int mt = get_pageblock_migratetype(page);

	lockdep_assert_held(&zone->lock);
	if (!is_migrate_isolate(mt)) {
		unsigned long watermark = zone->_watermark[WMARK_MIN] + (1UL << order);

		if (!zone_watermark_ok(zone, 0, watermark, 0, ALLOCF_CMA))
			return 0;
		account_freepages(zone, -(1L << order), mt);
	}

	del_page_from_free_list(page, zone, order);

	// Large blocks leave their pageblocks movable for whoever gets them.
	if (order >= pageblock_order - 1) {
		struct page *endpage = page + (1UL << order) - 1;

		for (; page < endpage; page += pageblock_nr_pages) {
			int pmt = get_pageblock_migratetype(page);

			if (migratetype_is_mergeable(pmt))
				set_pageblock_migratetype(page, MIGRATE_MOVABLE);
		}
	}
	return 1UL << order;
}

void __putback_isolated_page(struct page *page, unsigned int order, int mt)
{
	lockdep_assert_held(&page_zone(page)->lock);
	__free_one_page(page, page_to_pfn(page), page_zone(page), order, mt,
			FPI_FLAG_SKIP_REPORT | FPI_FLAG_TO_TAIL);
}

int split_free_page(struct page *free_page, unsigned int order, unsigned long split_pfn_offset)
{
	struct zone *zone = page_zone(free_page);
	unsigned long free_page_pfn = page_to_pfn(free_page);
	unsigned long pfn;
	int free_page_order, mt;

	if (split_pfn_offset == 0)
		return 0;

	Guard<spinlock_t> guard(&zone->lock);

	if (!PageBuddy(free_page) || buddy_order(free_page) != order)
		return -ENOENT;

	mt = get_pfnblock_migratetype(free_page, free_page_pfn);
	account_freepages(zone, -(1L << order), mt);
	del_page_from_free_list(free_page, zone, order);

	// Pieces aligned to their size that never straddle the split point.
	for (pfn = free_page_pfn; pfn < free_page_pfn + (1UL << order);) {
		int pmt = get_pfnblock_migratetype(pfn_to_page(pfn), pfn);

		free_page_order = min(pfn ? (int)__builtin_ctzl(pfn) : (int)order,
				      31 - __builtin_clz((unsigned int)split_pfn_offset));
		__free_one_page(pfn_to_page(pfn), pfn, zone, free_page_order, pmt, FPI_FLAG_NONE);
		pfn += 1UL << free_page_order;
		split_pfn_offset -= (1UL << free_page_order);
		if (split_pfn_offset == 0)
			split_pfn_offset = (1UL << order) - (pfn - free_page_pfn);
	}
	return 0;
}

} // extern "C"

/* ---------------------------------------------------------------------
 * Watermarks, lowmem reserves and zonelists.
 */

namespace {
DEFINE_MUTEX(setup_wmarks_lock);

inline long zone_free_pages(const struct zone *z)
{
	long v = atomic_long_read(&z->vm_stat[NR_FREE_PAGES]);
	return v < 0 ? 0 : v;
}
} // namespace

extern "C" {

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages)
{
	long min = (long)mark;
	long unusable_free = (1L << order) - 1;

	if (likely(!(alloc_flags & ALLOCF_RESERVES)))
		unusable_free += (long)z->nr_reserved_highatomic;
	if (!(alloc_flags & ALLOCF_CMA))
		unusable_free += zone_free_cma(z);
	free_pages -= unusable_free;

	if (alloc_flags & ALLOCF_RESERVES) {
		// __GFP_HIGH may use half the reserve, atomic requests 62.5%.
		if (alloc_flags & ALLOCF_MIN_RESERVE) {
			min -= min / 2;
			if (alloc_flags & ALLOCF_NON_BLOCK)
				min -= min / 4;
		}
		// An OOM victim may go further.
		if (alloc_flags & ALLOCF_OOM)
			min -= min / 2;
	}

	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;

	for (unsigned int o = order; o < NR_PAGE_ORDERS; o++) {
		struct free_area *area = &z->free_area[o];

		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!list_empty(&area->free_list[mt]))
				return true;
		if ((alloc_flags & ALLOCF_CMA) && !list_empty(&area->free_list[MIGRATE_CMA]))
			return true;
		if ((alloc_flags & (ALLOCF_HIGHATOMIC | ALLOCF_OOM)) &&
		    !list_empty(&area->free_list[MIGRATE_HIGHATOMIC]))
			return true;
	}
	return false;
}

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, zone_free_pages(z));
}

bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx)
{
	long free_pages = zone_free_pages(z);

	// Near the watermarks the per-CPU drift matters: count it.
	if (z->percpu_drift_mark && (unsigned long)free_pages < z->percpu_drift_mark)
		free_pages = (long)zone_page_state_snapshot(z, NR_FREE_PAGES);
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, 0, free_pages);
}

unsigned long nr_free_zone_pages(int offset)
{
	struct zonelist *zonelist = &NODE_DATA(0)->node_zonelists[0];
	unsigned long sum = 0;
	struct zoneref *z;
	struct zone *zone;

	for_each_zone_zonelist(zone, z, zonelist, (enum zone_type)offset) {
		unsigned long size = zone_managed_pages(zone);
		unsigned long high = high_wmark_pages(zone);

		if (size > high)
			sum += size - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages(void) { return nr_free_zone_pages(ZONE_NORMAL); }

void calculate_totalreserve_pages(void)
{
	struct pglist_data *pgdat;
	unsigned long reserve_pages = 0;

	for_each_online_pgdat(pgdat) {
		pgdat->totalreserve_pages = 0;
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = pgdat->node_zones + i;
			long max = 0;
			unsigned long managed_pages = zone_managed_pages(zone);

			// The largest reserve any allocation keeps here, plus the high watermark.
			for (int j = i; j < MAX_NR_ZONES; j++)
				if (zone->lowmem_reserve[j] > max)
					max = zone->lowmem_reserve[j];
			max += (long)high_wmark_pages(zone);
			if ((unsigned long)max > managed_pages)
				max = (long)managed_pages;
			pgdat->totalreserve_pages += max;
			reserve_pages += max;
		}
	}
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve(void)
{
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		for (int i = 0; i < MAX_NR_ZONES - 1; i++) {
			struct zone *zone = &pgdat->node_zones[i];
			int ratio = sysctl_lowmem_reserve_ratio[i];
			bool clear = !ratio || !zone_managed_pages(zone);
			unsigned long managed_pages = 0;

			for (int j = i + 1; j < MAX_NR_ZONES; j++) {
				managed_pages += zone_managed_pages(&pgdat->node_zones[j]);
				zone->lowmem_reserve[j] = clear ? 0 : (long)(managed_pages / ratio);
			}
		}
	}
	calculate_totalreserve_pages();
}

void setup_per_zone_wmarks(void)
{
	unsigned long pages_min = min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;

	{
		Guard<mutex> guard(&setup_wmarks_lock);

		for_each_zone(zone)
			if (!is_highmem(zone))
				lowmem_pages += zone_managed_pages(zone);

		for_each_zone(zone) {
			unsigned long managed = zone_managed_pages(zone);
			u64 tmp;

			Guard<spinlock_t> zguard(&zone->lock);
			tmp = (u64)pages_min * managed;
			if (lowmem_pages)
				tmp /= lowmem_pages;
			if (is_highmem(zone)) {
				// High memory is no use to the kernel's emergencies: a token reserve.
				zone->_watermark[WMARK_MIN] = clamp(managed / 1024, 32UL, 128UL);
			} else {
				zone->_watermark[WMARK_MIN] = (unsigned long)tmp;
			}
			unsigned long scaled = (managed / 10000) * watermark_scale_factor +
					       ((managed % 10000) * watermark_scale_factor) / 10000;
			unsigned long gap = max((unsigned long)(tmp >> 2), scaled);

			zone->watermark_boost = 0;
			zone->_watermark[WMARK_LOW] = zone->_watermark[WMARK_MIN] + gap;
			zone->_watermark[WMARK_HIGH] = zone->_watermark[WMARK_LOW] + gap;
			zone->_watermark[WMARK_PROMO] = zone->_watermark[WMARK_HIGH] + gap;
		}
		calculate_totalreserve_pages();
	}
	// The per-CPU lists are sized from the low watermark.
	for_each_zone(zone)
		zone_pcp_update(zone, 0);
}

void calculate_min_free_kbytes(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = (int)int_sqrt(lowmem_kbytes * 16);

	if (new_min_free_kbytes > user_min_free_kbytes)
		min_free_kbytes = clamp(new_min_free_kbytes, 128, 262144);
	else
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min_free_kbytes, user_min_free_kbytes);
}

int init_per_zone_wmark_min(void)
{
	calculate_min_free_kbytes();
	setup_per_zone_wmarks();
	refresh_zone_stat_thresholds();
	setup_per_zone_lowmem_reserve();
	return 0;
}
postcore_initcall(init_per_zone_wmark_min);

// Populated zones, highest first, then the terminator.
void build_zonelists(pg_data_t *pgdat)
{
	struct zoneref *zonerefs = pgdat->node_zonelists[0]._zonerefs;
	int nr_zones = 0;

	for (int zone_type = MAX_NR_ZONES - 1; zone_type >= 0; zone_type--) {
		struct zone *zone = pgdat->node_zones + zone_type;

		if (populated_zone(zone)) {
			zonerefs[nr_zones].zone = zone;
			zonerefs[nr_zones].zone_idx = zone_type;
			nr_zones++;
		}
	}
	zonerefs[nr_zones].zone = nullptr;
	zonerefs[nr_zones].zone_idx = 0;
}

/*
 * TODO: deferred printing and the zonelist_update_seq write lock, once
 * anything rebuilds zonelists after boot.
 */
void __build_all_zonelists(void *data)
{
	pg_data_t *self = (pg_data_t *)data;
	struct pglist_data *pgdat;

	if (self)
		build_zonelists(self);
	else
		for_each_online_pgdat(pgdat)
			build_zonelists(pgdat);
}

void mminit_verify_zonelist(void)
{
	struct zone *zone;

	if (mminit_loglevel < 1)
		return;
	for_each_populated_zone(zone) {
		struct zonelist *zonelist = &zone->zone_pgdat->node_zonelists[0];
		struct zoneref *z;
		struct zone *other;

		printk(KERN_DEBUG "mminit::zonelist %s %d:%s = ", "general", 0, zone->name);
		for_each_zone_zonelist(other, z, zonelist, (enum zone_type)zone_idx(zone))
			pr_cont("%d:%s ", 0, other->name);
		pr_cont("\n");
	}
}

void build_all_zonelists_init(void)
{
	unsigned int cpu;

	__build_all_zonelists(nullptr);
	// Nothing is ever kept on the boot records.
	for_each_possible_cpu(cpu)
		per_cpu_pages_init(&per_cpu(boot_pageset, cpu), &per_cpu(boot_zonestats, cpu));
	mminit_verify_zonelist();
	// TODO: the initial task's allowed memory nodes (cpuset_init_current_mems_allowed).
}

void build_all_zonelists(pg_data_t *pgdat)
{
	unsigned long vm_total_pages;

	if (system_state == SYSTEM_BOOTING)
		build_all_zonelists_init();
	else
		__build_all_zonelists(pgdat);

	vm_total_pages = nr_free_zone_pages(ZONE_MOVABLE);
	// Grouping by mobility needs a few pageblocks to be of any use.
	page_group_by_mobility_disabled = vm_total_pages < (pageblock_nr_pages * MIGRATE_TYPES);

	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", 1U,
		page_group_by_mobility_disabled ? "off" : "on", (long)vm_total_pages);
}

} // extern "C"

/* ---------------------------------------------------------------------
 * Per-CPU page lists.
 */

namespace {

DEFINE_MUTEX(pcp_batch_high_lock);
DEFINE_MUTEX(pcpu_drain_mutex);
// Scratch of the system-wide drain: the CPUs that have something cached.
unsigned long cpus_with_pcps;

inline unsigned int order_to_pindex(int migratetype, unsigned int order)
{
	return order * MIGRATE_PCPTYPES + migratetype;
}
inline unsigned int pindex_to_order(unsigned int pindex) { return pindex / MIGRATE_PCPTYPES; }

// The task stays on its CPU while it holds (or tries) that CPU's list.
// Callers assert the returned list's lock for the analysis.
struct per_cpu_pages *pcp_spin_trylock(struct zone *zone) __no_thread_safety_analysis
{
	migrate_disable();
	struct per_cpu_pages *pcp = this_cpu_ptr(zone->per_cpu_pageset);

	if (spin_trylock(&pcp->lock))
		return pcp;
	migrate_enable();
	return nullptr;
}

void pcp_spin_unlock(struct per_cpu_pages *pcp) __releases(&pcp->lock)
{
	spin_unlock(&pcp->lock);
	migrate_enable();
}

int zone_highsize(struct zone *zone, int batch, int cpu_online)
{
	unsigned long total_pages;
	int high;

	if (!percpu_pagelist_high_fraction)
		total_pages = low_wmark_pages(zone);
	else
		total_pages = zone_managed_pages(zone) / percpu_pagelist_high_fraction;

	int nr_split_cpus = num_online_cpus() + cpu_online;
	if (!nr_split_cpus)
		nr_split_cpus = num_online_cpus();
	high = (int)(total_pages / nr_split_cpus);
	return max(high, batch << 2);
}

int nr_pcp_high(struct per_cpu_pages *pcp, struct zone *zone, bool free_high)
{
	int high = READ_ONCE(pcp->high);

	if (unlikely(!high || free_high))
		return 0;
	// Reclaim is running: do not hoard.
	if (!test_bit(ZONE_RECLAIM_ACTIVE, &zone->flags))
		return high;
	return min(READ_ONCE(pcp->batch) << 2, high);
}

int nr_pcp_free(struct per_cpu_pages *pcp, int high, int batch, bool free_high) __must_hold(&pcp->lock)
{
	int min_nr_free, max_nr_free;

	if (unlikely(free_high))
		return pcp->count;
	if (unlikely(high < batch))
		return 1;

	// A CPU that frees without allocating returns more at a time.
	min_nr_free = batch;
	max_nr_free = high - batch;
	batch <<= pcp->free_factor;
	if (batch < max_nr_free && pcp->free_factor <= 4)
		pcp->free_factor++;
	return clamp(batch, min_nr_free, max(min_nr_free, max_nr_free));
}

void free_unref_page_commit(struct zone *zone, struct per_cpu_pages *pcp, struct page *page, int migratetype,
			    unsigned int order) __must_hold(&pcp->lock)
{
	int high, pindex;
	bool free_high;

	lockdep_assert_held(&pcp->lock);
	__count_vm_events(PGFREE, 1L << order);
	pindex = order_to_pindex(migratetype, order);
	list_add(&page->pcp_list, &pcp->lists[pindex]);
	pcp->count += 1 << order;

	// A high-order free by a CPU that frees a lot returns everything.
	free_high = pcp->free_factor && order && order <= PAGE_ALLOC_COSTLY_ORDER;

	high = nr_pcp_high(pcp, zone, free_high);
	if (pcp->count >= high) {
		int batch = READ_ONCE(pcp->batch);

		free_pcppages_bulk(zone, nr_pcp_free(pcp, high, batch, free_high), pcp, pindex);
	}
}

// Records the pageblock's type in the page; false drops a bad block.
bool free_unref_page_prepare(struct page *page, unsigned long pfn, unsigned int order)
{
	if (!free_pcp_prepare(page, order))
		return false;
	set_pcppage_migratetype(page, get_pfnblock_migratetype(page, pfn));
	return true;
}

} // namespace

extern "C" {

void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, int pindex)
{
	int min_pindex = 0, max_pindex = NR_PCP_LISTS - 1;
	bool isolated_pageblocks;

	lockdep_assert_held(&pcp->lock);
	count = min(pcp->count, count);
	// The list just freed to is drained first.
	pindex = pindex - 1;

	Guard<spinlock_t> guard(&zone->lock);
	isolated_pageblocks = zone->nr_isolate_pageblock;

	while (count > 0) {
		struct list_head *list;
		unsigned int order;

		// Round-robin over the non-empty lists, narrowing the bounds.
		do {
			if (++pindex > max_pindex)
				pindex = min_pindex;
			list = &pcp->lists[pindex];
			if (!list_empty(list))
				break;
			if (pindex == max_pindex)
				max_pindex--;
			if (pindex == min_pindex)
				min_pindex++;
		} while (1);

		order = pindex_to_order(pindex);
		do {
			struct page *page = list_last_entry(list, struct page, pcp_list);
			int mt = get_pcppage_migratetype(page);
			unsigned long pfn = page_to_pfn(page);

			list_del(&page->pcp_list);
			count -= 1 << order;
			pcp->count -= 1 << order;

			if (free_page_is_bad(page))
				continue;
			if (unlikely(isolated_pageblocks))
				mt = get_pageblock_migratetype(page);
			__free_one_page(page, pfn, zone, order, mt, FPI_FLAG_NONE);
		} while (count > 0 && !list_empty(list));
	}
}

void free_unref_page(struct page *page, unsigned int order)
{
	unsigned long pfn = page_to_pfn(page);
	struct per_cpu_pages *pcp;
	struct zone *zone;
	int migratetype, pcpmigratetype;

	if (!free_unref_page_prepare(page, pfn, order))
		return;

	pcpmigratetype = migratetype = get_pcppage_migratetype(page);
	if (unlikely(migratetype >= MIGRATE_PCPTYPES)) {
		if (unlikely(is_migrate_isolate(migratetype))) {
			free_one_page(page_zone(page), page, pfn, order, migratetype, FPI_FLAG_NONE);
			return;
		}
		pcpmigratetype = MIGRATE_MOVABLE;
	}

	zone = page_zone(page);
	pcp = pcp_spin_trylock(zone);
	if (pcp) {
		lockdep_assert_held(&pcp->lock);
		free_unref_page_commit(zone, pcp, page, pcpmigratetype, order);
		pcp_spin_unlock(pcp);
	} else {
		// Somebody holds this CPU's list: the zone's lists take it.
		free_one_page(zone, page, pfn, order, migratetype, FPI_FLAG_NONE);
	}
}

// Holds a list's lock across pages of one zone.
void free_unref_page_list(struct list_head *list) __no_thread_safety_analysis
{
	struct page *page, *next;
	struct per_cpu_pages *pcp = nullptr;
	struct zone *locked_zone = nullptr;
	int batch_count = 0;

	list_for_each_entry_safe(page, next, list, lru) {
		unsigned long pfn = page_to_pfn(page);

		if (!free_unref_page_prepare(page, pfn, 0)) {
			list_del(&page->lru);
			continue;
		}
		int migratetype = get_pcppage_migratetype(page);
		if (unlikely(is_migrate_isolate(migratetype))) {
			list_del(&page->lru);
			free_one_page(page_zone(page), page, pfn, 0, migratetype, FPI_FLAG_NONE);
		}
	}

	list_for_each_entry_safe(page, next, list, lru) {
		struct zone *zone = page_zone(page);
		int migratetype;

		list_del(&page->lru);
		migratetype = get_pcppage_migratetype(page);

		// Another zone, or a long hold: take the list again.
		if (zone != locked_zone || batch_count == 32) {
			if (pcp)
				pcp_spin_unlock(pcp);
			batch_count = 0;
			pcp = pcp_spin_trylock(zone);
			if (!pcp) {
				locked_zone = nullptr;
				free_one_page(zone, page, page_to_pfn(page), 0, migratetype, FPI_FLAG_NONE);
				continue;
			}
			locked_zone = zone;
		}
		if (unlikely(migratetype >= MIGRATE_PCPTYPES))
			migratetype = MIGRATE_MOVABLE;
		free_unref_page_commit(zone, pcp, page, migratetype, 0);
		batch_count++;
	}
	if (pcp)
		pcp_spin_unlock(pcp);
}

int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list,
		 int migratetype, unsigned int alloc_flags)
{
	int i, allocated = 0;

	Guard<spinlock_t> guard(&zone->lock);
	for (i = 0; i < (int)count; ++i) {
		struct page *page = __rmqueue(zone, order, migratetype, alloc_flags);

		if (unlikely(page == nullptr))
			break;
		if (unlikely(check_new_pages(page, order)))
			continue;
		// Blocks split from one larger block stay in pfn order.
		list_add_tail(&page->pcp_list, list);
		allocated++;
		if (is_migrate_cma(get_pcppage_migratetype(page)))
			__mod_zone_page_state(zone, NR_FREE_CMA_PAGES, -(1L << order));
	}
	__mod_zone_page_state(zone, NR_FREE_PAGES, -((long)i << order));
	return allocated;
}

} // extern "C"

namespace {

struct page *__rmqueue_pcplist(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags,
			       struct per_cpu_pages *pcp, struct list_head *list) __must_hold(&pcp->lock)
{
	if (list_empty(list)) {
		int batch = READ_ONCE(pcp->batch);
		int alloced;

		// Fewer blocks for higher orders, but at least two.
		if (batch > 1)
			batch = max(batch >> order, 2);
		alloced = rmqueue_bulk(zone, order, batch, list, migratetype, alloc_flags);
		pcp->count += alloced << order;
		if (unlikely(list_empty(list)))
			return nullptr;
	}
	struct page *page = list_first_entry(list, struct page, pcp_list);

	list_del(&page->pcp_list);
	pcp->count -= 1 << order;
	return page;
}

inline void count_zone_alloc(struct zone *zone, unsigned int order)
{
	__count_zid_vm_events(PGALLOC, zone_idx(zone), 1L << order);
}

struct page *rmqueue_pcplist(struct zone *preferred_zone, struct zone *zone, unsigned int order,
			     int migratetype, unsigned int alloc_flags)
{
	struct per_cpu_pages *pcp = pcp_spin_trylock(zone);
	struct page *page;

	if (!pcp)
		return nullptr;
	lockdep_assert_held(&pcp->lock);
	// Allocating again: the CPU is no longer only freeing.
	pcp->free_factor >>= 1;
	page = __rmqueue_pcplist(zone, order, migratetype, alloc_flags, pcp,
				 &pcp->lists[order_to_pindex(migratetype, order)]);
	pcp_spin_unlock(pcp);
	if (page)
		count_zone_alloc(zone, order);
	return page;
}

void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);
	int count;

	// A bounded amount per lock hold.
	do {
		Guard<spinlock_t> guard(&pcp->lock);
		count = pcp->count;
		if (count) {
			int to_drain = min(count, pcp->batch << 5);

			free_pcppages_bulk(zone, to_drain, pcp, 0);
			count -= to_drain;
		}
	} while (count);

}

// A racy peek: the drain that follows takes the lock.
bool zone_has_pcps(struct zone *zone, unsigned int cpu) __no_thread_safety_analysis
{
	return per_cpu_ptr(zone->per_cpu_pageset, cpu)->count != 0;
}

} // namespace

extern "C" {

void drain_pages(unsigned int cpu)
{
	struct zone *zone;

	for_each_populated_zone(zone)
		drain_pages_zone(cpu, zone);
}

void drain_local_pages(struct zone *zone)
{
	unsigned int cpu = smp_processor_id();

	if (zone)
		drain_pages_zone(cpu, zone);
	else
		drain_pages(cpu);
}

void __drain_all_pages(struct zone *zone, bool force_all_cpus)
{
	unsigned int cpu;

	// A system-wide drain is already under way: it covers this one.
	if (!mutex_trylock(&pcpu_drain_mutex)) {
		if (!zone)
			return;
		mutex_lock(&pcpu_drain_mutex);
	}

	for_each_online_cpu(cpu) {
		bool has_pcps = false;
		struct zone *z;

		if (force_all_cpus) {
			has_pcps = true;
		} else if (zone) {
			has_pcps = zone_has_pcps(zone, cpu);
		} else {
			for_each_populated_zone(z) {
				if (zone_has_pcps(z, cpu)) {
					has_pcps = true;
					break;
				}
			}
		}
		if (has_pcps)
			cpus_with_pcps |= 1UL << cpu;
		else
			cpus_with_pcps &= ~(1UL << cpu);
	}

	// Drained from here: the lists' locks let another CPU do it.
	for_each_online_cpu(cpu) {
		if (!(cpus_with_pcps & (1UL << cpu)))
			continue;
		if (zone)
			drain_pages_zone(cpu, zone);
		else
			drain_pages(cpu);
	}
	mutex_unlock(&pcpu_drain_mutex);
}

void drain_all_pages(struct zone *zone) { __drain_all_pages(zone, false); }

// Blocks moved between a CPU's list and the buddy lists at a time.
int zone_batchsize(struct zone *zone)
{
	int batch = (int)min(zone_managed_pages(zone) / 1024, 256UL) / 4;

	if (!batch)
		return 0;
	batch += batch / 2;
	return (1 << (31 - __builtin_clz((unsigned int)batch))) - 1;
}

// Before anybody else can see the lists.
void per_cpu_pages_init(struct per_cpu_pages *pcp, struct per_cpu_zonestat *pzstats) __no_thread_safety_analysis
{
	memset(pcp, 0, sizeof(*pcp));
	memset(pzstats, 0, sizeof(*pzstats));
	spin_lock_init(&pcp->lock);
	for (int pindex = 0; pindex < NR_PCP_LISTS; pindex++)
		INIT_LIST_HEAD(&pcp->lists[pindex]);
	// Nothing is kept until the real sizes are known.
	pcp->high = 0;
	pcp->batch = 1;
	pcp->free_factor = 0;
}

// Batch first, then high: a reader never sees a high below its batch's reach.
void __zone_set_pageset_high_and_batch(struct zone *zone, unsigned long high, unsigned long batch)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);

		WRITE_ONCE(pcp->batch, (int)batch);
		WRITE_ONCE(pcp->high, (int)high);
	}
}

void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online)
{
	int new_high, new_batch;

	new_batch = max(1, zone_batchsize(zone));
	new_high = zone_highsize(zone, new_batch, cpu_online);

	if (zone->pageset_high == new_high && zone->pageset_batch == new_batch)
		return;
	zone->pageset_high = new_high;
	zone->pageset_batch = new_batch;
	__zone_set_pageset_high_and_batch(zone, new_high, new_batch);
}

void zone_pcp_update(struct zone *zone, int cpu_online)
{
	Guard<mutex> guard(&pcp_batch_high_lock);
	// Zones on the boot records keep high 0 and batch 1.
	if (zone->per_cpu_pageset != &boot_pageset)
		zone_set_pageset_high_and_batch(zone, cpu_online);
}

// Holds pcp_batch_high_lock until zone_pcp_enable.
void zone_pcp_disable(struct zone *zone) __no_thread_safety_analysis
{
	mutex_lock(&pcp_batch_high_lock);
	__zone_set_pageset_high_and_batch(zone, 0, 1);
	__drain_all_pages(zone, true);
}

void zone_pcp_enable(struct zone *zone) __no_thread_safety_analysis
{
	__zone_set_pageset_high_and_batch(zone, zone->pageset_high, zone->pageset_batch);
	mutex_unlock(&pcp_batch_high_lock);
}

void zone_pcp_reset(struct zone *zone)
{
	unsigned int cpu;

	if (zone->per_cpu_pageset != &boot_pageset) {
		for_each_online_cpu(cpu)
			drain_zonestat(zone, per_cpu_ptr(zone->per_cpu_zonestats, cpu));
		free_percpu(zone->per_cpu_pageset);
		zone->per_cpu_pageset = &boot_pageset;
		if (zone->per_cpu_zonestats != &boot_zonestats) {
			free_percpu(zone->per_cpu_zonestats);
			zone->per_cpu_zonestats = &boot_zonestats;
		}
	}
}

void setup_zone_pageset(struct zone *zone)
{
	unsigned int cpu;

	// TODO: 64-byte aligned per-CPU storage from the per-CPU allocator.
	zone->per_cpu_pageset = alloc_percpu(struct per_cpu_pages);
	zone->per_cpu_zonestats = alloc_percpu(struct per_cpu_zonestat);
	BUG_ON(!zone->per_cpu_pageset || !zone->per_cpu_zonestats);

	for_each_possible_cpu(cpu)
		per_cpu_pages_init(per_cpu_ptr(zone->per_cpu_pageset, cpu), per_cpu_ptr(zone->per_cpu_zonestats, cpu));
	zone_set_pageset_high_and_batch(zone, 0);
}

void setup_per_cpu_pageset(void)
{
	struct pglist_data *pgdat;
	struct zone *zone;

	for_each_populated_zone(zone)
		setup_zone_pageset(zone);

	for_each_online_pgdat(pgdat) {
		pgdat->per_cpu_nodestats = alloc_percpu(struct per_cpu_nodestat);
		BUG_ON(!pgdat->per_cpu_nodestats);
	}
}

int page_alloc_cpu_dead(unsigned int cpu)
{
	struct zone *zone;

	lru_add_drain_cpu((int)cpu);
	// TODO: the dead CPU's mlock batch (mlock_drain_remote), with mlock.
	drain_pages(cpu);
	vm_events_fold_cpu(cpu);
	cpu_vm_stats_fold(cpu);
	for_each_populated_zone(zone)
		zone_pcp_update(zone, 0);
	return 0;
}

int page_alloc_cpu_online(unsigned int cpu)
{
	struct zone *zone;

	for_each_populated_zone(zone)
		zone_pcp_update(zone, 1);
	return 0;
}

void page_alloc_init(void)
{
	int ret = cpuhp_setup_state_nocalls(CPUHP_PAGE_ALLOC, "mm/page_alloc:pcp", page_alloc_cpu_online,
					    page_alloc_cpu_dead);
	WARN_ON(ret < 0);
}

} // extern "C"

/* ---------------------------------------------------------------------
 * Allocation: the entry and the fast path.
 */

// The failure report's rate limit: one report per 10 s.
extern "C" {
DEFINE_RATELIMIT_STATE(nopage_rs, 10 * HZ, 1);
}

namespace {

// Task scopes that forbid I/O, filesystem calls or movable memory.
constexpr unsigned int PF_MEMALLOC_NOFS = 0x00040000;
constexpr unsigned int PF_MEMALLOC_NOIO = 0x00080000;
constexpr unsigned int PF_MEMALLOC_PIN = 0x10000000;

gfp_t current_gfp_context(gfp_t flags)
{
	unsigned int pflags = READ_ONCE(current->flags);

	if (unlikely(pflags & (PF_MEMALLOC_NOIO | PF_MEMALLOC_NOFS | PF_MEMALLOC_PIN))) {
		if (pflags & PF_MEMALLOC_NOIO)
			flags &= ~(__GFP_IO | __GFP_FS);
		else if (pflags & PF_MEMALLOC_NOFS)
			flags &= ~__GFP_FS;
		if (pflags & PF_MEMALLOC_PIN)
			flags &= ~__GFP_MOVABLE;
	}
	return flags;
}

// Zeroes a page through a temporary local mapping, so that high memory works too.
void clear_page_mapped(struct page *page)
{
	void *addr = kmap_local_page(page);

	memset(addr, 0, PAGE_SIZE);
	kunmap_local(addr);
}

inline unsigned int gfp_to_alloc_flags_cma(gfp_t gfp_mask, unsigned int alloc_flags)
{
	if (gfp_migratetype(gfp_mask) == MIGRATE_MOVABLE)
		alloc_flags |= ALLOCF_CMA;
	return alloc_flags;
}

bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, gfp_t gfp_mask)
{
	long free_pages = zone_free_pages(z);

	// Order 0 without the per-order scan.
	if (!order) {
		long reserved = 0, usable_free;

		if (likely(!(alloc_flags & ALLOCF_RESERVES)))
			reserved += (long)z->nr_reserved_highatomic;
		if (!(alloc_flags & ALLOCF_CMA))
			reserved += zone_free_cma(z);
		usable_free = free_pages - min(free_pages, reserved);
		if (usable_free > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}

	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;

	// An atomic request may ignore a boost that is only there for fragmentation.
	if (unlikely(!order && (gfp_mask & __GFP_ATOMIC) && z->watermark_boost &&
		     ((alloc_flags & ALLOCF_WMARK_MASK) == WMARK_MIN))) {
		mark = z->_watermark[WMARK_MIN];
		return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages);
	}
	return false;
}

struct page *rmqueue_buddy(struct zone *preferred_zone, struct zone *zone, unsigned int order,
			   unsigned int alloc_flags, int migratetype)
{
	struct page *page;

	do {
		page = nullptr;
		{
			Guard<spinlock_t> guard(&zone->lock);

			if (alloc_flags & ALLOCF_HIGHATOMIC)
				page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
			if (!page) {
				page = __rmqueue(zone, order, migratetype, alloc_flags);
				// The reserve is the last resort of those that cannot wait.
				if (!page && (alloc_flags & (ALLOCF_OOM | ALLOCF_NON_BLOCK)))
					page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
				if (!page)
					return nullptr;
			}
			__mod_zone_page_state(zone, NR_FREE_PAGES, -(1L << order));
			if (is_migrate_cma(get_pcppage_migratetype(page)))
				__mod_zone_page_state(zone, NR_FREE_CMA_PAGES, -(1L << order));
		}
	} while (check_new_pages(page, order));

	count_zone_alloc(zone, order);
	return page;
}

// TODO: wake the zone's background reclaimer (wakeup_kswapd) once it exists.
void wakeup_kswapd(struct zone *zone, gfp_t gfp_flags, int order, enum zone_type highest_zoneidx) {}

struct page *rmqueue(struct zone *preferred_zone, struct zone *zone, unsigned int order, gfp_t gfp_flags,
		     unsigned int alloc_flags, int migratetype)
{
	struct page *page = nullptr;

	// Multi-page blocks that must not fail are not served well.
	WARN_ON_ONCE((gfp_flags & __GFP_NOFAIL) && (order > 1));

	if (likely(order <= PAGE_ALLOC_COSTLY_ORDER)) {
		// Movable lists may hold CMA blocks: only for those allowed them.
		if ((alloc_flags & ALLOCF_CMA) || migratetype != MIGRATE_MOVABLE)
			page = rmqueue_pcplist(preferred_zone, zone, order, migratetype, alloc_flags);
	}
	if (!page)
		page = rmqueue_buddy(preferred_zone, zone, order, alloc_flags, migratetype);

	if (test_bit(ZONE_BOOSTED_WATERMARK, &zone->flags) && test_and_clear_bit(ZONE_BOOSTED_WATERMARK, &zone->flags))
		wakeup_kswapd(zone, 0, 0, (enum zone_type)zone_idx(zone));
	return page;
}

void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	post_alloc_hook(page, order, gfp_flags);

	if (order && (gfp_flags & __GFP_COMP))
		prep_compound_page(page, order);

	// Pages from the emergency reserves are marked so that users can tell.
	if (alloc_flags & ALLOCF_NO_WATERMARKS)
		page->lru.next = (struct list_head *)2UL;
	else
		page->lru.next = nullptr;
}

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac)
{
	struct zoneref *z = ac->preferred_zoneref;
	struct zone *zone;

	// TODO: cpuset node limits and the dirty-page spreading of the page cache.
	for (zone = zonelist_zone(z); zone;
	     z = next_zones_zonelist(z + 1, ac->highest_zoneidx, ac->nodemask), zone = zonelist_zone(z)) {
		unsigned long mark = wmark_pages(zone, (enum zone_watermarks)(alloc_flags & ALLOCF_WMARK_MASK));

		if (!zone_watermark_fast(zone, order, mark, ac->highest_zoneidx, alloc_flags, gfp_mask)) {
			if (!(alloc_flags & ALLOCF_NO_WATERMARKS))
				continue;
		}

		struct page *page = rmqueue(zonelist_zone(ac->preferred_zoneref), zone, order, gfp_mask, alloc_flags,
					    ac->migratetype);
		if (page) {
			prep_new_page(page, order, gfp_mask, alloc_flags);
			// A high-order atomic success grows the reserve for the next one.
			if (unlikely(alloc_flags & ALLOCF_HIGHATOMIC))
				reserve_highatomic_pageblock(page, zone);
			return page;
		}
	}
	return nullptr;
}

bool prepare_alloc_pages(gfp_t gfp_mask, unsigned int order, int preferred_nid, nodemask_t *nodemask,
			 struct alloc_context *ac, gfp_t *alloc_gfp, unsigned int *alloc_flags)
{
	ac->highest_zoneidx = gfp_zone(gfp_mask);
	ac->zonelist = &NODE_DATA(preferred_nid)->node_zonelists[0];
	ac->nodemask = nodemask;
	ac->migratetype = gfp_migratetype(gfp_mask);
	// TODO: the task's cpuset memory nodes.

	if (should_fail_alloc_page(gfp_mask, order))
		return false;

	*alloc_flags = gfp_to_alloc_flags_cma(gfp_mask, *alloc_flags);
	ac->spread_dirty_pages = (gfp_mask & __GFP_WRITE);
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	return true;
}

constexpr unsigned int MAX_RECLAIM_RETRIES = 16;
constexpr int MAX_COMPACT_RETRIES = 16;
// Task flags the slow path looks at.
constexpr unsigned int PF_DUMPCORE_FLAG = 0x00000200;
constexpr unsigned int PF_WQ_WORKER_FLAG = 0x00000020;

// TODO: the OOM killer's victim marking; no task is chosen yet.
inline bool tsk_is_oom_victim(struct task_struct *tsk) { return false; }
// TODO: storage suspended for hibernation, once the power core exists.
inline bool pm_suspended_storage() { return false; }

// Warns once unless the request asked for silence.
#define WARN_ON_ONCE_GFP(cond, gfp) ({ bool __c = (cond); if (!((gfp) & __GFP_NOWARN)) WARN_ON_ONCE(__c); __c; })

unsigned int __gfp_pfmemalloc_flags(gfp_t gfp_mask)
{
	if (unlikely(gfp_mask & __GFP_NOMEMALLOC))
		return 0;
	if (gfp_mask & __GFP_MEMALLOC)
		return ALLOCF_NO_WATERMARKS;
	if (in_serving_softirq() && (current->flags & PF_MEMALLOC))
		return ALLOCF_NO_WATERMARKS;
	if (!in_interrupt()) {
		if (current->flags & PF_MEMALLOC)
			return ALLOCF_NO_WATERMARKS;
		if (tsk_is_oom_victim(current))
			return ALLOCF_OOM;
	}
	return 0;
}

unsigned int gfp_to_alloc_flags(gfp_t gfp_mask, unsigned int order)
{
	unsigned int alloc_flags = ALLOCF_WMARK_MIN | ALLOCF_CPUSET;

	// The two gfp bits share their values with the flags they ask for.
	alloc_flags |= (gfp_mask & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM));
	if (!(gfp_mask & __GFP_DIRECT_RECLAIM)) {
		// Those who cannot wait may dig deeper.
		if (!(gfp_mask & __GFP_NOMEMALLOC)) {
			alloc_flags |= ALLOCF_NON_BLOCK;
			if (order > 0)
				alloc_flags |= ALLOCF_HIGHATOMIC;
		}
		if (alloc_flags & ALLOCF_MIN_RESERVE)
			alloc_flags &= ~ALLOCF_CPUSET;
	} else if (unlikely(rt_prio(current->prio)) && in_task()) {
		alloc_flags |= ALLOCF_MIN_RESERVE;
	}
	return gfp_to_alloc_flags_cma(gfp_mask, alloc_flags);
}

void wake_all_kswapds(unsigned int order, gfp_t gfp_mask, const struct alloc_context *ac)
{
	struct zoneref *z;
	struct zone *zone;
	pg_data_t *last_pgdat = nullptr;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask) {
		if (!managed_zone(zone) || last_pgdat == zone->zone_pgdat)
			continue;
		wakeup_kswapd(zone, gfp_mask, (int)order, ac->highest_zoneidx);
		last_pgdat = zone->zone_pgdat;
	}
}

struct page *__alloc_pages_direct_compact(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					  const struct alloc_context *ac, enum compact_priority prio,
					  enum compact_result *compact_result)
{
	struct page *page = nullptr;
	unsigned int noreclaim_flag;

	if (!order)
		return nullptr;
	noreclaim_flag = current->flags & PF_MEMALLOC;
	current->flags |= PF_MEMALLOC;
	*compact_result = try_to_compact_pages(gfp_mask, order, alloc_flags, ac, prio, &page);
	current->flags = (current->flags & ~PF_MEMALLOC) | noreclaim_flag;

	if (*compact_result == COMPACT_SKIPPED)
		return nullptr;
	count_vm_event(COMPACTSTALL);
	if (page)
		prep_new_page(page, order, gfp_mask, alloc_flags);
	else
		page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page) {
		count_vm_event(COMPACTSUCCESS);
		return page;
	}
	count_vm_event(COMPACTFAIL);
	return nullptr;
}

struct page *__alloc_pages_direct_reclaim(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					  const struct alloc_context *ac, unsigned long *did_some_progress)
{
	struct page *page = nullptr;
	bool drained = false;
	unsigned int noreclaim_flag = current->flags & PF_MEMALLOC;

	// TODO: memory-stall accounting once pressure stall information exists.
	current->flags |= PF_MEMALLOC;
	*did_some_progress = try_to_free_pages(ac->zonelist, (int)order, gfp_mask, ac->nodemask);
	current->flags = (current->flags & ~PF_MEMALLOC) | noreclaim_flag;
	if (unlikely(!*did_some_progress))
		return nullptr;
retry:
	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	// Reclaimed pages may sit in the atomic reserve or the per-CPU lists.
	if (!page && !drained) {
		unreserve_highatomic_pageblock(ac, false);
		drain_all_pages(nullptr);
		drained = true;
		goto retry;
	}
	return page;
}

bool should_reclaim_retry(gfp_t gfp_mask, unsigned int order, const struct alloc_context *ac, unsigned int alloc_flags,
			  bool did_some_progress, unsigned int *no_progress_loops)
{
	struct zone *zone;
	struct zoneref *z;
	bool ret = false;

	// Costly orders are not counted as progress: reclaim does not make blocks.
	if (did_some_progress && order <= PAGE_ALLOC_COSTLY_ORDER)
		*no_progress_loops = 0;
	else
		(*no_progress_loops)++;

	if (*no_progress_loops > MAX_RECLAIM_RETRIES)
		goto out;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask) {
		unsigned long available = zone_reclaimable_pages(zone) + zone_page_state_snapshot(zone, NR_FREE_PAGES);
		if (__zone_watermark_ok(zone, order, min_wmark_pages(zone), ac->highest_zoneidx, alloc_flags,
					(long)available)) {
			ret = true;
			break;
		}
	}
	// A workqueue worker sleeps, so the pool sees it as not busy.
	if (current->flags & PF_WQ_WORKER_FLAG)
		schedule_timeout_uninterruptible(1);
out:
	// Before giving up, the atomic reserve is given back.
	if (!ret)
		return unreserve_highatomic_pageblock(ac, true);
	return ret;
}

bool should_compact_retry(const struct alloc_context *ac, unsigned int order, unsigned int alloc_flags,
			  enum compact_result compact_result, enum compact_priority *compact_priority,
			  int *compaction_retries)
{
	int max_retries = MAX_COMPACT_RETRIES;
	int min_priority;

	if (!order)
		return false;
	if (fatal_signal_pending(current))
		return false;

	switch (compact_result) {
	case COMPACT_SUCCESS:
		(*compaction_retries)++;
		goto other;
	case COMPACT_COMPLETE:
	case COMPACT_DEFERRED:
	case COMPACT_PARTIAL_SKIPPED:
	case COMPACT_CONTENDED:
		goto check_priority;
	case COMPACT_SKIPPED:
		return compaction_zonelist_suitable(ac, (int)order, (int)alloc_flags);
	default:
		break;
	}
other:
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		max_retries /= 4;
	if (*compaction_retries <= max_retries)
		return true;
check_priority:
	min_priority = order > PAGE_ALLOC_COSTLY_ORDER ? MIN_COMPACT_COSTLY_PRIORITY : MIN_COMPACT_PRIORITY;
	if (*compact_priority > min_priority) {
		*compact_priority = (enum compact_priority)(*compact_priority - 1);
		*compaction_retries = 0;
		return true;
	}
	return false;
}

struct page *__alloc_pages_may_oom(gfp_t gfp_mask, unsigned int order, const struct alloc_context *ac,
				   unsigned long *did_some_progress)
{
	struct oom_control oc = { ac->zonelist, ac->nodemask, nullptr, gfp_mask, (int)order };
	struct page *page;

	*did_some_progress = 0;
	// Somebody else is killing: back off as if that were progress.
	if (!mutex_trylock(&oom_lock)) {
		*did_some_progress = 1;
		schedule_timeout_uninterruptible(1);
		return nullptr;
	}

	// A high watermark attempt catches memory freed by a parallel kill.
	page = get_page_from_freelist((gfp_mask | __GFP_HARDWALL) & ~__GFP_DIRECT_RECLAIM, order,
				      ALLOCF_WMARK_HIGH | ALLOCF_CPUSET, ac);
	if (page)
		goto out;
	if (current->flags & PF_DUMPCORE_FLAG)
		goto out;
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		goto out;
	if (gfp_mask & (__GFP_RETRY_MAYFAIL | __GFP_THISNODE))
		goto out;
	if (ac->highest_zoneidx < ZONE_NORMAL)
		goto out;
	if (pm_suspended_storage())
		goto out;

	if (out_of_memory(&oc) || WARN_ON_ONCE_GFP(gfp_mask & __GFP_NOFAIL, gfp_mask)) {
		*did_some_progress = 1;
		// Requests that must not fail may take the last reserves.
		if (gfp_mask & __GFP_NOFAIL) {
			page = get_page_from_freelist(gfp_mask, order, ALLOCF_NO_WATERMARKS | ALLOCF_CPUSET, ac);
			if (!page)
				page = get_page_from_freelist(gfp_mask, order, ALLOCF_NO_WATERMARKS, ac);
		}
	}
out:
	mutex_unlock(&oom_lock);
	return page;
}

struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac)
{
	bool can_direct_reclaim = gfp_mask & __GFP_DIRECT_RECLAIM;
	const bool costly_order = order > PAGE_ALLOC_COSTLY_ORDER;
	struct page *page = nullptr;
	unsigned int alloc_flags;
	unsigned long did_some_progress;
	enum compact_priority compact_priority;
	enum compact_result compact_result;
	int compaction_retries;
	unsigned int no_progress_loops;
	unsigned int reserve_flags;

	// Atomic and direct reclaim contradict each other: reclaim wins.
	if (WARN_ON_ONCE((gfp_mask & (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)) == (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)))
		gfp_mask &= ~__GFP_ATOMIC;

	// TODO: the cpuset cookie and its restart point once cpusets exist.
	compaction_retries = 0;
	no_progress_loops = 0;
	compact_priority = DEF_COMPACT_PRIORITY;

	alloc_flags = gfp_to_alloc_flags(gfp_mask, order);
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	if (!zonelist_zone(ac->preferred_zoneref))
		goto nopage;

	if (alloc_flags & ALLOCF_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;

	// Early asynchronous compaction for blocks reclaim is unlikely to make.
	if (can_direct_reclaim && (gfp_mask & __GFP_IO) &&
	    (costly_order || (order > 0 && ac->migratetype != MIGRATE_MOVABLE)) &&
	    !gfp_pfmemalloc_allowed(gfp_mask)) {
		page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac, INIT_COMPACT_PRIORITY,
						    &compact_result);
		if (page)
			goto got_pg;
		if (costly_order && (gfp_mask & __GFP_NORETRY)) {
			if (compact_result == COMPACT_SKIPPED || compact_result == COMPACT_DEFERRED)
				goto nopage;
			compact_priority = INIT_COMPACT_PRIORITY;
		}
	}

retry:
	if (alloc_flags & ALLOCF_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	reserve_flags = __gfp_pfmemalloc_flags(gfp_mask);
	if (reserve_flags)
		alloc_flags = gfp_to_alloc_flags_cma(gfp_mask, reserve_flags) | (alloc_flags & ALLOCF_KSWAPD);
	// Requests that ignore the cpuset also ignore memory policies.
	if (!(alloc_flags & ALLOCF_CPUSET) || reserve_flags) {
		ac->nodemask = nullptr;
		ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	}

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;

	if (!can_direct_reclaim)
		goto nopage;
	// Reclaim itself must not recurse into reclaim.
	if (current->flags & PF_MEMALLOC)
		goto nopage;

	page = __alloc_pages_direct_reclaim(gfp_mask, order, alloc_flags, ac, &did_some_progress);
	if (page)
		goto got_pg;

	page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac, compact_priority, &compact_result);
	if (page)
		goto got_pg;

	if (gfp_mask & __GFP_NORETRY)
		goto nopage;
	if (costly_order && (!(gfp_mask & __GFP_IO) || !(gfp_mask & __GFP_RETRY_MAYFAIL)))
		goto nopage;

	if (should_reclaim_retry(gfp_mask, order, ac, alloc_flags, did_some_progress > 0, &no_progress_loops))
		goto retry;

	if (did_some_progress > 0 && (gfp_mask & __GFP_IO) &&
	    should_compact_retry(ac, order, alloc_flags, compact_result, &compact_priority, &compaction_retries))
		goto retry;

	page = __alloc_pages_may_oom(gfp_mask, order, ac, &did_some_progress);
	if (page)
		goto got_pg;

	// An OOM victim does not loop on reserves it has used up.
	if (tsk_is_oom_victim(current) && ((alloc_flags & ALLOCF_OOM) || (gfp_mask & __GFP_NOMEMALLOC)))
		goto nopage;
	if (did_some_progress) {
		no_progress_loops = 0;
		goto retry;
	}

nopage:
	if (gfp_mask & __GFP_NOFAIL) {
		// Nothing can be done for a request that may not wait.
		if (WARN_ON_ONCE_GFP(!can_direct_reclaim, gfp_mask))
			goto fail;
		WARN_ON_ONCE_GFP(current->flags & PF_MEMALLOC, gfp_mask);
		WARN_ON_ONCE_GFP(costly_order, gfp_mask);
		page = get_page_from_freelist(gfp_mask, order, ALLOCF_MIN_RESERVE | ALLOCF_CPUSET, ac);
		if (!page)
			page = get_page_from_freelist(gfp_mask, order, ALLOCF_MIN_RESERVE, ac);
		if (page)
			goto got_pg;
		goto retry;
	}
fail:
	warn_alloc(gfp_mask, ac->nodemask, "page allocation failure: order:%u", order);
got_pg:
	return page;
}

} // namespace

extern "C" {

bool should_fail_alloc_page(gfp_t gfp_mask, unsigned int order) { return false; }

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask) { return !!__gfp_pfmemalloc_flags(gfp_mask); }

void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	if ((gfp_mask & __GFP_NOWARN) || !__ratelimit(&nopage_rs))
		return;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	// TODO: the nodemask list, the cpuset's allowed memory and the memory report (__show_mem).
	pr_warn("%s: %pV, mode:%#x(%pGg), nodemask=(null)\n", current->comm, &vaf, gfp_mask, &gfp_mask);
	va_end(args);
	dump_stack();
}

void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	set_page_private(page, 0);
	set_page_count(page, 1);

	// Pages zeroed when freed need no second pass; the poison is checked first.
	bool init = !want_init_on_free() && want_init_on_alloc(gfp_flags);
	if (_page_poisoning_enabled)
		__kernel_unpoison_pages(page, 1 << order);
	if (init) {
		for (unsigned long i = 0; i < (1UL << order); i++)
			clear_page_mapped(page + i);
	}
}

struct page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask)
{
	struct page *page;
	unsigned int alloc_flags = ALLOCF_WMARK_LOW;
	gfp_t alloc_gfp;
	struct alloc_context ac = {};

	if (unlikely(order > MAX_ORDER)) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}

	gfp &= gfp_allowed_mask;
	gfp = current_gfp_context(gfp);
	alloc_gfp = gfp;
	if (!prepare_alloc_pages(gfp, order, preferred_nid, nodemask, &ac, &alloc_gfp, &alloc_flags))
		return nullptr;

	alloc_flags |= alloc_gfp & ALLOCF_KSWAPD;

	page = get_page_from_freelist(alloc_gfp, order, alloc_flags, &ac);
	if (likely(page))
		return page;

	ac.spread_dirty_pages = false;
	ac.nodemask = nodemask;
	// TODO: charge __GFP_ACCOUNT pages to the memory control group.
	return __alloc_pages_slowpath(gfp, order, &ac);
}

struct page *alloc_pages_node(int nid, gfp_t gfp, unsigned int order)
{
	if (nid == NUMA_NO_NODE)
		nid = 0;
	return __alloc_pages(gfp, order, nid, nullptr);
}

int __alloc_pages_bulk(gfp_t gfp, int preferred_nid, nodemask_t *nodemask, int nr_pages,
		       struct list_head *page_list, struct page **page_array) __no_thread_safety_analysis
{
	struct alloc_context ac = {};
	unsigned int alloc_flags = ALLOCF_WMARK_LOW;
	gfp_t alloc_gfp;
	struct zoneref *z;
	struct zone *zone = nullptr;
	struct per_cpu_pages *pcp;
	struct list_head *pcp_list;
	struct page *page;
	int nr_populated = 0, nr_account = 0;

	while (page_array && nr_populated < nr_pages && page_array[nr_populated])
		nr_populated++;
	if (unlikely(nr_pages <= 0) || unlikely(page_array && nr_pages - nr_populated == 0))
		return nr_populated;
	// One missing page is not worth the batch.
	if (nr_pages - nr_populated == 1)
		goto failed;

	gfp &= gfp_allowed_mask;
	alloc_gfp = gfp;
	if (!prepare_alloc_pages(gfp, 0, preferred_nid, nodemask, &ac, &alloc_gfp, &alloc_flags))
		goto out;
	gfp = alloc_gfp;

	for (z = ac.preferred_zoneref; zonelist_zone(z);
	     z = next_zones_zonelist(z + 1, ac.highest_zoneidx, ac.nodemask)) {
		struct zone *candidate = zonelist_zone(z);
		unsigned long mark = wmark_pages(candidate, (enum zone_watermarks)(alloc_flags & ALLOCF_WMARK_MASK)) +
				     (unsigned long)nr_pages;

		if (zone_watermark_fast(candidate, 0, mark, ac.preferred_zoneref->zone_idx, alloc_flags,
					gfp)) {
			zone = candidate;
			break;
		}
	}
	if (unlikely(!zone))
		goto failed;

	pcp = pcp_spin_trylock(zone);
	if (!pcp)
		goto failed;
	pcp_list = &pcp->lists[order_to_pindex(ac.migratetype, 0)];
	while (nr_populated < nr_pages) {
		if (page_array && page_array[nr_populated]) {
			nr_populated++;
			continue;
		}
		page = __rmqueue_pcplist(zone, 0, ac.migratetype, alloc_flags, pcp, pcp_list);
		if (unlikely(!page)) {
			// Nothing taken yet: the single-page path may still reclaim.
			if (!nr_account) {
				pcp_spin_unlock(pcp);
				goto failed;
			}
			break;
		}
		nr_account++;
		prep_new_page(page, 0, gfp, 0);
		if (page_list)
			list_add(&page->lru, page_list);
		else
			page_array[nr_populated] = page;
		nr_populated++;
	}
	pcp_spin_unlock(pcp);
	__count_zid_vm_events(PGALLOC, zone_idx(zone), nr_account);
out:
	return nr_populated;

failed:
	page = __alloc_pages(gfp, 0, preferred_nid, nodemask);
	if (page) {
		if (page_list)
			list_add(&page->lru, page_list);
		else
			page_array[nr_populated] = page;
		nr_populated++;
	}
	goto out;
}

} // extern "C"

/* ---------------------------------------------------------------------
 * Front ends and freeing.
 * TODO: the rest of the front ends (folios, exact sizes, fragments, bulk).
 */

extern "C" {

void free_the_page(struct page *page, unsigned int order)
{
	if (order <= PAGE_ALLOC_COSTLY_ORDER)
		free_unref_page(page, order);
	else
		__free_pages_ok(page, order, FPI_FLAG_NONE);
}

struct page *alloc_pages(gfp_t gfp, unsigned int order) { return __alloc_pages(gfp, order, 0, nullptr); }

void __free_pages(struct page *page, unsigned int order)
{
	bool head = PageHead(page);

	if (atomic_dec_and_test(&page->_refcount)) {
		free_the_page(page, order);
	} else if (!head) {
		// Somebody still holds the first page: free the rest in pieces.
		while (order-- > 0)
			free_the_page(page + (1UL << order), order);
	}
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	// A high page has no lasting kernel address.
	struct page *page = alloc_pages(gfp_mask & ~__GFP_HIGHMEM, order);

	return page ? (unsigned long)page_address(page) : 0;
}

unsigned long get_zeroed_page(gfp_t gfp_mask) { return __get_free_pages(gfp_mask | __GFP_ZERO, 0); }

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}

void get_page(struct page *page) { atomic_inc(&compound_head(page)->_refcount); }

void put_page(struct page *page) { folio_put(page_folio(page)); }


void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	unsigned int order = get_order(size);

	// Zero pages would free the only page and hand it out all the same.
	if (WARN_ON_ONCE(!size))
		return nullptr;

	// The result is one plain block with a kernel address.
	if (WARN_ON_ONCE(gfp_mask & (__GFP_COMP | __GFP_HIGHMEM)))
		gfp_mask &= ~(__GFP_COMP | __GFP_HIGHMEM);

	struct page *page = alloc_pages(gfp_mask, order);

	if (!page)
		return nullptr;
	// The pages past the size go back at once.
	split_page(page, order);
	unsigned long nr = PAGE_ALIGN(size) >> PAGE_SHIFT;
	for (unsigned long i = nr; i < (1UL << order); i++)
		__free_pages(page + i, 0);
	return page_address(page);
}

void free_pages_exact(void *virt, size_t size)
{
	struct page *page = virt_to_page(virt);

	for (unsigned long i = 0; i < PAGE_ALIGN(size) >> PAGE_SHIFT; i++)
		__free_pages(page + i, 0);
}

} // extern "C"

/* ---------------------------------------------------------------------
 * Memory becoming the allocator's: free boot memory, reserved pages given
 * back, contiguous-area pageblocks. The zone's managed count, the total RAM
 * and the total high memory move together.
 */

extern "C" {

// Descriptors initialised but not free yet; memory released at boot is handed out last.
void __free_pages_core(struct page *page, unsigned int order)
{
	unsigned int nr_pages = 1 << order;
	struct page *p = page;

	for (unsigned int loop = 0; loop < nr_pages; loop++, p++) {
		__ClearPageReserved(p);
		set_page_count(p, 0);
	}
	atomic_long_add(nr_pages, &page_zone(page)->managed_pages);
	__free_pages_ok(page, order, FPI_FLAG_TO_TAIL);
}

void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
	__free_pages_core(page, order);
}

void adjust_managed_page_count(struct page *page, long count)
{
	atomic_long_add(count, &page_zone(page)->managed_pages);
	totalram_pages_add(count);
	if (is_highmem_idx(page_zonenum(page)))
		atomic_long_add(count, &_totalhigh_pages);
}

void free_reserved_page(struct page *page)
{
	ClearPageReserved(page);
	init_page_count(page);
	__free_pages(page, 0);
	adjust_managed_page_count(page, 1);
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pages = 0;
	char *pos;

	start = (void *)PAGE_ALIGN((unsigned long)start);
	end = (void *)((unsigned long)end & PAGE_MASK);
	for (pos = (char *)start; pos < (char *)end; pos += PAGE_SIZE, pages++) {
		struct page *page = virt_to_page(pos);

		// Only byte values poison; -1 leaves the contents.
		if ((unsigned int)poison <= 0xFF)
			memset(pos, poison, PAGE_SIZE);
		free_reserved_page(page);
	}

	if (pages && s)
		pr_info("Freeing %s memory: %ldK\n", s, (long)pages << (PAGE_SHIFT - 10));
	return pages;
}

void init_cma_reserved_pageblock(struct page *page)
{
	unsigned int i = pageblock_nr_pages;
	struct page *p = page;

	do {
		__ClearPageReserved(p);
		set_page_count(p, 0);
	} while (++p, --i);

	set_pageblock_migratetype(page, MIGRATE_CMA);
	set_page_count(page, 1);
	__free_pages(page, pageblock_order);

	adjust_managed_page_count(page, pageblock_nr_pages);
	page_zone(page)->cma_pages += pageblock_nr_pages;
}

} // extern "C"

// The memory figures of the system record, in pages.
extern "C" void si_meminfo(struct sysinfo *val)
{
	struct zone *zone;
	unsigned long freehigh = 0;

	val->totalram = (u32)totalram_pages();
	val->sharedram = (u32)global_node_page_state(NR_SHMEM);
	val->freeram = (u32)global_zone_page_state(NR_FREE_PAGES);
	// TODO: block-device page-cache pages (nr_blockdev_pages), with block devices.
	val->bufferram = 0;
	for_each_populated_zone(zone) {
		if (is_highmem(zone))
			freehigh += zone_page_state(zone, NR_FREE_PAGES);
	}
	val->totalhigh = (u32)totalhigh_pages();
	val->freehigh = (u32)freehigh;
	val->mem_unit = PAGE_SIZE;
}

// TODO: swap devices; until they exist there is no swap.
extern "C" void si_swapinfo(struct sysinfo *val)
{
	val->totalswap = 0;
	val->freeswap = 0;
}
