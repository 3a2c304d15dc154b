/*
 * Workqueues: work items queued from any context run in kernel-thread
 * workers of per-CPU and unbound pools. A pool keeps one worker running
 * where it can: the scheduler tells it when a worker blocks, and only then
 * is another woken or created. Workqueues that reclaim memory get a rescuer
 * for pools that cannot create workers.
 */
#include "workqueue_internal.h"
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/sched/syscalls.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/jiffies.h>
#include <telvo/wait.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/preempt.h>
#include <telvo/dump_stack.h>
#include <telvo/cpuhotplug.h>
#include <telvo/uaccess.h>
#include <telvo/cpu.h>
#include <telvo/device.h>
#include <telvo/bitmap.h>
#include <telvo/init.h>
#include <asm/memory.h>
#include <telvo/jhash.h>
#include <telvo/moduleparam.h>
#include <telvo/rcupdate.h>
#include <stdarg.h>

#define for_each_cpu_worker_pool(pool, cpu)                                                             \
	for ((pool) = &per_cpu(cpu_worker_pools, cpu)[0]; (pool) < &per_cpu(cpu_worker_pools, cpu)[NR_STD_WORKER_POOLS]; \
	     (pool)++)

constinit static DEFINE_PER_CPU(struct worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);
// Unbound pools, shared by every workqueue with equal attributes; under
// wq_pool_mutex.
#define UNBOUND_POOL_HASH_ORDER 6
constinit static struct hlist_head unbound_pool_hash[1 << UNBOUND_POOL_HASH_ORDER];
// Attributes of new unbound and ordered workqueues, per nice level.
constinit static struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
constinit static struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];
// CPUs allowed for unbound work; written under wq_pool_mutex and
// wq_pool_attach_mutex, read under either.
constinit static struct cpumask wq_unbound_cpumask;

static DEFINE_IDR(worker_pool_idr);
static DEFINE_MUTEX(wq_pool_mutex);
static DEFINE_MUTEX(wq_pool_attach_mutex);
static DEFINE_RAW_SPINLOCK(wq_mayday_lock);
static LIST_HEAD(workqueues);
static struct task_struct *manager_wait;
static DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);
static struct kmem_cache *pwq_cache;
static bool wq_online;
// Between freeze_workqueues_begin and thaw_workqueues; under wq_pool_mutex.
static bool workqueue_freezing;
// Boot options of the built-in "workqueue" module.
constinit static bool wq_disable_numa;
constinit static bool wq_power_efficient;
constinit static bool wq_debug_force_rr_cpu;
__module_param_call("workqueue.", disable_numa, &param_ops_bool, &wq_disable_numa, 0444, -1, 0);
__module_param_call("workqueue.", power_efficient, &param_ops_bool, &wq_power_efficient, 0444, -1, 0);
__module_param_call("workqueue.", debug_force_rr_cpu, &param_ops_bool, &wq_debug_force_rr_cpu, 0644, -1, 0);
static DEFINE_PER_CPU(int, wq_rr_cpu_last);

extern "C" {
struct workqueue_struct *system_wq;
struct workqueue_struct *system_highpri_wq;
struct workqueue_struct *system_long_wq;
struct workqueue_struct *system_unbound_wq;
struct workqueue_struct *system_freezable_wq;
struct workqueue_struct *system_power_efficient_wq;
struct workqueue_struct *system_freezable_power_efficient_wq;
}

static const int std_nice[NR_STD_WORKER_POOLS] = { 0, HIGHPRI_NICE_LEVEL };

bool wq_fail_create_worker;

static void idle_worker_timeout(struct timer_list *t);
static void pool_mayday_timeout(struct timer_list *t);
static void insert_wq_barrier(struct pool_workqueue *pwq, struct work_struct *barr_work, struct work_struct *target,
			      struct worker *worker, struct completion *done);

/* The data word. */

static void set_work_data(struct work_struct *work, unsigned long data)
{
	WARN_ON_ONCE(!work_pending(work));
	atomic_long_set(&work->data, (long)data);
}

static void set_work_pwq(struct work_struct *work, struct pool_workqueue *pwq, unsigned long extra_flags)
{
	set_work_data(work, work_data_queued(pwq, extra_flags));
}

static void set_work_pool_and_keep_pending(struct work_struct *work, int pool_id)
{
	set_work_data(work, work_data_offq((unsigned long)pool_id, WORK_STRUCT_PENDING));
}

// Off queue with PENDING released; the worker and the cancel paths pair it
// with the claim of the next queuer.
static void set_work_pool_and_clear_pending(struct work_struct *work, int pool_id)
{
	smp_wmb();
	set_work_data(work, work_data_offq((unsigned long)pool_id, 0));
	smp_mb();
}

static void clear_work_data(struct work_struct *work)
{
	smp_wmb();
	atomic_long_set(&work->data, (long)WORK_STRUCT_NO_POOL);
}

static struct pool_workqueue *get_work_pwq(struct work_struct *work)
{
	return work_data_pwq((unsigned long)atomic_long_read(&work->data));
}

static struct worker_pool *get_work_pool(struct work_struct *work)
{
	unsigned long data = (unsigned long)atomic_long_read(&work->data);
	unsigned long pool_id;

	if (data & WORK_STRUCT_PWQ)
		return work_data_pwq(data)->pool;
	pool_id = work_data_pool_id(data);
	if (pool_id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return (struct worker_pool *)idr_find(&worker_pool_idr, pool_id);
}

static int get_work_pool_id(struct work_struct *work)
{
	unsigned long data = (unsigned long)atomic_long_read(&work->data);

	if (data & WORK_STRUCT_PWQ)
		return work_data_pwq(data)->pool->id;
	return (int)work_data_pool_id(data);
}

static void mark_work_canceling(struct work_struct *work)
{
	unsigned long pool_id = (unsigned long)get_work_pool_id(work);

	set_work_data(work, work_data_offq(pool_id, WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING));
}

static bool work_is_canceling(struct work_struct *work)
{
	return work_data_is_canceling((unsigned long)atomic_long_read(&work->data));
}

/* Pool predicates, under the pool lock. */

static bool need_more_worker(struct worker_pool *pool) { return !list_empty(&pool->worklist) && !pool->nr_running; }
static bool may_start_working(struct worker_pool *pool) { return pool->nr_idle; }
static bool keep_working(struct worker_pool *pool) { return !list_empty(&pool->worklist) && pool->nr_running <= 1; }
static bool need_to_create_worker(struct worker_pool *pool) { return need_more_worker(pool) && !may_start_working(pool); }
static bool too_many_workers(struct worker_pool *pool)
{
	return pool_too_many_workers(pool->nr_idle, pool->nr_workers, pool->flags & POOL_MANAGER_ACTIVE);
}

static struct worker *first_idle_worker(struct worker_pool *pool)
{
	if (list_empty(&pool->idle_list))
		return nullptr;
	return list_first_entry(&pool->idle_list, struct worker, entry);
}

static void wake_up_worker(struct worker_pool *pool)
{
	struct worker *worker = first_idle_worker(pool);

	if (likely(worker))
		wake_up_process(worker->task);
}

/* Worker flags that change counting; the worker's own, under the pool lock. */

static void worker_set_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;

	WARN_ON_ONCE(worker->task != current);
	if ((flags & WORKER_NOT_RUNNING) && !(worker->flags & WORKER_NOT_RUNNING))
		pool->nr_running--;
	worker->flags |= flags;
}

static void worker_clr_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;
	unsigned int oflags = worker->flags;

	WARN_ON_ONCE(worker->task != current);
	worker->flags &= ~flags;
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING))
		if (!(worker->flags & WORKER_NOT_RUNNING))
			pool->nr_running++;
}

/* The busy hash: workers running an item, keyed by the item's address. */

static unsigned int busy_hash_bucket(struct work_struct *work)
{
	return ((u32)(uintptr_t)work * 0x61C88647U) >> (32 - BUSY_WORKER_HASH_ORDER);
}

static struct worker *find_worker_executing_work(struct worker_pool *pool, struct work_struct *work)
{
	struct worker *worker;

	hlist_for_each_entry(worker, &pool->busy_hash[busy_hash_bucket(work)], hentry)
		if (worker->current_work == work && worker->current_func == work->func)
			return worker;
	return nullptr;
}

static void move_linked_works(struct work_struct *work, struct list_head *head, struct work_struct **nextp)
{
	struct work_struct *n;

	// The list the item leaves has no head we know of: stop after the
	// last linked item.
	for (;;) {
		n = list_next_entry(work, entry);
		list_move_tail(&work->entry, head);
		if (!(atomic_long_read(&work->data) & WORK_STRUCT_LINKED))
			break;
		work = n;
	}
	if (nextp)
		*nextp = n;
}

/* pool_workqueue references and accounting, under the pool lock. */

static void get_pwq(struct pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

static void put_pwq(struct pool_workqueue *pwq)
{
	if (likely(--pwq->refcnt))
		return;
	if (WARN_ON_ONCE(!(pwq->wq->flags & WQ_UNBOUND)))
		return;
	// The release takes sleeping locks: a per-CPU worker does it.
	queue_work(system_wq, &pwq->unbound_release_work);
}

static void put_pwq_unlocked(struct pool_workqueue *pwq)
{
	if (pwq) {
		Guard<raw_spinlock_t, IrqSave> guard(&pwq->pool->lock);
		put_pwq(pwq);
	}
}

static void pwq_activate_inactive_work(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);

	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	atomic_long_and(~(long)WORK_STRUCT_INACTIVE, &work->data);
	pwq->nr_active++;
}

static void pwq_activate_first_inactive(struct pool_workqueue *pwq)
{
	pwq_activate_inactive_work(list_first_entry(&pwq->inactive_works, struct work_struct, entry));
}

static void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, unsigned long work_data)
{
	int color = get_work_color(work_data);

	if (!(work_data & WORK_STRUCT_INACTIVE)) {
		pwq->nr_active--;
		if (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active)
			pwq_activate_first_inactive(pwq);
	}
	pwq->nr_in_flight[color]--;
	if (likely(pwq->flush_color == color) && !pwq->nr_in_flight[color]) {
		pwq->flush_color = -1;
		if (atomic_dec_and_test(&pwq->wq->nr_pwqs_to_flush))
			complete(&pwq->wq->first_flusher->done);
	}
	put_pwq(pwq);
}

/* Queueing. */

static void insert_work(struct pool_workqueue *pwq, struct work_struct *work, struct list_head *head,
			unsigned long extra_flags)
{
	struct worker_pool *pool = pwq->pool;

	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
	if (!pool->nr_running)
		wake_up_worker(pool);
}

// Chained queueing: the current task runs an item of this very workqueue.
static bool is_chained_work(struct workqueue_struct *wq)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->current_pwq && worker->current_pwq->wq == wq;
}

