// Grace periods of the tree flavour, driven step by step: one host thread
// plays N CPUs (host_set_cpu), their ticks, context switches, idle and
// interrupts from idle, the rcuc threads' passes and the grace-period
// kthread's phases, with jiffies under the test's control. A reader checker
// poisons what callbacks free; readers, bottom-half-off ones included, must
// never see poison.
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>
#include "kernel_test.h"
#include "sched_host.h"
#include <telvo/rcupdate.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/jiffies.h>
#include <telvo/context_tracking_state.h>
#include <telvo/rcutree.h>
#include "kernel/rcu/rcu.h"
#include "kernel/rcu/tree.h"
#include "kernel/rcu/rcu_segcblist.h"

extern "C" int rcu_scheduler_fully_active;
extern "C" atomic_t rcu_expedited_nesting;
extern "C" bool rcu_boot_ended;
extern "C" int rcu_task_stall_info_mult;
extern "C" void set_cpu_online(unsigned int cpu, bool online);

namespace {

// The grace-period kthread as the wake-up code sees it; never runs.
struct task_struct *fake_gp_kthread()
{
	static struct task_struct *t = (struct task_struct *)calloc(1, sizeof(struct task_struct));
	return t;
}

// What a simulated CPU's task holds: its reader depth and bottom halves.
struct CpuTask {
	int nesting = 0;
	bool bh = false;
	u32 special = 0;
	bool idle = false;
};

class RcuGp : public ::testing::Test {
protected:
	static constexpr int NCPUS = 4;
	struct rcu_node *rnp = rcu_get_root();
	CpuTask cpus[NCPUS];

	void SetUp() override
	{
		saved_state_ = rcu_state;
		for (int cpu = 0; cpu < 8; cpu++) {
			saved_rdp_[cpu] = per_cpu(rcu_data, cpu);
			saved_ct_[cpu] = per_cpu(context_tracking, cpu);
		}
		saved_jiffies_ = jiffies_64;
		saved_active_ = rcu_scheduler_active;
		saved_fully_ = rcu_scheduler_fully_active;
		saved_first_ = jiffies_till_first_fqs;
		saved_next_ = jiffies_till_next_fqs;
		saved_qovld_ = qovld_calc;
		saved_lvls_ = rcu_num_lvls;
		saved_nodes_ = rcu_num_nodes;
		saved_tick_ = rcu_tick_seen;
		rcu_tick_seen = true;

		rcu_num_lvls = 1;
		rcu_num_nodes = 1;
		rcu_scheduler_active = 2;
		rcu_scheduler_fully_active = 1;
		jiffies_till_first_fqs = 1;
		jiffies_till_next_fqs = 1;
		qovld_calc = 2 * qhimark;
		jiffies_64 = 1000;

		raw_spin_lock_init(&rnp->lock);
		raw_spin_lock_init(&rnp->fqslock);
		rt_mutex_init(&rnp->boost_mtx);
		INIT_LIST_HEAD(&rnp->blkd_tasks);
		rnp->gp_tasks = rnp->exp_tasks = rnp->boost_tasks = nullptr;
		rnp->boost_kthread_task = nullptr;
		init_waitqueue_head(&rnp->nocb_gp_wq[0]);
		init_waitqueue_head(&rnp->nocb_gp_wq[1]);
		rnp->level = 0;
		rnp->parent = nullptr;
		rnp->grplo = 0;
		rnp->grphi = 7;
		rnp->grpmask = 0;
		rnp->qsmask = 0;
		rnp->qsmaskinit = 0;
		rnp->qsmaskinitnext = (1UL << NCPUS) - 1;
		rnp->cbovldmask = 0;
		rnp->wait_blkd_tasks = false;
		rnp->gp_seq = rnp->gp_seq_needed = rnp->completedqs = RCU_SEQ_START;

		rcu_state.gp_seq = RCU_SEQ_START;
		rcu_state.gp_seq_polled = RCU_SEQ_START;
		rcu_state.gp_seq_polled_snap = 0;
		rcu_state.gp_flags = 0;
		rcu_state.gp_state = RCU_GP_IDLE;
		rcu_state.gp_kthread = fake_gp_kthread();
		rcu_state.cbovld = rcu_state.cbovldnext = 0;
		rcu_state.n_force_qs = 0;
		rcu_state.expedited_sequence = 0;
		rcu_state.barrier_sequence = 0;
		atomic_set(&rcu_state.barrier_cpu_count, 0);
		init_swait_queue_head(&rcu_state.gp_wq);
		init_completion(&rcu_state.barrier_completion);
		mutex_init(&rcu_state.barrier_mutex);
		raw_spin_lock_init(&rcu_state.barrier_lock);
		raw_spin_lock_init(&rcu_state.ofl_lock);

		for (int cpu = 0; cpu < 8; cpu++) {
			struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
			memset((void *)&rdp->cblist, 0, sizeof(rdp->cblist));
			rdp->mynode = rnp;
			rdp->grpmask = 1UL << cpu;
			rdp->cpu = cpu;
			rdp->gp_seq = rdp->gp_seq_needed = RCU_SEQ_START;
			rdp->rcu_iw_gp_seq = RCU_SEQ_START - 1;
			rdp->cpu_no_qs.s = 0;
			rdp->cpu_no_qs.b.norm = true;
			rdp->core_needs_qs = false;
			rdp->gpwrap = false;
			rdp->beenonline = true;
			rdp->blimit = blimit;
			rdp->qlen_last_fqs_check = 0;
			rdp->n_force_qs_snap = 0;
			rdp->n_cbs_invoked = 0;
			rdp->barrier_seq_snap = 0;
			rdp->barrier_head = {};
			rdp->rcu_urgent_qs = rdp->rcu_need_heavy_qs = rdp->rcu_forced_tick = false;
			rdp->rcu_cpu_kthread_task = nullptr;
			rdp->rcu_cpu_has_work = 0;
			rdp->rcu_cpu_kthread_status = RCU_KTHREAD_STOPPED;
			rdp->last_fqs_resched = jiffies;
			if (cpu < NCPUS) {
				rcu_segcblist_init(&rdp->cblist);
				rcu_segcblist_set_flags(&rdp->cblist, SCB_RCU_CORE);
			}
			set_idle(cpu, false);
		}
		host_log_take();
	}

