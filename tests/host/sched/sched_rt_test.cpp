/*
 * The real-time class, priorities and policies, and CPU-time accounting on
 * the host, beside the fake architecture switch: the priority array against
 * a model, round robin, the slice sysctl, the real-time CPU-time watchdog,
 * the policy-change rules and the user copies of the system calls, the
 * tick's classification and the monotonic user/system split.
 */
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>
#include "kernel_test.h"
#include "fake_arch.h"
#include "uaccess_host.h"
#include <asm/paravirt.h>
#include <telvo/context_tracking_state.h>
#include <telvo/cred.h>
#include <telvo/pid.h>
#include <telvo/errno.h>
#include <telvo/jiffies.h>
#include <telvo/kernel_stat.h>
#include <telvo/sched.h>
#include <telvo/sched/cputime.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/syscalls.h>
#include <telvo/sched/task.h>
#include <telvo/sysctl.h>
#include "kernel/sched/sched.h"

namespace {

struct fake_task {
	struct task_struct t;
	struct signal_struct sig;
	unsigned long stack[16];
};

class SchedRt : public ::testing::Test {
protected:
	int cpu = 0;
	struct rq *rq = nullptr;
	fake_task idle;
	std::vector<std::unique_ptr<fake_task>> tasks;

	static void init_record(fake_task *f, int on)
	{
		struct task_struct *t = &f->t;

		t->stack = f->stack;
		*end_of_stack(t) = STACK_END_MAGIC;
		raw_spin_lock_init(&t->pi_lock);
		t->cpus_ptr = &t->cpus_mask;
		cpumask_set_cpu((unsigned int)on, &t->cpus_mask);
		t->nr_cpus_allowed = 1;
		t->normal_prio = t->prio = t->static_prio = DEFAULT_PRIO;
		t->thread_info.cpu = (u32)on;
		t->wake_cpu = on;
		// Every task runs on the initial credentials and pid, as the test's own.
		t->cred = t->real_cred = &init_cred;
		t->thread_pid = &init_struct_pid;
		refcount_set(&t->usage, 1);
		INIT_LIST_HEAD(&t->se.group_node);
		RB_CLEAR_NODE(&t->se.run_node);
		INIT_LIST_HEAD(&t->rt.run_list);
		prev_cputime_init(&t->prev_cputime);
		// Every limit unlimited unless a test says otherwise.
		for (auto &r : f->sig.rlim)
			r = { RLIM_INFINITY, RLIM_INFINITY };
		f->sig.rlim[RLIMIT_NICE] = { 0, 0 };
		f->sig.rlim[RLIMIT_RTPRIO] = { 0, 0 };
		seqlock_init(&f->sig.stats_lock);
		prev_cputime_init(&f->sig.prev_cputime);
		t->signal = &f->sig;
	}

	void SetUp() override
	{
		cpu = (int)smp_processor_id();
		fake_set_clock(1000);
		memset(&idle, 0, sizeof(idle));
		init_record(&idle, cpu);
		fake_set_current(&idle.t);
		sched_init();
		rq = cpu_rq(cpu);
		fake_reset_ipis();
		init_cred.cap_effective = CAP_FULL_SET;
		(void)host_log_take();
	}

	void TearDown() override
	{
		init_cred.cap_effective = CAP_FULL_SET;
		paravirt_steal_enabled = false;
		host_user_reset();
		fake_set_current(nullptr);
	}

	// A task of policy and priority (FIFO/RR: 1..99; fair: nice) not yet woken.
	struct task_struct *new_task(int policy, int param)
	{
		auto f = std::make_unique<fake_task>();
		struct task_struct *t = &f->t;

		memset(f.get(), 0, sizeof(*f));
		init_record(f.get(), cpu);
		EXPECT_EQ(sched_fork(0, t), 0);
		t->policy = (unsigned int)policy;
		if (policy == SCHED_FIFO || policy == SCHED_RR) {
			t->rt_priority = (unsigned int)param;
			t->prio = t->normal_prio = MAX_RT_PRIO - 1 - param;
		} else {
			t->prio = t->normal_prio = t->static_prio = DEFAULT_PRIO + param;
		}
		t->sched_class = rt_prio(t->prio) ? &rt_sched_class : &fair_sched_class;
		tasks.push_back(std::move(f));
		return t;
	}

	struct task_struct *started_task(int policy, int param)
	{
		struct task_struct *t = new_task(policy, param);

		wake_up_new_task(t);
		return t;
	}

	// Tasks in pick order, taking each off the queue.
	std::vector<struct task_struct *> drain()
	{
		std::vector<struct task_struct *> order;
		struct rq_flags rf;

		rq_lock(rq, &rf);
		update_rq_clock(rq);
		while (struct task_struct *p = pick_task_rt(rq)) {
			order.push_back(p);
			deactivate_task(rq, p, DQ_SLEEP | DQ_NOCLOCK);
		}
		rq_unlock(rq, &rf);
		return order;
	}

