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
// Set by the boot option "oops=panic". TODO: the option itself.
int panic_on_oops;
}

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

// TODO: panic_on_taint.
extern "C" void add_taint(unsigned flag, int lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks && xchg(&debug_locks, 0))
		pr_warn("Disabling lock debugging due to kernel taint\n");
	set_bit(flag, &tainted_mask);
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
extern "C" __noreturn void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list ap;
	local_irq_disable();
	atomic_cmpxchg(&panic_cpu, -1, (int)raw_smp_processor_id());
	// One line: the message is formatted first, its trailing newline dropped.
	va_start(ap, fmt);
	vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	size_t len = strlen(buf);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = 0;
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	// Nobody else will print it.
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	for (;;)
		__asm__ volatile("" ::: "memory");
}

extern "C" __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %p", __builtin_return_address(0));
}

extern "C" {
// Kernel parameter "panic_on_warn" and sysctl "warn_limit" (0: no limit).
// TODO: the parameter and the sysctl themselves.
int panic_on_warn;
unsigned int warn_limit;
atomic_t warn_count = ATOMIC_INIT(0);
}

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
