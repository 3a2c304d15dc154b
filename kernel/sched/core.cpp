// The scheduler core: run queues, the switch and wake-up.
#include <telvo/hrtimer.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/highmem.h>
#include <telvo/sched/task.h>
#include <telvo/kthread.h>
#include <asm/mmu_context.h>
#include <telvo/preempt.h>
#include <telvo/wait.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/jiffies.h>
#include <telvo/sched/loadavg.h>

/*
 * The host build of the kernel library plays each host thread as a task
 * with its own switching (tests/host/support); it takes only the wake
 * queues and the I/O-wait marks from here. The core test builds the rest
 * beside a fake architecture switch.
 */
#if defined(__arm__) || defined(TELVO_SCHED_CORE_TEST)
#define SCHED_CORE_FULL 1
#endif

// Marks the node queued; false if it is on a list already.
static bool __wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	struct wake_q_node *expected = nullptr;

	smp_mb();
	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false, __ATOMIC_RELAXED,
					 __ATOMIC_RELAXED))
		return false;
	*head->lastp = node;
	head->lastp = &node->next;
	return true;
}

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

extern "C" void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;

	while (node != WAKE_Q_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_q);

		node = node->next;
		// The task may be queued again from here on; the wake-up
		// below still reaches it.
		__atomic_store_n(&task->wake_q.next, nullptr, __ATOMIC_RELEASE);
		wake_up_process(task);
		put_task_struct(task);
	}
	wake_q_init(head);
}

extern "C" int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	(void)key;
	WARN_ON_ONCE(flags & ~WAKE_F_SYNC);
	return try_to_wake_up(static_cast<struct task_struct *>(wq_entry->private_), mode, flags);
}

// TODO: flushing the block plug comes with the block layer.
extern "C" int io_schedule_prepare(void)
{
	int old = (int)current->in_iowait;

	current->in_iowait = 1;
	return old;
}

extern "C" void io_schedule_finish(int token)
{
	current->in_iowait = (unsigned int)token;
}

extern "C" long io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);

	io_schedule_finish(token);
	return ret;
}

#if !defined(SCHED_CORE_FULL)
// Host threads have no run queue to stay on: only the nesting is kept.
extern "C" void migrate_disable(void)
{
	current->migration_disabled++;
}

extern "C" void migrate_enable(void)
{
	current->migration_disabled--;
}

// Host threads are never preempted: no reschedule is ever pending there.
extern "C" void preempt_schedule(void) {}
#else
#include <telvo/panic.h>
#include <telvo/printk.h>
#include <telvo/module.h>
#include <telvo/dump_stack.h>
#include <telvo/cpumask.h>
#include <telvo/llist.h>
#include <telvo/jiffies.h>
#include <telvo/sched/cputime.h>
#include <telvo/uaccess.h>
#include <telvo/timekeeping.h>
#include <telvo/workqueue.h>
#include <telvo/system_state.h>
#include <telvo/time64.h>
#include <telvo/sched/isolation.h>
#include "sched.h"
#include "../workqueue_internal.h"
#include <telvo/smpboot.h>
#include <telvo/stop_machine.h>
#include <telvo/wait_bit.h>
#include <telvo/completion.h>
#include <telvo/refcount.h>
#include <telvo/slab.h>
#include <telvo/ratelimit.h>
#include <telvo/cpu.h>

DEFINE_PER_CPU(struct rq, runqueues);

static void migrate_disable_switch(struct rq *rq, struct task_struct *p);

// Marks a wait_task_inactive result, which is then never 0.
#define TOP_BIT_UL (~(~0UL >> 1))

extern "C" {
unsigned int sysctl_sched_features = SCHED_FEATURES_DEFAULT;

const char *const sched_feat_names[__SCHED_FEAT_NR] = {
	"GENTLE_FAIR_SLEEPERS", "START_DEBIT", "NEXT_BUDDY", "LAST_BUDDY", "CACHE_HOT_BUDDY",
	"WAKEUP_PREEMPTION", "HRTICK", "HRTICK_DL", "DOUBLE_TICK", "NONTASK_CAPACITY",
	"TTWU_QUEUE", "PREEMPT_LAZY", "SIS_PROP", "SIS_UTIL", "WARN_DOUBLE_CLOCK",
	"RT_PUSH_IPI", "RT_RUNTIME_SHARE", "LB_MIN", "ATTACH_AGE_LOAD", "WA_IDLE",
	"WA_WEIGHT", "WA_BIAS", "UTIL_EST", "UTIL_EST_FASTUP", "LATENCY_WARN",
	"ALT_PERIOD", "BASE_SLICE",
};

// The five classes, highest first.
const struct sched_class __sched_classes[SCHED_CLASS_NR] = {
	{
		.enqueue_task = enqueue_task_stop,
		.dequeue_task = dequeue_task_stop,
		.yield_task = yield_task_stop,
		.check_preempt_curr = check_preempt_curr_stop,
		.pick_next_task = pick_next_task_stop,
		.put_prev_task = put_prev_task_stop,
		.set_next_task = set_next_task_stop,
		.balance = balance_stop,
		.select_task_rq = select_task_rq_stop,
		.pick_task = pick_task_stop,
		.set_cpus_allowed = nullptr,
		.task_tick = task_tick_stop,
		.switched_to = switched_to_stop,
		.prio_changed = prio_changed_stop,
		.update_curr = update_curr_stop,
	},
	// TODO: the deadline class; until it exists it never has a task, as
	// the stopper stand-in.
	{
		.enqueue_task = enqueue_task_stop,
		.dequeue_task = dequeue_task_stop,
		.yield_task = yield_task_stop,
		.check_preempt_curr = check_preempt_curr_stop,
		.pick_next_task = pick_next_task_stop,
		.put_prev_task = put_prev_task_stop,
		.set_next_task = set_next_task_stop,
		.balance = balance_stop,
		.select_task_rq = select_task_rq_stop,
		.pick_task = pick_task_stop,
		.task_tick = task_tick_stop,
		.switched_to = switched_to_stop,
		.update_curr = update_curr_stop,
	},
	{
		.enqueue_task = enqueue_task_rt,
		.dequeue_task = dequeue_task_rt,
		.yield_task = yield_task_rt,
		.check_preempt_curr = check_preempt_curr_rt,
		.pick_next_task = pick_next_task_rt,
		.put_prev_task = put_prev_task_rt,
		.set_next_task = set_next_task_rt,
		.balance = balance_rt,
		.select_task_rq = select_task_rq_rt,
		.pick_task = pick_task_rt,
		.task_woken = task_woken_rt,
		.rq_online = rq_online_rt,
		.rq_offline = rq_offline_rt,
		.find_lock_rq = find_lock_lowest_rq,
		.task_tick = task_tick_rt,
		.switched_from = switched_from_rt,
		.switched_to = switched_to_rt,
		.prio_changed = prio_changed_rt,
		.get_rr_interval = get_rr_interval_rt,
		.update_curr = update_curr_rt,
	},
	{
		.enqueue_task = enqueue_task_fair,
		.dequeue_task = dequeue_task_fair,
		.yield_task = yield_task_fair,
		.yield_to_task = yield_to_task_fair,
		.check_preempt_curr = check_preempt_wakeup,
		.pick_next_task = __pick_next_task_fair,
		.put_prev_task = put_prev_task_fair,
		.set_next_task = set_next_task_fair,
		.balance = balance_fair,
		.select_task_rq = select_task_rq_fair,
		.pick_task = pick_task_fair,
		.migrate_task_rq = migrate_task_rq_fair,
		.set_cpus_allowed = set_cpus_allowed_common,
		.rq_online = rq_online_fair,
		.rq_offline = rq_offline_fair,
		.task_tick = task_tick_fair,
		.task_fork = task_fork_fair,
		.task_dead = task_dead_fair,
		.switched_from = switched_from_fair,
		.switched_to = switched_to_fair,
		.prio_changed = prio_changed_fair,
		.get_rr_interval = get_rr_interval_fair,
		.update_curr = update_curr_fair,
		// TODO: task_change_group_fair with group scheduling.
	},
	{
		.dequeue_task = dequeue_task_idle,
		.yield_task = yield_task_idle,
		.check_preempt_curr = check_preempt_curr_idle,
		.pick_next_task = pick_next_task_idle,
		.put_prev_task = put_prev_task_idle,
		.set_next_task = set_next_task_idle,
		.balance = balance_idle,
		.select_task_rq = select_task_rq_idle,
		.pick_task = pick_task_idle,
		.task_tick = task_tick_idle,
		.switched_to = switched_to_idle,
		.prio_changed = prio_changed_idle,
		.update_curr = update_curr_idle,
	},
};
}

// The hot-unplug callback marker. TODO: pushing tasks off a dying CPU
// comes with the hotplug callbacks.
static void balance_push(struct rq *rq) { (void)rq; }

struct balance_callback balance_push_callback = { nullptr, balance_push };

// Forces the preemption count of the current task, after reporting it.
static void preempt_count_set(unsigned long val)
{
	preempt_count_sub((int)preempt_count());
	preempt_count_add((int)val);
}

/* Locking. */

extern "C" void raw_spin_rq_lock_nested(struct rq *rq, int subclass) __no_thread_safety_analysis
{
	(void)subclass;
	raw_spin_lock(&rq->__lock);
}

extern "C" bool raw_spin_rq_trylock(struct rq *rq) __no_thread_safety_analysis
{
	return raw_spin_trylock(&rq->__lock);
}

extern "C" void raw_spin_rq_unlock(struct rq *rq) __no_thread_safety_analysis
{
	raw_spin_unlock(&rq->__lock);
}

extern "C" void rq_pin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags &= (RQCF_SKIP_REQUESTED | RQCF_ACT_SKIP);
	rf->clock_update_flags = 0;
	WARN_ONCE(rq->balance_callback && rq->balance_callback != &balance_push_callback,
		  "rq->balance_callback && rq->balance_callback != &balance_push_callback\n");
}

extern "C" void rq_unpin_lock(struct rq *rq, struct rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}

extern "C" void rq_repin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags |= rf->clock_update_flags;
}

extern "C" void double_rq_lock(struct rq *rq1, struct rq *rq2) __no_thread_safety_analysis
{
	if (rq1 == rq2) {
		raw_spin_rq_lock(rq1);
	} else {
		if (rq1->cpu > rq2->cpu) {
			struct rq *t = rq1;
			rq1 = rq2;
			rq2 = t;
		}
		raw_spin_rq_lock(rq1);
		raw_spin_rq_lock_nested(rq2, 1);
	}
	rq1->clock_update_flags &= (RQCF_SKIP_REQUESTED | RQCF_ACT_SKIP);
	rq2->clock_update_flags &= (RQCF_SKIP_REQUESTED | RQCF_ACT_SKIP);
}

extern "C" void double_rq_unlock(struct rq *rq1, struct rq *rq2) __no_thread_safety_analysis
{
	raw_spin_rq_unlock(rq1);
	if (rq1 != rq2)
		raw_spin_rq_unlock(rq2);
}

