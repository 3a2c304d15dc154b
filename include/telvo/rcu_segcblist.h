#pragma once
/*
 * RCU callback lists: rcu_cblist, a plain FIFO with a tail pointer, and
 * rcu_segcblist, one list cut into four segments by tail pointers, the two
 * middle ones tagged with the grace period their callbacks wait for. The
 * operations (kernel/rcu/rcu_segcblist.h) take no lock: their caller
 * serialises them. Only the total count is read without that.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/rcupdate.h>

struct rcu_cblist {
	struct callback_head *head;
	struct callback_head **tail;
	long len;
};

#define RCU_CBLIST_INITIALIZER(n) { nullptr, &(n).head, 0 }

// Segments, by the index of the tail that ends them.
#define RCU_DONE_TAIL 0 // grace period over: ready to invoke
#define RCU_WAIT_TAIL 1 // waiting for gp_seq[1]
#define RCU_NEXT_READY_TAIL 2 // waiting for gp_seq[2], a later one
#define RCU_NEXT_TAIL 3 // no grace period assigned yet
#define RCU_CBLIST_NSEGS 4

// Bits of rcu_segcblist.flags.
#define SCB_ENABLED 0x01 // in use; cleared once a dead CPU's list is emptied
#define SCB_RCU_CORE 0x02 // advanced and invoked by the owning CPU's core processing
#define SCB_LOCKING 0x04 // every access holds the per-CPU no-CBs lock
#define SCB_KTHREAD_CB 0x08 // the no-CBs callback kthread serves the list
#define SCB_KTHREAD_GP 0x10 // the no-CBs grace-period kthread serves the list
#define SCB_OFFLOADED 0x20 // (being) offloaded to no-CBs kthreads

struct rcu_segcblist {
	struct callback_head *head;
	// tails[i]: the next field of the last callback of segments 0..i, or
	// &head while they are all empty. *tails[RCU_NEXT_TAIL] is always null.
	struct callback_head **tails[RCU_CBLIST_NSEGS];
	unsigned long gp_seq[RCU_CBLIST_NSEGS];
	// Callbacks owned, counting those extracted but still being invoked.
	atomic_long_t len;
	long seglen[RCU_CBLIST_NSEGS];
	u8 flags;
};

#define RCU_SEGCBLIST_INITIALIZER(n)                                                                        \
	{ nullptr, { &(n).head, &(n).head, &(n).head, &(n).head }, {}, ATOMIC_LONG_INIT(0), {}, 0 }
