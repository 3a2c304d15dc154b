/*
 * Work queues.
 *
 * TODO: worker pools with kernel threads per CPU and unbound pools,
 * concurrency management, delayed work. Until threads exist, queued items
 * wait on one list and are run by whoever flushes (or by a thread that the
 * host tests dedicate to flushing); an item never runs twice at once, and
 * clearing its pending bit before it runs lets it queue itself again.
 */
#include <telvo/workqueue.h>
#include <telvo/spinlock.h>
#include <telvo/slab.h>

static struct workqueue_struct system_wq_struct = { "events" };
static struct workqueue_struct system_unbound_wq_struct = { "events_unbound" };
static struct workqueue_struct system_long_wq_struct = { "events_long" };

extern "C" {
struct workqueue_struct *system_wq = &system_wq_struct;
struct workqueue_struct *system_unbound_wq = &system_unbound_wq_struct;
struct workqueue_struct *system_long_wq = &system_long_wq_struct;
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

// Runs the first pending item. Returns false when there was none to run
// (the list is empty, or another runner is busy).
static bool run_one(void)
{
	struct work_struct *work;
	Guard<raw_spinlock_t, IrqSave> guard(&wq_lock);

	if (list_empty(&wq_pending) || wq_running)
		return false;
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
		run_one();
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

	// Wait for a running instance to finish.
	while (READ_ONCE(wq_running) == work)
		;
	return was_pending;
}

/*
 * TODO: arm a timer that queues the item when the delay has passed. Until
 * timers exist a delayed item is parked (pending, on a list of its own) and
 * nothing runs it yet; a zero delay queues it at once.
 */
static LIST_HEAD(wq_delayed);

extern "C" bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	if (!delay)
		return queue_work_on(cpu, wq, &dwork->work);
	Guard<raw_spinlock_t, IrqSave> guard(&wq_lock);
	if (atomic_long_fetch_or(WORK_STRUCT_PENDING, &dwork->work.data) & WORK_STRUCT_PENDING)
		return false;
	dwork->wq = wq;
	dwork->cpu = cpu;
	dwork->delay = delay;
	list_add_tail(&dwork->work.entry, &wq_delayed);
	return true;

}

// Cancels a parked or queued delayed item and waits for a running one.
extern "C" bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return cancel_work_sync(&dwork->work);
}

/*
 * TODO: worker pools, the rescuer of WQ_MEM_RECLAIM and a formatted name.
 * Until they exist a workqueue is its name (the format as given), and its
 * items wait on the one list with everybody else's.
 */
extern "C" struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	struct workqueue_struct *wq = (struct workqueue_struct *)kzalloc(sizeof(*wq), GFP_KERNEL);

	if (wq)
		wq->name = fmt;
	return wq;
}
