/*
 * Fatal errors and oops reports: panic stops the system for good, with an
 * optional timed restart; oops_enter and oops_exit bracket the
 * architecture's report of a kernel fault; warnings report and go on.
 */
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/compiler.h>
#include <telvo/bug.h>
#include <telvo/console.h>
#include <telvo/atomic.h>
#include <telvo/smp.h>
#include <telvo/nmi.h>
#include <telvo/cpumask.h>
#include <telvo/panic.h>
#include <telvo/irqflags.h>
#include <telvo/debug_locks.h>
#include <telvo/kmsg_dump.h>
#include <telvo/kexec.h>
#include <telvo/notifier.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/dump_stack.h>
#include <telvo/module.h>
#include <telvo/spinlock.h>
#include <telvo/guard.h>
#include <telvo/sysctl.h>
#include <asm/traps.h>
#include <telvo/init.h>
#include <telvo/moduleparam.h>
#include <telvo/errno.h>
#include <telvo/delay.h>
#include <telvo/reboot.h>

// Canary checked by code built with stack protection (the prebuilt
// dependency libraries are); start-up replaces it with random bytes.
extern "C" {
unsigned long __stack_chk_guard = 0x0a0dff00;
}

extern "C" {
// The CPU that panics, -1 while none does.
atomic_t panic_cpu = ATOMIC_INIT(-1);
int oops_in_progress;
// Set by the boot option "oops=panic".
int panic_on_oops;
// Seconds before rebooting after a panic: 0 never, negative at once.
int panic_timeout;
// What panic reports besides the message (bits of PANIC_PRINT_*).
unsigned long panic_print;
// Seconds one CPU's oops report stays alone before others may print.
int pause_on_oops;
bool crash_kexec_post_notifiers;
int sysctl_oops_all_cpu_backtrace;
// Called with event 0 and the panic text.
struct atomic_notifier_head panic_notifier_list = ATOMIC_NOTIFIER_INIT(panic_notifier_list);
long (*panic_blink)(int state);
}

core_param(panic, panic_timeout, int, 0644);
core_param(panic_print, panic_print, ulong, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);