	// The task's class tick, as the scheduler tick calls it.
	void tick(struct task_struct *p)
	{
		struct rq_flags rf;

		rq_lock(rq, &rf);
		update_rq_clock(rq);
		p->sched_class->task_tick(rq, p, 1);
		rq_unlock(rq, &rf);
	}
};

/* The priority array against a model. */

TEST_F(SchedRt, PriorityArrayMatchesMapOfDeques)
{
	constexpr int N = 64;
	std::mt19937 rng(31);
	std::vector<struct task_struct *> t;
	std::map<int, std::deque<struct task_struct *>> model;
	std::vector<bool> queued(N);

	for (int i = 0; i < N; i++)
		t.push_back(new_task(SCHED_FIFO, 1 + (int)(rng() % 99)));
	auto model_remove = [&](struct task_struct *p) {
		auto &q = model[p->prio];
		for (auto it = q.begin(); it != q.end(); ++it) {
			if (*it == p) {
				q.erase(it);
				break;
			}
		}
		if (q.empty())
			model.erase(p->prio);
	};

	struct rq_flags rf;
	for (int step = 0; step < 20000; step++) {
		int i = (int)(rng() % N);
		struct task_struct *p = t[(size_t)i];

		rq_lock(rq, &rf);
		update_rq_clock(rq);
		switch (rng() % 5) {
		case 0: // enqueue at the tail or the head, or dequeue
		case 1:
			if (!queued[(size_t)i]) {
				bool head = rng() % 4 == 0;
				enqueue_task(rq, p, EQ_NOCLOCK | (head ? EQ_HEAD : 0));
				p->on_rq = ONRQ_QUEUED;
				if (head)
					model[p->prio].push_front(p);
				else
					model[p->prio].push_back(p);
			} else {
				deactivate_task(rq, p, DQ_SLEEP | DQ_NOCLOCK);
				model_remove(p);
			}
			queued[(size_t)i] = !queued[(size_t)i];
			break;
		case 2: // save without move: the place is kept
			if (queued[(size_t)i]) {
				dequeue_task(rq, p, DQ_SAVE | DQ_NOCLOCK);
				enqueue_task(rq, p, EQ_RESTORE | EQ_NOCLOCK);
			}
			break;
		case 3: // a moving requeue at a new priority
			if (queued[(size_t)i]) {
				dequeue_task(rq, p, DQ_SAVE | DQ_MOVE | DQ_NOCLOCK);
				model_remove(p);
				p->prio = (int)(rng() % 100);
				bool head = rng() % 2;
				enqueue_task(rq, p, EQ_RESTORE | EQ_MOVE | EQ_NOCLOCK | (head ? EQ_HEAD : 0));
				if (head)
					model[p->prio].push_front(p);
				else
					model[p->prio].push_back(p);
			}
			break;
		case 4: // yield by the task as the current one
			if (queued[(size_t)i]) {
				struct task_struct *was = rq->curr;
				rq->curr = p;
				rt_sched_class.yield_task(rq);
				rq->curr = was;
				model_remove(p);
				model[p->prio].push_back(p);
			}
			break;
		}
		struct task_struct *pick = pick_task_rt(rq);
		rq_unlock(rq, &rf);

		ASSERT_EQ(pick, model.empty() ? nullptr : model.begin()->second.front()) << "step " << step;
		ASSERT_EQ(rq->rt.highest_prio.curr, model.empty() ? MAX_RT_PRIO - 1 : model.begin()->first);
		size_t n = 0;
		for (auto &[prio, q] : model)
			n += q.size();
		ASSERT_EQ(rq->rt.rt_nr_running, n);
		ASSERT_EQ(rq->nr_running, n);
		ASSERT_TRUE(rq->rt.active.bitmap[3] & (1u << (MAX_RT_PRIO % 32)));
		for (int prio = 0; prio < MAX_RT_PRIO; prio++) {
			bool bit = rq->rt.active.bitmap[prio / 32] & (1u << (prio % 32));
			ASSERT_EQ(bit, model.count(prio) != 0) << "prio " << prio;
		}
	}
	// The whole order, list by list.
	std::vector<struct task_struct *> want;
	for (auto &[prio, q] : model)
		want.insert(want.end(), q.begin(), q.end());
	EXPECT_EQ(drain(), want);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
}

TEST_F(SchedRt, HighestPriorityFollowsDequeues)
{
	struct task_struct *a = started_task(SCHED_FIFO, 89); // prio 10
	struct task_struct *b = started_task(SCHED_FIFO, 49); // prio 50
	struct rq_flags rf;

	EXPECT_EQ(rq->rt.highest_prio.curr, 10);
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	deactivate_task(rq, a, DQ_SLEEP | DQ_NOCLOCK);
	EXPECT_EQ(rq->rt.highest_prio.curr, 50);
	deactivate_task(rq, b, DQ_SLEEP | DQ_NOCLOCK);
	EXPECT_EQ(rq->rt.highest_prio.curr, 99);
	EXPECT_EQ(rq->rt.rt_queued, 0);
	EXPECT_EQ(rq->nr_running, 0u);
	rq_unlock(rq, &rf);
}

TEST_F(SchedRt, RealTimeClassOrderAndEqualArrival)
{
	struct task_struct *fair = started_task(SCHED_NORMAL, 0);
	struct task_struct *f10 = started_task(SCHED_FIFO, 10);
	struct task_struct *f90 = started_task(SCHED_FIFO, 90);
	struct task_struct *f50a = started_task(SCHED_FIFO, 50);
	struct task_struct *f50b = started_task(SCHED_FIFO, 50);
	std::vector<struct task_struct *> order;

	for (int i = 0; i < 5; i++) {
		schedule();
		order.push_back(current);
		set_current_state(TASK_STATE_INTERRUPTIBLE);
	}
	schedule();
	EXPECT_EQ(current, &idle.t);
	EXPECT_EQ(order, (std::vector<struct task_struct *>{ f90, f50a, f50b, f10, fair }));
}

TEST_F(SchedRt, WakeUpPreemptionIsImmediateOnlyForAStrongerTask)
{
	struct {
		int curr_prio, woken_prio;
		bool resched;
	} cases[] = {
		{ 50, 60, true },  // stronger
		{ 50, 50, false }, // equal: no other CPU to push the current task to
		{ 50, 40, false }, // weaker
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.curr_prio << " woken " << c.woken_prio);
		SetUp();
		struct task_struct *curr = started_task(SCHED_FIFO, c.curr_prio);
		schedule();
		ASSERT_EQ(current, curr);
		struct task_struct *p = started_task(SCHED_FIFO, c.woken_prio);
		EXPECT_EQ(test_tsk_need_resched(curr), c.resched);
		// Never the lazy request of the fair class.
		EXPECT_FALSE(test_ti_thread_flag(&curr->thread_info, TIF_NEED_RESCHED_LAZY));
		if (!c.resched) {
			struct rq_flags rf;
			rq_lock(rq, &rf);
			EXPECT_EQ(pick_task_rt(rq), curr);
			rq_unlock(rq, &rf);
		}
		(void)p;
		TearDown();
		tasks.clear();
	}
}

TEST_F(SchedRt, PriorityChangeOfTheRunningTask)
{
	struct task_struct *curr = started_task(SCHED_FIFO, 50);
	struct task_struct *other = started_task(SCHED_FIFO, 40);
	struct sched_param sp = { 45 };

	schedule();
	ASSERT_EQ(current, curr);
	// Still above the queued task: runs on.
	ASSERT_EQ(sched_setscheduler_nocheck(curr, SCHED_FIFO, &sp), 0);
	EXPECT_FALSE(test_tsk_need_resched(curr));
	// Below it: rescheduled at once.
	sp.sched_priority = 30;
	ASSERT_EQ(sched_setscheduler_nocheck(curr, SCHED_FIFO, &sp), 0);
	EXPECT_TRUE(test_tsk_need_resched(curr));
	schedule();
	EXPECT_EQ(current, other);
	// A running task that becomes fair leaves the class; balance finds
	// the remaining real-time task.
	struct rq_flags rf;
	rq_lock(rq, &rf);
	EXPECT_TRUE(balance_rt(rq, other, &rf));
	rq_unlock(rq, &rf);
	sp.sched_priority = 0;
	ASSERT_EQ(sched_setscheduler_nocheck(other, SCHED_NORMAL, &sp), 0);
	EXPECT_EQ(other->sched_class, &fair_sched_class);
	EXPECT_EQ(rq->rt.rt_nr_running, 1u);
	EXPECT_EQ(rq->nr_running, 2u);
	// (The fair class's switched_to asks for the reschedule.)
	schedule();
	EXPECT_EQ(current, curr);
}

