/*
 * The scheduler core on the real switch: kernel threads that block, wake,
 * preempt each other and die. The suite runs on the boot task, which is
 * the CPU's idle task: it gets the CPU back only when every thread it
 * started is blocked or dead, so each step below is deterministic.
 */
#include "ktest.h"
#include "ktest_tick.h"
#include "ktest_oops.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/preempt.h>
#include <telvo/panic.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/numa.h>
#include <telvo/err.h>
#include <telvo/sched_clock.h>
#include <telvo/wait.h>
#include <telvo/swait.h>
#include <telvo/spinlock.h>
#include <telvo/printk.h>
#include <telvo/sysctl.h>
#include <telvo/errno.h>
#include <asm/processor.h>
#include "kernel/sched/sched.h"

namespace {

// A fair priority and a real-time one (above every fair task).
constexpr int FAIR_PRIO = DEFAULT_PRIO;
constexpr int RT_PRIO = 50;

struct test_thread {
	struct task_struct *task;
	void (*fn)(struct test_thread *self);
	void *data;
	volatile bool done;
};

int test_thread_entry(void *arg)
{
	struct test_thread *t = static_cast<struct test_thread *>(arg);

	t->fn(t);
	t->done = true;
	do_exit(0);
}

/*
 * Starts fn on a new kernel thread of priority prio. The thread runs at
 * once (it is above the idle task) until it blocks or dies.
 */
bool start_thread(struct test_thread *t, void (*fn)(struct test_thread *), void *data, int prio, const char *name,
		  unsigned int policy = SCHED_NORMAL)
{
	struct kernel_clone_args args = {};

	t->fn = fn;
	t->data = data;
	t->done = false;
	t->task = nullptr;
	args.flags = CLONE_VM | CLONE_UNTRACED;
	args.kthread = 1;
	args.fn = test_thread_entry;
	args.fn_arg = t;
	struct task_struct *p = copy_process(nullptr, 0, NUMA_NO_NODE, &args);
	if (IS_ERR(p))
		return false;
	t->task = p;
	(void)strscpy(p->comm, name, sizeof(p->comm));
	// Its priority is set before its first run.
	p->prio = p->normal_prio = prio;
	if (!rt_prio(prio))
		p->static_prio = prio;
	p->sched_class = rt_prio(prio) ? &rt_sched_class : &fair_sched_class;
	p->policy = rt_prio(prio) ? SCHED_FIFO : policy;
	set_load_weight(p, false);
	sched_cgroup_fork(p, nullptr);
	// The cases order threads on one CPU: the one running the suite.
	do_set_cpus_allowed(p, cpumask_of(smp_processor_id()));
	// The suite's own reference, dropped by finish_thread.
	get_task_struct(p);
	wake_up_new_task(p);
	return true;
}

// Lets every runnable thread run until it blocks or dies.
void run_others(void)
{
	schedule();
}

/*
 * Waits for the thread's end and drops the references the suite holds;
 * false (the thread left blocked for good) if it does not end.
 */
[[nodiscard]] bool finish_thread(struct test_thread *t)
{
	if (!t->task)
		return false;
	for (int i = 0; i < 100 && (!t->done || READ_ONCE(t->task->on_cpu)); i++)
		run_others();
	if (!t->done)
		return false;
	put_task_struct(t->task);
	t->task = nullptr;
	return true;
}

// Sleeps in state until a wake-up makes the task runnable.
void sleep_in(unsigned int state)
{
	set_current_state(state);
	schedule();
	__set_current_state(TASK_STATE_RUNNING);
}

/* Ping-pong: two fair threads hand a turn back and forth. */

struct ping_pong {
	struct test_thread a, b;
	volatile int turn;
	int rounds;
	unsigned long nvcsw[2], nivcsw[2];
	volatile bool counted[2];
};

void ping_pong_side(struct test_thread *self)
{
	struct ping_pong *pp = static_cast<struct ping_pong *>(self->data);
	int me = self == &pp->a ? 0 : 1;
	struct test_thread *other = me ? &pp->a : &pp->b;
	unsigned long nvcsw = current->nvcsw, nivcsw = current->nivcsw;

	for (int i = 0; i < pp->rounds; i++) {
		for (;;) {
			set_current_state(TASK_STATE_INTERRUPTIBLE);
			if (pp->turn == me)
				break;
			schedule();
		}
		__set_current_state(TASK_STATE_RUNNING);
		pp->turn = !me;
		wake_up_process(other->task);
	}
	pp->nvcsw[me] = current->nvcsw - nvcsw;
	pp->nivcsw[me] = current->nivcsw - nivcsw;
	// An exit wakes a kworker (the task's RCU release) that would preempt
	// the other side before it counts: both count before either exits.
	pp->counted[me] = true;
	wake_up_process(other->task);
	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (pp->counted[!me])
			break;
		schedule();
	}
	__set_current_state(TASK_STATE_RUNNING);
}

