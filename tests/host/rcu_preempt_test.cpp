// Preemptible readers: the per-task depth, queuing a reader switched out in
// its section on the leaf node by the blocked-state table, the waited-for
// tails gp_tasks and exp_tasks under random sequences, the outermost
// unlock's slow path and its deferral, task exit, and boosting through
// boost_mtx. Each worker is a host thread with its own task and CPU
// (sched_host.h); the readers use the real entry points, apart from the
// host's grace-period shim.
#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include "kernel_test.h"
#include "sched_host.h"
#include <telvo/rcupdate.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/irq_work.h>
#include <telvo/jiffies.h>
#include <telvo/rtmutex.h>
#include <telvo/printk.h>
#include "kernel/rcu/tree.h"
#include "kernel/locking/rtmutex_common.h"

namespace {

// A task of its own on a CPU of its own (modulo 8) that runs what the test
// hands it; it counts as off the CPU while it waits.
class Worker {
public:
	Worker()
	{
		thread_ = std::thread([this] { loop(); });
		host_wait_until([this] { return task_.load() != nullptr; });
	}
	~Worker()
	{
		run([this] { stop_ = true; });
		thread_.join();
	}
	void run(std::function<void()> fn)
	{
		start(std::move(fn));
		wait();
	}
	void start(std::function<void()> fn)
	{
		fn_ = std::move(fn);
		pending_.store(true);
	}
	void wait()
	{
		host_wait_until([this] { return !pending_.load(); });
	}
	bool busy() const { return pending_.load(); }
	struct task_struct *task() const { return task_.load(); }
	int cpu() const { return cpu_; }

	// Enters a reader and is switched out inside it.
	void preempt_in_reader(bool preempt = true)
	{
		run([preempt] {
			unsigned long flags;
			__rcu_read_lock();
			local_irq_save(flags);
			rcu_note_context_switch(preempt);
			local_irq_restore(flags);
		});
	}
	void unlock()
	{
		run([] { __rcu_read_unlock(); });
	}
	// A context switch outside readers, as the scheduler makes it.
	void switch_out()
	{
		run([] {
			unsigned long flags;
			local_irq_save(flags);
			rcu_note_context_switch(true);
			local_irq_restore(flags);
		});
	}

private:
	void loop()
	{
		cpu_ = (int)raw_smp_processor_id();
		task_.store(current);
		while (!stop_) {
			host_wait_until([this] { return pending_.load(); });
			fn_();
			pending_.store(false);
		}
	}

	std::function<void()> fn_;
	std::atomic<bool> pending_{ false };
	bool stop_ = false;
	int cpu_ = -1;
	std::atomic<struct task_struct *> task_{ nullptr };
	std::thread thread_;
};

struct task_struct *entry_task(struct list_head *e) { return e ? container_of(e, struct task_struct, rcu_node_entry) : nullptr; }

/*
 * One leaf for CPUs 0-7 in the middle of a normal grace period, with no
 * CPU owing anything yet; everything is put back afterwards.
 */
class RcuPreempt : public ::testing::Test {
protected:
	struct rcu_node *rnp = &rcu_state.node[0];

	void SetUp() override
	{
		saved_state_ = rcu_state;
		for (int cpu = 0; cpu < 8; cpu++)
			saved_rdp_[cpu] = per_cpu(rcu_data, cpu);
		saved_lvls_ = rcu_num_lvls;
		saved_jiffies_ = jiffies_64;
		rcu_num_lvls = 1;
		raw_spin_lock_init(&rnp->lock);
		rt_mutex_init(&rnp->boost_mtx);
		init_waitqueue_head(&rcu_state.expedited_wq);
		rnp->level = 0;
		rnp->parent = nullptr;
		rnp->grplo = 0;
		rnp->grphi = 7;
		rnp->grpmask = 0;
		rnp->qsmaskinit = rnp->qsmaskinitnext = 0xff;
		rnp->expmaskinit = rnp->expmaskinitnext = 0xff;
		rnp->boost_kthread_task = nullptr;
		rnp->boost_kthread_status = 0;
		rnp->n_boosts = 0;
		rcu_state.gp_seq = RCU_SEQ_START;
		rcu_state.cbovld = 0;
		reset_node();
		for (int cpu = 0; cpu < 8; cpu++) {
			struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
			rdp->mynode = rnp;
			rdp->grpmask = 1UL << cpu;
			rdp->cpu = cpu;
			rdp->cpu_no_qs.s = 0;
			rdp->defer_qs_iw_pending = false;
			rdp->rcu_forced_tick_exp = false;
		}
		host_log_take();
	}