	void TearDown() override
	{
		std::string log = host_log_take();
		EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
		current->rcu_read_lock_nesting = 0;
		current->rcu_read_unlock_special.s = 0;
		host_softirq_disable_cnt = 0;
		host_set_cpu(-1);
		rcu_state = saved_state_;
		for (int cpu = 0; cpu < 8; cpu++) {
			per_cpu(rcu_data, cpu) = saved_rdp_[cpu];
			per_cpu(context_tracking, cpu) = saved_ct_[cpu];
		}
		jiffies_64 = saved_jiffies_;
		rcu_scheduler_active = saved_active_;
		rcu_scheduler_fully_active = saved_fully_;
		jiffies_till_first_fqs = saved_first_;
		jiffies_till_next_fqs = saved_next_;
		qovld_calc = saved_qovld_;
		rcu_num_lvls = saved_lvls_;
		rcu_num_nodes = saved_nodes_;
		rcu_tick_seen = saved_tick_;
	}

	static struct rcu_data *rdp_of(int cpu) { return per_cpu_ptr(&rcu_data, cpu); }

	// Idle: an extended quiescent state the counter shows.
	void set_idle(int cpu, bool idle)
	{
		struct context_tracking *ct = per_cpu_ptr(&context_tracking, cpu);
		bool watching = atomic_read(&ct->state) & RCU_DYNTICKS_IDX;

		if (watching == idle)
			atomic_add(RCU_DYNTICKS_IDX, &ct->state);
		ct->dynticks_nesting = idle ? 0 : 1;
		ct->dynticks_nmi_nesting = idle ? 0 : DYNTICK_IRQ_NONIDLE;
		if (cpu < NCPUS)
			cpus[cpu].idle = idle;
	}

	// Runs fn as CPU cpu's task: its reader depth and bottom halves.
	template <typename F> void on(int cpu, F fn)
	{
		host_set_cpu(cpu);
		current->rcu_read_lock_nesting = cpus[cpu].nesting;
		current->rcu_read_unlock_special.s = cpus[cpu].special;
		host_softirq_disable_cnt = cpus[cpu].bh ? SOFTIRQ_DISABLE_OFFSET : 0;
		fn();
		cpus[cpu].nesting = current->rcu_read_lock_nesting;
		cpus[cpu].special = current->rcu_read_unlock_special.s;
		cpus[cpu].bh = host_softirq_disable_cnt != 0;
		current->rcu_read_lock_nesting = 0;
		current->rcu_read_unlock_special.s = 0;
		host_softirq_disable_cnt = 0;
		host_set_cpu(-1);
	}

	// The rcuc thread's turn on cpu, when its tick asked for one. It
	// waits while the CPU's task is in a reader (the reader is not
	// preempted here: that is the preemptible readers' test).
	void run_rcuc(int cpu)
	{
		if (cpus[cpu].nesting || cpus[cpu].bh)
			return;
		on(cpu, [&] {
			struct rcu_data *rdp = rdp_of(cpu);
			for (int i = 0; i < 100 && READ_ONCE(rdp->rcu_cpu_has_work); i++)
				rcu_cpu_kthread(cpu);
		});
	}

	// One tick on cpu (from user mode if user), then its rcuc pass. An
	// idle CPU's tick is an interrupt from idle.
	void tick(int cpu, int user = 0)
	{
		struct context_tracking *ct = per_cpu_ptr(&context_tracking, cpu);
		bool idle = cpus[cpu].idle;
		if (idle) {
			atomic_add(RCU_DYNTICKS_IDX, &ct->state);
			ct->dynticks_nmi_nesting = 1;
		}
		on(cpu, [&] {
			unsigned long flags;
			local_irq_save(flags);
			rcu_sched_clock_irq(user);
			local_irq_restore(flags);
		});
		if (idle) {
			atomic_add(RCU_DYNTICKS_IDX, &ct->state);
			ct->dynticks_nmi_nesting = 0;
		}
		run_rcuc(cpu);
		host_clear_need_resched(current);
	}

	// The grace-period kthread's phases, one step per call (as CPU 0).
	bool first_fqs_ = true;
	unsigned long next_fqs_ = 0;
	std::vector<int> states_;

	void kthread_step()
	{
		host_set_cpu(0);
		if (!rcu_gp_in_progress()) {
			rcu_state.gp_state = RCU_GP_WAIT_GPS;
			states_.push_back(rcu_state.gp_state);
			if (rcu_state.gp_flags & RCU_GP_FLAG_INIT) {
				rcu_state.gp_state = RCU_GP_DONE_GPS;
				states_.push_back(rcu_state.gp_state);
				if (rcu_gp_init()) {
					states_.push_back(rcu_state.gp_state);
					first_fqs_ = true;
					next_fqs_ = jiffies + jiffies_till_first_fqs;
					rcu_state.gp_state = RCU_GP_WAIT_FQS;
					states_.push_back(rcu_state.gp_state);
				}
			}
		} else {
			int gf = 0;
			rcu_state.gp_state = RCU_GP_DOING_FQS;
			states_.push_back(rcu_state.gp_state);
			if (!rnp->qsmask && !rnp->gp_tasks) {
				rcu_state.gp_state = RCU_GP_CLEANUP;
				states_.push_back(rcu_state.gp_state);
				rcu_gp_cleanup();
				states_.push_back(rcu_state.gp_state);
				rcu_state.gp_state = RCU_GP_CLEANED;
				states_.push_back(rcu_state.gp_state);
			} else if (time_after_eq(jiffies, next_fqs_) || (rcu_gp_fqs_check_wake(&gf), gf & RCU_GP_FLAG_FQS)) {
				rcu_gp_fqs(first_fqs_);
				first_fqs_ = false;
				next_fqs_ = jiffies + jiffies_till_next_fqs;
				rcu_state.gp_state = RCU_GP_WAIT_FQS;
			} else {
				rcu_state.gp_state = RCU_GP_WAIT_FQS;
			}
		}
		host_set_cpu(-1);
	}

