/*
 * Workqueues: from queue_work on an idle per-CPU pool to the function's
 * first instruction, beside the hand-off to a dedicated kernel thread waiting
 * in schedule; and the cost per item of 10,000 items queued back to back.
 */
#include "kbench.h"
#include <telvo/workqueue.h>
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/err.h>

namespace {
volatile u32 started_at, delay_sum;
volatile unsigned long runs;
volatile bool handoff_stop;

int handoff_thread(void *data)
{
	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (handoff_stop)
			break;
		schedule();
		delay_sum += kbench_read_counter() - started_at;
		runs++;
	}
	__set_current_state(TASK_STATE_RUNNING);
	return 0;
}

void timed_fn(struct work_struct *work)
{
	delay_sum += kbench_read_counter() - started_at;
	runs++;
}

void count_fn(struct work_struct *work) { runs++; }
} // namespace

// Per wake-up: the time until the woken thread returns from schedule.
KBENCH_FLOOR(kthread_handoff, 0, 1000)
{
	struct task_struct *t;

	handoff_stop = false;
	t = kthread_run(handoff_thread, nullptr, "kbench-handoff");
	if (IS_ERR(t))
		return;
	for (int i = 0; i < 4; i++)
		schedule();
	delay_sum = 0;
	runs = 0;
	for (unsigned long i = 0; i < b->ops; i++) {
		started_at = kbench_read_counter();
		wake_up_process(t);
		while (runs <= i)
			schedule();
	}
	b->cycles = delay_sum;
	handoff_stop = true;
	(void)kthread_stop(t);
}

// Per item: the time from queue_work to the function's first instruction.
KBENCH(queue_work_to_function, kthread_handoff, 0, 1000)
{
	struct work_struct work;

	INIT_WORK(&work, timed_fn);
	delay_sum = 0;
	runs = 0;
	for (unsigned long i = 0; i < b->ops; i++) {
		started_at = kbench_read_counter();
		queue_work(system_wq, &work);
		while (runs <= i)
			schedule();
	}
	b->cycles = delay_sum;
	flush_work(&work);
}

// 10,000 items queued with the workers held off, then run: queueing and
// running per item.
KBENCH(queue_work_back_to_back, empty_loop, 0, 10000)
{
	static struct work_struct works[10000];
	unsigned long n = b->ops < 10000 ? b->ops : 10000;

	for (unsigned long i = 0; i < n; i++)
		INIT_WORK(&works[i], count_fn);
	runs = 0;
	kbench_start(b);
	preempt_disable();
	for (unsigned long i = 0; i < n; i++)
		queue_work(system_wq, &works[i]);
	preempt_enable();
	while (runs < n)
		schedule();
	kbench_stop(b);
	b->ops = n;
}