extern "C" struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf) __no_thread_safety_analysis
{
	for (;;) {
		struct rq *rq = task_rq(p);

		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

extern "C" struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf) __no_thread_safety_analysis
{
	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, rf->flags);
		struct rq *rq = task_rq(p);

		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

extern "C" void __task_rq_unlock(struct rq *rq, struct rq_flags *rf) __no_thread_safety_analysis
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}

extern "C" void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
	__no_thread_safety_analysis
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

/* Clock. */

extern "C" void update_rq_clock(struct rq *rq)
{
	if (rq->clock_update_flags & RQCF_ACT_SKIP)
		return;
	if (sched_feat(WARN_DOUBLE_CLOCK))
		WARN_ONCE(rq->clock_update_flags & RQCF_UPDATED, "rq->clock_update_flags & RQCF_UPDATED\n");
	rq->clock_update_flags |= RQCF_UPDATED;

	s64 delta = (s64)(sched_clock_cpu(cpu_of(rq)) - rq->clock);
	if (delta < 0)
		return;
	rq->clock += delta;
	rq->clock_task += delta;
	// TODO: the idle snapshots of load tracking.
	if (rq->curr && is_idle_task(rq->curr))
		rq->clock_pelt = rq->clock_task;
	else
		rq->clock_pelt += (((u64)delta * rq->cpu_capacity_orig) >> 10) * SCHED_FREQ_SCALE_FULL >> 10;
}

static void assert_clock_updated(struct rq *rq)
{
	WARN_ONCE(rq->clock_update_flags < RQCF_ACT_SKIP, "rq->clock_update_flags < RQCF_ACT_SKIP\n");
}

extern "C" u64 rq_clock(struct rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock;
}

extern "C" u64 rq_clock_task(struct rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock_task;
}

extern "C" void rq_clock_skip_update(struct rq *rq)
{
	rq->clock_update_flags |= RQCF_SKIP_REQUESTED;
}

extern "C" void rq_clock_cancel_skipupdate(struct rq *rq)
{
	rq->clock_update_flags &= ~RQCF_SKIP_REQUESTED;
}

/* Queueing. */

// TODO: pressure-stall accounting comes with its Part; the hooks stay
// where the accounting belongs.
extern "C" void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & EQ_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & EQ_RESTORE)) {
		if (!p->sched_info.last_queued)
			p->sched_info.last_queued = rq_clock(rq);
	}
	p->sched_class->enqueue_task(rq, p, flags);
}

extern "C" void dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & DQ_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & DQ_SAVE)) {
		if (p->sched_info.last_queued) {
			u64 delta = rq_clock(rq) - p->sched_info.last_queued;

			p->sched_info.run_delay += delta;
			rq->rq_sched_info.run_delay += delta;
			p->sched_info.last_queued = 0;
		}
	}
	p->sched_class->dequeue_task(rq, p, flags);
}

extern "C" void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (task_on_rq_migrating(p))
		flags |= EQ_MIGRATED;
	enqueue_task(rq, p, flags);
	WRITE_ONCE(p->on_rq, ONRQ_QUEUED);
}

extern "C" void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	WRITE_ONCE(p->on_rq, (flags & DQ_SLEEP) ? 0 : ONRQ_MIGRATING);
	dequeue_task(rq, p, flags);
}

extern "C" bool sched_task_on_rq(struct task_struct *p)
{
	return task_on_rq_queued(p);
}

/* Reschedule requests. */

extern "C" void resched_curr(struct rq *rq)
{
	struct task_struct *curr = rq->curr;

	if (test_tsk_need_resched(curr))
		return;
	set_ti_thread_flag(&curr->thread_info, TIF_NEED_RESCHED);
	if (cpu_of(rq) == (int)smp_processor_id())
		return;
	smp_send_reschedule(cpu_of(rq));
}

extern "C" void resched_curr_lazy(struct rq *rq)
{
	if (!sched_feat(PREEMPT_LAZY)) {
		resched_curr(rq);
		return;
	}
	struct task_struct *curr = rq->curr;

	if (READ_ONCE(curr->thread_info.flags) & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY))
		return;
	set_ti_thread_flag(&curr->thread_info, TIF_NEED_RESCHED_LAZY);
	if (cpu_of(rq) == (int)smp_processor_id())
		return;
	smp_mb();
	smp_send_reschedule(cpu_of(rq));
}

extern "C" void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->__lock, flags);
	if (cpu_online((unsigned int)cpu) || cpu == (int)smp_processor_id())
		resched_curr(rq);
	raw_spin_unlock_irqrestore(&rq->__lock, flags);
}

extern "C" void kick_process(struct task_struct *p)
{
	preempt_disable();
	int cpu = (int)task_cpu(p);
	if (cpu != (int)smp_processor_id() && task_curr(p))
		smp_send_reschedule(cpu);
	preempt_enable();
}

extern "C" void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->sched_class == rq->curr->sched_class)
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	else if (sched_class_above(p->sched_class, rq->curr->sched_class))
		resched_curr(rq);
	if (task_on_rq_queued(rq->curr) && test_tsk_need_resched(rq->curr))
		rq_clock_skip_update(rq);
}

/* Balance callbacks. */

extern "C" void queue_balance_callback(struct rq *rq, struct balance_callback *head, void (*func)(struct rq *rq))
{
	if (unlikely(head->next || rq->balance_callback == &balance_push_callback))
		return;
	head->func = func;
	head->next = rq->balance_callback;
	rq->balance_callback = head;
}

static struct balance_callback *__splice_balance_callbacks(struct rq *rq, bool split)
{
	struct balance_callback *head = rq->balance_callback;

	if (likely(!head))
		return nullptr;
	// Left in place while the lock is to be dropped before they run.
	if (split && head == &balance_push_callback)
		head = nullptr;
	else
		rq->balance_callback = nullptr;
	return head;
}

extern "C" struct balance_callback *splice_balance_callbacks(struct rq *rq)
{
	return __splice_balance_callbacks(rq, true);
}

static void do_balance_callbacks(struct rq *rq, struct balance_callback *head)
{
	while (head) {
		struct balance_callback *next = head->next;
		void (*func)(struct rq *rq) = head->func;

		head->next = nullptr;
		func(rq);
		head = next;
	}
}

static void __balance_callbacks(struct rq *rq)
{
	do_balance_callbacks(rq, __splice_balance_callbacks(rq, false));
}

extern "C" void balance_callbacks(struct rq *rq, struct balance_callback *head)
{
	unsigned long flags;

	if (unlikely(head)) {
		raw_spin_lock_irqsave(&rq->__lock, flags);
		do_balance_callbacks(rq, head);
		raw_spin_unlock_irqrestore(&rq->__lock, flags);
	}
}

/* Queries. */

extern "C" bool task_curr(const struct task_struct *p)
{
	return READ_ONCE(cpu_curr(task_cpu(p))) == p;
}

extern "C" bool idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	if (READ_ONCE(rq->curr) != rq->idle)
		return false;
	if (READ_ONCE(rq->nr_running))
		return false;
	if (READ_ONCE(rq->ttwu_pending))
		return false;
	return true;
}

extern "C" bool available_idle_cpu(int cpu)
{
	return idle_cpu(cpu);
}

extern "C" struct task_struct *idle_task(int cpu)
{
	return cpu_rq(cpu)->idle;
}

extern "C" bool single_task_running(void)
{
	return READ_ONCE(this_rq()->nr_running) == 1;
}

extern "C" unsigned int nr_running(void)
{
	unsigned int sum = 0;
	unsigned int cpu;

	for_each_online_cpu(cpu)
		sum += READ_ONCE(cpu_rq(cpu)->nr_running);
	return sum;
}

extern "C" unsigned long long nr_context_switches(void)
{
	unsigned long long sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(cpu_rq(cpu)->nr_switches);
	return sum;
}

extern "C" unsigned int nr_iowait_cpu(int cpu)
{
	return (unsigned int)atomic_read(&cpu_rq(cpu)->nr_iowait);
}

extern "C" unsigned int nr_iowait(void)
{
	unsigned int sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += nr_iowait_cpu((int)cpu);
	return sum;
}

extern "C" int task_prio(const struct task_struct *p)
{
	return p->prio - MAX_RT_PRIO;
}

extern "C" struct task_struct *cpu_curr_snapshot(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->__lock, flags);
	struct task_struct *t = rq->curr;
	raw_spin_unlock_irqrestore(&rq->__lock, flags);
	smp_mb();
	return t;
}

// TODO: the architecture's walk of a blocked task's stack.
extern "C" unsigned long get_wchan(struct task_struct *p)
{
	unsigned long flags;
	unsigned long ip = 0;

	if (!p || p == current)
		return 0;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	unsigned int state = READ_ONCE(p->__state);
	smp_rmb();
	if (state != TASK_STATE_RUNNING && state != TASK_STATE_WAKING && !p->on_rq)
		ip = 0;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return ip;
}

/* The switch. */

static void __schedule_bug(struct task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, prev->pid,
	       (unsigned int)preempt_count());
	print_modules();
	check_panic_on_warn("scheduling while atomic");
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

static void schedule_debug(struct task_struct *prev)
{
	if (READ_ONCE(*end_of_stack(prev)) != STACK_END_MAGIC)
		panic("corrupted stack end detected inside scheduler\n");
	if (unlikely(preempt_count() != 1)) {
		__schedule_bug(prev);
		preempt_count_set(1);
	}
	// TODO: the context-tracking check, profiling and statistics.
}

static void put_prev_task(struct rq *rq, struct task_struct *prev)
{
	WARN_ON_ONCE(rq->curr != prev);
	prev->sched_class->put_prev_task(rq, prev);
}

static void put_prev_task_balance(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *cls;

	// Pull work before the pick; a class that now has a task ends the walk.
	for_class_range(cls, prev->sched_class, &idle_sched_class) {
		if (cls->balance(rq, prev, rf))
			break;
	}
	put_prev_task(rq, prev);
}

static struct task_struct *__pick_next_task(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *cls;
	struct task_struct *p;

	// Only fair tasks runnable: no class walk, no balance calls.
	if (likely(pick_fair_fast_path(rq, prev))) {
		p = pick_next_task_fair(rq, prev, rf);
		if (unlikely(p == RETRY_TASK))
			goto restart;
		if (!p) {
			put_prev_task(rq, prev);
			p = idle_sched_class.pick_next_task(rq);
		}
		return p;
	}
restart:
	put_prev_task_balance(rq, prev, rf);
	for_each_class(cls) {
		p = cls->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG();
}

// The CPU time the switch hands over, for run-delay statistics.
static void sched_info_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	u64 now = rq_clock(rq);

	if (prev != rq->idle) {
		rq->rq_cpu_time += now - prev->sched_info.last_arrival;
		if (READ_ONCE(prev->__state) == TASK_STATE_RUNNING && !prev->sched_info.last_queued)
			prev->sched_info.last_queued = now;
	}
	if (next != rq->idle && next->sched_info.last_queued) {
		u64 delta = now - next->sched_info.last_queued;

		next->sched_info.last_queued = 0;
		next->sched_info.run_delay += delta;
		next->sched_info.last_arrival = now;
		next->sched_info.pcount++;
		rq->rq_sched_info.run_delay += delta;
		rq->rq_sched_info.pcount++;
	}
}

