#pragma once
/*
 * A switch between a reader fast path and a slow path, flipped by writers
 * with RCU grace periods: readers only test whether the switch is idle and
 * take no lock. rcu_sync_enter returns once a grace period has passed since
 * the first writer came, so every reader then sees the slow path;
 * rcu_sync_exit lets readers back onto the fast path a grace period after
 * the last writer left.
 */
#include <telvo/wait.h>
#include <telvo/rcupdate.h>

enum {
	GP_IDLE = 0,   // readers use the fast path
	GP_ENTER = 1,  // a writer asked for the slow path; its grace period runs
	GP_PASSED = 2, // a grace period passed since: all readers see the slow path
	GP_EXIT = 3,   // the last writer left; a grace period runs before idle
	GP_REPLAY = 4, // a writer came and left during that one; one more is due
};

struct rcu_sync {
	int gp_state;
	int gp_count;
	// Its lock also guards gp_state and gp_count.
	wait_queue_head_t gp_wait;
	struct callback_head cb_head;
};

static inline bool rcu_sync_is_idle(struct rcu_sync *rsp)
{
	return !READ_ONCE(rsp->gp_state);
}

extern "C" {
void rcu_sync_init(struct rcu_sync *rsp);
// Before the object is shared: readers start on the slow path at once.
void rcu_sync_enter_start(struct rcu_sync *rsp);
// May sleep.
void rcu_sync_enter(struct rcu_sync *rsp);
void rcu_sync_exit(struct rcu_sync *rsp);
// Waits until no state change is pending.
void rcu_sync_dtor(struct rcu_sync *rsp);
}
