/*
 * Wake-up: from try_to_wake_up of a sleeping FIFO 90 kernel thread to the
 * thread's first instruction after its schedule, and the whole round
 * (wake, switch in, sleep, switch back) beside a call. A switch between
 * two kernel threads through schedule beside the bare register switch.
 */
#include "kbench.h"
#include <telvo/sched.h>
#include <telvo/kthread.h>
#include <telvo/sched/syscalls.h>
#include <telvo/err.h>
#include <telvo/sched/task.h>
#include <telvo/hrtimer.h>
#include <telvo/timekeeping.h>
#include <telvo/interrupt.h>
#include <telvo/printk.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/irqflags.h>
#include "kernel/sched/sched.h"

namespace {
volatile u32 woken_at, wake_sum;
volatile unsigned long wakes;
volatile bool sleeper_stop;

int fifo_sleeper(void *unused)
{
	(void)unused;
	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (sleeper_stop)
			break;
		schedule();
		wake_sum += kbench_read_counter() - woken_at;
		wakes++;
	}
	__set_current_state(TASK_STATE_RUNNING);
	return 0;
}

// Started asleep; null when no thread could be made.
struct task_struct *start_sleeper(void)
{
	struct sched_param sp = { .sched_priority = 90 };

	sleeper_stop = false;
	wakes = 0;
	wake_sum = 0;
	struct task_struct *t = kthread_create(fifo_sleeper, nullptr, "kbench-wake");
	if (IS_ERR(t))
		return nullptr;
	(void)sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
	get_task_struct(t);
	wake_up_process(t);
	// Above this task: it ran up to its first sleep already.
	while (READ_ONCE(t->__state) == TASK_STATE_RUNNING)
		schedule();
	return t;
}

void wake_rounds(struct task_struct *t, unsigned long ops)
{
	for (unsigned long i = 0; i < ops; i++) {
		woken_at = kbench_read_counter();
		wake_up_process(t);
		while (wakes <= i)
			schedule();
	}
}

void stop_sleeper(struct task_struct *t)
{
	sleeper_stop = true;
	(void)kthread_stop(t);
	put_task_struct(t);
}
} // namespace

// Per wake: until the woken FIFO thread runs.
KBENCH(wake_fifo_to_first_instruction, empty_loop, 0, 10000)
{
	struct task_struct *t = start_sleeper();

	if (!t)
		return;
	wake_rounds(t, b->ops);
	b->cycles = wake_sum;
	stop_sleeper(t);
}

// Per wake: the woken thread runs and sleeps again, back to the waker.
KBENCH(wake_fifo_round_trip, call, 0, 10000)
{
	struct task_struct *t = start_sleeper();

	if (!t)
		return;
	kbench_start(b);
	wake_rounds(t, b->ops);
	kbench_stop(b);
	stop_sleeper(t);
}

namespace {

/*
 * A FIFO 90 thread sleeping to the next millisecond on a hard
 * high-resolution timer, while a fair hog spins and keeps raising a
 * softirq: how late it wakes, in nanoseconds of (virtual) time.
 */
struct {
	volatile bool stop;
	volatile bool done;
	unsigned long rounds;
	s64 worst, sum;
	volatile unsigned long softirqs;
} periodic;

void periodic_softirq(struct softirq_action *h)
{
	(void)h;
	periodic.softirqs++;
}

int periodic_sleeper(void *unused)
{
	(void)unused;
	ktime_t next = ktime_get();

	for (unsigned long i = 0; i < periodic.rounds; i++) {
		next += NSEC_PER_MSEC;
		set_current_state(TASK_STATE_UNINTERRUPTIBLE);
		(void)schedule_hrtimeout(&next, HRTIMER_MODE_ABS_HARD);
		s64 late = ktime_get() - next;
		periodic.sum += late;
		if (late > periodic.worst)
			periodic.worst = late;
	}
	periodic.done = true;
	return 0;
}

int periodic_hog(void *unused)
{
	(void)unused;
	// The bench thread idles: the hog ends when the sleeper is done.
	while (!periodic.stop && !periodic.done) {
		for (int i = 0; i < 1000; i++)
			cpu_relax();
		raise_softirq(IRQ_POLL_SOFTIRQ);
	}
	return 0;
}

} // namespace

