/*
 * CPU-time accounting: the ten usage classes of every CPU, the user,
 * system and guest time of tasks, and the monotonic split of the precise
 * run time that user space reads.
 *
 * The tick samples what the CPU was doing; on full-dynticks CPUs (context
 * tracking active) the task's boundaries are time-stamped instead.
 * TODO: the thread group's CPU-timer totals, cpuacct, the control-group
 * charges and BSD process accounting come with their subsystems.
 */
#include "sched.h"
#include <asm/paravirt.h>
#include <telvo/bug.h>
#include <telvo/context_tracking_state.h>
#include <telvo/jiffies.h>
#include <telvo/kernel_stat.h>
#include <telvo/math64.h>
#include <telvo/rcupdate.h>
#include <telvo/sched/cputime.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/syscalls.h>

DEFINE_PER_CPU(struct kernel_cpustat, kernel_cpustat);

// Whole 64-bit updates: a reader (even one the tick interrupts on this
// CPU) never sees a half-written value, and the tick's addition cannot
// undo one it interrupted.
static inline void cputime_add(u64 *counter, u64 delta) { __atomic_fetch_add(counter, delta, __ATOMIC_RELAXED); }
static inline u64 cputime_read(const u64 *counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

// Hard-interrupt and NMI nesting plus the task's softirq count.
static inline unsigned long irq_count_of(const struct task_struct *p)
{
	return (preempt_count() & (HARDIRQ_MASK | NMI_MASK)) + (p->softirq_disable_cnt & SOFTIRQ_MASK);
}

static inline bool vtime_accounting_enabled_cpu(int cpu)
{
	return context_tracking_enabled() && per_cpu(context_tracking, cpu).active;
}

static inline bool vtime_accounting_enabled_this_cpu(void)
{
	return vtime_accounting_enabled_cpu((int)smp_processor_id());
}

extern "C" void prev_cputime_init(struct prev_cputime *prev)
{
	prev->utime = prev->stime = 0;
	raw_spin_lock_init(&prev->lock);
}

static void task_group_account_field(struct task_struct *p, enum cpu_usage_stat index, u64 tmp)
{
	(void)p;
	cputime_add(&kcpustat_this_cpu->cpustat[index], tmp);
}

/* Charging. */

extern "C" void account_user_time(struct task_struct *p, u64 cputime)
{
	cputime_add(&p->utime, cputime);
	task_group_account_field(p, task_nice(p) > 0 ? CPUTIME_NICE : CPUTIME_USER, cputime);
}

extern "C" void account_guest_time(struct task_struct *p, u64 cputime)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	cputime_add(&p->utime, cputime);
	cputime_add(&p->gtime, cputime);
	// Guest time is a part of user (or nice) time.
	if (task_nice(p) > 0) {
		task_group_account_field(p, CPUTIME_NICE, cputime);
		cputime_add(&cpustat[CPUTIME_GUEST_NICE], cputime);
	} else {
		task_group_account_field(p, CPUTIME_USER, cputime);
		cputime_add(&cpustat[CPUTIME_GUEST], cputime);
	}
}

extern "C" void account_system_index_time(struct task_struct *p, u64 cputime, enum cpu_usage_stat index)
{
	cputime_add(&p->stime, cputime);
	task_group_account_field(p, index, cputime);
}

extern "C" void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime)
{
	enum cpu_usage_stat index;

	if ((p->flags & TASKF_VCPU) && irq_count_of(p) == (unsigned long)hardirq_offset) {
		account_guest_time(p, cputime);
		return;
	}
	if ((preempt_count() & HARDIRQ_MASK) != (unsigned long)hardirq_offset)
		index = CPUTIME_IRQ;
	else if (p->softirq_disable_cnt & SOFTIRQ_OFFSET)
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	account_system_index_time(p, cputime, index);
}

extern "C" void account_steal_time(u64 cputime)
{
	cputime_add(&kcpustat_this_cpu->cpustat[CPUTIME_STEAL], cputime);
}