static int wq_select_unbound_cpu(int cpu)
{
	static bool printed_dbg_warning;
	int new_cpu;

	if (likely(!wq_debug_force_rr_cpu)) {
		if (cpumask_test_cpu(cpu, &wq_unbound_cpumask))
			return cpu;
	} else if (!printed_dbg_warning) {
		pr_warn("workqueue: round-robin CPU selection forced, expect performance impact\n");
		printed_dbg_warning = true;
	}
	new_cpu = this_cpu_read(wq_rr_cpu_last);
	new_cpu = (int)cpumask_next_and(new_cpu, &wq_unbound_cpumask, cpu_online_mask);
	if (unlikely(new_cpu >= (int)nr_cpu_ids)) {
		new_cpu = (int)cpumask_first_and(&wq_unbound_cpumask, cpu_online_mask);
		if (unlikely(new_cpu >= (int)nr_cpu_ids))
			return cpu;
	}
	this_cpu_write(wq_rr_cpu_last, new_cpu);
	return new_cpu;
}

// Queues a claimed item; interrupts are off. False when the request was
// dropped (a drain from outside the workqueue); PENDING is then released.
static bool __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	struct pool_workqueue *pwq;
	struct worker_pool *last_pool;
	struct list_head *worklist;
	unsigned long work_flags, data;
	int req_cpu = cpu;

	if (unlikely(wq->flags & __WQ_DRAINING) && WARN_ON_ONCE(!is_chained_work(wq))) {
		// Nobody owns the claim any more: give it back so the item
		// can be queued once the drain is over.
		set_work_pool_and_clear_pending(work, get_work_pool_id(work));
		return false;
	}
	rcu_read_lock();
retry:
	if (wq->flags & WQ_UNBOUND) {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = wq_select_unbound_cpu(raw_smp_processor_id());
		pwq = READ_ONCE(wq->numa_pwq_tbl[0]);
	} else {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = raw_smp_processor_id();
		pwq = wq->cpu_pwqs[cpu];
	}

	// Non-reentrancy: an item still running on another pool of this
	// workqueue is queued behind that run.
	data = (unsigned long)atomic_long_read(&work->data);
	if (!(data & WORK_STRUCT_PWQ) && work_data_pool_id(data) == (unsigned long)pwq->pool->id)
		last_pool = pwq->pool; // the usual case, without the ID lookup
	else
		last_pool = get_work_pool(work);
	if (last_pool && last_pool != pwq->pool) {
		struct worker *worker;

		raw_spin_lock(&last_pool->lock);
		worker = find_worker_executing_work(last_pool, work);
		if (worker && worker->current_pwq->wq == wq) {
			pwq = worker->current_pwq;
		} else {
			raw_spin_unlock(&last_pool->lock);
			raw_spin_lock(&pwq->pool->lock);
		}
	} else {
		raw_spin_lock(&pwq->pool->lock);
	}

	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND) {
			raw_spin_unlock(&pwq->pool->lock);
			cpu_relax();
			goto retry;
		}
		WARN_ONCE(true, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}

	// TODO: the workqueue_queue_work event once tracing exists.
	if (WARN_ON(!list_empty(&work->entry))) {
		raw_spin_unlock(&pwq->pool->lock);
		rcu_read_unlock();
		return true;
	}

	pwq->nr_in_flight[pwq->work_color]++;
	work_flags = work_color_to_flags(pwq->work_color);
	if (likely(pwq->nr_active < pwq->max_active)) {
		pwq->nr_active++;
		worklist = &pwq->pool->worklist;
		if (list_empty(worklist))
			pwq->pool->watchdog_ts = jiffies;
	} else {
		work_flags |= WORK_STRUCT_INACTIVE;
		worklist = &pwq->inactive_works;
	}
	insert_work(pwq, work, worklist, work_flags);
	raw_spin_unlock(&pwq->pool->lock);
	rcu_read_unlock();
	return true;
}

extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	unsigned long flags;
	bool ret = false;

	local_irq_save(flags);
	if (!(atomic_long_fetch_or(WORK_STRUCT_PENDING, &work->data) & WORK_STRUCT_PENDING))
		ret = __queue_work(cpu, wq, work);
	local_irq_restore(flags);
	return ret;
}

extern "C" bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work)
{
	WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND));
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

extern "C" void delayed_work_timer_fn(struct timer_list *t)
{
	struct delayed_work *dwork = from_timer(dwork, t, timer);

	(void)__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}

static void __queue_delayed_work(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				 unsigned long delay)
{
	struct timer_list *timer = &dwork->timer;
	struct work_struct *work = &dwork->work;

	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(timer->function != delayed_work_timer_fn);
	WARN_ON_ONCE(timer_pending(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));

	if (!delay) {
		(void)__queue_work(cpu, wq, &dwork->work);
		return;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (cpu != WORK_CPU_UNBOUND)
		add_timer_on(timer, cpu);
	else
		add_timer(timer);
}

extern "C" bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	unsigned long flags;
	bool ret = false;

	local_irq_save(flags);
	if (!(atomic_long_fetch_or(WORK_STRUCT_PENDING, &dwork->work.data) & WORK_STRUCT_PENDING)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

static void rcu_work_rcufn(struct rcu_head *rcu)
{
	struct rcu_work *rwork = container_of(rcu, struct rcu_work, rcu);
	unsigned long flags;

	local_irq_save(flags);
	(void)__queue_work(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
	local_irq_restore(flags);
}

extern "C" bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork)
{
	if (atomic_long_fetch_or(WORK_STRUCT_PENDING, &rwork->work.data) & WORK_STRUCT_PENDING)
		return false;
	rwork->wq = wq;
	call_rcu(&rwork->rcu, rcu_work_rcufn);
	return true;
}

/* Workers. */

static void worker_enter_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(worker->flags & WORKER_IDLE) ||
	    WARN_ON_ONCE(!list_empty(&worker->entry) && (worker->hentry.next || worker->hentry.pprev)))
		return;
	worker->flags |= WORKER_IDLE;
	pool->nr_idle++;
	worker->last_active = jiffies;
	list_add(&worker->entry, &pool->idle_list);
	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);
	WARN_ON_ONCE(pool->nr_workers == pool->nr_idle && pool->nr_running);
}

static void worker_leave_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(!(worker->flags & WORKER_IDLE)))
		return;
	worker_clr_flags(worker, WORKER_IDLE);
	pool->nr_idle--;
	list_del_init(&worker->entry);
}

static struct worker *alloc_worker(int node)
{
	struct worker *worker = (struct worker *)kzalloc(sizeof(*worker), GFP_KERNEL);

	if (worker) {
		INIT_LIST_HEAD(&worker->entry);
		INIT_LIST_HEAD(&worker->scheduled);
		INIT_LIST_HEAD(&worker->node);
		worker->flags = WORKER_PREP;
		worker->current_color = 0x7FFFFFFF;
	}
	return worker;
}

static void worker_attach_to_pool(struct worker *worker, struct worker_pool *pool)
{
	Guard<struct mutex> guard(&wq_pool_attach_mutex);

	if (pool->flags & POOL_DISASSOCIATED)
		worker->flags |= WORKER_UNBOUND;
	else
		kthread_set_per_cpu(worker->task, pool->cpu);
	// TODO: a rescuer's affinity follows the pool's CPU mask once
	// affinity can be changed on a running thread.
	list_add_tail(&worker->node, &pool->workers);
	worker->pool = pool;
}

static void worker_detach_from_pool(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	struct completion *detach_completion = nullptr;

	{
		Guard<struct mutex> guard(&wq_pool_attach_mutex);

		kthread_set_per_cpu(worker->task, -1);
		list_del(&worker->node);
		worker->pool = nullptr;
		if (list_empty(&pool->workers))
			detach_completion = pool->detach_completion;
	}
	worker->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	if (detach_completion)
		complete(detach_completion);
}

static int worker_thread(void *__worker);

static struct worker *create_worker(struct worker_pool *pool)
{
	struct worker *worker;
	char id_buf[16];
	int id;

	if (READ_ONCE(wq_fail_create_worker))
		return nullptr;
	id = ida_alloc(&pool->worker_ida, GFP_KERNEL);
	if (id < 0)
		return nullptr;
	worker = alloc_worker(pool->node);
	if (!worker)
		goto fail;
	worker->id = id;

	if (pool->cpu >= 0)
		(void)snprintf(id_buf, sizeof(id_buf), "%d:%d%s", pool->cpu, id, pool->attrs->nice < 0 ? "H" : "");
	else
		(void)snprintf(id_buf, sizeof(id_buf), "u%d:%d", pool->id, id);
	worker->task = kthread_create_on_node(worker_thread, worker, pool->node, "kworker/%s", id_buf);
	if (IS_ERR(worker->task))
		goto fail;

	set_user_nice(worker->task, pool->attrs->nice);
	kthread_bind_mask(worker->task, &pool->attrs->cpumask);
	worker_attach_to_pool(worker, pool);

	{
		Guard<raw_spinlock_t, IrqSave> guard(&pool->lock);

		worker->pool->nr_workers++;
		worker_enter_idle(worker);
		wake_up_process(worker->task);
	}
	return worker;
fail:
	ida_free(&pool->worker_ida, (unsigned int)id);
	kfree(worker);
	return nullptr;
}