/* Round robin. */

TEST_F(SchedRt, RoundRobinSliceExpiry)
{
	struct {
		int policy;
		bool peer;
		unsigned int slice_before;
		unsigned int slice_after;
		bool resched;
		bool moved_to_tail;
	} cases[] = {
		{ SCHED_RR, false, 1, 25, false, false }, // alone: reloaded, runs on
		{ SCHED_RR, true, 1, 25, true, true },	  // a peer: to the tail
		{ SCHED_RR, true, 5, 4, false, false },	  // slice left
		{ SCHED_FIFO, true, 1, 1, false, false }, // FIFO has no slice
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "policy " << c.policy << " peer " << c.peer << " slice "
						<< c.slice_before);
		SetUp();
		struct task_struct *p = started_task(c.policy, 40);
		struct task_struct *peer = c.peer ? started_task(c.policy, 40) : nullptr;
		schedule();
		ASSERT_EQ(current, p);
		p->rt.time_slice = c.slice_before;
		tick(p);
		EXPECT_EQ(p->rt.time_slice, c.slice_after);
		EXPECT_EQ(test_tsk_need_resched(p), c.resched);
		if (peer) {
			struct rq_flags rf;
			rq_lock(rq, &rf);
			EXPECT_EQ(pick_task_rt(rq), c.moved_to_tail ? peer : p);
			rq_unlock(rq, &rf);
		}
		EXPECT_EQ(get_rr_interval_rt(rq, p), c.policy == SCHED_RR ? 25u : 0u);
		TearDown();
		tasks.clear();
	}
}

TEST_F(SchedRt, TwoRoundRobinTasksAlternateEverySlice)
{
	struct task_struct *a = started_task(SCHED_RR, 30);
	struct task_struct *b = started_task(SCHED_RR, 30);
	std::vector<struct task_struct *> runs;

	schedule();
	for (int slice = 0; slice < 4; slice++) {
		struct task_struct *p = current;
		runs.push_back(p);
		for (int i = 0; i < 25; i++) {
			EXPECT_FALSE(test_tsk_need_resched(p)) << "tick " << i;
			tick(p);
		}
		EXPECT_TRUE(test_tsk_need_resched(p));
		schedule();
	}
	EXPECT_EQ(runs, (std::vector<struct task_struct *>{ a, b, a, b }));
}

TEST_F(SchedRt, SliceSysctl)
{
	struct ctl_table table = {
		.procname = "sched_rr_timeslice_ms",
		.data = &sysctl_sched_rr_timeslice,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = sched_rr_handler,
	};
	struct {
		const char *write;
		int ret;
		int ticks;
		const char *read;
	} cases[] = {
		{ "0", 0, 25, "100\n" }, { "-5", 0, 25, "100\n" }, { "10", 0, 3, "10\n" },
		{ "4", 0, 1, "4\n" },	 { "1000", 0, 250, "1000\n" }, { "x", -EINVAL, 250, "1000\n" },
		{ "100", 0, 25, "100\n" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.write);
		char buf[16];
		size_t len = strlen(c.write);
		loff_t pos = 0;

		memcpy(buf, c.write, len);
		EXPECT_EQ(sched_rr_handler(&table, 1, buf, &len, &pos), c.ret);
		EXPECT_EQ(sched_rr_timeslice, c.ticks);
		len = sizeof(buf);
		pos = 0;
		ASSERT_EQ(sched_rr_handler(&table, 0, buf, &len, &pos), 0);
		EXPECT_EQ(std::string(buf, len), c.read);
	}
}

/* The real-time CPU-time watchdog. */

TEST_F(SchedRt, RealTimeTimeoutWatchdog)
{
	struct {
		unsigned long soft, hard;
		int quiet_ticks; // ticks that leave the expiry alone
	} cases[] = {
		{ 8000, RLIM_INFINITY, 2 }, // 2 ticks: forced after more than 2
		{ 4000, RLIM_INFINITY, 1 },
		{ 4001, RLIM_INFINITY, 2 }, // rounded up
		{ 100000, 8000, 2 },	    // the smaller limit counts
		{ 0, 0, 0 },
		{ RLIM_INFINITY, RLIM_INFINITY, 40 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "soft " << c.soft << " hard " << c.hard);
		SetUp();
		struct task_struct *p = started_task(SCHED_FIFO, 10);
		schedule();
		ASSERT_EQ(current, p);
		p->signal->rlim[RLIMIT_RTTIME] = { c.soft, c.hard };
		p->posix_cputimers.expiries[2] = ~0ULL;
		u64 clock = 1000;
		for (int i = 0; i <= c.quiet_ticks && i < 40; i++) {
			jiffies_64++;
			clock += TICK_NSEC;
			fake_set_clock(clock);
			tick(p);
			bool forced = p->posix_cputimers.expiries[2] != ~0ULL;
			EXPECT_EQ(forced, i == c.quiet_ticks) << "tick " << i + 1;
			if (forced)
				EXPECT_EQ(p->posix_cputimers.expiries[2], p->se.sum_exec_runtime);
		}
		// Ticks run since the task last slept.
		EXPECT_EQ(p->rt.timeout, (unsigned long)(c.soft == RLIM_INFINITY ? 0 : c.quiet_ticks + 1));
		TearDown();
		tasks.clear();
	}
}

/* Priorities and policies. */

TEST_F(SchedRt, LoweredQueuedTaskGoesToTheHeadOfItsNewList)
{
	struct task_struct *b = started_task(SCHED_FIFO, 40);
	struct task_struct *c = started_task(SCHED_FIFO, 40);
	struct task_struct *a = started_task(SCHED_FIFO, 50);
	struct sched_param sp = { 40 };

	ASSERT_EQ(sched_setscheduler_nocheck(a, SCHED_FIFO, &sp), 0);
	EXPECT_EQ(a->prio, 59);
	EXPECT_EQ(drain(), (std::vector<struct task_struct *>{ a, b, c }));
}

TEST_F(SchedRt, RaisedQueuedTaskGoesToTheTailAndFlagOnlyChangeKeepsPlace)
{
	struct task_struct *a = started_task(SCHED_FIFO, 50);
	struct task_struct *b = started_task(SCHED_FIFO, 50);
	struct task_struct *c = started_task(SCHED_FIFO, 40);
	struct sched_param sp = { 50 };

	ASSERT_EQ(sched_setscheduler_nocheck(a, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp), 0);
	EXPECT_TRUE(a->sched_reset_on_fork);
	ASSERT_EQ(sched_setscheduler_nocheck(c, SCHED_FIFO, &sp), 0);
	EXPECT_EQ(drain(), (std::vector<struct task_struct *>{ a, b, c }));
}

