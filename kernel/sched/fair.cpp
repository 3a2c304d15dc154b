/*
 * The fair class. TODO: virtual runtime, the entity tree, load tracking,
 * wake-up placement and balancing replace this stand-in: one FIFO list per
 * run queue, the running task off the list and back at its tail when it
 * gives up the CPU, so that tasks take turns.
 */
#include "sched.h"

extern "C" void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	INIT_LIST_HEAD(&cfs_rq->tasks);
	cfs_rq->nr_running = 0;
	cfs_rq->h_nr_running = 0;
	cfs_rq->curr = nullptr;
}

extern "C" void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	if (flags & EQ_HEAD)
		list_add(&p->se.run_list, &rq->cfs.tasks);
	else
		list_add_tail(&p->se.run_list, &rq->cfs.tasks);
	p->se.on_rq = 1;
	rq->cfs.nr_running++;
	rq->cfs.h_nr_running++;
	add_nr_running(rq, 1);
}

extern "C" void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	(void)flags;
	if (rq->cfs.curr == p)
		rq->cfs.curr = nullptr;
	else
		list_del_init(&p->se.run_list);
	p->se.on_rq = 0;
	rq->cfs.nr_running--;
	rq->cfs.h_nr_running--;
	sub_nr_running(rq, 1);
}

// Giving up the CPU already puts the task at the tail.
extern "C" void yield_task_fair(struct rq *rq) { (void)rq; }

extern "C" bool yield_to_task_fair(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
	return false;
}

// TODO: fair-against-fair preemption compares virtual runtimes and asks
// lazily (resched_curr_lazy); the stand-in runs each task until it gives
// up the CPU.
extern "C" void check_preempt_wakeup_fair(struct rq *rq, struct task_struct *p, int flags)
{
	(void)rq;
	(void)p;
	(void)flags;
}

extern "C" struct task_struct *pick_task_fair(struct rq *rq)
{
	if (list_empty(&rq->cfs.tasks))
		return nullptr;
	return list_first_entry(&rq->cfs.tasks, struct task_struct, se.run_list);
}

extern "C" void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first)
{
	(void)first;
	list_del_init(&p->se.run_list);
	rq->cfs.curr = p;
}

extern "C" struct task_struct *pick_next_task_fair(struct rq *rq)
{
	struct task_struct *p = pick_task_fair(rq);

	if (p)
		set_next_task_fair(rq, p, true);
	return p;
}

extern "C" void put_prev_task_fair(struct rq *rq, struct task_struct *p)
{
	if (rq->cfs.curr != p)
		return;
	rq->cfs.curr = nullptr;
	if (p->se.on_rq)
		list_add_tail(&p->se.run_list, &rq->cfs.tasks);
}

extern "C" int balance_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	(void)rf;
	return rq->cfs.nr_running != 0;
}

extern "C" int select_task_rq_fair(struct task_struct *p, int cpu, int flags)
{
	(void)flags;
	return cpu >= 0 ? cpu : (int)task_cpu(p);
}

extern "C" void task_tick_fair(struct rq *rq, struct task_struct *p, int queued)
{
	(void)p;
	(void)queued;
	if (rq->cfs.nr_running > 1)
		resched_curr_lazy(rq);
}

extern "C" void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

extern "C" void update_curr_fair(struct rq *rq) { (void)rq; }
