// Context tracking: the state word and nesting counts through idle,
// interrupt, NMI and user transitions, and RCU's forced-scan side that
// reads them (snapshot, comparison, urgency over time, offline CPUs).
#include "kernel_test.h"
#include <telvo/context_tracking.h>
#include <telvo/rcupdate.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/jiffies.h>
#include "kernel/rcu/tree_dynticks.h"

namespace {

// What a transition left: counter steps since the start, the context bits,
// whether RCU watches, and the two nesting counts.
struct ct_view {
	int steps;
	int ctx;
	bool watching;
	long nesting;
	long nmi_nesting;
	bool operator==(const ct_view &) const = default;
};

void PrintTo(const ct_view &v, std::ostream *os)
{
	*os << "{steps " << v.steps << ", ctx " << v.ctx << ", watching " << v.watching << ", nesting " << v.nesting
	    << ", nmi " << v.nmi_nesting << "}";
}

/*
 * Runs on this thread's CPU with interrupts masked, as the callers do, and
 * puts back everything it changes: the CPU's record, the key, its rcu_data,
 * the tree node, the flavour's times and jiffies.
 */
class ContextTracking : public ::testing::Test {
protected:
	int cpu = (int)raw_smp_processor_id();
	struct context_tracking *ct = &per_cpu(context_tracking, cpu);
	struct rcu_data *rdp = &per_cpu(rcu_data, cpu);
	struct rcu_node *rnp = &rcu_state.node[0];
	int start = 0;

	void SetUp() override
	{
		saved_ct_ = *ct;
		saved_key_ = context_tracking_key;
		saved_rdp_ = *rdp;
		saved_rnp_ = *rnp;
		saved_state_ = rcu_state;
		// This CPU in the one leaf, as start-up places it.
		rdp->mynode = rnp;
		rdp->grpmask = 1UL << cpu;
		rdp->cpu = cpu;
		saved_jiffies_ = jiffies_64;
		saved_jtsq_ = jiffies_to_sched_qs;
		// The enlistment delay start-up computes for up to 8 CPUs.
		jiffies_to_sched_qs = 25;
		saved_irq_ = arch_local_irq_save();
		ASSERT_EQ(ct->dynticks_nesting, 1);
		ASSERT_EQ(ct->dynticks_nmi_nesting, DYNTICK_IRQ_NONIDLE);
		start = atomic_read(&ct->state) & ~CT_STATE_MASK;
		host_log_take();
	}

	void TearDown() override
	{
		*ct = saved_ct_;
		context_tracking_key = saved_key_;
		*rdp = saved_rdp_;
		*rnp = saved_rnp_;
		rcu_state = saved_state_;
		jiffies_64 = saved_jiffies_;
		jiffies_to_sched_qs = saved_jtsq_;
		arch_local_irq_restore(saved_irq_);
	}

	ct_view view() const
	{
		int state = atomic_read(&ct->state);
		return { ((state & ~CT_STATE_MASK) - start) / RCU_DYNTICKS_IDX, state & CT_STATE_MASK, rcu_is_watching(),
			 ct->dynticks_nesting, ct->dynticks_nmi_nesting };
	}

	// This CPU tracks user mode for RCU (what the tick code does at boot).
	void track_user()
	{
		ct->active = true;
		context_tracking_key++;
	}

private:
	struct context_tracking saved_ct_;
	int saved_key_;
	struct rcu_data saved_rdp_;
	struct rcu_node saved_rnp_;
	struct rcu_state saved_state_;
	u64 saved_jiffies_;
	unsigned long saved_jtsq_;
	unsigned long saved_irq_;
};

constexpr long NONIDLE = DYNTICK_IRQ_NONIDLE;

} // namespace

