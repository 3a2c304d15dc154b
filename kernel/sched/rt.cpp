/*
 * The real-time class: FIFO and round-robin tasks, and tasks boosted into
 * the real-time range, on one priority array per CPU.
 *
 * TODO: runtime throttling, push/pull across CPUs and the CPU priority map
 * come with their code. Until then the runtime is unlimited (a spinning
 * FIFO task owns its CPU), the class keeps every task where it is and
 * never finds another CPU for it.
 */
#include "sched.h"
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/jiffies.h>
#include <telvo/mutex.h>
#include <telvo/sched/signal.h>
#include <telvo/sysctl.h>

#define RR_TIMESLICE (100 * HZ / 1000)

extern "C" {
int sched_rr_timeslice = RR_TIMESLICE;
int sysctl_sched_rr_timeslice = (1000 / HZ) * RR_TIMESLICE;
}

DEFINE_PER_CPU(cpumask_t, local_cpu_mask);

static inline struct task_struct *rt_task_of(struct sched_rt_entity *rt_se)
{
	return container_of(rt_se, struct task_struct, rt);
}

static inline struct rq *rq_of_rt_rq(struct rt_rq *rt_rq) { return container_of(rt_rq, struct rq, rt); }

static inline bool on_rt_rq(const struct sched_rt_entity *rt_se) { return rt_se->on_rq; }

// TODO: throttling sets this once the bandwidth code exists.
static inline bool rt_rq_throttled(const struct rt_rq *rt_rq) { return rt_rq->rt_throttled; }

static inline bool sched_rt_runnable(const struct rq *rq) { return rq->rt.rt_queued > 0; }

static inline void rt_set_bit(struct rt_prio_array *array, int idx)
{
	array->bitmap[idx / 32] |= 1u << (idx % 32);
}

static inline void rt_clear_bit(struct rt_prio_array *array, int idx)
{
	array->bitmap[idx / 32] &= ~(1u << (idx % 32));
}

// The most important non-empty priority, or MAX_RT_PRIO when none: the
// stop mark ends the search in the last word.
static inline int sched_find_first_bit(const u32 *bitmap)
{
	for (int w = 0; w < RT_BITMAP_WORDS; w++) {
		if (bitmap[w])
			return w * 32 + __builtin_ctz(bitmap[w]);
	}
	return MAX_RT_PRIO;
}

// A priority outside the array would index past it; such a task is
// reported and kept on the least important list.
static inline int rt_queue_index(int prio)
{
	if (prio < 0)
		return 0;
	return prio < MAX_RT_PRIO ? prio : MAX_RT_PRIO - 1;
}

extern "C" void init_rt_rq(struct rt_rq *rt_rq)
{
	struct rt_prio_array *array = &rt_rq->active;

	for (int i = 0; i < MAX_RT_PRIO; i++)
		INIT_LIST_HEAD(array->queue + i);
	for (int w = 0; w < RT_BITMAP_WORDS; w++)
		array->bitmap[w] = 0;
	rt_set_bit(array, MAX_RT_PRIO);
	rt_rq->rt_nr_running = 0;
	rt_rq->rr_nr_running = 0;
	rt_rq->highest_prio.curr = MAX_RT_PRIO - 1;
	rt_rq->highest_prio.next = MAX_RT_PRIO - 1;
	rt_rq->rt_nr_migratory = 0;
	rt_rq->rt_nr_total = 0;
	rt_rq->overloaded = 0;
	plist_head_init(&rt_rq->pushable_tasks);
	rt_rq->rt_queued = 0;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	// TODO: start-up copies the default runtime once throttling exists.
	rt_rq->rt_runtime = RUNTIME_INF;
	raw_spin_lock_init(&rt_rq->rt_runtime_lock);
}

extern "C" void init_sched_rt_class(void)
{
	unsigned int i;

	for_each_possible_cpu(i)
		cpumask_clear(&per_cpu(local_cpu_mask, i));
}

/* Counting. */

// TODO: publishing the priority in the CPU priority map (cpupri_set) and
// the overload mask come with push/pull.
static void inc_rt_prio(struct rt_rq *rt_rq, int prio)
{
	if (prio < rt_rq->highest_prio.curr)
		rt_rq->highest_prio.curr = prio;
}

static void dec_rt_prio(struct rt_rq *rt_rq, int prio)
{
	if (rt_rq->rt_nr_running) {
		WARN_ON_ONCE(prio < rt_rq->highest_prio.curr);
		if (prio == rt_rq->highest_prio.curr)
			rt_rq->highest_prio.curr = sched_find_first_bit(rt_rq->active.bitmap);
	} else {
		rt_rq->highest_prio.curr = MAX_RT_PRIO - 1;
	}
}

