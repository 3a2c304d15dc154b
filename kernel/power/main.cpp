/*
 * The power-management notifier chain.
 * TODO: suspend, hibernation and the freezer, which call the chain; until
 * they exist blocks are only registered.
 */
#include <telvo/suspend.h>

static BLOCKING_NOTIFIER_HEAD(pm_chain_head);

extern "C" int register_pm_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&pm_chain_head, nb);
}

extern "C" int unregister_pm_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&pm_chain_head, nb);
}
