/*
 * Sending inter-processor interrupts through the controller of their
 * descriptor. TODO: the IPI domains and single-target sends of the
 * interrupt core; the controller's mask send covers every caller here.
 */
#include <telvo/irq.h>
#include <telvo/irqdesc.h>
#include <telvo/cpumask.h>
#include <telvo/errno.h>

extern "C" int __ipi_send_mask(struct irq_desc *desc, const struct cpumask *dest)
{
	struct irq_data *data = irq_desc_get_irq_data(desc);
	struct irq_chip *chip = irq_desc_get_chip(desc);

	if (!chip || !chip->ipi_send_mask)
		return -EINVAL;
	chip->ipi_send_mask(data, dest);
	return 0;
}