TEST_F(SchedRt, PolicyChangesMoveClassAndKeepNice)
{
	struct task_struct *p = started_task(SCHED_NORMAL, 5);
	struct sched_param sp = { 10 };

	ASSERT_EQ(sched_setscheduler_nocheck(p, SCHED_RR, &sp), 0);
	EXPECT_EQ(p->sched_class, &rt_sched_class);
	EXPECT_EQ(p->prio, 89);
	EXPECT_EQ(p->normal_prio, 89);
	EXPECT_EQ(p->static_prio, 125);
	EXPECT_EQ(rq->rt.rr_nr_running, 1u);
	EXPECT_EQ(rq->cfs.nr_running, 0u);
	EXPECT_EQ(rq->nr_running, 1u);
	// Nice of a real-time task waits for the fair policy.
	set_user_nice(p, -3);
	EXPECT_EQ(p->prio, 89);
	sp.sched_priority = 0;
	ASSERT_EQ(sched_setscheduler_nocheck(p, SCHED_NORMAL, &sp), 0);
	EXPECT_EQ(p->sched_class, &fair_sched_class);
	EXPECT_EQ(p->prio, 117);
	EXPECT_EQ(p->static_prio, 117);
	EXPECT_EQ(rq->rt.rt_nr_running, 0u);
	EXPECT_EQ(rq->nr_running, 1u);
}

TEST_F(SchedRt, InvalidRequests)
{
	struct task_struct *p = new_task(SCHED_NORMAL, 0);
	struct {
		int policy;
		int prio;
		int err;
	} cases[] = {
		{ SCHED_FIFO, 0, -EINVAL }, { SCHED_NORMAL, 5, -EINVAL }, { 4, 0, -EINVAL },
		{ SCHED_RR, 100, -EINVAL }, { 7, 0, -EINVAL },	   { SCHED_DEADLINE, 0, -EBUSY },
		{ SCHED_BATCH, 0, 0 },	    { SCHED_IDLE, 0, 0 },	   { SCHED_FIFO, 99, 0 },
	};
	for (auto &c : cases) {
		struct sched_param sp = { c.prio };
		EXPECT_EQ(sched_setscheduler(p, c.policy, &sp), c.err) << c.policy << "/" << c.prio;
	}
	EXPECT_EQ(p->policy, (unsigned int)SCHED_FIFO);
	EXPECT_EQ(p->prio, 0);
	// Clamp flags are not built; deadline is refused, task unchanged.
	struct sched_attr attr = {};
	attr.sched_policy = SCHED_NORMAL;
	attr.sched_flags = ATTR_F_UTIL_CLAMP_MIN;
	EXPECT_EQ(sched_setattr(p, &attr), -EOPNOTSUPP);
	attr.sched_flags = 0x80;
	EXPECT_EQ(sched_setattr(p, &attr), -EINVAL);
	EXPECT_EQ(p->policy, (unsigned int)SCHED_FIFO);
}

TEST_F(SchedRt, PermissionRules)
{
	struct {
		const char *rule;
		int task_policy, task_param;
		bool task_reset;
		unsigned long nice_lim, rtprio_lim;
		int policy, param;
		bool reset;
		int err;
	} cases[] = {
		{ "a: nice below the limit", SCHED_NORMAL, 0, false, 20, 0, SCHED_NORMAL, -5, false, -EPERM },
		{ "a: nice within the limit", SCHED_NORMAL, 0, false, 25, 0, SCHED_NORMAL, -5, false, 0 },
		{ "a: raising nice", SCHED_NORMAL, 0, false, 0, 0, SCHED_NORMAL, 5, false, 0 },
		{ "b: to FIFO with limit 0", SCHED_NORMAL, 0, false, 0, 0, SCHED_FIFO, 1, false, -EPERM },
		{ "b: to FIFO within the limit", SCHED_NORMAL, 0, false, 0, 10, SCHED_FIFO, 10, false, 0 },
		{ "b: above the limit", SCHED_FIFO, 5, false, 0, 10, SCHED_FIFO, 20, false, -EPERM },
		{ "b: lowering", SCHED_FIFO, 30, false, 0, 0, SCHED_FIFO, 20, false, 0 },
		{ "c: deadline", SCHED_NORMAL, 0, false, 40, 99, SCHED_DEADLINE, 0, false, -EPERM },
		{ "d: leaving idle", SCHED_IDLE, 0, false, 0, 0, SCHED_NORMAL, 0, false, -EPERM },
		{ "d: leaving idle within", SCHED_IDLE, 0, false, 20, 0, SCHED_NORMAL, 0, false, 0 },
		{ "f: clearing reset-on-fork", SCHED_NORMAL, 0, true, 0, 0, SCHED_BATCH, 0, false, -EPERM },
		{ "f: keeping reset-on-fork", SCHED_NORMAL, 0, true, 0, 0, SCHED_BATCH, 0, true, 0 },
	};
	for (bool cap : { false, true }) {
		for (auto &c : cases) {
			SCOPED_TRACE(testing::Message() << c.rule << (cap ? " (capable)" : ""));
			struct task_struct *p = new_task(c.task_policy, c.task_param);
			p->sched_reset_on_fork = c.task_reset;
			p->signal->rlim[RLIMIT_NICE] = { c.nice_lim, c.nice_lim };
			p->signal->rlim[RLIMIT_RTPRIO] = { c.rtprio_lim, c.rtprio_lim };
			init_cred.cap_effective = cap ? CAP_FULL_SET : CAP_EMPTY_SET;
			struct sched_attr attr = {};
			attr.sched_policy = (u32)c.policy;
			attr.sched_flags = c.reset ? ATTR_F_RESET_ON_FORK : 0;
			if (c.policy == SCHED_FIFO || c.policy == SCHED_RR)
				attr.sched_priority = (u32)c.param;
			else
				attr.sched_nice = c.param;
			int want = cap && c.err == -EPERM ? (c.policy == SCHED_DEADLINE ? -EBUSY : 0) : c.err;
			EXPECT_EQ(sched_setattr(p, &attr), want);
			if (want)
				EXPECT_EQ(p->policy, (unsigned int)c.task_policy);
			else
				EXPECT_EQ(p->policy, (unsigned int)c.policy);
		}
	}
}