	void TearDown() override
	{
		std::string log = host_log_take();
		EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
		rcu_state = saved_state_;
		for (int cpu = 0; cpu < 8; cpu++)
			per_cpu(rcu_data, cpu) = saved_rdp_[cpu];
		rcu_num_lvls = saved_lvls_;
		jiffies_64 = saved_jiffies_;
	}

	// An empty node with the next normal grace period started and no
	// expedited one.
	void reset_node()
	{
		INIT_LIST_HEAD(&rnp->blkd_tasks);
		rnp->gp_tasks = rnp->exp_tasks = rnp->boost_tasks = nullptr;
		rnp->qsmask = rnp->expmask = 0;
		start_gp(0);
	}

	// What the grace-period kthread does at a start: every queued reader
	// and every CPU blocks the new grace period.
	void start_gp(unsigned long cpus)
	{
		if (rcu_seq_state(rcu_state.gp_seq))
			rcu_seq_end(&rcu_state.gp_seq);
		rnp->completedqs = rcu_state.gp_seq;
		rcu_seq_start(&rcu_state.gp_seq);
		rnp->gp_seq = rcu_state.gp_seq;
		rcu_state.gp_flags = 0;
		rnp->qsmask = cpus;
		rnp->gp_tasks = list_empty(&rnp->blkd_tasks) ? nullptr : rnp->blkd_tasks.next;
		rnp->boost_time = jiffies + RCU_BOOST_DELAY_JIFFIES;
	}

	void start_exp(unsigned long cpus)
	{
		rnp->expmask = cpus;
		rnp->exp_tasks = list_empty(&rnp->blkd_tasks) ? nullptr : rnp->blkd_tasks.next;
	}

	void report_qs(int cpu)
	{
		unsigned long flags;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rcu_report_qs_rnp(1UL << cpu, rnp, rnp->gp_seq, flags);
	}

	bool gp_reported() const
	{
		return rnp->completedqs == rnp->gp_seq && (rcu_state.gp_flags & RCU_GP_FLAG_FQS);
	}

	// The queued tasks, head first.
	std::vector<struct task_struct *> blkd() const
	{
		std::vector<struct task_struct *> v;
		struct list_head *e;
		list_for_each(e, &rnp->blkd_tasks)
			v.push_back(entry_task(e));
		return v;
	}

	static int index_of(const std::vector<struct task_struct *> &v, struct task_struct *t)
	{
		for (size_t i = 0; i < v.size(); i++)
			if (v[i] == t)
				return (int)i;
		return -1;
	}

	static struct rcu_data *rdp_of(const Worker &w) { return per_cpu_ptr(&rcu_data, w.cpu()); }

