// Start-up: from the first C code to the running system.
#include <telvo/printk.h>
#include <telvo/of_fdt.h>
#include <telvo/string.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <telvo/system_state.h>

extern "C" int ktest_run_all(const char *cmdline) __weak;

// TODO: advanced by rest_init and kernel_init once they exist.
enum system_states system_state = SYSTEM_BOOTING;

// TODO: these belong to the architecture's machine set-up (processor and
// machine identification, memory and paging set-up); for now start-up only
// finds the device tree, the command line and the early console.
static void __init setup_arch_early(void)
{
	if (__atags_pointer) {
		void *blob = (void *)(FDT_FIXED_BASE + (__atags_pointer & (SECTION_SIZE - 1)));
		if (early_init_dt_verify(blob)) {
			early_init_dt_scan_chosen(boot_command_line);
			early_init_dt_scan_chosen_stdout();
		}
	}
}

static unsigned int read_mpidr(void)
{
	unsigned int v;
	__asm__("mrc p15, 0, %0, c0, c0, 5" : "=r"(v));
	return v;
}

static unsigned long read_sctlr(void)
{
	unsigned long v;
	__asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
	return v;
}

// TODO: the full start-up sequence (memory, scheduler, interrupts, time,
// initcalls, the first user process).
extern "C" __noreturn void start_kernel(void)
{
	setup_arch_early();
	pr_info("Booting Telvo on physical CPU 0x%x\n", read_mpidr() & 0xffffff);
	struct proc_info_list *list = lookup_processor_type(processor_id);
	if (list)
		pr_info("CPU: %s [%08x] revision %d (ARMv7), cr=%08lx\n", list->cpu_name,
			processor_id, processor_id & 15, read_sctlr());
	pr_notice("Kernel command line: %s\n", boot_command_line);

	if (ktest_run_all)
		ktest_run_all(boot_command_line);

	for (;;)
		__asm__ volatile("wfi");
}
