/*
 * The fair class: normal, batch and idle-policy tasks share the CPU by
 * weight. Each entity's virtual runtime grows inversely to its weight and
 * the entity furthest behind runs next, bent by the buddy hints and kept
 * from switching more often than the minimal slice. Reschedules the class
 * asks for on its own account are lazy.
 *
 * TODO: load tracking updates nothing yet; group scheduling and bandwidth
 * control know only the root queue, never throttled; wake placement keeps
 * the previous CPU and balancing pulls nothing.
 */
#include "sched.h"
#include <telvo/rbtree.h>
#include <telvo/sysctl.h>
#include <telvo/init.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/cpumask.h>
#include <telvo/jiffies.h>
#include <telvo/time64.h>

extern "C" {
unsigned int sysctl_sched_latency = 6000000U;
unsigned int normalized_sysctl_sched_latency = 6000000U;
unsigned int sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
unsigned int sysctl_sched_min_granularity = 750000U;
unsigned int normalized_sysctl_sched_min_granularity = 750000U;
unsigned int sysctl_sched_idle_min_granularity = 750000U;
unsigned int sched_nr_latency = 8;
unsigned int sysctl_sched_wakeup_granularity = 1000000U;
unsigned int normalized_sysctl_sched_wakeup_granularity = 1000000U;
int sysctl_sched_child_runs_first;
// Microseconds of runtime a queue takes from its group's pool at a time.
int sysctl_sched_cfs_bandwidth_slice = 5000;
}

#define WMULT_CONST (~0U)
#define WMULT_SHIFT 32
// Beyond this a sleeper's old vruntime may not compare: 2^63 / NICE_0_LOAD.
#define LONG_SLEEP_NS ((1ULL << 63) / NICE_0_LOAD)

/* Weight arithmetic. */

static inline void update_load_add(struct load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}

static inline void update_load_sub(struct load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}

static inline void update_load_set(struct load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->inv_weight = 0;
}

static void __update_inv_weight(struct load_weight *lw)
{
	if (likely(lw->inv_weight))
		return;
	if (unlikely(!lw->weight))
		lw->inv_weight = WMULT_CONST;
	else
		lw->inv_weight = (u32)(WMULT_CONST / lw->weight);
}

// (a * mul) >> shift over 96 bits, from 32-bit halves.
static inline u64 mul_u64_u32_shr(u64 a, u32 mul, unsigned int shift)
{
	u32 ah = (u32)(a >> 32), al = (u32)a;
	u64 ret = ((u64)al * mul) >> shift;

	if (ah)
		ret += ((u64)ah * mul) << (32 - shift);
	return ret;
}

// delta * weight / lw->weight by the cached inverse: no division.
extern "C" u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw)
{
	unsigned int shift = WMULT_SHIFT;

	__update_inv_weight(lw);
	u64 fact = (u64)(u32)weight * lw->inv_weight;
	u32 hi = (u32)(fact >> 32);
	if (unlikely(hi)) {
		int fs = fls(hi);

		shift -= (unsigned int)fs;
		fact >>= fs;
	}
	return mul_u64_u32_shr(delta_exec, (u32)fact, shift);
}

static inline u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (unlikely(se->load.weight != NICE_0_LOAD))
		delta = __calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

/* Entities and queues. Only the root queue exists: parent is always null. */

#define for_each_sched_entity(se) for (; se; se = se->parent)

static inline struct rq *rq_of(struct cfs_rq *cfs_rq) { return container_of(cfs_rq, struct rq, cfs); }
static inline bool entity_is_task(const struct sched_entity *se) { return !se->my_q; }
static inline struct task_struct *task_of(struct sched_entity *se)
{
	WARN_ONCE(!entity_is_task(se), "!entity_is_task(se)\n");
	return container_of(se, struct task_struct, se);
}
static inline struct cfs_rq *cfs_rq_of(struct sched_entity *se) { return se->cfs_rq; }
static inline struct cfs_rq *task_cfs_rq(struct task_struct *p) { return p->se.cfs_rq; }
static inline struct cfs_rq *group_cfs_rq(struct sched_entity *se) { return se->my_q; }
static inline bool task_has_idle_policy(const struct task_struct *p) { return p->policy == SCHED_IDLE; }
// TODO: idle groups come with group scheduling.
static inline bool se_is_idle(struct sched_entity *se)
{
	return entity_is_task(se) && task_has_idle_policy(task_of(se));
}
static inline bool sched_idle_cfs_rq(struct cfs_rq *cfs_rq)
{
	return cfs_rq->nr_running && cfs_rq->nr_running == cfs_rq->idle_nr_running;
}
static inline bool sched_idle_rq(struct rq *rq)
{
	return rq->nr_running && rq->nr_running == rq->cfs.idle_h_nr_running;
}

