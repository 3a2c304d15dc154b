/*
 * Workqueues on the real pools: claiming, self-requeueing, the active limit,
 * concurrency management when an item blocks, flushing one item, cancelling,
 * re-arming delayed items, draining a chain (and refusing outsiders during
 * it), the leak report and the worker names. The suite runs on the boot
 * task, the idle task: any woken worker runs before it continues.
 */
#include "ktest.h"
#include "ktest_oops.h"
#include <telvo/workqueue.h>
#include <telvo/completion.h>
#include <telvo/mutex.h>
#include <telvo/spinlock.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/preempt.h>
#include <telvo/jiffies.h>
#include <telvo/kthread.h>
#include <telvo/bottom_half.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/sched/syscalls.h>
#include <telvo/printk.h>
#include <telvo/cpu.h>
#include <telvo/rcupdate.h>
#include "../../kernel/workqueue_internal.h"

namespace {

struct counted_work {
	struct work_struct work;
	volatile int runs;
	volatile int running; // instances running now
	volatile int max_running;
	volatile int requeue; // runs left that queue the item again
	struct workqueue_struct *wq;
	struct completion *gate; // waited for at each run, if set
	volatile bool started;
	struct mutex *lock; // taken and released at each run, if set
};

void counted_fn(struct work_struct *work)
{
	struct counted_work *cw = container_of(work, struct counted_work, work);

	cw->running++;
	if (cw->running > cw->max_running)
		cw->max_running = cw->running;
	cw->started = true;
	if (cw->gate)
		wait_for_completion(cw->gate);
	if (cw->lock) {
		mutex_lock(cw->lock);
		mutex_unlock(cw->lock);
	}
	cw->runs++;
	if (cw->requeue > 0) {
		cw->requeue--;
		queue_work(cw->wq, &cw->work);
	}
	cw->running--;
}

void init_counted(struct counted_work *cw, struct workqueue_struct *wq)
{
	memset(cw, 0, sizeof(*cw));
	INIT_WORK(&cw->work, counted_fn);
	cw->wq = wq;
}

// Lets every runnable worker go until it blocks.
void run_others(void)
{
	for (int i = 0; i < 4; i++)
		schedule();
}

/*
 * Runs fn in a real-time thread, which goes on before any worker it wakes:
 * what it waits for happens while it waits, not before it starts.
 */
struct rt_call {
	void (*fn)(struct rt_call *call);
	void *arg;
	volatile bool done;
	volatile long result;
	volatile int seen; // what fn saw when its wait ended
};

int rt_call_thread(void *data)
{
	struct rt_call *call = static_cast<struct rt_call *>(data);

	sched_set_fifo(current);
	call->fn(call);
	call->done = true;
	return 0;
}

bool rt_start(struct rt_call *call)
{
	call->done = false;
	return !IS_ERR(kthread_run(rt_call_thread, call, "ktest-wq-rt"));
}

void rt_wait(struct rt_call *call)
{
	for (int i = 0; i < 1000 && !call->done; i++)
		run_others();
}

// Whether jiffies advance: machines without a timer driver have no tick.
// Spins rather than delays: without a timer the delay loop may not end.
bool tick_runs(void)
{
	unsigned long start = jiffies;

	for (long i = 0; i < 5000000 && jiffies == start; i++)
		cpu_relax();
	return jiffies != start;
}

// Runs others until *flag is set, the tick moves past end, or it turns out
// there is no tick.
void run_others_until(volatile int *flag, unsigned long end)
{
	for (unsigned long last = jiffies, spins = 0; !READ_ONCE(*flag) && time_before(jiffies, end); spins++) {
		run_others();
		if (jiffies != last) {
			last = jiffies;
			spins = 0;
		} else if (spins > 100000) {
			break;
		}
	}
}

} // namespace

KTEST(workqueue, pending_item_queued_twice_runs_once)
{
	struct counted_work cw;

	init_counted(&cw, system_wq);
	preempt_disable();
	KEXPECT_TRUE(queue_work(system_wq, &cw.work));
	KEXPECT_FALSE(queue_work(system_wq, &cw.work));
	KEXPECT_TRUE(work_busy(&cw.work) & WORK_BUSY_PENDING);
	preempt_enable();
	flush_work(&cw.work);
	KEXPECT_EQ(cw.runs, 1);
	KEXPECT_FALSE(work_pending(&cw.work));
	// Off queue, the data word keeps the pool it ran on.
	KEXPECT_EQ((unsigned long)atomic_long_read(&cw.work.data) & WORK_STRUCT_FLAG_MASK & ~0xE0UL, 0UL);
	KEXPECT_NE((unsigned long)atomic_long_read(&cw.work.data), WORK_STRUCT_NO_POOL);
	// Flushing an idle item waits for nothing.
	KEXPECT_FALSE(flush_work(&cw.work));
}

KTEST(workqueue, self_requeueing_item_runs_again_never_concurrently)
{
	struct counted_work cw;

	init_counted(&cw, system_wq);
	cw.requeue = 20;
	KEXPECT_TRUE(queue_work(system_wq, &cw.work));
	while (cw.runs < 21)
		flush_work(&cw.work);
	KEXPECT_EQ(cw.runs, 21);
	KEXPECT_EQ(cw.max_running, 1);
	KEXPECT_EQ(work_busy(&cw.work), 0u);
}

