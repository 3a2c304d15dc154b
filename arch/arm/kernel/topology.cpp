/*
 * CPU topology from each CPU's affinity register, and relative CPU
 * capacities from the device tree (the generic capacity property, or the
 * efficiency of the core type times its "clock-frequency").
 */
#include <asm/topology.h>
#include <asm/cputype.h>
#include <asm/setup.h>
#include <telvo/topology.h>
#include <telvo/of.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/smp.h>
#include <telvo/init.h>
#include <telvo/kernel.h>

namespace {

struct cpu_efficiency {
	const char *compatible;
	unsigned long efficiency;
};

constexpr struct cpu_efficiency table_efficiency[] = {
	{ "arm,cortex-a15", 3891 },
	{ "arm,cortex-a7", 2048 },
	{ nullptr, 0 },
};

unsigned long *__cpu_capacity;
bool cap_from_dt = true;
unsigned long middle_capacity = 1;

constexpr u32 MPIDR_SMP_BITMASK = 3u << 30;
constexpr u32 MPIDR_SMP_VALUE = 2u << 30;
constexpr u32 MPIDR_MT_BITMASK = 1u << 24;

int mpidr_affinity(u32 mpidr, unsigned int level)
{
	return (int)((mpidr >> (8 * level)) & 0xff);
}

// The /cpus child whose "reg" is the CPU's hardware id.
struct device_node *cpu_node_of(unsigned int cpu)
{
	struct device_node *cpus = of_find_node_by_path("/cpus");
	struct device_node *child;

	if (!cpus)
		return nullptr;
	for_each_child_of_node(cpus, child) {
		u32 reg;

		if (!of_property_read_u32(child, "reg", &reg) && reg == __cpu_logical_map[cpu]) {
			of_node_put(cpus);
			return child;
		}
	}
	of_node_put(cpus);
	return nullptr;
}

void parse_dt_topology(void)
{
	unsigned long capacity, max_capacity = 0, min_capacity = ~0UL;
	unsigned int cpu;

	cap_from_dt = true;
	kfree(__cpu_capacity);
	__cpu_capacity = (unsigned long *)kcalloc(nr_cpu_ids, sizeof(*__cpu_capacity), GFP_NOWAIT);

	for_each_possible_cpu(cpu) {
		struct device_node *cn = cpu_node_of(cpu);
		const struct cpu_efficiency *cpu_eff;
		int len;

		if (!cn) {
			pr_err("missing device node for CPU %d\n", cpu);
			continue;
		}
		if (topology_parse_cpu_capacity(cn, (int)cpu)) {
			of_node_put(cn);
			continue;
		}
		cap_from_dt = false;

		for (cpu_eff = table_efficiency; cpu_eff->compatible; cpu_eff++)
			if (of_device_is_compatible(cn, cpu_eff->compatible) > 0)
				break;
		if (!cpu_eff->compatible) {
			of_node_put(cn);
			continue;
		}
		const __be32 *rate = (const __be32 *)of_get_property(cn, "clock-frequency", &len);
		if (!rate || len != 4) {
			pr_err("%pOF missing clock-frequency property\n", cn);
			of_node_put(cn);
			continue;
		}
		capacity = table_capacity(cpu_eff->compatible, (u32)of_read_number(rate, 1));
		if (capacity > max_capacity)
			max_capacity = capacity;
		if (capacity < min_capacity)
			min_capacity = capacity;
		if (__cpu_capacity)
			__cpu_capacity[cpu] = capacity;
		of_node_put(cn);
	}

	middle_capacity = capacity_middle(min_capacity, max_capacity);
	if (cap_from_dt)
		topology_normalize_cpu_scale();
}

void update_cpu_capacity(unsigned int cpu)
{
	if (!__cpu_capacity || !__cpu_capacity[cpu] || cap_from_dt)
		return;
	topology_set_cpu_scale(cpu, __cpu_capacity[cpu] / middle_capacity);
	pr_info("CPU%u: update cpu_capacity %lu\n", cpu, topology_get_cpu_scale((int)cpu));
}

} // namespace

extern "C" {

struct mpidr_ids mpidr_to_ids(u32 mpidr)
{
	if ((mpidr & MPIDR_SMP_BITMASK) != MPIDR_SMP_VALUE)
		return { -1, 0, -1 };
	if (mpidr & MPIDR_MT_BITMASK)
		return { mpidr_affinity(mpidr, 0), mpidr_affinity(mpidr, 1), mpidr_affinity(mpidr, 2) };
	return { -1, mpidr_affinity(mpidr, 0), mpidr_affinity(mpidr, 1) };
}

unsigned long capacity_middle(unsigned long min_capacity, unsigned long max_capacity)
{
	// Unsigned 32-bit arithmetic, as the boards this serves have.
	u32 min = (u32)min_capacity, max = (u32)max_capacity;

	if (4 * max < 3 * (max + min))
		return (max + min) >> 11;
	return ((max / 3) >> 9) + 1;
}

unsigned long table_capacity(const char *compatible, u32 clock_frequency)
{
	for (const struct cpu_efficiency *e = table_efficiency; e->compatible; e++)
		if (!strcmp(e->compatible, compatible))
			return (clock_frequency >> 20) * e->efficiency;
	return 0;
}

void __init init_cpu_topology(void)
{
	reset_cpu_topology();
	smp_wmb();
	parse_dt_topology();
}

void store_cpu_topology(unsigned int cpuid)
{
	struct cpu_topology *cpuid_topo = &cpu_topology[cpuid];
	u32 mpidr;

	// A CPU coming back after hotplug keeps its identifiers.
	if (cpuid_topo->package_id != -1)
		goto topology_populated;

	mpidr = read_cpuid_mpidr();
	{
		struct mpidr_ids ids = mpidr_to_ids(mpidr);
		cpuid_topo->thread_id = ids.thread_id;
		cpuid_topo->core_id = ids.core_id;
		cpuid_topo->package_id = ids.package_id;
	}
	update_cpu_capacity(cpuid);
	pr_info("CPU%u: thread %d, cpu %d, socket %d, mpidr %x\n", cpuid, cpuid_topo->thread_id,
		cpuid_topo->core_id, cpuid_topo->package_id, mpidr);

topology_populated:
	update_siblings_masks(cpuid);
}

} // extern "C"