extern "C" void account_idle_time(u64 cputime)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	if (atomic_read(&this_rq()->nr_iowait) > 0)
		cputime_add(&cpustat[CPUTIME_IOWAIT], cputime);
	else
		cputime_add(&cpustat[CPUTIME_IDLE], cputime);
}

// Time the hypervisor took since the last look, at most maxtime; charged
// as steal.
static u64 steal_account_process_time(u64 maxtime)
{
	if (!READ_ONCE(paravirt_steal_enabled))
		return 0;
	struct rq *rq = this_rq();
	u64 steal = pv_steal_clock((int)smp_processor_id()) - rq->prev_steal_time;

	if (steal > maxtime)
		steal = maxtime;
	account_steal_time(steal);
	rq->prev_steal_time += steal;
	return steal;
}

#define STEAL_MAX 0xFFFFFFFFULL

extern "C" void account_process_tick(struct task_struct *p, int user_tick)
{
	u64 cputime = TICK_NSEC, steal;

	if (vtime_accounting_enabled_this_cpu())
		return;
	steal = steal_account_process_time(STEAL_MAX);
	if (steal >= cputime)
		return;
	cputime -= steal;
	if (user_tick)
		account_user_time(p, cputime);
	else if (p != this_rq()->idle || irq_count_of(p) != HARDIRQ_OFFSET)
		account_system_time(p, HARDIRQ_OFFSET, cputime);
	else
		account_idle_time(cputime);
}

extern "C" void account_idle_ticks(unsigned long ticks)
{
	u64 cputime = (u64)ticks * TICK_NSEC, steal;

	steal = steal_account_process_time(STEAL_MAX);
	if (steal >= cputime)
		return;
	account_idle_time(cputime - steal);
}

/* The monotonic split. */

extern "C" void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st)
{
	u64 rtime, stime, utime;
	unsigned long flags;

	raw_spin_lock_irqsave(&prev->lock, flags);
	rtime = curr->sum_exec_runtime;
	// A run time that went back (reordered or stale) changes nothing.
	if (prev->stime + prev->utime >= rtime)
		goto out;
	stime = curr->stime;
	utime = curr->utime;
	if (stime == 0) {
		utime = rtime;
		goto update;
	}
	if (utime == 0) {
		stime = rtime;
		goto update;
	}
	stime = mul_u64_u64_div_u64(stime, rtime, stime + utime);
	if (stime > rtime)
		stime = rtime;
update:
	// Neither half may go back: the other one gives way.
	if (stime < prev->stime)
		stime = prev->stime;
	utime = rtime - stime;
	if (utime < prev->utime) {
		utime = prev->utime;
		stime = rtime - utime;
	}
	prev->stime = stime;
	prev->utime = utime;
out:
	*ut = prev->utime;
	*st = prev->stime;
	raw_spin_unlock_irqrestore(&prev->lock, flags);
}

/* Virtual time. */

static u64 vtime_delta(struct vtime *vtime)
{
	u64 clock = sched_clock_cpu((int)smp_processor_id());

	return clock < vtime->starttime ? 0 : clock - vtime->starttime;
}

static u64 get_vtime_delta(struct vtime *vtime)
{
	u64 delta = vtime_delta(vtime);
	u64 other = steal_account_process_time(delta);

	WARN_ON_ONCE(vtime->state == VTIME_INACTIVE);
	vtime->starttime += delta;
	return delta - other;
}

static void vtime_account_system(struct task_struct *tsk, struct vtime *vtime)
{
	vtime->stime += get_vtime_delta(vtime);
	if (vtime->stime >= TICK_NSEC) {
		// The current nesting as the offset: plain system time.
		account_system_time(tsk, (int)(preempt_count() & HARDIRQ_MASK), vtime->stime);
		vtime->stime = 0;
	}
}