TEST_F(SchedRt, NiceIncrementClamping)
{
	struct task_struct *p = new_task(SCHED_NORMAL, 0);
	fake_set_current(p);
	struct {
		bool cap;
		unsigned long lim;
		int start, inc, ret, nice;
	} cases[] = {
		{ true, 0, 0, -100, 0, -20 }, { true, 0, 0, 100, 0, 19 },    { true, 0, 0, 5, 0, 5 },
		{ false, 0, 0, -1, -EPERM, 0 }, { false, 21, 0, -1, 0, -1 }, { false, 0, 5, -3, -EPERM, 5 },
		{ false, 0, 10, 40, 0, 19 },	{ false, 40, 0, INT32_MIN, 0, -20 },
		{ true, 0, 19, INT32_MAX, 0, 19 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.start << " + " << c.inc);
		p->static_prio = DEFAULT_PRIO + c.start;
		p->prio = p->normal_prio = p->static_prio;
		p->signal->rlim[RLIMIT_NICE] = { c.lim, c.lim };
		init_cred.cap_effective = c.cap ? CAP_FULL_SET : CAP_EMPTY_SET;
		EXPECT_EQ(sys_nice(c.inc), c.ret);
		EXPECT_EQ(task_nice(p), c.nice);
		EXPECT_EQ(p->prio, DEFAULT_PRIO + c.nice);
	}
	fake_set_current(&idle.t);
}

TEST_F(SchedRt, PriorityInheritanceBoostAndBack)
{
	struct task_struct *owner = started_task(SCHED_NORMAL, 0);
	struct task_struct *waiter = new_task(SCHED_FIFO, 50);
	struct rq_flags rf;

	raw_spin_lock_irqsave(&owner->pi_lock, rf.flags);
	rt_mutex_setprio(owner, waiter);
	raw_spin_unlock_irqrestore(&owner->pi_lock, rf.flags);
	EXPECT_EQ(owner->prio, 49);
	EXPECT_EQ(owner->sched_class, &rt_sched_class);
	EXPECT_EQ(owner->pi_top_task, waiter);
	EXPECT_EQ(rq->rt.rt_nr_running, 1u);
	EXPECT_TRUE(test_tsk_need_resched(&idle.t));

	raw_spin_lock_irqsave(&owner->pi_lock, rf.flags);
	rt_mutex_setprio(owner, nullptr);
	raw_spin_unlock_irqrestore(&owner->pi_lock, rf.flags);
	EXPECT_EQ(owner->prio, DEFAULT_PRIO);
	EXPECT_EQ(owner->sched_class, &fair_sched_class);
	EXPECT_EQ(rq->rt.rt_nr_running, 0u);
	EXPECT_EQ(rq->cfs.nr_running, 1u);

	// The idle task is never boosted.
	raw_spin_lock_irqsave(&idle.t.pi_lock, rf.flags);
	rt_mutex_setprio(&idle.t, waiter);
	raw_spin_unlock_irqrestore(&idle.t.pi_lock, rf.flags);
	EXPECT_EQ(idle.t.sched_class, &idle_sched_class);
}

TEST_F(SchedRt, WeightTableAndRatio)
{
	EXPECT_EQ(sched_prio_to_weight[20], 1024);
	EXPECT_EQ(sched_prio_to_wmult[20], 4194304u);
	for (int i = 0; i < 40; i++) {
		// Each inverse is 2^32 / weight, as stored.
		u64 inv = (1ULL << 32) / (u64)sched_prio_to_weight[i];
		EXPECT_NEAR((double)sched_prio_to_wmult[i], (double)inv, 1.0) << i;
		if (i)
			EXPECT_LT(sched_prio_to_weight[i], sched_prio_to_weight[i - 1]);
	}
	EXPECT_EQ(to_ratio(1000, 500), 1UL << 19);
	EXPECT_EQ(to_ratio(1000000000, RUNTIME_INF), 1UL << 20);
	EXPECT_EQ(to_ratio(0, 5), 0UL);
	EXPECT_EQ(to_ratio(1000000000, 950000000), 996147UL);
}

/* The user side of the system calls. */

TEST_F(SchedRt, SchedAttrCopyIn)
{
	struct {
		u32 size;
		int poke;   // byte offset set to 1, or -1
		u64 flags;
		int ret;
		u32 size_after; // the user's size field afterwards
	} cases[] = {
		{ 0, -1, 0, 0, 0 },	  { 47, -1, 0, -E2BIG, 56 }, { 48, -1, 0, 0, 48 },
		{ 56, -1, 0, 0, 56 },	  { 64, -1, 0, 0, 64 },	     { 64, 60, 0, -E2BIG, 56 },
		{ 4097, -1, 0, -E2BIG, 56 }, { 4096, 4095, 0, -E2BIG, 56 },
		{ 48, -1, ATTR_F_UTIL_CLAMP_MAX, -EINVAL, 48 }, { 56, -1, ATTR_F_UTIL_CLAMP_MAX, 0, 56 },
	};
	alignas(8) static unsigned char ubuf[4200];
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "size " << c.size << " poke " << c.poke);
		memset(ubuf, 0, sizeof(ubuf));
		memcpy(ubuf, &c.size, 4);
		u32 policy = SCHED_BATCH;
		memcpy(ubuf + 4, &policy, 4);
		memcpy(ubuf + 8, &c.flags, 8);
		s32 nice = 30;
		memcpy(ubuf + 16, &nice, 4);
		u32 util_min = 7;
		memcpy(ubuf + 48, &util_min, 4);
		if (c.poke >= 0)
			ubuf[c.poke] = 1;
		struct sched_attr attr;
		EXPECT_EQ(sched_copy_attr((struct sched_attr *)ubuf, &attr), c.ret);
		u32 size_after;
		memcpy(&size_after, ubuf, 4);
		EXPECT_EQ(size_after, c.size_after);
		if (!c.ret) {
			EXPECT_EQ(attr.sched_policy, policy);
			EXPECT_EQ(attr.sched_nice, 19);
			// A first-version caller's structure ends before the clamps.
			EXPECT_EQ(attr.sched_util_min, c.size == 0 || c.size == 48 ? 0u : 7u);
		}
	}
	// A fault reading the size (reads from the first page fault here).
	struct sched_attr attr;
	EXPECT_EQ(sched_copy_attr((struct sched_attr *)16, &attr), -EFAULT);
	// A fault writing the size back.
	u32 small = 47;
	memcpy(ubuf, &small, 4);
	host_user_fault_at(ubuf);
	EXPECT_EQ(sched_copy_attr((struct sched_attr *)ubuf, &attr), -EFAULT);
}

