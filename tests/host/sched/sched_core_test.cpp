/*
 * The scheduler core on the host, beside a fake architecture switch (the
 * calling thread carries on as the next task) and the stand-in classes:
 * class order and the pick, the run-queue clock, reschedule requests,
 * queueing transitions, wake queues and the wake-up state match.
 */
#include <atomic>
#include <memory>
#include <thread>
#include <vector>
#include "kernel_test.h"
#include "fake_arch.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/wake_q.h>
#include <telvo/wait.h>
#include <telvo/smp.h>
#include <telvo/errno.h>
#include <telvo/irqflags.h>
#include "kernel/sched/sched.h"

namespace {

struct fake_task {
	struct task_struct t;
	unsigned long stack[16];
};

class SchedCore : public ::testing::Test {
protected:
	int cpu = 0;
	struct rq *rq = nullptr;
	fake_task idle[NR_CPUS];
	std::vector<std::unique_ptr<fake_task>> tasks;

	static void init_task_record(struct task_struct *t, int on)
	{
		t->stack = reinterpret_cast<fake_task *>(t)->stack;
		*end_of_stack(t) = STACK_END_MAGIC;
		raw_spin_lock_init(&t->pi_lock);
		t->cpus_ptr = &t->cpus_mask;
		cpumask_set_cpu((unsigned int)on, &t->cpus_mask);
		t->nr_cpus_allowed = 1;
		t->normal_prio = t->prio = t->static_prio = DEFAULT_PRIO;
		t->thread_info.cpu = (u32)on;
		t->wake_cpu = on;
		refcount_set(&t->usage, 1);
		INIT_LIST_HEAD(&t->se.group_node);
		INIT_LIST_HEAD(&t->rt.run_list);
		set_load_weight(t, false);
	}

	void SetUp() override
	{
		cpu = (int)smp_processor_id();
		fake_set_clock(1000);
		for (int c = 0; c < NR_CPUS; c++) {
			memset(&idle[c], 0, sizeof(idle[c]));
			init_task_record(&idle[c].t, c);
		}
		fake_set_current(&idle[cpu].t);
		sched_init();
		rq = cpu_rq(cpu);
		// The other CPUs idle as well.
		for (int c = 0; c < NR_CPUS; c++) {
			struct task_struct *t = &idle[c].t;

			if (c == cpu)
				continue;
			t->flags |= TASKF_IDLE;
			t->sched_class = &idle_sched_class;
			t->on_rq = ONRQ_QUEUED;
			t->on_cpu = 1;
			cpu_rq(c)->idle = cpu_rq(c)->curr = t;
		}
		fake_reset_ipis();
		(void)host_log_take();
	}

	void TearDown() override { fake_set_current(nullptr); }

	// A new task of priority prio for CPU on, not yet woken.
	struct task_struct *new_task(int prio, int on = -1)
	{
		auto f = std::make_unique<fake_task>();
		struct task_struct *t = &f->t;

		memset(f.get(), 0, sizeof(*f));
		init_task_record(t, on < 0 ? cpu : on);
		EXPECT_EQ(sched_fork(0, t), 0);
		t->prio = t->normal_prio = prio;
		t->sched_class = rt_prio(prio) ? &rt_sched_class : &fair_sched_class;
		sched_cgroup_fork(t, nullptr);
		set_task_cpu(t, (unsigned int)(on < 0 ? cpu : on));
		tasks.push_back(std::move(f));
		return t;
	}

	struct task_struct *started_task(int prio, int on = -1)
	{
		struct task_struct *t = new_task(prio, on);

		wake_up_new_task(t);
		return t;
	}