/* One thread that runs a step when woken, at a real-time priority. */

struct rt_helper {
	struct test_thread t;
	volatile bool stop;
	volatile int runs;
	// Run on each wake-up, on the helper.
	void (*step)(struct rt_helper *h);
	void *arg;
};

void rt_helper_loop(struct test_thread *self)
{
	struct rt_helper *h = static_cast<struct rt_helper *>(self->data);

	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (h->stop)
			break;
		schedule();
		__set_current_state(TASK_STATE_RUNNING);
		if (h->stop)
			break;
		h->runs++;
		if (h->step)
			h->step(h);
	}
	__set_current_state(TASK_STATE_RUNNING);
}

bool start_rt_helper(struct rt_helper *h, void (*step)(struct rt_helper *), void *arg)
{
	h->stop = false;
	h->runs = 0;
	h->step = step;
	h->arg = arg;
	return start_thread(&h->t, rt_helper_loop, h, RT_PRIO, "ktest-rt");
}

[[nodiscard]] bool stop_rt_helper(struct rt_helper *h)
{
	h->stop = true;
	wake_up_process(h->t.task);
	return finish_thread(&h->t);
}

} // namespace

KTEST(sched, threads_ping_pong_and_count_switches)
{
	static struct ping_pong pp;
	struct rq *rq = this_rq();

	pp.turn = 0;
	pp.rounds = 50;
	pp.counted[0] = pp.counted[1] = false;
	u64 switches = rq->nr_switches;
	// Batch: a wake-up never preempts the waker, so every switch is a sleep.
	KASSERT_TRUE(start_thread(&pp.b, ping_pong_side, &pp, FAIR_PRIO, "ktest-pong", SCHED_BATCH));
	KASSERT_TRUE(start_thread(&pp.a, ping_pong_side, &pp, FAIR_PRIO, "ktest-ping", SCHED_BATCH));
	KEXPECT_TRUE(finish_thread(&pp.a));
	KEXPECT_TRUE(finish_thread(&pp.b));

	// Each side sleeps once per round while the other has the turn, and
	// batch tasks do not preempt each other on wake-up.
	// The tick's threads (RCU, timers) may preempt either side now and
	// then, and the partner may then find its turn without sleeping; a
	// wake-up preempting the partner would do so every round.
	for (int i = 0; i < 2; i++) {
		KEXPECT_GE(pp.nvcsw[i] + pp.nivcsw[0] + pp.nivcsw[1], (unsigned long)pp.rounds - 1);
		KEXPECT_LE(pp.nvcsw[i], (unsigned long)pp.rounds + 1);
		KEXPECT_LE(pp.nivcsw[i], 5UL);
	}
	KEXPECT_GE(rq->nr_switches - switches, (u64)(2 * pp.rounds));
	KEXPECT_EQ(rq->curr, current);
	KEXPECT_EQ(rq->nr_running, 0U);
}

namespace {

struct preempt_case {
	struct test_thread t;
	struct rt_helper rt;
	volatile int rt_runs_in_section;
	volatile int rt_runs_after_enable;
	unsigned long nivcsw;
	unsigned long nvcsw;
};

// Wakes a higher-class task inside a preempt-disabled section.
void wake_in_section(struct test_thread *self)
{
	struct preempt_case *c = static_cast<struct preempt_case *>(self->data);

	ktest_just_after_tick();
	unsigned long nivcsw = current->nivcsw, nvcsw = current->nvcsw;

	preempt_disable();
	wake_up_process(c->rt.t.task);
	c->rt_runs_in_section = c->rt.runs;
	preempt_enable();
	c->rt_runs_after_enable = c->rt.runs;
	c->nivcsw = current->nivcsw - nivcsw;
	c->nvcsw = current->nvcsw - nvcsw;
}

} // namespace

KTEST(sched, higher_class_wake_switches_at_preempt_enable)
{
	static struct preempt_case c;

	KASSERT_TRUE(start_rt_helper(&c.rt, nullptr, nullptr));
	KEXPECT_EQ(c.rt.runs, 0);
	KASSERT_TRUE(start_thread(&c.t, wake_in_section, &c, FAIR_PRIO, "ktest-waker"));
	KEXPECT_TRUE(finish_thread(&c.t));
	KEXPECT_TRUE(stop_rt_helper(&c.rt));

	KEXPECT_EQ(c.rt_runs_in_section, 0);
	KEXPECT_EQ(c.rt_runs_after_enable, 1);
	KEXPECT_EQ(c.nivcsw, 1UL);
	KEXPECT_EQ(c.nvcsw, 0UL);
}

