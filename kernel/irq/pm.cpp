// Interrupts across system suspend.
#include "internals.h"

// TODO: suspend and resume of lines; until then only the per-line counts.
extern "C" void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions++;
	if (action->flags & IRQR_FORCE_RESUME)
		desc->force_resume_depth++;
	if (action->flags & IRQR_NO_SUSPEND)
		desc->no_suspend_depth++;
	else if (action->flags & IRQR_COND_SUSPEND)
		desc->cond_suspend_depth++;
}

extern "C" void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions--;
	if (action->flags & IRQR_FORCE_RESUME)
		desc->force_resume_depth--;
	if (action->flags & IRQR_NO_SUSPEND)
		desc->no_suspend_depth--;
	else if (action->flags & IRQR_COND_SUSPEND)
		desc->cond_suspend_depth--;
}

// Nothing is armed for wake-up before suspend exists.
extern "C" bool irq_pm_check_wakeup(struct irq_desc *desc) { return false; }