	// Sleeps as the current task in state; returns the next current.
	struct task_struct *sleep_in(unsigned int state)
	{
		set_current_state(state);
		schedule();
		return current;
	}
};

TEST_F(SchedCore, ClassesAreWalkedHighestFirst)
{
	const struct sched_class *order[] = { &stop_sched_class, &dl_sched_class, &rt_sched_class, &fair_sched_class,
					      &idle_sched_class };
	const struct sched_class *cls;
	size_t i = 0;

	for_each_class(cls) {
		ASSERT_LT(i, std::size(order));
		EXPECT_EQ(cls, order[i++]);
	}
	EXPECT_EQ(i, std::size(order));
	EXPECT_TRUE(sched_class_above(&rt_sched_class, &fair_sched_class));
	EXPECT_FALSE(sched_class_above(&idle_sched_class, &fair_sched_class));

	// A real-time task runs before an earlier-queued fair one, and the
	// idle task after both.
	struct task_struct *fair = started_task(DEFAULT_PRIO);
	struct task_struct *rt = started_task(10);
	EXPECT_EQ(rq->nr_running, 2u);
	EXPECT_TRUE(test_tsk_need_resched(&idle[cpu].t));
	schedule();
	EXPECT_EQ(current, rt);
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), fair);
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), &idle[cpu].t);
	EXPECT_EQ(rq->nr_running, 0u);
	EXPECT_EQ(rq->nr_switches, 3u);
	EXPECT_EQ(rt->nvcsw, 1u);
	EXPECT_EQ(fair->nvcsw, 1u);
	EXPECT_EQ(fake_switches(), 3u);
}

TEST_F(SchedCore, FastPathOnlyWhenEveryRunnableTaskIsFair)
{
	static const struct {
		int prev_class;
		unsigned int nr_running, fair_running;
		bool fast;
	} cases[] = {
		{ SCHED_CLASS_FAIR, 3, 3, true },  { SCHED_CLASS_IDLE, 0, 0, true },
		{ SCHED_CLASS_IDLE, 2, 1, false }, { SCHED_CLASS_FAIR, 2, 1, false },
		{ SCHED_CLASS_RT, 1, 1, false },   { SCHED_CLASS_STOP, 0, 0, false },
	};
	for (const auto &c : cases) {
		struct rq r = {};
		struct task_struct *prev = new_task(DEFAULT_PRIO);

		prev->sched_class = &__sched_classes[c.prev_class];
		r.nr_running = c.nr_running;
		r.cfs.h_nr_running = c.fair_running;
		EXPECT_EQ(pick_fair_fast_path(&r, prev), c.fast)
			<< "class " << c.prev_class << " nr " << c.nr_running << " fair " << c.fair_running;
	}
}

TEST_F(SchedCore, OnlyTaskRunnablePicksItselfAndClearsFlags)
{
	struct task_struct *t = started_task(DEFAULT_PRIO);

	schedule();
	ASSERT_EQ(current, t);
	u64 switches = rq->nr_switches;
	set_ti_thread_flag(&t->thread_info, TIF_NEED_RESCHED);
	set_ti_thread_flag(&t->thread_info, TIF_NEED_RESCHED_LAZY);
	schedule();
	EXPECT_EQ(current, t);
	EXPECT_EQ(rq->nr_switches, switches);
	EXPECT_EQ(t->nivcsw + t->nvcsw, 0u);
	EXPECT_FALSE(t->thread_info.flags & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY));
	EXPECT_EQ(sleep_in(TASK_STATE_UNINTERRUPTIBLE), &idle[cpu].t);
}

TEST_F(SchedCore, ClockNeverGoesBackAndMarksTheSection)
{
	static const struct {
		u64 before, now;
		u64 clock_after;
	} cases[] = {
		{ 5000, 7000, 7000 },
		{ 5000, 4000, 5000 },
		{ 5000, 5000, 5000 },
	};
	for (const auto &c : cases) {
		struct rq_flags rf;

		rq_lock(rq, &rf);
		fake_set_clock(c.before);
		rq->clock_update_flags = 0;
		rq->clock = 0;
		update_rq_clock(rq);
		rq_unlock(rq, &rf);
		u64 task = rq->clock_task, pelt = rq->clock_pelt;

		rq_lock(rq, &rf);
		EXPECT_FALSE(rq->clock_update_flags & RQCF_UPDATED);
		fake_set_clock(c.now);
		update_rq_clock(rq);
		EXPECT_EQ(rq->clock, c.clock_after);
		EXPECT_EQ(rq->clock_task - task, c.clock_after - c.before);
		EXPECT_EQ(rq->clock_pelt - pelt, c.clock_after - c.before);
		EXPECT_TRUE(rq->clock_update_flags & RQCF_UPDATED);
		EXPECT_EQ(rq_clock(rq), c.clock_after);
		rq_unlock(rq, &rf);
	}
	EXPECT_EQ(host_log_take().find("RQCF"), std::string::npos);
}

