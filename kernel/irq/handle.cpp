// The architecture's interrupt entry into the interrupt core, and the
// per-action loop that runs a line's handlers.
#include "internals.h"
#include <telvo/irq_regs.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/sections.h>
#include <telvo/printk.h>
#include <telvo/random.h>
#include <telvo/sched.h>
#include <telvo/irqflags.h>
#include <telvo/kthread.h>

DEFINE_PER_CPU(struct pt_regs *, __irq_regs);

extern "C" {
void (*handle_arch_irq)(struct pt_regs *regs);
constinit atomic_t irq_err_count = ATOMIC_INIT(0);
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

extern "C" void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	// A dead thread leaves a one-shot line masked, as it must.
	if (action->thread->flags & TASKF_EXITING)
		return;
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	// Only the hard-interrupt path (IRQD_IRQ_INPROGRESS set) and the
	// one-shot completion, which waits for it to clear, write this word.
	desc->threads_oneshot |= action->thread_mask;
	atomic_inc(&desc->threads_active);
	wake_up_process(action->thread);
}

extern "C" irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc)
{
	unsigned int retval = IRQ_NONE;
	unsigned int irq = irq_desc_get_irq(desc);

	for (struct irqaction *action = desc->action; action; action = action->next) {
		irqreturn_t res = action->handler((int)irq, action->dev_id);
		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq, action->handler))
			local_irq_disable();
		if (res == IRQ_WAKE_THREAD) {
			if (!action->thread_fn) {
				if (!test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
					pr_warn("IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.",
						irq, action->name);
			} else {
				__irq_wake_thread(desc, action);
			}
		}
		retval |= res;
	}
	return (irqreturn_t)retval;
}

extern "C" irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = __handle_irq_event_percpu(desc);
	add_interrupt_randomness((int)irq_desc_get_irq(desc));
	if (!irq_settings_has(desc, IRQ_NO_DEBUG))
		note_interrupt(desc, retval);
	return retval;
}

extern "C" irqreturn_t handle_irq_event(struct irq_desc *desc) __no_thread_safety_analysis
{
	desc->istate &= ~IRQS_PENDING;
	irqd_add(desc, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);
	irqreturn_t ret = handle_irq_event_percpu(desc);
	raw_spin_lock(&desc->lock);
	irqd_del(desc, IRQD_IRQ_INPROGRESS);
	return ret;
}
