// Work queued from any context, run soon after on the same CPU.
#include <telvo/irq_work.h>
#include <telvo/percpu.h>
#include <telvo/irqflags.h>

/*
 * TODO: raise a self-interrupt (or wait for the next tick for lazy work) to
 * run the list; until interrupts are handled the work runs at the next
 * irq_work_run() of its CPU.
 */
static DEFINE_PER_CPU(struct irq_work *, irq_work_list);

extern "C" bool irq_work_queue(struct irq_work *work)
{
	int old = atomic_fetch_or(IRQ_WORK_PENDING, &work->flags);
	if (old & IRQ_WORK_PENDING)
		return false;

	unsigned long flags;
	local_irq_save(flags);
	struct irq_work **head = this_cpu_ptr(&irq_work_list);
	work->next = *head;
	*head = work;
	local_irq_restore(flags);
	return true;
}

extern "C" void irq_work_run(void)
{
	unsigned long flags;
	local_irq_save(flags);
	struct irq_work **head = this_cpu_ptr(&irq_work_list);
	struct irq_work *list = *head;
	*head = nullptr;
	local_irq_restore(flags);

	while (list) {
		struct irq_work *work = list;
		list = work->next;
		atomic_or(IRQ_WORK_BUSY, &work->flags);
		atomic_and(~IRQ_WORK_PENDING, &work->flags);
		work->func(work);
		atomic_and(~IRQ_WORK_BUSY, &work->flags);
	}
}
