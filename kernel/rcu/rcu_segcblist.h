#pragma once
// Operations on RCU callback lists (the types are in <telvo/rcu_segcblist.h>).
#include <telvo/rcu_segcblist.h>

static inline long rcu_cblist_n_cbs(struct rcu_cblist *rclp) { return READ_ONCE(rclp->len); }

static inline long rcu_segcblist_n_cbs(struct rcu_segcblist *rsclp) { return atomic_long_read(&rsclp->len); }

static inline void rcu_segcblist_set_flags(struct rcu_segcblist *rsclp, int flags) { rsclp->flags |= flags; }
static inline void rcu_segcblist_clear_flags(struct rcu_segcblist *rsclp, int flags) { rsclp->flags &= ~flags; }
static inline bool rcu_segcblist_test_flags(struct rcu_segcblist *rsclp, int flags)
{
	return READ_ONCE(rsclp->flags) & flags;
}

static inline bool rcu_segcblist_is_enabled(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_test_flags(rsclp, SCB_ENABLED);
}
static inline bool rcu_segcblist_is_offloaded(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_test_flags(rsclp, SCB_LOCKING);
}
static inline bool rcu_segcblist_completely_offloaded(struct rcu_segcblist *rsclp)
{
	return !rcu_segcblist_test_flags(rsclp, SCB_RCU_CORE);
}

// The list may own callbacks that are being invoked while its head is null:
// callers that need to know whether it owns any use the count.
static inline bool rcu_segcblist_empty(struct rcu_segcblist *rsclp) { return !READ_ONCE(rsclp->head); }

// Segment seg and all after it are empty.
static inline bool rcu_segcblist_restempty(struct rcu_segcblist *rsclp, int seg)
{
	return !READ_ONCE(*READ_ONCE(rsclp->tails[seg]));
}

static inline bool rcu_segcblist_segempty(struct rcu_segcblist *rsclp, int seg)
{
	if (seg == RCU_DONE_TAIL)
		return &rsclp->head == rsclp->tails[RCU_DONE_TAIL];
	return rsclp->tails[seg - 1] == rsclp->tails[seg];
}

extern "C" {
void rcu_cblist_init(struct rcu_cblist *rclp);
void rcu_cblist_enqueue(struct rcu_cblist *rclp, struct callback_head *rhp);
void rcu_cblist_flush_enqueue(struct rcu_cblist *drclp, struct rcu_cblist *srclp, struct callback_head *rhp);
struct callback_head *rcu_cblist_dequeue(struct rcu_cblist *rclp);

void rcu_segcblist_init(struct rcu_segcblist *rsclp);
void rcu_segcblist_disable(struct rcu_segcblist *rsclp);
void rcu_segcblist_offload(struct rcu_segcblist *rsclp, bool offload);
long rcu_segcblist_n_segment_cbs(struct rcu_segcblist *rsclp);
void rcu_segcblist_add_len(struct rcu_segcblist *rsclp, long v);
void rcu_segcblist_inc_len(struct rcu_segcblist *rsclp);
bool rcu_segcblist_ready_cbs(struct rcu_segcblist *rsclp);
bool rcu_segcblist_pend_cbs(struct rcu_segcblist *rsclp);
struct callback_head *rcu_segcblist_first_cb(struct rcu_segcblist *rsclp);
struct callback_head *rcu_segcblist_first_pend_cb(struct rcu_segcblist *rsclp);
bool rcu_segcblist_nextgp(struct rcu_segcblist *rsclp, unsigned long *lp);
void rcu_segcblist_enqueue(struct rcu_segcblist *rsclp, struct callback_head *rhp);
bool rcu_segcblist_entrain(struct rcu_segcblist *rsclp, struct callback_head *rhp);
void rcu_segcblist_extract_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_extract_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_count(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_advance(struct rcu_segcblist *rsclp, unsigned long seq);
bool rcu_segcblist_accelerate(struct rcu_segcblist *rsclp, unsigned long seq);
void rcu_segcblist_merge(struct rcu_segcblist *dst_rsclp, struct rcu_segcblist *src_rsclp);
}