/*
 * TODO: performance events, restartable sequences and the
 * address-space references (lazy TLB entry, MMU switch, membarrier state)
 * come with their subsystems; kernel threads already carry the borrowed
 * address space along.
 */
static struct rq *context_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next,
				 struct rq_flags *rf)
{
	sched_info_switch(rq, prev, next);
	WRITE_ONCE(next->on_cpu, 1);

	if (!next->mm) {
		next->active_mm = prev->active_mm;
		if (!prev->mm)
			prev->active_mm = nullptr;
	} else {
		switch_mm_irqs_off(prev->active_mm, next->mm, next);
		if (!prev->mm) {
			rq->prev_mm = prev->active_mm;
			prev->active_mm = nullptr;
		}
	}

	rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_SKIP_REQUESTED);
	rq_unpin_lock(rq, rf);
	// Local page mappings live in per-CPU slots: the next task gets them.
	if (unlikely(prev->kmap_ctrl.idx))
		__kmap_local_sched_out();
	// The lock stays held across the switch; the task switched in
	// releases it.
	prev = __switch_to(prev, &prev->thread_info, &next->thread_info);
	barrier();
	if (unlikely(current->kmap_ctrl.idx))
		__kmap_local_sched_in();
	return finish_task_switch(prev);
}

extern "C" struct rq *finish_task_switch(struct task_struct *prev) __no_thread_safety_analysis
{
	struct rq *rq = this_rq();
	struct mm_struct *mm = rq->prev_mm;

	// One level for the lock, one from the schedule entry.
	if (WARN_ONCE(preempt_count() != 2, "corrupted preempt_count: %s/%d/0x%x\n", current->comm, current->pid,
		      (unsigned int)preempt_count()))
		preempt_count_set(2);
	rq->prev_mm = nullptr;
	unsigned int prev_state = READ_ONCE(prev->__state);

	// From here a waker may run prev elsewhere.
	smp_store_release(&prev->on_cpu, 0);
	__balance_callbacks(rq);
	raw_spin_rq_unlock_irq(rq);

	// TODO: drop the lazy reference on mm (deferred through RCU) once
	// address spaces are counted.
	(void)mm;
	if (unlikely(prev_state == TASK_STATE_DEAD)) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_stack(prev);
		put_task_struct_rcu_user(prev);
	}
	return rq;
}

// The boot task idles once threads run; until the idle loop exists its
// own waits keep polling rather than leaving the run queue.
static bool idle_task_waits(struct rq *rq, struct task_struct *prev) { return prev == rq->idle; }

static bool signal_pending_state(unsigned int state, struct task_struct *p)
{
	if (!(state & (TASK_STATE_INTERRUPTIBLE | TASK_STATE_WAKEKILL)))
		return false;
	if (!(READ_ONCE(p->thread_info.flags) & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL)))
		return false;
	return (state & TASK_STATE_INTERRUPTIBLE) || (p->pending.signal.sig[0] & (1u << (SIGKILL - 1)));
}

static void __schedule(unsigned int sched_mode) __no_thread_safety_analysis
{
	int cpu = (int)smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *prev = rq->curr;
	struct task_struct *next;
	struct rq_flags rf;

	schedule_debug(prev);
	local_irq_disable();
	rcu_note_context_switch(!!sched_mode);

	rq_lock(rq, &rf);
	// A skip request becomes an active skip for this section.
	rq->clock_update_flags <<= 1;
	update_rq_clock(rq);

	unsigned long *switch_count = &prev->nivcsw;
	unsigned int prev_state = READ_ONCE(prev->__state);
	if (!(sched_mode & SCHED_MODE_PREEMPT) && prev_state) {
		if (signal_pending_state(prev_state, prev)) {
			WRITE_ONCE(prev->__state, TASK_STATE_RUNNING);
		} else if (!idle_task_waits(rq, prev)) {
			prev->sched_contributes_to_load = (prev_state & TASK_STATE_UNINTERRUPTIBLE) &&
							  !(prev_state & TASK_STATE_NOLOAD) &&
							  !(prev_state & TASK_STATE_FROZEN);
			if (prev->sched_contributes_to_load)
				rq->nr_uninterruptible++;
			deactivate_task(rq, prev, DQ_SLEEP | DQ_NOCLOCK);
			if (prev->in_iowait)
				atomic_inc(&rq->nr_iowait);
			switch_count = &prev->nvcsw;
		}
	}

	migrate_disable_switch(rq, prev);
	next = __pick_next_task(rq, prev, &rf);
	clear_ti_thread_flag(&prev->thread_info, TIF_NEED_RESCHED);
	clear_ti_thread_flag(&prev->thread_info, TIF_NEED_RESCHED_LAZY);
	rq->last_seen_need_resched_ns = 0;

	if (likely(prev != next)) {
		rq->nr_switches++;
		WRITE_ONCE(rq->curr, next);
		++*switch_count;
		context_switch(rq, prev, next, &rf);
	} else {
		rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_SKIP_REQUESTED);
		rq_unpin_lock(rq, &rf);
		__balance_callbacks(rq);
		raw_spin_rq_unlock_irq(rq);
	}
}

// Before a sleep: the workqueue hears of a worker going to sleep.
static void sched_submit_work(struct task_struct *tsk)
{
	unsigned int state = READ_ONCE(tsk->__state);

	if (!state)
		return;
	if (tsk->flags & TASKF_WQ_WORKER) {
		preempt_disable();
		wq_worker_sleeping(tsk);
		preempt_enable_no_resched();
	}
	// TODO: io_wq_worker_sleeping and flushing the block plug.
	WARN_ONCE(state & TASK_RTLOCK_WAIT, "current->__state & TASK_RTLOCK_WAIT\n");
}

static void __schedule_loop(unsigned int sched_mode)
{
	do {
		preempt_disable();
		__schedule(sched_mode);
		preempt_enable_no_resched();
	} while (need_resched());
}

extern "C" void schedule(void)
{
	sched_submit_work(current);
	__schedule_loop(SCHED_MODE_NORMAL);
	if (current->flags & TASKF_WQ_WORKER)
		wq_worker_running(current);
	// TODO: io_wq_worker_running.
}

extern "C" void schedule_rtlock(void)
{
	__schedule_loop(SCHED_MODE_RTLOCK);
}

extern "C" void schedule_idle(void)
{
	WARN_ON_ONCE(READ_ONCE(current->__state));
	do {
		__schedule(SCHED_MODE_NORMAL);
	} while (need_resched());
}

// TODO: leaving and re-entering the context-tracking user state.
extern "C" void schedule_user(void)
{
	schedule();
}

extern "C" void schedule_preempt_disabled(void)
{
	preempt_enable_no_resched();
	schedule();
	preempt_disable();
}

static void preempt_schedule_common(void)
{
	do {
		preempt_disable();
		__schedule(SCHED_MODE_PREEMPT);
		preempt_enable_no_resched();
	} while (need_resched());
}

static bool preemptible_lazy_current(void)
{
	struct thread_info *ti = &current->thread_info;

	return preemptible_lazy(READ_ONCE(ti->flags), READ_ONCE(ti->preempt_lazy_count));
}

extern "C" void preempt_schedule(void)
{
	if (likely(!preemptible()))
		return;
	if (!preemptible_lazy_current())
		return;
	preempt_schedule_common();
}

// TODO: leaving the context-tracking user state around the switch.
extern "C" void preempt_schedule_notrace(void)
{
	if (likely(!preemptible()))
		return;
	if (!preemptible_lazy_current())
		return;
	preempt_schedule_common();
}

extern "C" void preempt_schedule_irq(void)
{
	BUG_ON(preempt_count() || !irqs_disabled());
	do {
		preempt_disable();
		local_irq_enable();
		__schedule(SCHED_MODE_PREEMPT);
		local_irq_disable();
		preempt_enable_no_resched();
	} while (need_resched());
}

extern "C" void io_schedule(void)
{
	int token = io_schedule_prepare();

	schedule();
	io_schedule_finish(token);
}

extern "C" void do_sched_yield(void) __no_thread_safety_analysis
{
	struct rq_flags rf;

	local_irq_disable();
	struct rq *rq = this_rq();
	rq_lock(rq, &rf);
	current->sched_class->yield_task(rq);
	preempt_disable();
	rq_unlock(rq, &rf);
	local_irq_enable();
	preempt_enable_no_resched();
	schedule();
}

extern "C" long sched_yield(void)
{
	do_sched_yield();
	return 0;
}

extern "C" void yield(void)
{
	set_current_state(TASK_STATE_RUNNING);
	do_sched_yield();
}

extern "C" int yield_to(struct task_struct *p, bool preempt) __no_thread_safety_analysis
{
	struct task_struct *curr = current;
	struct rq *rq, *p_rq;
	unsigned long flags;
	int yielded = 0;

	local_irq_save(flags);
	rq = this_rq();
again:
	p_rq = task_rq(p);
	if (rq->nr_running == 1 && p_rq->nr_running == 1) {
		yielded = -ESRCH;
		goto out_irq;
	}
	double_rq_lock(rq, p_rq);
	if (task_rq(p) != p_rq) {
		double_rq_unlock(rq, p_rq);
		goto again;
	}
	if (!curr->sched_class->yield_to_task || curr->sched_class != p->sched_class || task_on_cpu(p) ||
	    READ_ONCE(p->__state) != TASK_STATE_RUNNING)
		goto out_unlock;
	yielded = curr->sched_class->yield_to_task(rq, p);
	if (yielded) {
		rq->yld_count++;
		if (preempt && rq != p_rq)
			resched_curr(p_rq);
	}
out_unlock:
	double_rq_unlock(rq, p_rq);
out_irq:
	local_irq_restore(flags);
	if (yielded > 0)
		schedule();
	return yielded;
}

extern "C" int __cond_resched_lock(spinlock_t *lock) __no_thread_safety_analysis
{
	if (preempt_count() == 0 && need_resched()) {
		spin_unlock(lock);
		cpu_relax();
		spin_lock(lock);
		return 1;
	}
	return 0;
}

/* Wake-up. */

// The task's queue pointers follow its CPU. TODO: task groups; every task
// is in the root group.
static void set_task_rq(struct task_struct *p, unsigned int cpu)
{
	p->se.cfs_rq = &cpu_rq(cpu)->cfs;
	p->se.parent = nullptr;
}

static void __set_task_cpu(struct task_struct *p, unsigned int cpu)
{
	set_task_rq(p, cpu);
	// Lock-free readers of the queue pointers see them before the CPU.
	smp_wmb();
	WRITE_ONCE(p->thread_info.cpu, cpu);
	p->wake_cpu = (int)cpu;
}

/* Affinity and migration. */

static bool is_migration_disabled(const struct task_struct *p) { return p->migration_disabled; }

