/*
 * RCU callback lists. Pure list surgery: no locks, no sleeping; the caller
 * serialises every operation on a list. The count of a segmented list is
 * the one field read without that, so its changes are bracketed by full
 * barriers: a barrier that sees the count at zero sees no queued callback.
 */
#include "rcu_segcblist.h"
#include "rcu.h"
#include <telvo/bug.h>

extern "C" void rcu_cblist_init(struct rcu_cblist *rclp)
{
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
	rclp->len = 0;
}

// The caller has set rhp->next to null.
extern "C" void rcu_cblist_enqueue(struct rcu_cblist *rclp, struct callback_head *rhp)
{
	*rclp->tail = rhp;
	rclp->tail = &rhp->next;
	WRITE_ONCE(rclp->len, rclp->len + 1);
}

// Moves all of srclp into the empty drclp, leaving srclp with rhp alone (or
// empty when rhp is null).
extern "C" void rcu_cblist_flush_enqueue(struct rcu_cblist *drclp, struct rcu_cblist *srclp,
					 struct callback_head *rhp)
{
	drclp->head = srclp->head;
	if (drclp->head)
		drclp->tail = srclp->tail;
	else
		drclp->tail = &drclp->head;
	drclp->len = srclp->len;
	if (!rhp) {
		rcu_cblist_init(srclp);
	} else {
		rhp->next = nullptr;
		srclp->head = rhp;
		srclp->tail = &rhp->next;
		WRITE_ONCE(srclp->len, 1);
	}
}

extern "C" struct callback_head *rcu_cblist_dequeue(struct rcu_cblist *rclp)
{
	struct callback_head *rhp = rclp->head;

	if (!rhp)
		return nullptr;
	rclp->len--;
	rclp->head = rhp->next;
	if (!rclp->head)
		rclp->tail = &rclp->head;
	return rhp;
}

// Adds the count of segment from to segment to, and empties from.
static void rcu_segcblist_move_seglen(struct rcu_segcblist *rsclp, int from, int to)
{
	long len = rsclp->seglen[from];

	if (!len || from == to)
		return;
	WRITE_ONCE(rsclp->seglen[to], rsclp->seglen[to] + len);
	WRITE_ONCE(rsclp->seglen[from], 0);
}

extern "C" long rcu_segcblist_n_segment_cbs(struct rcu_segcblist *rsclp)
{
	long len = 0;

	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++)
		len += READ_ONCE(rsclp->seglen[i]);
	return len;
}

extern "C" void rcu_segcblist_add_len(struct rcu_segcblist *rsclp, long v)
{
	smp_mb__before_atomic(); // earlier list changes before the new count
	atomic_long_add(v, &rsclp->len);
	smp_mb__after_atomic(); // the new count before later list changes
}

extern "C" void rcu_segcblist_inc_len(struct rcu_segcblist *rsclp) { rcu_segcblist_add_len(rsclp, 1); }

// gp_seq[] is left alone: it means something only once callbacks are assigned.
extern "C" void rcu_segcblist_init(struct rcu_segcblist *rsclp)
{
	rsclp->head = nullptr;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++) {
		rsclp->tails[i] = &rsclp->head;
		rsclp->seglen[i] = 0;
	}
	atomic_long_set(&rsclp->len, 0);
	rcu_segcblist_set_flags(rsclp, SCB_ENABLED);
}

extern "C" void rcu_segcblist_disable(struct rcu_segcblist *rsclp)
{
	WARN_ON_ONCE(!rcu_segcblist_empty(rsclp));
	WARN_ON_ONCE(rcu_segcblist_n_cbs(rsclp));
	rcu_segcblist_clear_flags(rsclp, SCB_ENABLED);
}

extern "C" void rcu_segcblist_offload(struct rcu_segcblist *rsclp, bool offload)
{
	if (offload)
		rcu_segcblist_set_flags(rsclp, SCB_LOCKING | SCB_OFFLOADED);
	else
		rcu_segcblist_clear_flags(rsclp, SCB_OFFLOADED);
}

extern "C" bool rcu_segcblist_ready_cbs(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) && &rsclp->head != READ_ONCE(rsclp->tails[RCU_DONE_TAIL]);
}

extern "C" bool rcu_segcblist_pend_cbs(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) && !rcu_segcblist_restempty(rsclp, RCU_DONE_TAIL);
}

extern "C" struct callback_head *rcu_segcblist_first_cb(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) ? rsclp->head : nullptr;
}

extern "C" struct callback_head *rcu_segcblist_first_pend_cb(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) ? *rsclp->tails[RCU_DONE_TAIL] : nullptr;
}