namespace {

struct lazy_case {
	struct test_thread f, g;
	struct rt_helper rt;
	volatile bool g_go;
	volatile int g_ran;
	int g_ran_lazy_held, g_ran_lazy_dropped;
	int rt_ran_now;
	bool lazy_still_set;
};

void lazy_other(struct test_thread *self)
{
	struct lazy_case *c = static_cast<struct lazy_case *>(self->data);

	while (!c->g_go)
		sleep_in(TASK_STATE_INTERRUPTIBLE);
	c->g_ran = 1;
}

void lazy_holder(struct test_thread *self)
{
	struct lazy_case *c = static_cast<struct lazy_case *>(self->data);
	struct thread_info *ti = &current->thread_info;

	ktest_just_after_tick();
	// g becomes runnable; a batch task does not preempt on wake-up.
	c->g_go = true;
	wake_up_process(c->g.task);

	// A lazy request waits while the lazy count is raised.
	ti->preempt_lazy_count = 1;
	set_ti_thread_flag(ti, TIF_NEED_RESCHED_LAZY);
	preempt_disable();
	preempt_enable();
	c->g_ran_lazy_held = c->g_ran;
	c->lazy_still_set = test_ti_thread_flag(ti, TIF_NEED_RESCHED_LAZY);

	// It is honoured once the count drops.
	ti->preempt_lazy_count = 0;
	preempt_disable();
	preempt_enable();
	c->g_ran_lazy_dropped = c->g_ran;

	// An immediate request does not wait for the count.
	ti->preempt_lazy_count = 1;
	wake_up_process(c->rt.t.task);
	c->rt_ran_now = c->rt.runs;
	ti->preempt_lazy_count = 0;
}

} // namespace

KTEST(sched, lazy_count_holds_lazy_not_immediate_requests)
{
	static struct lazy_case c;

	c.g_go = false;
	c.g_ran = 0;
	KASSERT_TRUE(start_rt_helper(&c.rt, nullptr, nullptr));
	KASSERT_TRUE(start_thread(&c.g, lazy_other, &c, FAIR_PRIO, "ktest-lazy-g", SCHED_BATCH));
	KASSERT_TRUE(start_thread(&c.f, lazy_holder, &c, FAIR_PRIO, "ktest-lazy-f"));
	KEXPECT_TRUE(finish_thread(&c.f));
	KEXPECT_TRUE(finish_thread(&c.g));
	KEXPECT_TRUE(stop_rt_helper(&c.rt));

	KEXPECT_EQ(c.g_ran_lazy_held, 0);
	KEXPECT_TRUE(c.lazy_still_set);
	KEXPECT_EQ(c.rt_ran_now, 1);
	KEXPECT_EQ(c.g_ran_lazy_dropped, 1);
}

namespace {

struct signal_case {
	unsigned int state;
	bool sigkill;
	bool sleeps;
};

struct signal_run {
	struct test_thread t;
	const struct signal_case *c;
	unsigned long nvcsw;
	unsigned int state_after;
};

void sleep_with_signal(struct test_thread *self)
{
	struct signal_run *r = static_cast<struct signal_run *>(self->data);
	unsigned long nvcsw = current->nvcsw;

	set_ti_thread_flag(&current->thread_info, TIF_SIGPENDING);
	if (r->c->sigkill)
		current->pending.signal.sig[0] |= 1u << (SIGKILL - 1);
	set_current_state(r->c->state);
	schedule();
	r->state_after = READ_ONCE(current->__state);
	__set_current_state(TASK_STATE_RUNNING);
	r->nvcsw = current->nvcsw - nvcsw;
	clear_ti_thread_flag(&current->thread_info, TIF_SIGPENDING);
	current->pending.signal.sig[0] &= ~(1u << (SIGKILL - 1));
}

} // namespace

// A pending signal keeps an interruptible sleeper running, and a
// wake-kill sleeper only for SIGKILL.
KTEST(sched, sleep_decision_with_pending_signal)
{
	static const struct signal_case cases[] = {
		{ TASK_STATE_INTERRUPTIBLE, false, false },
		{ TASK_STATE_INTERRUPTIBLE, true, false },
		{ TASK_STATE_KILLABLE, false, true },
		{ TASK_STATE_KILLABLE, true, false },
		{ TASK_STATE_UNINTERRUPTIBLE, true, true },
	};
	for (const auto &c : cases) {
		static struct signal_run r;

		r.c = &c;
		r.state_after = ~0u;
		KASSERT_TRUE(start_thread(&r.t, sleep_with_signal, &r, FAIR_PRIO, "ktest-signal"));
		if (c.sleeps) {
			KEXPECT_EQ(READ_ONCE(r.t.task->on_rq), 0);
			KEXPECT_FALSE(r.t.done);
			KEXPECT_EQ(wake_up_state(r.t.task, c.state), 1);
		}
		KEXPECT_TRUE(finish_thread(&r.t));
		KEXPECT_EQ(r.nvcsw, c.sleeps ? 1UL : 0UL);
		KEXPECT_EQ(r.state_after, (unsigned int)TASK_STATE_RUNNING);
	}
}

