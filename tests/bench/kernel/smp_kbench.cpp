/*
 * Migrate-disable sections (every sleeping-spinlock section is one) beside
 * a preemption off/on pair: nested (one count) and outermost (the pinned
 * count and the lazy count too). A stopper round trip, and the way from
 * queueing an irq_work item to its function in the "irq_work/%u" thread.
 */
#include "kbench.h"
#include <telvo/preempt.h>
#include <telvo/irq_work.h>
#include <telvo/stop_machine.h>
#include <telvo/sched.h>
#include <telvo/irqflags.h>

KBENCH(migrate_pair_nested, preempt_pair, 0, 10000)
{
	migrate_disable();
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		migrate_disable();
		migrate_enable();
	}
	kbench_stop(b);
	migrate_enable();
}

KBENCH(migrate_pair_outermost, preempt_pair, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		migrate_disable();
		migrate_enable();
	}
	kbench_stop(b);
}

namespace {
int stop_nothing(void *arg)
{
	(void)arg;
	return 0;
}

volatile u32 queued_at, work_sum;
volatile unsigned long work_runs;

void bench_work(struct irq_work *w)
{
	(void)w;
	work_sum += kbench_read_counter() - queued_at;
	work_runs++;
}
} // namespace

KBENCH(stop_one_cpu_round_trip, empty_loop, 0, 1000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		(void)stop_one_cpu(0, stop_nothing, nullptr);
	kbench_stop(b);
}

/*
 * Per item: the time until its function starts in the thread, woken as the
 * self-interrupt's handler would (none is wired yet; the tick would do it,
 * and the Cortex-A9 tile has no tick).
 */
KBENCH(irq_work_queue_to_thread, empty_loop, 0, 100)
{
	static struct irq_work work;

	init_irq_work(&work, bench_work);
	work_sum = 0;
	work_runs = 0;
	for (unsigned long i = 0; i < b->ops; i++) {
		queued_at = kbench_read_counter();
		(void)irq_work_queue(&work);
		local_irq_disable();
		irq_work_run();
		local_irq_enable();
		while (work_runs <= i)
			schedule();
	}
	b->cycles = work_sum;
}
