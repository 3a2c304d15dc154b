// The scheduler's per-CPU clock.
#include <telvo/sched_clock.h>
#include "sched.h"

// TODO: the filtered per-CPU clock and its start-up; the raw clock serves
// until then.
extern "C" u64 sched_clock_cpu(int cpu)
{
	(void)cpu;
	return sched_clock();
}