extern "C" void set_task_cpu(struct task_struct *p, unsigned int cpu)
{
	unsigned int state = READ_ONCE(p->__state);

	WARN_ON_ONCE(state != TASK_STATE_RUNNING && state != TASK_STATE_WAKING && !p->on_rq);
	// A queued fair task must leave its old queue's accounting first.
	WARN_ON_ONCE(state == TASK_STATE_RUNNING && p->sched_class == &fair_sched_class &&
		     (p->on_rq && !task_on_rq_migrating(p)));
	WARN_ON_ONCE(!cpu_online(cpu));
	WARN_ON_ONCE(is_migration_disabled(p));

	if (task_cpu(p) != cpu) {
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p, (int)cpu);
		p->se.nr_migrations++;
		p->sched_migrated = 1;
	}
	__set_task_cpu(p, cpu);
}

// Unlocks rq; returns the target's run queue, locked.
static struct rq *move_queued_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p, unsigned int new_cpu)
	__no_thread_safety_analysis
{
	deactivate_task(rq, p, DQ_NOCLOCK);
	set_task_cpu(p, new_cpu);
	rq_unlock(rq, rf);

	rq = cpu_rq(new_cpu);
	rq_lock(rq, rf);
	WARN_ON_ONCE(task_cpu(p) != new_cpu);
	activate_task(rq, p, 0);
	check_preempt_curr(rq, p, 0);
	return rq;
}

/*
 * TODO: the active and dying masks come with the hotplug state machine;
 * until then an online CPU is active and none is dying.
 */
static bool sched_cpu_active(unsigned int cpu) { return cpu_online(cpu); }
static bool sched_cpu_dying(unsigned int cpu)
{
	(void)cpu;
	return false;
}

extern "C" bool is_cpu_allowed(struct task_struct *p, int cpu)
{
	unsigned int c = (unsigned int)cpu;

	if (!cpumask_test_cpu(c, p->cpus_ptr))
		return false;
	// A pinned task stays where it is until it leaves its section.
	if (is_migration_disabled(p))
		return cpu_online(c);
	if (!(p->flags & TASKF_KTHREAD))
		return sched_cpu_active(c);
	if (kthread_is_per_cpu(p))
		return cpu_online(c);
	if (sched_cpu_dying(c))
		return false;
	return cpu_online(c);
}

/*
 * TODO: cpusets; until they exist a task's cpuset holds every CPU and
 * offers no fallback of its own.
 */
static bool cpuset_cpus_allowed_fallback(struct task_struct *p)
{
	(void)p;
	return false;
}

extern "C" int select_fallback_rq(int cpu, struct task_struct *p)
{
	enum { cpuset, possible, fail } state = cpuset;
	unsigned int dest_cpu;

	for_each_online_cpu(dest_cpu) {
		if (cpumask_test_cpu(dest_cpu, p->cpus_ptr) && is_cpu_allowed(p, (int)dest_cpu))
			return (int)dest_cpu;
	}

	for (;;) {
		for_each_cpu(dest_cpu, p->cpus_ptr) {
			if (is_cpu_allowed(p, (int)dest_cpu))
				goto out;
		}
		switch (state) {
		case cpuset:
			if (cpuset_cpus_allowed_fallback(p)) {
				state = possible;
				break;
			}
			[[fallthrough]];
		case possible:
			do_set_cpus_allowed(p, cpu_possible_mask);
			state = fail;
			break;
		case fail:
			BUG();
			break;
		}
	}
out:
	if (state != cpuset && p->mm && printk_ratelimit())
		printk_deferred("process %d (%s) no longer affine to cpu%d\n", task_pid_nr(p), p->comm, cpu);
	return (int)dest_cpu;
}

static int select_task_rq(struct task_struct *p, int cpu, int wake_flags)
{
	if (p->nr_cpus_allowed > 1 && !p->migration_disabled)
		cpu = p->sched_class->select_task_rq(p, cpu, wake_flags);
	else
		cpu = (int)cpumask_first(p->cpus_ptr);
	if (unlikely(!is_cpu_allowed(p, cpu)))
		cpu = select_fallback_rq((int)task_cpu(p), p);
	return cpu;
}

static void ttwu_do_wakeup(struct rq *rq, struct task_struct *p, int wake_flags, struct rq_flags *rf)
{
	check_preempt_curr(rq, p, wake_flags);
	WRITE_ONCE(p->__state, TASK_STATE_RUNNING);
	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, rf);
	}
	if (rq->idle_stamp) {
		s64 delta = (s64)(rq_clock(rq) - rq->idle_stamp);
		s64 avg = (s64)rq->avg_idle;

		avg += (delta - avg) / 8;
		if ((u64)avg > 2 * rq->max_idle_balance_cost)
			avg = (s64)(2 * rq->max_idle_balance_cost);
		rq->avg_idle = (u64)avg;
		rq->wake_stamp = jiffies;
		rq->wake_avg_idle = rq->avg_idle / 2;
		rq->idle_stamp = 0;
	}
}

static void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags, struct rq_flags *rf)
{
	int en_flags = EQ_WAKEUP | EQ_NOCLOCK;

	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;
	if (wake_flags & WAKE_F_MIGRATED)
		en_flags |= EQ_MIGRATED;
	else if (p->in_iowait)
		atomic_dec(&task_rq(p)->nr_iowait);
	activate_task(rq, p, en_flags);
	ttwu_do_wakeup(rq, p, wake_flags, rf);
}

// A task still queued (not yet through __schedule, or preempted) only
// changes state under its run-queue lock.
static bool ttwu_runnable(struct task_struct *p, int wake_flags)
{
	struct rq_flags rf;
	bool ret = false;
	struct rq *rq = __task_rq_lock(p, &rf);

	if (task_on_rq_queued(p)) {
		update_rq_clock(rq);
		ttwu_do_wakeup(rq, p, wake_flags, &rf);
		ret = true;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

/*
 * TODO: last-level cache sharing comes with the scheduling domains; until
 * then every CPU shares it with every other.
 */
static bool cpus_share_cache(int this_cpu, int that_cpu)
{
	(void)this_cpu;
	(void)that_cpu;
	return true;
}

static bool ttwu_queue_cond(struct task_struct *p, int cpu)
{
	if (!sched_cpu_active((unsigned int)cpu) || !cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr))
		return false;
	if (!cpus_share_cache((int)smp_processor_id(), cpu))
		return true;
	if (cpu == (int)smp_processor_id())
		return false;
	// Just descheduled there, and the CPU is going idle.
	return !cpu_rq(cpu)->nr_running;
}

// Hands the task to its target CPU, which queues it under its own lock.
static bool ttwu_queue_wakelist(struct task_struct *p, int cpu, int wake_flags)
{
	if (!sched_feat(TTWU_QUEUE) || !ttwu_queue_cond(p, cpu))
		return false;
	struct rq *rq = cpu_rq(cpu);

	// Keeps the clocks in step.
	(void)sched_clock_cpu(cpu);
	p->sched_remote_wakeup = !!(wake_flags & WAKE_F_MIGRATED);
	WRITE_ONCE(rq->ttwu_pending, 1);
	__smp_call_single_queue(cpu, &p->wake_entry.llist);
	return true;
}

extern "C" void sched_ttwu_pending(void *arg) __no_thread_safety_analysis
{
	struct llist_node *llist = (struct llist_node *)arg;
	struct rq *rq = this_rq();
	struct rq_flags rf;

	if (!llist)
		return;
	WRITE_ONCE(rq->ttwu_pending, 0);
	raw_spin_lock_irqsave(&rq->__lock, rf.flags);
	rq_pin_lock(rq, &rf);
	update_rq_clock(rq);
	while (llist) {
		struct task_struct *p = container_of(llist, struct task_struct, wake_entry.llist);

		llist = llist->next;
		if (WARN_ON_ONCE(READ_ONCE(p->on_cpu))) {
			while (smp_load_acquire(&p->on_cpu))
				cpu_relax();
		}
		if (WARN_ON_ONCE(task_cpu(p) != (unsigned int)cpu_of(rq)))
			set_task_cpu(p, (unsigned int)cpu_of(rq));
		ttwu_do_activate(rq, p, p->sched_remote_wakeup ? WAKE_F_MIGRATED : 0, &rf);
	}
	rq_unpin_lock(rq, &rf);
	raw_spin_unlock_irqrestore(&rq->__lock, rf.flags);
}

static void ttwu_queue(struct task_struct *p, int cpu, int wake_flags) __no_thread_safety_analysis
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	if (ttwu_queue_wakelist(p, cpu, wake_flags))
		return;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags, &rf);
	rq_unlock(rq, &rf);
}

extern "C" int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
	__no_thread_safety_analysis
{
	unsigned long flags;
	int success = 0;

	preempt_disable();
	if (p == current) {
		// Nothing to queue: the caller runs. Only its state changes.
		if (ttwu_state_match(p, state, &success))
			WRITE_ONCE(p->__state, TASK_STATE_RUNNING);
		goto out;
	}

	// Orders the caller's earlier stores (the condition) before the
	// state read.
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	smp_mb();
	if (!ttwu_state_match(p, state, &success))
		goto unlock;

	smp_rmb();
	if (READ_ONCE(p->on_rq) && ttwu_runnable(p, wake_flags))
		goto unlock;

	// From here this waker owns the task's placement.
	smp_rmb();
	WRITE_ONCE(p->__state, TASK_STATE_WAKING);

	if (smp_load_acquire(&p->on_cpu) && ttwu_queue_wakelist(p, (int)task_cpu(p), wake_flags))
		goto unlock;
	// The task is finishing __schedule on its old CPU.
	while (smp_load_acquire(&p->on_cpu))
		cpu_relax();

	{
		int cpu = select_task_rq(p, p->wake_cpu, wake_flags | WAKE_F_TTWU);

		if ((int)task_cpu(p) != cpu) {
			if (p->in_iowait)
				atomic_dec(&task_rq(p)->nr_iowait);
			wake_flags |= WAKE_F_MIGRATED;
			set_task_cpu(p, (unsigned int)cpu);
		}
		ttwu_queue(p, cpu, wake_flags);
	}
unlock:
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
out:
	// TODO: the wake-up statistics when statistics are on.
	preempt_enable();
	return success;
}

extern "C" int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TASK_STATE_INTERRUPTIBLE | TASK_STATE_UNINTERRUPTIBLE, 0);
}

extern "C" int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

extern "C" void wake_up_if_idle(int cpu) __no_thread_safety_analysis
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	if (READ_ONCE(rq->curr) != rq->idle)
		return;
	raw_spin_lock_irqsave(&rq->__lock, rf.flags);
	if (rq->curr == rq->idle)
		resched_curr(rq);
	raw_spin_unlock_irqrestore(&rq->__lock, rf.flags);
}

static bool state_matches(struct task_struct *p, unsigned int match, unsigned long *ncsw)
{
	if (READ_ONCE(p->__state) & match) {
		*ncsw = p->nvcsw | TOP_BIT_UL;
		return true;
	}
	return false;
}

