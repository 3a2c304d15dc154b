/*
 * Start-up probes for the boot-output tests: a parameter declared for the
 * device level, read by initcalls of the levels before and at it, and an
 * initcall that returns with interrupts off and the preemption count
 * raised when the command line asks for it.
 */
#include "ktest.h"
#include <telvo/init.h>
#include <telvo/moduleparam.h>
#include <telvo/printk.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>

namespace {
int startup_test_level6;
bool startup_test_imbalance;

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
} // namespace

__level_param_cb(startup_test_level6, &param_ops_int, &startup_test_level6, 0644, 6);
core_param(startup_test_imbalance, startup_test_imbalance, bool, 0644);
fs_initcall(startup_test_fs_probe);
device_initcall(startup_test_device_probe);
late_initcall(startup_test_imbalanced);