KTEST(workqueue, max_active_1_keeps_the_second_item_inactive)
{
	struct workqueue_struct *wq = alloc_workqueue("ktest_wq_ma1", 0, 1);
	struct completion gate;
	struct counted_work a, b;

	KASSERT_TRUE(wq);
	init_completion(&gate);
	init_counted(&a, wq);
	init_counted(&b, wq);
	a.gate = &gate;
	KEXPECT_FALSE(workqueue_congested(WORK_CPU_UNBOUND, wq));
	preempt_disable();
	KEXPECT_TRUE(queue_work(wq, &a.work));
	KEXPECT_TRUE(queue_work(wq, &b.work));
	KEXPECT_TRUE(workqueue_congested(WORK_CPU_UNBOUND, wq));
	KEXPECT_TRUE((unsigned long)atomic_long_read(&b.work.data) & WORK_STRUCT_INACTIVE);
	preempt_enable();
	run_others();
	// A runs and waits; B stays inactive until A ends.
	KEXPECT_TRUE(a.started);
	KEXPECT_FALSE(b.started);
	KEXPECT_TRUE(workqueue_congested(WORK_CPU_UNBOUND, wq));
	KEXPECT_EQ(work_busy(&a.work), (unsigned int)WORK_BUSY_RUNNING);
	complete(&gate);
	flush_workqueue(wq);
	KEXPECT_EQ(a.runs, 1);
	KEXPECT_EQ(b.runs, 1);
	KEXPECT_FALSE(workqueue_congested(WORK_CPU_UNBOUND, wq));
	destroy_workqueue(wq);
}

// A blocked on a mutex: the pool hears of it and another worker runs B.
KTEST(workqueue, item_blocking_on_a_mutex_lets_another_worker_run)
{
	DEFINE_MUTEX(lock);
	struct counted_work a, b;

	init_counted(&a, system_wq);
	init_counted(&b, system_wq);
	a.lock = &lock;
	mutex_lock(&lock);
	preempt_disable();
	queue_work(system_wq, &a.work);
	queue_work(system_wq, &b.work);
	preempt_enable();
	for (int i = 0; i < 20 && !b.runs; i++)
		run_others();
	KEXPECT_TRUE(a.started);
	KEXPECT_EQ(a.runs, 0);
	KEXPECT_EQ(b.runs, 1);
	mutex_unlock(&lock);
	flush_work(&a.work);
	KEXPECT_EQ(a.runs, 1);
}

namespace {

struct counted_work flush_a, flush_b, flush_c;

void flush_a_fn(struct rt_call *call)
{
	call->result = flush_work(&flush_a.work);
	call->seen = flush_a.runs;
}

// Queues C (which blocks) and B behind it, then flushes B alone.
void flush_b_fn(struct rt_call *call)
{
	queue_work(system_wq, &flush_c.work);
	queue_work(system_wq, &flush_b.work);
	call->result = flush_work(&flush_b.work);
	call->seen = flush_b.runs * 10 + flush_c.runs;
}

} // namespace

// Queued again while running: the second run follows the first on the same
// pool, never beside it, and flush_work waits for the queued instance.
KTEST(workqueue, item_queued_while_running_runs_after_and_flush_waits_for_it)
{
	static struct rt_call call;
	struct completion gate;

	init_completion(&gate);
	init_counted(&flush_a, system_wq);
	flush_a.gate = &gate;
	queue_work(system_wq, &flush_a.work);
	run_others();
	KASSERT_TRUE(flush_a.started);
	KEXPECT_TRUE(queue_work(system_wq, &flush_a.work));
	KEXPECT_EQ(work_busy(&flush_a.work), (unsigned int)(WORK_BUSY_PENDING | WORK_BUSY_RUNNING));
	run_others();
	KEXPECT_EQ(flush_a.max_running, 1);
	call.fn = flush_a_fn;
	KASSERT_TRUE(rt_start(&call));
	run_others();
	KEXPECT_FALSE(call.done);
	flush_a.gate = nullptr;
	complete(&gate);
	rt_wait(&call);
	KEXPECT_TRUE(call.done);
	KEXPECT_EQ(call.result, 1L);
	KEXPECT_EQ(call.seen, 2);
	KEXPECT_EQ(flush_a.max_running, 1);
}

KTEST(workqueue, flush_work_returns_after_its_item_not_the_queue)
{
	static struct rt_call call;
	struct completion gate;

	init_completion(&gate);
	init_counted(&flush_b, system_wq);
	init_counted(&flush_c, system_wq);
	flush_c.gate = &gate;
	call.fn = flush_b_fn;
	KASSERT_TRUE(rt_start(&call));
	rt_wait(&call);
	KEXPECT_TRUE(call.done);
	KEXPECT_EQ(call.result, 1L);
	KEXPECT_EQ(call.seen, 10); // B ran, C still waits
	KEXPECT_TRUE(flush_c.started);
	complete(&gate);
	flush_work(&flush_c.work);
	KEXPECT_EQ(flush_c.runs, 1);
}

