/*
 * The scheduler core on the real switch: kernel threads that block, wake,
 * preempt each other and die. The suite runs on the boot task, which is
 * the CPU's idle task: it gets the CPU back only when every thread it
 * started is blocked or dead, so each step below is deterministic.
 */
#include "ktest.h"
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
bool start_thread(struct test_thread *t, void (*fn)(struct test_thread *), void *data, int prio, const char *name)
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
	u64 switches = rq->nr_switches;
	KASSERT_TRUE(start_thread(&pp.b, ping_pong_side, &pp, FAIR_PRIO, "ktest-pong"));
	KASSERT_TRUE(start_thread(&pp.a, ping_pong_side, &pp, FAIR_PRIO, "ktest-ping"));
	KEXPECT_TRUE(finish_thread(&pp.a));
	KEXPECT_TRUE(finish_thread(&pp.b));

	// Each side sleeps once per round while the other has the turn, and
	// fair tasks do not preempt each other here.
	KEXPECT_GE(pp.nvcsw[0], (unsigned long)pp.rounds - 1);
	KEXPECT_LE(pp.nvcsw[0], (unsigned long)pp.rounds + 1);
	KEXPECT_GE(pp.nvcsw[1], (unsigned long)pp.rounds - 1);
	KEXPECT_LE(pp.nvcsw[1], (unsigned long)pp.rounds + 1);
	KEXPECT_EQ(pp.nivcsw[0], 0UL);
	KEXPECT_EQ(pp.nivcsw[1], 0UL);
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

	// g becomes runnable; fair tasks do not preempt each other here.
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
	KASSERT_TRUE(start_thread(&c.g, lazy_other, &c, FAIR_PRIO, "ktest-lazy-g"));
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
	// The preemption was involuntary; schedule then found it running.
	KEXPECT_EQ(e.nivcsw, 1UL);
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

// A yielding fair task goes behind the other runnable one.
KTEST(sched, sched_yield_takes_turns)
{
	static struct yield_case c;

	c.b_go = false;
	c.n = 0;
	c.ret = -1;
	KASSERT_TRUE(start_thread(&c.b, yield_other, &c, FAIR_PRIO, "ktest-yield-b"));
	KASSERT_TRUE(start_thread(&c.a, yield_first, &c, FAIR_PRIO, "ktest-yield-a"));
	KEXPECT_TRUE(finish_thread(&c.a));
	KEXPECT_TRUE(finish_thread(&c.b));
	c.order[3] = 0;
	KEXPECT_STREQ(c.order, "aba");
	KEXPECT_EQ(c.ret, 0L);
}