	// One jiffy: every CPU ticks, then the kthread takes a step.
	void round()
	{
		jiffies_64++;
		for (int cpu = 0; cpu < NCPUS; cpu++)
			tick(cpu);
		kthread_step();
	}

	// Rounds until a whole grace period has run from now.
	void full_gp()
	{
		unsigned long s = rcu_seq_snap(&rcu_state.gp_seq);
		host_set_cpu(0);
		start_poll_synchronize_rcu();
		host_set_cpu(-1);
		for (int i = 0; i < 50 && !rcu_seq_done(&rcu_state.gp_seq, s); i++)
			round();
		ASSERT_TRUE(rcu_seq_done(&rcu_state.gp_seq, s));
	}

private:
	struct rcu_state saved_state_;
	struct rcu_data saved_rdp_[8];
	struct context_tracking saved_ct_[8];
	u64 saved_jiffies_;
	int saved_active_, saved_fully_, saved_lvls_, saved_nodes_;
	unsigned long saved_first_, saved_next_;
	long saved_qovld_;
	bool saved_tick_;
};

TEST_F(RcuGp, KthreadStateSequenceAndSpuriousWake)
{
	const char *names[] = { "RCU_GP_IDLE",	   "RCU_GP_WAIT_GPS",  "RCU_GP_DONE_GPS", "RCU_GP_ONOFF",   "RCU_GP_INIT",
				"RCU_GP_WAIT_FQS", "RCU_GP_DOING_FQS", "RCU_GP_CLEANUP",  "RCU_GP_CLEANED" };
	for (int i = 0; i <= RCU_GP_CLEANED; i++)
		EXPECT_STREQ(gp_state_names[i], names[i]);

	// A wake-up with nothing requested leaves gp_seq alone.
	host_set_cpu(0);
	EXPECT_FALSE(rcu_gp_init());
	EXPECT_EQ(rcu_state.gp_seq, RCU_SEQ_START);
	host_set_cpu(-1);

	unsigned long cookie = start_poll_synchronize_rcu();
	EXPECT_EQ(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
	EXPECT_FALSE(poll_state_synchronize_rcu(cookie));
	kthread_step();
	EXPECT_EQ(rcu_state.gp_flags, 0);
	EXPECT_EQ(rcu_state.gp_seq, RCU_SEQ_START + 1);
	EXPECT_EQ(rnp->gp_seq, RCU_SEQ_START + 1);
	EXPECT_EQ(rcu_seq_state(rcu_state.gp_seq_polled), 1);
	EXPECT_EQ(rnp->qsmaskinit, 0xfUL);
	EXPECT_EQ(rnp->qsmask, 0xfUL);
	EXPECT_EQ(rnp->boost_time, jiffies + 125);
	// The kthread's own CPU noticed the start during initialisation.
	EXPECT_EQ(rdp_of(0)->gp_seq, rnp->gp_seq);
	EXPECT_TRUE(rdp_of(0)->core_needs_qs);

	for (int i = 0; i < 20 && rcu_gp_in_progress(); i++)
		round();
	EXPECT_FALSE(rcu_gp_in_progress());
	EXPECT_EQ(rcu_state.gp_seq, RCU_SEQ_START + 4);
	EXPECT_TRUE(poll_state_synchronize_rcu(cookie));
	EXPECT_EQ(rcu_state.gp_flags, 0);

	std::vector<int> want = { RCU_GP_WAIT_GPS, RCU_GP_DONE_GPS, RCU_GP_INIT,    RCU_GP_WAIT_FQS,
				  RCU_GP_DOING_FQS, RCU_GP_CLEANUP, RCU_GP_IDLE, RCU_GP_CLEANED };
	// Forced scans may repeat the DOING_FQS step before cleanup.
	std::vector<int> got;
	for (int s : states_)
		if (got.empty() || got.back() != s)
			got.push_back(s);
	EXPECT_EQ(got, want);
}

TEST_F(RcuGp, TickReportsUpTheTreeAndStaleStatesSetNormAgain)
{
	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	kthread_step();

	// CPU 1 notices the grace period at a tick and reports at the next.
	tick(1);
	EXPECT_TRUE(rnp->qsmask & 0x2);
	tick(1);
	EXPECT_EQ(rdp_of(1)->gp_seq, rnp->gp_seq);
	EXPECT_FALSE(rnp->qsmask & 0x2);
	EXPECT_FALSE(rdp_of(1)->core_needs_qs);

	// A reader on CPU 2 holds the CPU's bit through ticks.
	cpus[2].nesting = 1;
	for (int i = 0; i < 3; i++)
		tick(2);
	EXPECT_TRUE(rnp->qsmask & 0x4);
	// Bottom halves off count as a reader too.
	cpus[3].bh = true;
	tick(3);
	EXPECT_TRUE(rnp->qsmask & 0x8);

	// A report recorded for an older grace period counts for nothing.
	struct rcu_data *rdp = rdp_of(3);
	unsigned long seen = rdp->gp_seq;
	rdp->cpu_no_qs.b.norm = false;
	rdp->gp_seq = rnp->gp_seq - 4;
	on(3, [&] { rcu_report_qs_rdp(rdp); });
	EXPECT_TRUE(rdp->cpu_no_qs.b.norm);
	EXPECT_TRUE(rnp->qsmask & 0x8);
	rdp->gp_seq = seen;

	// A stale gps releases the node without touching qsmask.
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	rcu_report_qs_rnp(0x4, rnp, rnp->gp_seq - 4, flags);
	EXPECT_TRUE(rnp->qsmask & 0x4);

	// Out of the readers: the core work waited, so a tick to notice the
	// grace period and one to report.
	cpus[2].nesting = 0;
	cpus[3].bh = false;
	tick(0);
	tick(2);
	tick(2);
	EXPECT_EQ(rnp->qsmask, 0x8UL);
	tick(3);
	tick(3);
	EXPECT_EQ(rnp->qsmask, 0UL);
	EXPECT_TRUE(rcu_state.gp_flags & RCU_GP_FLAG_FQS);
	int gf = 0;
	EXPECT_TRUE(rcu_gp_fqs_check_wake(&gf));
}

TEST_F(RcuGp, TickUrgencyAndReaderNeedQs)
{
	struct rcu_data *rdp = rdp_of(1);

	// From user mode: no reschedule, but the flag clears.
	rdp->rcu_urgent_qs = true;
	on(1, [&] {
		host_clear_need_resched(current);
		rcu_sched_clock_irq(1);
		EXPECT_FALSE(test_tsk_need_resched(current));
	});
	EXPECT_FALSE(rdp->rcu_urgent_qs);
	rdp->rcu_urgent_qs = true;
	on(1, [&] {
		rcu_sched_clock_irq(0);
		EXPECT_TRUE(test_tsk_need_resched(current));
		host_clear_need_resched(current);
	});
	EXPECT_FALSE(rdp->rcu_urgent_qs);

	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	kthread_step();
	tick(1); // notices the grace period
	cpus[1].nesting = 1;
	tick(1);
	on(1, [&] { EXPECT_FALSE(current->rcu_read_unlock_special.b.need_qs); });
	// More than a second into the grace period the reader is asked.
	jiffies_64 += 251;
	tick(1);
	bool asked = false;
	on(1, [&] {
		asked = current->rcu_read_unlock_special.b.need_qs;
		// Its outermost unlock reports.
		__rcu_read_unlock();
	});
	EXPECT_TRUE(asked);
	EXPECT_FALSE(rdp->cpu_no_qs.b.norm);
	tick(1);
	EXPECT_FALSE(rnp->qsmask & 0x2);
}

TEST_F(RcuGp, IdleCpuIsReportedByItsSnapshot)
{
	set_idle(3, true);
	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	kthread_step();
	jiffies_64++;
	kthread_step(); // the first scan
	EXPECT_FALSE(rnp->qsmask & 0x8);
	EXPECT_EQ(rnp->qsmask, 0x7UL);
	EXPECT_EQ(rcu_state.n_force_qs, 1UL);

	// A CPU that was running at the first scan and idles later is caught
	// by the comparison of the next.
	set_idle(2, true);
	jiffies_64++;
	kthread_step();
	EXPECT_EQ(rnp->qsmask, 0x3UL);
}

TEST_F(RcuGp, RequestDuringGracePeriodStartsTheNextWithoutWakeup)
{
	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	kthread_step();
	unsigned long running = rcu_state.gp_seq;

	// A request for the following grace period is only recorded.
	unsigned long flags;
	bool wake;
	host_set_cpu(1);
	raw_spin_lock_irqsave(&rnp->lock, flags);
	wake = rcu_start_this_gp(rnp, rdp_of(1), rcu_seq_snap(&rcu_state.gp_seq));
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	host_set_cpu(-1);
	EXPECT_FALSE(wake);
	EXPECT_EQ(rnp->gp_seq_needed, running + 3 + 4);
	EXPECT_FALSE(rcu_state.gp_flags & RCU_GP_FLAG_INIT);

	for (int cpu = 0; cpu < NCPUS; cpu++) {
		tick(cpu);
		tick(cpu);
	}
	ASSERT_EQ(rnp->qsmask, 0UL);
	rcu_state.gp_wake_seq = 12345;
	kthread_step();
	// Cleanup asked for the next one itself, with no wake-up.
	EXPECT_FALSE(rcu_gp_in_progress());
	EXPECT_EQ(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
	EXPECT_EQ(rcu_state.gp_wake_seq, 12345UL);
	kthread_step();
	EXPECT_EQ(rcu_state.gp_seq, running + 3 + 1);
}

TEST_F(RcuGp, KthreadWakeSkipsItselfInTaskContext)
{
	rcu_state.gp_flags = RCU_GP_FLAG_INIT;
	rcu_state.gp_wake_seq = 1;
	rcu_state.gp_kthread = current;
	rcu_gp_kthread_wake();
	EXPECT_EQ(rcu_state.gp_wake_seq, 1UL);
	preempt_count_add(HARDIRQ_OFFSET);
	rcu_gp_kthread_wake();
	preempt_count_sub(HARDIRQ_OFFSET);
	EXPECT_EQ(rcu_state.gp_wake_seq, rcu_state.gp_seq);

	// Nothing requested, or no kthread: no wake-up.
	rcu_state.gp_kthread = fake_gp_kthread();
	rcu_state.gp_flags = 0;
	rcu_state.gp_wake_seq = 1;
	rcu_gp_kthread_wake();
	rcu_state.gp_flags = RCU_GP_FLAG_INIT;
	rcu_state.gp_kthread = nullptr;
	rcu_gp_kthread_wake();
	EXPECT_EQ(rcu_state.gp_wake_seq, 1UL);
}

TEST_F(RcuGp, ForceQuiescentStateTrylocksAndSetsTheFlagOnce)
{
	// Someone else holds the root's fqslock: they will ask.
	raw_spin_lock(&rnp->fqslock);
	rcu_force_quiescent_state();
	raw_spin_unlock(&rnp->fqslock);
	EXPECT_FALSE(rcu_state.gp_flags & RCU_GP_FLAG_FQS);

	rcu_force_quiescent_state();
	EXPECT_TRUE(rcu_state.gp_flags & RCU_GP_FLAG_FQS);
	EXPECT_EQ(rcu_state.gp_wake_seq, rcu_state.gp_seq);
	rcu_state.gp_wake_seq = 7;
	rcu_force_quiescent_state();
	EXPECT_EQ(rcu_state.gp_wake_seq, 7UL);
}

// A published object and the poison its callback leaves.
struct Obj {
	struct callback_head rh;
	unsigned long magic;
	bool freed;
};
constexpr unsigned long LIVE = 0x11fe, POISON = 0xdead;

void poison_cb(struct callback_head *h)
{
	Obj *o = container_of(h, Obj, rh);
	o->magic = POISON;
	o->freed = true;
}

TEST_F(RcuGp, ReaderCheckerOverThreeHundredGracePeriodsAcrossTheWrap)
{
	std::vector<std::unique_ptr<Obj>> objs;
	Obj *published = nullptr;
	Obj *held[NCPUS] = {};
	unsigned long hits = 0, reads = 0;
	std::mt19937 rng(27);
	int queued = 0;

	auto publish = [&](int cpu) {
		objs.push_back(std::make_unique<Obj>());
		Obj *o = objs.back().get();
		o->magic = LIVE;
		o->freed = false;
		Obj *old = published;
		published = o;
		if (old) {
			on(cpu, [&] { call_rcu(&old->rh, poison_cb); });
			queued++;
		}
	};
	publish(0);

	unsigned long start = rcu_state.gp_seq;
	bool wrapped = false;
	for (int r = 0; r < 30000 && (rcu_state.gp_seq - start) < 310 * 4; r++) {
		jiffies_64++;
		int cpu = rng() % NCPUS;
		switch (rng() % 6) {
		case 0:
			publish(cpu);
			break;
		case 1: // enter or leave a reader (bottom halves off for odd CPUs)
		case 2:
			if (!held[cpu]) {
				set_idle(cpu, false); // readers run where RCU watches
				if (cpu & 1)
					cpus[cpu].bh = true;
				else
					on(cpu, [&] { __rcu_read_lock(); });
				held[cpu] = published;
			} else {
				reads++;
				if (held[cpu]->magic != LIVE)
					hits++;
				held[cpu] = nullptr;
				if (cpu & 1)
					cpus[cpu].bh = false;
				else
					on(cpu, [&] { __rcu_read_unlock(); });
			}
			break;
		case 3:
			set_idle(cpu, !cpus[cpu].idle && !held[cpu]);
			break;
		default:
			break;
		}
		for (int c = 0; c < NCPUS; c++) {
			if (held[c] && held[c]->magic != LIVE)
				hits++;
			tick(c);
		}
		kthread_step();
		if (rcu_state.gp_seq < start)
			wrapped = true;
	}
	EXPECT_TRUE(wrapped);
	EXPECT_GE(rcu_state.gp_seq - start, 300UL * 4);
	EXPECT_EQ(hits, 0UL);
	EXPECT_GT(reads, 100UL);

	// Everything queued is freed once readers leave and grace periods run.
	for (int c = 0; c < NCPUS; c++) {
		if (held[c]) {
			EXPECT_EQ(held[c]->magic, LIVE);
			if (c & 1)
				cpus[c].bh = false;
			else
				on(c, [&] { __rcu_read_unlock(); });
		}
		set_idle(c, false);
	}
	for (int i = 0; i < 3; i++)
		full_gp();
	for (int c = 0; c < NCPUS; c++)
		tick(c);
	int freed = 0;
	for (auto &o : objs)
		freed += o->freed;
	EXPECT_EQ(freed, queued);
}

TEST_F(RcuGp, PolledCookies)
{
	// Taken while idle: one grace period satisfies it.
	unsigned long idle_cookie = get_state_synchronize_rcu();
	struct rcu_gp_oldstate full_idle;
	get_state_synchronize_rcu_full(&full_idle);
	EXPECT_FALSE(poll_state_synchronize_rcu(idle_cookie));
	EXPECT_FALSE(poll_state_synchronize_rcu_full(&full_idle));
	EXPECT_TRUE(poll_state_synchronize_rcu(RCU_GET_STATE_COMPLETED));
	EXPECT_EQ(get_completed_synchronize_rcu(), 1UL);
	struct rcu_gp_oldstate done;
	get_completed_synchronize_rcu_full(&done);
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&done));

	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	kthread_step();
	// Taken during a grace period: only the next one satisfies it.
	unsigned long busy_cookie = get_state_synchronize_rcu();
	for (int i = 0; i < 20 && rcu_gp_in_progress(); i++)
		round();
	EXPECT_TRUE(poll_state_synchronize_rcu(idle_cookie));
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&full_idle));
	EXPECT_FALSE(poll_state_synchronize_rcu(busy_cookie));
	full_gp();
	EXPECT_TRUE(poll_state_synchronize_rcu(busy_cookie));

	// An expedited grace period satisfies a full cookie as well.
	struct rcu_gp_oldstate exp;
	get_state_synchronize_rcu_full(&exp);
	EXPECT_FALSE(poll_state_synchronize_rcu_full(&exp));
	rcu_seq_start(&rcu_state.expedited_sequence);
	rcu_seq_end(&rcu_state.expedited_sequence);
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&exp));

	// Old cookies stay done, even 300 grace periods (past the wrap) later.
	for (int i = 0; i < 300; i++) {
		rcu_seq_start(&rcu_state.gp_seq_polled);
		rcu_seq_end(&rcu_state.gp_seq_polled);
	}
	EXPECT_TRUE(poll_state_synchronize_rcu(idle_cookie));
	EXPECT_TRUE(poll_state_synchronize_rcu(busy_cookie));
}

