// Tree RCU state: grace-period sequence numbers across the wrap, the tree's
// shape and forced-scan delays, the rcutree.* parameter setters, and the
// start-up sequence with its boot lines and the boot CPU's bookkeeping.
#include "kernel_test.h"
#include <telvo/moduleparam.h>
#include <telvo/err.h>
#include <telvo/cpumask.h>
#include <telvo/smp.h>
#include "kernel/rcu/rcu.h"
#include "kernel/rcu/tree.h"
#include "kernel/rcu/rcu_segcblist.h"

extern "C" void set_cpu_online(unsigned int cpu, bool online);

namespace {

constexpr unsigned long W = 0UL - 4; // the last idle number before the wrap

TEST(RcuSeq, StateCounterAndStartOfTheFlavour)
{
	EXPECT_EQ(rcu_seq_state(5), 1);
	EXPECT_EQ(rcu_seq_ctr(5), 1UL);
	EXPECT_EQ(rcu_seq_ctr(W), ULONG_MAX >> 2);
	EXPECT_EQ(RCU_SEQ_START, 0UL - 1200);
	EXPECT_EQ(rcu_seq_state(RCU_SEQ_START), 0);

	// 300 grace periods from the start the counter wraps to 0.
	unsigned long s = RCU_SEQ_START;
	for (int i = 0; i < 300; i++) {
		rcu_seq_start(&s);
		ASSERT_EQ(rcu_seq_state(s), 1);
		rcu_seq_end(&s);
		ASSERT_EQ(rcu_seq_state(s), 0);
	}
	EXPECT_EQ(s, 0UL);

	unsigned long t = 9;
	rcu_seq_set_state(&t, 3);
	EXPECT_EQ(t, 11UL);
	EXPECT_EQ(rcu_seq_endval(&t), 12UL);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
}

TEST(RcuSeq, SnapAndDoneAcrossTheWrap)
{
	struct Case {
		unsigned long cur;
		unsigned long snap;
	} snaps[] = {
		{ 8, 12 }, // idle: the next grace period
		{ 9, 16 }, // in progress: the one after it
		{ W, 0 }, // idle just before the wrap
		{ W + 1, 4 }, // in progress across the wrap
		{ W - 4 + 1, 0 },
		{ 0UL - 1, 4 },
	};
	for (auto &c : snaps) {
		unsigned long cur = c.cur;
		EXPECT_EQ(rcu_seq_snap(&cur), c.snap) << std::hex << c.cur;
	}

	struct Done {
		unsigned long cur, s;
		bool done, exact, started;
	} dones[] = {
		{ 0, 0, true, true, true },
		{ W, 0, false, false, false },
		{ W + 1, 0, false, false, true },
		{ 4, 0, true, true, true },
		{ 0UL - 7, 0, false, false, false }, // the grace period before s's runs
		{ 0UL - 8, 0, false, true, false },
		{ 0UL - 1000, 0, false, true, false },
		// The counter ran more than half the range past s: it looks
		// behind to the wrap-safe test, only the exact one counts it done.
		{ ULONG_MAX / 2 + 100, 0, false, true, false },
		{ 1, 4, false, false, true },
		{ 8, 4, true, true, true },
	};
	for (auto &d : dones) {
		unsigned long cur = d.cur;
		EXPECT_EQ(rcu_seq_done(&cur, d.s), d.done) << std::hex << d.cur << " " << d.s;
		EXPECT_EQ(rcu_seq_done_exact(&cur, d.s), d.exact) << std::hex << d.cur << " " << d.s;
		EXPECT_EQ(rcu_seq_started(&cur, d.s), d.started) << std::hex << d.cur << " " << d.s;
	}

	EXPECT_TRUE(ULONG_CMP_LT(W, 0UL));
	EXPECT_TRUE(ULONG_CMP_GE(0UL, W));
	EXPECT_TRUE(rcu_seq_completed_gp(W, 0));
	EXPECT_TRUE(rcu_seq_completed_gp(W - 4, W + 1));
	EXPECT_FALSE(rcu_seq_completed_gp(W, W + 1));
	EXPECT_TRUE(rcu_seq_new_gp(W, W + 1));
	EXPECT_FALSE(rcu_seq_new_gp(W + 1, 0));
	EXPECT_TRUE(rcu_seq_new_gp(W + 1, 1));
}

// Saves and restores the globals the geometry and parameter tests change.
struct TreeGlobals : ::testing::Test {
	unsigned int cpus = nr_cpu_ids;
	unsigned long first = jiffies_till_first_fqs, next = jiffies_till_next_fqs;
	unsigned long till = jiffies_till_sched_qs, to = jiffies_to_sched_qs;
	int leaf = rcu_fanout_leaf, lvls = rcu_num_lvls, nodes = rcu_num_nodes, lvl0 = num_rcu_lvl[0];