TEST_F(SchedRt, SystemCallsOnTheCallingTask)
{
	struct task_struct *p = new_task(SCHED_NORMAL, 0);
	fake_set_current(p);
	alignas(8) static unsigned char ubuf[128];
	struct sched_param sp = { 20 };

	EXPECT_EQ(sys_sched_setscheduler(0, SCHED_RR, &sp), 0);
	EXPECT_EQ(sys_sched_getscheduler(0), SCHED_RR);
	EXPECT_EQ(sys_sched_setscheduler(-1, SCHED_RR, &sp), -EINVAL);
	EXPECT_EQ(sys_sched_setscheduler(0, -1, &sp), -EINVAL);
	EXPECT_EQ(sys_sched_setscheduler(4242, SCHED_RR, &sp), -ESRCH);
	EXPECT_EQ(sys_sched_setscheduler(0, SCHED_RR, nullptr), -EINVAL);
	sp.sched_priority = 0;
	EXPECT_EQ(sys_sched_getparam(0, &sp), 0);
	EXPECT_EQ(sp.sched_priority, 20);
	sp.sched_priority = 30;
	EXPECT_EQ(sys_sched_setparam(0, &sp), 0);
	EXPECT_EQ(p->prio, 69);

	struct __kernel_timespec ts = {};
	EXPECT_EQ(sys_sched_rr_get_interval(0, &ts), 0);
	EXPECT_EQ(ts.tv_sec, 0);
	EXPECT_EQ(ts.tv_nsec, 100000000);
	struct old_timespec32 ts32 = {};
	EXPECT_EQ(sys_sched_rr_get_interval_time32(0, &ts32), 0);
	EXPECT_EQ(ts32.tv_nsec, 100000000);
	host_user_fault_at(ubuf);
	EXPECT_EQ(sys_sched_rr_get_interval(0, (struct __kernel_timespec *)ubuf), -EFAULT);
	EXPECT_EQ(sys_sched_getparam(0, (struct sched_param *)ubuf), -EFAULT);
	host_user_reset();
	EXPECT_EQ(sys_sched_setparam(0, (struct sched_param *)16), -EFAULT);
	EXPECT_EQ(sys_sched_setattr(0, (struct sched_attr *)16, 0), -EFAULT);

	// getattr: at most the kernel's 56 bytes.
	for (unsigned int usize : { 48u, 56u, 100u }) {
		memset(ubuf, 0xee, sizeof(ubuf));
		EXPECT_EQ(sys_sched_getattr(0, (struct sched_attr *)ubuf, usize, 0), 0);
		u32 size, policy, prio;
		memcpy(&size, ubuf, 4);
		memcpy(&policy, ubuf + 4, 4);
		memcpy(&prio, ubuf + 20, 4);
		EXPECT_EQ(size, usize < 56 ? usize : 56u);
		EXPECT_EQ(policy, (u32)SCHED_RR);
		EXPECT_EQ(prio, 30u);
		EXPECT_EQ(ubuf[size], 0xee);
	}
	EXPECT_EQ(sys_sched_getattr(0, (struct sched_attr *)ubuf, 47, 0), -EINVAL);
	EXPECT_EQ(sys_sched_getattr(0, (struct sched_attr *)ubuf, 56, 1), -EINVAL);

	// Keeping the policy keeps the reset-on-fork flag as it is.
	struct sched_attr attr = {};
	attr.size = 56;
	attr.sched_policy = SCHED_FIFO;
	attr.sched_flags = ATTR_F_KEEP_PARAMS | ATTR_F_RESET_ON_FORK | ATTR_F_KEEP_POLICY;
	EXPECT_EQ(sys_sched_setattr(0, &attr, 0), 0);
	EXPECT_EQ(sys_sched_getscheduler(0), SCHED_RR);
	// With the same policy and kept parameters only the flag changes.
	attr.sched_policy = SCHED_RR;
	attr.sched_flags = ATTR_F_KEEP_PARAMS | ATTR_F_RESET_ON_FORK;
	EXPECT_EQ(sys_sched_setattr(0, &attr, 0), 0);
	EXPECT_EQ(p->policy, (u32)SCHED_RR);
	EXPECT_EQ(p->rt_priority, 30u);
	EXPECT_EQ(sys_sched_getscheduler(0), SCHED_RR | SCHED_RESET_ON_FORK);
	EXPECT_EQ(sys_sched_setattr(0, &attr, 1), -EINVAL);
	attr.sched_policy = (u32)-2;
	attr.sched_flags = 0;
	EXPECT_EQ(sys_sched_setattr(0, &attr, 0), -EINVAL);

	struct {
		int policy;
		long max, min;
	} ranges[] = { { SCHED_NORMAL, 0, 0 }, { SCHED_FIFO, 99, 1 },  { SCHED_RR, 99, 1 },	{ SCHED_BATCH, 0, 0 },
		       { 4, -EINVAL, -EINVAL }, { SCHED_IDLE, 0, 0 },	{ SCHED_DEADLINE, 0, 0 }, { -1, -EINVAL, -EINVAL } };
	for (auto &r : ranges) {
		EXPECT_EQ(sys_sched_get_priority_max(r.policy), r.max) << r.policy;
		EXPECT_EQ(sys_sched_get_priority_min(r.policy), r.min) << r.policy;
	}
	fake_set_current(&idle.t);
}

/* CPU-time accounting. */

u64 fake_steal;
u64 fake_steal_clock(int cpu)
{
	(void)cpu;
	return fake_steal;
}