TEST_F(RcuGp, EarlyBootSynchronizeAdvancesByFour)
{
	rcu_scheduler_active = 0;
	unsigned long cookie = get_state_synchronize_rcu();
	unsigned long before = rcu_state.gp_seq;
	std::vector<int> online;
	for (unsigned int c = 0; c < 8; c++)
		if (cpu_online(c))
			online.push_back(c);
	for (unsigned int c = 1; c < 8; c++)
		set_cpu_online(c, false);
	host_set_cpu(0);
	synchronize_rcu();
	host_set_cpu(-1);
	for (int c : online)
		set_cpu_online(c, true);
	EXPECT_EQ(rcu_state.gp_seq, before + 4);
	EXPECT_EQ(rnp->gp_seq, before + 4);
	EXPECT_EQ(rnp->gp_seq_needed, before + 4);
	EXPECT_TRUE(poll_state_synchronize_rcu(cookie));
	cond_synchronize_rcu(cookie); // done: returns at once
	EXPECT_EQ(rcu_state.gp_seq, before + 4);
}

TEST_F(RcuGp, GpwrapForcesAdvanceAndAFreshRequest)
{
	struct rcu_data *rdp = rdp_of(2);
	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	kthread_step();
	// CPU 2 slept through a quarter of the counter range.
	rdp->gp_seq = rnp->gp_seq - ULONG_MAX / 4 - 8;
	set_idle(2, true);
	jiffies_64++;
	kthread_step();
	EXPECT_TRUE(rdp->gpwrap);
	set_idle(2, false);
	on(2, [&] { EXPECT_EQ(rcu_pending(0), 1); });
	on(2, [&] { note_gp_changes(rdp); });
	EXPECT_FALSE(rdp->gpwrap);
	EXPECT_FALSE(rdp->core_needs_qs); // its bit was reported at the scan
}