TEST_F(ContextTracking, BootStateIsKernelAndWatched)
{
	EXPECT_EQ(NONIDLE, 1073741824L);
	EXPECT_EQ(view(), (ct_view{ 0, CONTEXT_KERNEL, true, 1, NONIDLE }));
	EXPECT_EQ(atomic_read(&ct->state) & RCU_DYNTICKS_IDX, RCU_DYNTICKS_IDX);
}

// Each transition moves the counter by exactly one step and leaves the
// context bits naming where the CPU is; an interrupt from idle goes
// 1 -> 3 -> 1 when another nests in it, moving the counter only at the
// outer edges.
TEST_F(ContextTracking, IdleAndInterruptSequences)
{
	const struct {
		const char *what;
		void (*fn)(void);
		ct_view after;
	} steps[] = {
		{ "irq over the kernel", ct_irq_enter, { 0, CONTEXT_KERNEL, true, 1, NONIDLE + 2 } },
		{ "nmi nested", ct_nmi_enter, { 0, CONTEXT_KERNEL, true, 1, NONIDLE + 4 } },
		{ "nmi exit", ct_nmi_exit, { 0, CONTEXT_KERNEL, true, 1, NONIDLE + 2 } },
		{ "irq exit", ct_irq_exit, { 0, CONTEXT_KERNEL, true, 1, NONIDLE } },
		{ "idle", ct_idle_enter, { 1, CONTEXT_IDLE, false, 0, 0 } },
		{ "irq from idle", ct_irq_enter, { 2, CONTEXT_IDLE, true, 0, 1 } },
		{ "nested irq", ct_irq_enter, { 2, CONTEXT_IDLE, true, 0, 3 } },
		{ "nested irq exit", ct_irq_exit, { 2, CONTEXT_IDLE, true, 0, 1 } },
		{ "irq exit to idle", ct_irq_exit, { 3, CONTEXT_IDLE, false, 0, 0 } },
		{ "nmi from idle", ct_nmi_enter, { 4, CONTEXT_IDLE, true, 0, 1 } },
		{ "nmi exit to idle", ct_nmi_exit, { 5, CONTEXT_IDLE, false, 0, 0 } },
		{ "irqson from idle", ct_irq_enter_irqson, { 6, CONTEXT_IDLE, true, 0, 1 } },
		{ "irqson exit", ct_irq_exit_irqson, { 7, CONTEXT_IDLE, false, 0, 0 } },
		{ "idle exit", ct_idle_exit, { 8, CONTEXT_KERNEL, true, 1, NONIDLE } },
	};
	for (const auto &s : steps) {
		s.fn();
		EXPECT_EQ(view(), s.after) << s.what;
	}
	EXPECT_TRUE(irqs_disabled()) << "the irqson forms and idle exit restore the mask";
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(ContextTracking, IdleExitNestsInTheKernel)
{
	ct_idle_exit();
	EXPECT_EQ(view(), (ct_view{ 0, CONTEXT_KERNEL, true, 2, NONIDLE }));
	ct_idle_enter();
	EXPECT_EQ(view().steps, 0);
	EXPECT_TRUE(view().watching);
	EXPECT_EQ(view().nesting, 1);
}

// A miscounted interrupt path is warned about once and repaired at the
// next edge of the quiescent state, so RCU still sees the CPU right.
TEST_F(ContextTracking, MiscountedNestingIsRepaired)
{
	ct->dynticks_nmi_nesting = NONIDLE + 2; // an interrupt exit was lost
	ct_idle_enter();
	EXPECT_EQ(view(), (ct_view{ 1, CONTEXT_IDLE, false, 0, 0 }));
	EXPECT_NE(host_log_take().find("WARNING: at"), std::string::npos);

	ct->dynticks_nmi_nesting = 2; // and here an entry
	ct_idle_exit();
	EXPECT_EQ(view(), (ct_view{ 2, CONTEXT_KERNEL, true, 1, NONIDLE }));
	EXPECT_NE(host_log_take().find("WARNING: at"), std::string::npos);
}

// User mode: an extended quiescent state only on a CPU tracked for RCU;
// elsewhere the context bits follow and RCU keeps watching. Nothing at all
// from interrupt context or with bottom halves off, or with tracking off.
TEST_F(ContextTracking, UserEnterAndExit)
{
	enum { OFF, UNTRACKED, TRACKED } const modes[] = { OFF, UNTRACKED, TRACKED };
	enum { TASK, HARDIRQ, NMI, BH_OFF } const contexts[] = { TASK, HARDIRQ, NMI, BH_OFF };
	for (auto mode : modes)
		for (auto where : contexts) {
			*ct = { false, 0, ATOMIC_INIT(atomic_read(&ct->state) & ~CT_STATE_MASK), 1, NONIDLE };
			context_tracking_key = 0;
			if (mode == UNTRACKED)
				context_tracking_key = 1; // another CPU tracks
			if (mode == TRACKED)
				track_user();
			int before = view().steps;
			if (where == HARDIRQ)
				preempt_count_add(HARDIRQ_OFFSET);
			if (where == NMI)
				preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
			if (where == BH_OFF)
				local_bh_disable();

			user_enter_callable();
			ct_view in_user = view();
			user_exit_callable();
			ct_view back = view();

			if (where == HARDIRQ)
				preempt_count_sub(HARDIRQ_OFFSET);
			if (where == NMI)
				preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);
			if (where == BH_OFF)
				local_bh_enable();

			SCOPED_TRACE(testing::Message() << "mode " << mode << " context " << where);
			ct_view unchanged = { before, CONTEXT_KERNEL, true, 1, NONIDLE };
			if (mode == OFF || where != TASK)
				EXPECT_EQ(in_user, unchanged);
			else if (mode == UNTRACKED)
				EXPECT_EQ(in_user, (ct_view{ before, CONTEXT_USER, true, 1, NONIDLE }));
			else
				EXPECT_EQ(in_user, (ct_view{ before + 1, CONTEXT_USER, false, 0, 0 }));
			EXPECT_EQ(back, (ct_view{ before + (mode == TRACKED && where == TASK ? 2 : 0), CONTEXT_KERNEL, true, 1,
						  NONIDLE }));
			EXPECT_EQ(ct->recursion, 0);
		}
	EXPECT_EQ(host_log_take(), "");
}