static inline void find_matching_se(struct sched_entity **se, struct sched_entity **pse)
{
	while ((*se)->depth > (*pse)->depth)
		*se = (*se)->parent;
	while ((*pse)->depth > (*se)->depth)
		*pse = (*pse)->parent;
	while (*se && *pse && cfs_rq_of(*se) != cfs_rq_of(*pse)) {
		*se = (*se)->parent;
		*pse = (*pse)->parent;
	}
}

/*
 * TODO: load tracking (averages, estimated utilisation, idle clocks) comes
 * with its own code; until then these update nothing.
 */
#define LOAD_UPDATE_TG 0x1
#define LOAD_DO_ATTACH 0x4
#define LOAD_DO_DETACH 0x8
static inline void update_load_avg(struct cfs_rq *, struct sched_entity *, int) {}
static inline void update_cfs_group(struct sched_entity *) {}
static inline void util_est_enqueue(struct cfs_rq *, struct task_struct *) {}
static inline void util_est_dequeue(struct cfs_rq *, struct task_struct *) {}
static inline void util_est_update(struct cfs_rq *, struct task_struct *, bool) {}
static inline void update_idle_cfs_rq_clock_pelt(struct cfs_rq *) {}
static inline void attach_entity_cfs_rq(struct sched_entity *) {}
static inline void detach_entity_cfs_rq(struct sched_entity *) {}

/*
 * TODO: bandwidth control comes with its own code; the root queue is never
 * throttled and charges nothing.
 */
static inline void account_cfs_rq_runtime(struct cfs_rq *, u64) {}
static inline bool check_cfs_rq_runtime(struct cfs_rq *) { return false; }
static inline void check_enqueue_throttle(struct cfs_rq *) {}
static inline void return_cfs_rq_runtime(struct cfs_rq *) {}
static inline bool cfs_rq_throttled(struct cfs_rq *) { return false; }
static inline bool throttled_hierarchy(struct cfs_rq *) { return false; }

// TODO: new-idle balancing comes with load balancing; nothing is pulled.
static int newidle_balance(struct rq *rq, struct rq_flags *rf)
{
	(void)rq;
	(void)rf;
	return 0;
}

// TODO: the high-resolution slice tick needs the high-resolution timers.
static inline bool hrtick_enabled_fair(struct rq *rq)
{
	(void)rq;
	return false;
}

/* Virtual time. */

static inline u64 max_vruntime(u64 max, u64 vruntime)
{
	if ((s64)(vruntime - max) > 0)
		max = vruntime;
	return max;
}

static inline u64 min_vruntime(u64 min, u64 vruntime)
{
	if ((s64)(vruntime - min) < 0)
		min = vruntime;
	return min;
}

static inline bool entity_before(const struct sched_entity *a, const struct sched_entity *b)
{
	return (s64)(a->vruntime - b->vruntime) < 0;
}

#define __node_2_se(node) rb_entry((node), struct sched_entity, run_node)

static bool __entity_less(struct rb_node *a, const struct rb_node *b)
{
	return entity_before(__node_2_se(a), __node_2_se(b));
}

extern "C" void update_min_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	struct rb_node *leftmost = rb_first_cached(&cfs_rq->tasks_timeline);
	u64 vruntime = cfs_rq->min_vruntime;

	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = nullptr;
	}
	if (leftmost) {
		struct sched_entity *se = __node_2_se(leftmost);

		if (!curr)
			vruntime = se->vruntime;
		else
			vruntime = min_vruntime(vruntime, se->vruntime);
	}
	u64 v = max_vruntime(cfs_rq->min_vruntime, vruntime);
	WRITE_ONCE(cfs_rq->min_vruntime, v);
	// Lock-free readers re-read until the two agree.
	smp_wmb();
	WRITE_ONCE(cfs_rq->min_vruntime_copy, v);
}

// A remote queue's floor without its lock.
static u64 cfs_rq_min_vruntime_lockless(struct cfs_rq *cfs_rq)
{
	u64 copy, v;

	do {
		copy = READ_ONCE(cfs_rq->min_vruntime_copy);
		smp_rmb();
		v = READ_ONCE(cfs_rq->min_vruntime);
	} while (v != copy);
	return v;
}