static void vtime_account_guest(struct task_struct *tsk, struct vtime *vtime)
{
	vtime->gtime += get_vtime_delta(vtime);
	if (vtime->gtime >= TICK_NSEC) {
		account_guest_time(tsk, vtime->gtime);
		vtime->gtime = 0;
	}
}

static void __vtime_account_kernel(struct task_struct *tsk, struct vtime *vtime)
{
	if (vtime->state == VTIME_GUEST)
		vtime_account_guest(tsk, vtime);
	else
		vtime_account_system(tsk, vtime);
}

extern "C" void vtime_account_kernel(struct task_struct *tsk)
{
	struct vtime *vtime = &tsk->vtime;

	if (!vtime_delta(vtime))
		return;
	write_seqcount_begin(&vtime->seqcount);
	__vtime_account_kernel(tsk, vtime);
	write_seqcount_end(&vtime->seqcount);
}

extern "C" void vtime_user_enter(struct task_struct *tsk)
{
	struct vtime *vtime = &tsk->vtime;

	write_seqcount_begin(&vtime->seqcount);
	vtime_account_system(tsk, vtime);
	vtime->state = VTIME_USER;
	write_seqcount_end(&vtime->seqcount);
}

extern "C" void vtime_user_exit(struct task_struct *tsk)
{
	struct vtime *vtime = &tsk->vtime;

	write_seqcount_begin(&vtime->seqcount);
	vtime->utime += get_vtime_delta(vtime);
	if (vtime->utime >= TICK_NSEC) {
		account_user_time(tsk, vtime->utime);
		vtime->utime = 0;
	}
	vtime->state = VTIME_SYS;
	write_seqcount_end(&vtime->seqcount);
}

extern "C" void vtime_guest_enter(struct task_struct *tsk)
{
	struct vtime *vtime = &tsk->vtime;

	write_seqcount_begin(&vtime->seqcount);
	vtime_account_system(tsk, vtime);
	tsk->flags |= TASKF_VCPU;
	vtime->state = VTIME_GUEST;
	write_seqcount_end(&vtime->seqcount);
}

extern "C" void vtime_guest_exit(struct task_struct *tsk)
{
	struct vtime *vtime = &tsk->vtime;

	write_seqcount_begin(&vtime->seqcount);
	vtime_account_guest(tsk, vtime);
	tsk->flags &= ~TASKF_VCPU;
	vtime->state = VTIME_SYS;
	write_seqcount_end(&vtime->seqcount);
}

extern "C" void vtime_account_idle(struct task_struct *tsk)
{
	account_idle_time(get_vtime_delta(&tsk->vtime));
}

extern "C" void vtime_task_switch_generic(struct task_struct *prev)
{
	struct vtime *vtime = &prev->vtime;

	write_seqcount_begin(&vtime->seqcount);
	if (vtime->state == VTIME_IDLE)
		vtime_account_idle(prev);
	else
		__vtime_account_kernel(prev, vtime);
	vtime->state = VTIME_INACTIVE;
	vtime->cpu = (unsigned int)-1;
	write_seqcount_end(&vtime->seqcount);

	struct task_struct *next = current;
	vtime = &next->vtime;
	write_seqcount_begin(&vtime->seqcount);
	if (is_idle_task(next))
		vtime->state = VTIME_IDLE;
	else if (next->flags & TASKF_VCPU)
		vtime->state = VTIME_GUEST;
	else
		vtime->state = VTIME_SYS;
	vtime->starttime = sched_clock_cpu((int)smp_processor_id());
	vtime->cpu = smp_processor_id();
	write_seqcount_end(&vtime->seqcount);
}

extern "C" void vtime_init_idle(struct task_struct *t, int cpu)
{
	struct vtime *vtime = &t->vtime;
	unsigned long flags;

	local_irq_save(flags);
	write_seqcount_begin(&vtime->seqcount);
	vtime->state = VTIME_IDLE;
	vtime->starttime = sched_clock_cpu(cpu);
	vtime->cpu = (unsigned int)cpu;
	write_seqcount_end(&vtime->seqcount);
	local_irq_restore(flags);
}

