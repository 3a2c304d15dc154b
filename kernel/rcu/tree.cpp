/*
 * Read-copy update.
 *
 * TODO: the real grace-period machinery (per-CPU quiescent states, the
 * grace-period thread, callback batching in softirq context, expedited
 * grace periods, per-task nesting for preemptible readers). Until then:
 * readers count themselves in one of two counters; a grace period flips
 * which counter new readers use and waits until the old one drains, so
 * pre-existing readers have left while new ones are never starved out.
 * Callbacks are queued and run after a grace period from a work item on the
 * system workqueue, or at once by rcu_barrier.
 */
#include <telvo/rcupdate.h>
#include <telvo/llist.h>
#include <telvo/slab.h>
#include <telvo/mutex.h>
#include <telvo/smp.h>
#include <telvo/percpu.h>
#include <telvo/workqueue.h>
#include <telvo/bug.h>

struct rcu_reader {
	int nesting;
	int idx; // counter joined by the outermost lock
};

#ifdef TELVO_HOST
// Host threads migrate freely between the "CPUs" they play.
static thread_local struct rcu_reader this_reader;
static inline struct rcu_reader *current_reader(void) { return &this_reader; }
#else
// Readers are not preempted yet, so the CPU identifies the reader.
static struct rcu_reader rcu_readers_state[NR_CPUS];
static inline struct rcu_reader *current_reader(void) { return &rcu_readers_state[raw_smp_processor_id()]; }
#endif

static unsigned int rcu_gp_idx;
static unsigned long rcu_active_readers[2];
static DEFINE_RAW_SPINLOCK(rcu_gp_lock);

extern "C" void __rcu_read_lock(void)
{
	struct rcu_reader *r = current_reader();

	if (r->nesting++ == 0) {
		int i = __atomic_load_n(&rcu_gp_idx, __ATOMIC_RELAXED);
		// Full barrier: the count is visible before any load of the section.
		__atomic_fetch_add(&rcu_active_readers[i], 1, __ATOMIC_SEQ_CST);
		r->idx = i;
	}
	barrier();
}

extern "C" void __rcu_read_unlock(void)
{
	struct rcu_reader *r = current_reader();

	barrier();
	if (--r->nesting == 0)
		__atomic_fetch_sub(&rcu_active_readers[r->idx], 1, __ATOMIC_SEQ_CST);
}

extern "C" int rcu_read_lock_held(void) { return current_reader()->nesting > 0; }

extern "C" void synchronize_rcu(void)
{
	// Waiting for ourselves would never end.
	if (WARN_ON_ONCE(current_reader()->nesting))
		return;

	Guard<raw_spinlock_t> guard(&rcu_gp_lock);
	smp_mb();
	// Flip twice, so both counters have been seen empty after the call began.
	for (int pass = 0; pass < 2; pass++) {
		unsigned int old = rcu_gp_idx;
		__atomic_store_n(&rcu_gp_idx, old ^ 1, __ATOMIC_SEQ_CST);
		while (__atomic_load_n(&rcu_active_readers[old], __ATOMIC_SEQ_CST))
			;
	}
	smp_mb();

}

// Callbacks waiting for a grace period, pushed from any context.
static LLIST_HEAD(rcu_pending);
// Held while a batch waits and runs, so rcu_barrier sees earlier batches done.
// A sleeping lock: the wait sleeps, and callbacks may take sleeping locks.
static DEFINE_MUTEX(rcu_cb_mutex);

// kfree_rcu passes the offset of the head inside its object as the function.
#define KVFREE_OFFSET_MAX 4096

static void rcu_invoke(struct callback_head *head)
{
	unsigned long f = (unsigned long)head->func;

	if (f < KVFREE_OFFSET_MAX)
		kfree((char *)head - f);
	else
		head->func(head);
}

static void rcu_process_callbacks(void)
{
	struct llist_node *batch;
	Guard<mutex> guard(&rcu_cb_mutex);

	batch = llist_del_all(&rcu_pending);
	if (batch) {
		synchronize_rcu();
		// Oldest first.
		batch = llist_reverse_order(batch);
		while (batch) {
			struct callback_head *head = (struct callback_head *)batch;
			batch = batch->next;
			rcu_invoke(head);
		}
	}
}

static void rcu_callbacks_work_fn(struct work_struct *work) { rcu_process_callbacks(); }
static DECLARE_WORK(rcu_callbacks_work, rcu_callbacks_work_fn);

static void rcu_queue(struct callback_head *head)
{
	static_assert(__builtin_offsetof(struct callback_head, next) == 0, "the head doubles as an llist node");
	llist_add((struct llist_node *)head, &rcu_pending);
	queue_work(system_wq, &rcu_callbacks_work);
}

// The function stays recorded in the head while it waits (tables check it).
extern "C" void call_rcu(struct callback_head *head, rcu_callback_t func)
{
	head->func = func;
	rcu_queue(head);
}

extern "C" void kvfree_call_rcu(struct callback_head *head, void *ptr)
{
	unsigned long offset = (unsigned long)((char *)head - (char *)ptr);

	BUG_ON(offset >= KVFREE_OFFSET_MAX);
	head->func = (rcu_callback_t)offset;
	rcu_queue(head);
}

// Waits until every callback queued before the call has run.
extern "C" void rcu_barrier(void)
{
	do {
		rcu_process_callbacks();
	} while (!llist_empty(&rcu_pending));
}
