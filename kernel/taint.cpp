/*
 * Taint and warning counts: the marks a kernel gathers when its state can
 * no longer be fully trusted, and the settings that turn them into a panic.
 */
#include <telvo/panic.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/atomic.h>
#include <telvo/debug_locks.h>
#include <telvo/init.h>
#include <telvo/moduleparam.h>
#include <telvo/kstrtox.h>
#include <telvo/errno.h>
#include <telvo/bitops.h>

extern "C" {
// One bit per taint flag; bits are never cleared.
unsigned long tainted_mask;
// Taint bits that panic when set; with nousertaint user space may not set them.
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
// Kernel parameter "panic_on_warn" and sysctl "warn_limit" (0: no limit).
int panic_on_warn;
unsigned int warn_limit;
// Warnings so far.
atomic_t warn_count = ATOMIC_INIT(0);
}
core_param(panic_on_warn, panic_on_warn, int, 0644);

namespace {
constexpr unsigned long TAINT_FLAGS_MASK = (1UL << TAINT_FLAGS_COUNT) - 1;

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

extern "C" void check_panic_on_warn(const char *origin)
{
	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);
	unsigned int count = (unsigned int)atomic_inc_return(&warn_count);
	if (warn_limit && count >= warn_limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, warn_limit);
}