TEST_F(SchedCore, SkipRequestBecomesActiveSkipForOneSchedule)
{
	struct rq_flags rf;
	struct task_struct *t = started_task(DEFAULT_PRIO);

	schedule();
	ASSERT_EQ(current, t);
	fake_set_clock(50000);
	schedule();
	EXPECT_EQ(rq->clock, 50000u);

	rq_lock(rq, &rf);
	rq_clock_skip_update(rq);
	rq_unlock(rq, &rf);
	fake_set_clock(60000);
	schedule();
	EXPECT_EQ(rq->clock, 50000u);
	EXPECT_FALSE(rq->clock_update_flags & (RQCF_SKIP_REQUESTED | RQCF_ACT_SKIP));
	schedule();
	EXPECT_EQ(rq->clock, 60000u);

	// A cancelled request skips nothing.
	rq_lock(rq, &rf);
	rq_clock_skip_update(rq);
	rq_clock_cancel_skipupdate(rq);
	rq_unlock(rq, &rf);
	fake_set_clock(70000);
	schedule();
	EXPECT_EQ(rq->clock, 70000u);
	EXPECT_EQ(sleep_in(TASK_STATE_UNINTERRUPTIBLE), &idle[cpu].t);
}

TEST_F(SchedCore, ClockWarnings)
{
	struct rq_flags rf;

	// A read before any update in the section.
	rq_lock(rq, &rf);
	(void)rq_clock(rq);
	rq_unlock(rq, &rf);
	EXPECT_NE(host_log_take().find("rq->clock_update_flags < RQCF_ACT_SKIP"), std::string::npos);

	// A second update, only with the feature on.
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	update_rq_clock(rq);
	rq_unlock(rq, &rf);
	EXPECT_EQ(host_log_take().find("RQCF_UPDATED"), std::string::npos);
	unsigned int saved = sysctl_sched_features;
	sysctl_sched_features |= 1u << __SCHED_FEAT_WARN_DOUBLE_CLOCK;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	update_rq_clock(rq);
	rq_unlock(rq, &rf);
	sysctl_sched_features = saved;
	EXPECT_NE(host_log_take().find("rq->clock_update_flags & RQCF_UPDATED"), std::string::npos);
}

TEST_F(SchedCore, RescheduleRequests)
{
	enum { NONE = 0, NOW = _TIF_NEED_RESCHED, LAZY = _TIF_NEED_RESCHED_LAZY };
	static const struct {
		unsigned long flags;
		bool lazy_request, lazy_feature, remote;
		int lazy_count;
		unsigned long flags_after;
		bool ipi, at_preempt_enable, at_irq_return, at_user_return;
	} cases[] = {
		{ NONE, false, true, false, 0, NOW, false, true, true, true },
		{ NONE, false, true, true, 0, NOW, true, true, true, true },
		{ NOW, false, true, true, 0, NOW, false, true, true, true },
		{ NONE, true, true, false, 0, LAZY, false, true, true, true },
		{ NONE, true, true, false, 1, LAZY, false, false, false, true },
		{ NONE, true, true, true, 0, LAZY, true, true, true, true },
		{ NONE, true, false, true, 1, NOW, true, true, true, true },
		{ NOW, true, true, true, 0, NOW, false, true, true, true },
		{ LAZY, true, true, true, 1, LAZY, false, false, false, true },
		{ LAZY, false, true, false, 1, NOW | LAZY, false, true, true, true },
		{ LAZY, false, true, true, 1, NOW | LAZY, true, true, true, true },
	};
	unsigned int saved = sysctl_sched_features;
	for (const auto &c : cases) {
		int target = c.remote ? (cpu + 1) % NR_CPUS : cpu;
		struct rq *r = cpu_rq(target);
		struct task_struct *curr = r->curr;
		struct rq_flags rf;

		curr->thread_info.flags = c.flags;
		if (c.lazy_feature)
			sysctl_sched_features |= 1u << __SCHED_FEAT_PREEMPT_LAZY;
		else
			sysctl_sched_features &= ~(1u << __SCHED_FEAT_PREEMPT_LAZY);
		fake_reset_ipis();
		rq_lock(r, &rf);
		if (c.lazy_request)
			resched_curr_lazy(r);
		else
			resched_curr(r);
		rq_unlock(r, &rf);
		unsigned long f = curr->thread_info.flags;
		SCOPED_TRACE(testing::Message() << "flags " << c.flags << " lazy " << c.lazy_request << " feature "
						<< c.lazy_feature << " remote " << c.remote << " count " << c.lazy_count);
		EXPECT_EQ(f, c.flags_after);
		EXPECT_EQ(fake_ipis(target), c.ipi ? 1u : 0u);
		EXPECT_EQ(resched_pending(f) && preemptible_lazy(f, c.lazy_count), c.at_preempt_enable);
		EXPECT_EQ(resched_on_irq_return(f, c.lazy_count), c.at_irq_return);
		EXPECT_EQ(resched_on_user_return(f), c.at_user_return);
		curr->thread_info.flags = 0;
	}
	sysctl_sched_features = saved;
}