TEST_F(RcuGp, CallRcuChecksItsArguments)
{
	struct callback_head h = {};
	host_set_cpu(0);
	call_rcu(&h, nullptr);
	host_set_cpu(-1);
	std::string log = host_log_take();
	EXPECT_NE(log.find("WARNING"), std::string::npos);
	EXPECT_EQ(rcu_segcblist_n_cbs(&rdp_of(0)->cblist), 0);
}

int flood_invoked;
void count_cb(struct callback_head *) { flood_invoked++; }

TEST_F(RcuGp, EarlyModeUntilTheFirstTick)
{
	struct callback_head h = {};
	flood_invoked = 0;
	rcu_tick_seen = false;
	on(0, [&] { call_rcu(&h, count_cb); });
	EXPECT_EQ(rcu_segcblist_n_cbs(&rdp_of(0)->cblist), 0);
	unsigned long before = rcu_state.gp_seq;
	host_set_cpu(0);
	rcu_barrier();
	host_set_cpu(-1);
	EXPECT_EQ(flood_invoked, 1);
	EXPECT_EQ(rcu_state.gp_seq, before + 4); // an early-boot grace period
	tick(0);
	EXPECT_TRUE(rcu_tick_seen);
	on(0, [&] { call_rcu(&h, count_cb); });
	EXPECT_EQ(rcu_segcblist_n_cbs(&rdp_of(0)->cblist), 1);
	full_gp();
	full_gp();
	tick(0);
	EXPECT_EQ(flood_invoked, 2);
}