extern "C" bool rcu_segcblist_nextgp(struct rcu_segcblist *rsclp, unsigned long *lp)
{
	if (!rcu_segcblist_pend_cbs(rsclp))
		return false;
	*lp = rsclp->gp_seq[RCU_WAIT_TAIL];
	return true;
}

// New callbacks always enter the next segment.
extern "C" void rcu_segcblist_enqueue(struct rcu_segcblist *rsclp, struct callback_head *rhp)
{
	rcu_segcblist_inc_len(rsclp);
	WRITE_ONCE(rsclp->seglen[RCU_NEXT_TAIL], rsclp->seglen[RCU_NEXT_TAIL] + 1);
	rhp->next = nullptr;
	WRITE_ONCE(*rsclp->tails[RCU_NEXT_TAIL], rhp);
	WRITE_ONCE(rsclp->tails[RCU_NEXT_TAIL], &rhp->next);
}

/*
 * Queues rhp behind every callback the list owns, in the segment of the
 * last one, so that it waits for the same grace period. A list that owns
 * nothing takes nothing: there is nothing to wait behind.
 */
extern "C" bool rcu_segcblist_entrain(struct rcu_segcblist *rsclp, struct callback_head *rhp)
{
	int i;

	if (!rcu_segcblist_n_cbs(rsclp))
		return false;
	rcu_segcblist_inc_len(rsclp);
	smp_mb(); // the count is visible before the callback is linked
	rhp->next = nullptr;
	for (i = RCU_NEXT_TAIL; i > RCU_DONE_TAIL; i--)
		if (!rcu_segcblist_segempty(rsclp, i))
			break;
	WRITE_ONCE(rsclp->seglen[i], rsclp->seglen[i] + 1);
	WRITE_ONCE(*rsclp->tails[i], rhp);
	for (; i <= RCU_NEXT_TAIL; i++)
		WRITE_ONCE(rsclp->tails[i], &rhp->next);
	return true;
}

// Moves the done segment to rclp; the count of the list stays until the
// caller accounts for the invoked callbacks.
extern "C" void rcu_segcblist_extract_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rcu_segcblist_ready_cbs(rsclp))
		return;
	rclp->len = rsclp->seglen[RCU_DONE_TAIL];
	*rclp->tail = rsclp->head;
	WRITE_ONCE(rsclp->head, *rsclp->tails[RCU_DONE_TAIL]);
	WRITE_ONCE(*rsclp->tails[RCU_DONE_TAIL], nullptr);
	rclp->tail = rsclp->tails[RCU_DONE_TAIL];
	for (int i = RCU_CBLIST_NSEGS - 1; i >= RCU_DONE_TAIL; i--)
		if (rsclp->tails[i] == rsclp->tails[RCU_DONE_TAIL])
			WRITE_ONCE(rsclp->tails[i], &rsclp->head);
	WRITE_ONCE(rsclp->seglen[RCU_DONE_TAIL], 0);
}

// Moves everything after the done segment to rclp; the count stays.
extern "C" void rcu_segcblist_extract_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rcu_segcblist_pend_cbs(rsclp))
		return;
	rclp->len = 0;
	*rclp->tail = *rsclp->tails[RCU_DONE_TAIL];
	rclp->tail = rsclp->tails[RCU_NEXT_TAIL];
	WRITE_ONCE(*rsclp->tails[RCU_DONE_TAIL], nullptr);
	for (int i = RCU_DONE_TAIL + 1; i < RCU_CBLIST_NSEGS; i++) {
		rclp->len += rsclp->seglen[i];
		WRITE_ONCE(rsclp->tails[i], rsclp->tails[RCU_DONE_TAIL]);
		WRITE_ONCE(rsclp->seglen[i], 0);
	}
}

extern "C" void rcu_segcblist_insert_count(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	rcu_segcblist_add_len(rsclp, rclp->len);
}

// Puts rclp's callbacks in front of the done segment and empties rclp
// (leaving its count).
extern "C" void rcu_segcblist_insert_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rclp->head)
		return;
	WRITE_ONCE(rsclp->seglen[RCU_DONE_TAIL], rsclp->seglen[RCU_DONE_TAIL] + rclp->len);
	*rclp->tail = rsclp->head;
	WRITE_ONCE(rsclp->head, rclp->head);
	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++) {
		if (&rsclp->head != rsclp->tails[i])
			break;
		WRITE_ONCE(rsclp->tails[i], rclp->tail);
	}
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
}