static void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_add_cached(&se->run_node, &cfs_rq->tasks_timeline, __entity_less);
}

static void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_erase_cached(&se->run_node, &cfs_rq->tasks_timeline);
}

extern "C" struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *left = rb_first_cached(&cfs_rq->tasks_timeline);

	return left ? __node_2_se(left) : nullptr;
}

static struct sched_entity *__pick_next_entity(struct sched_entity *se)
{
	struct rb_node *next = rb_next(&se->run_node);

	return next ? __node_2_se(next) : nullptr;
}

extern "C" struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *last = rb_last(&cfs_rq->tasks_timeline.rb_root);

	return last ? __node_2_se(last) : nullptr;
}

/* Tunables. */

static unsigned int get_update_sysctl_factor(void)
{
	unsigned int cpus = num_online_cpus();

	if (cpus > 8)
		cpus = 8;
	switch (sysctl_sched_tunable_scaling) {
	case SCHED_TUNABLESCALING_NONE:
		return 1;
	case SCHED_TUNABLESCALING_LINEAR:
		return cpus;
	case SCHED_TUNABLESCALING_LOG:
	default:
		return 1 + (unsigned int)(fls(cpus) - 1);
	}
}

static void update_sysctl(void)
{
	unsigned int factor = get_update_sysctl_factor();

	sysctl_sched_latency = factor * normalized_sysctl_sched_latency;
	sysctl_sched_min_granularity = factor * normalized_sysctl_sched_min_granularity;
	sysctl_sched_wakeup_granularity = factor * normalized_sysctl_sched_wakeup_granularity;
}

extern "C" void sched_init_granularity(void) { update_sysctl(); }

extern "C" int sched_update_scaling(void)
{
	unsigned int factor = get_update_sysctl_factor();

	sched_nr_latency = DIV_ROUND_UP(sysctl_sched_latency, sysctl_sched_min_granularity);
	normalized_sysctl_sched_latency = sysctl_sched_latency / factor;
	normalized_sysctl_sched_min_granularity = sysctl_sched_min_granularity / factor;
	normalized_sysctl_sched_wakeup_granularity = sysctl_sched_wakeup_granularity / factor;
	return 0;
}

static const int sysctl_bandwidth_slice_min = 1;

constinit struct ctl_table sched_fair_sysctls[] = {
	{ "sched_child_runs_first", &sysctl_sched_child_runs_first, sizeof(int), 0644, proc_dointvec_minmax,
	  nullptr, nullptr },
	{ "sched_cfs_bandwidth_slice_us", &sysctl_sched_cfs_bandwidth_slice, sizeof(int), 0644,
	  proc_dointvec_minmax, const_cast<int *>(&sysctl_bandwidth_slice_min), nullptr },
	{},
};

static int __init sched_fair_sysctl_init(void)
{
	register_sysctl_init("kernel", sched_fair_sysctls);
	return 0;
}
late_initcall(sched_fair_sysctl_init);

/* Period and slice. */

static u64 __sched_period(unsigned long nr_running)
{
	if (unlikely(nr_running > sched_nr_latency))
		return (u64)nr_running * sysctl_sched_min_granularity;
	return sysctl_sched_latency;
}

extern "C" u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned int nr_running = cfs_rq->nr_running;
	struct sched_entity *init_se = se;

	if (sched_feat(ALT_PERIOD))
		nr_running = rq_of(cfs_rq)->cfs.h_nr_running;
	u64 slice = __sched_period(nr_running + !se->on_rq);

	for_each_sched_entity(se) {
		struct cfs_rq *qcfs_rq = cfs_rq_of(se);
		struct load_weight *load = &qcfs_rq->load;
		struct load_weight lw;

		if (unlikely(!se->on_rq)) {
			lw = qcfs_rq->load;
			update_load_add(&lw, se->load.weight);
			load = &lw;
		}
		slice = __calc_delta(slice, se->load.weight, load);
	}
	if (sched_feat(BASE_SLICE)) {
		u64 min_gran;

		if (se_is_idle(init_se) && !sched_idle_cfs_rq(cfs_rq))
			min_gran = sysctl_sched_idle_min_granularity;
		else
			min_gran = sysctl_sched_min_granularity;
		if (slice < min_gran)
			slice = min_gran;
	}
	return slice;
}

static u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return calc_delta_fair(sched_slice(cfs_rq, se), se);
}

/* Runtime accounting. */

