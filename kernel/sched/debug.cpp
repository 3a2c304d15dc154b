// Scheduler diagnostics. TODO: the debugfs files, the per-task and per-CPU
// dumps come with the debug interface.
#include <telvo/ratelimit.h>
#include <telvo/jiffies.h>
#include <telvo/bug.h>
#include "sched.h"

extern "C" void resched_latency_warn(int cpu, u64 latency)
{
	static DEFINE_RATELIMIT_STATE(latency_check_ratelimit, 60 * 60 * HZ, 1);

	WARN(__ratelimit(&latency_check_ratelimit), "sched: CPU %d need_resched set for > %llu ns (%d ticks) without schedule\n",
	     cpu, (unsigned long long)latency, cpu_rq(cpu)->ticks_without_resched);
}