namespace {
int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

constinit int sysctl_zero = 0;
constinit int sysctl_one = 1;
constinit struct ctl_table kern_panic_table[] = {
	{ "oops_all_cpu_backtrace", &sysctl_oops_all_cpu_backtrace, sizeof(int), 0644, proc_dointvec_minmax,
	  &sysctl_zero, &sysctl_one },
	{ "warn_limit", &warn_limit, sizeof(warn_limit), 0644, proc_douintvec, nullptr, nullptr },
	{},
};

int __init kernel_panic_sysctls_init(void)
{
	register_sysctl_init("kernel", kern_panic_table);
	return 0;
}
late_initcall(kernel_panic_sysctls_init);

// TODO: the "warn_count" file under /sys/kernel, once that directory
// exists, and the debugfs file "clear_warn_once", with debugfs.

// The oops pause: one CPU's report is printed alone.
constinit DEFINE_SPINLOCK(pause_on_oops_lock);
int pause_on_oops_flag __guarded_by(pause_on_oops_lock);
int spin_counter __guarded_by(pause_on_oops_lock);

/*
 * TODO: the reports and hooks whose owners are not built yet: touching the
 * soft-lockup watchdog, tracing_off and ftrace_dump (tracing), the task
 * list (show_state_filter), the memory state (__show_mem) and the timer
 * list. Until then they print nothing.
 */
void touch_softlockup_watchdog(void) {}
void tracing_off(void) {}
void disable_trace_on_warning(void) {}
void show_state_filter(unsigned int state_filter) { (void)state_filter; }
void show_mem(void) {}
void sysrq_timer_list_show(void) {}
void ftrace_dump_all(void) {}

void trigger_all_cpu_backtrace(void)
{
	arch_trigger_cpumask_backtrace(cpu_online_mask, false);
}

void pause_step_locked(void) __must_hold(pause_on_oops_lock)
{
	if (!pause_on_oops_flag) {
		// This CPU's report goes first.
		pause_on_oops_flag = 1;
		return;
	}
	if (!spin_counter) {
		// This CPU holds the others back for pause_on_oops seconds.
		spin_counter = pause_on_oops;
		do {
			spin_unlock(&pause_on_oops_lock);
			for (int i = 0; i < 1000; i++) {
				touch_softlockup_watchdog();
				udelay(1000);
			}
			spin_lock(&pause_on_oops_lock);
		} while (--spin_counter);
		pause_on_oops_flag = 0;
		return;
	}
	// Another CPU counts: wait until it is done.
	while (spin_counter) {
		spin_unlock(&pause_on_oops_lock);
		udelay(1000);
		spin_lock(&pause_on_oops_lock);
	}
}

void do_oops_enter_exit(void)
{
	if (!pause_on_oops)
		return;
	Guard<spinlock_t> guard(&pause_on_oops_lock);
	pause_step_locked();
}

constexpr unsigned long PANIC_PRINT_TASK_INFO = 0x1;
constexpr unsigned long PANIC_PRINT_MEM_INFO = 0x2;
constexpr unsigned long PANIC_PRINT_TIMER_INFO = 0x4;
constexpr unsigned long PANIC_PRINT_FTRACE_INFO = 0x10;
constexpr unsigned long PANIC_PRINT_ALL_PRINTK_MSG = 0x20;
constexpr unsigned long PANIC_PRINT_ALL_CPU_BT = 0x40;

// The reports panic_print asks for, in order (lock state, 0x8, has none).
void panic_print_sys_info(void)
{
	if (panic_print & PANIC_PRINT_TASK_INFO)
		show_state_filter(0);
	if (panic_print & PANIC_PRINT_MEM_INFO)
		show_mem();
	if (panic_print & PANIC_PRINT_TIMER_INFO)
		sysrq_timer_list_show();
	if (panic_print & PANIC_PRINT_FTRACE_INFO)
		ftrace_dump_all();
}

long no_blink(int state)
{
	(void)state;
	return 0;
}

// The LED blinks every 200 ms while panic waits in 100 ms steps.
struct panic_wait {
	long i = 0;
	long i_next = 0;
	int state = 0;

	void step(void)
	{
		touch_softlockup_watchdog();
		if (i >= i_next) {
			state ^= 1;
			i += panic_blink(state);
			i_next = i + 200;
		}
		mdelay(100);
		i += 100;
	}
};
} // namespace

extern "C" bool oops_may_print(void)
{
	Guard<spinlock_t> guard(&pause_on_oops_lock);
	return pause_on_oops_flag == 0;
}

extern "C" void oops_enter(void)
{
	tracing_off();
	debug_locks_off();
	do_oops_enter_exit();
	if (sysctl_oops_all_cpu_backtrace)
		trigger_all_cpu_backtrace();
}

extern "C" void oops_exit(void)
{
	do_oops_enter_exit();
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ULL);
	kmsg_dump(KMSG_DUMP_OOPS);
}

extern "C" void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
	} else {
		console_unblank();
		if (--oops_in_progress == 0)
			wake_up_klogd();
	}
}

// The first crash stop stops them; a later one has nothing left to do.
extern "C" void crash_smp_send_stop(void)
{
	static bool cpus_stopped;

	if (cpus_stopped)
		return;
	smp_send_stop();
	cpus_stopped = true;
}