// A queued task is waited for with one tick of high-resolution sleep.
extern "C" unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state)
	__no_thread_safety_analysis
{
	for (;;) {
		unsigned long flags;
		unsigned long ncsw = 0;
		struct rq_flags rf;

		while (task_on_cpu(p)) {
			raw_spin_lock_irqsave(&p->pi_lock, flags);
			bool still = (READ_ONCE(p->__state) & match_state) || (READ_ONCE(p->saved_state) & match_state);
			raw_spin_unlock_irqrestore(&p->pi_lock, flags);
			if (!still)
				return 0;
			cpu_relax();
		}

		struct rq *rq = task_rq_lock(p, &rf);
		bool running = task_on_cpu(p);
		bool queued = task_on_rq_queued(p);
		if (!state_matches(p, match_state, &ncsw) && (READ_ONCE(p->saved_state) & match_state)) {
			// A sleeping-lock waiter is still on its way to blocking.
			ncsw = p->nvcsw | TOP_BIT_UL;
			queued = true;
		}
		task_rq_unlock(rq, p, &rf);
		(void)rq;

		if (!ncsw)
			return 0;
		if (unlikely(running)) {
			cpu_relax();
			continue;
		}
		if (unlikely(queued)) {
			ktime_t to = NSEC_PER_SEC / HZ;

			set_current_state(TASK_STATE_UNINTERRUPTIBLE);
			(void)schedule_hrtimeout(&to, HRTIMER_MODE_REL_HARD);
			continue;
		}
		return ncsw;
	}
}

extern "C" int task_call_func(struct task_struct *p, int (*func)(struct task_struct *p, void *arg), void *arg)
	__no_thread_safety_analysis
{
	struct rq_flags rf;
	struct rq *rq = nullptr;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	unsigned int state = READ_ONCE(p->__state);
	smp_rmb();
	if (state == TASK_STATE_RUNNING || state == TASK_STATE_WAKING || READ_ONCE(p->on_rq))
		rq = __task_rq_lock(p, &rf);
	else {
		smp_rmb();
		while (smp_load_acquire(&p->on_cpu))
			cpu_relax();
	}
	int ret = func(p, arg);
	if (rq)
		__task_rq_unlock(rq, &rf);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf.flags);
	return ret;
}

/* Priorities and weights. */

// Each nice step changes the weight by about 1.25, so a step moves about
// 10% of the CPU between two tasks.
const int sched_prio_to_weight[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548,  7620,  6100,  4904,  3906,  3121,  2501,  1991,  1586,  1277,
	1024,  820,   655,   526,   423,   335,   272,   215,   172,   137,
	110,   87,    70,    56,    45,    36,    29,    23,    18,    15,
};

// 2^32 / weight, as the fair class's reciprocal.
const u32 sched_prio_to_wmult[40] = {
	48388,	   59856,     76040,	 92818,	    118348,    147320,	  184698,    229616,	287308,	   360437,
	449829,	   563644,    704093,	 875809,    1099582,   1376151,	  1717300,   2157191,	2708050,   3363326,
	4194304,   5237765,   6557202,	 8165337,   10153587,  12820798,  15790321,  19976592,	24970740,  31350126,
	39045157,  49367440,  61356676,	 76695844,  95443717,  119304647, 148102320, 186737708, 238609294, 286331153,
};

extern "C" void set_load_weight(struct task_struct *p, bool update_load)
{
	int prio = p->static_prio - MAX_RT_PRIO;
	struct load_weight lw;

	if (p->policy == SCHED_IDLE) {
		lw.weight = WEIGHT_IDLEPRIO;
		lw.inv_weight = WMULT_IDLEPRIO;
	} else {
		lw.weight = (unsigned long)sched_prio_to_weight[prio];
		lw.inv_weight = sched_prio_to_wmult[prio];
	}
	if (update_load && p->sched_class == &fair_sched_class)
		reweight_task(p, &lw);
	else
		p->se.load = lw;
}

/* Task life. */

/*
 * TODO: the deadline entity's timers and parameters, the real-time
 * time slice, the compaction capture and the pending migration come with
 * their subsystems.
 */
static void __sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	(void)clone_flags;
	p->on_rq = 0;
	p->migration_pending = nullptr;
	p->migration_flags = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	RB_CLEAR_NODE(&p->se.run_node);
	p->se.cfs_rq = nullptr;
	p->se.parent = nullptr;
	p->se.my_q = nullptr;
	p->se.depth = 0;
	p->dl = {};
	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.on_rq = 0;
	p->rt.on_list = 0;
	p->rt.timeout = 0;
	p->rt.time_slice = (unsigned int)sched_rr_timeslice;
	p->wake_entry.llist.next = nullptr;
	p->wake_entry.u_flags = CSD_TYPE_TTWU;
	p->nvcsw = p->nivcsw = 0;
	p->sched_contributes_to_load = 0;
	p->sched_migrated = 0;
	p->sched_remote_wakeup = 0;
	p->wake_q.next = nullptr;
}

extern "C" int sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	__sched_fork(clone_flags, p);
	// Not yet runnable: no wake-up may reach it before its first.
	p->__state = TASK_STATE_NEW;
	p->saved_state = TASK_STATE_RUNNING;
	// A boost inherited through priority inheritance is not passed on.
	p->prio = current->normal_prio;

	if (unlikely(p->sched_reset_on_fork)) {
		if (p->policy == SCHED_DEADLINE || p->policy == SCHED_FIFO || p->policy == SCHED_RR) {
			p->policy = SCHED_NORMAL;
			p->static_prio = DEFAULT_PRIO;
			p->rt_priority = 0;
		} else if (p->static_prio < DEFAULT_PRIO) {
			p->static_prio = DEFAULT_PRIO;
		}
		p->prio = p->normal_prio = p->static_prio;
		set_load_weight(p, false);
		p->sched_reset_on_fork = 0;
	}
	if (dl_prio(p->prio))
		return -EAGAIN;
	p->sched_class = rt_prio(p->prio) ? &rt_sched_class : &fair_sched_class;
	// TODO: the load averages of the fair entity with load tracking.
	p->sched_info = {};
	p->on_cpu = 0;
	// The new task first runs in finish_task_switch: the lock and the
	// schedule entry.
	p->thread_info.preempt_count = 2;
	p->thread_info.preempt_lazy_count = 0;
	clear_ti_thread_flag(&p->thread_info, TIF_NEED_RESCHED);
	clear_ti_thread_flag(&p->thread_info, TIF_NEED_RESCHED_LAZY);
	// TODO: the pushable-task nodes come with real-time push/pull.
	return 0;
}

/*
 * TODO: the task group of the child's new css set and autogroup, and the
 * restartable-sequence migration event, come with their subsystems.
 */
extern "C" void sched_cgroup_fork(struct task_struct *p, struct kernel_clone_args *kargs)
{
	unsigned long flags;

	(void)kargs;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	p->sched_task_group = nullptr;
	__set_task_cpu(p, smp_processor_id());
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

extern "C" void sched_post_fork(struct task_struct *p) { (void)p; }

extern "C" void wake_up_new_task(struct task_struct *p) __no_thread_safety_analysis
{
	struct rq_flags rf;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	WRITE_ONCE(p->__state, TASK_STATE_RUNNING);
	p->recent_used_cpu = (int)task_cpu(p);
	set_task_cpu(p, (unsigned int)select_task_rq(p, (int)task_cpu(p), WAKE_F_FORK));
	p->sched_migrated = 0;
	struct rq *rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	// TODO: finishing the load-average set-up with load tracking.
	activate_task(rq, p, EQ_NOCLOCK);
	check_preempt_curr(rq, p, WAKE_F_FORK);
	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, &rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, &rf);
	}
	task_rq_unlock(rq, p, &rf);
}

// TODO: the PID as seen in the task's own namespace comes with the
// process code.
extern "C" void schedule_tail(struct task_struct *prev)
{
	finish_task_switch(prev);
	preempt_enable();
	// Signals sent to many processes while it was forked are seen now.
	calculate_sigpending();
	if (current->set_child_tid) {
		int pid = task_pid_nr(current);

		// A fault is the child's own business.
		(void)copy_to_user(current->set_child_tid, &pid, sizeof(pid));
	}
}

/*
 * The cheapest moment to move a task: it has almost no memory. TODO: the
 * move itself runs migration_cpu_stop through the stopper, which comes
 * with the CPU stoppers; the active mask with CPU hotplug.
 */
extern "C" void sched_exec(void)
{
	struct task_struct *p = current;
	unsigned long flags;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	int dest_cpu = p->sched_class->select_task_rq(p, (int)task_cpu(p), WAKE_F_EXEC);
	bool move = dest_cpu != (int)smp_processor_id() && cpu_online((unsigned int)dest_cpu);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	(void)move;
}

extern "C" void do_task_dead(void)
{
	unsigned long flags;

	// Preempted once dead, the task would be released by the next
	// task's finish_task_switch while still queued to run again.
	preempt_disable();
	raw_spin_lock_irqsave(&current->pi_lock, flags);
	WRITE_ONCE(current->__state, TASK_STATE_DEAD);
	raw_spin_unlock_irqrestore(&current->pi_lock, flags);
	current->flags |= TASKF_NOFREEZE;
	__schedule(SCHED_MODE_NORMAL);
	// The next task's finish_task_switch releases this one.
	BUG();
}

/* The remote tick, for CPUs whose own tick stops while they run a task. */

percpu<struct tick_work> *tick_work_cpu;

// Adds a unless the value is u; returns the value found.
static int atomic_fetch_add_unless(atomic_t *v, int a, int u)
{
	int c = atomic_read(v);

	do {
		if (c == u)
			break;
	} while (!atomic_try_cmpxchg(v, &c, c + a));
	return c;
}

// TODO: the dynamic-tick code's answer; no CPU stops its tick yet.
static bool tick_nohz_tick_stopped_cpu(int cpu)
{
	(void)cpu;
	return false;
}

extern "C" void sched_tick_remote(struct work_struct *work) __no_thread_safety_analysis
{
	struct delayed_work *dwork = to_delayed_work(work);
	struct tick_work *twork = container_of(dwork, struct tick_work, work);
	int cpu = twork->cpu;
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	// Only a stopped tick needs standing in for; the CPU's own work
	// would otherwise be disturbed for nothing.
	if (tick_nohz_tick_stopped_cpu(cpu)) {
		raw_spin_lock_irqsave(&rq->__lock, rf.flags);
		rq_pin_lock(rq, &rf);
		struct task_struct *curr = rq->curr;
		if (cpu_online((unsigned int)cpu)) {
			update_rq_clock(rq);
			if (!is_idle_task(curr))
				WARN_ON_ONCE(rq_clock_task(rq) - curr->se.exec_start > 3000000000ULL);
			curr->sched_class->task_tick(rq, curr, 0);
			calc_load_nohz_remote(rq);
		}
		rq_unpin_lock(rq, &rf);
		raw_spin_unlock_irqrestore(&rq->__lock, rf.flags);
	}
	// Running stays running and goes on; offlining becomes offline and
	// the work ends here.
	int os = atomic_fetch_add_unless(&twork->state, -1, TICK_REMOTE_RUNNING);
	WARN_ON_ONCE(os == TICK_REMOTE_OFFLINE);
	if (os == TICK_REMOTE_RUNNING)
		queue_delayed_work(system_unbound_wq, dwork, HZ);
}

