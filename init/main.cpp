// Start-up: from the first C code to the running system.
#include <telvo/init.h>
#include <telvo/pagemap.h>
#include <telvo/seq_file.h>
#include <telvo/proc_fs.h>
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
#include <telvo/panic.h>
#include <telvo/bug.h>
#include <telvo/irqflags.h>
#include <telvo/irq.h>
#include <telvo/stackdepot.h>
#include <telvo/buildid.h>
#include <telvo/extable.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/vmalloc.h>
#include <telvo/highmem.h>
#include <telvo/pgtable.h>
#include <telvo/rmap.h>
#include <telvo/vmstat.h>
#include <telvo/page_ext.h>
#include <telvo/xarray.h>
#include <telvo/maple_tree.h>
#include <telvo/jump_label.h>
#include <telvo/initrd.h>
#include <telvo/init_syscalls.h>
#include <telvo/root_dev.h>
#include <telvo/fs.h>
#include <telvo/fcntl.h>
#include <telvo/err.h>
#include <telvo/sysctl.h>
#include <telvo/utsname.h>
#include <telvo/binfmts.h>
#include <telvo/device.h>
#include <telvo/start_kernel.h>
#include <telvo/sched/task.h>
#include <telvo/sched_clock.h>
#include <telvo/sched/idle.h>
#include <telvo/test_hooks.h>
#include <asm/setup.h>
#include <asm/smp.h>
#include <asm/memblock.h>
#include <asm/spectre.h>
#include <asm/traps.h>
#include <asm/mach/time.h>
#include <telvo/cpumask.h>
#include <telvo/rcupdate.h>
#include <telvo/random.h>
#include <telvo/tick.h>
#include <telvo/timer.h>
#include <telvo/sched_clock.h>
#include <telvo/hrtimer.h>
#include <telvo/timekeeping.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/workqueue.h>
#include <telvo/cpu.h>
#include <telvo/cred.h>
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/interrupt.h>
#include <telvo/fs.h>

extern "C" {
enum system_states system_state = SYSTEM_BOOTING;
// Start-up runs with interrupts off until step 31 of start_kernel.
bool early_boot_irqs_disabled;
// Time set-up that needs more of the system, called once if set.
void (*late_time_init)(void);
}

