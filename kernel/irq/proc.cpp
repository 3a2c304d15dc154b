// The /proc/irq directories.
#include "internals.h"

// TODO: /proc/irq/N and its files; until then there are none to make.
extern "C" void register_handler_proc(unsigned int irq, struct irqaction *action) {}
extern "C" void unregister_handler_proc(unsigned int irq, struct irqaction *action) {}
extern "C" void unregister_irq_proc(unsigned int irq, struct irq_desc *desc) {}
