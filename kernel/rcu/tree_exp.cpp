/*
 * Expedited quiescent states travelling up the tree: a node is done when
 * neither its CPUs (expmask) nor readers preempted on it (exp_tasks) hold
 * up the expedited grace period.
 * TODO: starting and waiting for expedited grace periods.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <telvo/percpu.h>
#include <telvo/bug.h>
#include <telvo/irqflags.h>
#include "tree.h"
#include "rcu.h"

extern "C" void rcu_report_exp_rdp(struct rcu_data *rdp)
{
	WRITE_ONCE(rdp->cpu_no_qs.b.exp, false);
	rcu_report_exp_cpu_mult(rdp->mynode, rdp->grpmask, true);
}

extern "C" void rcu_report_exp_cpu_mult(struct rcu_node *rnp, unsigned long mask, bool wake)
	__no_thread_safety_analysis
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (!(rnp->expmask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	WRITE_ONCE(rnp->expmask, rnp->expmask & ~mask);
	for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		if (!(mask & rdp->grpmask) || !rdp->rcu_forced_tick_exp)
			continue;
		rdp->rcu_forced_tick_exp = false;
		// TODO: drop the CPU's expedited tick dependency, with tick-less CPUs.
	}
	__rcu_report_exp_rnp(rnp, wake, flags);
}

// Hand over hand up the tree, interrupts off throughout.
extern "C" void __rcu_report_exp_rnp(struct rcu_node *rnp, bool wake, unsigned long flags)
	__no_thread_safety_analysis
{
	unsigned long mask;

	for (;;) {
		if (!sync_rcu_exp_done(rnp)) {
			// Only preempted readers are left: boost them.
			if (!rnp->expmask)
				rcu_initiate_boost(rnp, flags);
			else
				raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		if (!rnp->parent) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			if (wake) {
				smp_mb(); // the reports come before the waiter's wake-up
				// TODO: swake_up_one_online(&rcu_state.expedited_wq)
				// with expedited grace periods, whose waiters it
				// wakes; its queue (a simple wait queue) may be woken
				// with interrupts off, as here.
			}
			return;
		}
		mask = rnp->grpmask;
		raw_spin_unlock(&rnp->lock);
		rnp = rnp->parent;
		raw_spin_lock(&rnp->lock);
		WARN_ON_ONCE(!(rnp->expmask & mask));
		WRITE_ONCE(rnp->expmask, rnp->expmask & ~mask);
	}
}

extern "C" void rcu_report_exp_rnp(struct rcu_node *rnp, bool wake) __no_thread_safety_analysis
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	__rcu_report_exp_rnp(rnp, wake, flags);
}

/*
 * TODO: a real expedited grace period, with expedited grace periods; until
 * then a normal one serves (boot is expedited, so every early wait comes
 * here, and goes on to wait for a normal grace period).
 */
extern "C" void synchronize_rcu_expedited(void)
{
	if (!rcu_scheduler_active || !rcu_gp_machinery_runs()) {
		synchronize_rcu(); // the early-boot one
		return;
	}
	wait_rcu_gp(call_rcu);
}