KTEST(workqueue, cancel_takes_a_queued_item_back)
{
	struct workqueue_struct *wq = alloc_workqueue("ktest_wq_cancel", 0, 1);
	struct completion gate;
	struct counted_work a, b;

	KASSERT_TRUE(wq);
	init_completion(&gate);
	init_counted(&a, wq);
	init_counted(&b, wq);
	a.gate = &gate;
	preempt_disable();
	queue_work(wq, &a.work);
	queue_work(wq, &b.work);
	preempt_enable();
	run_others();
	// B waits inactive behind A; cancelling it leaves it idle for good.
	KEXPECT_TRUE(cancel_work_sync(&b.work));
	KEXPECT_FALSE(work_pending(&b.work));
	KEXPECT_EQ((unsigned long)atomic_long_read(&b.work.data), WORK_STRUCT_NO_POOL);
	KEXPECT_FALSE(cancel_work(&b.work));
	complete(&gate);
	flush_workqueue(wq);
	KEXPECT_EQ(a.runs, 1);
	KEXPECT_EQ(b.runs, 0);
	// Cancelling a running item waits for it.
	init_completion(&gate);
	a.gate = &gate;
	queue_work(wq, &a.work);
	run_others();
	KEXPECT_TRUE(a.started);
	complete(&gate);
	KEXPECT_FALSE(cancel_work_sync(&a.work));
	KEXPECT_EQ(a.runs, 2);
	KEXPECT_EQ(a.running, 0);
	destroy_workqueue(wq);
}

namespace {

// A real-time canceller: it runs before the workers it waits for.
struct canceller {
	struct work_struct *work;
	volatile bool done;
	volatile bool result;
};

int cancel_thread(void *data)
{
	struct canceller *c = static_cast<struct canceller *>(data);

	sched_set_fifo(current);
	c->result = cancel_work_sync(c->work);
	c->done = true;
	return 0;
}

} // namespace

// The item queues itself at the end of every run. A first canceller marks
// it and waits for the running instance, whose requeue is refused; a second
// canceller sleeps until the first is done and returns false.
KTEST(workqueue, cancel_sync_of_a_self_requeueing_item_and_a_second_canceller)
{
	static struct counted_work cw;
	static struct canceller c1, c2;
	struct completion gate;

	init_completion(&gate);
	init_counted(&cw, system_wq);
	cw.gate = &gate;
	cw.requeue = 1000;
	queue_work(system_wq, &cw.work);
	run_others();
	KASSERT_TRUE(cw.started);

	c1 = { &cw.work, false, false };
	c2 = { &cw.work, false, false };
	struct task_struct *t1 = kthread_run(cancel_thread, &c1, "ktest-cancel1");
	KASSERT_TRUE(!IS_ERR(t1));
	run_others();
	KEXPECT_FALSE(c1.done);
	KEXPECT_TRUE(work_pending(&cw.work));
	KEXPECT_FALSE(queue_work(system_wq, &cw.work));

	struct task_struct *t2 = kthread_run(cancel_thread, &c2, "ktest-cancel2");
	KASSERT_TRUE(!IS_ERR(t2));
	run_others();
	KEXPECT_FALSE(c2.done);

	cw.gate = nullptr;
	complete(&gate);
	for (int i = 0; i < 100 && !(c1.done && c2.done); i++)
		run_others();
	KEXPECT_TRUE(c1.done);
	KEXPECT_TRUE(c2.done);
	KEXPECT_FALSE(c1.result); // it was running, not pending
	KEXPECT_FALSE(c2.result);
	KEXPECT_EQ(cw.runs, 1);
	KEXPECT_EQ(cw.requeue, 999); // the one requeue tried was refused
	KEXPECT_FALSE(work_pending(&cw.work));
	KEXPECT_EQ(work_busy(&cw.work), 0u);
	KEXPECT_EQ((unsigned long)atomic_long_read(&cw.work.data), WORK_STRUCT_NO_POOL);
	run_others();
	KEXPECT_EQ(cw.runs, 1);
}

KTEST(workqueue, mod_delayed_work_on_idle_and_pending_items)
{
	struct delayed_work dw;
	struct counted_work unused;

	init_counted(&unused, system_wq);
	INIT_DELAYED_WORK(&dw, counted_fn);
	// Idle: queued (armed), result false.
	KEXPECT_FALSE(mod_delayed_work_on(0, system_wq, &dw, 100));
	KEXPECT_TRUE(delayed_work_pending(&dw));
	KEXPECT_TRUE(timer_pending(&dw.timer));
	unsigned long first = dw.timer.expires;
	// Pending: the expiry moves, result true.
	KEXPECT_TRUE(mod_delayed_work_on(0, system_wq, &dw, 200));
	KEXPECT_TRUE(timer_pending(&dw.timer));
	KEXPECT_TRUE(time_after(dw.timer.expires, first));
	KEXPECT_FALSE(queue_delayed_work(system_wq, &dw, 10));
	// Cancelled off the timer.
	KEXPECT_TRUE(cancel_delayed_work_sync(&dw));
	KEXPECT_FALSE(timer_pending(&dw.timer));
	KEXPECT_FALSE(delayed_work_pending(&dw));
}

namespace {

volatile int delayed_runs;
void delayed_fn(struct work_struct *work) { delayed_runs++; }

} // namespace

