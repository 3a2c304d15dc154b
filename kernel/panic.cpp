// Fatal errors.
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/compiler.h>
#include <telvo/bug.h>
#include <telvo/console.h>
#include <telvo/atomic.h>
#include <telvo/smp.h>
#include <telvo/panic.h>
#include <telvo/irqflags.h>
#include <telvo/debug_locks.h>
#include <telvo/kmsg_dump.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/dump_stack.h>
#include <telvo/module.h>
#include <asm/bitops.h>
#include <asm/traps.h>
#include <telvo/init.h>
#include <telvo/moduleparam.h>
#include <telvo/kstrtox.h>
#include <telvo/errno.h>
#include <telvo/delay.h>
#include <telvo/reboot.h>

// Canary checked by code built with stack protection (the prebuilt
// dependency libraries are).
extern "C" {
unsigned long __stack_chk_guard = 0x0a0dff00;
}

extern "C" {
// The CPU that panics, -1 while none does.
atomic_t panic_cpu = ATOMIC_INIT(-1);
int oops_in_progress;
// One bit per taint flag; bits are never cleared.
unsigned long tainted_mask;
// Set by the boot option "oops=panic".
int panic_on_oops;
// Seconds before rebooting after a panic: 0 never, negative at once.
int panic_timeout;
// What panic reports besides the message (bits of PANIC_PRINT_*).
unsigned long panic_print;
int pause_on_oops;
bool crash_kexec_post_notifiers;
// Taint bits that panic when set; with nousertaint user space may not set them.
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
}

core_param(panic, panic_timeout, int, 0644);
core_param(panic_print, panic_print, ulong, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);

namespace {
constexpr unsigned long PANIC_PRINT_ALL_PRINTK_MSG = 0x20;
constexpr unsigned long TAINT_FLAGS_MASK = (1UL << TAINT_FLAGS_COUNT) - 1;

int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

int __init panic_on_taint_setup(char *s)
{
	if (!s)
		return -EINVAL;
	char *taint_str = strsep(&s, ",");
	if (kstrtoul(taint_str, 16, &panic_on_taint))
		return -EINVAL;
	// Only the defined taint flags count.
	panic_on_taint &= TAINT_FLAGS_MASK;
	if (!panic_on_taint)
		return -EINVAL;
	if (s && !strcmp(s, "nousertaint"))
		panic_on_taint_nousertaint = true;
	pr_info("panic_on_taint: bitmask=0x%lx nousertaint_mode=%sabled\n", panic_on_taint,
		panic_on_taint_nousertaint ? "en" : "dis");
	return 0;
}
early_param("panic_on_taint", panic_on_taint_setup);
} // namespace

namespace {
struct taint_flag {
	char c_true;  // the flag is set
	char c_false; // it is not
	bool module;  // also recorded per module
};

constexpr struct taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	{ 'P', 'G', true },  { 'F', ' ', true },  { 'S', ' ', false }, { 'R', ' ', false },
	{ 'M', ' ', false }, { 'B', ' ', false }, { 'U', ' ', false }, { 'D', ' ', false },
	{ 'A', ' ', false }, { 'W', ' ', false }, { 'C', ' ', true },  { 'I', ' ', false },
	{ 'O', ' ', true },  { 'E', ' ', true },  { 'L', ' ', false }, { 'K', ' ', true },
	{ 'X', ' ', true },  { 'T', ' ', true },  { 'N', ' ', true },
};
} // namespace

extern "C" void add_taint(unsigned flag, int lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks && xchg(&debug_locks, 0))
		pr_warn("Disabling lock debugging due to kernel taint\n");
	set_bit(flag, &tainted_mask);
	if (tainted_mask & panic_on_taint) {
		// Cleared first: the panic must not taint its way back here.
		panic_on_taint = 0;
		panic("panic_on_taint set ...");
	}
}

extern "C" bool test_taint(unsigned flag)
{
	return (READ_ONCE(tainted_mask) >> flag) & 1;
}