	void SetUp() override { host_log_take(); }
	void TearDown() override
	{
		nr_cpu_ids = cpus;
		jiffies_till_first_fqs = first;
		jiffies_till_next_fqs = next;
		jiffies_till_sched_qs = till;
		jiffies_to_sched_qs = to;
		rcu_fanout_leaf = leaf;
		rcu_num_lvls = lvls;
		rcu_num_nodes = nodes;
		num_rcu_lvl[0] = lvl0;
		host_log_take();
	}
};

using RcuGeometry = TreeGlobals;

TEST_F(RcuGeometry, Table)
{
	constexpr unsigned long U = RCU_JIFFIES_UNSET;
	struct Case {
		int leaf;
		unsigned int cpus;
		unsigned long first, next, till;
		// Expected:
		int leaf_after;
		unsigned long first_after, next_after, to;
		bool adjusting, warning;
	} cases[] = {
		// The built-in shape: no word about the geometry.
		{ 16, 8, U, U, U, 16, 1, 1, 25, false, false },
		{ 16, 2, U, U, U, 16, 1, 1, 25, true, false },
		{ 8, 8, U, U, U, 8, 1, 1, 25, true, false },
		{ 2, 2, U, U, U, 2, 1, 1, 25, true, false },
		{ 32, 8, U, U, U, 32, 1, 1, 25, true, false },
		// Out of range, or too small for the CPUs: back to 16.
		{ 1, 8, U, U, U, 16, 1, 1, 25, true, true },
		{ 33, 8, U, U, U, 16, 1, 1, 25, true, true },
		{ 4, 8, U, U, U, 16, 1, 1, 25, true, true },
		// Preset delays stay; the enlistment delay follows them.
		{ 16, 8, 10, 20, U, 16, 10, 20, 50, false, false },
		{ 16, 8, 0, U, U, 16, 0, 1, 25, false, false },
		{ 16, 8, U, U, 7, 16, 1, 1, 7, false, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << "leaf " << c.leaf << " cpus " << c.cpus);
		rcu_fanout_leaf = c.leaf;
		nr_cpu_ids = c.cpus;
		jiffies_till_first_fqs = c.first;
		jiffies_till_next_fqs = c.next;
		jiffies_till_sched_qs = c.till;
		rcu_compute_geometry();
		std::string log = host_log_take();
		EXPECT_EQ(rcu_fanout_leaf, c.leaf_after);
		EXPECT_EQ(jiffies_till_first_fqs, c.first_after);
		EXPECT_EQ(jiffies_till_next_fqs, c.next_after);
		EXPECT_EQ(jiffies_to_sched_qs, c.to);
		EXPECT_EQ(rcu_num_lvls, 1);
		EXPECT_EQ(rcu_num_nodes, 1);
		EXPECT_EQ(num_rcu_lvl[0], 1);
		std::string calc = "rcu: RCU calculated value of scheduler-enlistment delay is " + std::to_string(c.to) +
				   " jiffies.\n";
		EXPECT_EQ(log.find(calc) != std::string::npos, c.till == U) << log;
		std::string adj = "rcu: Adjusting geometry for rcu_fanout_leaf=" + std::to_string(c.leaf) +
				  ", nr_cpu_ids=" + std::to_string(c.cpus) + "\n";
		EXPECT_EQ(log.find(adj) != std::string::npos, c.adjusting) << log;
		EXPECT_EQ(log.find("WARNING") != std::string::npos, c.warning) << log;
	}
}

using RcuParams = TreeGlobals;

TEST_F(RcuParams, ForcedScanDelaysClampAndRecompute)
{
	struct Case {
		bool next;
		const char *val;
		int ret;
		unsigned long stored;
	} cases[] = {
		{ true, "0", 0, 1 },
		{ true, "1000", 0, 250 },
		{ true, "250", 0, 250 },
		{ true, "0x10", 0, 16 },
		{ false, "0", 0, 0 },
		{ false, "1000", 0, 250 },
		{ false, "3", 0, 3 },
		// A parse error is returned and stores nothing.
		{ true, "x", -EINVAL, 77 },
		{ false, "-1", -EINVAL, 77 },
		{ false, "", -EINVAL, 77 },
	};
	jiffies_till_sched_qs = RCU_JIFFIES_UNSET;
	for (auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << (c.next ? "next " : "first ") << '"' << c.val << '"');
		jiffies_till_first_fqs = jiffies_till_next_fqs = 77;
		kernel_param kp = {};
		kp.name = c.next ? "rcutree.jiffies_till_next_fqs" : "rcutree.jiffies_till_first_fqs";
		kp.arg = c.next ? &jiffies_till_next_fqs : &jiffies_till_first_fqs;
		int ret = c.next ? param_set_next_fqs_jiffies(c.val, &kp) : param_set_first_fqs_jiffies(c.val, &kp);
		EXPECT_EQ(ret, c.ret);
		EXPECT_EQ(*(unsigned long *)kp.arg, c.stored);
		unsigned long other = 77;
		unsigned long want_to = c.ret ? 0 : std::max(c.next ? other + 2 * c.stored : c.stored + 2 * other, 25UL);
		if (!c.ret)
			EXPECT_EQ(jiffies_to_sched_qs, want_to);
		EXPECT_EQ(host_log_take().find("enlistment delay") != std::string::npos, c.ret == 0);
	}
}