// The timer queues a delayed item when it fires, not before; a zero delay
// queues it at once.
KTEST(workqueue, delayed_item_runs_when_its_timer_fires)
{
	struct delayed_work dw;

	delayed_runs = 0;
	INIT_DELAYED_WORK(&dw, delayed_fn);
	KEXPECT_TRUE(queue_delayed_work(system_wq, &dw, 0));
	KEXPECT_FALSE(timer_pending(&dw.timer));
	flush_delayed_work(&dw);
	KEXPECT_EQ(delayed_runs, 1);

	if (!tick_runs()) {
		printk(KERN_INFO "ktest: no tick, delayed items not run\n");
		return;
	}
	delayed_runs = 0;
	unsigned long start = jiffies;
	KEXPECT_TRUE(queue_delayed_work_on(0, system_wq, &dw, 3));
	KEXPECT_TRUE(timer_pending(&dw.timer));
	run_others_until(&delayed_runs, start + HZ);
	KEXPECT_EQ(delayed_runs, 1);
	KEXPECT_TRUE(time_after_eq(jiffies, start + 3));
	KEXPECT_FALSE(delayed_work_pending(&dw));
}

namespace {

struct chain_work {
	struct work_struct work;
	struct workqueue_struct *wq;
	volatile int links;
	volatile int outsider_at; // link that asks an outsider to queue
	struct work_struct outsider;
	struct work_struct victim;
	volatile int outsider_result;
	volatile int victim_runs;
	volatile int refused;
};

struct chain_work chain;

void victim_fn(struct work_struct *work) { chain.victim_runs++; }

void outsider_fn(struct work_struct *work)
{
	chain.outsider_result = queue_work(chain.wq, &chain.victim);
}

void drain_fn(struct rt_call *call)
{
	queue_work(chain.wq, &chain.work);
	drain_workqueue(chain.wq);
	call->seen = chain.links;
}

void chain_fn(struct work_struct *work)
{
	chain.links--;
	if (chain.links == chain.outsider_at)
		schedule_work(&chain.outsider);
	if (chain.links > 0 && !queue_work(chain.wq, &chain.work)) // chained: accepted
		chain.refused++;
}

} // namespace

// A chain that queues itself 30 times drains; the drain complains at the
// 10th try; an outsider's request during the drain is refused and the item
// stays free to queue later.
KTEST(workqueue, drain_of_a_chain_and_outsiders_refused)
{
	static struct rt_call call;
	u64 seq = log_next_seq();

	chain.wq = alloc_workqueue("ktest_wq_drain", 0, 0);
	KASSERT_TRUE(chain.wq);
	INIT_WORK(&chain.work, chain_fn);
	INIT_WORK(&chain.outsider, outsider_fn);
	INIT_WORK(&chain.victim, victim_fn);
	chain.links = 30;
	chain.outsider_at = 25;
	chain.outsider_result = -1;
	call.fn = drain_fn;
	KASSERT_TRUE(rt_start(&call));
	rt_wait(&call);
	KEXPECT_TRUE(call.done);
	KEXPECT_EQ(call.seen, 0);
	KEXPECT_EQ(chain.refused, 0);
	KEXPECT_TRUE(log_has_from(seq, "workqueue ktest_wq_drain: drain_workqueue() isn't complete after 10 tries"));
	flush_work(&chain.outsider);
	KEXPECT_EQ(chain.outsider_result, 0);
	KEXPECT_FALSE(work_pending(&chain.victim));
	KEXPECT_TRUE(queue_work(chain.wq, &chain.victim));
	flush_work(&chain.victim);
	KEXPECT_EQ(chain.victim_runs, 1);
	destroy_workqueue(chain.wq);
}

namespace {

void leak_fn(struct work_struct *work) { preempt_disable(); }
void unleak_fn(struct work_struct *work) { preempt_enable_no_resched(); }

} // namespace

KTEST(workqueue, function_returning_atomic_is_reported)
{
	struct work_struct leak, unleak;
	u64 seq = log_next_seq();

	INIT_WORK(&leak, leak_fn);
	INIT_WORK(&unleak, unleak_fn);
	// Both on the worklist at once: the same worker runs the second
	// right after the first and puts the count back.
	preempt_disable();
	queue_work(system_wq, &leak);
	queue_work(system_wq, &unleak);
	preempt_enable();
	flush_work(&unleak);
	KEXPECT_TRUE(log_has_from(seq, "BUG: workqueue leaked lock or atomic: kworker/0:"));
	char want[48];
	snprintf(want, sizeof(want), "last function: %ps", (void *)leak_fn);
	KEXPECT_TRUE(log_has_from(seq, want));
	snprintf(want, sizeof(want), "last function: %ps", (void *)unleak_fn);
	KEXPECT_FALSE(log_has_from(seq, want));
}

namespace {

bool task_named(const char *prefix, size_t len)
{
	struct task_struct *p;

	Guard<spinlock_t> guard(&tasklist_lock);
	list_for_each_entry(p, &init_task.tasks, tasks)
		if (!strncmp(p->comm, prefix, len))
			return true;
	return false;
}

char desc_buf[64];
struct work_struct *desc_current;

void desc_fn(struct work_struct *work)
{
	wq_worker_comm(desc_buf, sizeof(desc_buf), current);
	desc_current = current_work();
}

} // namespace

KTEST(workqueue, worker_names)
{
	struct work_struct w;

	KEXPECT_TRUE(task_named("kworker/0:0", 12));
	KEXPECT_TRUE(task_named("kworker/0:0H", 13));
	KEXPECT_TRUE(task_named("kworker/u", 9));
	INIT_WORK(&w, desc_fn);
	queue_work(system_wq, &w);
	flush_work(&w);
	// Running: "+" and the workqueue name after the command name.
	KEXPECT_TRUE(!strncmp(desc_buf, "kworker/0:", 10));
	KEXPECT_TRUE(strstr(desc_buf, "+events") != nullptr);
	KEXPECT_EQ(desc_current, &w);
	KEXPECT_EQ(current_work(), nullptr);
}