TEST_F(RcuGp, FloodRaisesAndRestoresBlimit)
{
	const long n = qhimark + 50;
	std::vector<struct callback_head> heads(n);
	flood_invoked = 0;

	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	kthread_step();
	on(0, [&] {
		for (long i = 0; i < n; i++)
			call_rcu(&heads[i], count_cb);
	});
	struct rcu_data *rdp = rdp_of(0);
	EXPECT_EQ(rdp->blimit, 10000);
	EXPECT_TRUE(rcu_state.gp_flags & RCU_GP_FLAG_FQS);
	EXPECT_EQ(rdp->qlen_last_fqs_check, qhimark + 1);
	// Over the overload limit of the leaf? Not yet: 2 * qhimark.
	EXPECT_FALSE(rnp->cbovldmask & 1);

	for (int i = 0; i < 10; i++)
		full_gp();
	for (int c = 0; c < NCPUS; c++)
		tick(c);
	EXPECT_EQ(flood_invoked, n);
	EXPECT_EQ(rdp->blimit, blimit);
	EXPECT_EQ(rdp->qlen_last_fqs_check, 0);
	EXPECT_EQ(rdp->n_cbs_invoked, (unsigned long)n);
}

TEST_F(RcuGp, DoBatchInvokesEverythingReadyInAThread)
{
	const int n = 500;
	std::vector<struct callback_head> heads(n);
	flood_invoked = 0;
	struct rcu_data *rdp = rdp_of(1);
	rdp->blimit = 10000;
	on(1, [&] {
		for (int i = 0; i < n; i++)
			call_rcu(&heads[i], count_cb);
	});
	rcu_segcblist_accelerate(&rdp->cblist, rnp->gp_seq);
	rcu_segcblist_advance(&rdp->cblist, rnp->gp_seq);
	ASSERT_TRUE(rcu_segcblist_ready_cbs(&rdp->cblist));
	on(1, [&] {
		local_bh_disable();
		rcu_do_batch(rdp);
		local_bh_enable();
	});
	EXPECT_EQ(flood_invoked, n);
	EXPECT_EQ(rcu_segcblist_n_cbs(&rdp->cblist), 0);
	// Back to the parameter once 100 or fewer remain.
	EXPECT_EQ(rdp->blimit, blimit);
	for (auto &h : heads)
		EXPECT_EQ(h.func, nullptr);
}