extern "C" unsigned long get_taint(void)
{
	return READ_ONCE(tainted_mask);
}

extern "C" const char *print_tainted(void)
{
	static char buf[sizeof("Tainted: ") + TAINT_FLAGS_COUNT];
	unsigned long mask = READ_ONCE(tainted_mask);

	if (!mask)
		return "Not tainted";
	char *p = buf;
	for (const char *t = "Tainted: "; *t; t++)
		*p++ = *t;
	for (unsigned i = 0; i < TAINT_FLAGS_COUNT; i++)
		*p++ = (mask >> i) & 1 ? taint_flags[i].c_true : taint_flags[i].c_false;
	*p = 0;
	return buf;
}

// TODO: tracing_off, pause_on_oops and the all-CPU backtrace option.
extern "C" void oops_enter(void)
{
	debug_locks_off();
}

extern "C" void oops_exit(void)
{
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

// TODO: the real panic (other CPUs stopped, notifiers, reboot timeout).
namespace {
// Busy-waits 100 ms steps; the watchdog and the LED come with their subsystems.
void panic_wait_step(void)
{
	// TODO: touch the soft-lockup watchdog and blink the LED (panic_blink).
	mdelay(100);
}
} // namespace

extern "C" __noreturn void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list ap;

	// A warning inside panic must not panic again.
	if (panic_on_warn)
		panic_on_warn = 0;
	local_irq_disable();
	preempt_disable();
	int this_cpu = (int)raw_smp_processor_id();
	int old_cpu = atomic_cmpxchg(&panic_cpu, -1, this_cpu);
	// TODO: panic_smp_self_stop once other CPUs run; a second CPU stops here.
	if (old_cpu != -1 && old_cpu != this_cpu)
		for (;;)
			__asm__ volatile("" ::: "memory");
	console_verbose();
	// One line: the message is formatted first, its trailing newline dropped.
	va_start(ap, fmt);
	vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	size_t len = strlen(buf);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = 0;
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	// No nested backtrace while an oops is being reported.
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();
	console_flush_on_panic(CONSOLE_ATOMIC_FLUSH_PENDING);
	bust_spinlocks(1);
	/*
	 * TODO: the crash kernel (__crash_kexec), the all-CPU backtrace of
	 * panic_print 0x40, stopping the other CPUs, the panic notifiers and
	 * the task, memory, timer and trace reports of panic_print.
	 */
	kmsg_dump(KMSG_DUMP_PANIC);
	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	if (panic_print & PANIC_PRINT_ALL_PRINTK_MSG)
		console_flush_on_panic(CONSOLE_REPLAY_ALL);

	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		console_flush_on_panic(CONSOLE_FLUSH_PENDING);
		// In 64 bits: a large timeout times 1000 overflows an int.
		for (u64 i = 0; i < (u64)panic_timeout * 1000; i += 100)
			panic_wait_step();
	}
	if (panic_timeout != 0)
		emergency_restart();

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	// Nothing more is printed.
	suppress_printk = 1;
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	local_irq_enable();
	for (;;)
		panic_wait_step();
}

extern "C" __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %p", __builtin_return_address(0));
}

extern "C" {
// Kernel parameter "panic_on_warn" and sysctl "warn_limit" (0: no limit).
// TODO: the sysctl.
int panic_on_warn;
unsigned int warn_limit;
atomic_t warn_count = ATOMIC_INIT(0);
}
core_param(panic_on_warn, panic_on_warn, int, 0644);

extern "C" void check_panic_on_warn(const char *origin)
{
	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);
	unsigned int count = (unsigned int)atomic_inc_return(&warn_count);
	if (warn_limit && count >= warn_limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, warn_limit);
}

/*
 * TODO: stopping the tracer on warnings and the "error_report_end" trace
 * event come with tracing.
 */
extern "C" void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		       struct warn_args *args)
{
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