TEST_F(SchedRt, TickClassificationAndSteal)
{
	enum { USER, KERNEL, IDLE_TASK };
	struct {
		const char *what;
		int mode;
		int nice;
		unsigned long hardirq; // nesting beside the tick's own
		unsigned int softirq;  // the task's softirq count
		int iowait;
		u64 steal;
		enum cpu_usage_stat cls;
		u64 charged;
	} cases[] = {
		{ "user", USER, 0, 0, 0, 0, 0, CPUTIME_USER, TICK_NSEC },
		{ "user niced", USER, 5, 0, 0, 0, 0, CPUTIME_NICE, TICK_NSEC },
		{ "user nice -5", USER, -5, 0, 0, 0, 0, CPUTIME_USER, TICK_NSEC },
		{ "kernel", KERNEL, 0, 0, 0, 0, 0, CPUTIME_SYSTEM, TICK_NSEC },
		{ "kernel in an irq", KERNEL, 0, HARDIRQ_OFFSET, 0, 0, 0, CPUTIME_IRQ, TICK_NSEC },
		{ "serving softirq", KERNEL, 0, 0, SOFTIRQ_OFFSET, 0, 0, CPUTIME_SOFTIRQ, TICK_NSEC },
		{ "bh disabled only", KERNEL, 0, 0, 2 * SOFTIRQ_OFFSET, 0, 0, CPUTIME_SYSTEM, TICK_NSEC },
		{ "idle", IDLE_TASK, 0, 0, 0, 0, 0, CPUTIME_IDLE, TICK_NSEC },
		{ "idle with iowait", IDLE_TASK, 0, 0, 0, 1, 0, CPUTIME_IOWAIT, TICK_NSEC },
		{ "idle in an irq", IDLE_TASK, 0, HARDIRQ_OFFSET, 0, 0, 0, CPUTIME_IRQ, TICK_NSEC },
		{ "idle serving softirq", IDLE_TASK, 0, 0, SOFTIRQ_OFFSET, 0, 0, CPUTIME_SOFTIRQ, TICK_NSEC },
		{ "steal 5 ms", KERNEL, 0, 0, 0, 0, 5000000, CPUTIME_SYSTEM, 0 },
		{ "steal 4 ms", USER, 0, 0, 0, 0, 4000000, CPUTIME_USER, 0 },
		{ "steal 1 ms", KERNEL, 0, 0, 0, 0, 1000000, CPUTIME_SYSTEM, 3000000 },
		{ "steal 1 ms idle", IDLE_TASK, 0, 0, 0, 0, 1000000, CPUTIME_IDLE, 3000000 },
	};
	struct task_struct *t = new_task(SCHED_NORMAL, 0);
	u64 (*saved)(int) = pv_steal_clock_func;
	pv_steal_clock_func = fake_steal_clock;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct task_struct *p = c.mode == IDLE_TASK ? &idle.t : t;
		p->static_prio = DEFAULT_PRIO + c.nice;
		p->softirq_disable_cnt = c.softirq;
		paravirt_steal_enabled = c.steal != 0;
		fake_steal = rq->prev_steal_time + c.steal;
		atomic_set(&rq->nr_iowait, c.iowait);
		struct kernel_cpustat before;
		kcpustat_cpu_fetch(&before, cpu);
		u64 ut = p->utime, st = p->stime;

		// The tick's own interrupt level, and whatever it interrupted.
		preempt_count_add((int)(HARDIRQ_OFFSET + c.hardirq));
		account_process_tick(p, c.mode == USER);
		preempt_count_sub((int)(HARDIRQ_OFFSET + c.hardirq));

		struct kernel_cpustat after;
		kcpustat_cpu_fetch(&after, cpu);
		for (int i = 0; i < NR_STATS; i++) {
			u64 want = (i == c.cls ? c.charged : 0) + (i == CPUTIME_STEAL ? c.steal : 0);
			EXPECT_EQ(after.cpustat[i] - before.cpustat[i], want) << "class " << i;
		}
		bool task_time = c.mode != IDLE_TASK || c.cls == CPUTIME_IRQ || c.cls == CPUTIME_SOFTIRQ;
		EXPECT_EQ(p->utime - ut, c.mode == USER ? c.charged : 0);
		EXPECT_EQ(p->stime - st, c.mode != USER && task_time ? c.charged : 0);
		p->static_prio = DEFAULT_PRIO;
		p->softirq_disable_cnt = 0;
	}
	atomic_set(&rq->nr_iowait, 0);
	pv_steal_clock_func = saved;
	paravirt_steal_enabled = false;
}

TEST_F(SchedRt, IdleTicksAndSteal)
{
	struct {
		unsigned long ticks;
		u64 steal;
		int iowait;
		u64 idle, iowait_ns;
	} cases[] = {
		{ 2000, 0, 0, 8000000000ULL, 0 },
		{ 2000, 0, 2, 0, 8000000000ULL },
		{ 10, 1000000, 0, 39000000, 0 },
		{ 1, 4000000, 0, 0, 0 },
		// Steal beyond 32 bits is counted in pieces of at most 0xffffffff.
		{ 2000, 0x1'0000'0000ULL, 0, 8000000000ULL - 0xffffffffULL, 0 },
	};
	u64 (*saved)(int) = pv_steal_clock_func;
	pv_steal_clock_func = fake_steal_clock;
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.ticks << " ticks, steal " << c.steal);
		paravirt_steal_enabled = c.steal != 0;
		fake_steal = rq->prev_steal_time + c.steal;
		atomic_set(&rq->nr_iowait, c.iowait);
		struct kernel_cpustat before, after;
		kcpustat_cpu_fetch(&before, cpu);
		account_idle_ticks(c.ticks);
		kcpustat_cpu_fetch(&after, cpu);
		EXPECT_EQ(after.cpustat[CPUTIME_IDLE] - before.cpustat[CPUTIME_IDLE], c.idle);
		EXPECT_EQ(after.cpustat[CPUTIME_IOWAIT] - before.cpustat[CPUTIME_IOWAIT], c.iowait_ns);
		EXPECT_EQ(after.cpustat[CPUTIME_STEAL] - before.cpustat[CPUTIME_STEAL],
			  c.steal < 0xffffffffULL ? c.steal : 0xffffffffULL);
	}
	atomic_set(&rq->nr_iowait, 0);
	pv_steal_clock_func = saved;
	paravirt_steal_enabled = false;
}

// The split as plain arithmetic with 128-bit products.
struct split_oracle {
	u64 ut = 0, st = 0;
	void adjust(u64 utime, u64 stime, u64 rtime)
	{
		if (ut + st >= rtime)
			return;
		u64 s;
		if (stime == 0)
			s = 0;
		else if (utime == 0)
			s = rtime;
		else
			s = (u64)((unsigned __int128)stime * rtime / ((unsigned __int128)stime + utime));
		if (s > rtime)
			s = rtime;
		if (s < st)
			s = st;
		u64 u = rtime - s;
		if (u < ut) {
			u = ut;
			s = rtime - u;
		}
		ut = u;
		st = s;
	}
};

TEST_F(SchedRt, CputimeAdjustAgainstOracle)
{
	std::mt19937_64 rng(137);
	for (int run = 0; run < 200; run++) {
		struct prev_cputime prev;
		prev_cputime_init(&prev);
		split_oracle o;
		u64 utime = 0, stime = 0, rtime = 0, max_rtime = 0, last_ut = 0, last_st = 0;
		bool big = run % 4 == 0;
		for (int step = 0; step < 100; step++) {
			u64 scale = big ? (1ULL << 50) : 100000000ULL;
			switch (rng() % 4) {
			case 0:
				utime += rng() % scale;
				break;
			case 1:
				stime += rng() % scale;
				break;
			case 2:
				break;
			case 3: // a stale, smaller run time
				rtime -= rtime ? rng() % (rtime / 4 + 1) : 0;
				break;
			}
			rtime += rng() % scale;
			struct task_cputime curr = { stime, utime, rtime };
			u64 ut, st;
			cputime_adjust(&curr, &prev, &ut, &st);
			o.adjust(utime, stime, rtime);
			ASSERT_EQ(ut, o.ut);
			ASSERT_EQ(st, o.st);
			ASSERT_GE(ut, last_ut);
			ASSERT_GE(st, last_st);
			if (rtime > max_rtime)
				max_rtime = rtime;
			ASSERT_EQ(ut + st, max_rtime);
			last_ut = ut;
			last_st = st;
		}
	}
}

