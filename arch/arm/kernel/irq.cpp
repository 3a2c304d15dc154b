// Interrupt glue of the architecture layer.
#include <telvo/percpu.h>
#include <asm/traps.h>
#include <telvo/irq.h>
#include <telvo/irqchip.h>
#include <telvo/init.h>

/*
 * Top of each CPU's 8 KiB interrupt stack, used by the exception entry.
 * TODO: init_IRQ allocates the stacks; until it runs the entry code handles
 * interrupts on the stack they arrive on.
 */
DEFINE_PER_CPU(unsigned long, irq_stack_ptr);

// The machine records carry no interrupt count, so the 16 legacy numbers.
extern "C" int arch_probe_nr_irqs(void)
{
	nr_irqs = NR_IRQS;
	return (int)nr_irqs;
}

// The machine records have no interrupt hook of their own: the device tree's controllers.
extern "C" void __init init_IRQ(void)
{
	irqchip_init();
}
