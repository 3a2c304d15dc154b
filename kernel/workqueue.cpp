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
	unsigned long flags;
	bool queued = false;

	raw_spin_lock_irqsave(&wq_lock, flags);
	if (!(atomic_long_fetch_or(WORK_STRUCT_PENDING, &work->data) & WORK_STRUCT_PENDING)) {
		list_add_tail(&work->entry, &wq_pending);
		queued = true;
	}
	raw_spin_unlock_irqrestore(&wq_lock, flags);
	return queued;
}

// Runs the first pending item. Returns false when there was none to run
// (the list is empty, or another runner is busy).
static bool run_one(void)
{
	unsigned long flags;
	struct work_struct *work;

	raw_spin_lock_irqsave(&wq_lock, flags);
	if (list_empty(&wq_pending) || wq_running) {
		raw_spin_unlock_irqrestore(&wq_lock, flags);
		return false;
	}
	work = list_first_entry(&wq_pending, struct work_struct, entry);
	list_del_init(&work->entry);
	wq_running = work;
	atomic_long_and(~(long)WORK_STRUCT_PENDING, &work->data);
	smp_mb();
	raw_spin_unlock_irqrestore(&wq_lock, flags);

	work->func(work);

	raw_spin_lock_irqsave(&wq_lock, flags);
	wq_running = nullptr;
	raw_spin_unlock_irqrestore(&wq_lock, flags);
	return true;
}

static bool wq_idle(void)
{
	unsigned long flags;
	bool idle;

	raw_spin_lock_irqsave(&wq_lock, flags);
	idle = list_empty(&wq_pending) && !wq_running;
	raw_spin_unlock_irqrestore(&wq_lock, flags);
	return idle;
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
	unsigned long flags;
	bool was_pending = false;

	raw_spin_lock_irqsave(&wq_lock, flags);
	if (work_pending(work)) {
		list_del_init(&work->entry);
		atomic_long_and(~(long)WORK_STRUCT_PENDING, &work->data);
		was_pending = true;
	}
	raw_spin_unlock_irqrestore(&wq_lock, flags);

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
	unsigned long flags;
	bool queued = false;

	if (!delay)
		return queue_work_on(cpu, wq, &dwork->work);
	raw_spin_lock_irqsave(&wq_lock, flags);
	if (!(atomic_long_fetch_or(WORK_STRUCT_PENDING, &dwork->work.data) & WORK_STRUCT_PENDING)) {
		dwork->wq = wq;
		dwork->cpu = cpu;
		dwork->delay = delay;
		list_add_tail(&dwork->work.entry, &wq_delayed);
		queued = true;
	}
	raw_spin_unlock_irqrestore(&wq_lock, flags);
	return queued;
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