namespace {

struct early_wake {
	struct test_thread t;
	struct rt_helper rt;
	int woken;
	unsigned long nvcsw, nivcsw;
	unsigned long inactive;
	int self_wake;
	unsigned int self_state;
};

// On the real-time helper, while the fair thread is preempted between
// setting its sleep state and calling schedule.
void wake_preempted(struct rt_helper *h)
{
	struct early_wake *e = static_cast<struct early_wake *>(h->arg);

	e->woken = wake_up_process(e->t.task);
	// It no longer is in the state waited for.
	e->inactive = wait_task_inactive(e->t.task, TASK_STATE_UNINTERRUPTIBLE);
}

void set_state_then_get_preempted(struct test_thread *self)
{
	struct early_wake *e = static_cast<struct early_wake *>(self->data);

	e->self_wake = wake_up_process(current);
	set_current_state(TASK_STATE_INTERRUPTIBLE);
	e->self_wake += wake_up_process(current);
	e->self_state = READ_ONCE(current->__state);

	unsigned long nvcsw = current->nvcsw, nivcsw = current->nivcsw;
	set_current_state(TASK_STATE_UNINTERRUPTIBLE);
	// Preempted here: the helper runs and wakes us while still queued.
	wake_up_process(e->rt.t.task);
	schedule();
	e->nvcsw = current->nvcsw - nvcsw;
	e->nivcsw = current->nivcsw - nivcsw;
}

} // namespace

KTEST(sched, wake_between_state_and_schedule_keeps_running)
{
	static struct early_wake e;

	e.woken = -1;
	KASSERT_TRUE(start_rt_helper(&e.rt, wake_preempted, &e));
	KASSERT_TRUE(start_thread(&e.t, set_state_then_get_preempted, &e, FAIR_PRIO, "ktest-early"));
	KEXPECT_TRUE(finish_thread(&e.t));
	KEXPECT_TRUE(stop_rt_helper(&e.rt));

	// Waking oneself: 0 while running, 1 with a sleep state set, and the
	// state becomes running.
	KEXPECT_EQ(e.self_wake, 1);
	KEXPECT_EQ(e.self_state, (unsigned int)TASK_STATE_RUNNING);
	KEXPECT_EQ(e.woken, 1);
	KEXPECT_EQ(e.inactive, 0UL);
	// The preemption was involuntary (the tick's threads may add more);
	// schedule then found it running.
	KEXPECT_GE(e.nivcsw, 1UL);
	KEXPECT_EQ(e.nvcsw, 0UL);
}

KTEST(sched, wait_task_inactive_of_a_sleeper)
{
	static struct test_thread t;

	KASSERT_TRUE(start_thread(
		&t, [](struct test_thread *) { sleep_in(TASK_STATE_UNINTERRUPTIBLE); }, nullptr, FAIR_PRIO,
		"ktest-sleeper"));
	unsigned long ncsw = wait_task_inactive(t.task, TASK_STATE_UNINTERRUPTIBLE);
	KEXPECT_EQ(ncsw, t.task->nvcsw | ~(~0UL >> 1));
	KEXPECT_EQ(wait_task_inactive(t.task, TASK_STATE_INTERRUPTIBLE), 0UL);
	KEXPECT_EQ(nr_iowait(), 0U);
	KEXPECT_EQ(wake_up_process(t.task), 1);
	KEXPECT_TRUE(finish_thread(&t));
}

namespace {

struct rtlock_wait {
	struct test_thread t;
	volatile bool lock_free;
	unsigned int state_after;
	unsigned long nvcsw;
};

// The sleeping-spinlock wait: the own state saved while blocked on the lock.
void block_on_lock(struct test_thread *self)
{
	struct rtlock_wait *w = static_cast<struct rtlock_wait *>(self->data);
	unsigned long flags;

	set_current_state(TASK_STATE_INTERRUPTIBLE);
	raw_spin_lock_irqsave(&current->pi_lock, flags);
	current->saved_state = current->__state;
	WRITE_ONCE(current->__state, TASK_RTLOCK_WAIT);
	raw_spin_unlock_irqrestore(&current->pi_lock, flags);
	while (!w->lock_free)
		schedule_rtlock();
	raw_spin_lock_irqsave(&current->pi_lock, flags);
	WRITE_ONCE(current->__state, current->saved_state);
	current->saved_state = TASK_STATE_RUNNING;
	raw_spin_unlock_irqrestore(&current->pi_lock, flags);
	w->state_after = READ_ONCE(current->__state);
	unsigned long nvcsw = current->nvcsw;
	// The wake-up that came during the lock wait is not lost.
	schedule();
	w->nvcsw = current->nvcsw - nvcsw;
}

} // namespace

