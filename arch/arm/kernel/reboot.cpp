// The architecture's restart: the firmware's system reset call.
#include <telvo/reboot.h>
#include <telvo/of.h>
#include <telvo/string.h>
#include <telvo/printk.h>

extern "C" {
// The machine record's own restart, when it has one.
void (*__arm_pm_restart)(int mode, const char *cmd);
}

namespace {
// The power-state interface's SYSTEM_RESET function.
constexpr unsigned long PSCI_0_2_FN_SYSTEM_RESET = 0x84000009;

void psci_call(unsigned long fn, bool smc)
{
	register unsigned long r0 asm("r0") = fn;
	if (smc)
		__asm__ volatile(".arch_extension sec\n\tsmc #0" : "+r"(r0) : : "r1", "r2", "r3", "memory");
	else
		__asm__ volatile(".arch_extension virt\n\thvc #0" : "+r"(r0) : : "r1", "r2", "r3", "memory");
}
} // namespace

/*
 * TODO: the power-state driver owns the conduit; until it exists the device
 * tree's "psci" node names it here. Without one the machine cannot restart.
 */
extern "C" void machine_emergency_restart(void)
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "arm,psci-0.2");
	if (!np)
		np = of_find_compatible_node(nullptr, nullptr, "arm,psci-1.0");
	const char *method = nullptr;
	if (!np || of_property_read_string(np, "method", &method) || !method) {
		pr_emerg("Reboot failed -- System halted\n");
		return;
	}
	psci_call(PSCI_0_2_FN_SYSTEM_RESET, !strcmp(method, "smc"));
	of_node_put(np);
}
