// System-core operations: suspend last registered first, resume in
// registration order, shutdown last first.
#include <telvo/syscore_ops.h>
#include <telvo/suspend.h>
#include <telvo/mutex.h>
#include <telvo/guard.h>
#include <telvo/irqflags.h>
#include <telvo/init.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

namespace {
constinit LIST_HEAD(syscore_ops_list);
constinit DEFINE_MUTEX(syscore_ops_lock);
} // namespace

extern "C" void register_syscore_ops(struct syscore_ops *ops)
{
	Guard<struct mutex> guard(&syscore_ops_lock);
	list_add_tail(&ops->node, &syscore_ops_list);
}

extern "C" void unregister_syscore_ops(struct syscore_ops *ops)
{
	Guard<struct mutex> guard(&syscore_ops_lock);
	list_del(&ops->node);
}

// TODO: the suspend_resume trace events, with tracing.
// Runs with one CPU and interrupts off: the list is not locked.
extern "C" int syscore_suspend(void)
{
	struct syscore_ops *ops;
	int ret = 0;

	pr_debug("Checking wakeup interrupts\n");
	if (pm_wakeup_pending())
		return -EBUSY;

	WARN_ONCE(!irqs_disabled(), "Interrupts enabled before system core suspend.\n");

	list_for_each_entry_reverse(ops, &syscore_ops_list, node) {
		if (!ops->suspend)
			continue;
		pr_debug("Calling %pS\n", ops->suspend);
		ret = ops->suspend();
		if (ret) {
			pr_err("PM: System core suspend callback %pS failed.\n", ops->suspend);
			// Resume exactly those already suspended: the ones after it.
			list_for_each_entry_continue(ops, &syscore_ops_list, node)
				if (ops->resume)
					ops->resume();
			return ret;
		}
		WARN_ONCE(!irqs_disabled(), "Interrupts enabled after %pS\n", ops->suspend);
	}
	return 0;
}

extern "C" void syscore_resume(void)
{
	struct syscore_ops *ops;

	WARN_ONCE(!irqs_disabled(), "Interrupts enabled before system core resume.\n");
	list_for_each_entry(ops, &syscore_ops_list, node) {
		if (!ops->resume)
			continue;
		pr_debug("Calling %pS\n", ops->resume);
		ops->resume();
		WARN_ONCE(!irqs_disabled(), "Interrupts enabled after %pS\n", ops->resume);
	}
}

extern "C" void syscore_shutdown(void)
{
	struct syscore_ops *ops;

	Guard<struct mutex> guard(&syscore_ops_lock);
	list_for_each_entry_reverse(ops, &syscore_ops_list, node) {
		if (!ops->shutdown)
			continue;
		if (initcall_debug)
			pr_info("PM: Calling %pS\n", ops->shutdown);
		ops->shutdown();
	}
}