// An interrupt taken in tracked user mode makes RCU watch, and the user
// exit afterwards finds the CPU where it left it.
TEST_F(ContextTracking, InterruptFromTrackedUserMode)
{
	track_user();
	ct_user_enter(CONTEXT_USER);
	ct_irq_enter();
	EXPECT_EQ(view(), (ct_view{ 2, CONTEXT_USER, true, 0, 1 }));
	ct_irq_exit();
	ct_user_exit(CONTEXT_USER);
	EXPECT_EQ(view(), (ct_view{ 4, CONTEXT_KERNEL, true, 1, NONIDLE }));
	// Guest mode is a context of its own.
	ct_user_enter(CONTEXT_GUEST);
	EXPECT_EQ(view(), (ct_view{ 5, CONTEXT_GUEST, false, 0, 0 }));
	ct_user_exit(CONTEXT_USER); // not where the CPU is: nothing
	EXPECT_EQ(view().ctx, CONTEXT_GUEST);
	ct_user_exit(CONTEXT_GUEST);
	EXPECT_EQ(view(), (ct_view{ 6, CONTEXT_KERNEL, true, 1, NONIDLE }));
}

TEST_F(ContextTracking, RecursiveUserTransitionsAreIgnored)
{
	track_user();
	ct->recursion = 1; // inside a transition already
	__ct_user_enter(CONTEXT_USER);
	EXPECT_EQ(view(), (ct_view{ 0, CONTEXT_KERNEL, true, 1, NONIDLE }));
	EXPECT_EQ(ct->recursion, 1);
	EXPECT_EQ(host_log_take(), "");

	ct->recursion = -1; // corrupted
	__ct_user_enter(CONTEXT_USER);
	EXPECT_EQ(view().steps, 0);
	EXPECT_EQ(ct->recursion, -1);
	EXPECT_NE(host_log_take().find("Invalid context tracking recursion value 0\n"), std::string::npos);
}

