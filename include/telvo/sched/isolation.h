#pragma once
// Housekeeping CPUs: those that take the work isolated CPUs are spared.
#include <telvo/types.h>

struct cpumask;

enum hk_type {
	HK_TYPE_TIMER,
	HK_TYPE_RCU,
	HK_TYPE_MISC,
	HK_TYPE_SCHED,
	HK_TYPE_TICK,
	HK_TYPE_DOMAIN,
	HK_TYPE_WQ,
	HK_TYPE_MANAGED_IRQ,
	HK_TYPE_KTHREAD,
	HK_TYPE_MAX
};

extern "C" {
// Whether cpu does the type's housekeeping; every CPU does without isolation.
bool housekeeping_test_cpu(int cpu, enum hk_type type);
// The CPUs that do the type's housekeeping.
const struct cpumask *housekeeping_cpumask(enum hk_type type);
}

static inline bool housekeeping_cpu(int cpu, enum hk_type type) { return housekeeping_test_cpu(cpu, type); }