extern "C" u64 kcpustat_user_vtime(struct vtime *vtime)
{
	if (vtime->state == VTIME_USER)
		return vtime->utime + vtime_delta(vtime);
	if (vtime->state == VTIME_GUEST)
		return vtime->gtime + vtime_delta(vtime);
	return 0;
}

/* Reading. */

extern "C" u64 task_gtime(struct task_struct *t)
{
	struct vtime *vtime = &t->vtime;
	unsigned int seq;
	u64 gtime;

	if (!context_tracking_enabled())
		return cputime_read(&t->gtime);
	do {
		seq = read_seqcount_begin(&vtime->seqcount);
		gtime = cputime_read(&t->gtime);
		if (vtime->state == VTIME_GUEST)
			gtime += vtime->gtime + vtime_delta(vtime);
	} while (read_seqcount_retry(&vtime->seqcount, seq));
	return gtime;
}

extern "C" bool task_cputime(struct task_struct *t, u64 *utime, u64 *stime)
{
	struct vtime *vtime = &t->vtime;
	unsigned int seq;
	bool ret;

	if (!context_tracking_enabled()) {
		*utime = cputime_read(&t->utime);
		*stime = cputime_read(&t->stime);
		return false;
	}
	do {
		ret = false;
		seq = read_seqcount_begin(&vtime->seqcount);
		*utime = cputime_read(&t->utime);
		*stime = cputime_read(&t->stime);
		// Switched out or not on a tracked CPU: nothing pending.
		if (vtime->state < VTIME_SYS)
			continue;
		ret = true;
		u64 delta = vtime_delta(vtime);
		if (vtime->state == VTIME_SYS)
			*stime += vtime->stime + delta;
		else
			*utime += vtime->utime + delta;
	} while (read_seqcount_retry(&vtime->seqcount, seq));
	return ret;
}

extern "C" void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime = {};

	cputime.sum_exec_runtime = p->se.sum_exec_runtime;
	if (task_cputime(p, &cputime.utime, &cputime.stime))
		cputime.sum_exec_runtime = task_sched_runtime(p);
	cputime_adjust(&cputime, &p->prev_cputime, ut, st);
}

// Under the run-queue lock: the 64-bit run time cannot be read whole here.
static u64 read_sum_exec_runtime(struct task_struct *t)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(t, &rf);
	u64 ns = t->se.sum_exec_runtime;

	task_rq_unlock(rq, t, &rf);
	return ns;
}

/*
 * The exited threads' totals and every live thread, tried lock-free first
 * and once more under stats_lock if an exiting thread folded its times in
 * meanwhile. TODO: the walk over the group's threads comes with the thread
 * list of the signal record; until then the group is tsk itself.
 */
extern "C" void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times)
{
	struct signal_struct *sig = tsk->signal;
	unsigned int seq, nextseq = 0;
	u64 utime, stime;

	// The caller's own running slice counts too.
	if (tsk->tgid == current->tgid)
		(void)task_sched_runtime(current);
	rcu_read_lock();
	do {
		seq = nextseq;
		read_seqbegin_or_lock(&sig->stats_lock, &seq);
		times->utime = sig->utime;
		times->stime = sig->stime;
		times->sum_exec_runtime = sig->sum_sched_runtime;
		task_cputime(tsk, &utime, &stime);
		times->utime += utime;
		times->stime += stime;
		times->sum_exec_runtime += read_sum_exec_runtime(tsk);
		// A second pass takes the lock.
		nextseq = 1;
	} while (need_seqretry(&sig->stats_lock, seq));
	done_seqretry(&sig->stats_lock, seq);
	rcu_read_unlock();
}

extern "C" void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime;

	thread_group_cputime(p, &cputime);
	cputime_adjust(&cputime, &p->signal->prev_cputime, ut, st);
}