static void update_rt_migration(struct rt_rq *rt_rq)
{
	rt_rq->overloaded = rt_rq->rt_nr_migratory && rt_rq->rt_nr_total > 1;
}

static void inc_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	struct task_struct *p = rt_task_of(rt_se);

	WARN_ON(!rt_prio(p->prio));
	rt_rq->rt_nr_running++;
	if (p->policy == SCHED_RR)
		rt_rq->rr_nr_running++;
	inc_rt_prio(rt_rq, p->prio);
	rt_rq->rt_nr_total++;
	if (p->nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory++;
	update_rt_migration(rt_rq);
}

static void dec_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	struct task_struct *p = rt_task_of(rt_se);

	WARN_ON(!rt_prio(p->prio));
	if (WARN_ON(!rt_rq->rt_nr_running))
		return;
	rt_rq->rt_nr_running--;
	if (p->policy == SCHED_RR)
		rt_rq->rr_nr_running--;
	dec_rt_prio(rt_rq, p->prio);
	rt_rq->rt_nr_total--;
	if (p->nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory--;
	update_rt_migration(rt_rq);
}

/* The top-level count in nr_running. */

static void dequeue_top_rt_rq(struct rt_rq *rt_rq, unsigned int count)
{
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (!rt_rq->rt_queued)
		return;
	WARN_ON_ONCE(!rq->nr_running);
	sub_nr_running(rq, count);
	rt_rq->rt_queued = 0;
}

// TODO: the frequency-update hook (flags 0) comes with the CPU-frequency code.
static void enqueue_top_rt_rq(struct rt_rq *rt_rq)
{
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (rt_rq->rt_queued || rt_rq_throttled(rt_rq))
		return;
	if (rt_rq->rt_nr_running) {
		add_nr_running(rq, rt_rq->rt_nr_running);
		rt_rq->rt_queued = 1;
	}
}

/* Queueing. */

// Save without move keeps the entity where it is on its list.
static inline bool move_entity(unsigned int flags)
{
	return (flags & (DQ_SAVE | DQ_MOVE)) != DQ_SAVE;
}

static void __enqueue_rt_entity(struct rt_rq *rt_rq, struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_prio_array *array = &rt_rq->active;
	int idx = rt_queue_index(rt_task_of(rt_se)->prio);
	struct list_head *queue = array->queue + idx;

	if (move_entity(flags)) {
		WARN_ON_ONCE(rt_se->on_list);
		if (flags & EQ_HEAD)
			list_add(&rt_se->run_list, queue);
		else
			list_add_tail(&rt_se->run_list, queue);
		rt_set_bit(array, idx);
		rt_se->on_list = 1;
	}
	rt_se->on_rq = 1;
	inc_rt_tasks(rt_se, rt_rq);
}

static void __delist_rt_entity(struct sched_rt_entity *rt_se, struct rt_prio_array *array)
{
	int idx = rt_queue_index(rt_task_of(rt_se)->prio);

	list_del_init(&rt_se->run_list);
	if (list_empty(array->queue + idx))
		rt_clear_bit(array, idx);
	rt_se->on_list = 0;
}

static void __dequeue_rt_entity(struct rt_rq *rt_rq, struct sched_rt_entity *rt_se, unsigned int flags)
{
	if (move_entity(flags)) {
		WARN_ON_ONCE(!rt_se->on_list);
		__delist_rt_entity(rt_se, &rt_rq->active);
	}
	rt_se->on_rq = 0;
	dec_rt_tasks(rt_se, rt_rq);
}

// The entity stack of a task is the task's own entity alone: take its
// queue's count off the run queue and the entity off the queue.
static void dequeue_rt_stack(struct rt_rq *rt_rq, struct sched_rt_entity *rt_se, unsigned int flags)
{
	unsigned int rt_nr_running = rt_rq->rt_nr_running;

	rt_se->back = nullptr;
	if (on_rt_rq(rt_se))
		__dequeue_rt_entity(rt_rq, rt_se, flags);
	dequeue_top_rt_rq(rt_rq, rt_nr_running);
}

static void enqueue_rt_entity(struct rt_rq *rt_rq, struct sched_rt_entity *rt_se, unsigned int flags)
{
	dequeue_rt_stack(rt_rq, rt_se, flags);
	__enqueue_rt_entity(rt_rq, rt_se, flags);
	enqueue_top_rt_rq(rt_rq);
}