TEST_F(RcuParams, ParsedFromTheCommandLine)
{
	// The parameters as the boot command line reaches them.
	std::vector<kernel_param> rcutree;
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strncmp(kp->name, "rcutree.", 8))
			rcutree.push_back(*kp);
	ASSERT_GE(rcutree.size(), 20u);

	int prio = kthread_prio;
	long q = qovld;
	char line[] = "rcutree.jiffies_till_next_fqs=1000 rcutree.kthread-prio=5 rcutree.qovld=-1 "
		      "rcutree.jiffies_till_first_fqs=bad";
	char *err = parse_args("Booting kernel", line, rcutree.data(), rcutree.size(), -1, -1, nullptr, nullptr);
	EXPECT_TRUE(IS_ERR(err));
	EXPECT_EQ(jiffies_till_next_fqs, 250UL);
	EXPECT_EQ(kthread_prio, 5);
	EXPECT_EQ(qovld, -1);
	EXPECT_EQ(jiffies_till_first_fqs, first);
	kthread_prio = prio;
	qovld = q;
}

// rcu_init once per process: the boot lines for adjusted parameters, the
// sanitised priority, the node and the boot CPU's bookkeeping.
TEST(RcuInit, BootLinesAndBootCpu)
{
	static bool ran;
	if (ran)
		GTEST_SKIP() << "rcu_init runs once";
	ran = true;

	unsigned int me = raw_smp_processor_id();
	for (unsigned int cpu = 0; cpu < 8; cpu++)
		set_cpu_online(cpu, cpu == me);
	kthread_prio = 0;
	qovld = -1;
	blimit = 20;
	dump_tree = true;
	rcu_delay_page_cache_fill_msec = 200000;
	host_log_take();

	rcu_init();
	EXPECT_EQ(rcu_scheduler_active, 0);
	rcu_scheduler_starting();
	EXPECT_EQ(rcu_scheduler_active, 1);
	rcu_scheduler_active = 0;
	std::string log = host_log_take();

	for (unsigned int cpu = 0; cpu < 8; cpu++)
		set_cpu_online(cpu, true);
	qovld = DEFAULT_RCU_QOVLD;
	blimit = DEFAULT_RCU_BLIMIT;
	dump_tree = false;

	const char *want[] = {
		"rcu: Adjusting rcutree.rcu_delay_page_cache_fill_msec to 100000 ms.\n",
		"rcu: Preemptible hierarchical RCU implementation.\n",
		"rcu: \tRCU priority boosting: priority 0 delay 500 ms.\n",
		"rcu: \tBoot-time adjustment of callback invocation limit to 20.\n",
		"rcu: \tBoot-time adjustment of callback overload level to -1.\n",
		"rcu: \tRCU_SOFTIRQ processing moved to rcuc kthreads.\n",
		"rcu: sanitize_kthread_prio: Limited prio to 1 from 0\n",
		"rcu: RCU calculated value of scheduler-enlistment delay is 25 jiffies.\n",
		"rcu: rcu_node tree layout dump\n",
		"rcu:  ",
		"0:7 ^0  ",
	};
	expect_in_order(log, want);
	EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
	EXPECT_EQ(log.find("Adjusting geometry"), std::string::npos) << log;
	EXPECT_EQ(kthread_prio, 1);
	EXPECT_EQ(qovld_calc, 2 * qhimark);
	ASSERT_NE(rcu_gp_wq, nullptr);
	ASSERT_NE(rcu_par_gp_wq, nullptr);
	EXPECT_STREQ(rcu_gp_wq->name, "rcu_gp");
	EXPECT_STREQ(rcu_par_gp_wq->name, "rcu_par_gp");

	struct rcu_node *rnp = rcu_get_root();
	EXPECT_EQ(rnp->grplo, 0);
	EXPECT_EQ(rnp->grphi, 7);
	EXPECT_EQ(rnp->parent, nullptr);
	// Early grace periods of other tests may have moved the number on.
	EXPECT_EQ(rnp->gp_seq, rcu_state.gp_seq);
	EXPECT_EQ(rcu_seq_state(rnp->gp_seq), 0);
	EXPECT_EQ(rnp->exp_seq_poll_rq, 1UL);
	EXPECT_EQ(rnp->qsmaskinitnext, 1UL << me);
	EXPECT_EQ(rnp->expmaskinitnext, 1UL << me);
	EXPECT_EQ(rnp->ffmask, 1UL << me);
	EXPECT_EQ(rcu_state.ncpus, 1);
	EXPECT_EQ(rcu_state.n_online_cpus, 1);
	for (unsigned int cpu = 0; cpu < 8; cpu++) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		EXPECT_EQ(rdp->mynode, rnp);
		EXPECT_EQ(rdp->grpmask, 1UL << cpu);
		EXPECT_EQ(rdp->cpu, (int)cpu);
		EXPECT_EQ(rdp->rcu_onl_gp_flags, cpu == me ? 0 : RCU_GP_CLEANED);
		EXPECT_EQ(rdp->beenonline, cpu == me);
		EXPECT_EQ(rcu_segcblist_is_enabled(&rdp->cblist), cpu == me);
	}
	struct rcu_data *mine = per_cpu_ptr(&rcu_data, me);
	EXPECT_EQ(mine->gp_seq, rcu_state.gp_seq);
	EXPECT_TRUE(mine->cpu_no_qs.b.norm);
	EXPECT_EQ(mine->blimit, 20);

}

} // namespace
