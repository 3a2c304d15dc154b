/*
 * The stop class: the highest class, with at most one task per CPU, the
 * CPU's stopper thread. A queued stopper is always picked and preempts
 * whatever runs.
 */
#include "sched.h"
#include <telvo/sched/syscalls.h>
#include <telvo/stop_machine.h>

extern "C" void enqueue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	(void)p;
	(void)flags;
	add_nr_running(rq, 1);
}

extern "C" void dequeue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	(void)p;
	(void)flags;
	sub_nr_running(rq, 1);
}

// The core never yields on behalf of a stopper.
extern "C" void yield_task_stop(struct rq *rq)
{
	(void)rq;
	BUG();
}

// Nothing preempts a stopper.
extern "C" void check_preempt_curr_stop(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
}

extern "C" void set_next_task_stop(struct rq *rq, struct task_struct *p, bool first)
{
	(void)first;
	p->se.exec_start = rq_clock_task(rq);
}

extern "C" struct task_struct *pick_task_stop(struct rq *rq)
{
	if (!rq->stop || !task_on_rq_queued(rq->stop))
		return nullptr;
	return rq->stop;
}

extern "C" struct task_struct *pick_next_task_stop(struct rq *rq)
{
	struct task_struct *p = pick_task_stop(rq);

	if (p)
		set_next_task_stop(rq, p, true);
	return p;
}

extern "C" void put_prev_task_stop(struct rq *rq, struct task_struct *p)
{
	u64 now = rq_clock_task(rq);
	s64 delta = (s64)(now - p->se.exec_start);

	if (delta < 0)
		delta = 0;
	p->se.sum_exec_runtime += (u64)delta;
	p->se.exec_start = now;
}

// A queued stopper ends the balance pass: no lower class pulls work.
extern "C" int balance_stop(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	(void)rf;
	return rq->stop && task_on_rq_queued(rq->stop);
}

// Bound to its CPU.
extern "C" int select_task_rq_stop(struct task_struct *p, int cpu, int flags)
{
	(void)cpu;
	(void)flags;
	return (int)task_cpu(p);
}

extern "C" void task_tick_stop(struct rq *rq, struct task_struct *p, int queued)
{
	(void)rq;
	(void)p;
	(void)queued;
}

// Only sched_set_stop_task moves a task into this class.
extern "C" void switched_to_stop(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
	BUG();
}

// A stopper's priority never changes.
extern "C" void prio_changed_stop(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)rq;
	(void)p;
	(void)oldprio;
	BUG();
}

extern "C" void update_curr_stop(struct rq *rq) { (void)rq; }

extern "C" void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	struct sched_param param = { .sched_priority = MAX_RT_PRIO - 1 };
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *old_stop = rq->stop;

	if (stop) {
		// Before it becomes the stopper: a stopper's policy cannot change.
		WARN_ON_ONCE(sched_setscheduler_nocheck(stop, SCHED_FIFO, &param) != 0);
		stop->sched_class = &stop_sched_class;
	}
	rq->stop = stop;
	if (old_stop)
		old_stop->sched_class = &rt_sched_class;
}
