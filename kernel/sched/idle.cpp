/*
 * The idle class. TODO: the idle loop and its entry come with the idle
 * code; the class always offers the CPU's idle task.
 */
#include "sched.h"

// The idle task is never queued and never leaves the queue.
extern "C" void dequeue_task_idle(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)flags;
	WARN_ONCE(1, "dequeue of the idle task %s/%d\n", p->comm, p->pid);
}

// Every other class is above idle.
extern "C" void check_preempt_curr_idle(struct rq *rq, struct task_struct *p, int flags)
{
	(void)p;
	(void)flags;
	resched_curr(rq);
}

extern "C" struct task_struct *pick_task_idle(struct rq *rq) { return rq->idle; }

extern "C" void set_next_task_idle(struct rq *rq, struct task_struct *p, bool first)
{
	(void)rq;
	(void)p;
	(void)first;
}

extern "C" struct task_struct *pick_next_task_idle(struct rq *rq)
{
	struct task_struct *p = rq->idle;

	set_next_task_idle(rq, p, true);
	return p;
}

extern "C" void put_prev_task_idle(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

extern "C" int balance_idle(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)rq;
	(void)prev;
	(void)rf;
	return 1;
}

extern "C" int select_task_rq_idle(struct task_struct *p, int cpu, int flags)
{
	(void)cpu;
	(void)flags;
	return (int)task_cpu(p);
}

extern "C" void task_tick_idle(struct rq *rq, struct task_struct *p, int queued)
{
	(void)rq;
	(void)p;
	(void)queued;
}

extern "C" void switched_to_idle(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
	BUG();
}

extern "C" void prio_changed_idle(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)rq;
	(void)p;
	(void)oldprio;
	BUG();
}

extern "C" void update_curr_idle(struct rq *rq) { (void)rq; }