KTEST(sched, wake_of_a_sleeping_lock_waiter_marks_saved_state)
{
	static struct rtlock_wait w;

	w.lock_free = false;
	KASSERT_TRUE(start_thread(&w.t, block_on_lock, &w, FAIR_PRIO, "ktest-rtlock"));
	struct task_struct *p = w.t.task;
	KEXPECT_EQ(READ_ONCE(p->__state), (unsigned int)TASK_RTLOCK_WAIT);
	KEXPECT_EQ(wake_up_process(p), 1);
	// Still blocked on the lock, its own sleep is over.
	KEXPECT_EQ(READ_ONCE(p->__state), (unsigned int)TASK_RTLOCK_WAIT);
	KEXPECT_EQ(READ_ONCE(p->saved_state), (unsigned int)TASK_STATE_RUNNING);
	KEXPECT_EQ(READ_ONCE(p->on_rq), 0);
	KEXPECT_EQ(wake_up_process(p), 0);
	// The lock's own wake-up.
	w.lock_free = true;
	KEXPECT_EQ(wake_up_state(p, TASK_RTLOCK_WAIT), 1);
	KEXPECT_TRUE(finish_thread(&w.t));
	KEXPECT_EQ(w.state_after, (unsigned int)TASK_STATE_RUNNING);
	KEXPECT_EQ(w.nvcsw, 0UL);
}

namespace {

struct atomic_sched {
	struct test_thread t;
	unsigned long count_after;
};

void schedule_while_atomic(struct test_thread *self)
{
	struct atomic_sched *a = static_cast<struct atomic_sched *>(self->data);

	preempt_disable();
	schedule();
	// The count was forced back; the section's own enable is not owed.
	a->count_after = preempt_count();
}

} // namespace

KTEST(sched, scheduling_while_atomic_reports_and_goes_on)
{
	static struct atomic_sched a;
	char line[96];

	a.count_after = ~0UL;
	u64 start = log_next_seq();
	KASSERT_TRUE(start_thread(&a.t, schedule_while_atomic, &a, FAIR_PRIO, "ktest-atomic"));
	int pid = a.t.task->pid;
	KEXPECT_TRUE(finish_thread(&a.t));
	snprintf(line, sizeof(line), "BUG: scheduling while atomic: ktest-atomic/%d/0x00000002", pid);
	KEXPECT_TRUE(log_has_from(start, line));
	KEXPECT_EQ(log_count_from(start, "BUG: scheduling while atomic"), 1);
	KEXPECT_TRUE(test_taint(TAINT_WARN));
	KEXPECT_EQ(a.count_after, 0UL);
}

KTEST(sched, idle_cpu_and_the_boot_task)
{
	struct rq *rq = this_rq();

	KEXPECT_EQ(rq->idle, current);
	KEXPECT_TRUE(current->flags & TASKF_IDLE);
	KEXPECT_TRUE(idle_cpu((int)smp_processor_id()));
	// A pending remote wake-up makes the CPU busy.
	WRITE_ONCE(rq->ttwu_pending, 1);
	KEXPECT_FALSE(idle_cpu((int)smp_processor_id()));
	WRITE_ONCE(rq->ttwu_pending, 0);
	KEXPECT_EQ(*end_of_stack(current), STACK_END_MAGIC);
}

namespace {

struct yield_case {
	struct test_thread a, b;
	volatile bool b_go;
	char order[4];
	volatile int n;
	long ret;
};

void yield_other(struct test_thread *self)
{
	struct yield_case *c = static_cast<struct yield_case *>(self->data);

	while (!c->b_go)
		sleep_in(TASK_STATE_INTERRUPTIBLE);
	c->order[c->n++] = 'b';
}

void yield_first(struct test_thread *self)
{
	struct yield_case *c = static_cast<struct yield_case *>(self->data);

	c->b_go = true;
	wake_up_process(c->b.task);
	c->order[c->n++] = 'a';
	c->ret = sched_yield();
	c->order[c->n++] = 'a';
}

} // namespace

// A yielding fair task goes behind the other runnable one (a batch task,
// which its wake-up does not let preempt).
KTEST(sched, sched_yield_takes_turns)
{
	static struct yield_case c;

	c.b_go = false;
	c.n = 0;
	c.ret = -1;
	// Both on one CPU: the suite thread may not move between the starts.
	migrate_disable();
	bool started = start_thread(&c.b, yield_other, &c, FAIR_PRIO, "ktest-yield-b", SCHED_BATCH) &&
		       start_thread(&c.a, yield_first, &c, FAIR_PRIO, "ktest-yield-a");
	migrate_enable();
	KASSERT_TRUE(started);
	KEXPECT_TRUE(finish_thread(&c.a));
	KEXPECT_TRUE(finish_thread(&c.b));
	c.order[3] = 0;
	KEXPECT_STREQ(c.order, "aba");
	KEXPECT_EQ(c.ret, 0L);
}