	// The boost kthread k got boost_mtx back once the reader's unlock
	// released it; a reader that never does leaves k blocked, freed here.
	bool boost_released(Worker &k)
	{
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		host_wait_until([&] { return !k.busy() || std::chrono::steady_clock::now() > until; });
		if (!k.busy())
			return true;
		rt_mutex_futex_unlock(&rnp->boost_mtx.rtmutex);
		k.wait();
		return false;
	}

private:
	struct rcu_state saved_state_;
	struct rcu_data saved_rdp_[8];
	int saved_lvls_;
	u64 saved_jiffies_;
};

TEST_F(RcuPreempt, ReaderOnlyCountsItsDepth)
{
	Worker w;
	w.run([] {
		struct task_struct *t = current;
		unsigned long pc = preempt_count();
		EXPECT_FALSE(rcu_read_lock_held());
		__rcu_read_lock();
		__rcu_read_lock();
		EXPECT_EQ(t->rcu_read_lock_nesting, 2);
		EXPECT_EQ(preempt_count(), pc);
		EXPECT_TRUE(rcu_read_lock_held());
		__rcu_read_unlock();
		EXPECT_EQ(t->rcu_read_lock_nesting, 1);
		__rcu_read_unlock();
		EXPECT_EQ(t->rcu_read_lock_nesting, 0);
		EXPECT_FALSE(rcu_read_lock_held());
		EXPECT_FALSE(test_tsk_need_resched(t));
	});
	// A switch outside readers queues nothing.
	w.switch_out();
	EXPECT_TRUE(blkd().empty());
}

// The blocked state (gp_tasks 8, exp_tasks 4, the normal grace period waits
// for the CPU 2, the expedited one 1) decides where a preempted reader goes.
// Three readers are queued already: d0 (head, where exp_tasks points when
// set), d1 (gp_tasks when set), d2 (tail).
TEST_F(RcuPreempt, QueuingByBlockedState)
{
	enum Where { HEAD, TAIL, AFTER_EXP, AFTER_GP };
	const Where table[16] = {
		HEAD, TAIL, TAIL, TAIL, // 0-3
		HEAD, AFTER_EXP, HEAD, AFTER_EXP, // 4-7
		HEAD, TAIL, AFTER_GP, TAIL, // 8-11
		HEAD, AFTER_EXP, AFTER_GP, TAIL, // 12-15
	};
	const int at[] = { 0, 3, 1, 2 }; // index in the list of 4
	struct task_struct d[3] = {};
	Worker w;

	for (int s = 0; s < 16; s++) {
		SCOPED_TRACE("blocked state " + std::to_string(s));
		reset_node();
		for (auto &t : d)
			list_add_tail(&t.rcu_node_entry, &rnp->blkd_tasks);
		if (s & 8)
			rnp->gp_tasks = &d[1].rcu_node_entry;
		if (s & 4)
			rnp->exp_tasks = &d[0].rcu_node_entry;
		if (s & 2)
			rnp->qsmask |= 1UL << w.cpu();
		if (s & 1)
			rnp->expmask |= 1UL << w.cpu();

		w.preempt_in_reader();
		std::vector<struct task_struct *> q = blkd();
		ASSERT_EQ(q.size(), 4u);
		EXPECT_EQ(index_of(q, w.task()), at[table[s]]);
		EXPECT_TRUE(w.task()->rcu_read_unlock_special.b.blocked);
		EXPECT_EQ(w.task()->rcu_blocked_node, rnp);
		struct task_struct *gp = (s & 8) ? &d[1] : (s & 2) ? w.task() : nullptr;
		struct task_struct *exp = (s & 4) ? &d[0] : (s & 1) ? w.task() : nullptr;
		EXPECT_EQ(entry_task(rnp->gp_tasks), gp);
		EXPECT_EQ(entry_task(rnp->exp_tasks), exp);
		// Whatever it blocks lies in the waited-for tails.
		if (s & 2)
			EXPECT_GE(index_of(q, w.task()), index_of(q, gp));
		if (s & 1)
			EXPECT_GE(index_of(q, w.task()), index_of(q, exp));

		int wi = index_of(q, w.task());
		struct task_struct *next = wi >= 0 && wi + 1 < (int)q.size() ? q[wi + 1] : nullptr;
		w.unlock();
		EXPECT_EQ(blkd().size(), 3u);
		EXPECT_TRUE(list_empty(&w.task()->rcu_node_entry));
		EXPECT_EQ(w.task()->rcu_blocked_node, nullptr);
		EXPECT_EQ(w.task()->rcu_read_unlock_special.s, 0u);
		// The pointers that named it moved on towards the tail.
		EXPECT_EQ(entry_task(rnp->gp_tasks), (s & 8) ? &d[1] : (s & 2) ? next : nullptr);
		EXPECT_EQ(entry_task(rnp->exp_tasks), (s & 4) ? &d[0] : (s & 1) ? next : nullptr);
	}
}

// Random preemptions, unlocks, grace-period starts and CPU reports against
// a model of which readers block which grace period: each grace period's
// blockers all lie in its waited-for tail, and a grace period is reported
// exactly when neither a CPU nor a blocker holds it up.
TEST_F(RcuPreempt, RandomSequencesKeepTheTails)
{
	constexpr int NW = 6;
	std::vector<std::unique_ptr<Worker>> ws;
	for (int i = 0; i < NW; i++)
		ws.push_back(std::make_unique<Worker>());

	for (unsigned seed = 1; seed <= 4; seed++) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937 rng(seed);
		std::set<struct task_struct *> gp_blk, exp_blk;
		std::vector<bool> queued(NW, false);
		bool gp_on = true, exp_on = false;

		reset_node();
		start_gp(0xff);
		for (int step = 0; step < 250; step++) {
			int w = (int)(rng() % NW);
			int cpu = (int)(rng() % 8);
			switch (rng() % 7) {
			case 0:
			case 1:
				if (queued[w])
					break;
				if (gp_on && (rnp->qsmask & (1UL << ws[w]->cpu())))
					gp_blk.insert(ws[w]->task());
				if (exp_on && (rnp->expmask & (1UL << ws[w]->cpu())))
					exp_blk.insert(ws[w]->task());
				ws[w]->preempt_in_reader();
				queued[w] = true;
				break;
			case 2:
			case 3:
				if (!queued[w])
					break;
				gp_blk.erase(ws[w]->task());
				exp_blk.erase(ws[w]->task());
				ws[w]->unlock();
				queued[w] = false;
				break;
			case 4:
				if (gp_on)
					report_qs(cpu);
				else {
					start_gp(0xff);
					gp_on = true;
					for (int i = 0; i < NW; i++)
						if (queued[i])
							gp_blk.insert(ws[i]->task());
				}
				break;
			case 5:
				if (exp_on)
					rcu_report_exp_cpu_mult(rnp, 1UL << cpu, false);
				else {
					start_exp(0xff);
					exp_on = true;
					for (int i = 0; i < NW; i++)
						if (queued[i])
							exp_blk.insert(ws[i]->task());
				}
				break;
			default:
				report_qs(cpu);
				break;
			}

			std::vector<struct task_struct *> q = blkd();
			size_t nq = 0;
			for (int i = 0; i < NW; i++)
				nq += queued[i];
			ASSERT_EQ(q.size(), nq) << "step " << step;
			int gpi = rnp->gp_tasks ? index_of(q, entry_task(rnp->gp_tasks)) : (int)q.size();
			int expi = rnp->exp_tasks ? index_of(q, entry_task(rnp->exp_tasks)) : (int)q.size();
			ASSERT_GE(gpi, 0) << "gp_tasks off the list at step " << step;
			ASSERT_GE(expi, 0) << "exp_tasks off the list at step " << step;
			for (struct task_struct *t : gp_blk)
				ASSERT_GE(index_of(q, t), gpi) << "a blocker ahead of gp_tasks at step " << step;
			for (struct task_struct *t : exp_blk)
				ASSERT_GE(index_of(q, t), expi) << "a blocker ahead of exp_tasks at step " << step;
			if (gp_on) {
				bool held = rnp->qsmask || rnp->gp_tasks;
				ASSERT_EQ(gp_reported(), !held) << "step " << step;
				if (!held) {
					ASSERT_TRUE(gp_blk.empty()) << "ended under a blocker at step " << step;
					gp_on = false;
				}
			}
			if (exp_on && sync_rcu_exp_done(rnp)) {
				ASSERT_TRUE(exp_blk.empty()) << "expedited ended under a blocker at step " << step;
				exp_on = false;
			}
		}
		for (int i = 0; i < NW; i++)
			if (queued[i])
				ws[i]->unlock();
		EXPECT_TRUE(blkd().empty());
		EXPECT_EQ(rnp->gp_tasks, nullptr);
		EXPECT_EQ(rnp->exp_tasks, nullptr);
	}
}

