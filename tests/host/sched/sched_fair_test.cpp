/*
 * The fair class on the host, beside the fake architecture switch: weight
 * arithmetic against exact division, tunable scaling, period and slice,
 * placement, the tree order, preemption on the tick and on wake-up, CPU
 * shares under a fake clock, and the task-life hooks around it.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>
#include "kernel_test.h"
#include "fake_arch.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sysctl.h>
#include <telvo/timekeeping.h>
#include <telvo/clocksource.h>
#include <telvo/system_state.h>
#include <telvo/jiffies.h>
#include <telvo/sched/isolation.h>
#include "kernel/sched/sched.h"

namespace {

struct fake_task {
	struct task_struct t;
	unsigned long stack[16];
};

constexpr u64 MS = 1000000;

class SchedFair : public ::testing::Test {
protected:
	int cpu = 0;
	struct rq *rq = nullptr;
	fake_task idle[NR_CPUS];
	std::vector<std::unique_ptr<fake_task>> tasks;
	unsigned int saved_features = 0;
	u64 now = 1000;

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
		saved_features = sysctl_sched_features;
		cpu = (int)smp_processor_id();
		fake_set_clock(now);
		for (int c = 0; c < NR_CPUS; c++) {
			memset(&idle[c], 0, sizeof(idle[c]));
			init_task_record(&idle[c].t, c);
		}
		fake_set_current(&idle[cpu].t);
		sched_init();
		rq = cpu_rq(cpu);
		fake_reset_ipis();
		(void)host_log_take();
	}

	void TearDown() override
	{
		sysctl_sched_features = saved_features;
		fake_set_current(nullptr);
	}

	void set_clock(u64 ns)
	{
		now = ns;
		fake_set_clock(ns);
	}

	// A forked task at nice, policy, not yet woken.
	struct task_struct *new_task(int nice, unsigned int policy = SCHED_NORMAL)
	{
		auto f = std::make_unique<fake_task>();
		struct task_struct *t = &f->t;

		memset(f.get(), 0, sizeof(*f));
		init_task_record(t, cpu);
		t->policy = policy;
		t->static_prio = t->normal_prio = DEFAULT_PRIO + nice;
		set_load_weight(t, false);
		EXPECT_EQ(sched_fork(0, t), 0);
		t->prio = t->normal_prio;
		t->sched_class = &fair_sched_class;
		sched_cgroup_fork(t, nullptr);
		tasks.push_back(std::move(f));
		return t;
	}

	struct task_struct *started_task(int nice, unsigned int policy = SCHED_NORMAL)
	{
		struct task_struct *t = new_task(nice, policy);

		wake_up_new_task(t);
		return t;
	}

	struct task_struct *sleep_in(unsigned int state)
	{
		set_current_state(state);
		schedule();
		return current;
	}

	// One tick at the current clock; a due reschedule is taken at once,
	// as at the interrupt's return.
	void tick()
	{
		unsigned long flags;

		local_irq_save(flags);
		scheduler_tick();
		local_irq_restore(flags);
		if (current->thread_info.flags & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY))
			schedule();
	}

	void set_feature(int bit, bool on)
	{
		if (on)
			sysctl_sched_features |= 1u << bit;
		else
			sysctl_sched_features &= ~(1u << bit);
	}

	// Takes every queued task off the (idle) CPU's queue.
	void dequeue_all()
	{
		struct rq_flags rf;

		rq_lock(rq, &rf);
		for (auto &f : tasks) {
			if (f->t.on_rq) {
				deactivate_task(rq, &f->t, DQ_SLEEP);
				f->t.__state = TASK_STATE_INTERRUPTIBLE;
			}
		}
		rq_unlock(rq, &rf);
	}

	// Sleeps every started task in turn until the CPU idles.
	void drain()
	{
		while (current != &idle[cpu].t)
			sleep_in(TASK_STATE_INTERRUPTIBLE);
	}
};

unsigned long weight_of_nice(int nice) { return (unsigned long)sched_prio_to_weight[nice + 20]; }

TEST_F(SchedFair, WeightTablesAndInverses)
{
	EXPECT_EQ(weight_of_nice(0), 1024u);
	EXPECT_EQ(sched_prio_to_wmult[20], 4194304u);
	for (int i = 0; i < 40; i++) {
		// The inverse is 2^32 / weight, rounded either way.
		u64 exact = (1ULL << 32) / (u64)sched_prio_to_weight[i];
		EXPECT_LE((s64)sched_prio_to_wmult[i] - (s64)exact, 1) << i;
		EXPECT_GE((s64)sched_prio_to_wmult[i] - (s64)exact, -1) << i;
		if (i)
			EXPECT_LT(sched_prio_to_weight[i], sched_prio_to_weight[i - 1]);
	}
	struct task_struct *t = new_task(5);
	EXPECT_EQ(t->se.load.weight, 335u);
	EXPECT_EQ(t->se.load.inv_weight, 12820798u);
	t->policy = SCHED_IDLE;
	set_load_weight(t, false);
	EXPECT_EQ(t->se.load.weight, 3u);
	EXPECT_EQ(t->se.load.inv_weight, 0x55555555u);
}

// A nice change of a queued task moves the queue's weight with it and
// keeps its place in virtual time; one of a sleeping task only its own.
TEST_F(SchedFair, ReweightMovesTheQueueWeight)
{
	struct task_struct *a = started_task(0), *b = started_task(0);
	struct rq_flags rf;

	(void)a;
	EXPECT_EQ(rq->cfs.load.weight, 2048u);
	rq_lock(rq, &rf);
	u64 vruntime = b->se.vruntime;
	b->static_prio = DEFAULT_PRIO + 5;
	set_load_weight(b, true);
	EXPECT_EQ(rq->cfs.load.weight, 1024u + 335u);
	EXPECT_EQ(b->se.load.weight, 335u);
	EXPECT_EQ(b->se.load.inv_weight, 12820798u);
	EXPECT_EQ(b->se.vruntime, vruntime);
	rq_unlock(rq, &rf);
	schedule();
	drain();
	EXPECT_EQ(rq->cfs.load.weight, 0u);
	b->static_prio = DEFAULT_PRIO - 5;
	set_load_weight(b, true);
	EXPECT_EQ(rq->cfs.load.weight, 0u);
	EXPECT_EQ(b->se.load.weight, 3121u);
}

// Against delta * weight / lw exactly: never above, and below by no more
// than the truncated reciprocal allows.
TEST_F(SchedFair, CalcDeltaAgainstExactArithmetic)
{
	std::vector<unsigned long> weights(sched_prio_to_weight, sched_prio_to_weight + 40);
	weights.push_back(WEIGHT_IDLEPRIO);
	// Queue sums, as sched_slice divides by them.
	weights.push_back(1024 * 9);
	weights.push_back(88761 * 8 + 15);
	std::vector<u64> deltas = { 0, 1, 999, 4 * MS, 6 * MS, (1ULL << 32) - 1, 1ULL << 32, 1ULL << 40 };
	std::mt19937_64 rng(29);
	for (int i = 0; i < 64; i++)
		deltas.push_back(rng() & ((1ULL << 40) - 1));

	for (unsigned long w : weights) {
		for (unsigned long num : { 1024UL, 15UL, 88761UL }) {
			for (u64 d : deltas) {
				struct load_weight lw = { w, 0 };
				u64 got = __calc_delta(d, num, &lw);
				unsigned __int128 exact = (unsigned __int128)d * num / w;
				// Relative error of the reciprocal (w / 2^32), plus one
				// unit of each truncation.
				unsigned __int128 slack = exact * (w + 2) / (1ULL << 32) + 2;

				ASSERT_LE((unsigned __int128)got, exact) << d << " * " << num << " / " << w;
				ASSERT_LE(exact - got, slack) << d << " * " << num << " / " << w;
				EXPECT_EQ(lw.inv_weight, (u32)(0xffffffffULL / w));
			}
		}
	}
	// A zero weight takes the full reciprocal rather than dividing by 0.
	struct load_weight zero = { 0, 0 };
	(void)__calc_delta(1000, 1024, &zero);
	EXPECT_EQ(zero.inv_weight, 0xffffffffu);
}

TEST_F(SchedFair, TunablesScaleWithOnlineCpus)
{
	static const struct {
		unsigned int cpus;
		unsigned int scaling;
		unsigned int latency, min_gran, wakeup_gran;
	} cases[] = {
		{ 1, SCHED_TUNABLESCALING_LOG, 6000000, 750000, 1000000 },
		{ 2, SCHED_TUNABLESCALING_LOG, 12000000, 1500000, 2000000 },
		{ 4, SCHED_TUNABLESCALING_LOG, 18000000, 2250000, 3000000 },
		{ 8, SCHED_TUNABLESCALING_LOG, 24000000, 3000000, 4000000 },
		{ 3, SCHED_TUNABLESCALING_LOG, 12000000, 1500000, 2000000 },
		{ 4, SCHED_TUNABLESCALING_NONE, 6000000, 750000, 1000000 },
		{ 4, SCHED_TUNABLESCALING_LINEAR, 24000000, 3000000, 4000000 },
	};
	struct cpumask saved = __cpu_online_mask;
	for (const auto &c : cases) {
		for (unsigned int i = 0; i < NR_CPUS; i++)
			set_cpu_online(i, i < c.cpus);
		sysctl_sched_tunable_scaling = c.scaling;
		rq_online_fair(rq);
		SCOPED_TRACE(testing::Message() << c.cpus << " cpus, scaling " << c.scaling);
		EXPECT_EQ(sysctl_sched_latency, c.latency);
		EXPECT_EQ(sysctl_sched_min_granularity, c.min_gran);
		EXPECT_EQ(sysctl_sched_wakeup_granularity, c.wakeup_gran);
		EXPECT_EQ(sched_update_scaling(), 0);
		EXPECT_EQ(sched_nr_latency, 8u);
		EXPECT_EQ(normalized_sysctl_sched_latency, 6000000u);
	}
	__cpu_online_mask = saved;
	sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
	sched_init_granularity();
	EXPECT_EQ(sysctl_sched_latency, 6000000u * (num_online_cpus() >= 8 ? 4 : num_online_cpus() >= 4 ? 3 : num_online_cpus() >= 2 ? 2 : 1));
	sysctl_sched_latency = 6000000;
	sysctl_sched_min_granularity = 750000;
	sysctl_sched_wakeup_granularity = 1000000;
}

// Every one of n nice-0 entities gets period(n) / n, at least the minimal
// granularity; one about to be queued is counted in.
TEST_F(SchedFair, SliceAndPeriodForOneToNineEntities)
{
	for (unsigned int factor : { 1u, 2u, 3u, 4u }) {
		sysctl_sched_latency = factor * 6000000;
		sysctl_sched_min_granularity = factor * 750000;
		std::vector<struct task_struct *> queued;
		for (unsigned int n = 1; n <= 9; n++) {
			queued.push_back(started_task(0));
			u64 period = n > 8 ? (u64)n * sysctl_sched_min_granularity : sysctl_sched_latency;
			u64 want = std::max<u64>(period / n, sysctl_sched_min_granularity);
			struct task_struct *t = queued.back();
			// A forked task not yet queued counts as one more.
			struct task_struct *extra = new_task(0);
			struct rq_flags rf;

			rq_lock(rq, &rf);
			u64 slice = sched_slice(&rq->cfs, &t->se);
			u64 next_period = n + 1 > 8 ? (u64)(n + 1) * sysctl_sched_min_granularity : sysctl_sched_latency;
			u64 extra_slice = sched_slice(&rq->cfs, &extra->se);
			rq_unlock(rq, &rf);
			SCOPED_TRACE(testing::Message() << "factor " << factor << " n " << n);
			// Below by at most the reciprocal's relative error.
			EXPECT_LE(slice, want);
			EXPECT_GE(slice + want / 100000 + 2, want);
			u64 want_extra = std::max<u64>(next_period / (n + 1), sysctl_sched_min_granularity);
			EXPECT_LE(extra_slice, want_extra);
			EXPECT_GE(extra_slice + want_extra / 100000 + 2, want_extra);
		}
		// A nice 5 task beside a nice 0 one gets 335 / 1359 of the period.
		dequeue_all();
		struct task_struct *heavy = started_task(0), *light = started_task(5);
		(void)heavy;
		struct rq_flags rf;
		rq_lock(rq, &rf);
		sysctl_sched_features &= ~(1u << __SCHED_FEAT_BASE_SLICE);
		u64 light_slice = sched_slice(&rq->cfs, &light->se);
		sysctl_sched_features = saved_features;
		rq_unlock(rq, &rf);
		u64 want = (u64)sysctl_sched_latency * 335 / 1359;
		EXPECT_LE(light_slice, want);
		EXPECT_GE(light_slice + want / 100000 + 2, want);
		dequeue_all();
	}
	sysctl_sched_latency = 6000000;
	sysctl_sched_min_granularity = 750000;
}

TEST_F(SchedFair, PlaceEntity)
{
	const u64 half_latency = 3 * MS;
	const u64 long_sleep = 1ULL << 53;
	static const struct {
		const char *name;
		int initial;
		unsigned int policy;
		s64 old; // relative to min_vruntime
		bool history; // exec_start set
		s64 slept; // task clock minus exec_start
		s64 want; // relative to min_vruntime
	} cases[] = {
		{ "new task one slice behind", 1, SCHED_NORMAL, 0, false, 0, 6 * MS },
		{ "new task already further", 1, SCHED_NORMAL, 8 * MS, false, 0, 8 * MS },
		{ "short sleep, capped credit", 0, SCHED_NORMAL, -10 * (s64)MS, true, MS, -(s64)half_latency },
		{ "short sleep, small lag kept", 0, SCHED_NORMAL, -(s64)MS, true, MS, -(s64)MS },
		{ "never moves back", 0, SCHED_NORMAL, 5 * MS, true, MS, 5 * MS },
		{ "idle policy credit", 0, SCHED_IDLE, -10 * (s64)MS, true, MS, -375000 },
		{ "long sleeper ahead", 0, SCHED_NORMAL, 1LL << 62, true, (s64)long_sleep + 1, -(s64)half_latency },
		{ "long sleeper wrapped", 0, SCHED_NORMAL, (s64)((1ULL << 63) + 7), true, (s64)long_sleep + 1,
		  -(s64)half_latency },
		{ "long sleeper far behind", 0, SCHED_NORMAL, -(1LL << 62), true, (s64)long_sleep + 1,
		  -(s64)half_latency },
		{ "exactly 2^53 is short", 0, SCHED_NORMAL, 5 * MS, true, (s64)long_sleep, 5 * MS },
		{ "clock behind exec_start", 0, SCHED_NORMAL, 1LL << 62, true, -(s64)MS, 1LL << 62 },
		{ "no history", 0, SCHED_NORMAL, 1LL << 62, false, 0, 1LL << 62 },
	};
	for (const auto &c : cases) {
		struct task_struct *t = new_task(0, c.policy);
		struct rq_flags rf;

		set_clock(now + MS);
		rq_lock(rq, &rf);
		update_rq_clock(rq);
		u64 min = rq->cfs.min_vruntime;
		t->se.vruntime = min + (u64)c.old;
		t->se.exec_start = c.history ? rq->clock_task - (u64)c.slept : 0;
		place_entity(&rq->cfs, &t->se, c.initial);
		rq_unlock(rq, &rf);
		// The slice comes through the truncated reciprocal.
		EXPECT_NEAR((double)(s64)(t->se.vruntime - min), (double)c.want, 2.0) << c.name;
	}
	// The floor starts just below the wrap.
	EXPECT_GT(rq->cfs.min_vruntime, ~0ULL - (1ULL << 21));
	EXPECT_EQ(host_log_take().find("RQCF"), std::string::npos);
}

// Equal keys run in the order they were queued; smaller keys first.
TEST_F(SchedFair, TreeServesEqualKeysInInsertionOrder)
{
	struct task_struct *t[4];
	struct rq_flags rf;

	for (auto &p : t)
		p = new_task(0);
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	for (int i = 0; i < 4; i++) {
		// Relative: each lands on the floor, the last one below it.
		t[i]->se.vruntime = i == 3 ? (u64)-1000 : 0;
		t[i]->__state = TASK_STATE_RUNNING;
		activate_task(rq, t[i], EQ_NOCLOCK);
	}
	EXPECT_EQ(__pick_first_entity(&rq->cfs), &t[3]->se);
	EXPECT_EQ(__pick_last_entity(&rq->cfs), &t[2]->se);
	resched_curr(rq);
	rq_unlock(rq, &rf);
	schedule();
	EXPECT_EQ(current, t[3]);
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), t[0]);
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), t[1]);
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), t[2]);
	EXPECT_EQ(sleep_in(TASK_STATE_INTERRUPTIBLE), &idle[cpu].t);
}

/*
 * Tasks at several nice values run, sleep and wake under a fake clock;
 * the floor never moves back, and the always-runnable ones share the CPU
 * in their weights' ratio.
 */