namespace {

/* Two hogs at nice 0 and 5, each ticking the scheduler by hand. */

// Long enough that a stall of the emulator charged to one hog moves little.
constexpr u64 HOG_TOTAL_NS = 600000000;

struct hog_case {
	struct test_thread t[2];
	volatile bool go, stop;
	u64 start[2], ran[2];
	unsigned long loops[2];
};

void hog(struct test_thread *self)
{
	struct hog_case *c = static_cast<struct hog_case *>(self->data);
	int me = self == &c->t[0] ? 0 : 1;

	while (!c->go)
		sleep_in(TASK_STATE_INTERRUPTIBLE);
	c->start[me] = task_sched_runtime(current);
	while (!c->stop) {
		for (volatile int i = 0; i < 1000; i++)
			;
		c->loops[me]++;
		local_irq_disable();
		scheduler_tick();
		local_irq_enable();
		// The tick's request is lazy: taken here, at a preemption point.
		preempt_disable();
		preempt_enable();
		u64 ran = task_sched_runtime(c->t[0].task) - c->start[0] + task_sched_runtime(c->t[1].task) - c->start[1];
		if (c->start[0] && c->start[1] && ran >= HOG_TOTAL_NS)
			c->stop = true;
	}
	c->ran[me] = task_sched_runtime(current) - c->start[me];
}

// Whether the scheduler clock moves on this processor.
bool sched_clock_runs(void)
{
	u64 a = sched_clock();

	for (volatile int i = 0; i < 100000; i++)
		;
	return sched_clock() != a;
}

} // namespace

KTEST(sched, hogs_at_nice_0_and_5_share_3_to_1)
{
	static struct hog_case c;

	if (!sched_clock_runs()) {
		printk(KERN_INFO "ktest: no running scheduler clock, shares not measured\n");
		return;
	}
	c.go = c.stop = false;
	KASSERT_TRUE(start_thread(&c.t[0], hog, &c, DEFAULT_PRIO, "ktest-hog0"));
	KASSERT_TRUE(start_thread(&c.t[1], hog, &c, DEFAULT_PRIO + 5, "ktest-hog5"));
	KEXPECT_EQ(c.t[1].task->se.load.weight, 335UL);
	// Both runnable before either runs: alone, a hog would never stop.
	c.go = true;
	preempt_disable();
	wake_up_process(c.t[0].task);
	wake_up_process(c.t[1].task);
	preempt_enable();
	while (!c.t[0].done || !c.t[1].done)
		run_others();
	KEXPECT_TRUE(finish_thread(&c.t[0]));
	KEXPECT_TRUE(finish_thread(&c.t[1]));
	// 1024 : 335 is 3.06 : 1.
	KEXPECT_GE(c.ran[0] * 10, c.ran[1] * 26);
	KEXPECT_LE(c.ran[0] * 10, c.ran[1] * 36);
	KEXPECT_GT(c.loops[1], 0UL);
}

namespace {

/* A waker far enough ahead of a sleeper in virtual time. */

struct lazy_wake {
	struct test_thread runner, sleeper;
	unsigned int sleeper_policy;
	volatile int sleeper_runs;
	int runs_at_wake, runs_after_enable;
	bool lazy_set, now_set;
	unsigned long nivcsw;
	volatile bool counted;
};

void lazy_sleeper(struct test_thread *self)
{
	struct lazy_wake *w = static_cast<struct lazy_wake *>(self->data);

	sleep_in(TASK_STATE_INTERRUPTIBLE);
	w->sleeper_runs++;
	// Its exit would wake a kworker (the task's RCU release) that preempts
	// the runner again: it waits until the runner has counted.
	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (READ_ONCE(w->counted))
			break;
		schedule();
	}
	__set_current_state(TASK_STATE_RUNNING);
}

void lazy_runner(struct test_thread *self)
{
	struct lazy_wake *w = static_cast<struct lazy_wake *>(self->data);
	struct task_struct *s = w->sleeper.task;
	struct rq *rq = this_rq();
	struct rq_flags rf;

	ktest_just_after_tick();
	unsigned long nivcsw = current->nivcsw;

	// The sleeper is further behind than the credit a wake-up allows:
	// placement puts it half a latency behind this task.
	local_irq_disable();
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	update_curr(&rq->cfs);
	s->se.vruntime = current->se.vruntime - 10 * sysctl_sched_latency;
	s->policy = w->sleeper_policy;
	rq_unlock(rq, &rf);

	// Interrupts stay off up to the flag test.
	preempt_disable();
	wake_up_process(s);
	w->runs_at_wake = w->sleeper_runs;
	w->lazy_set = test_ti_thread_flag(&current->thread_info, TIF_NEED_RESCHED_LAZY);
	w->now_set = test_ti_thread_flag(&current->thread_info, TIF_NEED_RESCHED);
	local_irq_enable();
	preempt_enable();
	w->runs_after_enable = w->sleeper_runs;
	w->nivcsw = current->nivcsw - nivcsw;
	WRITE_ONCE(w->counted, true);
	wake_up_process(s);
}

} // namespace

