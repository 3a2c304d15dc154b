// Start-up: from the first C code to the running system.
#include <telvo/printk.h>
#include <telvo/of_fdt.h>
#include <telvo/string.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <asm/mach/arch.h>
#include <telvo/system_state.h>
#include <telvo/console.h>
#include <telvo/errno.h>
#include <telvo/delay.h>
#include <telvo/dynamic_debug.h>
#include <telvo/stackdepot.h>
#include <telvo/buildid.h>
#include <telvo/extable.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/vmstat.h>
#include <telvo/page_ext.h>
#include <telvo/xarray.h>
#include <telvo/maple_tree.h>
#include <telvo/memblock.h>
#include <telvo/cmdline.h>
#include <telvo/jump_label.h>
#include <telvo/device.h>
#include <telvo/kobject.h>
#include <telvo/percpu_counter.h>
#include <telvo/start_kernel.h>
#include <telvo/test_hooks.h>
#include <asm/setup.h>
#include <asm/memblock.h>
#include <asm/fault.h>
#include <asm/traps.h>
#include <asm/spectre.h>
#include <clocksource/arm_arch_timer.h>

// TODO: advanced by rest_init and kernel_init once they exist.
enum system_states system_state = SYSTEM_BOOTING;

// Start-up runs with interrupts off until it can take them.
// TODO: cleared when start-up enables interrupts, once it handles them.
bool early_boot_irqs_disabled;

/*
 * TODO: the boot-option table (early_param and __setup entries) and
 * parse_args of the command-line parser. Until they exist, the options
 * known so far are dispatched from this list, the early ones before the
 * command line is printed and the others after.
 */
static int __init debug_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}

static int __init quiet_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	return 0;
}

// Only a number changes the level: a level of 0 set by mistake hides
// every message.
static int __init loglevel(char *str)
{
	int newlevel;

	if (!get_option(&str, &newlevel))
		return -EINVAL;
	console_loglevel = newlevel;
	return 0;
}

struct boot_option {
	const char *str;
	int (*setup_func)(char *);
	bool early;
};

static const struct boot_option boot_options[] = {
	{ "debug", debug_kernel, true },
	{ "quiet", quiet_kernel, true },
	{ "loglevel", loglevel, true },
	{ "ignore_loglevel", ignore_loglevel_setup, true },
	{ "log_buf_len", log_buf_len_setup, true },
	{ "boot_delay", boot_delay_setup, true },
	{ "keep_bootcon", keep_bootcon_setup, true },
	{ "kernelcore", cmdline_parse_kernelcore, true },
	{ "movablecore", cmdline_parse_movablecore, true },
	{ "memblock", early_memblock, true },
	{ "mminit_loglevel", set_mminit_loglevel, true },
	{ "console=", console_setup, false },
	{ "console_msg_format=", console_msg_format_setup, false },
	{ "no_console_suspend", console_suspend_disable, false },
	{ "printk.devkmsg=", control_devkmsg, false },
	{ "lpj=", lpj_setup, false },
	{ "dyndbg=", dyndbg_setup, false },
	{ "stack_depot_disable", disable_stack_depot, true },
};

static char tmp_cmdline[COMMAND_LINE_SIZE] __initdata;
// Handlers keep pointers into the words, so this copy stays.
static char static_command_line[COMMAND_LINE_SIZE];

// Splits the line into blank-separated words in place and runs the options.
static void __init parse_boot_options(char *line, bool early)
{
	char *p = line;

	while (*p) {
		while (*p == ' ')
			p++;
		if (!*p)
			break;
		char *word = p;
		while (*p && *p != ' ')
			p++;
		if (*p)
			*p++ = 0;

		char *eq = strchr(word, '=');
		size_t name_len = eq ? (size_t)(eq - word) : strlen(word);
		for (const struct boot_option &o : boot_options) {
			size_t n = strlen(o.str);
			if (o.early != early)
				continue;
			if (early) {
				if (n != name_len || strncmp(word, o.str, n))
					continue;
				if (o.setup_func(eq ? eq + 1 : nullptr))
					pr_warn("Malformed early option '%.*s'\n", (int)name_len, word);
			} else if (!strncmp(word, o.str, n)) {
				o.setup_func(word + n);
			}
		}
	}
}

