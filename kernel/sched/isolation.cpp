// Housekeeping and CPU isolation.
#include <telvo/sched/isolation.h>

// TODO: the "nohz_full=" and "isolcpus=" masks and their key; until they
// exist no CPU is isolated.
extern "C" bool housekeeping_test_cpu(int cpu, enum hk_type type)
{
	(void)cpu;
	(void)type;
	return true;
}