// The last blocker's unlock reports the node, and with it the grace period.
TEST_F(RcuPreempt, LastBlockerReportsTheGracePeriod)
{
	Worker a, b;
	start_gp((1UL << a.cpu()) | (1UL << b.cpu()));
	a.preempt_in_reader();
	b.preempt_in_reader();
	// The second blocker goes right after the first, both waited for.
	EXPECT_EQ(blkd(), (std::vector<struct task_struct *>{ a.task(), b.task() }));
	EXPECT_EQ(entry_task(rnp->gp_tasks), a.task());
	report_qs(a.cpu());
	report_qs(b.cpu());
	EXPECT_FALSE(gp_reported());
	a.unlock();
	EXPECT_EQ(entry_task(rnp->gp_tasks), b.task());
	EXPECT_FALSE(gp_reported());
	b.unlock();
	EXPECT_EQ(rnp->gp_tasks, nullptr);
	EXPECT_TRUE(gp_reported());

	// A reader preempted once its CPU has reported waits at the head for
	// the next grace period only.
	start_gp(1UL << b.cpu());
	report_qs(b.cpu());
	a.preempt_in_reader();
	EXPECT_EQ(rnp->gp_tasks, nullptr);
	start_gp(0);
	EXPECT_EQ(entry_task(rnp->gp_tasks), a.task());
	a.unlock();
	EXPECT_TRUE(gp_reported());
}

