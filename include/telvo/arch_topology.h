#pragma once
// Which CPUs share a core, a cluster or a package, and how fast each is.
#include <telvo/types.h>
#include <telvo/cpumask.h>

struct device_node;

struct cpu_topology {
	int thread_id;
	int core_id;
	int cluster_id;
	int package_id;
	cpumask_t thread_sibling;
	cpumask_t core_sibling;
	cpumask_t cluster_sibling;
	cpumask_t llc_sibling;
};

#define SCHED_CAPACITY_SCALE 1024UL

extern "C" {
extern struct cpu_topology cpu_topology[];
void reset_cpu_topology(void);
void update_siblings_masks(unsigned int cpu);
void remove_cpu_topology(unsigned int cpu);
// True when the node's "capacity-dmips-mhz" gave the CPU its capacity.
bool topology_parse_cpu_capacity(struct device_node *cpu_node, int cpu);
void topology_normalize_cpu_scale(void);
void topology_set_cpu_scale(unsigned int cpu, unsigned long capacity);
unsigned long topology_get_cpu_scale(int cpu);
}