// Bring-up makes RCU watch a CPU found in an extended quiescent state, by
// one counter step; a watched CPU is left alone.
TEST_F(ContextTracking, OnlineCpuIsWatched)
{
	rcu_dynticks_eqs_online();
	EXPECT_EQ(view().steps, 0);
	ct_idle_enter();
	rcu_dynticks_eqs_online();
	EXPECT_EQ(view().steps, 2);
	EXPECT_TRUE(rcu_is_watching());
	rcu_dynticks_eqs_online();
	EXPECT_EQ(view().steps, 2);
}

TEST_F(ContextTracking, TrackUserCountsEachCpuOnce)
{
	ct->active = false;
	int key = context_tracking_key;
	ct_cpu_track_user(cpu);
	ct_cpu_track_user(cpu);
	EXPECT_TRUE(ct->active);
	EXPECT_EQ(context_tracking_key, key + 1);
}

namespace {
// A grace period that started at base, with no stall half-time in sight.
void start_gp(struct rcu_data *rdp, unsigned long base)
{
	jiffies_64 = base;
	rcu_state.gp_start = base;
	rcu_state.jiffies_resched = base + 100000;
	rcu_state.cbovld = 0;
	rdp->rcu_urgent_qs = rdp->rcu_need_heavy_qs = false;
	rdp->last_fqs_resched = base;
	rdp->mynode->qsmaskinitnext |= rdp->grpmask;
}
} // namespace