static void destroy_worker(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON(worker->current_work) || WARN_ON(!list_empty(&worker->scheduled)) ||
	    WARN_ON(!(worker->flags & WORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	list_del_init(&worker->entry);
	worker->flags |= WORKER_DIE;
	wake_up_process(worker->task);
}

static void idle_worker_timeout(struct timer_list *t)
{
	struct worker_pool *pool = from_timer(pool, t, idle_timer);
	Guard<raw_spinlock_t, IrqSave> guard(&pool->lock);

	while (too_many_workers(pool)) {
		struct worker *worker = list_last_entry(&pool->idle_list, struct worker, entry);
		unsigned long expires = worker->last_active + IDLE_WORKER_TIMEOUT;

		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}
		destroy_worker(worker);
	}
}

static void send_mayday(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct workqueue_struct *wq = pwq->wq;

	if (!wq->rescuer)
		return;
	if (list_empty(&pwq->mayday_node)) {
		get_pwq(pwq);
		list_add_tail(&pwq->mayday_node, &wq->maydays);
		wake_up_process(wq->rescuer->task);
	}
}

static void pool_mayday_timeout(struct timer_list *t)
{
	struct worker_pool *pool = from_timer(pool, t, mayday_timer);
	struct work_struct *work;

	{
		Guard<raw_spinlock_t, IrqSave> guard(&pool->lock);
		Guard<raw_spinlock_t> mguard(&wq_mayday_lock);

		if (need_to_create_worker(pool))
			list_for_each_entry(work, &pool->worklist, entry)
				send_mayday(work);
	}
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

// Makes sure the pool has a worker to spare; the pool lock is dropped and
// retaken around the creation.
static void maybe_create_worker(struct worker_pool *pool)
{
restart:
	raw_spin_unlock_irq(&pool->lock);
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);
	for (;;) {
		if (create_worker(pool) || !need_to_create_worker(pool))
			break;
		__set_current_state(TASK_STATE_INTERRUPTIBLE);
		(void)schedule_timeout(CREATE_COOLDOWN);
		if (!need_to_create_worker(pool))
			break;
	}
	del_timer_sync(&pool->mayday_timer);
	raw_spin_lock_irq(&pool->lock);
	if (need_to_create_worker(pool))
		goto restart;
}

static bool manage_workers(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	struct task_struct *waiter;

	if (pool->flags & POOL_MANAGER_ACTIVE)
		return false;
	pool->flags |= POOL_MANAGER_ACTIVE;
	pool->manager = worker;
	maybe_create_worker(pool);
	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGER_ACTIVE;
	waiter = READ_ONCE(manager_wait);
	if (waiter)
		wake_up_process(waiter);
	return true;
}

// Runs one item; the pool lock is held on entry and exit and dropped around
// the call.
static void process_one_work(struct worker *worker, struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct worker_pool *pool = worker->pool;
	bool cpu_intensive = pwq->wq->flags & WQ_CPU_INTENSIVE;
	unsigned long work_data;
	struct worker *collision;

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && (int)raw_smp_processor_id() != pool->cpu);

	collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nullptr);
		return;
	}

	hlist_add_head(&worker->hentry, &pool->busy_hash[busy_hash_bucket(work)]);
	worker->current_work = work;
	worker->current_func = work->func;
	worker->current_pwq = pwq;
	work_data = (unsigned long)atomic_long_read(&work->data);
	worker->current_color = get_work_color(work_data);
	// Both 24 bytes, the name NUL-terminated: a plain copy is the name.
	static_assert(sizeof(worker->desc) == sizeof(pwq->wq->name));
	memcpy(worker->desc, pwq->wq->name, sizeof(worker->desc));
	list_del_init(&work->entry);

	if (unlikely(cpu_intensive))
		worker_set_flags(worker, WORKER_CPU_INTENSIVE);
	if (need_more_worker(pool))
		wake_up_worker(pool);

	set_work_pool_and_clear_pending(work, pool->id);
	raw_spin_unlock_irq(&pool->lock);

	// TODO: the workqueue_execute_start and _end events once tracing exists.
	worker->current_func(work);

	if (unlikely(preempt_count() > 0)) {
		pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n     last function: %ps\n",
		       current->comm, (unsigned int)preempt_count(), task_pid_nr(current), (void *)worker->current_func);
		dump_stack();
	}

	raw_spin_lock_irq(&pool->lock);
	if (unlikely(cpu_intensive))
		worker_clr_flags(worker, WORKER_CPU_INTENSIVE);
	worker->last_func = worker->current_func;
	hlist_del_init(&worker->hentry);
	worker->current_work = nullptr;
	worker->current_func = nullptr;
	worker->current_pwq = nullptr;
	worker->current_color = 0x7FFFFFFF;
	pwq_dec_nr_in_flight(pwq, work_data);
}

static void process_scheduled_works(struct worker *worker)
{
	while (!list_empty(&worker->scheduled))
		process_one_work(worker, list_first_entry(&worker->scheduled, struct work_struct, entry));
}

static void set_pf_worker(bool val)
{
	Guard<struct mutex> guard(&wq_pool_attach_mutex);

	if (val)
		current->flags |= TASKF_WQ_WORKER;
	else
		current->flags &= ~TASKF_WQ_WORKER;
}

static int worker_thread(void *__worker)
{
	struct worker *worker = (struct worker *)__worker;
	struct worker_pool *pool = worker->pool;

	set_pf_worker(true);
woke_up:
	raw_spin_lock_irq(&pool->lock);
	if (unlikely(worker->flags & WORKER_DIE)) {
		raw_spin_unlock_irq(&pool->lock);
		WARN_ON_ONCE(!list_empty(&worker->entry));
		set_pf_worker(false);
		(void)strscpy_pad(current->comm, "kworker/dying", sizeof(current->comm));
		ida_free(&pool->worker_ida, (unsigned int)worker->id);
		worker_detach_from_pool(worker);
		kfree(worker);
		return 0;
	}
	worker_leave_idle(worker);
recheck:
	if (!need_more_worker(pool))
		goto sleep;
	if (unlikely(!may_start_working(pool)) && manage_workers(worker))
		goto recheck;

	WARN_ON_ONCE(!list_empty(&worker->scheduled));
	worker_clr_flags(worker, WORKER_PREP | WORKER_REBOUND);

	do {
		struct work_struct *work = list_first_entry(&pool->worklist, struct work_struct, entry);

		pool->watchdog_ts = jiffies;
		if (likely(!(atomic_long_read(&work->data) & WORK_STRUCT_LINKED))) {
			process_one_work(worker, work);
			if (unlikely(!list_empty(&worker->scheduled)))
				process_scheduled_works(worker);
		} else {
			move_linked_works(work, &worker->scheduled, nullptr);
			process_scheduled_works(worker);
		}
	} while (keep_working(pool));

	worker_set_flags(worker, WORKER_PREP);
sleep:
	worker_enter_idle(worker);
	__set_current_state(TASK_STATE_IDLE);
	raw_spin_unlock_irq(&pool->lock);
	schedule();
	goto woke_up;
}

static int rescuer_thread(void *__rescuer)
{
	struct worker *rescuer = (struct worker *)__rescuer;
	struct workqueue_struct *wq = rescuer->rescue_wq;
	bool should_stop;

	set_user_nice(current, RESCUER_NICE_LEVEL);
	set_pf_worker(true);
repeat:
	set_current_state(TASK_STATE_IDLE);
	should_stop = kthread_should_stop();
	raw_spin_lock_irq(&wq_mayday_lock);
	while (!list_empty(&wq->maydays)) {
		struct pool_workqueue *pwq = list_first_entry(&wq->maydays, struct pool_workqueue, mayday_node);
		struct worker_pool *pool = pwq->pool;
		struct work_struct *work, *n;
		bool first = true;

		__set_current_state(TASK_STATE_RUNNING);
		list_del_init(&pwq->mayday_node);
		raw_spin_unlock_irq(&wq_mayday_lock);

		worker_attach_to_pool(rescuer, pool);
		raw_spin_lock_irq(&pool->lock);

		WARN_ON_ONCE(!list_empty(&rescuer->scheduled));
		list_for_each_entry_safe(work, n, &pool->worklist, entry) {
			if (get_work_pwq(work) == pwq) {
				if (first)
					pool->watchdog_ts = jiffies;
				move_linked_works(work, &rescuer->scheduled, &n);
			}
			first = false;
		}
		if (!list_empty(&rescuer->scheduled)) {
			process_scheduled_works(rescuer);
			if (pwq->nr_active && need_to_create_worker(pool)) {
				raw_spin_lock(&wq_mayday_lock);
				if (wq->rescuer && list_empty(&pwq->mayday_node)) {
					get_pwq(pwq);
					list_add_tail(&pwq->mayday_node, &wq->maydays);
				}
				raw_spin_unlock(&wq_mayday_lock);
			}
		}
		put_pwq(pwq);
		if (need_more_worker(pool))
			wake_up_worker(pool);
		raw_spin_unlock_irq(&pool->lock);
		worker_detach_from_pool(rescuer);
		raw_spin_lock_irq(&wq_mayday_lock);
	}
	raw_spin_unlock_irq(&wq_mayday_lock);

	if (should_stop) {
		__set_current_state(TASK_STATE_RUNNING);
		set_pf_worker(false);
		return 0;
	}
	WARN_ON_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
	schedule();
	goto repeat;
}

/* Scheduler hooks. */

extern "C" void wq_worker_running(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);

	if (!READ_ONCE(worker->sleeping))
		return;
	preempt_disable();
	if (!(worker->flags & WORKER_NOT_RUNNING))
		worker->pool->nr_running++;
	preempt_enable();
	worker->sleeping = 0;
}

extern "C" void wq_worker_sleeping(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);
	struct worker_pool *pool;

	if (worker->flags & WORKER_NOT_RUNNING)
		return;
	pool = worker->pool;
	if (READ_ONCE(worker->sleeping))
		return;
	WRITE_ONCE(worker->sleeping, 1);
	raw_spin_lock_irq(&pool->lock);
	if (worker->flags & WORKER_NOT_RUNNING) {
		raw_spin_unlock_irq(&pool->lock);
		return;
	}
	pool->nr_running--;
	if (need_more_worker(pool))
		wake_up_worker(pool);
	raw_spin_unlock_irq(&pool->lock);
}

extern "C" work_func_t wq_worker_last_func(struct task_struct *task)
{
	return ((struct worker *)kthread_data(task))->last_func;
}

extern "C" struct work_struct *current_work(void)
{
	struct worker *worker = current_wq_worker();

	return worker ? worker->current_work : nullptr;
}

extern "C" bool current_is_workqueue_rescuer(void)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->rescue_wq;
}

extern "C" void set_worker_desc(const char *fmt, ...)
{
	struct worker *worker = current_wq_worker();
	va_list args;

	if (worker) {
		va_start(args, fmt);
		(void)vsnprintf(worker->desc, sizeof(worker->desc), fmt, args);
		va_end(args);
	}
}

extern "C" void wq_worker_comm(char *buf, size_t size, struct task_struct *task)
{
	size_t off;

	if (strscpy(buf, task->comm, min(size, (size_t)TASK_COMM_LEN)) < 0 && !buf[0])
		return;
	off = strlen(buf);
	Guard<struct mutex> guard(&wq_pool_attach_mutex);
	if (task->flags & TASKF_WQ_WORKER) {
		struct worker *worker = (struct worker *)kthread_data(task);
		struct worker_pool *pool = worker->pool;

		if (pool) {
			Guard<raw_spinlock_t, IrqSave> pguard(&pool->lock);

			if (worker->desc[0] != '\0')
				(void)scnprintf(buf + off, size - off, "%s%s", worker->current_work ? "+" : "-",
						worker->desc);
		}
	}
}

/* Flushing. */

static bool flush_workqueue_prep_pwqs(struct workqueue_struct *wq, int flush_color, int work_color)
{
	bool wait = false;
	struct pool_workqueue *pwq;

	if (flush_color >= 0) {
		WARN_ON_ONCE(atomic_read(&wq->nr_pwqs_to_flush));
		atomic_set(&wq->nr_pwqs_to_flush, 1);
	}
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		Guard<raw_spinlock_t, IrqSave> guard(&pwq->pool->lock);

		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				atomic_inc(&wq->nr_pwqs_to_flush);
				wait = true;
			}
		}
		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
	}
	if (flush_color >= 0 && atomic_dec_and_test(&wq->nr_pwqs_to_flush))
		complete(&wq->first_flusher->done);
	return wait;
}

static void wq_flusher_complete(struct wq_flusher *flusher) { complete(&flusher->done); }

static const struct wq_flush_ops wq_flush_real_ops = {
	.prep = flush_workqueue_prep_pwqs,
	.complete = wq_flusher_complete,
};

static void check_flush_dependency(struct workqueue_struct *target_wq, struct work_struct *target_work)
{
	work_func_t target_func = target_work ? target_work->func : nullptr;
	struct worker *worker;

	if (target_wq->flags & WQ_MEM_RECLAIM)
		return;
	worker = current_wq_worker();
	WARN_ONCE(current->flags & PF_MEMALLOC, "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%ps",
		  task_pid_nr(current), current->comm, target_wq->name, (void *)target_func);
	WARN_ONCE(worker && worker->current_pwq &&
			  (worker->current_pwq->wq->flags & (WQ_MEM_RECLAIM | __WQ_LEGACY)) == WQ_MEM_RECLAIM,
		  "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
		  worker && worker->current_pwq ? worker->current_pwq->wq->name : "",
		  worker ? (void *)worker->current_func : nullptr,
		  target_wq->name, (void *)target_func);
}