TEST_F(SchedFair, SharesFollowWeightsUnderFakeClock)
{
	static const int nices[] = { 0, 5, -3, 10, 0 };
	std::vector<struct task_struct *> hogs;
	for (int n : nices)
		hogs.push_back(started_task(n));
	// Sleepers come and go among them.
	std::vector<struct task_struct *> sleepers = { started_task(0), started_task(2) };
	std::mt19937 rng(7);
	u64 floor = rq->cfs.min_vruntime;
	u64 start[std::size(nices)];

	schedule();
	for (size_t i = 0; i < hogs.size(); i++)
		start[i] = hogs[i]->se.sum_exec_runtime;
	for (int step = 0; step < 40000; step++) {
		set_clock(now + MS / 2);
		for (struct task_struct *s : sleepers) {
			if (current == s && rng() % 4 == 0)
				sleep_in(TASK_STATE_INTERRUPTIBLE);
			else if (s->__state != TASK_STATE_RUNNING && rng() % 8 == 0)
				wake_up_process(s);
		}
		tick();
		ASSERT_GE((s64)(rq->cfs.min_vruntime - floor), 0) << "step " << step;
		ASSERT_EQ(rq->cfs.min_vruntime, rq->cfs.min_vruntime_copy);
		floor = rq->cfs.min_vruntime;
	}
	// Shares among the hogs, measured against their weights.
	u64 total = 0;
	unsigned long weight_sum = 0;
	for (size_t i = 0; i < hogs.size(); i++) {
		total += hogs[i]->se.sum_exec_runtime - start[i];
		weight_sum += hogs[i]->se.load.weight;
	}
	for (size_t i = 0; i < hogs.size(); i++) {
		double share = (double)(hogs[i]->se.sum_exec_runtime - start[i]) / (double)total;
		double want = (double)hogs[i]->se.load.weight / (double)weight_sum;
		EXPECT_NEAR(share / want, 1.0, 0.02) << "nice " << nices[i];
	}
	for (struct task_struct *s : sleepers)
		wake_up_process(s);
	drain();
}