/* Per-CPU counters with the pending time of the running task. */

static bool kcpustat_cpu_fetch_vtime(struct task_struct *tsk, int cpu, enum vtime_state *state, u64 *pending,
				     u64 *delta, int *nice)
{
	struct vtime *vtime = &tsk->vtime;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&vtime->seqcount);
		// In the middle of a switch or on another CPU: ask again.
		if (vtime->state == VTIME_INACTIVE || (vtime->cpu != (unsigned int)cpu && vtime->cpu != (unsigned int)-1))
			return false;
		*state = vtime->state;
		*nice = task_nice(tsk);
		*delta = vtime_delta(vtime);
		*pending = vtime->state == VTIME_SYS ? vtime->stime
			   : vtime->state == VTIME_USER ? vtime->utime
			   : vtime->state == VTIME_GUEST ? vtime->gtime
							 : 0;
	} while (read_seqcount_retry(&vtime->seqcount, seq));
	return true;
}

static void fetch_plain(u64 *dst, int cpu)
{
	for (int i = 0; i < NR_STATS; i++)
		dst[i] = cputime_read(&kcpustat_cpu(cpu).cpustat[i]);
}

extern "C" void kcpustat_cpu_fetch(struct kernel_cpustat *dst, int cpu)
{
	fetch_plain(dst->cpustat, cpu);
	if (!vtime_accounting_enabled_cpu(cpu))
		return;
	for (;;) {
		enum vtime_state state;
		u64 pending, delta;
		int nice;

		rcu_read_lock();
		struct task_struct *curr = READ_ONCE(cpu_rq(cpu)->curr);
		if (WARN_ON_ONCE(!curr)) {
			rcu_read_unlock();
			return;
		}
		bool ok = kcpustat_cpu_fetch_vtime(curr, cpu, &state, &pending, &delta, &nice);
		rcu_read_unlock();
		if (!ok) {
			cpu_relax();
			continue;
		}
		u64 *c = dst->cpustat;
		switch (state) {
		case VTIME_SYS:
			c[CPUTIME_SYSTEM] += pending + delta;
			break;
		case VTIME_USER:
			c[nice > 0 ? CPUTIME_NICE : CPUTIME_USER] += pending + delta;
			break;
		case VTIME_GUEST:
			c[nice > 0 ? CPUTIME_GUEST_NICE : CPUTIME_GUEST] += pending + delta;
			c[nice > 0 ? CPUTIME_NICE : CPUTIME_USER] += pending + delta;
			break;
		default:
			break;
		}
		return;
	}
}

extern "C" u64 kcpustat_field(struct kernel_cpustat *kcpustat, enum cpu_usage_stat usage, int cpu)
{
	u64 val = cputime_read(&kcpustat->cpustat[usage]);

	if (!vtime_accounting_enabled_cpu(cpu))
		return val;
	for (;;) {
		enum vtime_state state;
		u64 pending, delta;
		int nice;

		rcu_read_lock();
		struct task_struct *curr = READ_ONCE(cpu_rq(cpu)->curr);
		if (WARN_ON_ONCE(!curr)) {
			rcu_read_unlock();
			return val;
		}
		bool ok = kcpustat_cpu_fetch_vtime(curr, cpu, &state, &pending, &delta, &nice);
		rcu_read_unlock();
		if (!ok) {
			cpu_relax();
			continue;
		}
		bool niced = nice > 0;
		if ((usage == CPUTIME_SYSTEM && state == VTIME_SYS) ||
		    (usage == CPUTIME_USER && !niced && (state == VTIME_USER || state == VTIME_GUEST)) ||
		    (usage == CPUTIME_NICE && niced && (state == VTIME_USER || state == VTIME_GUEST)) ||
		    (usage == CPUTIME_GUEST && !niced && state == VTIME_GUEST) ||
		    (usage == CPUTIME_GUEST_NICE && niced && state == VTIME_GUEST))
			val += pending + delta;
		return val;
	}
}
