#pragma once
/*
 * Callbacks queued from any context, without a lock, to run soon: hard items
 * in hard-interrupt context, all others in the per-CPU "irq_work/%u" thread.
 */
#include <telvo/atomic.h>
#include <telvo/smp.h>
#include <telvo/rcuwait.h>

#define IRQ_WORK_PENDING 0x01
#define IRQ_WORK_BUSY 0x02
#define IRQ_WORK_CLAIMED (IRQ_WORK_PENDING | IRQ_WORK_BUSY)
#define IRQ_WORK_LAZY 0x04
#define IRQ_WORK_HARD_IRQ 0x08

// The first two words are a call-queue node, so the item can be sent to
// another CPU's call queue as it is.
struct irq_work {
	struct __call_single_node node;
	void (*func)(struct irq_work *);
	struct rcuwait irqwait;
};

#define __IRQ_WORK_INIT(_func, _flags) { .node = { .llist = { nullptr }, .u_flags = (_flags) }, .func = (_func), .irqwait = { nullptr } }
#define IRQ_WORK_INIT(_func) __IRQ_WORK_INIT(_func, 0)
#define IRQ_WORK_INIT_LAZY(_func) __IRQ_WORK_INIT(_func, IRQ_WORK_LAZY)
#define IRQ_WORK_INIT_HARD(_func) __IRQ_WORK_INIT(_func, IRQ_WORK_HARD_IRQ)

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	*work = (struct irq_work)IRQ_WORK_INIT(func);
}

static inline bool irq_work_is_pending(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_PENDING;
}

static inline bool irq_work_is_busy(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_BUSY;
}

static inline bool irq_work_is_hard(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_HARD_IRQ;
}

extern "C" {
// false if the work was already pending.
bool irq_work_queue(struct irq_work *work);
bool irq_work_queue_on(struct irq_work *work, int cpu);
// Waits until the work is no longer busy; may sleep.
void irq_work_sync(struct irq_work *work);
// Runs this CPU's hard work and wakes its thread for the rest.
void irq_work_run(void);
void irq_work_tick(void);
bool irq_work_needs_cpu(void);
// Runs one item (an irq_work behind an untyped pointer).
void irq_work_single(void *arg);
// The architecture's self-interrupt.
void arch_irq_work_raise(void);
bool arch_irq_work_has_interrupt(void);
}