// A reader preempted while the expedited grace period waits for its CPU
// takes the CPU's obligation over: the CPU is reported at once, the reader
// holds the expedited grace period up until its unlock.
TEST_F(RcuPreempt, ReaderTakesOverTheExpeditedObligation)
{
	Worker w;
	start_exp(1UL << w.cpu());
	rdp_of(w)->cpu_no_qs.b.exp = true;
	w.preempt_in_reader();
	EXPECT_EQ(rnp->expmask, 0UL);
	EXPECT_FALSE(rdp_of(w)->cpu_no_qs.b.exp);
	EXPECT_EQ(entry_task(rnp->exp_tasks), w.task());
	EXPECT_FALSE(sync_rcu_exp_done(rnp));
	w.unlock();
	EXPECT_TRUE(sync_rcu_exp_done(rnp));
}

// The outermost unlock of a task that owes a quiescent state: done at once
// when it can be, else left to the next context switch through a
// reschedule request; nothing at all in an NMI.
TEST_F(RcuPreempt, UnlockSlowPathAndDeferral)
{
	struct Case {
		const char *name;
		unsigned long count; // preempt count held over the unlock
		bool irqs_off;
		bool reported; // at the unlock itself
		bool resched;
	} cases[] = {
		{ "preemptible", 0, false, true, false },
		{ "preemption off", PREEMPT_OFFSET, false, false, true },
		{ "serving a softirq", SOFTIRQ_OFFSET, false, false, true },
		{ "interrupts off", 0, true, false, true },
		{ "NMI", NMI_OFFSET, false, false, false },
	};
	Worker w;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		host_clear_need_resched(w.task());
		rdp_of(w)->cpu_no_qs.b.norm = true;
		w.run([&c] {
			unsigned long flags = 0;
			__rcu_read_lock();
			WRITE_ONCE(current->rcu_read_unlock_special.b.need_qs, true);
			preempt_count_add((int)c.count);
			if (c.irqs_off)
				local_irq_save(flags);
			__rcu_read_unlock();
			if (c.irqs_off)
				local_irq_restore(flags);
			preempt_count_sub((int)c.count);
		});
		EXPECT_EQ(w.task()->rcu_read_unlock_special.b.need_qs, !c.reported);
		EXPECT_EQ(rdp_of(w)->cpu_no_qs.b.norm, !c.reported);
		EXPECT_EQ(test_tsk_need_resched(w.task()), c.resched);
		EXPECT_FALSE(rdp_of(w)->defer_qs_iw_pending);
		// The context switch the request leads to reports it.
		w.switch_out();
		EXPECT_EQ(w.task()->rcu_read_unlock_special.s, 0u);
		EXPECT_FALSE(rdp_of(w)->cpu_no_qs.b.norm);
	}
}

// An unlock with interrupts off by a reader that blocks an expedited grace
// period queues the interrupt work once, however often it unlocks before
// the work runs; the next context switch dequeues it.
TEST_F(RcuPreempt, IrqsOffUnlockOfExpeditedBlockerQueuesInterruptWorkOnce)
{
	Worker w;
	struct rcu_data *rdp = rdp_of(w);
	start_exp(1UL << w.cpu());
	rdp->cpu_no_qs.b.exp = true;
	w.preempt_in_reader();
	ASSERT_EQ(entry_task(rnp->exp_tasks), w.task());
	ASSERT_EQ(rnp->expmask, 0UL);

	w.run([rdp] {
		unsigned long flags;
		local_irq_save(flags);
		__rcu_read_unlock();
		EXPECT_TRUE(rdp->defer_qs_iw_pending);
		EXPECT_TRUE(atomic_read(&rdp->defer_qs_iw.node.a_flags) & IRQ_WORK_PENDING);
		__rcu_read_lock();
		__rcu_read_unlock();
		// Still queued once: re-initialising a queued item would link
		// it to itself, and running the list would never end.
		bool once = rdp->defer_qs_iw.node.llist.next == nullptr;
		EXPECT_TRUE(once);
		local_irq_restore(flags);
		if (once) {
			irq_work_run();
			EXPECT_FALSE(rdp->defer_qs_iw_pending);
		}
	});
	EXPECT_TRUE(test_tsk_need_resched(w.task()));
	EXPECT_EQ(entry_task(rnp->exp_tasks), w.task());
	w.switch_out();
	EXPECT_TRUE(blkd().empty());
	EXPECT_TRUE(sync_rcu_exp_done(rnp));

	// Interrupts off without an expedited grace period or a queue: only
	// the reschedule request.
	host_clear_need_resched(w.task());
	w.run([rdp] {
		unsigned long flags;
		__rcu_read_lock();
		WRITE_ONCE(current->rcu_read_unlock_special.b.need_qs, true);
		local_irq_save(flags);
		__rcu_read_unlock();
		local_irq_restore(flags);
		EXPECT_FALSE(rdp->defer_qs_iw_pending);
	});
	EXPECT_TRUE(test_tsk_need_resched(w.task()));
	w.switch_out();
}