namespace {
// Architecture hooks with nothing to do on this system.
void __init trap_init(void) {}
void __init pgtable_cache_init(void) {}
void __init poking_init(void) {}
void __init thread_stack_cache_init(void) {}
void __init arch_post_acpi_subsys_init(void) {}

// No stack auto-initialisation in this system.
void __init report_meminit(void)
{
	pr_info("mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "off", init_on_alloc > 0 ? "on" : "off",
		init_on_free > 0 ? "on" : "off");
	if (init_on_free > 0)
		pr_info("mem auto-init: clearing system memory may take some time...\n");
}

// TODO: the boot thread's own copy of the guard, with the full task record.
void __init boot_init_stack_canary(void)
{
	unsigned long canary = 0;
	get_random_bytes(&canary, 4);
	__stack_chk_guard = canary;
}

// The path becomes argv[0]; the vectors are logged for debugging.
int run_init_process(const char *init_filename)
{
	argv_init[0] = init_filename;
	pr_info("Run %s as init process\n", init_filename);
	pr_debug("  with arguments:\n");
	for (const char *const *p = argv_init; *p; p++)
		pr_debug("    %s\n", *p);
	pr_debug("  with environment:\n");
	for (const char *const *p = envp_init; *p; p++)
		pr_debug("    %s\n", *p);
	return kernel_execve(init_filename, argv_init, envp_init);
}

int try_to_run_init_process(const char *init_filename)
{
	int ret = run_init_process(init_filename);
	if (ret && ret != -ENOENT)
		pr_err("Starting init: %s exists but couldn't execute it (error %d)\n", init_filename, ret);
	return ret;
}

void __init do_basic_setup(void)
{
	// TODO: cpuset_init_smp (control groups).
	driver_init();
	// TODO: init_irq_proc (interrupt handling).
	do_initcalls();
}

// Descriptors 0, 1 and 2 of the first program: the console.
void __init console_on_rootfs(void)
{
	struct file *file = filp_open("/dev/console", O_RDWR, 0);
	if (IS_ERR(file)) {
		pr_err("Warning: unable to open an initial console.\n");
		return;
	}
	(void)init_dup(file);
	(void)init_dup(file);
	(void)init_dup(file);
	fput(file);
}

void __init kernel_init_freeable(void)
{
	// Allocations may block and reclaim from now on.
	gfp_allowed_mask = __GFP_BITS_MASK;
	// TODO: set_mems_allowed with N_MEMORY, and cad_pid, with the task layer.
	smp_prepare_cpus(setup_max_cpus);
	workqueue_init();
	init_mm_internals();
	// TODO: rcu_init_tasks_generic.
	do_pre_smp_initcalls();
	// TODO: lockup_detector_init.
	smp_init();
	sched_init_smp();
	// TODO: padata_init.
	page_alloc_init_late();
	do_basic_setup();
	wait_for_initramfs();
	console_on_rootfs();
	// Without the early program the real root is mounted; test and bench
	// images have none and run their suites on rootfs instead.
	if (init_eaccess(ramdisk_execute_command) != 0) {
		ramdisk_execute_command = nullptr;
		if (!ktest_run_all && !kbench_run_all)
			prepare_namespace();
	}
	// TODO: integrity_load_keys.
}

// Test and benchmark images run their suites on the boot CPU's idle task,
// where they always ran: threads a test wakes run ahead of the suite, and the
// idle-task checks see the real idle task. Process 1 finishes start-up,
// hands over and parks.
constinit DECLARE_COMPLETION(suites_may_run);

void run_test_hooks(void)
{
	if (!ktest_run_all && !kbench_run_all)
		return;
	complete(&suites_may_run);
	for (;;) {
		set_current_state(TASK_IDLE);
		schedule();
	}
}

void run_test_suites_on_boot_cpu(void)
{
	if (!ktest_run_all && !kbench_run_all)
		return;
	wait_for_completion(&suites_may_run);
	if (ktest_run_all)
		ktest_run_all(boot_command_line);
	if (kbench_run_all)
		kbench_run_all(boot_command_line);
	for (;;)
		__asm__ volatile("wfi");
}

// Signalled once kthreadd exists: process 1 must not ask for threads before.
constinit DECLARE_COMPLETION(kthreadd_done);

// The first program starts with SIGCHLD at its default action, whatever the
// boot task left for the kernel threads that start-up spawned.
void init_sigchld_default(void)
{
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_DFL;
	spin_unlock_irq(&current->sighand->siglock);
}

int kernel_init(void *unused)
{
	wait_for_completion(&kthreadd_done);
	kernel_init_freeable();
	// TODO: async_synchronize_full once asynchronous calls run apart.
	system_state = SYSTEM_FREEING_INITMEM;
	// TODO: kprobe_free_init_mem, ftrace_free_init_mem, and free_initmem
	// once the test tables and the suites' start-up code no longer live
	// in the start-up sections.
	if (rodata_enabled)
		mark_rodata_ro();
	else
		pr_info("Kernel memory protection disabled.\n");
	system_state = SYSTEM_RUNNING;
	rcu_end_inkernel_boot();
	do_sysctl_args();

	run_test_hooks();
	init_sigchld_default();

	if (ramdisk_execute_command) {
		int ret = run_init_process(ramdisk_execute_command);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d)\n", ramdisk_execute_command, ret);
	}
	if (execute_command) {
		int ret = run_init_process(execute_command);
		if (!ret)
			return 0;
		panic("Requested init %s failed (error %d).", execute_command, ret);
	}
	if (!try_to_run_init_process("/sbin/init") || !try_to_run_init_process("/etc/init") ||
	    !try_to_run_init_process("/bin/init") || !try_to_run_init_process("/bin/sh"))
		return 0;
	panic("No working init found.  Try passing init= option to kernel. "
	      "See Telvo Documentation/admin-guide/init.rst for guidance.");
}

noinline __noreturn void rest_init(void)
{
	rcu_scheduler_starting();
	// Kernel threads started during boot reap themselves; process 1 puts
	// SIGCHLD back before it becomes the first program.
	init_task.sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_IGN;
	// Created first, kernel_init becomes process 1. It stays on this CPU
	// until the scheduler's SMP set-up widens its mask.
	int pid = user_mode_thread(kernel_init, nullptr, CLONE_FS);
	if (pid < 0)
		panic("Failed to start init (error %d)", pid);
	rcu_read_lock();
	struct task_struct *tsk = find_task_by_pid_ns(pid, &init_pid_ns);
	tsk->flags |= TASKF_NO_SETAFFINITY;
	(void)set_cpus_allowed_ptr(tsk, cpumask_of(smp_processor_id()));
	rcu_read_unlock();
	pid = kernel_thread(kthreadd, nullptr, CLONE_FS | CLONE_FILES);
	rcu_read_lock();
	kthreadd_task = find_task_by_pid_ns(pid, &init_pid_ns);
	rcu_read_unlock();
	if (!kthreadd_task)
		panic("Failed to start kthreadd (error %d)", pid);
	system_state = SYSTEM_SCHEDULING;
	complete(&kthreadd_done);
	run_test_suites_on_boot_cpu();
	// Start-up ran preemptible; as the idle thread it runs with preemption
	// off, like the other CPUs' idle threads.
	preempt_disable();
	schedule_preempt_disabled();
	cpu_startup_entry(CPUHP_ONLINE);
}