namespace {

volatile bool rescued_by_rescuer;
volatile int rescued_runs;

void reclaim_fn(struct work_struct *work)
{
	rescued_by_rescuer = current_is_workqueue_rescuer();
	rescued_runs++;
}

} // namespace

// Worker creation fails and every worker of the pool is blocked: the mayday
// timer hands the reclaim workqueue's item to
// that workqueue's rescuer, which runs it on the stalled pool.
KTEST(workqueue, rescuer_runs_reclaim_items_when_workers_cannot_be_created)
{
	static struct counted_work blockers[16];
	struct workqueue_struct *rwq = alloc_workqueue("ktest_reclaim", WQ_MEM_RECLAIM, 0);
	struct completion gate;
	struct work_struct item;
	struct worker_pool *pool;
	int n = 0;

	KASSERT_TRUE(rwq);
	KASSERT_TRUE(rwq->rescuer);
	pool = rwq->cpu_pwqs[0]->pool;
	KASSERT_TRUE(pool == system_wq->cpu_pwqs[0]->pool);
	init_completion(&gate);
	WRITE_ONCE(wq_fail_create_worker, true);
	while (n < 16 && READ_ONCE(pool->nr_idle) > 0) {
		init_counted(&blockers[n], system_wq);
		blockers[n].gate = &gate;
		queue_work_on(0, system_wq, &blockers[n].work);
		run_others();
		n++;
	}
	KEXPECT_EQ(READ_ONCE(pool->nr_idle), 0);
	KEXPECT_TRUE(READ_ONCE(pool->flags) & POOL_MANAGER_ACTIVE);
	KEXPECT_TRUE(timer_pending(&pool->mayday_timer));

	rescued_by_rescuer = false;
	rescued_runs = 0;
	INIT_WORK(&item, reclaim_fn);
	bool ticking = tick_runs();
	unsigned long queued_at = jiffies;
	queue_work_on(0, rwq, &item);
	if (ticking) {
		// The mayday timer fires 2 jiffies after the stall, then every 25.
		run_others_until(&rescued_runs, queued_at + HZ);
		KEXPECT_TRUE(time_before_eq(jiffies, queued_at + 2 * MAYDAY_INTERVAL));
	} else {
		// Without a tick the timer never fires: fire it by hand.
		pool->mayday_timer.function(&pool->mayday_timer);
		run_others();
	}
	KEXPECT_EQ(rescued_runs, 1);
	KEXPECT_TRUE(rescued_by_rescuer);

	// Creation works again: wake the manager from its cool-down.
	WRITE_ONCE(wq_fail_create_worker, false);
	complete_all(&gate);
	struct worker *manager = READ_ONCE(pool->manager);
	if (manager)
		wake_up_process(manager->task);
	for (int i = 0; i < n; i++)
		flush_work(&blockers[i].work);
	for (int i = 0; i < n; i++)
		KEXPECT_EQ(blockers[i].runs, 1);
	destroy_workqueue(rwq);
}

namespace {

volatile int service_runs;
volatile bool service_in_worker;

long twice(void *arg)
{
	service_in_worker = current->flags & TASKF_WQ_WORKER;
	return 2 * (long)arg;
}

void service_fn(struct work_struct *work)
{
	service_in_worker = current->flags & TASKF_WQ_WORKER;
	service_runs++;
}

} // namespace

KTEST(workqueue, small_services)
{
	static struct execute_work ew;
	static struct rcu_work rw;

	// A function on a given CPU, in a worker; offline CPUs refused.
	service_in_worker = false;
	KEXPECT_EQ(work_on_cpu(0, twice, (void *)21), 42L);
	KEXPECT_TRUE(service_in_worker);
	for (unsigned int cpu = 1; cpu < nr_cpu_ids; cpu++)
		if (!cpu_online(cpu))
			KEXPECT_EQ(work_on_cpu_safe((int)cpu, twice, (void *)1), (long)-ENODEV);

	// In process context the function runs at once; with bottom halves
	// off it is queued.
	service_runs = 0;
	KEXPECT_EQ(execute_in_process_context(service_fn, &ew), 0);
	KEXPECT_EQ(service_runs, 1);
	KEXPECT_FALSE(service_in_worker);
	local_bh_disable();
	KEXPECT_EQ(execute_in_process_context(service_fn, &ew), 1);
	local_bh_enable();
	flush_work(&ew.work);
	KEXPECT_EQ(service_runs, 2);
	KEXPECT_TRUE(service_in_worker);

	// Once on every online CPU.
	service_runs = 0;
	KEXPECT_EQ(schedule_on_each_cpu(service_fn), 0);
	KEXPECT_EQ(service_runs, (int)num_online_cpus());

	// After a grace period.
	service_runs = 0;
	INIT_RCU_WORK(&rw, service_fn);
	KEXPECT_TRUE(queue_rcu_work(system_wq, &rw));
	KEXPECT_FALSE(queue_rcu_work(system_wq, &rw));
	// The grace period may already be over: flushed either way.
	(void)flush_rcu_work(&rw);
	KEXPECT_EQ(service_runs, 1);
	KEXPECT_FALSE(work_pending(&rw.work));

	// queue_work_node on a per-CPU workqueue warns once and queues.
	struct work_struct w;
	u64 seq = log_next_seq();
	INIT_WORK(&w, service_fn);
	KEXPECT_TRUE(queue_work_node(0, system_wq, &w));
	flush_work(&w);
	KEXPECT_EQ(service_runs, 2);
	KEXPECT_TRUE(log_has_from(seq, "WARNING"));
}