TEST_F(SchedFair, TickPreemptsLazilyAfterTheSlice)
{
	struct task_struct *a = started_task(0), *b = started_task(0);

	schedule();
	struct task_struct *run = current, *other = run == a ? b : a;
	ASSERT_TRUE(run == a || run == b);
	// Less than the minimal granularity: no request.
	set_clock(now + 500000);
	unsigned long flags;
	local_irq_save(flags);
	scheduler_tick();
	local_irq_restore(flags);
	EXPECT_FALSE(run->thread_info.flags & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY));
	// Past its slice (3 ms of a 6 ms period): a lazy request only.
	set_clock(now + 3 * MS);
	local_irq_save(flags);
	scheduler_tick();
	local_irq_restore(flags);
	EXPECT_TRUE(run->thread_info.flags & _TIF_NEED_RESCHED_LAZY);
	EXPECT_FALSE(run->thread_info.flags & _TIF_NEED_RESCHED);
	schedule();
	EXPECT_EQ(current, other);
	EXPECT_EQ(run->se.sum_exec_runtime, 3 * MS + 500000);
	// The runtime includes the running slice.
	u64 before = other->se.sum_exec_runtime;
	set_clock(now + 1000);
	EXPECT_EQ(task_sched_runtime(other), before + 1000);
	drain();
}

