/*
 * Delay-loop calibration across frequency changes: the global and each
 * CPU's loops_per_jiffy follow the new frequency, scaled from the values
 * recorded at the first change.
 */
#include <asm/cpu.h>
#include <telvo/cpufreq.h>
#include <telvo/cpumask.h>
#include <telvo/delay.h>
#include <telvo/notifier.h>
#include <telvo/percpu.h>

extern "C" int cpufreq_callback(struct notifier_block *nb, unsigned long val, void *data);

namespace {

DEFINE_PER_CPU(unsigned long, l_p_j_ref);
DEFINE_PER_CPU(unsigned long, l_p_j_ref_freq);
unsigned long global_l_p_j_ref;
unsigned long global_l_p_j_ref_freq;

unsigned long scale(unsigned long ref, unsigned int ref_freq, unsigned int new_freq)
{
	return (unsigned long)((u64)ref * new_freq / ref_freq);
}

} // namespace

// TODO: registered on the transition notifier list (register_cpufreq_notifier)
// with the frequency-scaling core.
extern "C" int cpufreq_callback(struct notifier_block *nb, unsigned long val, void *data)
{
	struct cpufreq_freqs *freq = static_cast<struct cpufreq_freqs *>(data);
	struct cpumask *cpus = &freq->policy->cpus;
	unsigned int first, cpu;

	(void)nb;
	if (freq->flags & CPUFREQ_CONST_LOOPS)
		return NOTIFY_OK;

	first = cpumask_first(cpus);
	if (!per_cpu(l_p_j_ref, first)) {
		for_each_cpu(cpu, cpus) {
			per_cpu(l_p_j_ref, cpu) = per_cpu(cpu_data, cpu).loops_per_jiffy;
			per_cpu(l_p_j_ref_freq, cpu) = freq->old;
		}
		if (!global_l_p_j_ref) {
			global_l_p_j_ref = loops_per_jiffy;
			global_l_p_j_ref_freq = freq->old;
		}
	}

	// Never too short a delay: raise before a speed-up, lower after a slow-down.
	if ((val == CPUFREQ_PRECHANGE && freq->old < freq->new_freq) ||
	    (val == CPUFREQ_POSTCHANGE && freq->old > freq->new_freq)) {
		loops_per_jiffy = scale(global_l_p_j_ref, (unsigned int)global_l_p_j_ref_freq, freq->new_freq);
		unsigned long lpj = scale(per_cpu(l_p_j_ref, first), (unsigned int)per_cpu(l_p_j_ref_freq, first),
					  freq->new_freq);
		for_each_cpu(cpu, cpus)
			per_cpu(cpu_data, cpu).loops_per_jiffy = (unsigned int)lpj;
	}
	return NOTIFY_OK;
}