TEST_F(RcuGp, BarrierWithNoCallbacksVisitsNoCpu)
{
	unsigned long before = rcu_state.barrier_sequence;
	host_set_cpu(0);
	rcu_barrier();
	host_set_cpu(-1);
	EXPECT_EQ(rcu_state.barrier_sequence, before + 4);
	for (int c = 0; c < 8; c++) {
		EXPECT_EQ(rdp_of(c)->barrier_head.func, nullptr) << c;
		EXPECT_EQ(rdp_of(c)->barrier_seq_snap, before + 4);
	}
}

TEST_F(RcuGp, BarrierWaitsForEveryCpusCallbacks)
{
	struct callback_head h[3] = {};
	flood_invoked = 0;
	// CPU 3 went offline with a callback: entrained directly.
	on(1, [&] { call_rcu(&h[0], count_cb); });
	on(2, [&] { call_rcu(&h[1], count_cb); });
	on(3, [&] { call_rcu(&h[2], count_cb); });
	rnp->qsmaskinitnext &= ~0x8UL;

	std::atomic<bool> done{ false };
	std::thread waiter([&] {
		host_set_cpu(0);
		rcu_barrier();
		host_set_cpu(-1);
		done = true;
	});
	// Every CPU is handled; the count started at 2 and lost it at the end.
	host_wait_until([&] { return atomic_read(&rcu_state.barrier_cpu_count) == 3 || done.load(); });
	EXPECT_FALSE(done.load());
	for (int c = 1; c < 4; c++)
		EXPECT_EQ(rdp_of(c)->barrier_head.func, rcu_barrier_callback);
	EXPECT_EQ(rdp_of(0)->barrier_head.func, nullptr);

	for (int i = 0; i < 6 && !done.load(); i++) {
		full_gp();
		for (int c = 0; c < NCPUS; c++)
			tick(c);
	}
	waiter.join();
	EXPECT_TRUE(done.load());
	EXPECT_EQ(flood_invoked, 3);
	EXPECT_EQ(rcu_seq_state(rcu_state.barrier_sequence), 0);
}

// CPU hotplug: a CPU that comes online during a grace period is waited for
// only from the next one; one that goes away while waited for reports
// itself on the way out.
TEST_F(RcuGp, HotplugChangesReachTheNextGracePeriod)
{
	rnp->qsmaskinitnext = 0x7;
	rdp_of(3)->cpu_started = false;
	rdp_of(3)->beenonline = false;
	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	kthread_step();
	ASSERT_TRUE(rcu_gp_in_progress());
	EXPECT_EQ(rnp->qsmask, 0x7UL);

	// Counted once, the first time the CPU ever comes online.
	int ncpus = rcu_state.ncpus + !(rnp->expmaskinitnext & 0x8);
	on(3, [&] { rcu_cpu_starting(3); });
	EXPECT_EQ(rnp->qsmaskinitnext, 0xfUL);
	EXPECT_EQ(rnp->qsmask, 0x7UL);
	EXPECT_TRUE(rcu_cpu_beenfullyonline(3));
	unsigned long onl = rdp_of(3)->rcu_onl_gp_seq;
	// Once per bring-up.
	rnp->qsmaskinitnext = 0x7;
	on(3, [&] { rcu_cpu_starting(3); });
	EXPECT_EQ(rnp->qsmaskinitnext, 0x7UL);
	rnp->qsmaskinitnext = 0xf;
	EXPECT_EQ(rdp_of(3)->rcu_onl_gp_seq, onl);

	// CPU 2 leaves while the grace period waits for it.
	on(2, [&] { rcu_report_dead(2); });
	EXPECT_EQ(rnp->qsmask, 0x3UL);
	EXPECT_EQ(rnp->qsmaskinitnext, 0xbUL);
	EXPECT_FALSE(rdp_of(2)->cpu_started);
	EXPECT_EQ(rdp_of(2)->rcu_ofl_gp_seq, rcu_state.gp_seq);

	for (int i = 0; i < 20 && rcu_gp_in_progress(); i++) {
		jiffies_64++;
		for (int cpu : { 0, 1, 3 })
			tick(cpu);
		kthread_step();
	}
	ASSERT_FALSE(rcu_gp_in_progress());
	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	for (int i = 0; i < 2 && !rcu_gp_in_progress(); i++)
		kthread_step();
	ASSERT_TRUE(rcu_gp_in_progress());
	EXPECT_EQ(rnp->qsmaskinit, 0xbUL);
	EXPECT_EQ(rnp->qsmask, 0xbUL);
	EXPECT_EQ(rcu_state.ncpus, ncpus);
}

