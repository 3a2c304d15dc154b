/*
 * The stop class. TODO: the per-CPU stopper tasks and their class replaces this stand-in,
 * which never has a task to run.
 */
#include "sched.h"

extern "C" void enqueue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)flags;
	WARN_ONCE(1, "task %s/%d queued in a class without tasks\n", p->comm, p->pid);
}

extern "C" void dequeue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
}

extern "C" void yield_task_stop(struct rq *rq) { (void)rq; }

extern "C" void check_preempt_curr_stop(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
}

extern "C" struct task_struct *pick_task_stop(struct rq *rq)
{
	(void)rq;
	return nullptr;
}

extern "C" struct task_struct *pick_next_task_stop(struct rq *rq)
{
	(void)rq;
	return nullptr;
}

extern "C" void put_prev_task_stop(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

extern "C" void set_next_task_stop(struct rq *rq, struct task_struct *p, bool first)
{
	(void)rq;
	(void)p;
	(void)first;
}

extern "C" int balance_stop(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)rq;
	(void)prev;
	(void)rf;
	return 0;
}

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

extern "C" void switched_to_stop(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

extern "C" void prio_changed_stop(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)rq;
	(void)p;
	(void)oldprio;
}

extern "C" void update_curr_stop(struct rq *rq) { (void)rq; }
