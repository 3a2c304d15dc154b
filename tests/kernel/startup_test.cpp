/*
 * Start-up probes for the boot-output tests: a parameter declared for the
 * device level, read by initcalls of the levels before and at it, and an
 * initcall that returns with interrupts off and the preemption count
 * raised, and one that warns, when the command line asks for it.
 */
#include "ktest.h"
#include <telvo/init.h>
#include <telvo/moduleparam.h>
#include <telvo/printk.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include <telvo/bug.h>
#include <telvo/extable.h>
#include <telvo/system_state.h>

namespace {
int startup_test_level6;
bool startup_test_imbalance;
bool startup_test_warn;

int startup_test_fs_probe(void)
{
	pr_info("startup-test: level fs sees startup_test_level6=%d\n", startup_test_level6);
	return 0;
}

int startup_test_device_probe(void)
{
	pr_info("startup-test: level device sees startup_test_level6=%d\n", startup_test_level6);
	return 0;
}

int startup_test_imbalanced(void)
{
	if (startup_test_imbalance) {
		local_irq_disable();
		preempt_count_add(1);
	}
	return 0;
}

int startup_test_warning(void)
{
	WARN(startup_test_warn, "startup-test: a warning on request\n");
	return 0;
}
} // namespace

__level_param_cb(startup_test_level6, &param_ops_int, &startup_test_level6, 0644, 6);
core_param(startup_test_imbalance, startup_test_imbalance, bool, 0644);
core_param(startup_test_warn, startup_test_warn, bool, 0644);
fs_initcall(startup_test_fs_probe);
device_initcall(startup_test_device_probe);
late_initcall(startup_test_imbalanced);
late_initcall(startup_test_warning);

// Start-up code counts as kernel text only until init memory is freed.
KTEST(startup, init_text_is_core_text_only_while_booting)
{
	unsigned long init_fn = (unsigned long)&do_one_initcall;
	unsigned long core_fn = (unsigned long)&parse_args;
	enum system_states saved = system_state;
	KEXPECT_EQ(system_state, SYSTEM_RUNNING);
	KEXPECT_EQ(core_kernel_text(init_fn), 0);
	KEXPECT_EQ(core_kernel_text(core_fn), 1);
	system_state = SYSTEM_SCHEDULING;
	KEXPECT_EQ(core_kernel_text(init_fn), 1);
	system_state = SYSTEM_FREEING_INITMEM;
	KEXPECT_EQ(core_kernel_text(init_fn), 0);
	system_state = saved;
}