extern "C" __noreturn void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list ap;
	struct panic_wait wait;

	// 1. A warning inside panic must not panic again.
	if (panic_on_warn)
		panic_on_warn = 0;
	// 2-3. Interrupts stay off until the final loop.
	local_irq_disable();
	preempt_disable();
	int this_cpu = (int)raw_smp_processor_id();
	int old_cpu = atomic_cmpxchg(&panic_cpu, -1, this_cpu);
	// A CPU re-entering its own panic goes on; any other stops.
	if (old_cpu != -1 && old_cpu != this_cpu)
		panic_smp_self_stop();
	// 4-6. One line: the message is formatted first, its trailing newline dropped.
	console_verbose();
	va_start(ap, fmt);
	vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	size_t len = strlen(buf);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = 0;
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	// 7. No nested backtrace while an oops is being reported.
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();
	// 8-9.
	console_flush_on_panic(CONSOLE_ATOMIC_FLUSH_PENDING);
	bust_spinlocks(1);
	// 10. Does not return when a crash kernel is loaded.
	if (!crash_kexec_post_notifiers)
		__crash_kexec(nullptr);
	// 11-12.
	if (panic_print & PANIC_PRINT_ALL_CPU_BT)
		trigger_all_cpu_backtrace();
	if (!crash_kexec_post_notifiers)
		smp_send_stop();
	else
		crash_smp_send_stop();
	// 13-15.
	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);
	panic_print_sys_info();
	kmsg_dump(KMSG_DUMP_PANIC);
	// 16.
	if (crash_kexec_post_notifiers)
		__crash_kexec(nullptr);
	// 17-18.
	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	if (panic_print & PANIC_PRINT_ALL_PRINTK_MSG)
		console_flush_on_panic(CONSOLE_REPLAY_ALL);
	// 19.
	if (!panic_blink)
		panic_blink = no_blink;

	// 20. In 64 bits: a large timeout times 1000 overflows an int.
	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		console_flush_on_panic(CONSOLE_FLUSH_PENDING);
		while ((u64)wait.i < (u64)panic_timeout * 1000)
			wait.step();
	}
	// 21.
	if (panic_timeout != 0) {
		if (panic_reboot_mode != REBOOT_UNDEFINED)
			reboot_mode = panic_reboot_mode;
		emergency_restart();
	}

	// 22-24. Nothing more is printed; the LED keeps its rhythm.
	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	suppress_printk = 1;
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	local_irq_enable();
	for (;;)
		wait.step();
}

extern "C" void nmi_panic(struct pt_regs *regs, const char *msg)
{
	(void)regs;
	int this_cpu = (int)raw_smp_processor_id();
	int old_cpu = atomic_cmpxchg(&panic_cpu, -1, this_cpu);

	if (old_cpu == -1)
		panic("%s", msg);
	else if (old_cpu != this_cpu)
		panic_smp_self_stop();
}

extern "C" __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}

extern "C" void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		       struct warn_args *args)
{
	disable_trace_on_warning();
	printk_prefer_direct_enter();

	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", raw_smp_processor_id(), task_pid_nr(current),
			file, line, caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", raw_smp_processor_id(), task_pid_nr(current), caller);

	if (args)
		vprintk(args->fmt, args->args);

	print_modules();

	if (regs) {
		show_regs(regs);
		check_panic_on_warn("kernel");
	} else {
		check_panic_on_warn("kernel");
		dump_stack();
	}

	pr_warn("---[ end trace %016llx ]---\n", 0ULL);
	// TODO: the "error_report_end" trace event (warning detector, caller), with tracing.
	add_taint(taint, LOCKDEP_STILL_OK);
	printk_prefer_direct_exit();
}

/*
 * TODO: letting RCU watch a CPU that warns from an idle region, once RCU
 * tracks idle CPUs.
 */
extern "C" void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...)
{
	void *caller = __builtin_return_address(0);

	preempt_disable();
	pr_warn("------------[ cut here ]------------\n");
	if (!fmt) {
		__warn(file, line, caller, taint, nullptr, nullptr);
	} else {
		struct warn_args args;
		args.fmt = fmt;
		va_start(args.args, fmt);
		__warn(file, line, caller, taint, nullptr, &args);
		va_end(args.args);
	}
	preempt_enable();
}

extern "C" __noreturn void __bug(const char *file, int line)
{
	panic("kernel BUG at %s:%d!", file, line);
}