extern "C" void update_curr(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;

	if (unlikely(!curr))
		return;
	u64 now = rq_clock_task(rq_of(cfs_rq));
	s64 delta_exec = (s64)(now - curr->exec_start);
	if (unlikely(delta_exec <= 0))
		return;
	curr->exec_start = now;
	// TODO: the statistics maxima and exec_clock when statistics are on.
	curr->sum_exec_runtime += (u64)delta_exec;
	curr->vruntime += calc_delta_fair((u64)delta_exec, curr);
	update_min_vruntime(cfs_rq);
	// TODO: the runtime tracepoint and the cgroup and thread-group CPU
	// time charges come with their subsystems.
	account_cfs_rq_runtime(cfs_rq, (u64)delta_exec);
}

extern "C" void update_curr_fair(struct rq *rq) { update_curr(task_cfs_rq(rq->curr)); }

/* Placement. */

// A clock not ahead of exec_start (just after a migration) is no sleep.
static bool entity_is_long_sleeper(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (!se->exec_start)
		return false;
	u64 now = rq_clock_task(rq_of(cfs_rq));
	if ((s64)(now - se->exec_start) <= 0)
		return false;
	return now - se->exec_start > LONG_SLEEP_NS;
}

extern "C" void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial)
{
	u64 vruntime = cfs_rq->min_vruntime;

	// A new task starts one virtual slice behind the floor, so that
	// forking cannot take the CPU.
	if (initial && sched_feat(START_DEBIT))
		vruntime += sched_vslice(cfs_rq, se);
	// A sleeper gets a bounded credit.
	if (!initial) {
		unsigned long thresh = se_is_idle(se) ? sysctl_sched_min_granularity : sysctl_sched_latency;

		if (sched_feat(GENTLE_FAIR_SLEEPERS))
			thresh >>= 1;
		vruntime -= thresh;
	}
	if (entity_is_long_sleeper(cfs_rq, se))
		se->vruntime = vruntime;
	else
		se->vruntime = max_vruntime(se->vruntime, vruntime);
}

static void check_spread(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	// TODO: counted only with statistics on, which come later.
	(void)cfs_rq;
	(void)se;
}

/* Enqueue and dequeue. */

static void account_entity_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_add(&se->group_node, &rq_of(cfs_rq)->cfs_tasks);
	cfs_rq->nr_running++;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running++;
}

static void account_entity_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_del_init(&se->group_node);
	cfs_rq->nr_running--;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running--;
}

static void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	bool renorm = !(flags & EQ_WAKEUP) || (flags & EQ_MIGRATED);
	bool curr = cfs_rq->curr == se;

	// The current entity is placed against the floor before it moves.
	if (renorm && curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_curr(cfs_rq);
	if (renorm && !curr)
		se->vruntime += cfs_rq->min_vruntime;

	update_load_avg(cfs_rq, se, LOAD_UPDATE_TG | LOAD_DO_ATTACH);
	if (!entity_is_task(se))
		se->runnable_weight = group_cfs_rq(se)->h_nr_running;
	update_cfs_group(se);
	account_entity_enqueue(cfs_rq, se);

	if (flags & EQ_WAKEUP)
		place_entity(cfs_rq, se, 0);
	if (flags & EQ_MIGRATED)
		se->exec_start = 0;
	// TODO: wait and sleep statistics come with the statistics.
	check_spread(cfs_rq, se);
	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;
	if (cfs_rq->nr_running == 1)
		check_enqueue_throttle(cfs_rq);
}

// Drops se as the queue's buddy of one kind (last, next or skip), up the
// hierarchy while it is that buddy.
static void __clear_buddy(struct sched_entity *se, struct sched_entity *cfs_rq::*buddy)
{
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		if (cfs_rq->*buddy != se)
			break;
		cfs_rq->*buddy = nullptr;
	}
}

static void clear_buddies(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->last == se)
		__clear_buddy(se, &cfs_rq::last);
	if (cfs_rq->next == se)
		__clear_buddy(se, &cfs_rq::next);
	if (cfs_rq->skip == se)
		__clear_buddy(se, &cfs_rq::skip);
}