static void dequeue_rt_entity(struct rt_rq *rt_rq, struct sched_rt_entity *rt_se, unsigned int flags)
{
	dequeue_rt_stack(rt_rq, rt_se, flags);
	enqueue_top_rt_rq(rt_rq);
}

// TODO: the schedstat wait, sleep and block records come with statistics;
// the pushable list with push/pull.
extern "C" void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_rt_entity *rt_se = &p->rt;

	if (flags & EQ_WAKEUP)
		rt_se->timeout = 0;
	enqueue_rt_entity(&rq->rt, rt_se, (unsigned int)flags);
}

extern "C" void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	update_curr_rt(rq);
	dequeue_rt_entity(&rq->rt, &p->rt, (unsigned int)flags);
}

// To the head or the tail of its priority's list, if it is queued.
static void requeue_task_rt(struct rq *rq, struct task_struct *p, bool head)
{
	struct sched_rt_entity *rt_se = &p->rt;

	if (!on_rt_rq(rt_se))
		return;
	struct list_head *queue = rq->rt.active.queue + rt_queue_index(p->prio);
	if (head)
		list_move(&rt_se->run_list, queue);
	else
		list_move_tail(&rt_se->run_list, queue);
}

extern "C" void yield_task_rt(struct rq *rq)
{
	requeue_task_rt(rq, rq->curr, false);
}

/* Preemption. */

// TODO: the CPU priority map (cpupri_find); on one CPU there is never
// another CPU for a task.
static bool rt_find_other_cpu(struct task_struct *p)
{
	(void)p;
	return false;
}

/*
 * An equal-priority wake-up preempts only when the current task can go
 * elsewhere and the woken one cannot: the woken task then runs first and
 * push moves the current one away.
 */
static void check_preempt_equal_prio(struct rq *rq, struct task_struct *p)
{
	if (rq->curr->nr_cpus_allowed == 1 || !rt_find_other_cpu(rq->curr))
		return;
	if (p->nr_cpus_allowed != 1 && rt_find_other_cpu(p))
		return;
	requeue_task_rt(rq, p, true);
	resched_curr(rq);
}

extern "C" void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags)
{
	(void)flags;
	if (p->prio < rq->curr->prio) {
		resched_curr(rq);
		return;
	}
	if (p->prio == rq->curr->prio && !test_tsk_need_resched(rq->curr))
		check_preempt_equal_prio(rq, p);
}

/* Picking. */

static struct sched_rt_entity *pick_next_rt_entity(struct rt_rq *rt_rq)
{
	struct rt_prio_array *array = &rt_rq->active;
	int idx = sched_find_first_bit(array->bitmap);

	if (idx >= MAX_RT_PRIO)
		return nullptr;
	struct list_head *queue = array->queue + idx;
	if (WARN_ONCE(list_empty(queue), "list_empty(queue)\n"))
		return nullptr;
	return list_first_entry(queue, struct sched_rt_entity, run_list);
}

extern "C" struct task_struct *pick_task_rt(struct rq *rq)
{
	if (!sched_rt_runnable(rq))
		return nullptr;
	struct sched_rt_entity *rt_se = pick_next_rt_entity(&rq->rt);
	return rt_se ? rt_task_of(rt_se) : nullptr;
}

// TODO: the real-time utilisation signal, the pushable list and the push
// callback come with load tracking and push/pull.
extern "C" void set_next_task_rt(struct rq *rq, struct task_struct *p, bool first)
{
	(void)first;
	p->se.exec_start = rq_clock_task(rq);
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
	(void)p;
	update_curr_rt(rq);
}

// TODO: pulling from overloaded CPUs. On one CPU nothing is pulled: the
// answer is whether a class at or above this one has a task.
extern "C" int balance_rt(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	(void)rf;
	return (rq->stop && task_on_rq_queued(rq->stop)) || rq->dl.dl_nr_running > 0 || sched_rt_runnable(rq);
}

// TODO: the lowest-priority CPU search of push/pull.
extern "C" int select_task_rq_rt(struct task_struct *p, int cpu, int flags)
{
	(void)flags;
	return cpu >= 0 ? cpu : (int)task_cpu(p);
}

