/*
 * The real-time class on the real switch: FIFO order against fair tasks,
 * arrival order within a priority, round robin driven by the class tick,
 * immediate preemption inside sleeping and raw spinlock sections, the
 * requeue of a lowered task, and the CPU time a tick charges. The suite
 * runs on the boot task, the CPU's idle task: it gets the CPU back only
 * when every thread it started is blocked or dead.
 */
#include "ktest.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/syscalls.h>
#include <telvo/kernel_stat.h>
#include <telvo/jiffies.h>
#include <telvo/preempt.h>
#include <telvo/spinlock.h>
#include <telvo/string.h>
#include <telvo/numa.h>
#include <telvo/err.h>
#include <asm/processor.h>
#include "kernel/sched/sched.h"

namespace {

struct rt_thread {
	struct task_struct *task;
	void (*fn)(struct rt_thread *self);
	void *data;
	int id;
	volatile bool go;
	volatile bool done;
};


int rt_thread_entry(void *arg)
{
	struct rt_thread *t = static_cast<struct rt_thread *>(arg);

	// Parked until released, so that a test sets the policy first.
	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (t->go)
			break;
		schedule();
	}
	__set_current_state(TASK_STATE_RUNNING);
	t->fn(t);
	t->done = true;
	do_exit(0);
}

// A fair kernel thread that waits for release (release_threads).
bool start_rt_thread(struct rt_thread *t, void (*fn)(struct rt_thread *), void *data, int id)
{
	struct kernel_clone_args args = {};

	t->fn = fn;
	t->data = data;
	t->id = id;
	t->go = false;
	t->done = false;
	args.flags = CLONE_VM | CLONE_UNTRACED;
	args.kthread = 1;
	args.fn = rt_thread_entry;
	args.fn_arg = t;
	struct task_struct *p = copy_process(nullptr, 0, NUMA_NO_NODE, &args);
	t->task = nullptr;
	if (IS_ERR(p))
		return false;
	t->task = p;
	(void)strscpy(p->comm, "ktest-rt", sizeof(p->comm));
	p->policy = SCHED_NORMAL;
	p->prio = p->normal_prio = p->static_prio = DEFAULT_PRIO;
	p->rt_priority = 0;
	p->sched_class = &fair_sched_class;
	// The suite's own reference, dropped by finish.
	get_task_struct(p);
	wake_up_new_task(p);
	// Runs until it parks.
	schedule();
	return true;
}

[[nodiscard]] bool set_policy(struct rt_thread *t, int policy, int prio)
{
	struct sched_param sp = { prio };

	return sched_setscheduler_nocheck(t->task, policy, &sp) == 0;
}

// Releases every thread at once: none runs before the last is woken.
void release_threads(struct rt_thread *const *ts, int n)
{
	preempt_disable();
	for (int i = 0; i < n; i++) {
		ts[i]->go = true;
		wake_up_process(ts[i]->task);
	}
	preempt_enable();
}

[[nodiscard]] bool finish(struct rt_thread *t)
{
	if (!t->task)
		return false;
	for (int i = 0; i < 100 && (!t->done || READ_ONCE(t->task->on_cpu)); i++)
		schedule();
	if (!t->done)
		return false;
	put_task_struct(t->task);
	t->task = nullptr;
	return true;
}

// The order in which threads reached their marks.
struct run_log {
	int ids[64];
	volatile int n;
	void add(int id)
	{
		if (n < 64)
			ids[n] = id;
		n = n + 1;
	}
};

bool log_is(const struct run_log *log, const int *want, int n)
{
	if (log->n != n)
		return false;
	for (int i = 0; i < n; i++) {
		if (log->ids[i] != want[i])
			return false;
	}
	return true;
}

void print_log(struct ktest *test, const struct run_log *log)
{
	for (int i = 0; i < log->n && i < 64; i++)
		ktest_fail(test, __FILE__, __LINE__, "log[%d] = %d", i, log->ids[i]);
}

/* Strict priority order. */

struct order_case {
	struct run_log log;
};

// Marks start and end around a bounded busy stretch: nothing of a lower
// priority may run in between.
void busy_marks(struct rt_thread *self)
{
	struct order_case *c = static_cast<struct order_case *>(self->data);

	c->log.add(self->id);
	for (volatile int i = 0; i < 20000; i++)
		;
	c->log.add(self->id);
}

} // namespace