static void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	int action = LOAD_UPDATE_TG;

	update_curr(cfs_rq);
	if (entity_is_task(se) && task_on_rq_migrating(task_of(se)))
		action |= LOAD_DO_DETACH;
	update_load_avg(cfs_rq, se, action);
	if (!entity_is_task(se))
		se->runnable_weight = group_cfs_rq(se)->h_nr_running;
	// TODO: wait and sleep statistics come with the statistics.
	clear_buddies(cfs_rq, se);
	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);

	// Off the queue the vruntime is kept relative to the floor, unless
	// the task sleeps: its wake-up placement uses the absolute value.
	if (!(flags & DQ_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;
	return_cfs_rq_runtime(cfs_rq);
	update_cfs_group(se);
	// A save without move is undone by the restoring enqueue: the floor
	// must not move under it.
	if ((flags & (DQ_SAVE | DQ_MOVE)) != DQ_SAVE)
		update_min_vruntime(cfs_rq);
	if (cfs_rq->nr_running == 0)
		update_idle_cfs_rq_clock_pelt(cfs_rq);
}

static void hrtick_start_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	WARN_ONCE(task_rq(p) != rq, "task_rq(p) != rq\n");
	if (rq->cfs.h_nr_running <= 1)
		return;
	u64 slice = sched_slice(cfs_rq, se);
	u64 ran = se->sum_exec_runtime - se->prev_sum_exec_runtime;
	s64 delta = (s64)(slice - ran);
	if (delta < 0) {
		if (task_current(rq, p))
			resched_curr_lazy(rq);
		return;
	}
	hrtick_start(rq, (u64)delta);
}

static void hrtick_update(struct rq *rq)
{
	struct task_struct *curr = rq->curr;

	if (!hrtick_enabled_fair(rq) || curr->sched_class != &fair_sched_class)
		return;
	if (cfs_rq_of(&curr->se)->nr_running < sched_nr_latency)
		hrtick_start_fair(rq, curr);
}

extern "C" void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq;
	int idle_h_nr_running = task_has_idle_policy(p);

	util_est_enqueue(&rq->cfs, p);
	// TODO: the frequency hook's I/O-wait boost comes with frequency scaling.
	for_each_sched_entity(se) {
		if (se->on_rq)
			break;
		cfs_rq = cfs_rq_of(se);
		enqueue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += (unsigned int)idle_h_nr_running;
		if (cfs_rq_throttled(cfs_rq))
			goto enqueue_throttle;
		flags = EQ_WAKEUP;
	}
	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, LOAD_UPDATE_TG);
		if (!entity_is_task(se))
			se->runnable_weight = group_cfs_rq(se)->h_nr_running;
		update_cfs_group(se);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += (unsigned int)idle_h_nr_running;
		if (cfs_rq_throttled(cfs_rq))
			goto enqueue_throttle;
	}
	add_nr_running(rq, 1);
	// TODO: the over-utilised state comes with energy-aware scheduling.
enqueue_throttle:
	// TODO: the leaf-queue list check comes with group scheduling.
	hrtick_update(rq);
}

static void set_next_buddy(struct sched_entity *se);

extern "C" void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq;
	bool task_sleep = flags & DQ_SLEEP;
	int idle_h_nr_running = task_has_idle_policy(p);
	bool was_sched_idle = sched_idle_rq(rq);

	util_est_dequeue(&rq->cfs, p);
	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		dequeue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= (unsigned int)idle_h_nr_running;
		if (cfs_rq_throttled(cfs_rq))
			goto dequeue_throttle;
		// The group keeps other entities: bias its next pick to it.
		if (cfs_rq->load.weight) {
			se = se->parent;
			if (task_sleep && se && !throttled_hierarchy(cfs_rq))
				set_next_buddy(se);
			break;
		}
		flags |= DQ_SLEEP;
	}
	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, LOAD_UPDATE_TG);
		if (!entity_is_task(se))
			se->runnable_weight = group_cfs_rq(se)->h_nr_running;
		update_cfs_group(se);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= (unsigned int)idle_h_nr_running;
		if (cfs_rq_throttled(cfs_rq))
			goto dequeue_throttle;
	}
	sub_nr_running(rq, 1);
	// TODO: the next balance time of a CPU left with only idle tasks
	// comes with load balancing.
	(void)was_sched_idle;
dequeue_throttle:
	util_est_update(&rq->cfs, p, task_sleep);
	hrtick_update(rq);
}

/* Buddies. */

static void set_last_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		if (WARN_ONCE(!se->on_rq, "!se->on_rq\n"))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->last = se;
	}
}

static void set_next_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		if (WARN_ONCE(!se->on_rq, "!se->on_rq\n"))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->next = se;
	}
}

static void set_skip_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se)
		cfs_rq_of(se)->skip = se;
}

/* Picking. */

static u64 wakeup_gran(struct sched_entity *se)
{
	// Scaled by the waking entity's weight: a heavier one needs less
	// virtual lead.
	return calc_delta_fair(sysctl_sched_wakeup_granularity, se);
}