extern "C" void sched_tick_start(int cpu)
{
	if (housekeeping_cpu(cpu, HK_TYPE_TICK))
		return;
	if (WARN_ON_ONCE(!tick_work_cpu))
		return;
	struct tick_work *twork = per_cpu_ptr(tick_work_cpu, cpu);
	int os = atomic_xchg(&twork->state, TICK_REMOTE_RUNNING);
	WARN_ON_ONCE(os == TICK_REMOTE_RUNNING);
	// Back before the work saw it offlining: the pending work goes on.
	if (os == TICK_REMOTE_OFFLINE) {
		twork->cpu = cpu;
		INIT_DELAYED_WORK(&twork->work, sched_tick_remote);
		queue_delayed_work(system_unbound_wq, &twork->work, HZ);
	}
}

extern "C" void sched_tick_stop(int cpu)
{
	if (housekeeping_cpu(cpu, HK_TYPE_TICK))
		return;
	if (WARN_ON_ONCE(!tick_work_cpu))
		return;
	struct tick_work *twork = per_cpu_ptr(tick_work_cpu, cpu);
	int os = atomic_xchg(&twork->state, TICK_REMOTE_OFFLINING);
	WARN_ON_ONCE(os != TICK_REMOTE_RUNNING);
}

// TODO: called by the scheduler's start-up once it exists.
extern "C" void sched_tick_offload_init(void)
{
	tick_work_cpu = alloc_percpu(struct tick_work);
	BUG_ON(!tick_work_cpu);
}

/* Reschedule latency. */

extern "C" {
unsigned int sysctl_resched_latency_warn_ms = 100;
unsigned int sysctl_resched_latency_warn_once = 1;
}

static bool need_resched_task(struct task_struct *p)
{
	return READ_ONCE(p->thread_info.flags) & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY);
}

// A reschedule pending for more than the setting: its age in ns, else 0.
static u64 cpu_resched_latency(struct rq *rq)
{
	static bool warned_once;
	int latency_warn_ms = (int)READ_ONCE(sysctl_resched_latency_warn_ms);

	if (sysctl_resched_latency_warn_once && warned_once)
		return 0;
	if (!need_resched_task(rq->curr) || !latency_warn_ms)
		return 0;
	if (system_state == SYSTEM_BOOTING)
		return 0;
	if (!rq->last_seen_need_resched_ns) {
		rq->last_seen_need_resched_ns = rq_clock(rq);
		rq->ticks_without_resched = 0;
		return 0;
	}
	rq->ticks_without_resched++;
	u64 resched_latency = rq_clock(rq) - rq->last_seen_need_resched_ns;
	if (resched_latency <= (u64)latency_warn_ms * NSEC_PER_MSEC)
		return 0;
	warned_once = true;
	return resched_latency;
}

/* The tick. */

extern "C" void scheduler_tick(void) __no_thread_safety_analysis
{
	int cpu = (int)smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *curr = rq->curr;
	struct rq_flags rf;

	u64 resched_latency = 0;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	// No thermal driver here: the pressure stays 0 and its average decays.
	update_thermal_load_avg(rq_clock_task(rq) >> sched_thermal_decay_shift, rq, 0);
	curr->sched_class->task_tick(rq, curr, 0);
	calc_global_load_tick(rq);
	if (sched_feat(LATENCY_WARN))
		resched_latency = cpu_resched_latency(rq);
	rq_unlock(rq, &rf);
	if (sched_feat(LATENCY_WARN) && resched_latency)
		resched_latency_warn(cpu, resched_latency);
	// TODO: the performance-event tick, and triggering load balancing.
	rq->idle_balance = idle_cpu(cpu);
}

extern "C" u64 task_sched_runtime(struct task_struct *p) __no_thread_safety_analysis
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	// Include the slice that is running now.
	if (task_current(rq, p) && task_on_rq_queued(p)) {
		update_rq_clock(rq);
		if (p->sched_class->update_curr)
			p->sched_class->update_curr(rq);
	}
	u64 ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

// A delay too short for the timer to be worth it is lengthened.
#define HRTICK_MIN_DELAY_NS 10000

extern "C" void hrtick_start(struct rq *rq, u64 delay)
{
	s64 delta = (s64)delay;

	if (delta < HRTICK_MIN_DELAY_NS)
		delta = HRTICK_MIN_DELAY_NS;
	rq->hrtick_time = (u64)ktime_get() + (u64)delta;
	// TODO: start the pinned hard timer here, or send hrtick_csd to a
	// remote CPU, once high-resolution timers exist.
}

extern "C" bool sched_can_stop_tick(struct rq *rq)
{
	// Deadline tasks need the tick for their runtime enforcement.
	if (rq->dl.dl_nr_running)
		return false;
	// Round-robin tasks need it to take turns, unless alone.
	unsigned int rr = rq->rt.rr_nr_running;
	if (rr)
		return rr == 1;
	// FIFO tasks run until they give up the CPU.
	if (rq->rt.rt_nr_running)
		return true;
	return rq->nr_running <= 1;
}

// TODO: housekeeping CPUs and scheduler domains come later:
// until then this CPU takes its own timers.
extern "C" int get_nohz_timer_target(void)
{
	return (int)smp_processor_id();
}

// TODO: full dynamic ticks; an idle CPU re-evaluates its timers on a
// reschedule interrupt.
extern "C" void wake_up_nohz_cpu(int cpu)
{
	if (!cpu_online((unsigned int)cpu))
		return;
	if (cpu == (int)smp_processor_id())
		return;
	set_tsk_need_resched(cpu_rq(cpu)->idle);
	smp_send_reschedule(cpu);
}

struct migration_arg {
	struct task_struct *task;
	int dest_cpu;
	struct set_affinity_pending *pending;
};

// Lives on the stack of the first affinity changer; later changers share it.
struct set_affinity_pending {
	refcount_t refs;
	unsigned int stop_pending;
	struct completion done;
	struct cpu_stop_work stop_work;
	struct migration_arg arg;
};

extern "C" void set_cpus_allowed_common(struct task_struct *p, void *arg)
{
	struct affinity_context *ctx = (struct affinity_context *)arg;

	if (ctx->flags & (SCA_F_MIGRATE_ENABLE | SCA_F_MIGRATE_DISABLE)) {
		p->cpus_ptr = ctx->new_mask;
		return;
	}
	cpumask_copy(&p->cpus_mask, ctx->new_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(ctx->new_mask);
}

static void __do_set_cpus_allowed(struct task_struct *p, struct affinity_context *ctx)
{
	struct rq *rq = task_rq(p);
	bool queued, running;

	// From __schedule, the task is the one switching out.
	if (ctx->flags & SCA_F_MIGRATE_DISABLE)
		WARN_ONCE(!p->on_cpu, "!p->on_cpu");
	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DQ_SAVE | DQ_NOCLOCK);
	if (running)
		put_prev_task(rq, p);
	if (p->sched_class->set_cpus_allowed)
		p->sched_class->set_cpus_allowed(p, ctx);
	else
		set_cpus_allowed_common(p, ctx);
	if (queued)
		enqueue_task(rq, p, EQ_RESTORE | EQ_NOCLOCK);
	if (running)
		p->sched_class->set_next_task(rq, p, false);
}

extern "C" void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	struct affinity_context ac = { .new_mask = new_mask, .flags = 0 };

	__do_set_cpus_allowed(p, &ac);
}

// A pinned task that switches out keeps to this CPU until migrate_enable.
static void migrate_disable_switch(struct rq *rq, struct task_struct *p)
{
	struct affinity_context ac = { .new_mask = cpumask_of((unsigned int)rq->cpu), .flags = SCA_F_MIGRATE_DISABLE };

	if (likely(!p->migration_disabled))
		return;
	// The idle task is its CPU's for good, and is never dequeued.
	if (p->cpus_ptr != &p->cpus_mask || p == rq->idle)
		return;
	__do_set_cpus_allowed(p, &ac);
}

// Stopper context; moves a queued task if the target allows it.
static struct rq *__migrate_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p, int dest_cpu)
{
	if (!is_cpu_allowed(p, dest_cpu))
		return rq;
	update_rq_clock(rq);
	return move_queued_task(rq, rf, p, (unsigned int)dest_cpu);
}

extern "C" int migration_cpu_stop(void *data) __no_thread_safety_analysis
{
	struct migration_arg *arg = (struct migration_arg *)data;
	struct set_affinity_pending *pending = arg->pending;
	struct task_struct *p = arg->task;
	struct rq *rq = this_rq();
	bool complete = false;
	unsigned long flags;
	struct rq_flags rf;

	local_irq_save(flags);
	// A queued remote wake-up of p is applied before its placement.
	flush_smp_call_function_queue();
	raw_spin_lock(&p->pi_lock);
	rq_lock(rq, &rf);

	WARN_ON_ONCE(pending && pending != p->migration_pending);

	if (task_rq(p) == rq) {
		if (is_migration_disabled(p))
			goto out;
		if (pending) {
			p->migration_pending = nullptr;
			complete = true;
			if (cpumask_test_cpu(task_cpu(p), &p->cpus_mask))
				goto out;
		}
		if (task_on_rq_queued(p))
			rq = __migrate_task(rq, &rf, p, arg->dest_cpu);
		else
			p->wake_cpu = arg->dest_cpu;
	} else if (pending) {
		if (cpumask_test_cpu(task_cpu(p), p->cpus_ptr)) {
			p->migration_pending = nullptr;
			complete = true;
			goto out;
		}
		// It moved before this ran: chase it.
		WARN_ON_ONCE(!pending->stop_pending);
		rq_unlock(rq, &rf);
		raw_spin_unlock(&p->pi_lock);
		local_irq_restore(flags);
		(void)stop_one_cpu_nowait(task_cpu(p), migration_cpu_stop, &pending->arg, &pending->stop_work);
		return 0;
	}
out:
	if (pending)
		pending->stop_pending = false;
	rq_unlock(rq, &rf);
	raw_spin_unlock(&p->pi_lock);
	local_irq_restore(flags);
	if (complete)
		complete_all(&pending->done);
	return 0;
}

extern "C" int push_cpu_stop(void *arg) __no_thread_safety_analysis
{
	struct task_struct *p = (struct task_struct *)arg;
	struct rq *lowest_rq = nullptr, *rq = this_rq();

	raw_spin_lock_irq(&p->pi_lock);
	raw_spin_rq_lock(rq);
	if (task_rq(p) != rq)
		goto out_unlock;
	if (is_migration_disabled(p)) {
		// It pushes itself at migrate_enable.
		p->migration_flags |= MIGRATION_F_PUSH;
		goto out_unlock;
	}
	p->migration_flags &= ~MIGRATION_F_PUSH;
	if (p->sched_class->find_lock_rq)
		lowest_rq = p->sched_class->find_lock_rq(p, rq);
	if (!lowest_rq)
		goto out_unlock;
	if (task_rq(p) == rq) {
		deactivate_task(rq, p, 0);
		set_task_cpu(p, (unsigned int)lowest_rq->cpu);
		activate_task(lowest_rq, p, 0);
		resched_curr(lowest_rq);
	}
	raw_spin_rq_unlock(lowest_rq);
out_unlock:
	rq->push_busy = false;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	return 0;
}