KTEST(sched_rt, fifo_priorities_run_strictly_before_fair)
{
	static struct order_case c;
	static struct rt_thread f10, f50, f90, hog;
	struct rt_thread *all[] = { &hog, &f10, &f50, &f90 };

	c.log.n = 0;
	KASSERT_TRUE(start_rt_thread(&hog, busy_marks, &c, 1));
	KASSERT_TRUE(start_rt_thread(&f10, busy_marks, &c, 10));
	KASSERT_TRUE(start_rt_thread(&f50, busy_marks, &c, 50));
	KASSERT_TRUE(start_rt_thread(&f90, busy_marks, &c, 90));
	KEXPECT_TRUE(set_policy(&f10, SCHED_FIFO, 10));
	KEXPECT_TRUE(set_policy(&f50, SCHED_FIFO, 50));
	KEXPECT_TRUE(set_policy(&f90, SCHED_FIFO, 90));
	KEXPECT_EQ(f90.task->prio, 9);
	KEXPECT_EQ(f90.task->sched_class, &rt_sched_class);
	release_threads(all, 4);
	for (auto *t : all)
		KEXPECT_TRUE(finish(t));

	static const int want[] = { 90, 90, 50, 50, 10, 10, 1, 1 };
	KEXPECT_TRUE(log_is(&c.log, want, 8));
	if (!log_is(&c.log, want, 8))
		print_log(test, &c.log);
	KEXPECT_EQ(this_rq()->rt.rt_nr_running, 0U);
	KEXPECT_EQ(this_rq()->nr_running, 0U);
}

namespace {

void equal_marks(struct rt_thread *self)
{
	struct order_case *c = static_cast<struct order_case *>(self->data);

	c->log.add(self->id);
	if (self->id == 1) {
		// To the tail of its priority: the others run first.
		sched_yield();
		c->log.add(11);
	}
}

} // namespace

KTEST(sched_rt, equal_fifo_runs_in_arrival_order_until_yield)
{
	static struct order_case c;
	static struct rt_thread a, b, d;
	struct rt_thread *all[] = { &a, &b, &d };

	c.log.n = 0;
	KASSERT_TRUE(start_rt_thread(&a, equal_marks, &c, 1));
	KASSERT_TRUE(start_rt_thread(&b, equal_marks, &c, 2));
	KASSERT_TRUE(start_rt_thread(&d, equal_marks, &c, 3));
	for (auto *t : all)
		KEXPECT_TRUE(set_policy(t, SCHED_FIFO, 40));
	release_threads(all, 3);
	for (auto *t : all)
		KEXPECT_TRUE(finish(t));

	static const int want[] = { 1, 2, 3, 11 };
	KEXPECT_TRUE(log_is(&c.log, want, 4));
	if (!log_is(&c.log, want, 4))
		print_log(test, &c.log);
}

KTEST(sched_rt, lowering_a_queued_task_puts_it_at_the_head)
{
	static struct order_case c;
	static struct rt_thread a, b, d;
	struct rt_thread *all[] = { &b, &d, &a };

	c.log.n = 0;
	KASSERT_TRUE(start_rt_thread(&a, busy_marks, &c, 1));
	KASSERT_TRUE(start_rt_thread(&b, busy_marks, &c, 2));
	KASSERT_TRUE(start_rt_thread(&d, busy_marks, &c, 3));
	KEXPECT_TRUE(set_policy(&a, SCHED_FIFO, 50));
	KEXPECT_TRUE(set_policy(&b, SCHED_FIFO, 40));
	KEXPECT_TRUE(set_policy(&d, SCHED_FIFO, 40));
	// Queued behind b and d at 50; lowered to their priority it goes first.
	preempt_disable();
	release_threads(all, 3);
	KEXPECT_TRUE(set_policy(&a, SCHED_FIFO, 40));
	preempt_enable();
	for (auto *t : all)
		KEXPECT_TRUE(finish(t));

	static const int want[] = { 1, 1, 2, 2, 3, 3 };
	KEXPECT_TRUE(log_is(&c.log, want, 6));
	if (!log_is(&c.log, want, 6))
		print_log(test, &c.log);
}