// Per round: the wake-up latency in nanoseconds (the spread is printed).
KBENCH(periodic_fifo_wake_latency_ns, empty_loop, 0, 200)
{
	struct sched_param sp = { .sched_priority = 90 };

	periodic.stop = false;
	periodic.done = false;
	periodic.rounds = b->ops;
	periodic.worst = 0;
	periodic.sum = 0;
	open_softirq(IRQ_POLL_SOFTIRQ, periodic_softirq);
	// The sleeper first: this (idle) thread gets no CPU once the hog runs.
	struct task_struct *t = kthread_create(periodic_sleeper, nullptr, "kbench-periodic");
	if (IS_ERR(t))
		goto out;
	(void)sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
	wake_up_process(t);
	if (IS_ERR(kthread_run(periodic_hog, nullptr, "kbench-hog")))
		periodic.stop = true;
	while (!periodic.done)
		schedule();
	pr_info("kbench: # periodic_fifo_wake_latency_ns avg %lld max %lld softirqs %lu\n",
		(long long)(periodic.sum / (s64)(b->ops ? b->ops : 1)), (long long)periodic.worst, periodic.softirqs);
out:
	b->cycles = (u32)periodic.sum;
	open_softirq(IRQ_POLL_SOFTIRQ, nullptr);
}

namespace {

/*
 * Two FIFO 90 kernel threads handing the CPU to each other: each wakes the
 * other and sleeps, so every hand-over is one switch through schedule.
 */
struct {
	struct task_struct *side[2];
	unsigned long ops;
	volatile unsigned long switches;
	volatile bool done;
} pingpong;

int pingpong_side(void *arg)
{
	int me = (int)(unsigned long)arg;

	// Both exist before either hands over.
	set_current_state(TASK_STATE_INTERRUPTIBLE);
	schedule();
	while (pingpong.switches < pingpong.ops) {
		pingpong.switches++;
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		wake_up_process(pingpong.side[!me]);
		schedule();
	}
	pingpong.done = true;
	wake_up_process(pingpong.side[!me]);
	return 0;
}

} // namespace

namespace {

/*
 * The bare switch: this task and a stand-in task with its own stack hand
 * the CPU to each other through __switch_to alone, interrupts off (the
 * stand-in is no schedulable task).
 */
struct task_struct *bare[2];
unsigned char bare_stack[2048] __aligned(16);

[[noreturn]] void bare_side(struct task_struct *prev)
{
	(void)prev;
	for (;;)
		(void)__switch_to(bare[1], &bare[1]->thread_info, &bare[0]->thread_info);
}

} // namespace

// Per switch: half of a round trip through __switch_to.
KBENCH_FLOOR(bare_switch_to, 0, 10000)
{
	unsigned long flags;

	bare[0] = current;
	bare[1] = static_cast<struct task_struct *>(kzalloc(sizeof(struct task_struct), GFP_KERNEL));
	if (!bare[1])
		return;
	bare[1]->thread_info = current->thread_info;
	memset(&bare[1]->thread_info.cpu_context, 0, sizeof(bare[1]->thread_info.cpu_context));
	bare[1]->thread_info.cpu_context.sp = (u32)(unsigned long)(bare_stack + sizeof(bare_stack));
	bare[1]->thread_info.cpu_context.pc = (u32)(unsigned long)bare_side;
	local_irq_save(flags);
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i += 2)
		(void)__switch_to(bare[0], &bare[0]->thread_info, &bare[1]->thread_info);
	kbench_stop(b);
	local_irq_restore(flags);
	kfree(bare[1]);
}

// Per switch between two kernel threads, through schedule.
KBENCH(kthread_switch_through_schedule, bare_switch_to, 0, 10000)
{
	struct sched_param sp = { .sched_priority = 90 };

	pingpong.ops = b->ops;
	pingpong.switches = 0;
	pingpong.done = false;
	for (int i = 0; i < 2; i++) {
		struct task_struct *t = kthread_create(pingpong_side, (void *)(unsigned long)i, "kbench-pp%d", i);
		if (IS_ERR(t))
			return;
		(void)sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
		get_task_struct(t);
		pingpong.side[i] = t;
		wake_up_process(t);
		// Above this task: it ran up to its first sleep already.
		while (READ_ONCE(t->__state) == TASK_STATE_RUNNING)
			schedule();
	}
	kbench_start(b);
	wake_up_process(pingpong.side[0]);
	while (!pingpong.done)
		schedule();
	kbench_stop(b);
	for (int i = 0; i < 2; i++) {
		(void)kthread_stop(pingpong.side[i]);
		put_task_struct(pingpong.side[i]);
	}
}