// TODO: these belong to the architecture's machine set-up (processor and
// machine identification, memory and paging set-up); for now start-up only
// finds the device tree, the command line and the early console.
static void __init setup_arch_early(void)
{
	if (__atags_pointer) {
		void *blob = (void *)(FDT_FIXED_BASE + (__atags_pointer & (SECTION_SIZE - 1)));
		if (setup_machine_fdt(blob)) {
			// Read through its window, the blob is reserved by its physical address.
			initial_boot_params_pa = __atags_pointer;
			early_init_fdt_reserve_self();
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

/*
 * The page allocator takes over from the boot memory allocator: zonelists,
 * its CPU callbacks, the free boot memory, then real per-CPU lists.
 * TODO: the slab allocator's and vmalloc's start, with their subsystems.
 */
static void __init mm_core_init(void)
{
	build_all_zonelists(nullptr);
	page_alloc_init();
	page_ext_init_flatmem();
	mem_init();
	page_ext_init_flatmem_late();
	setup_per_cpu_pageset();
}

// TODO: the initcall levels run these (2: sysfs and watermarks; 6: the
// committed-memory batch); the late step follows the secondary CPUs.
static void __init mm_late_init(void)
{
	mm_sysfs_init();
	init_per_zone_wmark_min();
	init_mm_internals();
	mm_compute_batch_init();
	page_alloc_init_late();
	// The scheduler would be up by now: allocations may sleep and reclaim.
	gfp_allowed_mask = __GFP_BITS_MASK;
}

// TODO: the full start-up sequence (memory, scheduler, interrupts, time,
// initcalls, the first user process).
extern "C" __noreturn void start_kernel(void)
{
	init_vmtelvo_build_id();
	early_boot_irqs_disabled = true;
	boot_cpu_init();
	setup_processor();
	setup_arch_early();
	// TODO: the early pass runs inside the architecture set-up.
	memcpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_boot_options(tmp_cmdline, true);
	// Memory: what the kernel occupies, the linear map of low memory, the
	// vector page (exceptions are reported from here on), the zones and the
	// page map. Early allocations work from here on.
	arm_memblock_init(machine_desc);
	adjust_lowmem_bounds();
	paging_init(machine_desc);
	exceptions_init();
	ptrace_break_init();
	if (machine_desc)
		unflatten_device_tree();
	pr_info("Booting Telvo on physical CPU 0x%x\n", read_mpidr() & 0xffffff);
	struct proc_info_list *list = lookup_processor_type(processor_id);
	if (list)
		pr_info("CPU: %s [%08x] revision %d (ARMv7), cr=%08lx\n", list->cpu_name,
			processor_id, processor_id & 15, read_sctlr());
	pr_notice("Kernel command line: %s\n", boot_command_line);
	jump_label_init();
	memcpy(static_command_line, boot_command_line, COMMAND_LINE_SIZE);
	parse_boot_options(static_command_line, false);
	setup_log_buf(0);
	sort_main_extable();
	mm_core_init();
	// The node caches of the radix tree and the maple tree.
	radix_tree_init();
	maple_tree_init();
	// TODO: time_init probes the timers once the time subsystem exists.
	arch_timer_delay_timer_register();
	console_init();
	arch_cpu_finalize_init();
	// TODO: early initcalls, once the initcall levels run.
	dynamic_debug_init();
	allocate_overflow_stacks();
	mm_late_init();
	// TODO: driver_init (its other steps) makes the buses and classes, and
	// the initcall levels run the uevent sockets (postcore) and the
	// per-CPU counters' hot-plug states (device).
	buses_init();
	classes_init();
	kobject_uevent_init();
	percpu_counter_startup();

	if (ktest_run_all)
		ktest_run_all(boot_command_line);
	if (kbench_run_all)
		kbench_run_all(boot_command_line);

	for (;;)
		__asm__ volatile("wfi");
}
