/*
 * Work queued from any context without a lock. Hard items run in
 * hard-interrupt context (the self-interrupt, or the tick when there is
 * none); every other item runs in the per-CPU "irq_work/%u" thread, where it
 * may be preempted.
 */
#include <telvo/irq_work.h>
#include <telvo/percpu.h>
#include <telvo/cpumask.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include <telvo/sched.h>
#include <telvo/smpboot.h>
#include <telvo/tick.h>
#include <telvo/init.h>
#include <telvo/bug.h>

static constinit DEFINE_PER_CPU(struct llist_head, raised_list) = {};
static constinit DEFINE_PER_CPU(struct llist_head, lazy_list) = {};
static constinit DEFINE_PER_CPU(struct task_struct *, irq_workd) = {};

static void irq_work_wake(struct irq_work *entry);
static constinit DEFINE_PER_CPU(struct irq_work, irq_work_wakeup) = PER_CPU_INIT(IRQ_WORK_INIT_HARD(irq_work_wake));

/*
 * TODO: the IPI layer's self-interrupt. Until it exists there is none, and
 * hard work runs from the tick.
 */
extern "C" __weak void arch_irq_work_raise(void) {}
extern "C" __weak bool arch_irq_work_has_interrupt(void) { return false; }

static void wake_irq_workd(void)
{
	struct task_struct *tsk = this_cpu_read(irq_workd);

	if (!llist_empty(this_cpu_ptr(&lazy_list)) && tsk)
		wake_up_process(tsk);
}

static void irq_work_wake(struct irq_work *entry)
{
	(void)entry;
	wake_irq_workd();
}

// A full barrier: what the queuer wrote is seen by the function's run.
static bool irq_work_claim(struct irq_work *work)
{
	int oflags = atomic_fetch_or(IRQ_WORK_CLAIMED | CSD_TYPE_IRQ_WORK, &work->node.a_flags);

	return !(oflags & IRQ_WORK_PENDING);
}

// Claimed, preemption off.
static void __irq_work_queue_local(struct irq_work *work)
{
	unsigned int flags = (unsigned int)atomic_read(&work->node.a_flags);
	struct llist_head *list;
	bool raise;

	if (flags & IRQ_WORK_LAZY) {
		list = this_cpu_ptr(&lazy_list);
		// A running tick picks it up.
		raise = tick_nohz_tick_stopped();
	} else if (!(flags & IRQ_WORK_HARD_IRQ)) {
		list = this_cpu_ptr(&lazy_list);
		raise = true;
	} else {
		list = this_cpu_ptr(&raised_list);
		raise = true;
	}
	// Only the first item needs the interrupt: it runs the whole list.
	if (llist_add(&work->node.llist, list) && raise)
		arch_irq_work_raise();
}

extern "C" bool irq_work_queue(struct irq_work *work)
{
	if (!irq_work_claim(work))
		return false;
	preempt_disable();
	__irq_work_queue_local(work);
	preempt_enable();
	return true;
}

extern "C" bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	WARN_ON_ONCE(!cpu_online((unsigned int)cpu));
	if (!irq_work_claim(work))
		return false;

	preempt_disable();
	if (cpu != (int)smp_processor_id()) {
		WARN_ON_ONCE(in_nmi());
		if (!(atomic_read(&work->node.a_flags) & IRQ_WORK_HARD_IRQ)) {
			// The target's thread runs it; wake it through a hard item.
			if (llist_add(&work->node.llist, per_cpu_ptr(&lazy_list, cpu))) {
				struct irq_work *wake = per_cpu_ptr(&irq_work_wakeup, cpu);

				if (irq_work_claim(wake))
					__smp_call_single_queue(cpu, &wake->node.llist);
			}
		} else {
			__smp_call_single_queue(cpu, &work->node.llist);
		}
	} else {
		__irq_work_queue_local(work);
	}
	preempt_enable();
	return true;
}

extern "C" void irq_work_single(void *arg)
{
	struct irq_work *work = (struct irq_work *)arg;
	int flags;

	// From here on the item may be queued again; its run sees that.
	flags = atomic_read(&work->node.a_flags);
	flags &= ~IRQ_WORK_PENDING;
	atomic_set(&work->node.a_flags, flags);
	smp_mb();

	work->func(work);

	// Stays busy if it was claimed again while running.
	(void)atomic_cmpxchg(&work->node.a_flags, flags, flags & ~IRQ_WORK_BUSY);

	// The exchange above is a full barrier against irq_work_sync's
	// recording of itself, so no waiter is missed by looking first.
	if ((!(flags & IRQ_WORK_HARD_IRQ) || !arch_irq_work_has_interrupt()) && READ_ONCE(work->irqwait.task))
		rcuwait_wake_up(&work->irqwait);
}

// Newest first; the next link is read before a function may requeue its item.
static void irq_work_run_list(struct llist_head *list)
{
	struct llist_node *llnode = llist_del_all(list);
	struct llist_node *next;

	for (; llnode; llnode = next) {
		next = llnode->next;
		irq_work_single(container_of(llnode, struct irq_work, node.llist));
	}
}

extern "C" void irq_work_run(void)
{
	irq_work_run_list(this_cpu_ptr(&raised_list));
	wake_irq_workd();
}

extern "C" void irq_work_tick(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);

	if (!llist_empty(raised) && !arch_irq_work_has_interrupt())
		irq_work_run_list(raised);
	wake_irq_workd();
}

extern "C" bool irq_work_needs_cpu(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);
	struct llist_head *lazy = this_cpu_ptr(&lazy_list);

	if ((llist_empty(raised) || arch_irq_work_has_interrupt()) && llist_empty(lazy))
		return false;
	// All work should have been flushed before the CPU went offline.
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	return true;
}

extern "C" void irq_work_sync(struct irq_work *work)
{
	WARN_ON_ONCE(irqs_disabled());

	if (!irq_work_is_hard(work) || !arch_irq_work_has_interrupt()) {
		rcuwait_wait_event(&work->irqwait, !irq_work_is_busy(work), TASK_STATE_UNINTERRUPTIBLE);
		return;
	}
	while (irq_work_is_busy(work))
		cpu_relax();
}

static void run_irq_workd(unsigned int cpu)
{
	(void)cpu;
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

static void irq_workd_setup(unsigned int cpu)
{
	(void)cpu;
	sched_set_fifo_low(current);
}

static int irq_workd_should_run(unsigned int cpu)
{
	(void)cpu;
	return !llist_empty(this_cpu_ptr(&lazy_list));
}

static struct smp_hotplug_thread irqwork_threads = {
	.store = &irq_workd,
	.list = {},
	.thread_should_run = irq_workd_should_run,
	.thread_fn = run_irq_workd,
	.create = nullptr,
	.setup = irq_workd_setup,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "irq_work/%u",
};

static __init int irq_work_init_threads(void)
{
	BUG_ON(smpboot_register_percpu_thread(&irqwork_threads));
	return 0;
}
early_initcall(irq_work_init_threads);
