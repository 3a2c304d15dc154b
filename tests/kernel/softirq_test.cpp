/*
 * Softirqs in task context: where a raised vector runs (at the outermost
 * bottom-half enable, in ksoftirqd, in ktimers), the restart budget, the
 * interrupt-exit wake-ups, and tasklets. The suite runs on the boot task,
 * the idle task: a thread it wakes runs at the next preemption point.
 */
#include "ktest.h"
#include <telvo/hrtimer.h>
#include "kernel/time/tick-internal.h"
#include "ktest_oops.h"
#include <telvo/interrupt.h>
#include <telvo/bottom_half.h>
#include <telvo/sched.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include <telvo/string.h>

namespace {

// A vector nobody else uses in this image.
constexpr unsigned int TEST_VEC = IRQ_POLL_SOFTIRQ;

struct vec_log {
	volatile int runs;
	struct task_struct *where[32];
	// Raise again while fewer runs than this.
	volatile int reraise_until;
	unsigned int vec;
};
struct vec_log vl;

void test_action(struct softirq_action *h)
{
	(void)h;
	if (vl.runs < 32)
		vl.where[vl.runs] = current;
	vl.runs++;
	if (vl.runs < vl.reraise_until)
		__raise_softirq_irqoff(vl.vec);
}

void run_others(void)
{
	for (int i = 0; i < 4; i++)
		schedule();
}

// Installs the test handler on vec for the scope.
struct test_vector {
	unsigned int vec;
	void (*saved)(struct softirq_action *);
	explicit test_vector(unsigned int v, void (*saved_action)(struct softirq_action *)) : vec(v), saved(saved_action)
	{
		vl = {};
		vl.vec = v;
		open_softirq((int)v, test_action);
	}
	~test_vector() { open_softirq((int)vec, saved); }
};

} // namespace

KTEST(softirq, threads_exist_with_their_policies)
{
	struct task_struct *k = per_cpu(ksoftirqd, 0), *t = per_cpu(timersd, 0);

	KASSERT_TRUE(k != nullptr);
	KASSERT_TRUE(t != nullptr);
	KEXPECT_EQ(strcmp(k->comm, "ksoftirqd/0"), 0);
	KEXPECT_EQ(strcmp(t->comm, "ktimers/0"), 0);
	KEXPECT_EQ(k->policy, (unsigned int)SCHED_NORMAL);
	KEXPECT_EQ(k->prio, DEFAULT_PRIO);
	KEXPECT_EQ(t->policy, (unsigned int)SCHED_FIFO);
	KEXPECT_EQ(t->rt_priority, 1U);
	KEXPECT_EQ(t->prio, MAX_RT_PRIO - 2);
	KEXPECT_EQ(strcmp(softirq_to_name[HRTIMER_SOFTIRQ], "HRTIMER"), 0);
	KEXPECT_EQ(strcmp(softirq_to_name[RCU_SOFTIRQ], "RCU"), 0);
}

KTEST(softirq, raised_outside_a_section_runs_in_ksoftirqd)
{
	test_vector tv(TEST_VEC, nullptr);

	raise_softirq(TEST_VEC);
	run_others();
	KEXPECT_EQ(vl.runs, 1);
	// Run by ksoftirqd, or by a background thread's section that ended first.
	KEXPECT_NE(vl.where[0], current);

	// With interrupts off as well: not the raiser.
	local_irq_disable();
	raise_softirq_irqoff(TEST_VEC);
	local_irq_enable();
	run_others();
	KEXPECT_EQ(vl.runs, 2);
	KEXPECT_NE(vl.where[1], current);
	KEXPECT_EQ(local_softirq_pending(), 0U);
}

KTEST(softirq, raised_in_a_section_runs_at_the_outermost_enable)
{
	test_vector tv(TEST_VEC, nullptr);

	local_bh_disable();
	KEXPECT_TRUE(local_bh_blocked());
	KEXPECT_EQ(softirq_count(), (unsigned long)SOFTIRQ_DISABLE_OFFSET);
	local_bh_disable();
	raise_softirq(TEST_VEC);
	// Nobody is woken: this section runs it.
	KEXPECT_NE(task_state(per_cpu(ksoftirqd, 0)), (unsigned int)TASK_STATE_RUNNING);
	KEXPECT_EQ(vl.runs, 0);
	local_bh_enable();
	KEXPECT_EQ(vl.runs, 0);
	local_bh_enable();
	KEXPECT_EQ(vl.runs, 1);
	KEXPECT_EQ(vl.where[0], current);
	KEXPECT_FALSE(local_bh_blocked());
	KEXPECT_EQ(softirq_count(), 0UL);
}

