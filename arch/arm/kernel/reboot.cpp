/*
 * The architecture's restart, halt and power-off, and the soft restart
 * that jumps to a physical address with the MMU off.
 */
#include <telvo/reboot.h>
#include <telvo/delay.h>
#include <telvo/irqflags.h>
#include <telvo/smp.h>
#include <telvo/bug.h>
#include <asm/mmu_context.h>
#include <asm/proc-fns.h>
#include <asm/cacheflush.h>
#include <asm/stacktrace.h>
#include <asm/virt.h>
#include <asm/memory.h>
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
static void psci_sys_reset(void)
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "arm,psci-0.2");
	if (!np)
		np = of_find_compatible_node(nullptr, nullptr, "arm,psci-1.0");
	const char *method = nullptr;
	if (!np || of_property_read_string(np, "method", &method) || !method)
		return;
	psci_call(PSCI_0_2_FN_SYSTEM_RESET, !strcmp(method, "smc"));
	of_node_put(np);
}


namespace {
// The restart runs on its own stack: the caller's may be anywhere.
alignas(8) u8 soft_restart_stack[128];

int __soft_restart(void *addr)
{
	setup_mm_for_reboot();
	v7_flush_kern_cache_all();
	cpu_proc_fin();
	v7_flush_kern_cache_all();

	unsigned long phys_reset = (unsigned long)__pa(processor.reset);
	if (arch_phys_to_idmap_offset)
		phys_reset += (unsigned long)arch_phys_to_idmap_offset;
	auto reset = (void (*)(unsigned long, bool))phys_reset;
	reset((unsigned long)addr, is_hyp_mode_available());
	BUG();
}

// TODO: the restart handler chain of the power-management core; until it
// exists the machine record's restart, then the firmware's reset.
void do_kernel_restart(const char *cmd)
{
	if (__arm_pm_restart)
		__arm_pm_restart(reboot_mode, cmd);
	else
		psci_sys_reset();
}
} // namespace

extern "C" __attribute__((noreturn)) void _soft_restart(unsigned long addr, bool disable_l2)
{
	local_irq_disable();
	__asm__ volatile("cpsid f" : : : "memory");
	// TODO: disable the outer cache when asked, with level-2 cache support.
	(void)disable_l2;
	call_with_stack(__soft_restart, (void *)addr, soft_restart_stack + sizeof(soft_restart_stack));
	BUG();
}

extern "C" __attribute__((noreturn)) void soft_restart(unsigned long addr)
{
	_soft_restart(addr, num_online_cpus() == 1);
}

// TODO: take the other CPUs down through CPU hotplug.
extern "C" void machine_shutdown(void) {}

extern "C" void machine_halt(void)
{
	local_irq_disable();
	smp_send_stop();
	for (;;)
		__asm__ volatile("wfi");
}

// TODO: the power-off handlers of the power-management core.
extern "C" void machine_power_off(void)
{
	local_irq_disable();
	smp_send_stop();
}

extern "C" void machine_restart(char *cmd)
{
	local_irq_disable();
	smp_send_stop();
	do_kernel_restart(cmd);
	// Still here: give the reset a second to take effect.
	mdelay(1000);
	pr_emerg("Reboot failed -- System halted\n");
	for (;;)
		__asm__ volatile("wfi");
}

extern "C" void machine_emergency_restart(void)
{
	machine_restart(nullptr);
}