// Called with task_rq_lock held; releases it.
static int affine_move_task(struct rq *rq, struct task_struct *p, struct rq_flags *rf, int dest_cpu,
			    unsigned int flags) __no_thread_safety_analysis
{
	struct set_affinity_pending my_pending = {}, *pending = nullptr;
	bool stop_pending, complete = false;

	if (cpumask_test_cpu(task_cpu(p), &p->cpus_mask)) {
		struct task_struct *push_task = nullptr;

		if ((flags & SCA_F_MIGRATE_ENABLE) && (p->migration_flags & MIGRATION_F_PUSH) && !rq->push_busy) {
			rq->push_busy = true;
			get_task_struct(p);
			push_task = p;
		}
		pending = p->migration_pending;
		if (pending && !pending->stop_pending) {
			p->migration_pending = nullptr;
			complete = true;
		}
		task_rq_unlock(rq, p, rf);
		if (push_task)
			(void)stop_one_cpu_nowait((unsigned int)rq->cpu, push_cpu_stop, p, &rq->push_work);
		if (complete)
			complete_all(&pending->done);
		return 0;
	}

	if (!(flags & SCA_F_MIGRATE_ENABLE)) {
		if (!p->migration_pending) {
			refcount_set(&my_pending.refs, 1);
			init_completion(&my_pending.done);
			my_pending.arg = { .task = p, .dest_cpu = dest_cpu, .pending = &my_pending };
			p->migration_pending = &my_pending;
		} else {
			pending = p->migration_pending;
			refcount_inc(&pending->refs);
			// The newest affinity wins.
			pending->arg.dest_cpu = dest_cpu;
		}
	}
	pending = p->migration_pending;
	if (WARN_ON_ONCE(!pending)) {
		task_rq_unlock(rq, p, rf);
		return -EINVAL;
	}

	if (task_on_cpu(p) || READ_ONCE(p->__state) == TASK_STATE_WAKING) {
		// Only the stopper can move a running task.
		stop_pending = pending->stop_pending;
		if (!stop_pending)
			pending->stop_pending = true;
		if (flags & SCA_F_MIGRATE_ENABLE)
			p->migration_flags &= ~MIGRATION_F_PUSH;
		task_rq_unlock(rq, p, rf);
		if (!stop_pending)
			(void)stop_one_cpu_nowait((unsigned int)cpu_of(rq), migration_cpu_stop, &pending->arg,
						  &pending->stop_work);
		if (flags & SCA_F_MIGRATE_ENABLE)
			return 0;
	} else {
		if (!is_migration_disabled(p)) {
			if (task_on_rq_queued(p))
				rq = move_queued_task(rq, rf, p, (unsigned int)dest_cpu);
			if (!pending->stop_pending) {
				p->migration_pending = nullptr;
				complete = true;
			}
		}
		task_rq_unlock(rq, p, rf);
		if (complete)
			complete_all(&pending->done);
	}

	wait_for_completion(&pending->done);
	if (refcount_dec_and_test(&pending->refs))
		wake_up_var(&pending->refs);
	// The owner's record must outlive every holder.
	wait_var_event(&my_pending.refs, !refcount_read(&my_pending.refs));
	WARN_ON_ONCE(my_pending.stop_pending);
	return 0;
}

static cpumask_t *clear_user_cpus_ptr(struct task_struct *p)
{
	cpumask_t *user_mask = p->user_cpus_ptr;

	p->user_cpus_ptr = nullptr;
	return user_mask;
}

// Called with task_rq_lock held; releases it.
static int __set_cpus_allowed_ptr_locked(struct task_struct *p, struct affinity_context *ctx, struct rq *rq,
					 struct rq_flags *rf) __no_thread_safety_analysis
{
	bool kthread = p->flags & TASKF_KTHREAD;
	cpumask_t valid_mask, *user_mask = nullptr;
	unsigned int dest_cpu, cpu;
	int ret = 0;

	update_rq_clock(rq);
	cpumask_clear(&valid_mask);
	for_each_online_cpu(cpu) {
		if (kthread || is_migration_disabled(p) || sched_cpu_active(cpu))
			cpumask_set_cpu(cpu, &valid_mask);
	}

	if (!kthread && !bitmap_subset(cpumask_bits(ctx->new_mask), cpumask_bits(cpu_possible_mask), NR_CPUS)) {
		ret = -EINVAL;
		goto out;
	}
	if ((ctx->flags & SCA_F_CHECK) && (p->flags & TASKF_NO_SETAFFINITY)) {
		ret = -EINVAL;
		goto out;
	}
	if (!(ctx->flags & SCA_F_MIGRATE_ENABLE)) {
		if (cpumask_equal(&p->cpus_mask, ctx->new_mask))
			goto out;
		// A pinned task cannot leave its CPU from inside its section.
		if (WARN_ON_ONCE(p == current && is_migration_disabled(p) &&
				 !cpumask_test_cpu(task_cpu(p), ctx->new_mask))) {
			ret = -EBUSY;
			goto out;
		}
	}

	dest_cpu = cpumask_any_and_distribute(&valid_mask, ctx->new_mask);
	if (dest_cpu >= nr_cpu_ids) {
		ret = -EINVAL;
		goto out;
	}

	__do_set_cpus_allowed(p, ctx);
	if (ctx->flags & SCA_F_USER)
		user_mask = clear_user_cpus_ptr(p);
	ret = affine_move_task(rq, p, rf, (int)dest_cpu, ctx->flags);
	kfree(user_mask);
	return ret;
out:
	task_rq_unlock(rq, p, rf);
	return ret;
}

static int __set_cpus_allowed_ptr_ctx(struct task_struct *p, struct affinity_context *ctx)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	return __set_cpus_allowed_ptr_locked(p, ctx, rq, &rf);
}

extern "C" int __set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask, unsigned int flags)
{
	struct affinity_context ac = { .new_mask = new_mask, .flags = flags };

	return __set_cpus_allowed_ptr_ctx(p, &ac);
}

extern "C" int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	return __set_cpus_allowed_ptr(p, new_mask, 0);
}

extern "C" void migrate_disable(void)
{
	struct task_struct *p = current;

	if (p->migration_disabled) {
		p->migration_disabled++;
		return;
	}
	preempt_disable();
	// Its own CPU while preemption is off; cheaper than asking for it.
	cpu_rq(task_cpu(p))->nr_pinned++;
	p->migration_disabled = 1;
	// Lazy preemption waits for the end of the section too.
	p->thread_info.preempt_lazy_count++;
	preempt_enable();
}

extern "C" void migrate_enable(void)
{
	struct task_struct *p = current;

	if (p->migration_disabled > 1) {
		p->migration_disabled--;
		return;
	}
	if (WARN_ON_ONCE(!p->migration_disabled))
		return;
	preempt_disable();
	// Pinned while switched out, or its affinity changed meanwhile.
	if (p->cpus_ptr != &p->cpus_mask)
		(void)__set_cpus_allowed_ptr(p, &p->cpus_mask, SCA_F_MIGRATE_ENABLE);
	barrier();
	p->migration_disabled = 0;
	cpu_rq(task_cpu(p))->nr_pinned--;
	p->thread_info.preempt_lazy_count--;
	preempt_enable();
}

/*
 * TODO: cpusets; until they exist a task's cpuset holds every possible CPU.
 */
static void cpuset_cpus_allowed(struct task_struct *p, struct cpumask *mask)
{
	(void)p;
	cpumask_copy(mask, cpu_possible_mask);
}

/*
 * A deadline task's new mask must span its root domain while bandwidth is
 * enforced. TODO: root domains and the deadline class's bandwidth; until
 * they exist no deadline task is admitted and any mask is fine.
 */
extern "C" int dl_task_check_affinity(struct task_struct *p, const struct cpumask *mask)
{
	(void)p;
	(void)mask;
	return 0;
}

// Whether a cpuset may shrink from cur to trial.
extern "C" int cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial)
{
	(void)trial;
	if (cpumask_empty(cur))
		return 1;
	// TODO: the deadline class decides by its admitted bandwidth; none is
	// admitted yet.
	return 1;
}

extern "C" int task_can_attach(struct task_struct *p)
{
	return p->flags & TASKF_NO_SETAFFINITY ? -EINVAL : 0;
}

extern "C" long __sched_setaffinity(struct task_struct *p, const struct cpumask *mask)
{
	cpumask_t cpus_allowed, new_mask;
	int retval;

	cpuset_cpus_allowed(p, &cpus_allowed);
	cpumask_and(&new_mask, mask, &cpus_allowed);
	retval = dl_task_check_affinity(p, &new_mask);
	if (retval)
		return retval;
	for (;;) {
		retval = __set_cpus_allowed_ptr(p, &new_mask, SCA_F_CHECK | SCA_F_USER);
		if (retval)
			return retval;
		// A concurrent cpuset change narrows the mask again.
		cpuset_cpus_allowed(p, &cpus_allowed);
		if (bitmap_subset(cpumask_bits(&new_mask), cpumask_bits(&cpus_allowed), NR_CPUS))
			return 0;
		cpumask_copy(&new_mask, &cpus_allowed);
	}
}

// Gives back the affinity user space asked for once the restriction ends.
extern "C" void relax_compatible_cpus_allowed_ptr(struct task_struct *p)
{
	cpumask_t user_mask;
	cpumask_t *stale = nullptr;

	{
		Guard<raw_spinlock_t, IrqSave> guard(&p->pi_lock);
		if (!p->user_cpus_ptr)
			return;
		cpumask_copy(&user_mask, p->user_cpus_ptr);
	}
	if (__sched_setaffinity(p, &user_mask))
		return;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&p->pi_lock);
		stale = clear_user_cpus_ptr(p);
	}
	kfree(stale);
}

// Keeps the task's requested mask as user_cpus_ptr and narrows cpus_mask.
static int restrict_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
	__no_thread_safety_analysis
{
	cpumask_t *user_mask = (cpumask_t *)kmalloc(sizeof(cpumask_t), GFP_KERNEL);
	struct affinity_context ac = { .new_mask = new_mask, .flags = 0 };
	struct rq_flags rf;
	struct rq *rq;

	if (!user_mask)
		return -ENOMEM;
	rq = task_rq_lock(p, &rf);
	if (!p->user_cpus_ptr) {
		cpumask_copy(user_mask, &p->cpus_mask);
		p->user_cpus_ptr = user_mask;
		user_mask = nullptr;
	}
	int ret = __set_cpus_allowed_ptr_locked(p, &ac, rq, &rf);
	kfree(user_mask);
	return ret;
}

/*
 * For architectures that run some tasks on a subset of CPUs only: the task
 * keeps the CPUs it can run on, or else its cpuset's.
 */
