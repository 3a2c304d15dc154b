#pragma once
/*
 * Interrupt descriptors as the rest of the kernel sees them.
 *
 * TODO: the interrupt core (descriptors, flow handlers, chips, actions,
 * affinity, threads). Until it is built an interrupt number only records
 * its domain, hardware number and trigger type.
 */
#include <telvo/types.h>

typedef unsigned long irq_hw_number_t;

struct irq_domain;

// Trigger types: the low four bits of an interrupt's state.
enum {
	IRQ_TYPE_NONE = 0x00000000,
	IRQ_TYPE_EDGE_RISING = 0x00000001,
	IRQ_TYPE_EDGE_FALLING = 0x00000002,
	IRQ_TYPE_EDGE_BOTH = IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING,
	IRQ_TYPE_LEVEL_HIGH = 0x00000004,
	IRQ_TYPE_LEVEL_LOW = 0x00000008,
	IRQ_TYPE_LEVEL_MASK = IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH,
	IRQ_TYPE_SENSE_MASK = 0x0000000f,
	IRQ_TYPE_DEFAULT = IRQ_TYPE_SENSE_MASK,
};

// State bit: the trigger type has been set.
#define IRQD_DEFAULT_TRIGGER_SET (1u << 25)

#define NR_IRQS 1024

struct irq_data {
	unsigned int irq;
	irq_hw_number_t hwirq;
	struct irq_domain *domain;
	unsigned int state_use_accessors;
};

extern "C" struct irq_data *irq_get_irq_data(unsigned int irq);

static inline unsigned int irqd_get_trigger_type(const struct irq_data *d)
{
	return d->state_use_accessors & IRQ_TYPE_SENSE_MASK;
}

static inline void irqd_set_trigger_type(struct irq_data *d, unsigned int type)
{
	d->state_use_accessors &= ~IRQ_TYPE_SENSE_MASK;
	d->state_use_accessors |= type & IRQ_TYPE_SENSE_MASK;
	d->state_use_accessors |= IRQD_DEFAULT_TRIGGER_SET;
}

static inline unsigned int irq_get_trigger_type(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	return d ? irqd_get_trigger_type(d) : 0;
}
