#pragma once
/*
 * Memory control groups as the LRU code and the page cache see them.
 * TODO: memory cgroups; until they exist every folio belongs to its
 * node's single lruvec, and charging succeeds at once.
 */
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/mmzone.h>
#include <telvo/spinlock.h>

static inline struct lruvec *folio_lruvec(const struct folio *folio) { return &NODE_DATA(0)->__lruvec; }
static inline struct pglist_data *lruvec_pgdat(struct lruvec *lruvec) { return NODE_DATA(0); }
static inline bool folio_matches_lruvec(const struct folio *folio, const struct lruvec *lruvec)
{
	return folio_lruvec(folio) == lruvec;
}
static inline struct lruvec *folio_lruvec_lock_irqsave(struct folio *folio, unsigned long *flags)
	__no_thread_safety_analysis
{
	struct lruvec *lruvec = folio_lruvec(folio);
	spin_lock_irqsave(&lruvec->lru_lock, *flags);
	return lruvec;
}
static inline void unlock_page_lruvec_irqrestore(struct lruvec *lruvec, unsigned long flags)
	__no_thread_safety_analysis
{
	spin_unlock_irqrestore(&lruvec->lru_lock, flags);
}
// The lruvec of folio locked, keeping the held one when it is the same.
static inline struct lruvec *folio_lruvec_relock_irqsave(struct folio *folio, struct lruvec *locked,
							 unsigned long *flags) __no_thread_safety_analysis
{
	if (locked) {
		if (folio_matches_lruvec(folio, locked))
			return locked;
		unlock_page_lruvec_irqrestore(locked, *flags);
	}
	return folio_lruvec_lock_irqsave(folio, flags);
}
static inline void mem_cgroup_update_lru_size(struct lruvec *lruvec, int lru, int zid, int nr_pages) {}
static inline void __count_memcg_events(struct lruvec *lruvec, int idx, unsigned long count) {}
static inline void mem_cgroup_uncharge_list(struct list_head *page_list) {}
static inline void mem_cgroup_uncharge(struct folio *folio) {}
static inline bool mem_cgroup_disabled(void) { return true; }
[[nodiscard]] static inline int __mem_cgroup_charge(struct folio *folio, struct mm_struct *mm, gfp_t gfp)
{
	return 0;
}
static inline void mem_cgroup_migrate(struct folio *old_folio, struct folio *new_folio) {}
#include <telvo/vmstat.h>
static inline void __mod_lruvec_state(struct lruvec *lruvec, enum node_stat_item idx, long val)
{
	__mod_node_page_state(lruvec_pgdat(lruvec), idx, val);
}
