/*
 * The real-time class. TODO: the priority array, bandwidth throttling and
 * push/pull replace this stand-in: one list in priority order (FIFO within
 * a priority), ahead of every fair task.
 */
#include "sched.h"

extern "C" void init_rt_rq(struct rt_rq *rt_rq)
{
	INIT_LIST_HEAD(&rt_rq->tasks);
	rt_rq->rt_nr_running = 0;
}

// Before the first task of a lower priority; at the head of its own
// priority when requeued at the head.
static void rt_list_insert(struct rq *rq, struct task_struct *p, bool head)
{
	struct list_head *pos = &rq->rt.tasks;
	struct task_struct *t;

	list_for_each_entry(t, &rq->rt.tasks, rt.run_list) {
		if (t->prio > p->prio || (head && t->prio == p->prio)) {
			pos = &t->rt.run_list;
			break;
		}
	}
	list_add_tail(&p->rt.run_list, pos);
}

extern "C" void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	rt_list_insert(rq, p, flags & EQ_HEAD);
	p->rt.on_rq = 1;
	rq->rt.rt_nr_running++;
	add_nr_running(rq, 1);
}

extern "C" void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	(void)flags;
	list_del_init(&p->rt.run_list);
	p->rt.on_rq = 0;
	rq->rt.rt_nr_running--;
	sub_nr_running(rq, 1);
}

// The running task stays first in the list; a yield moves it behind the
// others of its priority.
extern "C" void yield_task_rt(struct rq *rq)
{
	struct task_struct *p = rq->curr;

	list_del_init(&p->rt.run_list);
	rt_list_insert(rq, p, false);
}

extern "C" void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags)
{
	(void)flags;
	if (p->prio < rq->curr->prio)
		resched_curr(rq);
}

extern "C" struct task_struct *pick_task_rt(struct rq *rq)
{
	if (list_empty(&rq->rt.tasks))
		return nullptr;
	return list_first_entry(&rq->rt.tasks, struct task_struct, rt.run_list);
}

extern "C" void set_next_task_rt(struct rq *rq, struct task_struct *p, bool first)
{
	(void)rq;
	(void)p;
	(void)first;
}

extern "C" struct task_struct *pick_next_task_rt(struct rq *rq)
{
	struct task_struct *p = pick_task_rt(rq);

	if (p)
		set_next_task_rt(rq, p, true);
	return p;
}

extern "C" void put_prev_task_rt(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

extern "C" int balance_rt(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	(void)rf;
	return rq->rt.rt_nr_running != 0;
}

extern "C" int select_task_rq_rt(struct task_struct *p, int cpu, int flags)
{
	(void)flags;
	return cpu >= 0 ? cpu : (int)task_cpu(p);
}

extern "C" void task_tick_rt(struct rq *rq, struct task_struct *p, int queued)
{
	(void)rq;
	(void)p;
	(void)queued;
}

extern "C" void switched_to_rt(struct rq *rq, struct task_struct *p)
{
	if (task_on_rq_queued(p) && rq->curr != p && p->prio < rq->curr->prio)
		resched_curr(rq);
}

extern "C" void update_curr_rt(struct rq *rq) { (void)rq; }
