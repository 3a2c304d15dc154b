// Resend of interrupts that arrived while their line was disabled.
#include "internals.h"
#include <telvo/errno.h>

/*
 * TODO: the software replay (bitmap and tasklet) and injection. Until then
 * a pending edge is re-raised by the chip's retrigger, and a chip that
 * cannot retrigger keeps the line marked pending instead of dropping it.
 */
extern "C" int check_irq_resend(struct irq_desc *desc, bool inject)
{
	// The hardware keeps a level asserted.
	if (irq_settings_has(desc, IRQ_LEVEL)) {
		desc->istate &= ~IRQS_PENDING;
		return -EINVAL;
	}
	if (desc->istate & IRQS_REPLAY)
		return -EBUSY;
	if (!(desc->istate & IRQS_PENDING) && !inject)
		return 0;
	struct irq_data *d = &desc->irq_data;
	int retriggered = d->chip->irq_retrigger ? d->chip->irq_retrigger(d) : irq_chip_retrigger_hierarchy(d);
	if (!retriggered)
		return -EINVAL;
	desc->istate &= ~IRQS_PENDING;
	desc->istate |= IRQS_REPLAY;
	return 0;
}