TEST_F(SchedRt, CputimeAdjustCases)
{
	struct prev_cputime prev;
	prev_cputime_init(&prev);
	u64 ut, st;

	// No system ticks yet: all user time.
	struct task_cputime c1 = { 0, 10, 1000 };
	cputime_adjust(&c1, &prev, &ut, &st);
	EXPECT_EQ(ut, 1000u);
	EXPECT_EQ(st, 0u);
	// System ticks arrive: the split moves toward 1:1 without going back.
	struct task_cputime c2 = { 10, 10, 3000 };
	cputime_adjust(&c2, &prev, &ut, &st);
	EXPECT_EQ(ut, 1500u);
	EXPECT_EQ(st, 1500u);
	// Only system time in the sample.
	struct task_cputime c3 = { 10, 0, 4000 };
	cputime_adjust(&c3, &prev, &ut, &st);
	EXPECT_EQ(ut, 1500u);
	EXPECT_EQ(st, 2500u);
	// A smaller run time reports the previous values.
	struct task_cputime c4 = { 1, 1, 100 };
	cputime_adjust(&c4, &prev, &ut, &st);
	EXPECT_EQ(ut, 1500u);
	EXPECT_EQ(st, 2500u);
}

TEST_F(SchedRt, TaskCputimeAdjustedUsesRunTime)
{
	struct task_struct *p = new_task(SCHED_NORMAL, 0);
	u64 ut, st;

	p->utime = 3 * TICK_NSEC;
	p->stime = TICK_NSEC;
	p->se.sum_exec_runtime = 8000000;
	task_cputime_adjusted(p, &ut, &st);
	EXPECT_EQ(ut, 6000000u);
	EXPECT_EQ(st, 2000000u);
	struct task_cputime tc;
	thread_group_cputime(p, &tc);
	EXPECT_EQ(tc.utime, 3u * TICK_NSEC);
	EXPECT_EQ(tc.stime, (u64)TICK_NSEC);
	EXPECT_EQ(tc.sum_exec_runtime, 8000000u);

	// Exited threads' times count for the group, split on their own.
	write_seqlock(&p->signal->stats_lock);
	p->signal->utime = TICK_NSEC;
	p->signal->stime = 3 * TICK_NSEC;
	p->signal->sum_sched_runtime = 8000000;
	write_sequnlock(&p->signal->stats_lock);
	thread_group_cputime(p, &tc);
	EXPECT_EQ(tc.utime, 4u * TICK_NSEC);
	EXPECT_EQ(tc.stime, 4u * TICK_NSEC);
	EXPECT_EQ(tc.sum_exec_runtime, 16000000u);
	thread_group_cputime_adjusted(p, &ut, &st);
	EXPECT_EQ(ut, 8000000u);
	EXPECT_EQ(st, 8000000u);
	// The task's own history is apart from the group's.
	EXPECT_EQ(p->prev_cputime.utime, 6000000u);
}

TEST_F(SchedRt, RealTimeRunTimeIsCharged)
{
	fake_set_clock(5000);
	struct task_struct *p = started_task(SCHED_FIFO, 10);
	schedule();
	ASSERT_EQ(current, p);
	fake_set_clock(5000 + 3 * TICK_NSEC);
	tick(p);
	EXPECT_EQ(p->se.sum_exec_runtime, 3u * TICK_NSEC);
	fake_set_clock(5000 + 4 * TICK_NSEC);
	EXPECT_EQ(task_sched_runtime(p), 4u * TICK_NSEC);
}

TEST_F(SchedRt, VirtualTimeOnTrackedCpu)
{
	struct task_struct *p = new_task(SCHED_NORMAL, 0);
	u64 clock = 10 * TICK_NSEC, ut, st;
	struct kernel_cpustat before, now;

	WRITE_ONCE(context_tracking_key, context_tracking_key + 1);
	per_cpu(context_tracking, cpu).active = true;
	fake_set_clock(clock);
	vtime_init_idle(&idle.t, cpu);
	// p is switched in: system time from here.
	fake_set_current(p);
	rq->curr = p;
	vtime_task_switch_generic(&idle.t);
	EXPECT_EQ(idle.t.vtime.state, VTIME_INACTIVE);
	EXPECT_EQ(p->vtime.state, VTIME_SYS);
	kcpustat_cpu_fetch(&before, cpu);

	fake_set_clock(clock += 1000000);
	vtime_user_enter(p);
	EXPECT_EQ(p->vtime.state, VTIME_USER);
	fake_set_clock(clock += 3000000);
	// Pending time of the running state is read, not yet charged.
	EXPECT_TRUE(task_cputime(p, &ut, &st));
	EXPECT_EQ(ut, 3000000u);
	EXPECT_EQ(st, 0u);
	EXPECT_EQ(p->utime, 0u);
	kcpustat_cpu_fetch(&now, cpu);
	EXPECT_EQ(now.cpustat[CPUTIME_USER] - before.cpustat[CPUTIME_USER], 3000000u);
	EXPECT_EQ(kcpustat_field(&kcpustat_cpu(cpu), CPUTIME_USER, cpu) - before.cpustat[CPUTIME_USER], 3000000u);
	EXPECT_EQ(kcpustat_field(&kcpustat_cpu(cpu), CPUTIME_SYSTEM, cpu), before.cpustat[CPUTIME_SYSTEM]);
	// The tick leaves a tracked CPU alone.
	account_process_tick(p, 1);
	EXPECT_EQ(p->utime, 0u);

	// A whole tick of user time is handed over on the way out.
	fake_set_clock(clock += 2000000);
	vtime_user_exit(p);
	EXPECT_EQ(p->utime, 5000000u);
	EXPECT_EQ(p->vtime.utime, 0u);
	EXPECT_EQ(p->vtime.state, VTIME_SYS);
	kcpustat_cpu_fetch(&now, cpu);
	EXPECT_EQ(now.cpustat[CPUTIME_USER] - before.cpustat[CPUTIME_USER], 5000000u);
	EXPECT_EQ(now.cpustat[CPUTIME_SYSTEM] - before.cpustat[CPUTIME_SYSTEM], 1000000u);

	// Switched out: the pending system time goes, idle takes over.
	fake_set_clock(clock += 3000000);
	fake_set_current(&idle.t);
	rq->curr = &idle.t;
	vtime_task_switch_generic(p);
	EXPECT_EQ(p->vtime.state, VTIME_INACTIVE);
	EXPECT_EQ(p->vtime.cpu, (unsigned int)-1);
	EXPECT_EQ(p->stime, 4000000u);
	EXPECT_EQ(idle.t.vtime.state, VTIME_IDLE);
	EXPECT_FALSE(task_cputime(p, &ut, &st));
	EXPECT_EQ(ut, 5000000u);
	EXPECT_EQ(st, 4000000u);

	per_cpu(context_tracking, cpu).active = false;
	WRITE_ONCE(context_tracking_key, context_tracking_key - 1);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
}

} // namespace