// The first scan reports an idle CPU at once; for a busy one it keeps the
// snapshot, and a later scan reports the CPU once the counter moved.
TEST_F(ContextTracking, SnapshotAndCompare)
{
	start_gp(rdp, 1000);
	const struct {
		const char *what;
		void (*between)(void);
		int reported;
	} cases[] = {
		{ "busy throughout", [] {}, 0 },
		{ "an interrupt over the busy CPU", [] { ct_irq_enter(); ct_irq_exit(); }, 0 },
		{ "idle and back", [] { ct_idle_enter(); ct_idle_exit(); }, 1 },
		{ "an interrupt from idle, then back", [] {
			 ct_idle_enter();
			 ct_irq_enter();
			 ct_irq_exit();
			 ct_idle_exit();
		 }, 1 },
		{ "a momentary idle", rcu_momentary_dyntick_idle, 1 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(dyntick_save_progress_counter(rdp), 0) << c.what;
		c.between();
		EXPECT_EQ(rcu_implicit_dynticks_qs(rdp), c.reported) << c.what;
		EXPECT_TRUE(rcu_is_watching()) << c.what;
	}

	ct_idle_enter();
	EXPECT_EQ(dyntick_save_progress_counter(rdp), 1);
	EXPECT_TRUE(rcu_is_idle_cpu(cpu));
	int flag = 0;
	EXPECT_TRUE(rcu_dynticks_zero_in_eqs(cpu, &flag));
	flag = 1;
	EXPECT_FALSE(rcu_dynticks_zero_in_eqs(cpu, &flag));
	ct_idle_exit();
	flag = 0;
	EXPECT_FALSE(rcu_is_idle_cpu(cpu));
	EXPECT_FALSE(rcu_dynticks_zero_in_eqs(cpu, &flag));
	EXPECT_EQ(host_log_take(), "");
}

// A CPU reported quiescent whose grace-period number fell more than a
// quarter of the counter range behind its leaf's (it slept through many
// grace periods) is marked to resynchronise, by either forced scan; the
// stall work's number is pulled along. Counted across the wrap.
TEST_F(ContextTracking, QuiescentReportGuardsAgainstCounterOverflow)
{
	const unsigned long quarter = ULONG_MAX / 4, node = 0x100;
	const struct {
		unsigned long behind;
		bool wrap;
		unsigned long iw_after;
	} cases[] = {
		{ quarter, false, node - quarter },
		{ quarter + 1, true, node + quarter },
	};
	for (bool first_scan : { true, false })
		for (const auto &c : cases) {
			rnp->gp_seq = node;
			rdp->gp_seq = rdp->rcu_iw_gp_seq = node - c.behind;
			rdp->gpwrap = false;
			start_gp(rdp, 100);
			if (first_scan) {
				ct_idle_enter();
				EXPECT_EQ(dyntick_save_progress_counter(rdp), 1);
				ct_idle_exit();
			} else {
				EXPECT_EQ(dyntick_save_progress_counter(rdp), 0);
				rcu_momentary_dyntick_idle();
				EXPECT_EQ(rcu_implicit_dynticks_qs(rdp), 1);
			}
			EXPECT_EQ(rdp->gpwrap, c.wrap) << c.behind;
			EXPECT_EQ(rdp->rcu_iw_gp_seq, c.iw_after) << c.behind;
		}
}

TEST_F(ContextTracking, MomentaryIdleClearsTheHeavyRequest)
{
	rdp->rcu_need_heavy_qs = true;
	rcu_momentary_dyntick_idle();
	EXPECT_FALSE(rdp->rcu_need_heavy_qs);
	EXPECT_EQ(view(), (ct_view{ 2, CONTEXT_KERNEL, true, 1, NONIDLE }));
}

// A CPU that stays busy is urged after 25 jiffies (a tenth of a second)
// and urged harder after 50, counted from the grace period's start, also
// across the wrap of jiffies. Overload or the stall half-time asks for
// both at once.
TEST_F(ContextTracking, UrgencyGrowsWithTheGracePeriod)
{
	const struct {
		unsigned long after;
		bool urgent, heavy;
	} timeline[] = {
		{ 1, false, false }, { 25, false, false }, { 26, true, false },
		{ 50, true, false }, { 51, true, true },  { 200, true, true },
	};
	for (unsigned long base : { 1000UL, (unsigned long)-30 }) {
		start_gp(rdp, base);
		ASSERT_EQ(dyntick_save_progress_counter(rdp), 0);
		for (const auto &t : timeline) {
			jiffies_64 = base + t.after;
			EXPECT_EQ(rcu_implicit_dynticks_qs(rdp), 0);
			EXPECT_EQ(rdp->rcu_urgent_qs, t.urgent) << base << "+" << t.after;
			EXPECT_EQ(rdp->rcu_need_heavy_qs, t.heavy) << base << "+" << t.after;
		}
	}

	for (int overloaded = 0; overloaded < 2; overloaded++) {
		start_gp(rdp, 5000);
		if (overloaded)
			rcu_state.cbovld = 1;
		else
			rcu_state.jiffies_resched = 5000; // half the stall timeout gone
		ASSERT_EQ(dyntick_save_progress_counter(rdp), 0);
		jiffies_64 = 5001;
		EXPECT_EQ(rcu_implicit_dynticks_qs(rdp), 0);
		EXPECT_TRUE(rdp->rcu_urgent_qs);
		EXPECT_TRUE(rdp->rcu_need_heavy_qs);
	}
	EXPECT_EQ(host_log_take(), "");
}

// A tick-less CPU is interrupted after three times the delay since the
// last attempt; past the stall half-time any CPU is, and the stall
// interrupt work is claimed once per grace period on a functional CPU.
TEST_F(ContextTracking, ReschedulesOfBusyCpus)
{
	track_user();
	start_gp(rdp, 2000);
	ASSERT_EQ(dyntick_save_progress_counter(rdp), 0);
	jiffies_64 = 2075;
	rcu_implicit_dynticks_qs(rdp);
	EXPECT_EQ(rdp->last_fqs_resched, 2000UL);
	jiffies_64 = 2076;
	rcu_implicit_dynticks_qs(rdp);
	EXPECT_EQ(rdp->last_fqs_resched, 2076UL);
	EXPECT_TRUE(rdp->rcu_urgent_qs);

	ct->active = false;
	context_tracking_key--;
	start_gp(rdp, 3000);
	rcu_state.jiffies_resched = 3010;
	rnp->gp_seq = 40;
	rnp->ffmask |= rdp->grpmask;
	rdp->rcu_iw_pending = false;
	rdp->rcu_iw_gp_seq = 36;
	ASSERT_EQ(dyntick_save_progress_counter(rdp), 0);
	jiffies_64 = 3010;
	rcu_implicit_dynticks_qs(rdp);
	EXPECT_FALSE(rdp->rcu_iw_pending) << "not yet past the half-time";
	jiffies_64 = 3026;
	rcu_implicit_dynticks_qs(rdp);
	EXPECT_EQ(rdp->last_fqs_resched, 3026UL);
	EXPECT_TRUE(rdp->rcu_iw_pending);
	EXPECT_EQ(rdp->rcu_iw_gp_seq, 40UL);
}

// An interrupt over a tick-less CPU that RCU urges turns its tick back on,
// once; not from an NMI, and not on a CPU with a tick.
TEST_F(ContextTracking, UrgedTicklessCpuGetsItsTickBack)
{
	rdp->rcu_urgent_qs = true;
	rdp->rcu_forced_tick = false;
	context_tracking_key = 1; // another CPU is tick-less
	ct_irq_enter();
	ct_irq_exit();
	EXPECT_FALSE(rdp->rcu_forced_tick) << "a CPU with a tick";

	track_user();
	preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
	ct_nmi_enter();
	ct_nmi_exit();
	preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);
	EXPECT_FALSE(rdp->rcu_forced_tick) << "from an NMI";

	ct_irq_enter();
	ct_irq_exit();
	EXPECT_TRUE(rdp->rcu_forced_tick);
	EXPECT_FALSE(raw_spin_is_locked(&rnp->lock));
}

