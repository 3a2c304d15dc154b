// RCU on the running kernel: callbacks, barriers, synchronous and polled
// grace periods and kfree_rcu, whichever way grace periods are driven.
#include "ktest.h"
#include <telvo/rcupdate.h>
#include <telvo/slab.h>
#include <telvo/kernel.h>
#include "kernel/rcu/tree.h"

namespace {

int invoked;

void note_cb(struct callback_head *head) { invoked++; }

struct with_head_first {
	struct callback_head rh;
	int payload[8];
};

struct with_head_later {
	int payload[8];
	struct callback_head rh;
};

} // namespace

KTEST(rcu, barrier_runs_every_queued_callback)
{
	struct callback_head heads[3] = {};
	invoked = 0;
	for (auto &h : heads)
		call_rcu(&h, note_cb);
	rcu_barrier();
	KEXPECT_EQ(invoked, 3);
	// Nothing queued: returns at once.
	rcu_barrier();
	KEXPECT_EQ(invoked, 3);
}

// Each wait covers a grace period that started after the call, also when
// one is in progress at the call. Before the first tick the wait is
// vacuous and counts one grace period.
KTEST(rcu, synchronize_waits_a_whole_grace_period)
{
	for (int i = 0; i < 20; i++) {
		unsigned long need = rcu_gp_machinery_runs() ? rcu_seq_snap(&rcu_state.gp_seq)
							      : rcu_state.gp_seq + (1 << RCU_SEQ_CTR_SHIFT);

		synchronize_rcu();
		KEXPECT_TRUE(ULONG_CMP_GE(READ_ONCE(rcu_state.gp_seq), need));
		KEXPECT_TRUE(ULONG_CMP_GE(READ_ONCE(rcu_get_root()->gp_seq), need));
	}
}

KTEST(rcu, synchronize_satisfies_polled_cookies)
{
	unsigned long cookie = get_state_synchronize_rcu();
	struct rcu_gp_oldstate full;

	get_state_synchronize_rcu_full(&full);
	KEXPECT_TRUE(poll_state_synchronize_rcu(get_completed_synchronize_rcu()));
	synchronize_rcu();
	KEXPECT_TRUE(poll_state_synchronize_rcu(cookie));
	KEXPECT_TRUE(poll_state_synchronize_rcu_full(&full));
	cookie = start_poll_synchronize_rcu();
	cond_synchronize_rcu(cookie);
	KEXPECT_TRUE(poll_state_synchronize_rcu(cookie));
}

KTEST(rcu, kfree_rcu_frees_with_the_head_anywhere)
{
	auto *a = (struct with_head_first *)kmalloc(sizeof(struct with_head_first), GFP_KERNEL);
	auto *b = (struct with_head_later *)kmalloc(sizeof(struct with_head_later), GFP_KERNEL);

	KASSERT_NE(a, nullptr);
	KASSERT_NE(b, nullptr);
	kfree_rcu(a, rh);
	kfree_rcu(b, rh);
	// A head at offset 0 is still a queued callback, not a null function.
	rcu_barrier();
}
