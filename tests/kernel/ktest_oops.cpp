// Surviving an oops provoked on purpose: the end of the task that die
// would bring goes back to the recovery point instead.
#include "ktest_oops.h"
#include <telvo/kernel.h>
#include <telvo/string.h>
#include <telvo/kmsg_dump.h>
#include <telvo/panic.h>
#include <telvo/debug_locks.h>
#include <telvo/console.h>
#include <telvo/printk.h>
#include <telvo/test_hooks.h>

namespace {
struct {
	struct ktest_jmp_buf jb;
	bool armed;
} oops_catch;
} // namespace

u64 oops_log_start;
unsigned long oops_taint;
int oops_signr;

int log_count_from(u64 start, const char *needle)
{
	static char line[1024];
	struct kmsg_dump_iter iter = { start, 0 };
	size_t len;
	int count = 0;

	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[min(len, sizeof(line) - 1)] = 0;
		if (strstr(line, needle))
			count++;
	}
	return count;
}

bool log_has_from(u64 start, const char *needle)
{
	return log_count_from(start, needle) > 0;
}

u64 log_next_seq(void)
{
	struct kmsg_dump_iter iter;
	kmsg_dump_rewind(&iter);
	return iter.next_seq;
}

bool expect_oops(void (*fn)(void *), void *arg)
{
	int saved_printk[4];
	memcpy(saved_printk, console_printk, sizeof(saved_printk));
	int saved_oops_in_progress = oops_in_progress;
	int saved_debug_locks = debug_locks;
	unsigned long saved_taint = tainted_mask;
	volatile bool oopsed = false;

	printk("ktest: expect oops\n");
	oops_log_start = log_next_seq();
	if (ktest_setjmp(&oops_catch.jb) == 0) {
		oops_catch.armed = true;
		fn(arg);
		oops_catch.armed = false;
	} else {
		oopsed = true;
	}
	// The fault paths that never returned leave this raised.
	oops_in_progress = saved_oops_in_progress;
	debug_locks = saved_debug_locks;
	memcpy(console_printk, saved_printk, sizeof(saved_printk));
	printk("ktest: oops done\n");
	// Later reports of other tests do not show this one's taint.
	oops_taint = tainted_mask;
	tainted_mask = saved_taint;
	return oopsed;
}

bool oops_log_has(const char *needle)
{
	return log_has_from(oops_log_start, needle);
}

extern "C" void ktest_task_dead(int signr)
{
	if (!oops_catch.armed)
		return;
	oops_catch.armed = false;
	oops_signr = signr;
	ktest_longjmp(&oops_catch.jb, 1);
}
