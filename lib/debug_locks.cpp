// Lock debugging stays on until the first problem it reports.
#include <telvo/debug_locks.h>
#include <telvo/atomic.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/system_state.h>

extern "C" {
int debug_locks = 1;
int debug_locks_silent;
unsigned int lock_rule_breaks;
#if defined(__arm__) && defined(CONFIG_DEBUG_LOCKING)
unsigned int early_irqs_off_depth;
#endif
}

// 1 when this call turned debugging off and the console is made verbose
// for the report that follows.
extern "C" int debug_locks_off(void)
{
	if (debug_locks && xchg(&debug_locks, 0)) {
		if (!debug_locks_silent) {
			console_verbose();
			return 1;
		}
	}
	return 0;
}

// Counts the broken rule; true when it is the one to report.
static bool lock_rule_broken(void)
{
	__atomic_add_fetch(&lock_rule_breaks, 1, __ATOMIC_RELAXED);
	return debug_locks_off();
}

static bool irqs_off_by_code(void)
{
	if (!irqs_disabled())
		return false;
#if defined(__arm__) && defined(CONFIG_DEBUG_LOCKING)
	if (early_boot_irqs_disabled)
		return early_irqs_off_depth != 0;
#endif
	return true;
}

extern "C" void sleeping_lock_check(const char *name)
{
	const char *where;

	if (in_nmi() || in_hardirq())
		where = "in interrupt";
	else if (preempt_count() & PREEMPT_MASK)
		where = "under a raw spinlock";
	else if (irqs_off_by_code())
		where = "with interrupts off";
	else
		return;
	if (lock_rule_broken())
		WARN(1, "sleeping lock %s taken %s\n", name, where);
}

extern "C" void lock_not_held(const char *expr)
{
	if (lock_rule_broken())
		WARN(1, "lock %s not held\n", expr);
}