// -1: curr is not ahead of se; 1: ahead by more than the granularity.
static int wakeup_preempt_entity(struct sched_entity *curr, struct sched_entity *se)
{
	s64 vdiff = (s64)(curr->vruntime - se->vruntime);

	if (vdiff <= 0)
		return -1;
	if ((u64)vdiff > wakeup_gran(se))
		return 1;
	return 0;
}

static struct sched_entity *pick_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	struct sched_entity *left = __pick_first_entity(cfs_rq);
	struct sched_entity *se;

	if (!left || (curr && entity_before(curr, left)))
		left = curr;
	se = left;

	// Avoid the yielder if another is close enough.
	if (cfs_rq->skip && cfs_rq->skip == se) {
		struct sched_entity *second;

		if (se == curr) {
			second = __pick_first_entity(cfs_rq);
		} else {
			second = __pick_next_entity(se);
			if (!second || (curr && entity_before(curr, second)))
				second = curr;
		}
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}
	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;
	else if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
	return se;
}

static void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	clear_buddies(cfs_rq, se);
	if (se->on_rq) {
		// TODO: the end of the wait statistics with the statistics.
		__dequeue_entity(cfs_rq, se);
		update_load_avg(cfs_rq, se, LOAD_UPDATE_TG);
	}
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	// TODO: slice_max with the statistics.
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

static void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	if (prev->on_rq)
		update_curr(cfs_rq);
	(void)check_cfs_rq_runtime(cfs_rq);
	check_spread(cfs_rq, prev);
	if (prev->on_rq) {
		__enqueue_entity(cfs_rq, prev);
		update_load_avg(cfs_rq, prev, 0);
	}
	cfs_rq->curr = nullptr;
}

extern "C" struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	struct cfs_rq *cfs_rq;
	struct sched_entity *se;
	struct task_struct *p;
	int new_tasks;

again:
	cfs_rq = &rq->cfs;
	if (!cfs_rq->h_nr_running)
		goto idle;
	if (!prev || prev->sched_class != &fair_sched_class)
		goto simple;

	// Walk down from the root, keeping prev's levels current until the
	// paths part.
	do {
		struct sched_entity *curr = cfs_rq->curr;

		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
			if (unlikely(check_cfs_rq_runtime(cfs_rq))) {
				cfs_rq = &rq->cfs;
				if (!cfs_rq->nr_running)
					goto idle;
				goto simple;
			}
		}
		se = pick_next_entity(cfs_rq, curr);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);

	p = task_of(se);
	if (prev != p) {
		struct sched_entity *pse = &prev->se;

		while (!(cfs_rq = cfs_rq_of(se), cfs_rq == cfs_rq_of(pse))) {
			int se_depth = se->depth;
			int pse_depth = pse->depth;

			if (se_depth <= pse_depth) {
				put_prev_entity(cfs_rq_of(pse), pse);
				pse = pse->parent;
			}
			if (se_depth >= pse_depth) {
				set_next_entity(cfs_rq_of(se), se);
				se = se->parent;
			}
		}
		put_prev_entity(cfs_rq, pse);
		set_next_entity(cfs_rq, se);
	}
	goto done;

simple:
	if (prev)
		prev->sched_class->put_prev_task(rq, prev);
	do {
		se = pick_next_entity(cfs_rq, nullptr);
		set_next_entity(cfs_rq, se);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	p = task_of(se);

done:
	list_move(&p->se.group_node, &rq->cfs_tasks);
	if (hrtick_enabled_fair(rq))
		hrtick_start_fair(rq, p);
	// TODO: the misfit state comes with load balancing.
	return p;

idle:
	if (!rf)
		return nullptr;
	new_tasks = newidle_balance(rq, rf);
	if (new_tasks < 0)
		return RETRY_TASK;
	if (new_tasks > 0)
		goto again;
	// TODO: the idle moment for load tracking.
	return nullptr;
}

extern "C" struct task_struct *__pick_next_task_fair(struct rq *rq)
{
	return pick_next_task_fair(rq, nullptr, nullptr);
}

extern "C" struct task_struct *pick_task_fair(struct rq *rq)
{
	struct sched_entity *se;
	struct cfs_rq *cfs_rq;

again:
	cfs_rq = &rq->cfs;
	if (!cfs_rq->nr_running)
		return nullptr;
	do {
		struct sched_entity *curr = cfs_rq->curr;

		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
			if (unlikely(check_cfs_rq_runtime(cfs_rq)))
				goto again;
		}
		se = pick_next_entity(cfs_rq, curr);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	return task_of(se);
}