extern "C" void force_compatible_cpus_allowed_ptr(struct task_struct *p)
{
	static DEFINE_RATELIMIT_STATE(override_rs, 5 * HZ, 10);
	cpumask_t new_mask;
	bool override = p->policy == SCHED_DEADLINE;

	cpus_read_lock();
	if (!override) {
		cpumask_and(&new_mask, &p->cpus_mask, cpu_possible_mask);
		override = cpumask_empty(&new_mask) || restrict_cpus_allowed_ptr(p, &new_mask);
	}
	if (override) {
		cpuset_cpus_allowed(p, &new_mask);
		if (__ratelimit(&override_rs))
			pr_info("Overriding affinity for process %d (%s) to CPUs %*pbl\n", task_pid_nr(p), p->comm,
				(int)nr_cpu_ids, cpumask_bits(&new_mask));
		WARN_ON_ONCE(set_cpus_allowed_ptr(p, &new_mask));
	}
	cpus_read_unlock();
}

/*
 * Start-up. TODO: task groups with their cache and bandwidth, root
 * domains, autogroups, the bit-wait table, pressure stall tracking and the
 * hotplug callbacks come with their code; start-up calls them from here.
 */

#include <telvo/sysctl.h>
#include <telvo/capability.h>
#include <telvo/kstrtox.h>
#include <telvo/init.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/sched_clock.h>
#include <telvo/sched/syscalls.h>
#include <telvo/rcupdate.h>

extern "C" {
int scheduler_running;
bool sched_smp_initialized;
int sched_schedstats;
}

namespace {
// Each class's table lies just above the next lower class's.
static_assert(&stop_sched_class + 1 == &dl_sched_class && &dl_sched_class + 1 == &rt_sched_class &&
	      &rt_sched_class + 1 == &fair_sched_class && &fair_sched_class + 1 == &idle_sched_class);

// TODO: the push callback comes with the hotplug callbacks; leaving push
// mode clears it as that code will.
void balance_push_set(int cpu, bool on)
{
	struct rq *rq = cpu_rq(cpu);

	rq->balance_callback = on ? &balance_push_callback : nullptr;
}

void set_schedstats(bool enabled)
{
	if (enabled) {
		if (sched_schedstats == 0)
			WRITE_ONCE(sched_schedstats, 1);
		else
			WARN_ON_ONCE(sched_schedstats != 1);
	} else {
		if (sched_schedstats == 1)
			WRITE_ONCE(sched_schedstats, 0);
		else
			WARN_ON_ONCE(sched_schedstats != 0);
	}
}
} // namespace

extern "C" void init_idle(struct task_struct *idle, int cpu) __no_thread_safety_analysis
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&idle->pi_lock, flags);
	raw_spin_rq_lock(rq);
	idle->__state = TASK_STATE_RUNNING;
	idle->se.exec_start = sched_clock_cpu(cpu);
	/*
	 * The boot thread runs the rest of start-up as the CPU's idle task
	 * before it enters the idle loop, so it is marked idle from here.
	 */
	idle->flags |= TASKF_IDLE | TASKF_KTHREAD | TASKF_NO_SETAFFINITY;
	INIT_LIST_HEAD(&idle->se.group_node);
	RB_CLEAR_NODE(&idle->se.run_node);
	INIT_LIST_HEAD(&idle->rt.run_list);
	idle->wake_q.next = nullptr;
	cpumask_clear(&idle->cpus_mask);
	cpumask_set_cpu((unsigned int)cpu, &idle->cpus_mask);
	idle->nr_cpus_allowed = 1;
	// Its queue first, then the CPU others read it from.
	smp_wmb();
	__set_task_cpu(idle, (unsigned int)cpu);
	idle->wake_cpu = cpu;
	rq->idle = idle;
	smp_mb();
	WRITE_ONCE(rq->curr, idle);
	idle->on_rq = ONRQ_QUEUED;
	idle->on_cpu = 1;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&idle->pi_lock, flags);
#if defined(__arm__)
	kthread_set_per_cpu(idle, cpu);
#endif
	idle->thread_info.preempt_lazy_count = 0;
	idle->sched_class = &idle_sched_class;
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

extern "C" void sched_init(void)
{
	unsigned int i;

	for_each_possible_cpu(i) {
		struct rq *rq = cpu_rq(i);

		*rq = {};
		raw_spin_lock_init(&rq->__lock);
		rq->calc_load_update = jiffies + LOAD_FREQ;
		init_cfs_rq(&rq->cfs);
		init_rt_rq(&rq->rt);
		INIT_LIST_HEAD(&rq->cfs_tasks);
		rq->cpu_capacity = rq->cpu_capacity_orig = SCHED_CAPACITY_SCALE;
		// Every CPU pushes its tasks away until it is activated.
		rq->balance_callback = &balance_push_callback;
		rq->wake_stamp = jiffies;
		rq->cpu = (int)i;
		rq->max_idle_balance_cost = 500000;
		rq->avg_idle = 2 * rq->max_idle_balance_cost;
		rq->wake_avg_idle = rq->avg_idle;
		atomic_set(&rq->nr_iowait, 0);
	}
	wait_bit_init();
	// The boot task's weight, as fork would have given it.
	set_load_weight(current, false);
#if defined(__arm__)
	// The boot task is a kernel thread like the idle tasks forked later.
	if (!set_kthread_struct(current))
		WARN(1, "sched_init: no kthread record for the boot task\n");
#endif
	init_idle(current, (int)smp_processor_id());
	calc_load_update = jiffies + LOAD_FREQ;
#if defined(__arm__)
	idle_thread_set_boot_cpu();
#endif
	balance_push_set((int)smp_processor_id(), false);
	scheduler_running = 1;
}

// TODO: the CPU-starting hotplug callback comes with the hotplug code.
extern "C" int migration_init(void) { return 0; }
early_initcall(migration_init);

// TODO: scheduler domains, housekeeping and the classes' SMP start-up.
extern "C" void sched_init_smp(void)
{
	// TODO: the scheduler domains, granularity and the RT and deadline
	// class set-up, with load balancing.
	// Process 1 started pinned to the boot CPU; it may now run anywhere.
	if (__set_cpus_allowed_ptr(current, housekeeping_cpumask(HK_TYPE_DOMAIN), 0) < 0)
		BUG();
	current->flags &= ~TASKF_NO_SETAFFINITY;
	sched_smp_initialized = true;
}

extern "C" int setup_resched_latency_warn_ms(char *str)
{
	long val;

	if (kstrtol(str, 0, &val)) {
		pr_warn("Unable to set resched_latency_warn_ms\n");
		return 1;
	}
	sysctl_resched_latency_warn_ms = (unsigned int)val;
	return 1;
}
__setup("resched_latency_warn_ms=", setup_resched_latency_warn_ms);

extern "C" int setup_schedstats(char *str)
{
	if (!str)
		goto out;
	if (!strcmp(str, "enable")) {
		set_schedstats(true);
		return 1;
	}
	if (!strcmp(str, "disable")) {
		set_schedstats(false);
		return 1;
	}
out:
	pr_warn("Unable to parse schedstats=\n");
	return 0;
}
__setup("schedstats=", setup_schedstats);

extern "C" void force_schedstat_enabled(void)
{
	if (!schedstat_enabled()) {
		pr_info("kernel profiling enabled schedstats, disable via kernel.sched_schedstats.\n");
		set_schedstats(true);
	}
}

extern "C" int sysctl_schedstats(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				 loff_t *ppos)
{
	struct ctl_table t;
	int state = schedstat_enabled() ? 1 : 0;

	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	t = *table;
	t.data = &state;
	int err = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write)
		set_schedstats(state != 0);
	return err;
}

namespace {
constinit int schedstats_min = 0, schedstats_max = 1;
struct ctl_table sched_core_sysctls[] = {
	{
		.procname = "sched_schedstats",
		.data = nullptr,
		.maxlen = sizeof(unsigned int),
		.mode = 0644,
		.proc_handler = sysctl_schedstats,
		.extra1 = &schedstats_min,
		.extra2 = &schedstats_max,
	},
	{},
};
} // namespace

extern "C" int sched_core_sysctl_init(void)
{
	register_sysctl_init("kernel", sched_core_sysctls);
	return 0;
}
late_initcall(sched_core_sysctl_init);

// "RSDTtXZPI": the letter of the highest reported state bit; I is an idle
// (no-load) sleep, and a sleeping-lock or frozen wait shows as D.
extern "C" char task_state_to_char(struct task_struct *tsk)
{
	unsigned int state = READ_ONCE(tsk->__state);
	unsigned int report = (state | (unsigned int)tsk->exit_state) & 0x7f;
	unsigned int index = report ? (unsigned int)(32 - __builtin_clz(report)) : 0;
	static const char letters[] = "RSDTtXZPI";

	if (state & (TASK_RTLOCK_WAIT | TASK_STATE_FROZEN))
		return 'D';
	if ((state & TASK_STATE_IDLE) == TASK_STATE_IDLE)
		index = 8;
	return letters[index];
}

extern "C" void sched_show_task(struct task_struct *p)
{
	// TODO: the stack reference count comes with stack freeing on exit.
	if (!p->stack)
		return;
	int ppid = 0;
	char line[128];
	int len = snprintf(line, sizeof(line), "task:%-15.15s state:%c", p->comm, task_state_to_char(p));

	if (READ_ONCE(p->__state) == TASK_STATE_RUNNING)
		len += snprintf(line + len, sizeof(line) - (size_t)len, "  running task    ");
	rcu_read_lock();
	struct task_struct *parent = rcu_dereference(p->real_parent);
	if (parent)
		ppid = task_pid_nr(parent);
	rcu_read_unlock();
	pr_info("%s stack:%-5lu pid:%-5d ppid:%-6d flags:0x%08lx\n", line, 0UL, task_pid_nr(p), ppid,
		READ_ONCE(p->thread_info.flags));
	// TODO: the worker and stopper descriptions and other tasks' stack
	// traces come with their code; the caller's own stack is printed.
	if (p == current)
		dump_stack();
}

namespace {
bool state_filter_match(unsigned long state_filter, struct task_struct *p)
{
	unsigned int state = READ_ONCE(p->__state);

	if (!state_filter)
		return true;
	if (!(state & state_filter))
		return false;
	// An idle sleep is not an uninterruptible one for the report.
	if (state_filter == TASK_STATE_UNINTERRUPTIBLE && (state & TASK_STATE_NOLOAD))
		return false;
	return true;
}
} // namespace

// TODO: the soft-lockup watchdog resets and the scheduler debug dump come
// with their code.
extern "C" void show_state_filter(unsigned int state_filter)
{
	struct task_struct *p;

	rcu_read_lock();
	if (state_filter_match(state_filter, &init_task))
		sched_show_task(&init_task);
	for (p = list_entry(READ_ONCE(init_task.tasks.next), struct task_struct, tasks); &p->tasks != &init_task.tasks;
	     p = list_entry(READ_ONCE(p->tasks.next), struct task_struct, tasks)) {
		if (state_filter_match(state_filter, p))
			sched_show_task(p);
	}
	rcu_read_unlock();
}
#endif