extern "C" void __flush_workqueue(struct workqueue_struct *wq)
{
	struct wq_flusher this_flusher;

	if (WARN_ON(!wq_online))
		return;
	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_color = -1;
	init_completion(&this_flusher.done);

	mutex_lock(&wq->mutex);
	if (!wq_flush_enter(wq, &this_flusher, &wq_flush_real_ops)) {
		mutex_unlock(&wq->mutex);
		return;
	}
	check_flush_dependency(wq, nullptr);
	mutex_unlock(&wq->mutex);

	wait_for_completion(&this_flusher.done);

	// The first flusher runs the cascade; the others were completed by it.
	if (READ_ONCE(wq->first_flusher) != &this_flusher)
		return;
	mutex_lock(&wq->mutex);
	if (wq->first_flusher == &this_flusher)
		wq_flush_cascade(wq, &this_flusher, &wq_flush_real_ops);
	mutex_unlock(&wq->mutex);
}

extern "C" void drain_workqueue(struct workqueue_struct *wq)
{
	unsigned int flush_cnt = 0;
	struct pool_workqueue *pwq;

	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		wq->flags |= __WQ_DRAINING;
	mutex_unlock(&wq->mutex);
reflush:
	__flush_workqueue(wq);
	mutex_lock(&wq->mutex);
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		bool drained;

		{
			Guard<raw_spinlock_t, IrqSave> guard(&pwq->pool->lock);
			drained = !pwq->nr_active && list_empty(&pwq->inactive_works);
		}
		if (drained)
			continue;
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: %s() isn't complete after %u tries\n", wq->name, __func__, flush_cnt);
		mutex_unlock(&wq->mutex);
		goto reflush;
	}
	if (!--wq->nr_drainers)
		wq->flags &= ~__WQ_DRAINING;
	mutex_unlock(&wq->mutex);
}

struct wq_barrier {
	struct work_struct work;
	struct completion done;
	struct task_struct *task;
};

static void wq_barrier_func(struct work_struct *work)
{
	struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

	complete(&barr->done);
}

static void insert_wq_barrier(struct pool_workqueue *pwq, struct work_struct *barr_work, struct work_struct *target,
			      struct worker *worker, struct completion *done)
{
	unsigned int work_flags = WORK_STRUCT_INACTIVE;
	struct list_head *head;
	int work_color;

	INIT_WORK(barr_work, wq_barrier_func);
	atomic_long_or(WORK_STRUCT_PENDING, &barr_work->data);
	if (worker) {
		head = worker->scheduled.next;
		work_color = worker->current_color;
	} else {
		unsigned long *bits = work_data_bits(target);

		head = target->entry.next;
		work_flags |= *bits & WORK_STRUCT_LINKED;
		work_color = get_work_color(*bits);
		atomic_long_or(WORK_STRUCT_LINKED, &target->data);
	}
	pwq->nr_in_flight[work_color]++;
	work_flags |= work_color_to_flags(work_color);
	insert_work(pwq, barr_work, head, work_flags);
}

static bool start_flush_work(struct work_struct *work, struct wq_barrier *barr)
{
	struct worker *worker = nullptr;
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	rcu_read_lock();
	pool = get_work_pool(work);
	if (!pool) {
		rcu_read_unlock();
		return false;
	}
	raw_spin_lock_irq(&pool->lock);
	pwq = get_work_pwq(work);
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		worker = find_worker_executing_work(pool, work);
		if (!worker)
			goto already_gone;
		pwq = worker->current_pwq;
	}
	check_flush_dependency(pwq->wq, work);
	barr->task = current;
	init_completion(&barr->done);
	insert_wq_barrier(pwq, &barr->work, work, worker, &barr->done);
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return true;
already_gone:
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return false;
}

static bool __flush_work(struct work_struct *work, bool from_cancel)
{
	struct wq_barrier barr;

	if (WARN_ON(!wq_online))
		return false;
	if (WARN_ON(!work->func))
		return false;
	if (start_flush_work(work, &barr)) {
		wait_for_completion(&barr.done);
		return true;
	}
	return false;
}

extern "C" bool flush_work(struct work_struct *work) { return __flush_work(work, false); }

/* Stealing and cancelling. */

struct cwt_wait {
	wait_queue_entry_t wait;
	struct work_struct *work;
};

static int cwt_wakefn(wait_queue_entry_t *wait, unsigned int mode, int sync, void *key)
{
	struct cwt_wait *cwait = container_of(wait, struct cwt_wait, wait);

	if (cwait->work != key)
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

static int try_to_grab_pending(struct work_struct *work, bool is_dwork, unsigned long *flags)
{
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	local_irq_save(*flags);
	if (is_dwork) {
		struct delayed_work *dwork = to_delayed_work(work);

		if (likely(del_timer(&dwork->timer)))
			return 1;
	}
	if (!(atomic_long_fetch_or(WORK_STRUCT_PENDING, &work->data) & WORK_STRUCT_PENDING))
		return 0;

	rcu_read_lock();
	pool = get_work_pool(work);
	if (!pool)
		goto fail;
	raw_spin_lock(&pool->lock);
	pwq = get_work_pwq(work);
	if (pwq && pwq->pool == pool) {
		unsigned long work_data;

		// Activate first so that barriers linked behind it are not
		// left on the inactive list.
		if (atomic_long_read(&work->data) & WORK_STRUCT_INACTIVE)
			pwq_activate_inactive_work(work);
		list_del_init(&work->entry);
		work_data = (unsigned long)atomic_long_read(&work->data);
		pwq_dec_nr_in_flight(pwq, work_data);
		set_work_pool_and_keep_pending(work, pool->id);
		raw_spin_unlock(&pool->lock);
		rcu_read_unlock();
		return 1;
	}
	raw_spin_unlock(&pool->lock);
fail:
	rcu_read_unlock();
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	cpu_relax();
	return -EAGAIN;
}

static bool __cancel_work(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (unlikely(ret < 0))
		return false;
	set_work_pool_and_clear_pending(work, get_work_pool_id(work));
	local_irq_restore(flags);
	return ret;
}

static bool __cancel_work_timer(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
		if (unlikely(ret == -ENOENT)) {
			struct cwt_wait cwait;

			init_wait_entry(&cwait.wait, 0);
			cwait.wait.func = cwt_wakefn;
			cwait.work = work;
			(void)prepare_to_wait_exclusive(&cancel_waitq, &cwait.wait, TASK_STATE_UNINTERRUPTIBLE);
			if (work_is_canceling(work))
				schedule();
			finish_wait(&cancel_waitq, &cwait.wait);
		}
	} while (unlikely(ret < 0));

	mark_work_canceling(work);
	local_irq_restore(flags);
	if (wq_online)
		(void)__flush_work(work, true);
	clear_work_data(work);
	smp_mb();
	if (waitqueue_active(&cancel_waitq))
		__wake_up(&cancel_waitq, TASK_NORMAL, 1, work);
	return ret;
}

extern "C" bool cancel_work(struct work_struct *work) { return __cancel_work(work, false); }
extern "C" bool cancel_work_sync(struct work_struct *work) { return __cancel_work_timer(work, false); }
extern "C" bool cancel_delayed_work(struct delayed_work *dwork) { return __cancel_work(&dwork->work, true); }
extern "C" bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return __cancel_work_timer(&dwork->work, true);
}

extern "C" bool flush_delayed_work(struct delayed_work *dwork)
{
	unsigned long flags;

	local_irq_save(flags);
	if (del_timer_sync(&dwork->timer))
		(void)__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_restore(flags);
	return flush_work(&dwork->work);
}

extern "C" bool flush_rcu_work(struct rcu_work *rwork)
{
	if (work_pending(&rwork->work)) {
		rcu_barrier();
		flush_work(&rwork->work);
		return true;
	}
	return flush_work(&rwork->work);
}

extern "C" bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	return ret;
}

/* Small services. */

extern "C" int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}

struct work_for_cpu {
	struct work_struct work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

static void work_for_cpu_fn(struct work_struct *work)
{
	struct work_for_cpu *wfc = container_of(work, struct work_for_cpu, work);

	wfc->ret = wfc->fn(wfc->arg);
}

extern "C" long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key)
{
	struct work_for_cpu wfc = { {}, fn, arg, 0 };

	INIT_WORK_ONSTACK(&wfc.work, work_for_cpu_fn);
	schedule_work_on(cpu, &wfc.work);
	flush_work(&wfc.work);
	destroy_work_on_stack(&wfc.work);
	return wfc.ret;
}

extern "C" long work_on_cpu_safe_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key)
{
	long ret = -ENODEV;

	cpus_read_lock();
	if (cpu_online((unsigned int)cpu))
		ret = work_on_cpu_key(cpu, fn, arg, key);
	cpus_read_unlock();
	return ret;
}

extern "C" int schedule_on_each_cpu(work_func_t func)
{
	percpu<struct work_struct> *works = alloc_percpu(struct work_struct);
	unsigned int cpu;

	if (!works)
		return -ENOMEM;
	cpus_read_lock();
	for_each_online_cpu(cpu) {
		struct work_struct *work = per_cpu_ptr(works, cpu);

		INIT_WORK(work, func);
		schedule_work_on((int)cpu, work);
	}
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(works, cpu));
	cpus_read_unlock();
	free_percpu(works);
	return 0;
}

extern "C" unsigned int work_busy(struct work_struct *work)
{
	struct worker_pool *pool;
	unsigned int ret = 0;

	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	rcu_read_lock();
	pool = get_work_pool(work);
	if (pool) {
		Guard<raw_spinlock_t, IrqSave> guard(&pool->lock);

		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
	}
	rcu_read_unlock();
	return ret;
}

extern "C" bool workqueue_congested(int cpu, struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	bool ret;

	preempt_disable();
	rcu_read_lock();
	if (cpu == WORK_CPU_UNBOUND)
		cpu = (int)smp_processor_id();
	if (wq->flags & WQ_UNBOUND)
		pwq = READ_ONCE(wq->numa_pwq_tbl[0]);
	else
		pwq = wq->cpu_pwqs[cpu];
	ret = !list_empty(&pwq->inactive_works);
	rcu_read_unlock();
	preempt_enable();
	return ret;
}

/* Lifecycle and start-up. */

static void put_unbound_pool(struct worker_pool *pool);
static void free_wq_pwqs(struct workqueue_struct *wq);

static void rcu_free_pwq(struct rcu_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, struct pool_workqueue, rcu));
}

static void rcu_free_wq(struct rcu_head *rcu)
{
	struct workqueue_struct *wq = container_of(rcu, struct workqueue_struct, rcu);

	if (wq->flags & WQ_UNBOUND)
		free_workqueue_attrs(wq->unbound_attrs);
	else
		free_wq_pwqs(wq);
	kfree(wq);
}

