/*
 * PSCI firmware calls for CPU power management.
 *
 * TODO: the firmware-interface driver proper (version probe, SMCCC version
 * and conduit, features, suspend states, migrate and trusted-OS queries,
 * system off and reset). Until it exists the tree's "psci" node chooses
 * the conduit and CPU_ON, CPU_OFF and AFFINITY_INFO get their standard
 * function numbers (those of the node's properties for the first version).
 */
#include <telvo/psci.h>
#include <telvo/arm-smccc.h>
#include <telvo/of.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/init.h>

extern "C" {
struct psci_operations psci_ops;
}

namespace {
typedef unsigned long(psci_fn)(unsigned long, unsigned long, unsigned long, unsigned long);

psci_fn *invoke_psci_fn;
u32 fn_cpu_off, fn_cpu_on, fn_affinity_info;

unsigned long __invoke_psci_fn_hvc(unsigned long function_id, unsigned long arg0, unsigned long arg1,
				   unsigned long arg2)
{
	struct arm_smccc_res res;

	__arm_smccc_hvc(function_id, arg0, arg1, arg2, 0, 0, 0, 0, &res, nullptr);
	return res.a0;
}

unsigned long __invoke_psci_fn_smc(unsigned long function_id, unsigned long arg0, unsigned long arg1,
				   unsigned long arg2)
{
	struct arm_smccc_res res;

	__arm_smccc_smc(function_id, arg0, arg1, arg2, 0, 0, 0, 0, &res, nullptr);
	return res.a0;
}

int psci_cpu_off(u32 state)
{
	return psci_to_errno((int)invoke_psci_fn(fn_cpu_off, state, 0, 0));
}

int psci_cpu_on(unsigned long cpuid, unsigned long entry_point)
{
	return psci_to_errno((int)invoke_psci_fn(fn_cpu_on, cpuid, entry_point, 0));
}

int psci_affinity_info(unsigned long target_affinity, unsigned long lowest_affinity_level)
{
	return (int)invoke_psci_fn(fn_affinity_info, target_affinity, lowest_affinity_level, 0);
}

constexpr const char *psci_compatibles[] = { "arm,psci-1.0", "arm,psci-0.2", "arm,psci" };

} // namespace

extern "C" {

int psci_to_errno(int errno_psci)
{
	switch (errno_psci) {
	case PSCI_RET_SUCCESS:
		return 0;
	case PSCI_RET_NOT_SUPPORTED:
		return -EOPNOTSUPP;
	case PSCI_RET_INVALID_PARAMS:
		return -EINVAL;
	case PSCI_RET_DENIED:
		return -EPERM;
	}
	return -EINVAL;
}

int __init psci_dt_init(void)
{
	struct device_node *np = nullptr;
	const char *method;
	bool first_version = false;

	for (const char *compat : psci_compatibles) {
		np = of_find_compatible_node(nullptr, nullptr, compat);
		if (np) {
			first_version = !strcmp(compat, "arm,psci");
			break;
		}
	}
	if (!np || !of_device_is_available(np)) {
		of_node_put(np);
		return -ENODEV;
	}
	if (of_property_read_string(np, "method", &method)) {
		pr_warn("missing \"method\" property\n");
		of_node_put(np);
		return -ENXIO;
	}
	if (!strcmp("hvc", method)) {
		invoke_psci_fn = __invoke_psci_fn_hvc;
	} else if (!strcmp("smc", method)) {
		invoke_psci_fn = __invoke_psci_fn_smc;
	} else {
		pr_warn("invalid \"method\" property: %s\n", method);
		of_node_put(np);
		return -EINVAL;
	}

	if (first_version) {
		if (!of_property_read_u32(np, "cpu_off", &fn_cpu_off))
			psci_ops.cpu_off = psci_cpu_off;
		if (!of_property_read_u32(np, "cpu_on", &fn_cpu_on))
			psci_ops.cpu_on = psci_cpu_on;
	} else {
		fn_cpu_off = PSCI_0_2_FN_CPU_OFF;
		fn_cpu_on = PSCI_0_2_FN_CPU_ON;
		fn_affinity_info = PSCI_0_2_FN_AFFINITY_INFO;
		psci_ops.cpu_off = psci_cpu_off;
		psci_ops.cpu_on = psci_cpu_on;
		psci_ops.affinity_info = psci_affinity_info;
	}
	of_node_put(np);
	return 0;
}

// TODO: the trusted-OS migration query; no firmware here reports one.
bool psci_tos_resident_on(int cpu)
{
	(void)cpu;
	return false;
}

} // extern "C"
