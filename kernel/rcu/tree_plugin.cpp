/*
 * Preemptible readers of the tree flavour. A reader only counts its depth
 * in its task. A reader switched out inside its section is queued on its
 * CPU's leaf node, where the grace periods it holds up wait for it: the
 * entries from gp_tasks (exp_tasks) to the tail of blkd_tasks block the
 * normal (expedited) grace period. Its outermost unlock dequeues it and
 * reports what it held up. Readers that hold a grace period up too long
 * are boosted by the node's "rcub" kthread through priority inheritance on
 * boost_mtx.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <telvo/sched/syscalls.h>
#include <telvo/rcupdate.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/percpu.h>
#include <telvo/smp.h>
#include <telvo/cpumask.h>
#include <telvo/irq_work.h>
#include <telvo/irqflags.h>
#include <telvo/kthread.h>
#include <telvo/jiffies.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include "tree.h"
#include "../locking/rtmutex_common.h"

// Blocked state of a reader being queued: what its node and CPU owe.
#define RCU_GP_TASKS 0x8 // gp_tasks is set
#define RCU_EXP_TASKS 0x4 // exp_tasks is set
#define RCU_GP_BLKD 0x2 // the normal grace period waits for this CPU
#define RCU_EXP_BLKD 0x1 // the expedited one waits for this CPU

extern "C" void __rcu_read_lock(void)
{
	current->rcu_read_lock_nesting++;
	barrier(); // the section's accesses stay after the count
}

static void rcu_read_unlock_special(struct task_struct *t);

extern "C" void __rcu_read_unlock(void)
{
	struct task_struct *t = current;

	barrier(); // the section's accesses stay before the count
	if (--t->rcu_read_lock_nesting == 0) {
		barrier(); // the count drops before the special word is read
		if (unlikely(READ_ONCE(t->rcu_read_unlock_special.s)))
			rcu_read_unlock_special(t);
	}
}

extern "C" int rcu_read_lock_held(void) { return current->rcu_read_lock_nesting > 0; }

// The task queued after t, towards the tail; null if t is last.
static struct list_head *rcu_next_node_entry(struct task_struct *t, struct rcu_node *rnp)
{
	struct list_head *np = t->rcu_node_entry.next;

	return np == &rnp->blkd_tasks ? nullptr : np;
}

// The node completed but for t: report it up the tree. Unlocks rnp.
static void rcu_report_unblock_qs_rnp(struct rcu_node *rnp, unsigned long flags) __no_thread_safety_analysis
{
	unsigned long gps, mask;
	struct rcu_node *rnp_p;

	WARN_ON_ONCE(rcu_preempt_blocked_readers_cgp(rnp));
	if (rnp->qsmask) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	rnp->completedqs = rnp->gp_seq;
	rnp_p = rnp->parent;
	if (!rnp_p) {
		rcu_report_qs_rsp(flags);
		return;
	}
	gps = rnp->gp_seq;
	mask = rnp->grpmask;
	raw_spin_unlock(&rnp->lock);
	raw_spin_lock(&rnp_p->lock);
	rcu_report_qs_rnp(mask, rnp_p, gps, flags);
}

// Reports what t owes and dequeues it; interrupts were saved in flags and
// are restored.
extern "C" void rcu_preempt_deferred_qs_irqrestore(struct task_struct *t, unsigned long flags)
	__no_thread_safety_analysis
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	union rcu_special special;

	special.s = READ_ONCE(t->rcu_read_unlock_special.s);
	if (!special.s && !rdp->cpu_no_qs.b.exp) {
		local_irq_restore(flags);
		return;
	}
	WRITE_ONCE(t->rcu_read_unlock_special.s, 0);
	if (special.b.need_qs)
		rcu_qs();
	if (rdp->cpu_no_qs.b.exp)
		rcu_report_exp_rdp(rdp);

	if (!special.b.blocked) {
		local_irq_restore(flags);
		return;
	}

	struct rcu_node *rnp = t->rcu_blocked_node;
	struct list_head *np;
	bool empty_norm, empty_exp, empty_exp_now, drop_boost;

	raw_spin_lock(&rnp->lock);
	WARN_ON_ONCE(rnp != t->rcu_blocked_node);
	WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
	empty_norm = !rcu_preempt_blocked_readers_cgp(rnp);
	WARN_ON_ONCE(rnp->completedqs == rnp->gp_seq && (!empty_norm || rnp->qsmask));
	empty_exp = sync_rcu_exp_done(rnp);
	smp_mb(); // the section's accesses come before the dequeue
	np = rcu_next_node_entry(t, rnp);
	list_del_init(&t->rcu_node_entry);
	t->rcu_blocked_node = nullptr;
	if (&t->rcu_node_entry == rnp->gp_tasks)
		WRITE_ONCE(rnp->gp_tasks, np);
	if (&t->rcu_node_entry == rnp->exp_tasks)
		WRITE_ONCE(rnp->exp_tasks, np);
	if (&t->rcu_node_entry == rnp->boost_tasks)
		WRITE_ONCE(rnp->boost_tasks, np);
	drop_boost = rt_mutex_owner(&rnp->boost_mtx.rtmutex) == t;
	empty_exp_now = sync_rcu_exp_done(rnp);

	// t was the last reader holding up the normal grace period here.
	if (!empty_norm && !rcu_preempt_blocked_readers_cgp(rnp))
		rcu_report_unblock_qs_rnp(rnp, flags);
	else
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (!empty_exp && empty_exp_now)
		rcu_report_exp_rnp(rnp, true);
	// Ends the priority t inherited from the boost kthread.
	if (drop_boost)
		rt_mutex_futex_unlock(&rnp->boost_mtx.rtmutex);
}

extern "C" bool rcu_preempt_need_deferred_qs(struct task_struct *t)
{
	return (this_cpu_ptr(&rcu_data)->cpu_no_qs.b.exp || READ_ONCE(t->rcu_read_unlock_special.s)) &&
	       t->rcu_read_lock_nesting <= 0;
}

extern "C" void rcu_preempt_deferred_qs(struct task_struct *t)
{
	unsigned long flags;

	if (!rcu_preempt_need_deferred_qs(t))
		return;
	local_irq_save(flags);
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

// Its only purpose is the interrupt exit, where the reschedule is acted on.
extern "C" void rcu_preempt_deferred_qs_handler(struct irq_work *iwp)
{
	struct rcu_data *rdp = container_of(iwp, struct rcu_data, defer_qs_iw);

	rdp->defer_qs_iw_pending = false;
}

// The outermost unlock of a task that owes something.
static void rcu_read_unlock_special(struct task_struct *t)
{
	unsigned long flags;
	bool irqs_were_disabled;
	bool preempt_bh_were_disabled = preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK);

	if (in_nmi())
		return;
	local_irq_save(flags);
	irqs_were_disabled = irqs_disabled_flags(flags);
	if (preempt_bh_were_disabled || irqs_were_disabled) {
		// The work must wait until preemption and interrupts are back.
		struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
		struct rcu_node *rnp = rdp->mynode;
		bool expboost = (t->rcu_blocked_node && READ_ONCE(t->rcu_blocked_node->exp_tasks)) ||
				(rdp->grpmask & READ_ONCE(rnp->expmask)) ||
				(irqs_were_disabled && t->rcu_blocked_node);

		// The next preemption point runs rcu_note_context_switch,
		// which reports.
		set_tsk_need_resched(current);
		// Expedited grace periods and boosted readers cannot wait for
		// that: an interrupt as soon as they are enabled again.
		// Hard-interrupt work: it runs from the self-interrupt (the
		// tick until that exists), not from a thread.
		if (expboost && irqs_were_disabled && !rdp->defer_qs_iw_pending && cpu_online(rdp->cpu)) {
			rdp->defer_qs_iw = (struct irq_work)IRQ_WORK_INIT_HARD(rcu_preempt_deferred_qs_handler);
			rdp->defer_qs_iw_pending = true;
			irq_work_queue(&rdp->defer_qs_iw);
		}
		local_irq_restore(flags);
		return;
	}
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

// Queues the preempted reader t on rnp by its blocked state; interrupts
// are off.
static void rcu_preempt_ctxt_queue(struct rcu_node *rnp, struct rcu_data *rdp, struct task_struct *t)
	__no_thread_safety_analysis
{
	int blkd_state = (rnp->gp_tasks ? RCU_GP_TASKS : 0) + (rnp->exp_tasks ? RCU_EXP_TASKS : 0) +
			 ((rnp->qsmask & rdp->grpmask) ? RCU_GP_BLKD : 0) +
			 ((rnp->expmask & rdp->grpmask) ? RCU_EXP_BLKD : 0);

	switch (blkd_state) {
	case 0:
	case RCU_EXP_TASKS:
	case RCU_EXP_TASKS + RCU_GP_BLKD:
	case RCU_GP_TASKS:
	case RCU_GP_TASKS + RCU_EXP_TASKS:
		// Blocks no grace period that already waits for tasks: at the
		// head, ahead of every waited-for tail.
		list_add(&t->rcu_node_entry, &rnp->blkd_tasks);
		break;
	case RCU_EXP_BLKD:
	case RCU_GP_BLKD:
	case RCU_GP_BLKD + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
		// First blocker of a grace period, or blocks every one that
		// waits: at the tail, inside every waited-for tail.
		list_add_tail(&t->rcu_node_entry, &rnp->blkd_tasks);
		break;
	case RCU_EXP_TASKS + RCU_EXP_BLKD:
	case RCU_EXP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_EXP_BLKD:
		// A later blocker of the expedited grace period.
		list_add(&t->rcu_node_entry, rnp->exp_tasks);
		break;
	case RCU_GP_TASKS + RCU_GP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_GP_BLKD:
		// A later blocker of the normal grace period only.
		list_add(&t->rcu_node_entry, rnp->gp_tasks);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}

	if (!rnp->gp_tasks && (blkd_state & RCU_GP_BLKD)) {
		WRITE_ONCE(rnp->gp_tasks, &t->rcu_node_entry);
		WARN_ON_ONCE(rnp->completedqs == rnp->gp_seq);
	}
	if (!rnp->exp_tasks && (blkd_state & RCU_EXP_BLKD))
		WRITE_ONCE(rnp->exp_tasks, &t->rcu_node_entry);
	WARN_ON_ONCE(!(blkd_state & RCU_GP_BLKD) != !(rnp->qsmask & rdp->grpmask));
	WARN_ON_ONCE(!(blkd_state & RCU_EXP_BLKD) != !(rnp->expmask & rdp->grpmask));
	raw_spin_unlock(&rnp->lock);

	// The task now carries this CPU's expedited obligation.
	if ((blkd_state & RCU_EXP_BLKD) && rdp->cpu_no_qs.b.exp)
		rcu_report_exp_rdp(rdp);
	else
		WARN_ON_ONCE(rdp->cpu_no_qs.b.exp);
}

extern "C" void rcu_note_context_switch(bool preempt) __no_thread_safety_analysis
{
	struct task_struct *t = current;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp;

	WARN_ONCE(!preempt && t->rcu_read_lock_nesting > 0,
		  "Voluntary context switch within RCU read-side critical section!");
	if (t->rcu_read_lock_nesting > 0 && !t->rcu_read_unlock_special.b.blocked) {
		rnp = rdp->mynode;
		raw_spin_lock(&rnp->lock);
		WRITE_ONCE(t->rcu_read_unlock_special.b.blocked, true);
		t->rcu_blocked_node = rnp;
		WARN_ON_ONCE(!rcu_rdp_cpu_online(rdp));
		WARN_ON_ONCE(!list_empty(&t->rcu_node_entry));
		WARN_ON_ONCE(rnp != rdp->mynode || !rcu_is_leaf_node(rnp));
		// Grace periods never wait for a CPU that came online during them.
		WARN_ON_ONCE(rnp->qsmaskinitnext & ~rnp->qsmaskinit & rnp->qsmask & rdp->grpmask);
		rcu_preempt_ctxt_queue(rnp, rdp, t);
	} else {
		rcu_preempt_deferred_qs(t);
	}
	// The CPU passed a quiescent state; a queued reader is tracked on the
	// node instead.
	rcu_qs();
	if (rdp->cpu_no_qs.b.exp)
		rcu_report_exp_rdp(rdp);
	// TODO: the Tasks RCU quiescent states (holdout, Tasks Trace), with
	// Tasks RCU.
}

/*
 * The tick's look at the current task: outside readers the CPU is
 * quiescent. A region with bottom halves off is a reader too. A reader
 * that holds a grace period up for a second is asked to report at its
 * outermost unlock.
 */