// Runs on system_wq once an unbound pool_workqueue lost its last reference.
static void pwq_unbound_release_workfn(struct work_struct *work)
{
	struct pool_workqueue *pwq = container_of(work, struct pool_workqueue, unbound_release_work);
	struct workqueue_struct *wq = pwq->wq;
	struct worker_pool *pool = pwq->pool;
	bool is_last = false;

	// A pool_workqueue that was never linked only gives its pool back.
	if (!list_empty(&pwq->pwqs_node)) {
		if (WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND)))
			return;
		mutex_lock(&wq->mutex);
		list_del_rcu(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
		mutex_unlock(&wq->mutex);
	}
	mutex_lock(&wq_pool_mutex);
	put_unbound_pool(pool);
	mutex_unlock(&wq_pool_mutex);
	call_rcu(&pwq->rcu, rcu_free_pwq);
	// The workqueue was destroyed and this was its last pool_workqueue.
	if (is_last)
		call_rcu(&wq->rcu, rcu_free_wq);
}

static void init_pwq(struct pool_workqueue *pwq, struct workqueue_struct *wq, struct worker_pool *pool)
{
	BUG_ON((unsigned long)pwq & WORK_STRUCT_FLAG_MASK);
	memset(pwq, 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->inactive_works);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	INIT_WORK(&pwq->unbound_release_work, pwq_unbound_release_workfn);
}

// Publishes a pool_workqueue on its workqueue; under wq->mutex.
static void pwq_adjust_max_active(struct pool_workqueue *pwq);

static void link_pwq(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;

	if (!list_empty(&pwq->pwqs_node))
		return;
	// Colours follow the workqueue's flush sequence from here on.
	pwq->work_color = wq->work_color;
	pwq_adjust_max_active(pwq);
	list_add_rcu(&pwq->pwqs_node, &wq->pwqs);
}

static int init_worker_pool(struct worker_pool *pool)
{
	raw_spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = NUMA_NO_NODE;
	pool->flags |= POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (auto &head : pool->busy_hash)
		INIT_HLIST_HEAD(&head);
	timer_setup(&pool->idle_timer, idle_worker_timeout, TIMER_DEFERRABLE);
	timer_setup(&pool->mayday_timer, pool_mayday_timeout, 0);
	INIT_LIST_HEAD(&pool->workers);
	ida_init(&pool->worker_ida);
	INIT_HLIST_NODE(&pool->hash_node);
	pool->refcnt = 1;
	pool->attrs = (struct workqueue_attrs *)kzalloc(sizeof(*pool->attrs), GFP_KERNEL);
	if (!pool->attrs)
		return -ENOMEM;
	cpumask_copy(&pool->attrs->cpumask, cpu_possible_mask);
	return 0;
}

static int worker_pool_assign_id(struct worker_pool *pool)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, WORK_OFFQ_POOL_NONE, GFP_KERNEL);

	if (ret >= 0) {
		pool->id = ret;
		return 0;
	}
	return ret;
}

static int init_rescuer(struct workqueue_struct *wq)
{
	struct worker *rescuer;
	int ret;

	if (!(wq->flags & WQ_MEM_RECLAIM))
		return 0;
	rescuer = alloc_worker(NUMA_NO_NODE);
	if (!rescuer)
		return -ENOMEM;
	rescuer->rescue_wq = wq;
	rescuer->task = kthread_create(rescuer_thread, rescuer, "%s", wq->name);
	if (IS_ERR(rescuer->task)) {
		ret = PTR_ERR(rescuer->task);
		kfree(rescuer);
		return ret;
	}
	wq->rescuer = rescuer;
	kthread_bind_mask(rescuer->task, cpu_possible_mask);
	wake_up_process(rescuer->task);
	return 0;
}

/* Unbound attributes and the shared unbound pools. */

extern "C" struct workqueue_attrs *alloc_workqueue_attrs(void)
{
	struct workqueue_attrs *attrs = (struct workqueue_attrs *)kzalloc(sizeof(*attrs), GFP_KERNEL);

	if (attrs)
		cpumask_copy(&attrs->cpumask, cpu_possible_mask);
	return attrs;
}

extern "C" void free_workqueue_attrs(struct workqueue_attrs *attrs)
{
	kfree(attrs);
}

static void copy_workqueue_attrs(struct workqueue_attrs *to, const struct workqueue_attrs *from)
{
	to->nice = from->nice;
	cpumask_copy(&to->cpumask, &from->cpumask);
	to->no_numa = from->no_numa;
}

// no_numa takes no part in pool identity.
extern "C" u32 wqattrs_hash(const struct workqueue_attrs *attrs)
{
	u32 nice = (u32)attrs->nice;
	u32 hash = jhash2(&nice, 1, 0);

	// Little-endian words: the first 32-bit words of the mask are its low bits.
	return jhash(cpumask_bits(&attrs->cpumask), DIV_ROUND_UP(nr_cpu_ids, 32) * sizeof(u32), hash);
}

extern "C" bool wqattrs_equal(const struct workqueue_attrs *a, const struct workqueue_attrs *b)
{
	return a->nice == b->nice && cpumask_equal(&a->cpumask, &b->cpumask);
}

static struct hlist_head *unbound_pool_bucket(const struct workqueue_attrs *attrs)
{
	return &unbound_pool_hash[(wqattrs_hash(attrs) * 0x61C88647U) >> (32 - UNBOUND_POOL_HASH_ORDER)];
}

static int init_worker_pool(struct worker_pool *pool);
static int worker_pool_assign_id(struct worker_pool *pool);
static struct worker *create_worker(struct worker_pool *pool);

static void rcu_free_pool(struct rcu_head *rcu)
{
	struct worker_pool *pool = container_of(rcu, struct worker_pool, rcu);

	ida_destroy(&pool->worker_ida);
	free_workqueue_attrs(pool->attrs);
	kfree(pool);
}

// Drops a reference; the last one stops the workers and frees the pool.
// Under wq_pool_mutex.
static void put_unbound_pool(struct worker_pool *pool)
{
	DECLARE_COMPLETION_ONSTACK(detach_completion);
	struct worker *worker;

	if (--pool->refcnt)
		return;
	if (WARN_ON(pool->cpu >= 0) || WARN_ON(!list_empty(&pool->worklist)))
		return;
	if (pool->id >= 0)
		idr_remove(&worker_pool_idr, pool->id);
	if (!hlist_unhashed(&pool->hash_node))
		hlist_del_init(&pool->hash_node);

	// Take the manager role for good, so that no worker is created again.
	for (;;) {
		raw_spin_lock_irq(&pool->lock);
		if (!(pool->flags & POOL_MANAGER_ACTIVE))
			break;
		WRITE_ONCE(manager_wait, current);
		set_current_state(TASK_STATE_UNINTERRUPTIBLE);
		raw_spin_unlock_irq(&pool->lock);
		schedule();
	}
	WRITE_ONCE(manager_wait, nullptr);
	pool->flags |= POOL_MANAGER_ACTIVE;
	while ((worker = first_idle_worker(pool)))
		destroy_worker(worker);
	WARN_ON(pool->nr_workers || pool->nr_idle);
	raw_spin_unlock_irq(&pool->lock);

	// Dying workers detach on their own; the last one signals.
	mutex_lock(&wq_pool_attach_mutex);
	if (!list_empty(&pool->workers))
		pool->detach_completion = &detach_completion;
	mutex_unlock(&wq_pool_attach_mutex);
	if (pool->detach_completion)
		wait_for_completion(pool->detach_completion);

	del_timer_sync(&pool->idle_timer);
	del_timer_sync(&pool->mayday_timer);
	call_rcu(&pool->rcu, rcu_free_pool);
}

// The pool serving these attributes, shared or new; under wq_pool_mutex.
static struct worker_pool *get_unbound_pool(const struct workqueue_attrs *attrs)
{
	struct hlist_head *bucket = unbound_pool_bucket(attrs);
	struct worker_pool *pool;

	hlist_for_each_entry(pool, bucket, hash_node) {
		if (wqattrs_equal(pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}
	pool = (struct worker_pool *)kzalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool)
		return nullptr;
	if (init_worker_pool(pool) < 0)
		goto fail;
	copy_workqueue_attrs(pool->attrs, attrs);
	pool->node = NUMA_NO_NODE;
	pool->attrs->no_numa = false;
	if (worker_pool_assign_id(pool) < 0)
		goto fail;
	// Before start-up's second stage, workqueue_init gives it its worker.
	if (wq_online && !create_worker(pool))
		goto fail;
	hlist_add_head(&pool->hash_node, bucket);
	return pool;
fail:
	put_unbound_pool(pool);
	return nullptr;
}

static struct pool_workqueue *alloc_unbound_pwq(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	struct worker_pool *pool = get_unbound_pool(attrs);
	struct pool_workqueue *pwq;

	if (!pool)
		return nullptr;
	pwq = (struct pool_workqueue *)kmem_cache_alloc(pwq_cache, GFP_KERNEL);
	if (!pwq) {
		put_unbound_pool(pool);
		return nullptr;
	}
	init_pwq(pwq, wq, pool);
	return pwq;
}

// An attribute change in flight: prepared for every workqueue concerned
// before anything is committed, so a failure changes nothing.
struct apply_wqattrs_ctx {
	struct workqueue_struct *wq;
	struct workqueue_attrs *attrs;
	struct list_head list;
	struct pool_workqueue *dfl_pwq;
	struct pool_workqueue *pwq_tbl[1];
};

// Drops the context's pool_workqueues: after a commit, the replaced ones.
static void apply_wqattrs_cleanup(struct apply_wqattrs_ctx *ctx)
{
	if (!ctx)
		return;
	put_pwq_unlocked(ctx->pwq_tbl[0]);
	put_pwq_unlocked(ctx->dfl_pwq);
	free_workqueue_attrs(ctx->attrs);
	kfree(ctx);
}

static struct apply_wqattrs_ctx *apply_wqattrs_prepare(struct workqueue_struct *wq,
							const struct workqueue_attrs *attrs,
							const struct cpumask *unbound_cpumask)
{
	struct apply_wqattrs_ctx *ctx = (struct apply_wqattrs_ctx *)kzalloc(sizeof(*ctx), GFP_KERNEL);
	struct workqueue_attrs *new_attrs = alloc_workqueue_attrs();

	if (!ctx || !new_attrs)
		goto out_free;
	INIT_LIST_HEAD(&ctx->list);
	// The workers run within the allowed CPUs, or on all of them when the
	// request leaves none.
	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(&new_attrs->cpumask, &new_attrs->cpumask, unbound_cpumask);
	if (unlikely(cpumask_empty(&new_attrs->cpumask)))
		cpumask_copy(&new_attrs->cpumask, unbound_cpumask);
	ctx->dfl_pwq = alloc_unbound_pwq(wq, new_attrs);
	if (!ctx->dfl_pwq)
		goto out_free;
	// One node: its entry is the default pool_workqueue.
	ctx->dfl_pwq->refcnt++;
	ctx->pwq_tbl[0] = ctx->dfl_pwq;

	// What the workqueue remembers and shows: the request within the
	// possible CPUs.
	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(&new_attrs->cpumask, &new_attrs->cpumask, cpu_possible_mask);
	ctx->attrs = new_attrs;
	ctx->wq = wq;
	return ctx;
out_free:
	free_workqueue_attrs(new_attrs);
	apply_wqattrs_cleanup(ctx);
	return nullptr;
}

static void apply_wqattrs_commit(struct apply_wqattrs_ctx *ctx)
{
	struct workqueue_struct *wq = ctx->wq;
	struct pool_workqueue *old;

	Guard<struct mutex> guard(&wq->mutex);
	copy_workqueue_attrs(wq->unbound_attrs, ctx->attrs);
	link_pwq(ctx->pwq_tbl[0]);
	old = wq->numa_pwq_tbl[0];
	rcu_assign_pointer(wq->numa_pwq_tbl[0], ctx->pwq_tbl[0]);
	ctx->pwq_tbl[0] = old;
	link_pwq(ctx->dfl_pwq);
	old = wq->dfl_pwq;
	wq->dfl_pwq = ctx->dfl_pwq;
	ctx->dfl_pwq = old;
}

// Under wq_pool_mutex and the CPU-hotplug read lock.
static int apply_workqueue_attrs_locked(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	struct apply_wqattrs_ctx *ctx;

	if (WARN_ON(!(wq->flags & WQ_UNBOUND)))
		return -EINVAL;
	// Creation sets up ordered workqueues; a later change ends implicit
	// ordering and is refused on explicit ordering.
	if (!list_empty(&wq->pwqs)) {
		if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
			return -EINVAL;
		wq->flags &= ~__WQ_ORDERED;
	}
	ctx = apply_wqattrs_prepare(wq, attrs, &wq_unbound_cpumask);
	if (!ctx)
		return -ENOMEM;
	apply_wqattrs_commit(ctx);
	apply_wqattrs_cleanup(ctx);
	return 0;
}

extern "C" int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	lockdep_assert_cpus_held();
	Guard<struct mutex> guard(&wq_pool_mutex);
	return apply_workqueue_attrs_locked(wq, attrs);
}