KTEST(softirq, enable_with_interrupts_off_wakes_ksoftirqd)
{
	test_vector tv(TEST_VEC, nullptr);

	// Entered and left non-preemptibly: no lock, no handler here.
	local_irq_disable();
	local_bh_disable();
	KEXPECT_FALSE(current->softirq_lock_held);
	raise_softirq_irqoff(TEST_VEC);
	local_bh_enable();
	KEXPECT_EQ(vl.runs, 0);
	local_irq_enable();
	run_others();
	KEXPECT_EQ(vl.runs, 1);
	// Run by ksoftirqd, or by a background thread's section that ended first.
	KEXPECT_NE(vl.where[0], current);
}

KTEST(softirq, section_left_with_interrupts_off_still_releases_the_lock)
{
	test_vector tv(TEST_VEC, nullptr);
	u64 seq = log_next_seq();

	local_bh_disable();
	KEXPECT_TRUE(current->softirq_lock_held);
	raise_softirq(TEST_VEC);
	local_irq_disable();
	local_bh_enable();
	local_irq_enable();
	KEXPECT_TRUE(log_has_from(seq, "bottom halves left non-preemptibly"));
	KEXPECT_FALSE(current->softirq_lock_held);
	KEXPECT_FALSE(local_bh_blocked());
	run_others();
	KEXPECT_EQ(vl.runs, 1);
	// Run by ksoftirqd, or by a background thread's section that ended first.
	KEXPECT_NE(vl.where[0], current);

	// The lock is free: another section takes it and runs its softirq.
	local_bh_disable();
	raise_softirq(TEST_VEC);
	local_bh_enable();
	KEXPECT_EQ(vl.runs, 2);
	KEXPECT_EQ(vl.where[1], current);
}

KTEST(softirq, self_raising_vector_hands_over_after_10_passes)
{
	test_vector tv(TEST_VEC, nullptr);

	vl.reraise_until = 25;
	local_bh_disable();
	raise_softirq(TEST_VEC);
	local_bh_enable();
	// At most 10 passes here; fewer when a reschedule came due meanwhile
	// (the timer tick wakes threads).
	int here = 0;
	while (here < vl.runs && vl.where[here] == current)
		here++;
	KEXPECT_GE(here, 1);
	KEXPECT_LE(here, 10);
	run_others();
	KEXPECT_EQ(vl.runs, 25);
	// The rest runs elsewhere: in ksoftirqd, or in a background thread
	// whose own bottom-half section came first.
	KEXPECT_NE(vl.where[here], current);
	KEXPECT_NE(vl.where[24], current);
}

KTEST(softirq, raised_in_hard_interrupt_wakes_ksoftirqd_at_exit)
{
	test_vector tv(TEST_VEC, nullptr);
	struct task_struct *k = per_cpu(ksoftirqd, 0);

	local_irq_disable();
	irq_enter();
	raise_softirq_irqoff(TEST_VEC);
	// Not woken inside the handler.
	KEXPECT_NE(task_state(k), (unsigned int)TASK_STATE_RUNNING);
	irq_exit();
	KEXPECT_EQ(task_state(k), (unsigned int)TASK_STATE_RUNNING);
	local_irq_enable();
	run_others();
	KEXPECT_EQ(vl.runs, 1);
	// ksoftirqd, or a background thread whose bottom-half section ended first.
	KEXPECT_NE(vl.where[0], current);
}

KTEST(softirq, timer_softirqs_wake_only_ktimers)
{
	struct task_struct *k = per_cpu(ksoftirqd, 0), *t = per_cpu(timersd, 0);

	// The timer code's own handlers come back afterwards.
	{
		test_vector tv(TIMER_SOFTIRQ, run_timer_softirq);

		// Woken, not yet run: a tick in between must not switch to it.
		preempt_disable();
		raise_timer_softirq();
		KEXPECT_NE(task_state(k), (unsigned int)TASK_STATE_RUNNING);
		KEXPECT_EQ(task_state(t), (unsigned int)TASK_STATE_RUNNING);
		preempt_enable();
		run_others();
		// Real timers may raise the vector again meanwhile: ktimers runs that too.
		KEXPECT_GE(vl.runs, 1);
		KEXPECT_EQ(vl.where[0], t);
		KEXPECT_EQ(per_cpu(pending_timer_softirq, 0), 0UL);
	}
	{
		test_vector tv(HRTIMER_SOFTIRQ, hrtimer_run_softirq);

		// From the timer interrupt: ktimers is woken at its exit.
		local_irq_disable();
		irq_enter();
		raise_hrtimer_softirq();
		irq_exit();
		KEXPECT_NE(task_state(k), (unsigned int)TASK_STATE_RUNNING);
		KEXPECT_EQ(task_state(t), (unsigned int)TASK_STATE_RUNNING);
		local_irq_enable();
		run_others();
		// Real timers may raise the vector again meanwhile: ktimers runs that too.
		KEXPECT_GE(vl.runs, 1);
		KEXPECT_EQ(vl.where[0], t);
	}
}