// A waking task preempts, lazily, only from more than a (weighted)
// granularity behind; batch and idle-policy tasks never do, and anything
// preempts an idle-policy task.
TEST_F(SchedFair, WakeUpPreemption)
{
	static const struct {
		const char *name;
		unsigned int curr_policy, waker_policy;
		int waker_nice;
		s64 lead; // current's vruntime minus the waker's, after placement
		bool preempt;
	} cases[] = {
		{ "far behind", SCHED_NORMAL, SCHED_NORMAL, 0, 2 * MS, true },
		{ "within granularity", SCHED_NORMAL, SCHED_NORMAL, 0, MS - 1000, false },
		{ "just past granularity", SCHED_NORMAL, SCHED_NORMAL, 0, MS + 1000, true },
		// A heavier waker's granularity is smaller in virtual time.
		{ "heavy waker", SCHED_NORMAL, SCHED_NORMAL, -5, MS / 2, true },
		{ "light waker", SCHED_NORMAL, SCHED_NORMAL, 5, 2 * MS, false },
		{ "batch waker", SCHED_NORMAL, SCHED_BATCH, 0, 3 * MS, false },
		{ "idle-policy waker", SCHED_NORMAL, SCHED_IDLE, 0, 3 * MS, false },
		{ "idle-policy current", SCHED_IDLE, SCHED_NORMAL, 0, -3 * (s64)MS, true },
		{ "both idle policy", SCHED_IDLE, SCHED_IDLE, 0, 3 * MS, false },
	};
	for (const auto &c : cases) {
		struct task_struct *curr = started_task(0, c.curr_policy);

		schedule();
		ASSERT_EQ(current, curr) << c.name;
		// A sleeper with a vruntime of its own, far from the floor so
		// that placement keeps it.
		struct task_struct *waker = new_task(c.waker_nice, c.waker_policy);
		waker->__state = TASK_STATE_INTERRUPTIBLE;
		struct rq_flags rf;
		rq_lock(rq, &rf);
		update_rq_clock(rq);
		update_curr(&rq->cfs);
		u64 base = curr->se.vruntime;
		waker->se.vruntime = base - (u64)c.lead;
		rq->cfs.min_vruntime = base - 10 * MS;
		rq_unlock(rq, &rf);
		curr->thread_info.flags = 0;
		EXPECT_EQ(wake_up_process(waker), 1);
		SCOPED_TRACE(c.name);
		EXPECT_EQ(!!(curr->thread_info.flags & _TIF_NEED_RESCHED_LAZY), c.preempt);
		EXPECT_FALSE(curr->thread_info.flags & _TIF_NEED_RESCHED);
		if (c.preempt && c.curr_policy == SCHED_NORMAL)
			EXPECT_EQ(rq->cfs.next, &waker->se);
		if (c.preempt && c.curr_policy == SCHED_NORMAL) {
			schedule();
			EXPECT_EQ(current, waker);
		}
		drain();
	}
}