// Rebuilds every unbound workqueue for a new mask; all or nothing.
extern "C" int workqueue_set_unbound_cpumask(const struct cpumask *cpumask)
{
	struct apply_wqattrs_ctx *ctx, *n;
	struct workqueue_struct *wq;
	struct cpumask mask;
	LIST_HEAD(ctxs);
	int ret = 0;

	cpumask_and(&mask, cpumask, cpu_possible_mask);
	if (cpumask_empty(&mask))
		return -EINVAL;
	cpus_read_lock();
	mutex_lock(&wq_pool_mutex);
	if (cpumask_equal(&mask, &wq_unbound_cpumask))
		goto out_unlock;
	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_UNBOUND))
			continue;
		if (!list_empty(&wq->pwqs)) {
			if (wq->flags & __WQ_ORDERED_EXPLICIT)
				continue;
			wq->flags &= ~__WQ_ORDERED;
		}
		ctx = apply_wqattrs_prepare(wq, wq->unbound_attrs, &mask);
		if (!ctx) {
			ret = -ENOMEM;
			break;
		}
		list_add_tail(&ctx->list, &ctxs);
	}
	list_for_each_entry_safe(ctx, n, &ctxs, list) {
		if (!ret)
			apply_wqattrs_commit(ctx);
		apply_wqattrs_cleanup(ctx);
	}
	if (!ret) {
		Guard<struct mutex> guard(&wq_pool_attach_mutex);
		cpumask_copy(&wq_unbound_cpumask, &mask);
	}
out_unlock:
	mutex_unlock(&wq_pool_mutex);
	cpus_read_unlock();
	return ret;
}

static int alloc_and_link_pwqs(struct workqueue_struct *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	unsigned int cpu;

	if (!(wq->flags & WQ_UNBOUND)) {
		for_each_possible_cpu(cpu) {
			struct pool_workqueue *pwq = (struct pool_workqueue *)kmem_cache_alloc(pwq_cache, GFP_KERNEL);

			if (!pwq)
				return -ENOMEM;
			init_pwq(pwq, wq, &per_cpu(cpu_worker_pools, cpu)[highpri]);
			wq->cpu_pwqs[cpu] = pwq;
			Guard<struct mutex> guard(&wq->mutex);
			link_pwq(pwq);
		}
		return 0;
	}
	int ret;

	cpus_read_lock();
	if (wq->flags & __WQ_ORDERED) {
		ret = apply_workqueue_attrs(wq, ordered_wq_attrs[highpri]);
		// An ordered workqueue must run everything through one pwq.
		WARN(!ret && (wq->pwqs.next != &wq->dfl_pwq->pwqs_node || wq->pwqs.prev != &wq->dfl_pwq->pwqs_node),
		     "ordering guarantee broken for workqueue %s\n", wq->name);
	} else {
		ret = apply_workqueue_attrs(wq, unbound_std_wq_attrs[highpri]);
	}
	cpus_read_unlock();
	return ret;
}

// The per-CPU pool_workqueues, linked or not.
static void free_wq_pwqs(struct workqueue_struct *wq)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		if (wq->cpu_pwqs[cpu])
			kmem_cache_free(pwq_cache, wq->cpu_pwqs[cpu]);
		wq->cpu_pwqs[cpu] = nullptr;
	}
}

static int wq_clamp_max_active(int max_active, unsigned int flags, const char *name)
{
	int lim = WQ_MAX_ACTIVE;

	if ((flags & WQ_UNBOUND) && (int)nr_cpu_ids * WQ_MAX_UNBOUND_PER_CPU > lim)
		lim = (int)nr_cpu_ids * WQ_MAX_UNBOUND_PER_CPU;
	if (max_active < 1 || max_active > lim)
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, lim);
	return clamp(max_active, 1, lim);
}

// Applies the workqueue's limit to one pool_workqueue; under wq->mutex.
static void pwq_adjust_max_active(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;
	bool kick = false;
	// A freezable workqueue holds new items while the system freezes.
	int max_active = (wq->flags & WQ_FREEZABLE) && workqueue_freezing ? 0 : wq->saved_max_active;

	if (!(wq->flags & WQ_FREEZABLE) && pwq->max_active == max_active)
		return;
	Guard<raw_spinlock_t, IrqSave> guard(&pwq->pool->lock);
	pwq->max_active = max_active;
	while (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active) {
		pwq_activate_first_inactive(pwq);
		kick = true;
	}
	if (kick)
		wake_up_worker(pwq->pool);
}

extern "C" void workqueue_set_max_active(struct workqueue_struct *wq, int max_active)
{
	struct pool_workqueue *pwq;

	// An explicitly ordered workqueue stays so.
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return;
	max_active = wq_clamp_max_active(max_active, wq->flags, wq->name);
	Guard<mutex> guard(&wq->mutex);
	wq->flags &= ~__WQ_ORDERED;
	wq->saved_max_active = max_active;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		pwq_adjust_max_active(pwq);
}

/* The "workqueue" bus: a device per WQ_SYSFS workqueue. */

static struct workqueue_struct *dev_to_wq(struct device *dev)
{
	return container_of(dev, struct wq_device, dev)->wq;
}

extern "C" ssize_t wq_per_cpu_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", !(dev_to_wq(dev)->flags & WQ_UNBOUND));
}

extern "C" ssize_t wq_max_active_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", dev_to_wq(dev)->saved_max_active);
}

extern "C" ssize_t wq_max_active_store(struct device *dev, struct device_attribute *attr, const char *buf,
				       size_t count)
{
	int val;

	if (sscanf(buf, "%d", &val) != 1 || val <= 0)
		return -EINVAL;
	workqueue_set_max_active(dev_to_wq(dev), val);
	return (ssize_t)count;
}

extern "C" ssize_t wq_pool_ids_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	int written;

	cpus_read_lock();
	{
		Guard<RcuRead> rcu;
		struct pool_workqueue *pwq = READ_ONCE(wq->numa_pwq_tbl[0]);

		// One memory node.
		written = scnprintf(buf, PAGE_SIZE, "%s%d:%d", "", 0, pwq ? pwq->pool->id : -1);
	}
	cpus_read_unlock();
	written += scnprintf(buf + written, PAGE_SIZE - (size_t)written, "\n");
	return written;
}

extern "C" ssize_t wq_nice_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	Guard<struct mutex> guard(&wq->mutex);

	return scnprintf(buf, PAGE_SIZE, "%d\n", wq->unbound_attrs->nice);
}

extern "C" ssize_t wq_cpumask_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	Guard<struct mutex> guard(&wq->mutex);

	return scnprintf(buf, PAGE_SIZE, "%*pb\n", nr_cpumask_bits, cpumask_bits(&wq->unbound_attrs->cpumask));
}

extern "C" ssize_t wq_numa_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	Guard<struct mutex> guard(&wq->mutex);

	return scnprintf(buf, PAGE_SIZE, "%d\n", !wq->unbound_attrs->no_numa);
}

enum wq_attr_field { WQ_ATTR_NICE, WQ_ATTR_CPUMASK, WQ_ATTR_NUMA };

// A write to one attribute of an unbound workqueue: the others are kept.
static ssize_t wq_attr_store(struct device *dev, const char *buf, size_t count, enum wq_attr_field field)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	struct workqueue_attrs *attrs;
	int ret = -ENOMEM, val;

	cpus_read_lock();
	mutex_lock(&wq_pool_mutex);
	attrs = alloc_workqueue_attrs();
	if (!attrs)
		goto out_unlock;
	copy_workqueue_attrs(attrs, wq->unbound_attrs);
	switch (field) {
	case WQ_ATTR_NICE:
		ret = -EINVAL;
		if (sscanf(buf, "%d", &val) != 1 || val < -20 || val > 19)
			goto out_unlock;
		attrs->nice = val;
		break;
	case WQ_ATTR_CPUMASK:
		ret = bitmap_parse(buf, (unsigned int)count, cpumask_bits(&attrs->cpumask), (int)nr_cpumask_bits);
		if (ret)
			goto out_unlock;
		break;
	case WQ_ATTR_NUMA:
		ret = -EINVAL;
		if (sscanf(buf, "%d", &val) != 1)
			goto out_unlock;
		attrs->no_numa = !val;
		break;
	}
	ret = apply_workqueue_attrs_locked(wq, attrs);
out_unlock:
	mutex_unlock(&wq_pool_mutex);
	cpus_read_unlock();
	free_workqueue_attrs(attrs);
	return ret ?: (ssize_t)count;
}

extern "C" ssize_t wq_nice_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	return wq_attr_store(dev, buf, count, WQ_ATTR_NICE);
}

extern "C" ssize_t wq_cpumask_store(struct device *dev, struct device_attribute *attr, const char *buf,
				    size_t count)
{
	return wq_attr_store(dev, buf, count, WQ_ATTR_CPUMASK);
}

extern "C" ssize_t wq_numa_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	return wq_attr_store(dev, buf, count, WQ_ATTR_NUMA);
}

// The bus root's "cpumask": the CPUs allowed for unbound work.
extern "C" ssize_t wq_unbound_cpumask_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	Guard<struct mutex> guard(&wq_pool_mutex);

	return scnprintf(buf, PAGE_SIZE, "%*pb\n", nr_cpumask_bits, cpumask_bits(&wq_unbound_cpumask));
}