extern "C" void put_prev_task_fair(struct rq *rq, struct task_struct *prev)
{
	struct sched_entity *se = &prev->se;

	(void)rq;
	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

extern "C" void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first)
{
	struct sched_entity *se = &p->se;

	(void)first;
	if (task_on_rq_queued(p))
		list_move(&se->group_node, &rq->cfs_tasks);
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);

		set_next_entity(cfs_rq, se);
		account_cfs_rq_runtime(cfs_rq, 0);
	}
}

// TODO: pulling from busier CPUs comes with load balancing.
extern "C" int balance_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	(void)rf;
	return rq->cfs.nr_running != 0;
}

// TODO: the wake placement search; the previous CPU is kept.
extern "C" int select_task_rq_fair(struct task_struct *p, int cpu, int flags)
{
	(void)flags;
	return cpu >= 0 ? cpu : (int)task_cpu(p);
}

extern "C" void migrate_task_rq_fair(struct task_struct *p, int new_cpu)
{
	(void)new_cpu;
	// A task woken onto another CPU leaves its old queue's floor behind.
	if (READ_ONCE(p->__state) == TASK_STATE_WAKING) {
		struct sched_entity *se = &p->se;

		se->vruntime -= cfs_rq_min_vruntime_lockless(cfs_rq_of(se));
	}
	// TODO: detaching and removing the task's load with load tracking.
}

// TODO: refreshing the bandwidth state of the run queue.
extern "C" void rq_online_fair(struct rq *rq)
{
	(void)rq;
	update_sysctl();
}

extern "C" void rq_offline_fair(struct rq *rq)
{
	(void)rq;
	update_sysctl();
}

/* Tick and wake-up preemption. */

static void check_preempt_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	u64 ideal_runtime = sched_slice(cfs_rq, curr);
	u64 delta_exec = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;

	if (delta_exec > ideal_runtime) {
		resched_curr_lazy(rq_of(cfs_rq));
		// No buddy hint may bring it straight back.
		clear_buddies(cfs_rq, curr);
		return;
	}
	if (delta_exec < sysctl_sched_min_granularity)
		return;
	struct sched_entity *se = __pick_first_entity(cfs_rq);
	s64 delta = (s64)(curr->vruntime - se->vruntime);
	if (delta < 0)
		return;
	if ((u64)delta > ideal_runtime)
		resched_curr_lazy(rq_of(cfs_rq));
}

static void entity_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr, int queued)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, curr, LOAD_UPDATE_TG);
	update_cfs_group(curr);
	// The slice timer fired: the slice is over.
	if (queued) {
		resched_curr_lazy(rq_of(cfs_rq));
		return;
	}
	// The slice timer will do it.
	if (!sched_feat(DOUBLE_TICK) && hrtick_enabled_fair(rq_of(cfs_rq)))
		return;
	if (cfs_rq->nr_running > 1)
		check_preempt_tick(cfs_rq, curr);
}

extern "C" void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued)
{
	struct sched_entity *se = &curr->se;

	(void)rq;
	for_each_sched_entity(se)
		entity_tick(cfs_rq_of(se), se, queued);
	// TODO: the misfit and over-utilised states come with balancing and
	// energy-aware scheduling.
}

extern "C" void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	bool scale = cfs_rq->nr_running >= sched_nr_latency;
	bool next_buddy_marked = false;
	bool cse_is_idle, pse_is_idle;

	if (unlikely(se == pse))
		return;
	if (unlikely(throttled_hierarchy(cfs_rq_of(pse))))
		return;
	if (sched_feat(NEXT_BUDDY) && scale && !(wake_flags & WAKE_F_FORK)) {
		set_next_buddy(pse);
		next_buddy_marked = true;
	}
	if (test_tsk_need_resched(curr))
		return;
	// Any other waking task preempts an idle-policy one.
	if (unlikely(task_has_idle_policy(curr)) && likely(!task_has_idle_policy(p)))
		goto preempt;
	// Batch and idle-policy tasks never preempt on wake-up.
	if (unlikely(p->policy != SCHED_NORMAL) || !sched_feat(WAKEUP_PREEMPTION))
		return;

	find_matching_se(&se, &pse);
	if (WARN_ON_ONCE(!pse))
		return;
	cse_is_idle = se_is_idle(se);
	pse_is_idle = se_is_idle(pse);
	if (cse_is_idle && !pse_is_idle)
		goto preempt;
	if (cse_is_idle != pse_is_idle)
		return;

	update_curr(cfs_rq_of(se));
	if (wakeup_preempt_entity(se, pse) == 1) {
		if (!next_buddy_marked)
			set_next_buddy(pse);
		goto preempt;
	}
	return;

