// Runner for the in-kernel test suites.
#include <telvo/irqflags.h>
#include "ktest.h"
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/kmsg_dump.h>
#include <telvo/kernel.h>
#include <telvo/debug_locks.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/moduleparam.h>
#include <telvo/signal.h>
#include <telvo/sched/signal.h>
#include <telvo/sched.h>
#include <stdarg.h>

extern "C" const struct ktest_case __ktest_cases_begin[], __ktest_cases_end[];

extern "C" void ktest_fail(struct ktest *test, const char *file, int line, const char *fmt, ...)
{
	char buf[256];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	test->failures++;
	printk("ktest: # %s:%d: %s\n", file, line, buf);
}

// Does the comma-separated list "sel" (ending at a blank or NUL) name "suite"?
static bool ktest_selected(const char *sel, const char *suite)
{
	if (!sel)
		return true;
	size_t len = strlen(suite);
	while (*sel && *sel != ' ') {
		const char *end = sel;
		while (*end && *end != ',' && *end != ' ')
			end++;
		if ((size_t)(end - sel) == len && !strncmp(sel, suite, len))
			return true;
		sel = *end == ',' ? end + 1 : end;
	}
	return false;
}

/*
 * "ktest" and "ktest=list" are the runner's words: a known parameter, so
 * that start-up neither reports them as unknown nor hands them to init.
 * The runner reads them from the saved command line itself.
 */
static int ktest_param_set(const char *val, const struct kernel_param *kp)
{
	(void)val;
	(void)kp;
	return 0;
}
static constexpr struct kernel_param_ops ktest_param_ops = { KERNEL_PARAM_OPS_FL_NOARG, ktest_param_set, nullptr,
							     nullptr };
core_param_cb(ktest, &ktest_param_ops, nullptr, 0);

// Finds "ktest" or "ktest=list" among the blank-separated words of the command line.
// Returns false when absent; *sel is null for "all suites".
static bool ktest_requested(const char *cmdline, const char **sel)
{
	const char *p = cmdline;
	while (p && *p) {
		while (*p == ' ')
			p++;
		if (!strncmp(p, "ktest", 5) && (p[5] == 0 || p[5] == ' ' || p[5] == '=')) {
			*sel = p[5] == '=' ? p + 6 : nullptr;
			return true;
		}
		while (*p && *p != ' ')
			p++;
	}
	return false;
}

extern "C" int ktest_run_all(const char *cmdline)
{
	const char *sel;
	if (!ktest_requested(cmdline, &sel))
		return -1;

	unsigned passed = 0, failed = 0;
	// Start-up before the suites must keep the lock rules too.
	if (READ_ONCE(lock_rule_breaks)) {
		printk("ktest: # start-up broke a lock rule %u times\n", READ_ONCE(lock_rule_breaks));
		printk("ktest: not ok startup.lock_rules\n");
		failed++;
	}
	const struct ktest_case *c = __ktest_cases_begin;
	while (c < __ktest_cases_end) {
		const char *suite = c->suite;
		unsigned sp = 0, sf = 0;
		// Cases of a suite are contiguous: one translation unit registers them.
		for (; c < __ktest_cases_end && !strcmp(c->suite, suite); c++) {
			if (!ktest_selected(sel, suite))
				continue;
			struct ktest t = { c->suite, c->name, 0, 0, 0 };
			unsigned int breaks = READ_ONCE(lock_rule_breaks);
			unsigned long preempt = preempt_count(), bh = softirq_count();
			bool irqs_off = irqs_disabled();
			bool sig = signal_pending(current);
			c->run(&t);
			// A broken lock rule fails the case that broke it, reported or not.
			if (READ_ONCE(lock_rule_breaks) != breaks)
				ktest_fail(&t, __FILE__, __LINE__, "broke a lock rule %u times",
					   READ_ONCE(lock_rule_breaks) - breaks);
			if (preempt_count() != preempt || softirq_count() != bh)
				ktest_fail(&t, __FILE__, __LINE__, "left preempt count %lx (was %lx), bottom halves %lx (was %lx)",
					   preempt_count(), preempt, softirq_count(), bh);
			if (irqs_disabled() != irqs_off)
				ktest_fail(&t, __FILE__, __LINE__, "left interrupts %s", irqs_off ? "unmasked" : "masked");
			// A pending mark left on the suite thread makes every later
			// interruptible wait and fork of the run fail.
			if (signal_pending(current) && !sig)
				ktest_fail(&t, __FILE__, __LINE__, "left a signal pending (flags %lx)",
					   (unsigned long)current_thread_info()->flags);
			if (!c->name) {
				// Its cases reported themselves; a check of the
				// runner's own fails the suite once more.
				sp += t.passed;
				sf += t.failed;
				if (t.failures) {
					sf++;
					printk("ktest: not ok %s.runner\n", c->suite);
				}
			} else if (t.failures) {
				sf++;
				printk("ktest: not ok %s.%s\n", c->suite, c->name);
			} else {
				sp++;
				printk("ktest: ok %s.%s\n", c->suite, c->name);
			}
		}
		if (sp + sf)
			printk("ktest: suite %s %u passed, %u failed\n", suite, sp, sf);
		passed += sp;
		failed += sf;
	}
	printk("ktest: summary %u passed, %u failed\n", passed, failed);
	return failed ? 1 : 0;
}

void ktest_report(struct ktest *test, const char *name, bool ok)
{
	if (ok)
		test->passed++;
	else
		test->failed++;
	printk("ktest: %s %s.%s\n", ok ? "ok" : "not ok", test->suite, name);
}

int ktest_log_count(const char *needle)
{
	static char line[512];
	struct kmsg_dump_iter iter = { 0, 0 };
	size_t len;
	int n = 0;

	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[min(len, sizeof(line) - 1)] = 0;
		if (strstr(line, needle))
			n++;
	}
	return n;
}
