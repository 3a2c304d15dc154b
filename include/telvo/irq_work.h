#pragma once
// Callbacks queued from any context to run soon on the same CPU.
#include <telvo/atomic.h>

#define IRQ_WORK_PENDING 0x01
#define IRQ_WORK_BUSY 0x02
#define IRQ_WORK_LAZY 0x04

struct irq_work {
	atomic_t flags;
	struct irq_work *next;
	void (*func)(struct irq_work *);
};

#define IRQ_WORK_INIT_LAZY(_func) { ATOMIC_INIT(IRQ_WORK_LAZY), nullptr, (_func) }

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	atomic_set(&work->flags, 0);
	work->next = nullptr;
	work->func = func;
}

extern "C" {
// false if the work was already pending.
bool irq_work_queue(struct irq_work *work);
// Runs the work pending on this CPU.
void irq_work_run(void);
}