TEST_F(RcuPreempt, VoluntarySwitchInReaderWarnsAndStillQueues)
{
	Worker w;
	start_gp(1UL << w.cpu());
	w.preempt_in_reader(false);
	std::string log = host_log_take();
	EXPECT_NE(log.find("Voluntary context switch within RCU read-side critical section!"), std::string::npos)
		<< log;
	EXPECT_EQ(entry_task(rnp->gp_tasks), w.task());
	w.unlock();
	EXPECT_TRUE(blkd().empty());
}

// A task that exits inside a reader leaves it: queued, it is dequeued and
// the grace period it held up is reported; not queued, its depth goes.
TEST_F(RcuPreempt, ExitLeavesTheReader)
{
	Worker w;
	start_gp(1UL << w.cpu());
	w.preempt_in_reader();
	w.run([] { __rcu_read_lock(); });
	report_qs(w.cpu());
	EXPECT_FALSE(gp_reported());
	w.run([] { exit_rcu(); });
	EXPECT_TRUE(blkd().empty());
	EXPECT_EQ(w.task()->rcu_read_lock_nesting, 0);
	EXPECT_EQ(w.task()->rcu_read_unlock_special.s, 0u);
	EXPECT_TRUE(gp_reported());

	w.run([] {
		__rcu_read_lock();
		__rcu_read_lock();
		exit_rcu();
		EXPECT_EQ(current->rcu_read_lock_nesting, 0);
		exit_rcu();
		EXPECT_EQ(current->rcu_read_lock_nesting, 0);
	});
}