preempt:
	resched_curr_lazy(rq);
	// Keep the preempted task near the front so that it gets back soon.
	if (unlikely(!se->on_rq || curr == rq->idle))
		return;
	if (sched_feat(LAST_BUDDY) && scale && entity_is_task(se))
		set_last_buddy(se);
}

/* Yield. */

extern "C" void yield_task_fair(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	struct sched_entity *se = &curr->se;

	if (unlikely(rq->nr_running == 1))
		return;
	clear_buddies(cfs_rq, se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		// The schedule that follows need not update the clock again.
		rq_clock_skip_update(rq);
	}
	set_skip_buddy(se);
}

extern "C" bool yield_to_task_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;

	if (!se->on_rq || throttled_hierarchy(cfs_rq_of(se)))
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

/* Fork and class changes. */

extern "C" void task_fork_fair(struct task_struct *p) __no_thread_safety_analysis
{
	struct sched_entity *se = &p->se, *curr;
	struct rq *rq = this_rq();
	struct rq_flags rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	struct cfs_rq *cfs_rq = task_cfs_rq(current);
	curr = cfs_rq->curr;
	if (curr) {
		update_curr(cfs_rq);
		se->vruntime = curr->vruntime;
	}
	place_entity(cfs_rq, se, 1);
	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		u64 v = curr->vruntime;

		curr->vruntime = se->vruntime;
		se->vruntime = v;
		resched_curr_lazy(rq);
	}
	// Kept relative until wake_up_new_task queues it.
	se->vruntime -= cfs_rq->min_vruntime;
	rq_unlock(rq, &rf);
}

// TODO: removing the task's load with load tracking.
extern "C" void task_dead_fair(struct task_struct *p) { (void)p; }

static bool vruntime_normalized(struct task_struct *p)
{
	struct sched_entity *se = &p->se;

	if (p->on_rq)
		return true;
	// Never ran: still relative from fork.
	if (!se->sum_exec_runtime)
		return true;
	// Being woken remotely: migrate_task_rq_fair made it relative.
	if (READ_ONCE(p->__state) == TASK_STATE_WAKING && p->sched_remote_wakeup)
		return true;
	return false;
}

extern "C" void switched_from_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	(void)rq;
	if (!vruntime_normalized(p)) {
		// A sleep must not earn unlimited credit.
		place_entity(cfs_rq, se, 0);
		se->vruntime -= cfs_rq->min_vruntime;
	}
	detach_entity_cfs_rq(se);
}

extern "C" void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	attach_entity_cfs_rq(se);
	if (!vruntime_normalized(p))
		se->vruntime += cfs_rq->min_vruntime;
	if (task_on_rq_queued(p)) {
		if (task_current(rq, p))
			resched_curr(rq);
		else
			check_preempt_curr(rq, p, 0);
	}
}

extern "C" void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (rq->cfs.nr_running == 1)
		return;
	if (task_current(rq, p)) {
		if (p->prio > oldprio)
			resched_curr_lazy(rq);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

extern "C" unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *p)
{
	if (!rq->cfs.load.weight)
		return 0;
	// Jiffies at 250 Hz, on the low word of the slice.
	return (u32)sched_slice(cfs_rq_of(&p->se), &p->se) / (NSEC_PER_SEC / HZ);
}

static void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight)
{
	if (se->on_rq) {
		if (cfs_rq->curr == se)
			update_curr(cfs_rq);
		update_load_sub(&cfs_rq->load, se->load.weight);
	}
	// TODO: the load average moves with the weight under load tracking.
	update_load_set(&se->load, weight);
	if (se->on_rq)
		update_load_add(&cfs_rq->load, se->load.weight);
}

extern "C" void reweight_task(struct task_struct *p, const struct load_weight *lw)
{
	struct sched_entity *se = &p->se;

	reweight_entity(cfs_rq_of(se), se, lw->weight);
	se->load.inv_weight = lw->inv_weight;
}

extern "C" void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	*cfs_rq = {};
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	// Near the top, so that wrap-around is met at once.
	cfs_rq->min_vruntime = (u64)(-(1LL << 20));
	cfs_rq->min_vruntime_copy = cfs_rq->min_vruntime;
}
