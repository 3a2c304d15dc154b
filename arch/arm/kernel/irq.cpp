// Interrupt glue of the architecture layer.
#include <telvo/percpu.h>
#include <asm/traps.h>

/*
 * Top of each CPU's 8 KiB interrupt stack, used by the exception entry.
 * TODO: init_IRQ allocates the stacks; until it runs the entry code handles
 * interrupts on the stack they arrive on.
 */
DEFINE_PER_CPU(unsigned long, irq_stack_ptr);
