/*
 * The scheduler clock (one stable clock for all CPUs here) and the
 * per-CPU frequency-update hook slots.
 */
#include <telvo/sched_clock.h>
#include <telvo/sched/cpufreq.h>
#include <telvo/rcupdate.h>
#include <telvo/bug.h>
#include "sched.h"

extern "C" {

// Off until sched_clock_init: run-queue clocks read 0 before.
int sched_clock_running;

void sched_clock_init(void)
{
	unsigned long flags;

	WRITE_ONCE(sched_clock_running, 1);
	local_irq_save(flags);
	generic_sched_clock_init();
	local_irq_restore(flags);
}

u64 sched_clock_cpu(int cpu)
{
	(void)cpu;
	if (!READ_ONCE(sched_clock_running))
		return 0;
	return sched_clock();
}

u64 running_clock(void) { return sched_clock(); }

} // extern "C"

namespace {
DEFINE_PER_CPU(struct update_util_data *, cpufreq_update_util_data);
} // namespace

extern "C" {

void cpufreq_add_update_util_hook(int cpu, struct update_util_data *data,
				  void (*func)(struct update_util_data *data, u64 time, unsigned int flags))
{
	if (WARN_ON(!data || !func))
		return;
	if (WARN_ON(per_cpu(cpufreq_update_util_data, cpu)))
		return;
	data->func = func;
	rcu_assign_pointer(per_cpu(cpufreq_update_util_data, cpu), data);
}

void cpufreq_remove_update_util_hook(int cpu)
{
	rcu_assign_pointer(per_cpu(cpufreq_update_util_data, cpu), (struct update_util_data *)nullptr);
}

struct update_util_data *cpufreq_update_util_slot(int cpu)
{
	return rcu_dereference_raw(per_cpu(cpufreq_update_util_data, cpu));
}

bool cpufreq_this_cpu_can_update(struct cpufreq_policy *policy)
{
	unsigned int cpu = smp_processor_id();

	return cpumask_test_cpu(cpu, &policy->cpus) ||
	       (policy->dvfs_possible_from_any_cpu && cpufreq_update_util_slot((int)cpu));
}

// Callers hold the run queue's lock with interrupts off: an RCU-sched section.
void cpufreq_update_util(struct rq *rq, unsigned int flags)
{
	struct update_util_data *data = cpufreq_update_util_slot(cpu_of(rq));

	if (data)
		data->func(data, rq_clock(rq), flags);
}

} // extern "C"