TEST_F(SchedFair, YieldSkipsTheYielderOnce)
{
	struct task_struct *a = started_task(0), *b = started_task(0);

	schedule();
	struct task_struct *first = current, *second = first == a ? b : a;
	struct rq_flags rf;

	// Within a granularity of each other, the yielder goes second.
	rq_lock(rq, &rf);
	second->se.vruntime = first->se.vruntime + 500000;
	rq_unlock(rq, &rf);
	set_clock(now + 1000);
	EXPECT_EQ(sched_yield(), 0);
	EXPECT_EQ(current, second);
	// Further behind, the yield does not help it: first runs on.
	drain();
	a = started_task(0);
	b = started_task(0);
	schedule();
	first = current;
	second = first == a ? b : a;
	rq_lock(rq, &rf);
	second->se.vruntime = first->se.vruntime + 2 * MS;
	rq_unlock(rq, &rf);
	EXPECT_EQ(sched_yield(), 0);
	EXPECT_EQ(current, first);
	drain();
	// Alone on the queue: no skip mark at all.
	struct task_struct *only = started_task(0);
	schedule();
	ASSERT_EQ(current, only);
	EXPECT_EQ(sched_yield(), 0);
	EXPECT_EQ(current, only);
	EXPECT_EQ(rq->cfs.skip, nullptr);
	drain();
}