namespace {

int count_pwqs(struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	int n = 0;

	mutex_lock(&wq->mutex);
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		n++;
	mutex_unlock(&wq->mutex);
	return n;
}

} // namespace

// Unbound with one active item is ordered; changing the limit ends an
// implicit order and is refused on an explicit one; limits out of range
// are clamped with a message.
KTEST(workqueue, ordering_and_max_active_limits)
{
	struct workqueue_struct *implicit = alloc_workqueue("ktest_implicit", WQ_UNBOUND, 1);
	struct workqueue_struct *explicit_ = alloc_ordered_workqueue("ktest_explicit", 0);
	struct workqueue_struct *wide = alloc_workqueue("ktest_wide", 0, 1000);

	KASSERT_TRUE(implicit && explicit_ && wide);
	KEXPECT_TRUE(implicit->flags & __WQ_ORDERED);
	KEXPECT_EQ(count_pwqs(implicit), 1);
	workqueue_set_max_active(implicit, 4);
	KEXPECT_FALSE(implicit->flags & __WQ_ORDERED);
	KEXPECT_EQ(implicit->saved_max_active, 4);

	KEXPECT_EQ(explicit_->saved_max_active, 1);
	KEXPECT_EQ(count_pwqs(explicit_), 1);
	workqueue_set_max_active(explicit_, 4);
	KEXPECT_TRUE(explicit_->flags & __WQ_ORDERED);
	KEXPECT_EQ(explicit_->saved_max_active, 1);

	KEXPECT_EQ(wide->saved_max_active, WQ_MAX_ACTIVE);
	destroy_workqueue(implicit);
	destroy_workqueue(explicit_);
	destroy_workqueue(wide);
}

// While the system freezes, a freezable workqueue holds new items and a
// plain one runs them; thawing lets the held ones run.
KTEST(workqueue, freezing_holds_items_of_freezable_workqueues)
{
	struct workqueue_struct *fwq = alloc_workqueue("ktest_frz", WQ_FREEZABLE, 0);
	struct workqueue_struct *nwq = alloc_workqueue("ktest_nofrz", 0, 0);
	struct counted_work a, b;

	KASSERT_TRUE(fwq);
	KASSERT_TRUE(nwq);
	init_counted(&a, fwq);
	init_counted(&b, nwq);
	freeze_workqueues_begin();
	KEXPECT_TRUE(queue_work(fwq, &a.work));
	KEXPECT_TRUE(queue_work(nwq, &b.work));
	KEXPECT_TRUE((unsigned long)atomic_long_read(&a.work.data) & WORK_STRUCT_INACTIVE);
	run_others();
	(void)flush_work(&b.work);
	KEXPECT_EQ(b.runs, 1);
	KEXPECT_EQ(a.runs, 0);
	// Held items are inactive, not active: nothing keeps the freeze busy.
	KEXPECT_FALSE(freeze_workqueues_busy());
	thaw_workqueues();
	flush_workqueue(fwq);
	KEXPECT_EQ(a.runs, 1);
	destroy_workqueue(fwq);
	destroy_workqueue(nwq);
}

// The only CPU's pools have their workers; the offline step is refused
// on any other CPU than the one going down.
KTEST(workqueue, hotplug_steps)
{
	unsigned int cpu = raw_smp_processor_id();

	KEXPECT_EQ(workqueue_prepare_cpu(cpu), 0);
	if (nr_cpu_ids > 1) {
		migrate_disable();
		KEXPECT_EQ(workqueue_offline_cpu(smp_processor_id() ? 0 : 1), -1);
		migrate_enable();
	}
}

namespace {

struct task_struct *show_task;
struct completion show_gate;
volatile bool show_started;

void show_fn(struct work_struct *work)
{
	set_worker_desc("show-%d", 7);
	show_task = current;
	show_started = true;
	wait_for_completion(&show_gate);
}

void show_inactive_fn(struct work_struct *work) {}

} // namespace