namespace {

/* Round robin by the class tick. */

// What the scheduler tick does for the real-time class, then the
// preemption point of the interrupt return.
void class_tick(void)
{
	struct rq_flags rf;
	unsigned long flags;

	local_irq_save(flags);
	struct rq *rq = this_rq();
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	current->sched_class->task_tick(rq, current, 1);
	rq_unlock(rq, &rf);
	local_irq_restore(flags);
	preempt_disable();
	preempt_enable();
}

struct rr_case {
	struct run_log log;
	volatile int ticks_left;
	unsigned long nivcsw[2];
};

void rr_ticker(struct rt_thread *self)
{
	struct rr_case *c = static_cast<struct rr_case *>(self->data);
	unsigned long nivcsw = current->nivcsw;

	while (c->ticks_left > 0) {
		if (c->log.n == 0 || c->log.ids[c->log.n - 1] != self->id)
			c->log.add(self->id);
		c->ticks_left = c->ticks_left - 1;
		class_tick();
	}
	c->nivcsw[self->id - 1] = current->nivcsw - nivcsw;
}

} // namespace

KTEST(sched_rt, round_robin_threads_alternate_every_slice)
{
	static struct rr_case c;
	static struct rt_thread a, b;
	struct rt_thread *all[] = { &a, &b };

	c.log.n = 0;
	c.ticks_left = 4 * 25;
	KASSERT_TRUE(start_rt_thread(&a, rr_ticker, &c, 1));
	KASSERT_TRUE(start_rt_thread(&b, rr_ticker, &c, 2));
	KEXPECT_TRUE(set_policy(&a, SCHED_RR, 30));
	KEXPECT_TRUE(set_policy(&b, SCHED_RR, 30));
	a.task->rt.time_slice = b.task->rt.time_slice = 25;
	release_threads(all, 2);
	for (auto *t : all)
		KEXPECT_TRUE(finish(t));

	// 100 ticks: four slices of 25 (100 ms), taking turns.
	static const int want[] = { 1, 2, 1, 2, 1 };
	KEXPECT_TRUE(log_is(&c.log, want, 5) || log_is(&c.log, want, 4));
	if (!log_is(&c.log, want, 5) && !log_is(&c.log, want, 4))
		print_log(test, &c.log);
}

KTEST(sched_rt, lone_round_robin_thread_keeps_running)
{
	static struct rr_case c;
	static struct rt_thread a;
	struct rt_thread *all[] = { &a };

	c.log.n = 0;
	c.ticks_left = 3 * 25 + 3;
	KASSERT_TRUE(start_rt_thread(&a, rr_ticker, &c, 1));
	KEXPECT_TRUE(set_policy(&a, SCHED_RR, 30));
	release_threads(all, 1);
	KEXPECT_TRUE(finish(&a));
	KEXPECT_EQ(c.nivcsw[0], 0UL);
	KEXPECT_EQ(c.log.n, 1);
}

namespace {

/* Immediate preemption inside lock sections. */

struct lock_case {
	struct rt_thread fair, rt;
	volatile int rt_runs;
	int runs_in_sleeping_section, runs_in_raw_section, runs_after_raw_unlock;
	spinlock_t sl;
	raw_spinlock_t rl;
};

void count_run(struct rt_thread *self)
{
	struct lock_case *c = static_cast<struct lock_case *>(self->data);

	// Each release runs the thread once; it then parks again.
	for (;;) {
		c->rt_runs = c->rt_runs + 1;
		self->go = false;
		for (;;) {
			set_current_state(TASK_STATE_INTERRUPTIBLE);
			if (self->go || c->rt_runs >= 3)
				break;
			schedule();
		}
		__set_current_state(TASK_STATE_RUNNING);
		if (c->rt_runs >= 3)
			return;
	}
}

void wake_rt(struct lock_case *c)
{
	c->rt.go = true;
	wake_up_process(c->rt.task);
}

void locker(struct rt_thread *self)
{
	struct lock_case *c = static_cast<struct lock_case *>(self->data);

	spin_lock(&c->sl);
	wake_rt(c);
	c->runs_in_sleeping_section = c->rt_runs;
	spin_unlock(&c->sl);

	raw_spin_lock(&c->rl);
	wake_rt(c);
	c->runs_in_raw_section = c->rt_runs;
	raw_spin_unlock(&c->rl);
	c->runs_after_raw_unlock = c->rt_runs;
	wake_rt(c);
}

} // namespace

KTEST(sched_rt, woken_fifo_preempts_in_sleeping_lock_at_once_and_raw_lock_at_unlock)
{
	static struct lock_case c;
	struct rt_thread *fair[] = { &c.fair };

	c.rt_runs = 0;
	spin_lock_init(&c.sl);
	raw_spin_lock_init(&c.rl);
	KASSERT_TRUE(start_rt_thread(&c.rt, count_run, &c, 2));
	KEXPECT_TRUE(set_policy(&c.rt, SCHED_FIFO, 50));
	KASSERT_TRUE(start_rt_thread(&c.fair, locker, &c, 1));
	release_threads(fair, 1);
	KEXPECT_TRUE(finish(&c.fair));
	KEXPECT_TRUE(finish(&c.rt));
	KEXPECT_EQ(c.runs_in_sleeping_section, 1);
	KEXPECT_EQ(c.runs_in_raw_section, 1);
	KEXPECT_EQ(c.runs_after_raw_unlock, 2);
}

