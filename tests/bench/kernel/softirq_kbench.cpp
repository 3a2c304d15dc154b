/*
 * Bottom halves: an off/on pair with nothing pending beside a preemption
 * off/on pair, and the way from raising a softirq to its handler in
 * ksoftirqd.
 */
#include "kbench.h"
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/interrupt.h>
#include <telvo/sched.h>

KBENCH_FLOOR(preempt_pair, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		preempt_disable();
		preempt_enable();
	}
	kbench_stop(b);
}

KBENCH(local_bh_pair, preempt_pair, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		local_bh_disable();
		local_bh_enable();
	}
	kbench_stop(b);
}

namespace {
volatile u32 raised_at, handler_sum;
volatile unsigned long handler_runs;

void bench_action(struct softirq_action *h)
{
	(void)h;
	handler_sum += kbench_read_counter() - raised_at;
	handler_runs++;
}
} // namespace

// Per raise: the time until the handler starts in ksoftirqd.
KBENCH(softirq_raise_to_ksoftirqd, empty_loop, 0, 1000)
{
	open_softirq(IRQ_POLL_SOFTIRQ, bench_action);
	handler_sum = 0;
	handler_runs = 0;
	for (unsigned long i = 0; i < b->ops; i++) {
		raised_at = kbench_read_counter();
		raise_softirq(IRQ_POLL_SOFTIRQ);
		while (handler_runs <= i)
			schedule();
	}
	b->cycles = handler_sum;
	open_softirq(IRQ_POLL_SOFTIRQ, nullptr);
}