namespace {

struct tl_log {
	char order[16];
	volatile int n;
	struct tasklet_struct a, b, hi, self;
	volatile int self_runs;
	volatile bool sched_bit_while_running;
};
struct tl_log tl;

void tl_note(char c)
{
	if (tl.n < 15)
		tl.order[tl.n++] = c;
}

void tl_func(unsigned long data) { tl_note((char)data); }

void tl_enable_a(struct tasklet_struct *t)
{
	(void)t;
	tl_note('b');
	tasklet_enable(&tl.a);
}

// Schedules itself once while it runs.
void tl_self(struct tasklet_struct *t)
{
	tl.self_runs++;
	if (test_bit(TASKLET_STATE_SCHED, &t->state))
		tl.sched_bit_while_running = true;
	if (tl.self_runs == 1)
		tasklet_schedule(t);
}

} // namespace

KTEST(softirq, tasklets_run_once_in_order_hi_first)
{
	tl = {};
	tasklet_init(&tl.a, tl_func, 'a');
	tasklet_init(&tl.b, tl_func, 'b');
	tasklet_init(&tl.hi, tl_func, 'h');

	local_bh_disable();
	tasklet_schedule(&tl.a);
	tasklet_schedule(&tl.b);
	// Twice before it runs: once.
	tasklet_schedule(&tl.a);
	tasklet_hi_schedule(&tl.hi);
	KEXPECT_TRUE(test_bit(TASKLET_STATE_SCHED, &tl.a.state));
	local_bh_enable();
	KEXPECT_EQ(strcmp(tl.order, "hab"), 0);
	KEXPECT_EQ(tl.a.state, 0UL);
}

KTEST(softirq, tasklet_rescheduled_while_running_runs_again)
{
	tl = {};
	tasklet_setup(&tl.self, tl_self);
	local_bh_disable();
	tasklet_schedule(&tl.self);
	local_bh_enable();
	// The second pass may be handed to ksoftirqd when a woken thread is
	// due to run.
	run_others();
	KEXPECT_EQ(tl.self_runs, 2);
	// The queued bit is cleared before the function runs.
	KEXPECT_FALSE(tl.sched_bit_while_running);
	KEXPECT_EQ(tl.self.state, 0UL);
}

KTEST(softirq, disabled_tasklet_waits_until_enabled)
{
	tl = {};
	tasklet_init(&tl.a, tl_func, 'a');
	tasklet_setup(&tl.b, tl_enable_a);
	tasklet_disable(&tl.a);

	// a comes first but is disabled; b enables it; a runs on the next pass.
	local_bh_disable();
	tasklet_schedule(&tl.a);
	tasklet_schedule(&tl.b);
	local_bh_enable();
	run_others(); // the next pass may run in ksoftirqd
	KEXPECT_EQ(strcmp(tl.order, "ba"), 0);
	KEXPECT_EQ(tl.a.state, 0UL);
}

KTEST(softirq, tasklet_kill_waits_for_a_queued_tasklet)
{
	tl = {};
	tasklet_init(&tl.a, tl_func, 'a');
	tasklet_schedule(&tl.a);
	tasklet_kill(&tl.a);
	KEXPECT_EQ(strcmp(tl.order, "a"), 0);
	KEXPECT_EQ(tl.a.state, 0UL);

	// Killed, it can be used again.
	tasklet_schedule(&tl.a);
	run_others();
	KEXPECT_EQ(strcmp(tl.order, "aa"), 0);
}

KTEST(softirq, tasklet_kill_from_interrupt_warns_and_does_not_wait)
{
	u64 seq = log_next_seq();

	tl = {};
	tasklet_init(&tl.a, tl_func, 'a');
	local_irq_disable();
	irq_enter();
	tasklet_kill(&tl.a);
	irq_exit();
	local_irq_enable();
	KEXPECT_TRUE(log_has_from(seq, "softirq: Attempt to kill tasklet from interrupt"));
	KEXPECT_TRUE(log_has_from(seq, "WARNING"));
	KEXPECT_EQ(tl.a.state, 0UL);
}
