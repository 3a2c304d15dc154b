/*
 * The shared CPU topology table and CPU capacities.
 *
 * TODO: the capacity property parser and the normalisation of the device
 * model's topology code (with the CPU devices); until they exist no node
 * gives a capacity and every CPU keeps the scale its architecture sets.
 */
#include <telvo/arch_topology.h>
#include <telvo/percpu.h>
#include <telvo/smp.h>

extern "C" {
struct cpu_topology cpu_topology[NR_CPUS];
}

namespace {
unsigned long cpu_scale[NR_CPUS];

void clear_cpu_topology(unsigned int cpu)
{
	struct cpu_topology *t = &cpu_topology[cpu];

	cpumask_clear(&t->llc_sibling);
	cpumask_set_cpu(cpu, &t->llc_sibling);
	cpumask_clear(&t->cluster_sibling);
	cpumask_set_cpu(cpu, &t->cluster_sibling);
	cpumask_clear(&t->core_sibling);
	cpumask_set_cpu(cpu, &t->core_sibling);
	cpumask_clear(&t->thread_sibling);
	cpumask_set_cpu(cpu, &t->thread_sibling);
}
} // namespace

extern "C" {

void reset_cpu_topology(void)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct cpu_topology *t = &cpu_topology[cpu];

		t->thread_id = -1;
		t->core_id = -1;
		t->cluster_id = -1;
		t->package_id = -1;
		clear_cpu_topology(cpu);
		cpu_scale[cpu] = SCHED_CAPACITY_SCALE;
	}
}

// Online CPUs of the same package are core siblings, those of the same core threads.
void update_siblings_masks(unsigned int cpuid)
{
	struct cpu_topology *me = &cpu_topology[cpuid];
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		struct cpu_topology *t = &cpu_topology[cpu];

		if (t->package_id != me->package_id)
			continue;
		cpumask_set_cpu(cpuid, &t->core_sibling);
		cpumask_set_cpu(cpu, &me->core_sibling);
		cpumask_set_cpu(cpuid, &t->llc_sibling);
		cpumask_set_cpu(cpu, &me->llc_sibling);
		if (t->cluster_id == me->cluster_id) {
			cpumask_set_cpu(cpuid, &t->cluster_sibling);
			cpumask_set_cpu(cpu, &me->cluster_sibling);
		}
		if (t->core_id != me->core_id)
			continue;
		cpumask_set_cpu(cpuid, &t->thread_sibling);
		cpumask_set_cpu(cpu, &me->thread_sibling);
	}
}

void remove_cpu_topology(unsigned int cpu)
{
	for (unsigned int sibling = 0; sibling < NR_CPUS; sibling++) {
		cpumask_clear_cpu(cpu, &cpu_topology[sibling].core_sibling);
		cpumask_clear_cpu(cpu, &cpu_topology[sibling].thread_sibling);
		cpumask_clear_cpu(cpu, &cpu_topology[sibling].cluster_sibling);
		cpumask_clear_cpu(cpu, &cpu_topology[sibling].llc_sibling);
	}
	clear_cpu_topology(cpu);
}

bool topology_parse_cpu_capacity(struct device_node *cpu_node, int cpu)
{
	(void)cpu_node;
	(void)cpu;
	return false;
}

void topology_normalize_cpu_scale(void) {}

void topology_set_cpu_scale(unsigned int cpu, unsigned long capacity)
{
	cpu_scale[cpu] = capacity;
}

unsigned long topology_get_cpu_scale(int cpu)
{
	return cpu_scale[cpu];
}

} // extern "C"