TEST_F(SchedFair, ForkResetsAndInherits)
{
	static const struct {
		unsigned int policy;
		int parent_static, parent_normal, parent_prio;
		bool reset;
		int ret;
		unsigned int child_policy;
		int child_static, child_prio;
		const struct sched_class *cls;
	} cases[] = {
		{ SCHED_FIFO, 120, 49, 49, true, 0, SCHED_NORMAL, 120, 120, &fair_sched_class },
		{ SCHED_NORMAL, 115, 115, 115, true, 0, SCHED_NORMAL, 120, 120, &fair_sched_class },
		{ SCHED_NORMAL, 125, 125, 125, true, 0, SCHED_NORMAL, 125, 125, &fair_sched_class },
		{ SCHED_NORMAL, 125, 125, 125, false, 0, SCHED_NORMAL, 125, 125, &fair_sched_class },
		{ SCHED_FIFO, 120, 49, 49, false, 0, SCHED_FIFO, 120, 49, &rt_sched_class },
		// Boosted by priority inheritance: the child starts unboosted.
		{ SCHED_NORMAL, 120, 120, 10, false, 0, SCHED_NORMAL, 120, 120, &fair_sched_class },
		{ SCHED_DEADLINE, 120, -1, -1, false, -EAGAIN, SCHED_DEADLINE, 120, -1, nullptr },
		{ SCHED_DEADLINE, 120, -1, -1, true, 0, SCHED_NORMAL, 120, 120, &fair_sched_class },
	};
	struct task_struct *parent = current;
	int saved[3] = { parent->static_prio, parent->normal_prio, parent->prio };
	for (const auto &c : cases) {
		auto f = std::make_unique<fake_task>();
		struct task_struct *p = &f->t;

		memset(f.get(), 0, sizeof(*f));
		init_task_record(p, cpu);
		parent->static_prio = c.parent_static;
		parent->normal_prio = c.parent_normal;
		parent->prio = c.parent_prio;
		// What dup_task_struct copied.
		p->policy = c.policy;
		p->static_prio = c.parent_static;
		p->normal_prio = c.parent_normal;
		p->prio = c.parent_prio;
		p->rt_priority = c.policy == SCHED_FIFO ? 50 : 0;
		p->sched_reset_on_fork = c.reset;
		SCOPED_TRACE(testing::Message() << "policy " << c.policy << " prio " << c.parent_prio << " reset " << c.reset);
		EXPECT_EQ(sched_fork(0, p), c.ret);
		EXPECT_EQ(p->__state, (unsigned int)TASK_STATE_NEW);
		EXPECT_EQ(p->policy, c.child_policy);
		EXPECT_EQ(p->static_prio, c.child_static);
		EXPECT_EQ(p->prio, c.child_prio);
		EXPECT_EQ((unsigned int)p->sched_reset_on_fork, c.reset && c.ret ? 1u : 0u);
		if (c.ret)
			continue;
		EXPECT_EQ(p->sched_class, c.cls);
		EXPECT_EQ(p->thread_info.preempt_count, 2);
		EXPECT_EQ(p->thread_info.preempt_lazy_count, 0);
		if (c.reset)
			EXPECT_EQ(p->se.load.weight, weight_of_nice(c.child_static - 120));
	}
	parent->static_prio = saved[0];
	parent->normal_prio = saved[1];
	parent->prio = saved[2];
}