extern "C" ssize_t wq_unbound_cpumask_store(struct device *dev, struct device_attribute *attr, const char *buf,
					    size_t count)
{
	struct cpumask mask;
	int ret = bitmap_parse(buf, (unsigned int)count, cpumask_bits(&mask), (int)nr_cpumask_bits);

	if (!ret)
		ret = workqueue_set_unbound_cpumask(&mask);
	return ret ?: (ssize_t)count;
}

static const struct device_attribute wq_sysfs_attrs[] = {
	{ .attr = { .name = "per_cpu", .mode = 0444 }, .show = wq_per_cpu_show },
	{ .attr = { .name = "max_active", .mode = 0644 }, .show = wq_max_active_show, .store = wq_max_active_store },
};

static const struct device_attribute wq_sysfs_unbound_attrs[] = {
	{ .attr = { .name = "pool_ids", .mode = 0444 }, .show = wq_pool_ids_show },
	{ .attr = { .name = "nice", .mode = 0644 }, .show = wq_nice_show, .store = wq_nice_store },
	{ .attr = { .name = "cpumask", .mode = 0644 }, .show = wq_cpumask_show, .store = wq_cpumask_store },
	{ .attr = { .name = "numa", .mode = 0644 }, .show = wq_numa_show, .store = wq_numa_store },
};

constinit static struct bus_type wq_subsys = {
	.name = "workqueue",
};

// The subsystem's root device, /sys/devices/virtual/workqueue, holds it.
static struct device_attribute wq_sysfs_cpumask_attr =
	__ATTR(cpumask, 0644, wq_unbound_cpumask_show, wq_unbound_cpumask_store);

static struct attribute *wq_sysfs_cpumask_attrs[] = {
	&wq_sysfs_cpumask_attr.attr,
	nullptr,
};

static const struct attribute_group wq_sysfs_cpumask_group = { .attrs = wq_sysfs_cpumask_attrs };
static const struct attribute_group *wq_sysfs_cpumask_groups[] = { &wq_sysfs_cpumask_group, nullptr };

extern "C" int __init wq_sysfs_init(void)
{
	return subsys_virtual_register(&wq_subsys, wq_sysfs_cpumask_groups);
}
core_initcall(wq_sysfs_init);

static void wq_device_release(struct device *dev)
{
	kfree(container_of(dev, struct wq_device, dev));
}

static int wq_add_files(struct device *dev, const struct device_attribute *attrs, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		int ret = device_create_file(dev, &attrs[i]);

		if (ret)
			return ret;
	}
	return 0;
}

extern "C" int workqueue_sysfs_register(struct workqueue_struct *wq)
{
	struct wq_device *wq_dev;
	int ret;

	// Changing limits or attributes would break the ordering.
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return -EINVAL;
	wq_dev = (struct wq_device *)kzalloc(sizeof(*wq_dev), GFP_KERNEL);
	if (!wq_dev)
		return -ENOMEM;
	wq->wq_dev = wq_dev;
	wq_dev->wq = wq;
	wq_dev->dev.bus = &wq_subsys;
	wq_dev->dev.release = wq_device_release;
	ret = dev_set_name(&wq_dev->dev, "%s", wq->name);
	wq_dev->dev.kobj.uevent_suppress = 1;
	if (!ret)
		ret = device_register(&wq_dev->dev);
	if (ret) {
		put_device(&wq_dev->dev);
		wq->wq_dev = nullptr;
		return ret;
	}
	ret = wq_add_files(&wq_dev->dev, wq_sysfs_attrs, ARRAY_SIZE(wq_sysfs_attrs));
	if (!ret && (wq->flags & WQ_UNBOUND))
		ret = wq_add_files(&wq_dev->dev, wq_sysfs_unbound_attrs, ARRAY_SIZE(wq_sysfs_unbound_attrs));
	if (ret) {
		device_unregister(&wq_dev->dev);
		wq->wq_dev = nullptr;
		return ret;
	}
	wq_dev->dev.kobj.uevent_suppress = 0;
	(void)kobject_uevent(&wq_dev->dev.kobj, KOBJ_ADD);
	return 0;
}

static void workqueue_sysfs_unregister(struct workqueue_struct *wq)
{
	struct wq_device *wq_dev = wq->wq_dev;

	if (!wq_dev)
		return;
	wq->wq_dev = nullptr;
	device_unregister(&wq_dev->dev);
}

extern "C" struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;
	va_list args;

	if ((flags & WQ_UNBOUND) && max_active == 1)
		flags |= __WQ_ORDERED;
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;
	wq = (struct workqueue_struct *)kzalloc(sizeof(*wq), GFP_KERNEL);
	if (!wq)
		return nullptr;
	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = alloc_workqueue_attrs();
		if (!wq->unbound_attrs)
			goto err_free;
	}
	va_start(args, max_active);
	(void)vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);

	max_active = max_active ?: WQ_DFL_ACTIVE;
	max_active = wq_clamp_max_active(max_active, flags, wq->name);
	wq->flags = flags;
	wq->saved_max_active = max_active;
	mutex_init(&wq->mutex);
	atomic_set(&wq->nr_pwqs_to_flush, 0);
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (alloc_and_link_pwqs(wq) < 0)
		goto err_free;
	if (wq_online && init_rescuer(wq) < 0)
		goto err_destroy;
	if ((wq->flags & WQ_SYSFS) && workqueue_sysfs_register(wq))
		goto err_destroy;

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	// Applies a freeze in progress.
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);
	list_add_tail_rcu(&wq->list, &workqueues);
	mutex_unlock(&wq_pool_mutex);
	return wq;
err_free:
	// Nothing was committed: per-CPU entries are freed here, an unbound
	// attempt released its own pool_workqueues.
	free_wq_pwqs(wq);
	free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
	return nullptr;
err_destroy:
	destroy_workqueue(wq);
	return nullptr;
}

// The default pool_workqueue holds a second reference as the node entry.
static bool pwq_busy(struct pool_workqueue *pwq)
{
	for (int i = 0; i < WORK_NR_COLORS; i++)
		if (pwq->nr_in_flight[i])
			return true;
	if (pwq != pwq->wq->dfl_pwq && pwq->refcnt > 1)
		return true;
	return pwq->nr_active || !list_empty(&pwq->inactive_works);
}

// Under rcu_read_lock: each link is read once, with acquire ordering to pair
// with the release of list_add_rcu.
#define for_each_entry_rcu(pos, head, member)                                                          \
	for (pos = list_entry(__atomic_load_n(&(head)->next, __ATOMIC_ACQUIRE), __typeof__(*pos), member); \
	     !list_entry_is_head(pos, head, member);                                                      \
	     pos = list_entry(__atomic_load_n(&pos->member.next, __ATOMIC_ACQUIRE), __typeof__(*pos), member))

/*
 * Diagnostic dumps. The pool locks are raw and taken with interrupts
 * saved; console output under them is deferred, as consoles may queue work.
 */
static void pr_cont_pool_info(struct worker_pool *pool)
{
	printk_deferred(KERN_CONT " cpus=%*pbl", nr_cpumask_bits, cpumask_bits(&pool->attrs->cpumask));
	if (pool->node != NUMA_NO_NODE)
		printk_deferred(KERN_CONT " node=%d", pool->node);
	printk_deferred(KERN_CONT " flags=0x%x nice=%d", pool->flags, pool->attrs->nice);
}

// Linked items (barriers behind their target) print without a comma.
static void pr_cont_work(bool comma, struct work_struct *work)
{
	if (work->func == wq_barrier_func) {
		struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

		printk_deferred(KERN_CONT "%s BAR(%d)", comma ? "," : "", task_pid_nr(barr->task));
	} else {
		printk_deferred(KERN_CONT "%s %ps", comma ? "," : "", work->func);
	}
}

static bool work_linked(struct work_struct *work)
{
	return atomic_long_read(&work->data) & WORK_STRUCT_LINKED;
}

// Under the pool lock.
static void show_pwq(struct pool_workqueue *pwq)
{
	struct worker_pool *pool = pwq->pool;
	struct work_struct *work;
	struct worker *worker;
	bool has_in_flight = false, has_pending = false;
	int bkt;

	printk_deferred(KERN_INFO "  pwq %d:", pool->id);
	pr_cont_pool_info(pool);
	printk_deferred(KERN_CONT " active=%d/%d refcnt=%d%s\n", pwq->nr_active, pwq->max_active, pwq->refcnt,
			!list_empty(&pwq->mayday_node) ? " MAYDAY" : "");

	for (bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++)
		hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry)
			if (worker->current_pwq == pwq)
				has_in_flight = true;
	if (has_in_flight) {
		bool comma = false;

		printk_deferred(KERN_INFO "    in-flight:");
		for (bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++) {
			hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry) {
				if (worker->current_pwq != pwq)
					continue;
				printk_deferred(KERN_CONT "%s %d%s:%ps", comma ? "," : "", task_pid_nr(worker->task),
						worker->rescue_wq ? "(RESCUER)" : "", worker->current_func);
				list_for_each_entry(work, &worker->scheduled, entry)
					pr_cont_work(false, work);
				comma = true;
			}
		}
		printk_deferred(KERN_CONT "\n");
	}

	list_for_each_entry(work, &pool->worklist, entry) {
		if (get_work_pwq(work) == pwq) {
			has_pending = true;
			break;
		}
	}
	if (has_pending) {
		bool comma = false;

		printk_deferred(KERN_INFO "    pending:");
		list_for_each_entry(work, &pool->worklist, entry) {
			if (get_work_pwq(work) != pwq)
				continue;
			pr_cont_work(comma, work);
			comma = !work_linked(work);
		}
		printk_deferred(KERN_CONT "\n");
	}

	if (!list_empty(&pwq->inactive_works)) {
		bool comma = false;

		printk_deferred(KERN_INFO "    inactive:");
		list_for_each_entry(work, &pwq->inactive_works, entry) {
			pr_cont_work(comma, work);
			comma = !work_linked(work);
		}
		printk_deferred(KERN_CONT "\n");
	}
}

extern "C" void show_one_workqueue(struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	bool idle = true;

	Guard<RcuRead> rcu;
	for_each_entry_rcu(pwq, &wq->pwqs, pwqs_node) {
		if (pwq->nr_active || !list_empty(&pwq->inactive_works)) {
			idle = false;
			break;
		}
	}
	if (idle)
		return;

	pr_info("workqueue %s: flags=0x%x\n", wq->name, wq->flags);
	for_each_entry_rcu(pwq, &wq->pwqs, pwqs_node) {
		Guard<raw_spinlock_t, IrqSave> guard(&pwq->pool->lock);

		if (pwq->nr_active || !list_empty(&pwq->inactive_works))
			show_pwq(pwq);
	}
}