// The forced scan finds a CPU that its leaf no longer counts online but
// that still owes a quiescent state: it says what the tree holds and
// reports the CPU anyway.
TEST_F(ContextTracking, OfflineCpuIsReportedWithTheTreeState)
{
	start_gp(rdp, 4000);
	ASSERT_EQ(dyntick_save_progress_counter(rdp), 0);
	*rnp = {};
	rnp->grphi = 7;
	rnp->gp_seq = 0x25;
	rnp->completedqs = 0x20;
	rnp->qsmask = rdp->grpmask;
	rnp->qsmaskinit = 0xff;
	rnp->qsmaskinitnext = 0xff & ~rdp->grpmask;
	rdp->rcu_onl_gp_seq = 0x14;
	rdp->rcu_onl_gp_flags = 8;
	rdp->rcu_ofl_gp_seq = 0x24;
	rdp->rcu_ofl_gp_flags = 2;
	EXPECT_EQ(rcu_implicit_dynticks_qs(rdp), 1);

	char want[512];
	snprintf(want, sizeof(want),
		 "rcu: rcu_implicit_dynticks_qs: grp: 0-7 level: 0 ->gp_seq 37 ->completedqs 32\n"
		 "\001" "6rcu: rcu_implicit_dynticks_qs: 0:7 ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx "
		 "->rcu_gp_init_mask %#lx\n"
		 "\001" "6rcu: rcu_implicit_dynticks_qs %d: . online: 20(8) offline: 36(2)\n",
		 rdp->grpmask, 0xffUL, 0xff & ~rdp->grpmask, 0UL, cpu);
	std::string log = host_log_take();
	EXPECT_NE(log.find("WARNING: at"), std::string::npos);
	EXPECT_NE(log.find(want), std::string::npos) << log;
}
