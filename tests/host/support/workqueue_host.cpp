/*
 * Host workqueues: no worker threads. Queued items wait on one list and run
 * in whoever flushes (or in a thread a test dedicates to flushing); an item
 * never runs twice at once, and releasing its pending bit before it runs lets
 * it queue itself again. The pools, workers and colours of the kernel are
 * tested on their own (the flush-colour machine is linked from the kernel).
 */
#include <telvo/workqueue.h>
#include <telvo/jiffies.h>
#include <telvo/spinlock.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <stdarg.h>

// From host_support: lets this thread play a CPU (-1: its own again).
void host_set_cpu(int cpu);

static struct workqueue_struct host_system_wq = { .name = "events" };
static struct workqueue_struct host_system_unbound_wq = { .name = "events_unbound" };
static struct workqueue_struct host_system_long_wq = { .name = "events_long" };
static struct workqueue_struct host_system_highpri_wq = { .name = "events_highpri" };

extern "C" {
struct workqueue_struct *system_wq = &host_system_wq;
struct workqueue_struct *system_unbound_wq = &host_system_unbound_wq;
struct workqueue_struct *system_long_wq = &host_system_long_wq;
struct workqueue_struct *system_highpri_wq = &host_system_highpri_wq;
struct workqueue_struct *system_freezable_wq = &host_system_wq;
struct workqueue_struct *system_power_efficient_wq = &host_system_wq;
struct workqueue_struct *system_freezable_power_efficient_wq = &host_system_wq;
}

static DEFINE_RAW_SPINLOCK(wq_lock);
static LIST_HEAD(wq_pending);
static struct work_struct *wq_running; // the item being run, if any

extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	Guard<raw_spinlock_t, IrqSave> guard(&wq_lock);

	if (atomic_long_fetch_or(WORK_STRUCT_PENDING, &work->data) & WORK_STRUCT_PENDING)
		return false;
	list_add_tail(&work->entry, &wq_pending);
	return true;
}

// Runs the first pending item, or the given one when it is pending; false
// when there was none (or another runner is busy).
static bool run_one(struct work_struct *only = nullptr)
{
	struct work_struct *work;
	Guard<raw_spinlock_t, IrqSave> guard(&wq_lock);

	if (list_empty(&wq_pending) || wq_running)
		return false;
	// A flusher waits for its own item, not for others that may need
	// what it holds.
	if (only && !list_empty(&only->entry))
		work = only;
	else
		work = list_first_entry(&wq_pending, struct work_struct, entry);
	list_del_init(&work->entry);
	wq_running = work;
	atomic_long_and(~(long)WORK_STRUCT_PENDING, &work->data);
	smp_mb();
	guard.unlock();

	work->func(work);

	guard.lock();
	wq_running = nullptr;
	return true;
}

static bool wq_idle(void)
{
	Guard<raw_spinlock_t, IrqSave> guard(&wq_lock);

	return list_empty(&wq_pending) && !wq_running;
}

extern "C" void __flush_workqueue(struct workqueue_struct *wq)
{
	while (!wq_idle())
		run_one();
}

extern "C" bool flush_work(struct work_struct *work)
{
	bool waited = false;

	while (work_pending(work) || READ_ONCE(wq_running) == work) {
		waited = true;
		run_one(work);
	}
	return waited;
}

extern "C" bool cancel_work_sync(struct work_struct *work)
{
	bool was_pending = false;
	Guard<raw_spinlock_t, IrqSave> guard(&wq_lock);

	if (work_pending(work)) {
		list_del_init(&work->entry);
		atomic_long_and(~(long)WORK_STRUCT_PENDING, &work->data);
		was_pending = true;
	}
	guard.unlock();

	while (READ_ONCE(wq_running) == work)
		;
	return was_pending;
}

// A delayed item waits on its (never firing) timer; a zero delay queues it.
extern "C" bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	if (!delay)
		return queue_work_on(cpu, wq, &dwork->work);
	if (atomic_long_fetch_or(WORK_STRUCT_PENDING, &dwork->work.data) & WORK_STRUCT_PENDING)
		return false;
	dwork->wq = wq;
	dwork->cpu = cpu;
	dwork->timer.expires = jiffies + delay;
	add_timer(&dwork->timer);
	return true;
}

extern "C" bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	if (del_timer(&dwork->timer)) {
		atomic_long_and(~(long)WORK_STRUCT_PENDING, &dwork->work.data);
		return true;
	}
	return cancel_work_sync(&dwork->work);
}

// Nothing runs concurrently here: the non-waiting form is the same.
extern "C" bool cancel_delayed_work(struct delayed_work *dwork)
{
	return cancel_delayed_work_sync(dwork);
}

// No per-CPU pools here: nothing follows CPUs coming and going.
extern "C" __attribute__((weak)) int workqueue_prepare_cpu(unsigned int cpu) { return 0; }
extern "C" __attribute__((weak)) int workqueue_online_cpu(unsigned int cpu) { return 0; }
extern "C" __attribute__((weak)) int workqueue_offline_cpu(unsigned int cpu) { return 0; }

// A new delay for a pending item, or a newly queued one.
extern "C" bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	bool was_pending = cancel_delayed_work_sync(dwork);

	(void)queue_delayed_work_on(cpu, wq, dwork, delay);
	return was_pending;
}

// The writeback flusher, for programs without the inode-writeback code.
extern "C" __attribute__((weak)) void wb_workfn(struct work_struct *work) {}

// A waiting item runs now, then is waited for.
extern "C" bool flush_delayed_work(struct delayed_work *dwork)
{
	if (del_timer(&dwork->timer)) {
		atomic_long_and(~(long)WORK_STRUCT_PENDING, &dwork->work.data);
		(void)queue_work_on(dwork->cpu, dwork->wq, &dwork->work);
	}
	return flush_work(&dwork->work);
}

// The host library's grace periods are played by the tests that need them:
// the item is queued at once.
extern "C" bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork)
{
	rwork->wq = wq;
	return queue_work(wq, &rwork->work);
}

extern "C" void delayed_work_timer_fn(struct timer_list *t)
{
	struct delayed_work *dwork = from_timer(dwork, t, timer);

	atomic_long_and(~(long)WORK_STRUCT_PENDING, &dwork->work.data);
	(void)queue_work_on(dwork->cpu, dwork->wq, &dwork->work);
}

extern "C" struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	struct workqueue_struct *wq = (struct workqueue_struct *)kzalloc(sizeof(*wq), GFP_KERNEL);
	va_list args;

	if (wq) {
		va_start(args, max_active);
		(void)vsnprintf(wq->name, sizeof(wq->name), fmt, args);
		va_end(args);
		wq->flags = flags;
	}
	return wq;
}

extern "C" void destroy_workqueue(struct workqueue_struct *wq)
{
	__flush_workqueue(wq);
	kfree(wq);
}

// No workers on the host: the scheduler's hooks have nobody to tell.
extern "C" void wq_worker_sleeping(struct task_struct *task);
extern "C" void wq_worker_running(struct task_struct *task);
extern "C" void wq_worker_sleeping(struct task_struct *task) {}
extern "C" void wq_worker_running(struct task_struct *task) {}

// The function runs here, playing the given CPU.
extern "C" long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key)
{
	host_set_cpu(cpu);
	long ret = fn(arg);
	host_set_cpu(-1);
	return ret;
}

extern "C" bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

// No worker threads here: no task carries a worker.
extern "C" __attribute__((weak)) void *kthread_data(struct task_struct *k) { return nullptr; }