static void show_one_worker_pool(struct worker_pool *pool)
{
	struct worker *worker;
	bool first = true;
	unsigned long hung = 0;

	Guard<raw_spinlock_t, IrqSave> guard(&pool->lock);
	if (pool->nr_workers == pool->nr_idle)
		return;
	if (!list_empty(&pool->worklist))
		hung = jiffies_to_msecs(jiffies - pool->watchdog_ts) / 1000;

	printk_deferred(KERN_INFO "pool %d:", pool->id);
	pr_cont_pool_info(pool);
	printk_deferred(KERN_CONT " hung=%lus workers=%d", hung, pool->nr_workers);
	if (pool->manager)
		printk_deferred(KERN_CONT " manager: %d", task_pid_nr(pool->manager->task));
	list_for_each_entry(worker, &pool->idle_list, entry) {
		printk_deferred(KERN_CONT " %s%d", first ? "idle: " : "", task_pid_nr(worker->task));
		first = false;
	}
	printk_deferred(KERN_CONT "\n");
}

extern "C" void show_all_workqueues(void)
{
	struct workqueue_struct *wq;
	struct worker_pool *pool;
	int pi;

	Guard<RcuRead> rcu;
	pr_info("Showing busy workqueues and worker pools:\n");
	for_each_entry_rcu(wq, &workqueues, list)
		show_one_workqueue(wq);
	idr_for_each_entry(&worker_pool_idr, pool, pi)
		show_one_worker_pool(pool);
}

// The task may be in any state: every read is a fault-tolerant copy.
extern "C" void print_worker_info(const char *log_lvl, struct task_struct *task)
{
	work_func_t fn = nullptr;
	char name[WQ_NAME_LEN] = {};
	char desc[WORKER_DESC_LEN] = {};
	struct pool_workqueue *pwq = nullptr;
	struct workqueue_struct *wq = nullptr;
	struct worker *worker;

	if (!(task->flags & TASKF_WQ_WORKER))
		return;
	worker = (struct worker *)kthread_probe_data(task);

	// Failed copies leave the zeroes: the line shows what could be read.
	(void)copy_from_kernel_nofault(&fn, &worker->current_func, sizeof(fn));
	(void)copy_from_kernel_nofault(&pwq, &worker->current_pwq, sizeof(pwq));
	if (pwq)
		(void)copy_from_kernel_nofault(&wq, &pwq->wq, sizeof(wq));
	if (wq)
		(void)copy_from_kernel_nofault(name, wq->name, sizeof(name) - 1);
	(void)copy_from_kernel_nofault(desc, worker->desc, sizeof(desc) - 1);

	if (fn || name[0] || desc[0]) {
		printk("%sWorkqueue: %s %ps", log_lvl, name, fn);
		if (strcmp(name, desc))
			pr_cont(" (%s)", desc);
		pr_cont("\n");
	}
}

extern "C" void destroy_workqueue(struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;

	// First, so that a failed check below leaves no name behind.
	workqueue_sysfs_unregister(wq);
	drain_workqueue(wq);
	if (wq->rescuer) {
		struct worker *rescuer = wq->rescuer;

		raw_spin_lock_irq(&wq_mayday_lock);
		wq->rescuer = nullptr;
		raw_spin_unlock_irq(&wq_mayday_lock);
		(void)kthread_stop(rescuer->task);
		kfree(rescuer);
	}
	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		bool busy;

		{
			Guard<raw_spinlock_t, IrqSave> guard(&pwq->pool->lock);
			busy = pwq_busy(pwq);
		}
		if (busy) {
			WARN_ON(true);
			pr_warn("%s: %s has the following busy pwq\n", __func__, wq->name);
			{
				Guard<raw_spinlock_t, IrqSave> guard(&pwq->pool->lock);
				show_pwq(pwq);
			}
			mutex_unlock(&wq->mutex);
			mutex_unlock(&wq_pool_mutex);
			show_one_workqueue(wq);
			return;
		}
	}
	mutex_unlock(&wq->mutex);
	list_del_rcu(&wq->list);
	mutex_unlock(&wq_pool_mutex);

	if (!(wq->flags & WQ_UNBOUND)) {
		// Per-CPU pool_workqueues never lose their base reference.
		call_rcu(&wq->rcu, rcu_free_wq);
		return;
	}
	// The release of the last pool_workqueue frees the workqueue: it must
	// not be touched after the second put.
	pwq = wq->numa_pwq_tbl[0];
	RCU_INIT_POINTER(wq->numa_pwq_tbl[0], nullptr);
	put_pwq_unlocked(pwq);
	pwq = wq->dfl_pwq;
	wq->dfl_pwq = nullptr;
	put_pwq_unlocked(pwq);
}

// First stage: pools and the system workqueues, usable for queueing before
// any worker exists.
extern "C" void __init workqueue_init_early(void)
{
	unsigned int cpu;
	int i;

	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(struct pool_workqueue), 1 << WORK_STRUCT_FLAG_BITS,
				      SLAB_PANIC, nullptr);
	for_each_possible_cpu(cpu) {
		struct worker_pool *pool;

		i = 0;
		for_each_cpu_worker_pool(pool, cpu) {
			BUG_ON(init_worker_pool(pool));
			pool->cpu = (int)cpu;
			cpumask_copy(&pool->attrs->cpumask, cpumask_of(cpu));
			pool->attrs->nice = std_nice[i++];
			pool->node = NUMA_NO_NODE;
			mutex_lock(&wq_pool_mutex);
			BUG_ON(worker_pool_assign_id(pool));
			mutex_unlock(&wq_pool_mutex);
		}
	}
	cpumask_copy(&wq_unbound_cpumask, cpu_possible_mask);
	for (i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct workqueue_attrs *attrs;

		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;
		// One pool_workqueue whatever the memory nodes: ordering.
		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		attrs->no_numa = true;
		ordered_wq_attrs[i] = attrs;
	}

	system_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, 0);
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq =
		alloc_workqueue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	BUG_ON(!system_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq || !system_freezable_wq ||
	       !system_power_efficient_wq || !system_freezable_power_efficient_wq);
}

// Second stage, once kernel threads can be made: bind the per-CPU pools,
// give reclaim workqueues their rescuers and every pool its first worker.
extern "C" void __init workqueue_init(void)
{
	struct workqueue_struct *wq;
	struct worker_pool *pool;
	unsigned int cpu;

	mutex_lock(&wq_pool_mutex);
	list_for_each_entry(wq, &workqueues, list)
		WARN(init_rescuer(wq), "workqueue: failed to create early rescuer for %s", wq->name);
	mutex_unlock(&wq_pool_mutex);

	// Only the boot CPU is online: the others get their first workers in
	// their prepare step.
	for_each_online_cpu(cpu) {
		for_each_cpu_worker_pool(pool, cpu) {
			pool->flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(pool));
		}
	}
	{
		Guard<struct mutex> guard(&wq_pool_mutex);

		for (auto &bucket : unbound_pool_hash)
			hlist_for_each_entry(pool, &bucket, hash_node)
				BUG_ON(!create_worker(pool));
	}
	wq_online = true;
}

/* CPU hotplug. */

extern "C" int workqueue_prepare_cpu(unsigned int cpu)
{
	struct worker_pool *pool;

	// Pools keep the workers of an earlier online period.
	for_each_cpu_worker_pool(pool, cpu) {
		if (pool->nr_workers)
			continue;
		if (!create_worker(pool))
			return -ENOMEM;
	}
	return 0;
}

// Under wq_pool_attach_mutex: the workers count again from their next wake-up.
static void rebind_workers(struct worker_pool *pool)
{
	struct worker *worker;

	list_for_each_entry(worker, &pool->workers, node) {
		kthread_set_per_cpu(worker->task, pool->cpu);
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, &pool->attrs->cpumask) < 0);
	}
	Guard<raw_spinlock_t, IrqSave> guard(&pool->lock);
	pool->flags &= ~POOL_DISASSOCIATED;
	list_for_each_entry(worker, &pool->workers, node) {
		unsigned int worker_flags = worker->flags;

		WARN_ON_ONCE(!(worker_flags & WORKER_UNBOUND));
		// One store: the worker reads its flags without the lock.
		worker_flags |= WORKER_REBOUND;
		worker_flags &= ~WORKER_UNBOUND;
		WRITE_ONCE(worker->flags, worker_flags);
	}
}

// Under wq_pool_attach_mutex.
static void restore_unbound_workers_cpumask(struct worker_pool *pool, unsigned int cpu)
{
	static cpumask_t cpumask;
	struct worker *worker;

	if (!cpumask_test_cpu(cpu, &pool->attrs->cpumask))
		return;
	cpumask_and(&cpumask, &pool->attrs->cpumask, cpu_online_mask);
	list_for_each_entry(worker, &pool->workers, node)
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, &cpumask) < 0);
}

extern "C" int workqueue_online_cpu(unsigned int cpu)
{
	struct worker_pool *pool;
	int pi;
	Guard<mutex> guard(&wq_pool_mutex);

	idr_for_each_entry(&worker_pool_idr, pool, pi) {
		Guard<mutex> attach(&wq_pool_attach_mutex);

		if (pool->cpu == (int)cpu)
			rebind_workers(pool);
		else if (pool->cpu < 0)
			restore_unbound_workers_cpumask(pool, cpu);
	}
	// One node: no per-node unbound pools to update.
	return 0;
}

// On the dying CPU: its pools behave as unbound ones until it returns.
static void unbind_workers(unsigned int cpu)
{
	struct worker_pool *pool;
	struct worker *worker;

	for_each_cpu_worker_pool(pool, cpu) {
		Guard<mutex> attach(&wq_pool_attach_mutex);
		{
			Guard<raw_spinlock_t, IrqSave> guard(&pool->lock);

			list_for_each_entry(worker, &pool->workers, node)
				worker->flags |= WORKER_UNBOUND;
			pool->flags |= POOL_DISASSOCIATED;
			// Any queued item now wakes a worker.
			pool->nr_running = 0;
			wake_up_worker(pool);
		}
		// TODO: the unbound CPU mask; all possible CPUs until then.
		list_for_each_entry(worker, &pool->workers, node) {
			kthread_set_per_cpu(worker->task, -1);
			WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, cpu_possible_mask) < 0);
		}
	}
}

extern "C" int workqueue_offline_cpu(unsigned int cpu)
{
	if (WARN_ON(cpu != smp_processor_id()))
		return -1;
	unbind_workers(cpu);
	return 0;
}

/* Freezing. */

static void adjust_every_pwq(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	list_for_each_entry(wq, &workqueues, list) {
		Guard<mutex> guard(&wq->mutex);

		list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
			pwq_adjust_max_active(pwq);
	}
}

extern "C" void freeze_workqueues_begin(void)
{
	Guard<mutex> guard(&wq_pool_mutex);

	WARN_ON_ONCE(workqueue_freezing);
	workqueue_freezing = true;
	adjust_every_pwq();
}

extern "C" bool freeze_workqueues_busy(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;
	bool busy = false;
	Guard<mutex> guard(&wq_pool_mutex);

	WARN_ON_ONCE(!workqueue_freezing);
	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_FREEZABLE))
			continue;
		Guard<RcuRead> rcu;
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
			WARN_ON_ONCE(pwq->nr_active < 0);
			if (pwq->nr_active) {
				busy = true;
				break;
			}
		}
		if (busy)
			break;
	}
	return busy;
}

extern "C" void thaw_workqueues(void)
{
	Guard<mutex> guard(&wq_pool_mutex);

	if (!workqueue_freezing)
		return;
	workqueue_freezing = false;
	adjust_every_pwq();
}
