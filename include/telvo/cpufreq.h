#pragma once
/*
 * Frequency transitions as their notifiers see them.
 * TODO: the frequency-scaling core with its transition notifier list; no
 * driver changes a CPU's frequency yet.
 */
#include <telvo/types.h>
#include <telvo/sched/cpufreq.h>

#define CPUFREQ_PRECHANGE 0
#define CPUFREQ_POSTCHANGE 1
// The delay loop does not depend on the frequency.
#define CPUFREQ_CONST_LOOPS (1U << 1)

struct cpufreq_freqs {
	struct cpufreq_policy *policy;
	unsigned int old;
	unsigned int new_freq;
	u8 flags;
};