// TODO: pushing away the tasks a wake-up could not run here.
extern "C" void task_woken_rt(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

// TODO: the bandwidth and CPU-priority bookkeeping of a CPU going on- or
// off-line.
extern "C" void rq_online_rt(struct rq *rq) { (void)rq; }
extern "C" void rq_offline_rt(struct rq *rq) { (void)rq; }

// TODO: push/pull's search for a run queue to push a task to.
extern "C" struct rq *find_lock_lowest_rq(struct task_struct *task, struct rq *rq)
{
	(void)task;
	(void)rq;
	return nullptr;
}

/* Accounting. */

// TODO: the thread-group CPU-timer sum, cpuacct and the control-group
// charges; the bandwidth check once the runtime can be limited.
extern "C" void update_curr_rt(struct rq *rq)
{
	struct task_struct *curr = rq->curr;

	if (curr->sched_class != &rt_sched_class)
		return;
	u64 now = rq_clock_task(rq);
	s64 delta = (s64)(now - curr->se.exec_start);
	if (delta <= 0)
		return;
	curr->se.sum_exec_runtime += (u64)delta;
	curr->se.exec_start = now;
}

// Ticks of the real-time CPU-time limit, rounded up: the watchdog forces
// the CPU-timer expiry once a task ran longer without sleeping.
static void watchdog(struct rq *rq, struct task_struct *p)
{
	unsigned long soft = task_rlimit(p, RLIMIT_RTTIME);
	unsigned long hard = task_rlimit_max(p, RLIMIT_RTTIME);

	(void)rq;
	if (soft == RLIM_INFINITY)
		return;
	if (p->rt.watchdog_stamp != jiffies) {
		p->rt.timeout++;
		p->rt.watchdog_stamp = jiffies;
	}
	unsigned long limit = soft < hard ? soft : hard;
	unsigned long next = limit / (1000000 / HZ) + (limit % (1000000 / HZ) != 0);
	// The scheduler-clock expiry: the CPU-timer code applies the limit.
	if (p->rt.timeout > next)
		p->posix_cputimers.expiries[2] = p->se.sum_exec_runtime;
}

extern "C" void task_tick_rt(struct rq *rq, struct task_struct *p, int queued)
{
	struct sched_rt_entity *rt_se = &p->rt;

	(void)queued;
	update_curr_rt(rq);
	watchdog(rq, p);
	if (p->policy != SCHED_RR)
		return;
	if (--rt_se->time_slice)
		return;
	rt_se->time_slice = (unsigned int)READ_ONCE(sched_rr_timeslice);
	// Alone at its priority, it just carries on with a fresh slice.
	if (rt_se->run_list.prev != rt_se->run_list.next) {
		requeue_task_rt(rq, p, false);
		resched_curr(rq);
	}
}

/* Priority and class changes. */

// TODO: the pull callback when the running task's priority weakens.
extern "C" void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)oldprio;
	if (!task_on_rq_queued(p))
		return;
	if (task_current(rq, p)) {
		if (p->prio > rq->rt.highest_prio.curr)
			resched_curr(rq);
	} else if (p->prio < rq->curr->prio) {
		resched_curr(rq);
	}
}

// TODO: the push callback for an overloaded queue and the utilisation
// signal of the running task.
extern "C" void switched_to_rt(struct rq *rq, struct task_struct *p)
{
	if (task_current(rq, p))
		return;
	if (task_on_rq_queued(p) && p->prio < rq->curr->prio && cpu_online((unsigned int)cpu_of(rq)))
		resched_curr(rq);
}

// TODO: the pull callback once no real-time task is left here.
extern "C" void switched_from_rt(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

extern "C" unsigned int get_rr_interval_rt(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	return p->policy == SCHED_RR ? (unsigned int)READ_ONCE(sched_rr_timeslice) : 0;
}

/* The round-robin slice sysctl. */

static DEFINE_MUTEX(rr_timeslice_mutex);

extern "C" int sched_rr_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	mutex_lock(&rr_timeslice_mutex);
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		int ms = READ_ONCE(sysctl_sched_rr_timeslice);

		WRITE_ONCE(sched_rr_timeslice, ms <= 0 ? RR_TIMESLICE : (int)msecs_to_jiffies((unsigned int)ms));
		if (ms <= 0)
			WRITE_ONCE(sysctl_sched_rr_timeslice, (1000 / HZ) * RR_TIMESLICE);
	}
	mutex_unlock(&rr_timeslice_mutex);
	return ret;
}

static struct ctl_table sched_rt_sysctls[] = {
	{
		.procname = "sched_rr_timeslice_ms",
		.data = &sysctl_sched_rr_timeslice,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = sched_rr_handler,
	},
	{},
};

static int __init sched_rt_sysctl_init(void)
{
	register_sysctl_init("kernel", sched_rt_sysctls);
	return 0;
}
late_initcall(sched_rt_sysctl_init);
