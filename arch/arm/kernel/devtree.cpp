// Machine selection from the device tree, and the logical CPU map.
#include <asm/mach/arch.h>
#include <asm/procinfo.h>
#include <asm/setup.h>
#include <asm/smp.h>
#include <asm/cputype.h>
#include <telvo/of.h>
#include <telvo/of_fdt.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/cpumask.h>
#include <telvo/string.h>

extern "C" {
const struct machine_desc *machine_desc;
}

namespace {

// The first record of the machine table: every board the tree describes fully.
__section(".arch.info.init") __used const struct machine_desc generic_dt_machine = {
	.nr = ~0u,
	.name = "Generic DT based system",
	.l2c_aux_mask = ~0u,
};

const struct machine_desc *next_mach;

const void *arch_get_next_mach(const char *const **match)
{
	if (!next_mach)
		next_mach = __arch_info_begin;
	if (next_mach >= __arch_info_end)
		return nullptr;
	*match = next_mach->dt_compat;
	return next_mach++;
}

// An enable method and the SMP operations it names.
struct of_cpu_method {
	const char *method;
	const struct smp_operations *ops;
};

// TODO: the platforms' entries; no platform code contributes one yet.
const struct of_cpu_method cpu_method_of_table[] = { { nullptr, nullptr } };

int set_smp_ops_by_method(struct device_node *node)
{
	const char *method;

	if (of_property_read_string(node, "enable-method", &method))
		return 0;
	for (const struct of_cpu_method *m = cpu_method_of_table; m->method; m++) {
		if (!strcmp(m->method, method)) {
			smp_set_ops(m->ops);
			return 1;
		}
	}
	return 0;
}

// The CPU's hardware id from its "reg", ~0 when it has none.
u64 cpu_node_hwid(struct device_node *cpu)
{
	int len;
	const __be32 *reg = (const __be32 *)of_get_property(cpu, "reg", &len);
	int cells = of_n_addr_cells(cpu);

	if (!reg || len < cells * 4)
		return ~0ULL;
	return of_read_number(reg, cells);
}

} // namespace

extern "C" {

const struct machine_desc *setup_machine_fdt(void *dt_virt)
{
	if (!dt_virt || !early_init_dt_verify(dt_virt))
		return nullptr;

	next_mach = nullptr;
	const struct machine_desc *mdesc =
		(const struct machine_desc *)of_flat_dt_match_machine(&generic_dt_machine, arch_get_next_mach);
	if (!mdesc)
		return nullptr;

	// The machine may correct its blob before anything reads it.
	if (mdesc->dt_fixup)
		mdesc->dt_fixup();

	early_init_dt_scan_nodes();
	__machine_arch_type = mdesc->nr;
	return mdesc;
}

/*
 * Logical CPU 0 is the boot CPU; the others follow in tree order. Bad or
 * duplicate ids keep the map made at start-up.
 */
void arm_dt_init_cpu_maps(void)
{
	u32 tmp_map[NR_CPUS];
	for (u32 &hwid : tmp_map)
		hwid = 0xff000000;
	unsigned int count = 1;
	bool bootcpu_valid = false, found_method = false;
	struct device_node *cpus = of_find_node_by_path("/cpus");
	struct device_node *cpu;

	if (!cpus)
		return;
	u32 mpidr = smp_on_up ? read_cpuid_mpidr() & 0xffffff : 0;

	for_each_child_of_node(cpus, cpu) {
		if (!__of_node_is_type(cpu, "cpu"))
			continue;
		u64 hwid = cpu_node_hwid(cpu);
		unsigned int slot;

		pr_debug(" * %pOF...\n", cpu);
		if (hwid & ~0xffffffULL) {
			of_node_put(cpu);
			of_node_put(cpus);
			return;
		}
		for (unsigned int j = 0; j < count; j++) {
			if (WARN(tmp_map[j] == hwid, "Duplicate /cpu reg properties in the DT\n")) {
				of_node_put(cpu);
				of_node_put(cpus);
				return;
			}
		}
		if (hwid == mpidr) {
			slot = 0;
			bootcpu_valid = true;
		} else {
			slot = count++;
		}
		if (WARN(count > nr_cpu_ids, "DT /cpu %u nodes greater than max cores %u, capping them\n", count,
			 nr_cpu_ids)) {
			count = nr_cpu_ids;
			of_node_put(cpu);
			break;
		}
		tmp_map[slot] = (u32)hwid;
		if (!found_method)
			found_method = set_smp_ops_by_method(cpu);
	}
	if (!found_method)
		set_smp_ops_by_method(cpus);
	of_node_put(cpus);

	if (!bootcpu_valid) {
		pr_warn("DT missing boot CPU MPIDR[23:0], fall back to default cpu_logical_map\n");
		return;
	}
	// Only the CPUs the tree describes can ever come up.
	cpumask_clear(&__cpu_possible_mask);
	for (unsigned int i = 0; i < count; i++) {
		cpumask_set_cpu(i, &__cpu_possible_mask);
		__cpu_logical_map[i] = tmp_map[i];
		pr_debug("cpu logical map 0x%x\n", __cpu_logical_map[i]);
	}
}

bool arch_match_cpu_phys_id(int cpu, u64 phys_id)
{
	return phys_id == __cpu_logical_map[cpu];
}

} // extern "C"