// A running item and one held back by the active limit: the dump shows the
// workqueue, its pool_workqueue and both items; the worker's line names
// the workqueue, the function and the description.
KTEST(workqueue, dumps_of_busy_workqueues_and_workers)
{
	struct workqueue_struct *wq = alloc_workqueue("ktest_wq_show", 0, 1);
	struct work_struct a, b;
	char want[80];

	KASSERT_TRUE(wq);
	init_completion(&show_gate);
	show_started = false;
	INIT_WORK(&a, show_fn);
	INIT_WORK(&b, show_inactive_fn);
	queue_work(wq, &a);
	queue_work(wq, &b);
	for (int i = 0; i < 1000 && !show_started; i++)
		run_others();
	KASSERT_TRUE(show_started);

	u64 seq = log_next_seq();
	show_all_workqueues();
	KEXPECT_TRUE(log_has_from(seq, "Showing busy workqueues and worker pools:"));
	snprintf(want, sizeof(want), "workqueue ktest_wq_show: flags=0x%x", wq->flags);
	KEXPECT_TRUE(log_has_from(seq, want));
	KEXPECT_TRUE(log_has_from(seq, " active=1/1 refcnt="));
	snprintf(want, sizeof(want), "    in-flight: %d:%ps", task_pid_nr(show_task), (void *)show_fn);
	KEXPECT_TRUE(log_has_from(seq, want));
	snprintf(want, sizeof(want), "    inactive: %ps", (void *)show_inactive_fn);
	KEXPECT_TRUE(log_has_from(seq, want));

	seq = log_next_seq();
	print_worker_info(KERN_INFO, show_task);
	snprintf(want, sizeof(want), "Workqueue: ktest_wq_show %ps (show-7)", (void *)show_fn);
	KEXPECT_TRUE(log_has_from(seq, want));
	// Not a worker: nothing.
	seq = log_next_seq();
	print_worker_info(KERN_INFO, current);
	KEXPECT_FALSE(log_has_from(seq, "Workqueue:"));

	complete(&show_gate);
	flush_workqueue(wq);
	// Idle now: not shown.
	seq = log_next_seq();
	show_one_workqueue(wq);
	KEXPECT_FALSE(log_has_from(seq, "ktest_wq_show"));
	destroy_workqueue(wq);
}

namespace {

char wq_text[64];

const char *mask_text(const struct cpumask *mask)
{
	(void)scnprintf(wq_text, sizeof(wq_text), "%*pb\n", nr_cpumask_bits, cpumask_bits(mask));
	return wq_text;
}

// Drops the references a test took on a pool_workqueue, releasing it as
// the last put does.
void drop_pwq_refs(struct pool_workqueue *pwq, int n)
{
	bool release;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&pwq->pool->lock);
		pwq->refcnt -= n;
		release = !pwq->refcnt;
	}
	if (release)
		queue_work(system_wq, &pwq->unbound_release_work);
}

} // namespace

// Unbound workqueues with equal attributes share one pool; a nice change
// through the "nice" file moves one to another pool while an item queued
// before it finishes on the old one, whose pool_workqueue is released then.
KTEST(workqueue, unbound_pools_are_shared_by_attributes)
{
	struct workqueue_struct *a = alloc_workqueue("ktest_ua", WQ_UNBOUND, 0);
	struct workqueue_struct *b = alloc_workqueue("ktest_ub", WQ_UNBOUND, 0);
	KASSERT_TRUE(a && b);
	struct wq_device da = {}, db = {};
	char ida[32], idb[32];

	da.wq = a;
	db.wq = b;
	KEXPECT_TRUE(a->dfl_pwq->pool == b->dfl_pwq->pool);
	KEXPECT_TRUE(a->dfl_pwq->pool == system_unbound_wq->dfl_pwq->pool);
	KEXPECT_GT(wq_pool_ids_show(&da.dev, nullptr, ida), 0);
	KEXPECT_GT(wq_pool_ids_show(&db.dev, nullptr, idb), 0);
	KEXPECT_STREQ(ida, idb);
	KEXPECT_EQ(wq_per_cpu_show(&db.dev, nullptr, idb), 2);
	KEXPECT_STREQ(idb, "0\n");

	DECLARE_COMPLETION_ONSTACK(gate);
	struct counted_work cw = {};
	INIT_WORK(&cw.work, counted_fn);
	cw.gate = &gate;
	queue_work(b, &cw.work);
	while (!cw.started)
		schedule_timeout_uninterruptible(1);

	struct worker_pool *old_pool = b->dfl_pwq->pool;
	KEXPECT_EQ(wq_nice_store(&db.dev, nullptr, "-5\n", 3), 3);
	KEXPECT_TRUE(b->dfl_pwq->pool != old_pool);
	KEXPECT_EQ(b->dfl_pwq->pool->attrs->nice, -5);
	KEXPECT_TRUE(a->dfl_pwq->pool == old_pool);
	KEXPECT_EQ(count_pwqs(b), 2);
	KEXPECT_EQ(wq_nice_show(&db.dev, nullptr, idb), 3);
	KEXPECT_STREQ(idb, "-5\n");
	(void)wq_pool_ids_show(&db.dev, nullptr, idb);
	KEXPECT_NE(strcmp(ida, idb), 0);

	complete(&gate);
	flush_workqueue(b);
	KEXPECT_EQ(cw.runs, 1);
	flush_workqueue(system_wq);
	KEXPECT_EQ(count_pwqs(b), 1);

	// The store functions check their text.
	KEXPECT_EQ(wq_nice_store(&db.dev, nullptr, "20", 2), -EINVAL);
	KEXPECT_EQ(wq_nice_store(&db.dev, nullptr, "x", 1), -EINVAL);
	KEXPECT_EQ(wq_nice_store(&db.dev, nullptr, "-20", 3), 3);
	KEXPECT_EQ(wq_max_active_store(&db.dev, nullptr, "0", 1), -EINVAL);
	KEXPECT_EQ(wq_max_active_store(&db.dev, nullptr, "7", 1), 1);
	KEXPECT_EQ(wq_max_active_show(&db.dev, nullptr, idb), 2);
	KEXPECT_STREQ(idb, "7\n");
	KEXPECT_EQ(wq_numa_store(&db.dev, nullptr, "0", 1), 1);
	(void)wq_numa_show(&db.dev, nullptr, idb);
	KEXPECT_STREQ(idb, "0\n");
	KEXPECT_FALSE(b->dfl_pwq->pool->attrs->no_numa);

	destroy_workqueue(a);
	destroy_workqueue(b);
	flush_workqueue(system_wq);
	rcu_barrier();
}

