/*
 * CPU power-management notifiers.
 * TODO: cpu_pm_enter/exit and the cluster calls, once idle and suspend
 * power CPUs down; until then the chain is only registered with.
 */
#include <telvo/cpu_pm.h>

namespace {
constinit struct atomic_notifier_head cpu_pm_notifier = ATOMIC_NOTIFIER_INIT(cpu_pm_notifier);
}

extern "C" int cpu_pm_register_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&cpu_pm_notifier, nb);
}

extern "C" int cpu_pm_unregister_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&cpu_pm_notifier, nb);
}