extern "C" void rcu_flavor_sched_clock_irq(int user)
{
	struct task_struct *t = current;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	bool in_reader = t->rcu_read_lock_nesting > 0 || softirq_count();

	if (in_reader || (preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK))) {
		// No quiescent state now; a pending deferred one waits for
		// the next reschedule.
		if (!in_reader && rcu_preempt_need_deferred_qs(t))
			set_tsk_need_resched(t);
	} else if (rcu_preempt_need_deferred_qs(t)) {
		rcu_preempt_deferred_qs(t);
		return;
	} else {
		WARN_ON_ONCE(t->rcu_read_lock_nesting < 0);
		rcu_qs();
		return;
	}
	if (in_reader && rdp->core_needs_qs && rdp->cpu_no_qs.b.norm && !t->rcu_read_unlock_special.b.need_qs &&
	    time_after(jiffies, rcu_state.gp_start + HZ))
		WRITE_ONCE(t->rcu_read_unlock_special.b.need_qs, true);
}

extern "C" void exit_rcu(void)
{
	struct task_struct *t = current;

	if (unlikely(!list_empty(&t->rcu_node_entry))) {
		t->rcu_read_lock_nesting = 1;
		barrier();
		WRITE_ONCE(t->rcu_read_unlock_special.b.blocked, true);
	} else if (unlikely(t->rcu_read_lock_nesting)) {
		t->rcu_read_lock_nesting = 1;
	} else {
		return;
	}
	__rcu_read_unlock();
	rcu_preempt_deferred_qs(t);
}