// A normal sleeper preempts lazily at the next preemption point; a batch
// one waits for the waker to give up the CPU.
KTEST(sched, waking_fair_task_preempts_lazily_batch_never)
{
	static const struct {
		unsigned int policy;
		bool preempts;
	} cases[] = {
		{ SCHED_NORMAL, true },
		{ SCHED_BATCH, false },
	};
	for (const auto &c : cases) {
		static struct lazy_wake w;

		w.sleeper_policy = c.policy;
		w.sleeper_runs = 0;
		w.counted = false;
		KASSERT_TRUE(start_thread(&w.sleeper, lazy_sleeper, &w, FAIR_PRIO, "ktest-sleeper"));
		KASSERT_TRUE(start_thread(&w.runner, lazy_runner, &w, FAIR_PRIO, "ktest-runner"));
		KEXPECT_TRUE(finish_thread(&w.runner));
		KEXPECT_TRUE(finish_thread(&w.sleeper));
		KEXPECT_EQ(w.runs_at_wake, 0);
		KEXPECT_EQ(w.lazy_set, c.preempts);
		KEXPECT_FALSE(w.now_set);
		KEXPECT_EQ(w.runs_after_enable, c.preempts ? 1 : 0);
		KEXPECT_EQ(w.nivcsw, c.preempts ? 1UL : 0UL);
	}
}

KTEST(sched, can_stop_tick)
{
	static const struct {
		unsigned int dl, fifo, rr, fair;
		bool can;
	} cases[] = {
		{ 0, 1, 0, 0, true },  { 0, 0, 2, 0, false }, { 0, 0, 1, 0, true }, { 1, 0, 0, 0, false },
		{ 0, 0, 0, 2, false }, { 0, 0, 0, 1, true },  { 0, 1, 0, 3, true },
	};
	static struct rq r;

	for (const auto &c : cases) {
		init_rt_rq(&r.rt);
		r.rt.rt_nr_running = c.fifo + c.rr;
		r.rt.rr_nr_running = c.rr;
		r.dl.dl_nr_running = c.dl;
		r.nr_running = c.dl + c.fifo + c.rr + c.fair;
		KEXPECT_EQ(sched_can_stop_tick(&r), c.can);
	}
}

// The two fair-class files refuse what is not a number (and a slice of
// 0) and keep their value.
KTEST(sched, fair_sysctls_refuse_bad_input)
{
	static const struct {
		const char *name, *text;
		int ret;
	} cases[] = {
		{ "sched_child_runs_first", "x", -EINVAL },
		{ "sched_cfs_bandwidth_slice_us", "x", -EINVAL },
		{ "sched_cfs_bandwidth_slice_us", "0", -EINVAL },
		{ "sched_cfs_bandwidth_slice_us", "4000", 0 },
		{ "sched_cfs_bandwidth_slice_us", "5000", 0 },
	};
	for (const auto &c : cases) {
		const struct ctl_table *t = sched_fair_sysctls;

		while (t->procname && strcmp(t->procname, c.name))
			t++;
		KASSERT_TRUE(t->procname != nullptr);
		int before = *(int *)t->data;
		char buf[16];
		size_t len = strlen(c.text);
		loff_t pos = 0;
		memcpy(buf, c.text, len);
		KEXPECT_EQ(t->proc_handler(t, 1, buf, &len, &pos), c.ret);
		if (c.ret)
			KEXPECT_EQ(*(int *)t->data, before);
	}
	KEXPECT_EQ(sysctl_sched_cfs_bandwidth_slice, 5000);
	KEXPECT_EQ(sysctl_sched_child_runs_first, 0);
}

namespace {

/* The wake walk drops a head's lock between passes of 65 calls. */

struct head_handoff {
	struct wait_queue_head wq;
	struct wait_queue_entry entries[200];
	struct rt_helper rt;
	struct test_thread waker;
	volatile int calls;
	int calls_at_lock;
	int woken;
};

struct head_handoff handoff;

int handoff_wake(struct wait_queue_entry *e, unsigned int mode, int flags, void *key)
{
	(void)e;
	(void)mode;
	(void)flags;
	(void)key;
	// The helper preempts at once and blocks on the head's lock.
	if (++handoff.calls == 10)
		wake_up_process(handoff.rt.t.task);
	return 1;
}

void take_head_lock(struct rt_helper *h)
{
	(void)h;
	spin_lock(&handoff.wq.lock);
	handoff.calls_at_lock = handoff.calls;
	spin_unlock(&handoff.wq.lock);
}

void wake_all_entries(struct test_thread *self)
{
	(void)self;
	handoff.woken = __wake_up(&handoff.wq, TASK_NORMAL, 0, nullptr);
}

} // namespace

