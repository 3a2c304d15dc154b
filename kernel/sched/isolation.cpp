// Housekeeping and CPU isolation.
#include <telvo/sched/isolation.h>
#include <telvo/cpumask.h>

// TODO: the "nohz_full=" and "isolcpus=" masks and their key; until they
// exist no CPU is isolated.
extern "C" bool housekeeping_test_cpu(int cpu, enum hk_type type)
{
	(void)cpu;
	(void)type;
	return true;
}

extern "C" const struct cpumask *housekeeping_cpumask(enum hk_type type)
{
	(void)type;
	return cpu_possible_mask;
}
