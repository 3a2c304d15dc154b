/*
 * RCU and extended quiescent states: whether RCU watches this CPU, and the
 * forced-scan side that reads other CPUs' context-tracking counters. A CPU
 * whose counter moved since the first scan of a grace period passed
 * through idle or user mode and is quiescent; one that keeps running is
 * urged, then urged harder, the longer the grace period lasts.
 *
 * TODO: the scheduler's remote reschedule (resched_cpu), the tick-less
 * tick dependency, the stall-warning interrupt work and the task's deferred
 * quiescent state are not built yet; their steps below record what they
 * decide and leave the call out.
 */
#include "tree_dynticks.h"
#include "rcu.h"
#include <telvo/rcupdate.h>
#include <telvo/context_tracking.h>
#include <telvo/preempt.h>
#include <telvo/jiffies.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/kernel.h>

extern "C" bool rcu_is_watching(void)
{
	bool ret;

	preempt_disable();
	ret = ct_dynticks() & RCU_DYNTICKS_IDX;
	preempt_enable();
	return ret;
}

extern "C" void rcu_dynticks_eqs_online(void)
{
	if (!(ct_dynticks() & RCU_DYNTICKS_IDX))
		ct_state_inc(RCU_DYNTICKS_IDX);
}

extern "C" int rcu_is_idle_cpu(int cpu)
{
	return rcu_dynticks_in_eqs(rcu_dynticks_snap(cpu));
}

extern "C" bool rcu_dynticks_zero_in_eqs(int cpu, int *vp)
{
	// The counter without the watching bit: equal later only if the CPU
	// is in an extended quiescent state and never left it.
	int snap = ct_dynticks_cpu(cpu) & ~RCU_DYNTICKS_IDX;

	smp_rmb();
	if (READ_ONCE(*vp))
		return false;
	smp_rmb();
	return snap == ct_dynticks_cpu(cpu);
}

/*
 * Two counter steps at once: any snapshot taken before sees the CPU as
 * having passed through an extended quiescent state, without it ever
 * leaving the kernel.
 */
extern "C" void rcu_momentary_dyntick_idle(void)
{
	int seq;

	WRITE_ONCE(this_cpu_ptr(&rcu_data)->rcu_need_heavy_qs, false);
	seq = ct_state_inc(2 * RCU_DYNTICKS_IDX);
	WARN_ON_ONCE(!(seq & RCU_DYNTICKS_IDX));
	// TODO: report the current task's deferred quiescent state.
}

extern "C" void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (ULONG_CMP_LT(rdp->gp_seq + ULONG_MAX / 4, rnp->gp_seq))
		WRITE_ONCE(rdp->gpwrap, true);
	if (ULONG_CMP_LT(rdp->rcu_iw_gp_seq + ULONG_MAX / 4, rnp->gp_seq))
		rdp->rcu_iw_gp_seq = rnp->gp_seq + ULONG_MAX / 4;
}

extern "C" int dyntick_save_progress_counter(struct rcu_data *rdp)
{
	rdp->dynticks_snap = rcu_dynticks_snap(rdp->cpu);
	if (rcu_dynticks_in_eqs(rdp->dynticks_snap)) {
		rcu_gpnum_ovf(rdp->mynode, rdp);
		return 1;
	}
	return 0;
}