TEST_F(SchedCore, HigherClassWakeAlwaysAsksNow)
{
	struct task_struct *fair = started_task(DEFAULT_PRIO);

	schedule();
	ASSERT_EQ(current, fair);
	struct task_struct *sleeper = new_task(10);
	sleeper->__state = TASK_STATE_INTERRUPTIBLE;
	EXPECT_EQ(wake_up_process(sleeper), 1);
	EXPECT_TRUE(test_tsk_need_resched(fair));
	EXPECT_FALSE(test_ti_thread_flag(&fair->thread_info, TIF_NEED_RESCHED_LAZY));
	schedule();
	EXPECT_EQ(current, sleeper);
	// Preempted: the fair task stays queued and the switch is involuntary.
	EXPECT_EQ(fair->on_rq, ONRQ_QUEUED);
	EXPECT_EQ(fair->nivcsw, 1u);
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), fair);
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), &idle[cpu].t);
}

// The class operations of the fair stand-in, recording the queueing flags.
int recorded_flags;
void record_enqueue(struct rq *r, struct task_struct *p, int flags)
{
	recorded_flags = flags;
	enqueue_task_fair(r, p, flags);
}
void record_dequeue(struct rq *r, struct task_struct *p, int flags)
{
	recorded_flags = flags;
	dequeue_task_fair(r, p, flags);
}

TEST_F(SchedCore, QueueingTransitions)
{
	static const struct {
		bool activate;
		int flags;
		int on_rq_after;
		int class_flags;
		bool run_delay_grows;
	} steps[] = {
		{ true, 0, ONRQ_QUEUED, 0, false },
		{ false, 0, ONRQ_MIGRATING, 0, true },
		{ true, 0, ONRQ_QUEUED, EQ_MIGRATED, false },
		{ false, DQ_SAVE | DQ_MOVE, ONRQ_MIGRATING, DQ_SAVE | DQ_MOVE, false },
		{ true, EQ_RESTORE | EQ_MOVE, ONRQ_QUEUED, EQ_RESTORE | EQ_MOVE | EQ_MIGRATED, false },
		{ false, DQ_SLEEP, 0, DQ_SLEEP, true },
		{ true, EQ_WAKEUP, ONRQ_QUEUED, EQ_WAKEUP, false },
	};
	struct sched_class recording = fair_sched_class;
	recording.enqueue_task = record_enqueue;
	recording.dequeue_task = record_dequeue;
	struct task_struct *p = new_task(DEFAULT_PRIO);
	p->sched_class = &recording;
	u64 now = 10000;

	for (const auto &s : steps) {
		struct rq_flags rf;
		unsigned long long delay = p->sched_info.run_delay;

		fake_set_clock(now += 1000);
		rq_lock(rq, &rf);
		if (s.activate)
			activate_task(rq, p, s.flags);
		else
			deactivate_task(rq, p, s.flags);
		rq_unlock(rq, &rf);
		SCOPED_TRACE(testing::Message() << (s.activate ? "activate " : "deactivate ") << s.flags);
		EXPECT_EQ(p->on_rq, s.on_rq_after);
		EXPECT_EQ(recorded_flags, s.class_flags);
		EXPECT_EQ(p->sched_info.run_delay > delay, s.run_delay_grows);
		EXPECT_EQ(rq->nr_running, s.activate ? 1u : 0u);
	}
	struct rq_flags rf;
	rq_lock(rq, &rf);
	deactivate_task(rq, p, DQ_SLEEP);
	rq_unlock(rq, &rf);
}