// A real-time task blocked on the head's lock gets it when the first pass
// ends, not after the whole walk.
KTEST(sched, wait_head_lock_handed_over_between_walk_passes)
{
	init_waitqueue_head(&handoff.wq);
	for (auto &e : handoff.entries) {
		e.flags = 0;
		e.private_ = nullptr;
		e.func = handoff_wake;
		INIT_LIST_HEAD(&e.entry);
		add_wait_queue_exclusive(&handoff.wq, &e);
	}
	handoff.calls = 0;
	handoff.calls_at_lock = -1;
	KASSERT_TRUE(start_rt_helper(&handoff.rt, take_head_lock, nullptr));
	KASSERT_TRUE(start_thread(&handoff.waker, wake_all_entries, nullptr, FAIR_PRIO, "ktest-walker"));
	KEXPECT_TRUE(finish_thread(&handoff.waker));
	KEXPECT_TRUE(stop_rt_helper(&handoff.rt));
	KEXPECT_EQ(handoff.woken, 200);
	KEXPECT_EQ(handoff.calls, 200);
	KEXPECT_EQ(handoff.rt.runs, 1);
	KEXPECT_EQ(handoff.calls_at_lock, 65);
	// The fake wake functions leave their entries queued.
	for (auto &e : handoff.entries)
		remove_wait_queue(&handoff.wq, &e);
	KEXPECT_FALSE(waitqueue_active(&handoff.wq));
}

namespace {

/* swake_up_all wakes those queued when it began, not later arrivals. */

struct swait_all {
	struct swait_queue_head q;
	struct test_thread early, other, waker;
	volatile int early_runs, other_runs, late_wakes;
	volatile bool requeued, release;
	bool still_queued;
};

struct swait_all sw;

// Real time: runs as soon as the waker drops the lock after waking it,
// and queues again while the walk is still going.
void swait_early(struct test_thread *self)
{
	(void)self;
	DECLARE_SWAITQUEUE(wait);

	prepare_to_swait_exclusive(&sw.q, &wait, TASK_STATE_INTERRUPTIBLE);
	schedule();
	sw.early_runs++;
	prepare_to_swait_exclusive(&sw.q, &wait, TASK_STATE_INTERRUPTIBLE);
	sw.requeued = true;
	while (!sw.release) {
		schedule();
		if (!sw.release)
			sw.late_wakes++;
		prepare_to_swait_exclusive(&sw.q, &wait, TASK_STATE_INTERRUPTIBLE);
	}
	finish_swait(&sw.q, &wait);
	sw.early_runs++;
}

void swait_other(struct test_thread *self)
{
	(void)self;
	DECLARE_SWAITQUEUE(wait);

	prepare_to_swait_exclusive(&sw.q, &wait, TASK_STATE_INTERRUPTIBLE);
	schedule();
	finish_swait(&sw.q, &wait);
	sw.other_runs++;
}

void swait_wake_all(struct test_thread *self)
{
	(void)self;
	swake_up_all(&sw.q);
	sw.still_queued = swait_active(&sw.q);
}

} // namespace

KTEST(sched, swake_up_all_leaves_later_arrivals_queued)
{
	init_swait_queue_head(&sw.q);
	sw.early_runs = sw.other_runs = sw.late_wakes = 0;
	sw.requeued = sw.release = sw.still_queued = false;
	KASSERT_TRUE(start_thread(&sw.early, swait_early, nullptr, RT_PRIO, "ktest-swait-rt"));
	KASSERT_TRUE(start_thread(&sw.other, swait_other, nullptr, FAIR_PRIO, "ktest-swait"));
	KASSERT_TRUE(start_thread(&sw.waker, swait_wake_all, nullptr, FAIR_PRIO, "ktest-swake"));
	KEXPECT_TRUE(finish_thread(&sw.waker));
	KEXPECT_TRUE(finish_thread(&sw.other));
	// Woken once, back on the queue before the walk ended, and left there.
	KEXPECT_EQ(sw.early_runs, 1);
	KEXPECT_TRUE(sw.requeued);
	KEXPECT_TRUE(sw.still_queued);
	KEXPECT_EQ(sw.late_wakes, 0);
	KEXPECT_EQ(sw.other_runs, 1);
	sw.release = true;
	swake_up_one(&sw.q);
	KEXPECT_TRUE(finish_thread(&sw.early));
	KEXPECT_EQ(sw.early_runs, 2);
	KEXPECT_FALSE(swait_active(&sw.q));
}