// An offline CPU still owes a quiescent state: say what the tree believes.
static void rcu_report_offline_cpu(struct rcu_data *rdp, const char *func)
{
	struct rcu_node *rnp = rdp->mynode;

	pr_info("rcu: %s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", func, rnp->grplo, rnp->grphi,
		rnp->level, (long)rnp->gp_seq, (long)rnp->completedqs);
	for (struct rcu_node *rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
		pr_info("rcu: %s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx ->rcu_gp_init_mask %#lx\n",
			func, rnp1->grplo, rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit, rnp1->qsmaskinitnext,
			rnp1->rcu_gp_init_mask);
	pr_info("rcu: %s %d: %c online: %ld(%d) offline: %ld(%d)\n", func, rdp->cpu,
		".o"[!!(READ_ONCE(rnp->qsmaskinitnext) & rdp->grpmask)], (long)rdp->rcu_onl_gp_seq,
		rdp->rcu_onl_gp_flags, (long)rdp->rcu_ofl_gp_seq, rdp->rcu_ofl_gp_flags);
}

extern "C" int rcu_implicit_dynticks_qs(struct rcu_data *rdp)
{
	struct rcu_node *rnp = rdp->mynode;
	unsigned long jtsq = READ_ONCE(jiffies_to_sched_qs);

	// Passed through an extended quiescent state since the snapshot.
	if (rdp->dynticks_snap != rcu_dynticks_snap(rdp->cpu)) {
		rcu_gpnum_ovf(rnp, rdp);
		return 1;
	}

	if (WARN_ON_ONCE(!(READ_ONCE(rnp->qsmaskinitnext) & rdp->grpmask))) {
		rcu_report_offline_cpu(rdp, __func__);
		return 1;
	}

	// Urge the CPU: after jtsq jiffies, and harder after twice that.
	if (!READ_ONCE(rdp->rcu_need_heavy_qs) &&
	    (time_after(jiffies, rcu_state.gp_start + jtsq * 2) || time_after(jiffies, rcu_state.jiffies_resched) ||
	     rcu_state.cbovld)) {
		WRITE_ONCE(rdp->rcu_need_heavy_qs, true);
		smp_store_release(&rdp->rcu_urgent_qs, true);
	} else if (time_after(jiffies, rcu_state.gp_start + jtsq)) {
		WRITE_ONCE(rdp->rcu_urgent_qs, true);
	}

	// A tick-less CPU may never take a tick to notice: interrupt it.
	if (rcu_nohz_full_cpu(rdp->cpu) &&
	    (time_after(jiffies, READ_ONCE(rdp->last_fqs_resched) + jtsq * 3) || rcu_state.cbovld)) {
		WRITE_ONCE(rdp->rcu_urgent_qs, true);
		// TODO: resched_cpu(rdp->cpu).
		WRITE_ONCE(rdp->last_fqs_resched, jiffies);
	}

	// Past half the stall timeout.
	if (time_after(jiffies, rcu_state.jiffies_resched)) {
		if (time_after(jiffies, READ_ONCE(rdp->last_fqs_resched) + jtsq)) {
			// TODO: resched_cpu(rdp->cpu).
			WRITE_ONCE(rdp->last_fqs_resched, jiffies);
		}
		if (!rdp->rcu_iw_pending && rdp->rcu_iw_gp_seq != rnp->gp_seq && (rnp->ffmask & rdp->grpmask)) {
			rdp->rcu_iw_pending = true;
			rdp->rcu_iw_gp_seq = rnp->gp_seq;
			// TODO: queue rcu_iw on rdp->cpu, with the stall warnings.
		}
	}
	return 0;
}

extern "C" void __rcu_irq_enter_check_tick(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	if (in_nmi())
		return;
	if (!rcu_nohz_full_cpu(rdp->cpu) || !READ_ONCE(rdp->rcu_urgent_qs) || READ_ONCE(rdp->rcu_forced_tick))
		return;
	raw_spin_lock(&rdp->mynode->lock);
	if (rdp->rcu_urgent_qs && !rdp->rcu_forced_tick) {
		WRITE_ONCE(rdp->rcu_forced_tick, true);
		// TODO: set the RCU tick dependency of rdp->cpu.
	}
	raw_spin_unlock(&rdp->mynode->lock);
}

/*
 * TODO: the deferred wake-up of an offloaded-callback thread, and then
 * late_wakeup_work when a reschedule is pending; without offloaded
 * callbacks no wake-up is ever deferred.
 */
extern "C" void rcu_irq_work_resched(void) {}