/* Priority boosting. */

extern "C" void rcu_initiate_boost(struct rcu_node *rnp, unsigned long flags) __no_thread_safety_analysis
{
	if (!rnp->boost_kthread_task || (!rcu_preempt_blocked_readers_cgp(rnp) && !rnp->exp_tasks)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	// Expedited blockers at once; normal ones once the delay has passed
	// or callbacks pile up.
	if (rnp->exp_tasks || (rnp->gp_tasks && !rnp->boost_tasks && rnp->qsmask == 0 &&
			       (ULONG_CMP_GE(jiffies, rnp->boost_time) || rcu_state.cbovld))) {
		if (!rnp->exp_tasks)
			WRITE_ONCE(rnp->boost_tasks, rnp->gp_tasks);
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		rcu_wake_cond(rnp->boost_kthread_task, READ_ONCE(rnp->boost_kthread_status));
	} else {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

extern "C" int rcu_boost(struct rcu_node *rnp) __no_thread_safety_analysis
{
	unsigned long flags;
	struct task_struct *t;
	struct list_head *tb;

	if (!READ_ONCE(rnp->exp_tasks) && !READ_ONCE(rnp->boost_tasks))
		return 0;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (!rnp->exp_tasks && !rnp->boost_tasks) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return 0;
	}
	// Expedited blockers first.
	tb = rnp->exp_tasks ? rnp->exp_tasks : rnp->boost_tasks;
	t = container_of(tb, struct task_struct, rcu_node_entry);
	// t owns boost_mtx without knowing; it releases it when it dequeues,
	// which cannot happen before the node lock is dropped.
	rt_mutex_init_proxy_locked(&rnp->boost_mtx.rtmutex, t);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	// Blocks on t, lending it this kthread's priority until t's unlock.
	rt_mutex_lock(&rnp->boost_mtx);
	rt_mutex_unlock(&rnp->boost_mtx);
	WRITE_ONCE(rnp->n_boosts, rnp->n_boosts + 1);
	return READ_ONCE(rnp->exp_tasks) || READ_ONCE(rnp->boost_tasks);
}

// Passes in a row that left readers to boost before the kthread yields.
#define RCU_BOOST_SPIN_LIMIT 10

extern "C" int rcu_boost_kthread(void *arg)
{
	struct rcu_node *rnp = (struct rcu_node *)arg;
	int spincnt = 0;

	for (;;) {
		WRITE_ONCE(rnp->boost_kthread_status, RCU_KTHREAD_WAITING);
		for (;;) {
			set_current_state(TASK_INTERRUPTIBLE);
			if (READ_ONCE(rnp->boost_tasks) || READ_ONCE(rnp->exp_tasks))
				break;
			schedule();
		}
		__set_current_state(TASK_RUNNING);
		WRITE_ONCE(rnp->boost_kthread_status, RCU_KTHREAD_RUNNING);
		if (rcu_boost(rnp))
			spincnt++;
		else
			spincnt = 0;
		if (spincnt > RCU_BOOST_SPIN_LIMIT) {
			WRITE_ONCE(rnp->boost_kthread_status, RCU_KTHREAD_YIELDING);
			// TODO: sleep 2 jiffies (idle) once timers run; until
			// then only give the CPU up.
			schedule();
			spincnt = 0;
		}
	}
	return 0;
}

extern "C" void rcu_spawn_one_boost_kthread(struct rcu_node *rnp)
{
	int rnp_index = rnp - rcu_get_root();
	unsigned long flags;
	struct task_struct *t;
	Guard<mutex> guard(&rnp->boost_kthread_mutex);

	if (rnp->boost_kthread_task || !rcu_scheduler_fully_active)
		return;
	t = kthread_create(rcu_boost_kthread, (void *)rnp, "rcub/%d", rnp_index);
	if (WARN_ON_ONCE(IS_ERR(t)))
		return;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	rnp->boost_kthread_task = t;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	{
		struct sched_param sp = { .sched_priority = kthread_prio };

		(void)sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
	}
	wake_up_process(t);
}

extern "C" void rcu_boost_kthread_setaffinity(struct rcu_node *rnp, int outgoingcpu)
{
	struct task_struct *t = rnp->boost_kthread_task;
	unsigned long mask;
	cpumask_t cm;

	if (!t)
		return;
	Guard<mutex> guard(&rnp->boost_kthread_mutex);
	mask = rcu_rnp_online_cpus(rnp);
	cpumask_clear(&cm);
	for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++)
		if ((mask & BIT(cpu - rnp->grplo)) && cpu != outgoingcpu)
			cpumask_set_cpu(cpu, &cm);
	// Every CPU does RCU housekeeping: no CPU is isolated.
	cpumask_and(&cm, &cm, cpu_possible_mask);
	if (cpumask_empty(&cm)) {
		cpumask_copy(&cm, cpu_possible_mask);
		if (outgoingcpu >= 0)
			cpumask_clear_cpu(outgoingcpu, &cm);
	}
	// TODO: set_cpus_allowed_ptr(t, &cm), with the scheduler.
}

extern "C" void dump_blkd_tasks(struct rcu_node *rnp, int ncheck)
{
	struct list_head *lhp;
	int i = 0;

	pr_info("%s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__, rnp->grplo, rnp->grphi,
		rnp->level, (long)READ_ONCE(rnp->gp_seq), (long)rnp->completedqs);
	for (struct rcu_node *rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
		pr_info("%s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx\n", __func__, rnp1->grplo,
			rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit, rnp1->qsmaskinitnext);
	pr_info("%s: ->gp_tasks %p ->boost_tasks %p ->exp_tasks %p\n", __func__, READ_ONCE(rnp->gp_tasks),
		READ_ONCE(rnp->boost_tasks), READ_ONCE(rnp->exp_tasks));
	pr_info("%s: ->blkd_tasks", __func__);
	list_for_each(lhp, &rnp->blkd_tasks) {
		pr_cont(" %p", lhp);
		if (++i >= ncheck)
			break;
	}
	pr_cont("\n");
	for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		pr_info("\t%d: %c online: %ld(%d) offline: %ld(%d)\n", cpu, ".o"[rcu_rdp_cpu_online(rdp)],
			(long)rdp->rcu_onl_gp_seq, rdp->rcu_onl_gp_flags, (long)rdp->rcu_ofl_gp_seq,
			rdp->rcu_ofl_gp_flags);
	}
}
