/*
 * Start-up probes for the boot-output tests: a parameter declared for the
 * device level, read by initcalls of the levels before and at it, and an
 * initcall that returns with interrupts off and the preemption count
 * raised, one that warns, and one that warns up to a warning limit, when
 * the command line asks for it; a panic notifier that says what it saw.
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
#include <telvo/panic.h>
#include <telvo/notifier.h>
#include <telvo/kernfs.h>
#include <telvo/sysfs.h>

namespace {
int startup_test_level6;
bool startup_test_imbalance;
bool startup_test_warn;
unsigned int startup_test_warn_limit;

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

// Warns until the limit panics: the last warning never returns.
int startup_test_warn_to_limit(void)
{
	warn_limit = startup_test_warn_limit;
	for (unsigned int i = 0; i < startup_test_warn_limit; i++)
		WARN(1, "startup-test: warning %u of %u\n", i + 1, startup_test_warn_limit);
	return 0;
}

int startup_test_panic_seen(struct notifier_block *nb, unsigned long event, void *text)
{
	(void)nb;
	pr_emerg("startup-test: panic notifier saw event %lu '%s'\n", event, static_cast<const char *>(text));
	return NOTIFY_DONE;
}

constinit struct notifier_block startup_test_panic_nb = { startup_test_panic_seen, nullptr, 0 };

int startup_test_panic_notifier(void)
{
	return atomic_notifier_chain_register(&panic_notifier_list, &startup_test_panic_nb);
}
} // namespace

__level_param_cb(startup_test_level6, &param_ops_int, &startup_test_level6, 0644, 6);
core_param(startup_test_imbalance, startup_test_imbalance, bool, 0644);
core_param(startup_test_warn, startup_test_warn, bool, 0644);
core_param(startup_test_warn_limit, startup_test_warn_limit, uint, 0644);
fs_initcall(startup_test_fs_probe);
device_initcall(startup_test_device_probe);
late_initcall(startup_test_imbalanced);
late_initcall(startup_test_warning);
late_initcall(startup_test_warn_to_limit);
core_initcall(startup_test_panic_notifier);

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

// Start-up replaced the fixed guard with random bytes.
KTEST(startup, stack_guard_is_random)
{
	KEXPECT_NE(__stack_chk_guard, 0x0a0dff00UL);
}

// Parameters with a mode have files under /sys/module, core ones in "kernel".
KTEST(startup, parameters_have_sysfs_files)
{
	struct {
		const char *path;
		umode_t mode;
	} cases[] = {
		{ "module/kernel/parameters/panic", 0644 },
		{ "module/kernel/parameters/startup_test_level6", 0644 },
		{ "module/kernel/parameters/pause_on_oops", 0644 },
		{ "module/kernel/parameters/ktest", 0 },
	};
	for (auto &c : cases) {
		struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, c.path);
		if (!c.mode) {
			KEXPECT_EQ(kn, nullptr);
		} else {
			KEXPECT_NE(kn, nullptr);
			if (kn)
				KEXPECT_EQ(kn->mode & 0777, c.mode);
		}
		kernfs_put(kn);
	}
}