// A child starts one virtual slice behind its parent, or before it with
// the child-runs-first switch.
TEST_F(SchedFair, ForkPlacesTheChildBehindTheParent)
{
	struct task_struct *parent = started_task(0);

	schedule();
	ASSERT_EQ(current, parent);
	set_clock(now + MS);
	struct task_struct *child = new_task(0);
	EXPECT_FALSE(parent->thread_info.flags & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY));
	wake_up_new_task(child);
	// One nice-0 task running: a new one is debited a full 6 ms period
	// split two ways, 3 ms, ahead of the floor (the parent).
	EXPECT_NEAR((double)(s64)(child->se.vruntime - parent->se.vruntime), (double)(3 * MS), 2.0);
	EXPECT_FALSE(parent->thread_info.flags & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY));
	drain();

	sysctl_sched_child_runs_first = 1;
	parent = started_task(0);
	schedule();
	ASSERT_EQ(current, parent);
	set_clock(now + MS);
	child = new_task(0);
	EXPECT_TRUE(parent->thread_info.flags & _TIF_NEED_RESCHED_LAZY);
	wake_up_new_task(child);
	EXPECT_LE((s64)(child->se.vruntime - parent->se.vruntime), 0);
	schedule();
	EXPECT_EQ(current, child);
	sysctl_sched_child_runs_first = 0;
	drain();
}

TEST_F(SchedFair, CanStopTick)
{
	static const struct {
		unsigned int dl, fifo, rr, fair;
		bool can;
	} cases[] = {
		{ 0, 1, 0, 0, true },  { 0, 0, 2, 0, false }, { 0, 0, 1, 0, true },	{ 1, 0, 0, 0, false },
		{ 0, 0, 0, 2, false }, { 0, 0, 0, 1, true },  { 0, 1, 0, 3, true },	{ 0, 0, 0, 0, true },
		{ 0, 1, 1, 0, true },
	};
	for (const auto &c : cases) {
		auto r = std::make_unique<struct rq>();

		init_rt_rq(&r->rt);
		r->rt.rt_nr_running = c.fifo + c.rr;
		r->rt.rr_nr_running = c.rr;
		r->dl.dl_nr_running = c.dl;
		r->nr_running = c.dl + c.fifo + c.rr + c.fair;
		EXPECT_EQ(sched_can_stop_tick(r.get()), c.can)
			<< "dl " << c.dl << " fifo " << c.fifo << " rr " << c.rr << " fair " << c.fair;
	}
}

TEST_F(SchedFair, HrtickStartIsAtLeastTenMicroseconds)
{
	static const s64 delays[] = { 0, -5000, 9999, 10000, 250000 };
	// The monotonic clock, on jiffies here.
	ASSERT_EQ(init_jiffies_clocksource(), 0);
	timekeeping_init();
	for (s64 d : delays) {
		struct rq_flags rf;

		rq_lock(rq, &rf);
		u64 before = (u64)ktime_get();
		hrtick_start(rq, (u64)d);
		u64 after = (u64)ktime_get();
		rq_unlock(rq, &rf);
		u64 want = (u64)std::max<s64>(d, 10000);
		EXPECT_GE(rq->hrtick_time, before + want) << d;
		EXPECT_LE(rq->hrtick_time, after + want) << d;
	}
}

TEST_F(SchedFair, SysctlHandlersRefuseBadInput)
{
	static const struct {
		const char *name;
		const char *text;
		int ret;
	} cases[] = {
		{ "sched_child_runs_first", "x", -EINVAL },   { "sched_child_runs_first", "1", 0 },
		{ "sched_child_runs_first", "0", 0 },	      { "sched_cfs_bandwidth_slice_us", "x", -EINVAL },
		{ "sched_cfs_bandwidth_slice_us", "0", -EINVAL }, { "sched_cfs_bandwidth_slice_us", "-3", -EINVAL },
		{ "sched_cfs_bandwidth_slice_us", "1", 0 },    { "sched_cfs_bandwidth_slice_us", "5000", 0 },
	};
	int n = 0;
	for (const struct ctl_table *t = sched_fair_sysctls; t->procname; t++, n++)
		EXPECT_EQ(t->mode, 0644);
	EXPECT_EQ(n, 2);
	for (const auto &c : cases) {
		const struct ctl_table *t = sched_fair_sysctls;
		while (strcmp(t->procname, c.name))
			t++;
		int before = *(int *)t->data;
		char buf[16];
		size_t len = strlen(c.text);
		loff_t pos = 0;
		memcpy(buf, c.text, len);
		EXPECT_EQ(t->proc_handler(t, 1, buf, &len, &pos), c.ret) << c.name << " " << c.text;
		if (c.ret)
			EXPECT_EQ(*(int *)t->data, before) << c.name << " " << c.text;
		else
			EXPECT_EQ(*(int *)t->data, atoi(c.text));
	}
}