namespace {

/* CPU time charged by the tick. */

struct tick_case {
	u64 stime[5];
	u64 system[5];
};

// The tick's charge as the timer interrupt makes it, in kernel mode.
void kernel_tick(void)
{
	unsigned long flags;

	local_irq_save(flags);
	preempt_count_add(HARDIRQ_OFFSET);
	account_process_tick(current, 0);
	preempt_count_sub(HARDIRQ_OFFSET);
	local_irq_restore(flags);
}

void hog_ticks(struct rt_thread *self)
{
	struct tick_case *c = static_cast<struct tick_case *>(self->data);
	unsigned long flags;

	// Interrupts off: the real tick charges nothing in between.
	local_irq_save(flags);
	for (int i = 0; i < 5; i++) {
		c->stime[i] = current->stime;
		c->system[i] = kcpustat_read(&kcpustat_this_cpu->cpustat[CPUTIME_SYSTEM]);
		kernel_tick();
	}
	local_irq_restore(flags);
}

struct iowait_case {
	struct rt_thread t;
	volatile bool woken;
};

void io_sleeper(struct rt_thread *self)
{
	struct iowait_case *c = static_cast<struct iowait_case *>(self->data);

	while (!c->woken) {
		set_current_state(TASK_STATE_UNINTERRUPTIBLE);
		if (c->woken)
			break;
		io_schedule();
	}
	__set_current_state(TASK_STATE_RUNNING);
}

} // namespace

KTEST(sched_rt, kernel_hog_stime_grows_one_tick_per_tick)
{
	static struct tick_case c;
	static struct rt_thread hog;
	struct rt_thread *all[] = { &hog };

	KASSERT_TRUE(start_rt_thread(&hog, hog_ticks, &c, 1));
	release_threads(all, 1);
	KEXPECT_TRUE(finish(&hog));
	for (int i = 1; i < 5; i++) {
		KEXPECT_EQ(c.stime[i] - c.stime[i - 1], (u64)TICK_NSEC);
		KEXPECT_EQ(c.system[i] - c.system[i - 1], (u64)TICK_NSEC);
	}
}

KTEST(sched_rt, idle_ticks_count_as_iowait_while_a_task_sleeps_in_io)
{
	static struct iowait_case c;
	struct rt_thread *all[] = { &c.t };
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	c.woken = false;
	KASSERT_TRUE(start_rt_thread(&c.t, io_sleeper, &c, 1));
	release_threads(all, 1);
	// Back on the idle task: the sleeper waits for I/O.
	KEXPECT_EQ(nr_iowait_cpu((int)smp_processor_id()), 1U);
	// Interrupts off around each charge: the real tick charges nothing
	// in between.
	unsigned long flags;
	local_irq_save(flags);
	u64 iowait = kcpustat_read(&cpustat[CPUTIME_IOWAIT]), idle = kcpustat_read(&cpustat[CPUTIME_IDLE]);
	kernel_tick();
	u64 iowait_after = kcpustat_read(&cpustat[CPUTIME_IOWAIT]), idle_after = kcpustat_read(&cpustat[CPUTIME_IDLE]);
	local_irq_restore(flags);
	KEXPECT_EQ(iowait_after - iowait, (u64)TICK_NSEC);
	KEXPECT_EQ(idle_after - idle, 0ULL);

	c.woken = true;
	wake_up_process(c.t.task);
	KEXPECT_TRUE(finish(&c.t));
	KEXPECT_EQ(nr_iowait_cpu((int)smp_processor_id()), 0U);
	local_irq_save(flags);
	iowait = kcpustat_read(&cpustat[CPUTIME_IOWAIT]);
	idle = kcpustat_read(&cpustat[CPUTIME_IDLE]);
	kernel_tick();
	iowait_after = kcpustat_read(&cpustat[CPUTIME_IOWAIT]);
	idle_after = kcpustat_read(&cpustat[CPUTIME_IDLE]);
	local_irq_restore(flags);
	KEXPECT_EQ(idle_after - idle, (u64)TICK_NSEC);
	KEXPECT_EQ(iowait_after - iowait, 0ULL);
}
