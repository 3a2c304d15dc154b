#pragma once
/*
 * The frequency-update hook: a per-CPU slot through which the scheduling
 * classes tell a frequency governor that a CPU's utilisation changed.
 */
#include <telvo/types.h>
#include <telvo/cpumask.h>

// Update flags: the task woke from waiting for I/O.
#define SCHED_CPUFREQ_IOWAIT (1U << 0)

struct update_util_data {
	void (*func)(struct update_util_data *data, u64 time, unsigned int flags);
};

// TODO: the frequency-scaling policy record comes with the governors; the
// hook needs only these two fields of it.
struct cpufreq_policy {
	struct cpumask cpus;
	bool dvfs_possible_from_any_cpu;
};

extern "C" {
void cpufreq_add_update_util_hook(int cpu, struct update_util_data *data,
				  void (*func)(struct update_util_data *data, u64 time, unsigned int flags));
void cpufreq_remove_update_util_hook(int cpu);
bool cpufreq_this_cpu_can_update(struct cpufreq_policy *policy);
// The callback installed for cpu, or none.
struct update_util_data *cpufreq_update_util_slot(int cpu);
}