TEST_F(SchedCore, SleepCountsTowardsLoadUnlessNoload)
{
	static const struct {
		unsigned int state;
		long uninterruptible_delta;
	} cases[] = {
		{ TASK_STATE_UNINTERRUPTIBLE, 1 },
		{ TASK_STATE_IDLE, 0 },
		{ TASK_STATE_INTERRUPTIBLE, 0 },
		{ TASK_STATE_UNINTERRUPTIBLE | TASK_STATE_FROZEN, 0 },
	};
	for (const auto &c : cases) {
		struct task_struct *t = started_task(DEFAULT_PRIO);

		schedule();
		ASSERT_EQ(current, t);
		unsigned long before = rq->nr_uninterruptible;
		EXPECT_EQ(sleep_in(c.state), &idle[cpu].t);
		EXPECT_EQ((long)(rq->nr_uninterruptible - before), c.uninterruptible_delta) << c.state;
		EXPECT_EQ(t->nvcsw, 1u);
		EXPECT_EQ(t->on_rq, 0);
		// The wake-up takes the count back.
		EXPECT_EQ(wake_up_state(t, c.state), 1);
		EXPECT_EQ(rq->nr_uninterruptible, before);
		schedule();
		EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), &idle[cpu].t);
	}
}

TEST_F(SchedCore, WakeUpStateMatch)
{
	static const struct {
		unsigned int state, saved, mask;
		int ret;
		unsigned int state_after, saved_after;
		bool queued;
	} cases[] = {
		{ TASK_STATE_INTERRUPTIBLE, 0, TASK_NORMAL, 1, TASK_STATE_RUNNING, 0, true },
		{ TASK_STATE_UNINTERRUPTIBLE, 0, TASK_STATE_INTERRUPTIBLE, 0, TASK_STATE_UNINTERRUPTIBLE, 0, false },
		{ TASK_STATE_KILLABLE, 0, TASK_STATE_WAKEKILL, 1, TASK_STATE_RUNNING, 0, true },
		{ TASK_STATE_STOPPED, 0, TASK_NORMAL, 0, TASK_STATE_STOPPED, 0, false },
		// A sleeping-lock waiter: only its own sleep ends.
		{ TASK_RTLOCK_WAIT, TASK_STATE_INTERRUPTIBLE, TASK_NORMAL, 1, TASK_RTLOCK_WAIT, TASK_STATE_RUNNING, false },
		{ TASK_RTLOCK_WAIT, TASK_STATE_RUNNING, TASK_NORMAL, 0, TASK_RTLOCK_WAIT, TASK_STATE_RUNNING, false },
		{ TASK_RTLOCK_WAIT, TASK_STATE_UNINTERRUPTIBLE, TASK_STATE_INTERRUPTIBLE, 0, TASK_RTLOCK_WAIT,
		  TASK_STATE_UNINTERRUPTIBLE, false },
		// The lock's own wake-up.
		{ TASK_RTLOCK_WAIT, TASK_STATE_INTERRUPTIBLE, TASK_RTLOCK_WAIT, 1, TASK_STATE_RUNNING,
		  TASK_STATE_INTERRUPTIBLE, true },
	};
	for (const auto &c : cases) {
		struct task_struct *p = new_task(DEFAULT_PRIO);

		p->__state = c.state;
		p->saved_state = c.saved;
		unsigned int running = rq->nr_running;
		SCOPED_TRACE(testing::Message() << "state " << c.state << " saved " << c.saved << " mask " << c.mask);
		EXPECT_EQ(try_to_wake_up(p, c.mask, 0), c.ret);
		EXPECT_EQ(p->__state, c.state_after);
		EXPECT_EQ(p->saved_state, c.saved_after);
		EXPECT_EQ(p->on_rq, c.queued ? ONRQ_QUEUED : 0);
		EXPECT_EQ(rq->nr_running, running + (c.queued ? 1 : 0));
		// A second wake-up finds nothing to do.
		EXPECT_EQ(try_to_wake_up(p, c.mask, 0), 0);
		if (c.queued) {
			struct rq_flags rf;
			rq_lock(rq, &rf);
			deactivate_task(rq, p, DQ_SLEEP);
			rq_unlock(rq, &rf);
		}
	}
}