__noreturn void arch_call_rest_init(void)
{
	rest_init();
}
} // namespace

extern "C" __noreturn void start_kernel(void)
{
	char *command_line;

	// 1.
	set_task_stack_end_magic(&init_task);
	// 2. TODO: cgroup_init_early.
	smp_setup_processor_id();
	init_vmtelvo_build_id();
	// 3. The start-up mask is not a masked section for the lock checks.
	arch_local_irq_disable();
	early_boot_irqs_disabled = true;
	// 4.
	page_address_init();
	boot_cpu_init();
	// 5.
	pr_notice("%s", telvo_banner);
	// 6. TODO: early_security_init.
	// 7.
	setup_arch(&command_line);
	// 8. The configuration itself is not read: its trailer only leaves the RAM disk.
	get_boot_config_from_initrd();
	// 9.
	setup_command_line(command_line);
	// 10.
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	boot_cpu_hotplug_init();
	// 11.
	build_all_zonelists(nullptr);
	page_alloc_init();
	// 12.
	pr_notice("Kernel command line: %s\n", saved_command_line);
	// 13.
	jump_label_init();
	// 14. The early options already ran inside setup_arch.
	parse_early_param();
	parse_boot_command_line(static_command_line);
	// 15. TODO: random_init_early.
	// 16.
	setup_log_buf(0);
	// 17.
	vfs_caches_init_early();
	sort_main_extable();
	trap_init();
	// 18. TODO: mm_cache_init.
	init_mem_debugging_and_hardening();
	page_ext_init_flatmem();
	report_meminit();
	// A failure is reported there and leaves the depot off.
	(void)stack_depot_early_init();
	mem_init();
	kmem_cache_init();
	vmalloc_init();
	kmap_init();
	page_ext_init_flatmem_late();
	ptlock_cache_init();
	pgtable_cache_init();
	poking_init();
	// 19-20. TODO: ftrace_init, early_trace_init.
	sched_init();
	// 21.
	if (WARN(!irqs_disabled(), "Interrupts were enabled *very* early, fixing it\n"))
		arch_local_irq_disable();
	// 22.
	radix_tree_init();
	maple_tree_init();
	// 23. TODO: housekeeping_init.
	workqueue_init_early();
	rcu_init();
	// TODO: trace_init.
	// 24.
	if (initcall_debug)
		initcall_debug_enable();
	// 25.
	early_irq_init();
	init_IRQ();
	// 26. TODO: rcu_init_nohz, srcu_init.
	tick_init();
	init_timers();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();
	// 27-28. TODO: random_init.
	boot_init_stack_canary();
	// 29. TODO: perf_event_init, profile_init.
	call_function_init();
	// 30.
	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	// 31.
	early_boot_irqs_disabled = false;
	local_irq_enable();
	// 32.
	kmem_cache_init_late();
	// 33.
	console_init();
	// 34.
	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);
	// 35.
	if (initrd_start && !initrd_below_start_ok && __pa(initrd_start) >> PAGE_SHIFT < min_low_pfn) {
		pr_crit("initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n",
			(unsigned long)(__pa(initrd_start) >> PAGE_SHIFT), min_low_pfn);
		initrd_start = 0;
	}
	// 36.
	setup_per_cpu_pageset();
	// 37.
	if (late_time_init)
		late_time_init();
	// 38.
	sched_clock_init();
	// TODO: measuring against the tick needs timer interrupts; until they
	// run, only a timer-derived or preset value is taken.
	if (lpj_fine || preset_lpj)
		calibrate_delay();
	arch_cpu_finalize_init();
	// 39.
	pid_idr_init();
	anon_vma_init();
	cred_init();
	fork_init();
	proc_caches_init();
	// TODO: uts_ns_init, key_init, security_init, net_ns_init.
	vfs_caches_init();
	pagecache_init();
	signals_init();
	seq_file_init();
	proc_root_init();
	// TODO: nsfs_init, cpuset_init, cgroup_init,
	// taskstats_init_early, delayacct_init.
	thread_stack_cache_init();
	arch_post_acpi_subsys_init();
	// 40.
	arch_call_rest_init();
}