// Appends rclp's callbacks to the next segment: they get a grace period anew.
extern "C" void rcu_segcblist_insert_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rclp->head)
		return;
	WRITE_ONCE(rsclp->seglen[RCU_NEXT_TAIL], rsclp->seglen[RCU_NEXT_TAIL] + rclp->len);
	WRITE_ONCE(*rsclp->tails[RCU_NEXT_TAIL], rclp->head);
	WRITE_ONCE(rsclp->tails[RCU_NEXT_TAIL], rclp->tail);
}

// Moves to the done segment every segment whose grace period seq completed.
extern "C" void rcu_segcblist_advance(struct rcu_segcblist *rsclp, unsigned long seq)
{
	int i, j;

	WARN_ON_ONCE(!rcu_segcblist_is_enabled(rsclp));
	if (rcu_segcblist_restempty(rsclp, RCU_DONE_TAIL))
		return;

	for (i = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++) {
		if (ULONG_CMP_LT(seq, rsclp->gp_seq[i]))
			break;
		WRITE_ONCE(rsclp->tails[RCU_DONE_TAIL], rsclp->tails[i]);
		rcu_segcblist_move_seglen(rsclp, i, RCU_DONE_TAIL);
	}
	if (i == RCU_WAIT_TAIL)
		return;

	// The tails of the moved segments pointed into the now-done part.
	for (j = RCU_WAIT_TAIL; j < i; j++)
		WRITE_ONCE(rsclp->tails[j], rsclp->tails[RCU_DONE_TAIL]);

	// Copy the segments that still wait down into the freed ones.
	for (j = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++, j++) {
		if (rsclp->tails[j] == rsclp->tails[RCU_NEXT_TAIL])
			break;
		WRITE_ONCE(rsclp->tails[j], rsclp->tails[i]);
		rcu_segcblist_move_seglen(rsclp, i, j);
		rsclp->gp_seq[j] = rsclp->gp_seq[i];
	}
}

/*
 * Assigns the grace period seq to the callbacks that have none, merging into
 * them the segments that wait for seq or later. True when callbacks now wait
 * for seq: the caller must see that grace period requested.
 */
extern "C" bool rcu_segcblist_accelerate(struct rcu_segcblist *rsclp, unsigned long seq)
{
	int i, j;

	WARN_ON_ONCE(!rcu_segcblist_is_enabled(rsclp));
	if (rcu_segcblist_restempty(rsclp, RCU_DONE_TAIL))
		return false;

	// The highest segment that needs an earlier grace period stays as it is.
	for (i = RCU_NEXT_READY_TAIL; i > RCU_DONE_TAIL; i--)
		if (!rcu_segcblist_segempty(rsclp, i) && ULONG_CMP_LT(rsclp->gp_seq[i], seq))
			break;

	// Nothing after it, or no free segment left for seq.
	if (rcu_segcblist_restempty(rsclp, i) || ++i >= RCU_NEXT_TAIL)
		return false;

	for (j = i + 1; j <= RCU_NEXT_TAIL; j++)
		rcu_segcblist_move_seglen(rsclp, j, i);
	for (; i < RCU_NEXT_TAIL; i++) {
		WRITE_ONCE(rsclp->tails[i], rsclp->tails[RCU_NEXT_TAIL]);
		rsclp->gp_seq[i] = seq;
	}
	return true;
}

/*
 * Moves every callback of src into dst: the done ones in front of dst's done
 * segment, the others at the end of its next segment, where dst's owner
 * gives them a grace period again. src ends empty and enabled.
 */
extern "C" void rcu_segcblist_merge(struct rcu_segcblist *dst_rsclp, struct rcu_segcblist *src_rsclp)
{
	struct rcu_cblist donecbs;
	struct rcu_cblist pendcbs;

	rcu_cblist_init(&donecbs);
	rcu_cblist_init(&pendcbs);
	rcu_segcblist_extract_done_cbs(src_rsclp, &donecbs);
	rcu_segcblist_extract_pend_cbs(src_rsclp, &pendcbs);

	// The caller's hotplug lock keeps barriers away: a plain store will do.
	atomic_long_set(&src_rsclp->len, 0);

	rcu_segcblist_insert_count(dst_rsclp, &donecbs);
	rcu_segcblist_insert_count(dst_rsclp, &pendcbs);
	rcu_segcblist_insert_done_cbs(dst_rsclp, &donecbs);
	rcu_segcblist_insert_pend_cbs(dst_rsclp, &pendcbs);

	rcu_segcblist_init(src_rsclp);
}
