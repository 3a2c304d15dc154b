#pragma once
// For tests that tick through a fake clock-event device by hand.
#include <telvo/clockchips.h>
#include <telvo/tick.h>
#include <telvo/sched.h>
#include <telvo/smp.h>
#include "kernel/rcu/tree.h"

/*
 * Where no real timer takes the tick back from the fake device, nothing
 * ticks after the test: the grace periods its ticks started are driven to
 * their end by hand, and RCU waits again for a first tick (its tick-less
 * early mode), or every later wait for a grace period would hang.
 */
template <typename Fire> inline void ktest_give_the_tick_back(struct clock_event_device *dev, Fire fire)
{
	if (tick_get_device(smp_processor_id())->evtdev != dev)
		return;
	for (int i = 0; i < 1000; i++) {
		if (!rcu_gp_in_progress() && !READ_ONCE(rcu_state.gp_flags) && !rcu_needs_cpu())
			break;
		fire(dev);
		schedule();
	}
	WRITE_ONCE(rcu_tick_seen, false);
}