// Every CPU keeps its tick here but one: CPU 3 is isolated.
constexpr int ISOLATED_CPU = 3;

} // namespace

extern "C" bool housekeeping_test_cpu(int cpu, enum hk_type type)
{
	(void)type;
	return cpu != ISOLATED_CPU;
}

namespace {

// The remote tick's work goes through offline, running and offlining; a
// CPU back before the work saw it offlining keeps the one pending item.
TEST_F(SchedFair, RemoteTickStateMachine)
{
	static bool allocated;
	if (!allocated) {
		sched_tick_offload_init();
		allocated = true;
	}
	struct tick_work *tw = per_cpu_ptr(tick_work_cpu, ISOLATED_CPU);
	struct tick_work *kept = per_cpu_ptr(tick_work_cpu, 2);

	// A housekeeping CPU has its own tick.
	sched_tick_start(2);
	EXPECT_EQ(atomic_read(&kept->state), TICK_REMOTE_OFFLINE);
	EXPECT_FALSE(delayed_work_pending(&kept->work));

	sched_tick_start(ISOLATED_CPU);
	EXPECT_EQ(atomic_read(&tw->state), TICK_REMOTE_RUNNING);
	EXPECT_EQ(tw->cpu, ISOLATED_CPU);
	EXPECT_TRUE(delayed_work_pending(&tw->work));
	EXPECT_EQ(tw->work.timer.expires - jiffies, (unsigned long)HZ);
	sched_tick_stop(ISOLATED_CPU);
	EXPECT_EQ(atomic_read(&tw->state), TICK_REMOTE_OFFLINING);
	// Back up before the work ran: the same item goes on.
	sched_tick_start(ISOLATED_CPU);
	EXPECT_EQ(atomic_read(&tw->state), TICK_REMOTE_RUNNING);
	EXPECT_TRUE(delayed_work_pending(&tw->work));
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);

	// The work runs (taken off its queue first, as a worker does): while
	// running it requeues itself a second later.
	EXPECT_TRUE(cancel_delayed_work_sync(&tw->work));
	sched_tick_remote(&tw->work.work);
	EXPECT_EQ(atomic_read(&tw->state), TICK_REMOTE_RUNNING);
	EXPECT_TRUE(delayed_work_pending(&tw->work));

	// Offlining: its next run ends it.
	sched_tick_stop(ISOLATED_CPU);
	EXPECT_TRUE(cancel_delayed_work_sync(&tw->work));
	sched_tick_remote(&tw->work.work);
	EXPECT_EQ(atomic_read(&tw->state), TICK_REMOTE_OFFLINE);
	EXPECT_FALSE(delayed_work_pending(&tw->work));
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);

	// A stop of a CPU that was not running is a fault.
	sched_tick_stop(ISOLATED_CPU);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	atomic_set(&tw->state, TICK_REMOTE_OFFLINE);
}

// With the feature on, a reschedule left pending longer than the setting
// is reported once its age passes it; a setting of 0 never reports.
TEST_F(SchedFair, ReschedLatencyWarning)
{
	struct task_struct *t = started_task(0);
	enum system_states saved_state = system_state;
	unsigned int saved_ms = sysctl_resched_latency_warn_ms;
	auto raw_tick = [] {
		unsigned long flags;
		local_irq_save(flags);
		scheduler_tick();
		local_irq_restore(flags);
	};

	schedule();
	ASSERT_EQ(current, t);
	system_state = SYSTEM_RUNNING;
	set_feature(__SCHED_FEAT_LATENCY_WARN, true);

	sysctl_resched_latency_warn_ms = 0;
	set_tsk_need_resched(t);
	for (int i = 0; i < 4; i++) {
		set_clock(now + 5 * MS);
		raw_tick();
	}
	EXPECT_EQ(rq->last_seen_need_resched_ns, 0u);
	EXPECT_EQ(host_log_take().find("need_resched set"), std::string::npos);

	sysctl_resched_latency_warn_ms = 2;
	u64 first = now + MS;
	set_clock(first);
	raw_tick();
	EXPECT_EQ(rq->last_seen_need_resched_ns, first);
	set_clock(now + MS);
	raw_tick();
	EXPECT_EQ(host_log_take().find("need_resched set"), std::string::npos);
	set_clock(now + 2 * MS);
	raw_tick();
	EXPECT_NE(host_log_take().find("sched: CPU " + std::to_string(cpu) +
				       " need_resched set for > 3000000 ns (2 ticks) without schedule"),
		  std::string::npos);
	// The switch forgets the pending time.
	schedule();
	EXPECT_EQ(rq->last_seen_need_resched_ns, 0u);

	sysctl_resched_latency_warn_ms = saved_ms;
	system_state = saved_state;
	drain();
}

} // namespace