TEST_F(SchedCore, WakeOfQueuedOrCallingTaskTouchesNoQueue)
{
	// Preempted between setting its state and schedule: still queued.
	struct task_struct *p = started_task(DEFAULT_PRIO);
	p->__state = TASK_STATE_UNINTERRUPTIBLE;
	EXPECT_EQ(rq->nr_running, 1u);
	EXPECT_EQ(wake_up_process(p), 1);
	EXPECT_EQ(p->__state, (unsigned int)TASK_STATE_RUNNING);
	EXPECT_EQ(rq->nr_running, 1u);

	// The calling task.
	schedule();
	ASSERT_EQ(current, p);
	set_current_state(TASK_STATE_INTERRUPTIBLE);
	EXPECT_EQ(wake_up_process(p), 1);
	EXPECT_EQ(p->__state, (unsigned int)TASK_STATE_RUNNING);
	EXPECT_EQ(rq->nr_running, 1u);
	EXPECT_EQ(wake_up_process(p), 0);
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), &idle[cpu].t);
}

// With the feature on, waking an idle CPU's sleeper travels on that CPU's
// call queue, and that CPU queues the task under its own lock.
TEST_F(SchedCore, RemoteWakeListHandsTheTaskToItsCpu)
{
	const unsigned int features = sysctl_sched_features;
	const bool online = cpu_online(1), active = cpu_active(1);
	struct task_struct *p = new_task(DEFAULT_PRIO, 1);
	struct rq *rq1 = cpu_rq(1);

	set_cpu_online(1, true);
	set_cpu_active(1, true);
	sysctl_sched_features = features | (1u << __SCHED_FEAT_TTWU_QUEUE);
	p->__state = TASK_STATE_INTERRUPTIBLE;
	EXPECT_EQ(wake_up_process(p), 1);
	EXPECT_EQ(p->__state, (unsigned int)TASK_STATE_WAKING);
	EXPECT_EQ(p->on_rq, 0);
	EXPECT_EQ(task_cpu(p), 1u);
	EXPECT_EQ(rq1->ttwu_pending, 1u);
	EXPECT_EQ(rq1->nr_running, 0u);

	host_set_cpu(1);
	unsigned long flags;
	local_irq_save(flags);
	generic_smp_call_function_single_interrupt();
	local_irq_restore(flags);
	host_set_cpu(-1);
	EXPECT_EQ(p->__state, (unsigned int)TASK_STATE_RUNNING);
	EXPECT_EQ(p->on_rq, ONRQ_QUEUED);
	EXPECT_EQ(rq1->nr_running, 1u);
	EXPECT_EQ(rq1->ttwu_pending, 0u);

	// The caller's own CPU, or a busy one, takes the lock directly.
	struct task_struct *q = new_task(DEFAULT_PRIO, 1);
	q->__state = TASK_STATE_INTERRUPTIBLE;
	EXPECT_EQ(wake_up_process(q), 1);
	EXPECT_EQ(q->on_rq, ONRQ_QUEUED);
	EXPECT_EQ(rq1->nr_running, 2u);

	sysctl_sched_features = features;
	set_cpu_active(1, active);
	set_cpu_online(1, online);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
}

extern "C" long sys_sched_getaffinity(int pid, unsigned int len, unsigned long *user_mask_ptr);

