// The architecture's interrupt entry into the interrupt core.
#include <telvo/irq_regs.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/sections.h>

DEFINE_PER_CPU(struct pt_regs *, __irq_regs);

extern "C" {
void (*handle_arch_irq)(struct pt_regs *regs);
}

extern "C" int set_handle_irq(void (*handle_irq)(struct pt_regs *regs))
{
	if (handle_arch_irq)
		return -EBUSY;
	handle_arch_irq = handle_irq;
	return 0;
}

// In the interrupt-entry text: stack traces taken inside an interrupt end
// here, so they do not differ by whatever the interrupt hit.
extern "C" void __irq_entry generic_handle_arch_irq(struct pt_regs *regs)
{
	irq_enter();
	struct pt_regs *old_regs = set_irq_regs(regs);
	// An interrupt with no controller driver to take it would come back
	// for ever.
	if (!handle_arch_irq)
		panic("IRQ taken without a root IRQ handler");
	handle_arch_irq(regs);
	set_irq_regs(old_regs);
	irq_exit();
}
