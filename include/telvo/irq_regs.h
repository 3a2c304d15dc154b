#pragma once
// The register frame of the interrupt that this CPU is handling.
#include <telvo/percpu.h>

struct pt_regs;

DECLARE_PER_CPU(struct pt_regs *, __irq_regs);

static inline struct pt_regs *get_irq_regs(void)
{
	return this_cpu_read(__irq_regs);
}

static inline struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old_regs = this_cpu_read(__irq_regs);
	this_cpu_write(__irq_regs, new_regs);
	return old_regs;
}

extern "C" {
// The root interrupt handler: reads the interrupt controller and handles
// what is pending. Set once by the controller's driver.
extern void (*handle_arch_irq)(struct pt_regs *regs);
int set_handle_irq(void (*handle_irq)(struct pt_regs *regs));
void generic_handle_arch_irq(struct pt_regs *regs);
void irq_enter(void);
void irq_exit(void);
}
