// Secondary CPUs started, stopped and killed through the PSCI firmware.
#include <asm/smp.h>
#include <asm/setup.h>
#include <asm/memory.h>
#include <telvo/psci.h>
#include <telvo/delay.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/kernel.h>
#include <telvo/init.h>
#include <asm/psci.h>

// Power-down state, affinity level 0, state id 0.
#define PSCI_POWER_STATE_OFF 0x10000

// TODO: the identity map's offset, once the identity map has its own
// directory; secondary_startup runs at its physical address meanwhile.
static constexpr unsigned long idmap_offset = 0;

namespace {

int psci_boot_secondary(unsigned int cpu, struct task_struct *idle)
{
	(void)idle;
	if (!psci_ops.cpu_on)
		return -ENODEV;
	unsigned long entry = (unsigned long)__pa((unsigned long)secondary_startup);
	if (idmap_offset)
		entry += idmap_offset;
	return psci_ops.cpu_on(__cpu_logical_map[cpu], entry);
}

int psci_cpu_disable(unsigned int cpu)
{
	if (!psci_ops.cpu_off)
		return -EOPNOTSUPP;
	// The firmware would refuse to turn off the CPU running the trusted OS.
	if (psci_tos_resident_on((int)cpu))
		return -EPERM;
	return 0;
}

__noreturn void psci_cpu_die_fail(unsigned int cpu)
{
	panic("psci: cpu %d failed to shutdown\n", cpu);
}

void psci_cpu_die(unsigned int cpu)
{
	if (psci_ops.cpu_off)
		(void)psci_ops.cpu_off(PSCI_POWER_STATE_OFF);
	psci_cpu_die_fail(cpu);
}

int psci_cpu_kill(unsigned int cpu)
{
	int err = 0;

	if (!psci_ops.affinity_info) {
		// Old firmware has no way to tell; assume it worked.
		pr_info_once("psci: CPU power-off cannot be confirmed without AFFINITY_INFO\n");
		return 1;
	}
	for (int i = 0; i < 10; i++) {
		err = psci_ops.affinity_info(__cpu_logical_map[cpu], 0);
		if (err == PSCI_0_2_AFFINITY_LEVEL_OFF) {
			pr_info("CPU%d killed.\n", cpu);
			return 1;
		}
		msleep(10);
		pr_info("Retrying again to check for CPU kill\n");
	}
	pr_warn("CPU%d may not have shut down cleanly (AFFINITY_INFO reports %d)\n", cpu, err);
	return 0;
}

} // namespace

extern "C" {

bool __init psci_smp_available(void)
{
	return psci_ops.cpu_on != nullptr;
}

const struct smp_operations psci_smp_ops = {
	.smp_boot_secondary = psci_boot_secondary,
	.cpu_kill = psci_cpu_kill,
	.cpu_die = psci_cpu_die,
	.cpu_disable = psci_cpu_disable,
};

} // extern "C"