TEST_F(RcuGp, DeadCpusCallbacksMoveDoneFirstAndItsListComesBackEmpty)
{
	struct callback_head h[4] = {};
	flood_invoked = 0;
	on(3, [&] {
		call_rcu(&h[0], count_cb);
		call_rcu(&h[1], count_cb);
	});
	// Those two are done already; h[2] still waits.
	struct rcu_segcblist *dead = &rdp_of(3)->cblist;
	unsigned long s = rcu_seq_snap(&rcu_state.gp_seq);
	rcu_segcblist_accelerate(dead, s);
	rcu_segcblist_advance(dead, s);
	ASSERT_TRUE(rcu_segcblist_ready_cbs(dead));
	on(3, [&] { call_rcu(&h[2], count_cb); });
	on(0, [&] { call_rcu(&h[3], count_cb); });
	rnp->qsmaskinitnext &= ~0x8UL;

	on(0, [&] { rcutree_migrate_callbacks(3); });
	struct rcu_segcblist *mine = &rdp_of(0)->cblist;
	EXPECT_FALSE(rcu_segcblist_is_enabled(dead));
	EXPECT_EQ(rcu_segcblist_n_cbs(dead), 0);
	EXPECT_TRUE(rcu_segcblist_empty(dead));
	EXPECT_EQ(rcu_segcblist_n_cbs(mine), 4);
	EXPECT_EQ(rcu_segcblist_first_cb(mine), &h[0]);
	EXPECT_EQ(h[0].next, &h[1]);

	on(0, [&] { rcu_do_batch(rdp_of(0)); });
	EXPECT_EQ(flood_invoked, 2);
	// The rest run on CPU 0 after grace periods without CPU 3.
	host_set_cpu(0);
	start_poll_synchronize_rcu();
	host_set_cpu(-1);
	for (int i = 0; i < 60 && flood_invoked < 4; i++) {
		jiffies_64++;
		for (int cpu : { 0, 1, 2 })
			tick(cpu);
		kthread_step();
	}
	EXPECT_EQ(flood_invoked, 4);

	// Back online: the disabled list is set up again, empty (no boost
	// thread is made here).
	rcu_scheduler_fully_active = 0;
	rcu_state.n_online_cpus = 3;
	rcutree_prepare_cpu(3);
	EXPECT_TRUE(rcu_segcblist_is_enabled(dead));
	EXPECT_TRUE(rcu_segcblist_empty(dead));
	EXPECT_EQ(rcu_state.n_online_cpus, 4);
	EXPECT_TRUE(rdp_of(3)->cpu_no_qs.b.norm);
	EXPECT_EQ(rdp_of(3)->gp_seq, rnp->gp_seq);
	rcutree_dead_cpu(3);
	EXPECT_EQ(rcu_state.n_online_cpus, 3);
}

int fake_calls;
void fake_call_a(struct callback_head *head, rcu_callback_t func)
{
	fake_calls++;
	func(head);
}
void fake_call_b(struct callback_head *head, rcu_callback_t func)
{
	fake_calls += 100;
	func(head);
}

TEST(RcuUpdate, WaitRcuGpSkipsDuplicatesAndTinyFlavours)
{
	call_rcu_func_t list[] = { fake_call_a, fake_call_b, fake_call_a, call_rcu };
	struct rcu_synchronize rs[4];
	fake_calls = 0;
	__wait_rcu_gp(true, 4, list, rs);
	EXPECT_EQ(fake_calls, 101);
}

TEST(RcuUpdate, BootEndsExpeditingAndSwitchesToNormal)
{
	int nesting = atomic_read(&rcu_expedited_nesting), normal = rcu_normal;
	bool ended = rcu_boot_ended;
	int active = rcu_scheduler_active;

	atomic_set(&rcu_expedited_nesting, 1);
	rcu_normal = 0;
	rcu_boot_ended = false;
	EXPECT_TRUE(rcu_gp_is_expedited());
	EXPECT_FALSE(rcu_inkernel_boot_has_ended());
	rcu_end_inkernel_boot();
	EXPECT_FALSE(rcu_gp_is_expedited());
	EXPECT_TRUE(rcu_inkernel_boot_has_ended());
	EXPECT_EQ(rcu_normal, 1);
	rcu_scheduler_active = 1;
	EXPECT_FALSE(rcu_gp_is_normal());
	rcu_scheduler_active = 2;
	EXPECT_TRUE(rcu_gp_is_normal());
	rcu_expedite_gp();
	EXPECT_TRUE(rcu_gp_is_expedited());
	rcu_unexpedite_gp();
	EXPECT_EQ(rcu_set_runtime_mode(), 0);
	EXPECT_EQ(rcu_scheduler_active, 2);

	atomic_set(&rcu_expedited_nesting, nesting);
	rcu_normal = normal;
	rcu_boot_ended = ended;
	rcu_scheduler_active = active;
}

TEST(RcuUpdate, AnnouncementLines)
{
	struct Case {
		int normal, after, expedited, mult, mult_after;
		const char *first;
		const char *clamp;
	} cases[] = {
		{ 0, 1, 0, 3, 3, "rcu: \tNo expedited grace period (rcu_normal_after_boot).\n", nullptr },
		{ 1, 1, 1, 0, 1, "rcu: \tNo expedited grace period (rcu_normal).\n",
		  "rcu: \tTasks-RCU CPU stall info multiplier clamped to 1 (rcu_task_stall_info_mult).\n" },
		{ 0, 0, 1, 20, 10, "rcu: \tAll grace periods are expedited (rcu_expedited).\n",
		  "rcu: \tTasks-RCU CPU stall info multiplier clamped to 10 (rcu_task_stall_info_mult).\n" },
	};
	int n = rcu_normal, a = rcu_normal_after_boot, e = rcu_expedited, m = rcu_task_stall_info_mult;
	for (auto &c : cases) {
		rcu_normal = c.normal;
		rcu_normal_after_boot = c.after;
		rcu_expedited = c.expedited;
		rcu_task_stall_info_mult = c.mult;
		host_log_take();
		rcupdate_announce_bootup_oddness();
		std::string log = host_log_take();
		EXPECT_EQ(log.find("rcu: \t"), log.find(c.first)) << log;
		if (c.clamp)
			EXPECT_NE(log.find(c.clamp), std::string::npos) << log;
		else
			EXPECT_EQ(log.find("clamped"), std::string::npos) << log;
		EXPECT_EQ(rcu_task_stall_info_mult, c.mult_after);
		const char *always[] = { "rcu: \tTrampoline variant of Tasks RCU enabled.\n",
					 "rcu: \tRude variant of Tasks RCU enabled.\n",
					 "rcu: \tTracing variant of Tasks RCU enabled.\n" };
		expect_in_order(log, always);
	}
	rcu_normal = n;
	rcu_normal_after_boot = a;
	rcu_expedited = e;
	rcu_task_stall_info_mult = m;
}

} // namespace