// The allowed-CPU mask bounds the workers of every unbound workqueue, while
// each keeps and shows the mask it was given.
KTEST(workqueue, unbound_cpumask_bounds_workers_and_keeps_requests)
{
	if (cpumask_weight(cpu_possible_mask) < 2)
		return;
	struct workqueue_struct *w = alloc_workqueue("ktest_um", WQ_UNBOUND, 0);
	KASSERT_TRUE(w);
	struct wq_device dw = {};
	char buf[64];
	struct cpumask all;

	dw.wq = w;
	cpumask_copy(&all, cpu_possible_mask);
	KEXPECT_EQ(wq_unbound_cpumask_store(nullptr, nullptr, "0", 1), -EINVAL);
	(void)wq_unbound_cpumask_show(nullptr, nullptr, buf);
	KEXPECT_STREQ(buf, mask_text(&all));
	// The current mask again rebuilds nothing.
	struct pool_workqueue *before = w->dfl_pwq;
	ssize_t len = (ssize_t)strlen(buf);
	KEXPECT_EQ(wq_unbound_cpumask_store(nullptr, nullptr, buf, (size_t)len), len);
	KEXPECT_TRUE(w->dfl_pwq == before);

	(void)strscpy(buf, mask_text(cpumask_of(0)), sizeof(buf));
	KEXPECT_EQ(wq_unbound_cpumask_store(nullptr, nullptr, buf, strlen(buf)), (ssize_t)strlen(buf));
	KEXPECT_TRUE(cpumask_equal(&w->dfl_pwq->pool->attrs->cpumask, cpumask_of(0)));
	KEXPECT_TRUE(cpumask_equal(&system_unbound_wq->dfl_pwq->pool->attrs->cpumask, cpumask_of(0)));

	// A request outside the allowed CPUs runs on them and is kept as asked.
	(void)strscpy(buf, mask_text(cpumask_of(1)), sizeof(buf));
	KEXPECT_EQ(wq_cpumask_store(&dw.dev, nullptr, buf, strlen(buf)), (ssize_t)strlen(buf));
	KEXPECT_TRUE(cpumask_equal(&w->dfl_pwq->pool->attrs->cpumask, cpumask_of(0)));
	char shown[64];
	(void)wq_cpumask_show(&dw.dev, nullptr, shown);
	KEXPECT_STREQ(shown, buf);

	(void)strscpy(buf, mask_text(&all), sizeof(buf));
	KEXPECT_EQ(wq_unbound_cpumask_store(nullptr, nullptr, buf, strlen(buf)), (ssize_t)strlen(buf));
	KEXPECT_TRUE(cpumask_equal(&w->dfl_pwq->pool->attrs->cpumask, cpumask_of(1)));
	KEXPECT_TRUE(cpumask_equal(&system_unbound_wq->dfl_pwq->pool->attrs->cpumask, &all));

	destroy_workqueue(w);
	flush_workqueue(system_wq);
	rcu_barrier();
}

// Attribute changes are refused on per-CPU and explicitly ordered
// workqueues; destroying a workqueue whose replaced pool_workqueue is still
// referenced reports it and leaves the workqueue in place.
KTEST(workqueue, attribute_refusals_and_busy_destruction)
{
	struct workqueue_struct *percpu = alloc_workqueue("ktest_pc", 0, 0);
	struct workqueue_struct *ordered = alloc_ordered_workqueue("ktest_ord", 0);
	struct workqueue_struct *w = alloc_workqueue("ktest_busy", WQ_UNBOUND, 0);
	struct workqueue_attrs *attrs = alloc_workqueue_attrs();
	KASSERT_TRUE(percpu && ordered && w && attrs);

	attrs->nice = -3;
	cpus_read_lock();
	KEXPECT_EQ(apply_workqueue_attrs(percpu, attrs), -EINVAL);
	KEXPECT_EQ(apply_workqueue_attrs(ordered, attrs), -EINVAL);
	struct pool_workqueue *old = w->dfl_pwq;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&old->pool->lock);
		old->refcnt += 2;
	}
	KEXPECT_EQ(apply_workqueue_attrs(w, attrs), 0);
	cpus_read_unlock();
	KEXPECT_TRUE(w->dfl_pwq != old);
	KEXPECT_EQ(w->dfl_pwq->pool->attrs->nice, -3);
	KEXPECT_EQ(workqueue_sysfs_register(ordered), -EINVAL);

	u64 seq = log_next_seq();
	destroy_workqueue(w);
	KEXPECT_TRUE(log_has_from(seq, "destroy_workqueue: ktest_busy has the following busy pwq"));
	KEXPECT_EQ(count_pwqs(w), 2);
	KEXPECT_TRUE(w->dfl_pwq != nullptr);

	drop_pwq_refs(old, 2);
	flush_workqueue(system_wq);
	KEXPECT_EQ(count_pwqs(w), 1);
	destroy_workqueue(w);
	destroy_workqueue(percpu);
	destroy_workqueue(ordered);
	free_workqueue_attrs(attrs);
	flush_workqueue(system_wq);
	rcu_barrier();
}