// When a boost is due: expedited blockers at once, normal ones after the
// delay or under callback overload, and only when the CPUs have all
// reported and there is a boost kthread.
TEST_F(RcuPreempt, InitiateBoostDecides)
{
	Worker r, k;
	struct Case {
		const char *name;
		bool kthread, exp, overload, due, cpus_owe;
		bool boost_gp; // boost_tasks set to gp_tasks
	} cases[] = {
		{ "not yet due", true, false, false, false, false, false },
		{ "due", true, false, false, true, false, true },
		{ "overloaded", true, false, true, false, false, true },
		{ "a CPU still owes", true, false, false, true, true, false },
		{ "expedited at once", true, true, false, false, false, false },
		{ "no kthread", false, true, false, true, false, false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		reset_node();
		start_gp(1UL << r.cpu());
		if (c.exp)
			start_exp(1UL << r.cpu());
		r.preempt_in_reader();
		if (!c.cpus_owe)
			rnp->qsmask = 0;
		rnp->boost_kthread_task = c.kthread ? k.task() : nullptr;
		rcu_state.cbovld = c.overload;
		if (c.due)
			jiffies_64 = rnp->boost_time;
		unsigned long flags;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rcu_initiate_boost(rnp, flags);
		EXPECT_FALSE(raw_spin_is_locked(&rnp->lock));
		EXPECT_EQ(rnp->boost_tasks, c.boost_gp ? rnp->gp_tasks : nullptr);
		rnp->boost_tasks = nullptr;
		rnp->boost_kthread_task = nullptr;
		rcu_state.cbovld = 0;
		rnp->qsmask = 0;
		r.unlock();
	}
}

// A boost makes the reader the owner of boost_mtx and blocks the kthread on
// it, so the reader runs at the kthread's priority until its unlock, which
// releases the mutex; expedited blockers come first, then boost_tasks walks
// towards the tail one reader at a time.
TEST_F(RcuPreempt, BoostLendsThePriorityUntilTheUnlock)
{
	constexpr int KPRIO = MAX_RT_PRIO - 1 - 1; // SCHED_FIFO priority 1
	Worker a, b, k;
	k.run([] { host_sched_setprio(current, KPRIO); });
	start_gp((1UL << a.cpu()) | (1UL << b.cpu()));
	a.preempt_in_reader();
	b.preempt_in_reader();
	rnp->qsmask = 0;
	jiffies_64 = rnp->boost_time;
	rnp->boost_kthread_task = k.task();
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	rcu_initiate_boost(rnp, flags);
	ASSERT_EQ(entry_task(rnp->boost_tasks), a.task());
	host_prio_log_take();

	std::atomic<int> more{ -1 };
	k.start([rnp = rnp, &more] { more = rcu_boost(rnp); });
	host_wait_until([&] { return host_task_sleeping(k.task()); });
	EXPECT_EQ(rt_mutex_owner(&rnp->boost_mtx.rtmutex), a.task());
	EXPECT_EQ(a.task()->prio, KPRIO);
	EXPECT_EQ(b.task()->prio, DEFAULT_PRIO);
	a.unlock();
	ASSERT_TRUE(boost_released(k));
	EXPECT_EQ(a.task()->prio, DEFAULT_PRIO);
	EXPECT_EQ(rnp->n_boosts, 1UL);
	EXPECT_EQ(entry_task(rnp->boost_tasks), b.task());
	EXPECT_EQ(more.load(), 1);
	auto log = host_prio_log_take();
	EXPECT_EQ(log, (std::vector<std::pair<int, int>>{ { a.task()->pid, KPRIO }, { a.task()->pid, DEFAULT_PRIO } }));

	// An expedited blocker goes ahead of boost_tasks.
	Worker e;
	rnp->expmask = 1UL << e.cpu();
	e.preempt_in_reader();
	ASSERT_EQ(entry_task(rnp->exp_tasks), e.task());
	k.start([rnp = rnp, &more] { more = rcu_boost(rnp); });
	host_wait_until([&] { return host_task_sleeping(k.task()); });
	EXPECT_EQ(rt_mutex_owner(&rnp->boost_mtx.rtmutex), e.task());
	EXPECT_EQ(e.task()->prio, KPRIO);
	e.unlock();
	ASSERT_TRUE(boost_released(k));
	EXPECT_EQ(e.task()->prio, DEFAULT_PRIO);
	EXPECT_EQ(more.load(), 1); // b is still to boost

	k.start([rnp = rnp, &more] { more = rcu_boost(rnp); });
	host_wait_until([&] { return host_task_sleeping(k.task()); });
	EXPECT_EQ(b.task()->prio, KPRIO);
	b.unlock();
	ASSERT_TRUE(boost_released(k));
	EXPECT_EQ(more.load(), 0);
	EXPECT_EQ(rnp->n_boosts, 3UL);
	EXPECT_EQ(rnp->boost_tasks, nullptr);
	EXPECT_EQ(rt_mutex_owner(&rnp->boost_mtx.rtmutex), nullptr);
	EXPECT_EQ(rcu_boost(rnp), 0);
	host_prio_log_take();
}

TEST_F(RcuPreempt, DumpBlkdTasks)
{
	Worker a, b;
	a.preempt_in_reader();
	b.preempt_in_reader();
	rnp->qsmask = 0x5;
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	dump_blkd_tasks(rnp, 1);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	std::string log = host_log_take();
	const char *want[] = {
		"rcu: dump_blkd_tasks: grp: 0-7 level: 0 ->gp_seq ",
		"rcu: dump_blkd_tasks: 0:7 ->qsmask 0x5 ->qsmaskinit 0xff ->qsmaskinitnext 0xff\n",
		"rcu: dump_blkd_tasks: ->gp_tasks ",
		"rcu: dump_blkd_tasks: ->blkd_tasks",
		"rcu: \t0: o online: ",
		"rcu: \t7: o online: ",
	};
	expect_in_order(log, want);
	// At most ncheck entries, each continuing the line with " %p".
	auto entries = [this](int ncheck) {
		unsigned long flags;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		dump_blkd_tasks(rnp, ncheck);
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		std::string log = host_log_take();
		size_t line = log.find("->blkd_tasks");
		std::string s = log.substr(line, log.find('\n', line) - line);
		int n = 0;
		for (size_t at = s.find(KERN_CONT " "); at != std::string::npos; at = s.find(KERN_CONT " ", at + 1))
			n++;
		return n;
	};
	EXPECT_EQ(entries(1), 1);
	EXPECT_EQ(entries(10), 2);
	a.unlock();
	b.unlock();
}

} // namespace
