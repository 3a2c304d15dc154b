/*
 * synchronize_rcu on an otherwise idle system: per call, the time until a
 * whole grace period has passed, with the default grace-period settings.
 * The jiffies per call are printed too.
 */
#include "kbench.h"
#include <telvo/rcupdate.h>
#include <telvo/jiffies.h>
#include <telvo/printk.h>

KBENCH(synchronize_rcu_latency, empty_loop, 0, 20)
{
	// Grace periods are vacuous until the first tick has been seen.
	synchronize_rcu();
	unsigned long j0 = jiffies;

	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		synchronize_rcu();
	kbench_stop(b);
	unsigned long hundredths = (jiffies - j0) * 100 / (b->ops ? b->ops : 1);
	pr_info("kbench: # synchronize_rcu_latency jiffies/op %lu.%02lu\n", hundredths / 100, hundredths % 100);
}