// The length must be a multiple of 4 covering every CPU id; the bytes
// copied are returned (one word here).
TEST_F(SchedCore, GetaffinityLengths)
{
	struct task_struct *p = started_task(DEFAULT_PRIO);
	schedule();
	ASSERT_EQ(current, p);
	struct Case {
		unsigned int len;
		long ret;
	} cases[] = { { 2, -EINVAL }, { 4, 4 }, { 6, -EINVAL }, { 8, 4 } };
	for (auto &c : cases) {
		u32 words[4] = { ~0U, ~0U, ~0U, ~0U };
		EXPECT_EQ(sys_sched_getaffinity(0, c.len, reinterpret_cast<unsigned long *>(words)), c.ret) << c.len;
		if (c.ret > 0) {
			// The task's mask as far as its CPUs are online; nothing past it.
			EXPECT_EQ(words[0], cpu_online((unsigned int)cpu) ? 1U << cpu : 0U) << c.len;
			EXPECT_EQ(words[1], ~0U) << c.len;
		}
	}
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), &idle[cpu].t);
}

// Several CPUs add the same task: one queue holds it, with one reference,
// and it is woken once.
TEST_F(SchedCore, WakeQueueHoldsATaskOnce)
{
	constexpr int THREADS = 8;
	struct task_struct *p = new_task(DEFAULT_PRIO);
	p->__state = TASK_STATE_INTERRUPTIBLE;
	struct wake_q_head heads[THREADS];
	std::atomic<int> ready{ 0 };
	std::vector<std::thread> threads;

	for (auto &h : heads)
		wake_q_init(&h);
	for (int i = 0; i < THREADS; i++) {
		threads.emplace_back([&, i] {
			ready++;
			while (ready < THREADS)
				std::this_thread::yield();
			wake_q_add(&heads[i], p);
		});
	}
	for (auto &t : threads)
		t.join();
	int queued = 0;
	for (auto &h : heads)
		queued += !wake_q_empty(&h);
	EXPECT_EQ(queued, 1);
	EXPECT_EQ(refcount_read(&p->usage), 2u);
	for (auto &h : heads)
		wake_up_q(&h);
	EXPECT_EQ(refcount_read(&p->usage), 1u);
	EXPECT_EQ(p->on_rq, ONRQ_QUEUED);
	EXPECT_EQ(rq->nr_running, 1u);
	EXPECT_EQ(p->wake_q.next, nullptr);
	// Free to be queued again.
	struct wake_q_head again;
	wake_q_init(&again);
	wake_q_add(&again, p);
	EXPECT_FALSE(wake_q_empty(&again));
	wake_up_q(&again);
	EXPECT_EQ(refcount_read(&p->usage), 1u);
}

TEST_F(SchedCore, LocksAndQueries)
{
	struct rq *a = cpu_rq(5), *b = cpu_rq(2);

	unsigned long flags;
	local_irq_save(flags);
	double_rq_lock(a, b);
	EXPECT_TRUE(raw_spin_is_locked(&a->__lock));
	EXPECT_TRUE(raw_spin_is_locked(&b->__lock));
	double_rq_unlock(a, b);
	double_rq_lock(a, a);
	EXPECT_TRUE(raw_spin_is_locked(&a->__lock));
	double_rq_unlock(a, a);
	EXPECT_FALSE(raw_spin_is_locked(&a->__lock));
	local_irq_restore(flags);

	EXPECT_TRUE(idle_cpu(cpu));
	WRITE_ONCE(rq->ttwu_pending, 1);
	EXPECT_FALSE(idle_cpu(cpu));
	WRITE_ONCE(rq->ttwu_pending, 0);
	struct task_struct *t = started_task(DEFAULT_PRIO);
	EXPECT_FALSE(idle_cpu(cpu));
	EXPECT_TRUE(single_task_running());
	EXPECT_EQ(task_prio(t), DEFAULT_PRIO - MAX_RT_PRIO);
	schedule();
	EXPECT_TRUE(task_curr(t));
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), &idle[cpu].t);
	EXPECT_TRUE(idle_cpu(cpu));
}

} // namespace
