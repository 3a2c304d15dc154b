// Host tasks and their scheduling: see sched_host.h.
#include "sched_host.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdarg>
#include <cstdio>
// The kernel's names after the C library's, as in the tests.
#include "host_names.h"
#include <telvo/sched.h>
#include <telvo/string.h>
#include <telvo/signal.h>
#include <telvo/sched/signal.h>
#include <telvo/wait.h>
#include <telvo/kthread.h>
#include <telvo/sched/syscalls.h>
#include <telvo/sched/isolation.h>
#include <telvo/rtmutex.h>
#include <telvo/jiffies.h>
#include "kernel/locking/rtmutex_common.h"
#include <telvo/irq.h>
#include <telvo/interrupt.h>

namespace {

struct host_task {
	struct task_struct task;
	std::mutex m;
	std::condition_variable cv;
	bool sleeping = false;
	unsigned long sleeps = 0;
	std::atomic<unsigned long> signals{0};
	host_task *next_task = nullptr;
	// Set for tasks made by kthread_create_on_node.
	struct host_kthread *kthread = nullptr;
};

struct host_kthread {
	int (*fn)(void *data);
	void *data;
	std::atomic<bool> should_stop{ false };
	int result = 0;
	std::thread thread;
};

std::atomic<bool> kthreads_enabled{ false };
thread_local host_task *self_task = nullptr;

std::atomic<int> next_pid{1};

// Task records outlive their threads (a lock may still name one), as if
// freed after a grace period that never ends; they stay reachable here.
std::atomic<host_task *> all_tasks{ nullptr };

std::mutex prio_log_lock;
std::vector<std::pair<int, int>> prio_log;

host_task *host_of(struct task_struct *p) { return container_of(p, host_task, task); }

// Made like the initial task, with its own id, lists and CPU mask.
void host_task_init(struct task_struct *t)
{
	*t = init_task;
	t->pid = t->tgid = next_pid++;
	strcpy(t->comm, "host");
	t->stack = nullptr;
	t->flags = 0;
	t->on_cpu = 1;
	refcount_set(&t->usage, 1);
	t->cpus_ptr = &t->cpus_mask;
	t->group_leader = t;
	INIT_LIST_HEAD(&t->children);
	INIT_LIST_HEAD(&t->sibling);
	INIT_LIST_HEAD(&t->ptraced);
	INIT_LIST_HEAD(&t->ptrace_entry);
	INIT_LIST_HEAD(&t->thread_group);
	INIT_LIST_HEAD(&t->thread_node);
	INIT_LIST_HEAD(&t->tasks);
	INIT_LIST_HEAD(&t->pending.list);
	INIT_LIST_HEAD(&t->pi_state_list);
	spin_lock_init(&t->alloc_lock);
	raw_spin_lock_init(&t->pi_lock);
	t->pi_waiters = RB_ROOT_CACHED;
	mutex_init(&t->futex_exit_mutex);
	INIT_LIST_HEAD(&t->rcu_node_entry);
}

host_task *new_host_task()
{
	auto *h = new host_task;

	host_task_init(&h->task);
	h->next_task = all_tasks.load();
	while (!all_tasks.compare_exchange_weak(h->next_task, h))
		;
	return h;
}

// Sleeps until a wake-up sets the state running or, given a time limit,
// that time has passed; false if it passed.
bool host_sleep(struct task_struct *p, bool signals_wake,
		const std::chrono::steady_clock::time_point *until = nullptr)
{
	host_task *h = host_of(p);
	std::unique_lock<std::mutex> lk(h->m);
	unsigned int state = (unsigned int)READ_ONCE(p->__state);
	bool woken = true;

	if (!state)
		return true;
	// As the scheduler does: a pending signal the state allows ends the
	// sleep before it starts.
	if (signals_wake && (state & (TASK_INTERRUPTIBLE | TASK_STATE_WAKEKILL)) && signal_pending(p) &&
	    ((state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p))) {
		WRITE_ONCE(p->__state, TASK_RUNNING);
		return true;
	}
	WRITE_ONCE(p->on_cpu, 0);
	h->sleeping = true;
	h->sleeps++;
	auto running = [p] { return READ_ONCE(p->__state) == TASK_RUNNING; };
	if (until)
		woken = h->cv.wait_until(lk, *until, running);
	else
		h->cv.wait(lk, running);
	// The expiry wakes the task as a timer would.
	WRITE_ONCE(p->__state, TASK_RUNNING);
	h->sleeping = false;
	WRITE_ONCE(p->on_cpu, 1);
	return woken;
}

} // namespace

/*
 * Weak: the scheduler core's own test builds the real ones beside a fake
 * architecture switch.
 */
extern "C" {
__attribute__((weak)) struct task_struct *get_current(void)
{
	if (__builtin_expect(!self_task, 0))
		self_task = new_host_task();
	return &self_task->task;
}

// Interrupt context as the interrupt entry makes it.
void irq_enter(void) { preempt_count_add(HARDIRQ_OFFSET); }
void irq_exit(void) { preempt_count_sub(HARDIRQ_OFFSET); }

// A kernel thread is a host thread with its own task, made stopped: it
// starts at the first wake-up.
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...)
{
	if (!kthreads_enabled.load())
		return (struct task_struct *)ERR_PTR(-EAGAIN);
	host_task *h = new_host_task();
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(h->task.comm, sizeof(h->task.comm), namefmt, ap);
	va_end(ap);
	h->task.flags |= TASKF_KTHREAD;
	WRITE_ONCE(h->task.__state, TASK_UNINTERRUPTIBLE);
	auto *kt = new host_kthread;
	kt->fn = threadfn;
	kt->data = data;
	h->kthread = kt;
	kt->thread = std::thread([h, kt] {
		self_task = h;
		host_sleep(&h->task, false);
		kt->result = kt->should_stop.load() ? -EINTR : kt->fn(kt->data);
	});
	return &h->task;
}

bool kthread_should_stop(void)
{
	host_kthread *kt = host_of(current)->kthread;
	return kt && kt->should_stop.load();
}

int kthread_stop(struct task_struct *k)
{
	host_kthread *kt = host_of(k)->kthread;
	kt->should_stop.store(true);
	wake_up_process(k);
	WRITE_ONCE(current->on_cpu, 0);
	kt->thread.join();
	WRITE_ONCE(current->on_cpu, 1);
	host_of(k)->kthread = nullptr;
	int ret = kt->result;
	delete kt;
	return ret;
}

int tsk_fork_get_node(struct task_struct *tsk) { return NUMA_NO_NODE; }

void free_kthread_struct(struct task_struct *k) {}

// Host threads are neither bound nor parked, and no CPU gets an idle task:
// per-CPU threads are tested in the image. Weak: the scheduler core's own
// program has the real wait_task_inactive.
__attribute__((weak)) struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data,
								 unsigned int cpu, const char *namefmt)
{
	return kthread_create_on_node(threadfn, data, 0, namefmt, cpu);
}
__attribute__((weak)) void kthread_set_per_cpu(struct task_struct *k, int cpu) {}
// Without isolation every CPU keeps house.
__attribute__((weak)) bool housekeeping_test_cpu(int cpu, enum hk_type type) { return true; }
__attribute__((weak)) const struct cpumask *housekeeping_cpumask(enum hk_type type) { return cpu_possible_mask; }
__attribute__((weak)) int kthread_park(struct task_struct *k) { return -ENOSYS; }
__attribute__((weak)) void kthread_unpark(struct task_struct *k) {}
__attribute__((weak)) bool kthread_should_park(void) { return false; }
__attribute__((weak)) void kthread_parkme(void) {}
// The signal core's own program has the real one.
__attribute__((weak)) void calculate_sigpending(void) {}
__attribute__((weak)) unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state) { return 0; }
__attribute__((weak)) struct task_struct *fork_idle(int cpu) { return (struct task_struct *)ERR_PTR(-ENOMEM); }
__attribute__((weak)) bool kthread_is_per_cpu(struct task_struct *k) { return false; }
// The cross-CPU call layer's neighbours, where their own programs do not
// bring them: no softirq is pending and no tick is ever stopped.
__attribute__((weak)) DEFINE_PER_CPU(struct irq_cpustat_t, irq_stat);
__attribute__((weak)) void do_softirq_post_smp_call_flush(unsigned int was_pending) {}
__attribute__((weak)) int tick_nohz_tick_stopped(void) { return 0; }
// Host threads keep their priority and have no run queue to wake on.
__attribute__((weak)) void sched_set_fifo_low(struct task_struct *p) {}
__attribute__((weak)) void sched_ttwu_pending(void *arg) {}
__attribute__((weak)) void wake_up_if_idle(int cpu) {}
__attribute__((weak)) void sched_set_stop_task(int cpu, struct task_struct *stop) {}
// Host threads run where the host puts them: the mask is only recorded.
__attribute__((weak)) int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	cpumask_copy(&p->cpus_mask, new_mask);
	return 0;
}
__attribute__((weak)) void io_schedule(void) { schedule(); }

__attribute__((weak)) void schedule(void) { host_sleep(current, true); }

__attribute__((weak)) void schedule_rtlock(void) { host_sleep(current, false); }

// Jiffies pass in real time here: HZ of them a second.
__attribute__((weak)) long schedule_timeout(long timeout)
{
	using namespace std::chrono;
	constexpr auto tick = duration_cast<steady_clock::duration>(seconds(1)) / HZ;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	const auto until = steady_clock::now() + tick * timeout;
	if (!host_sleep(current, true, &until))
		return 0;
	// Rounded up: a wake-up before expiry leaves at least one jiffy.
	auto left = until - steady_clock::now();
	return left <= steady_clock::duration::zero() ? 0 : (long)((left + tick - steady_clock::duration(1)) / tick);
}

// Host threads run on their own: there is no CPU to interrupt.
__attribute__((weak)) void kick_process(struct task_struct *p) {}

__attribute__((weak)) int wake_up_state(struct task_struct *p, unsigned int state)
{
	host_task *h = host_of(p);
	unsigned long flags;
	int ret = 0;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	{
		std::lock_guard<std::mutex> g(h->m);
		// A regular wake-up of a task waiting on a sleeping spinlock
		// only makes its saved state running: it finds itself running
		// when it has the lock.
		if (ttwu_state_match(p, state, &ret)) {
			WRITE_ONCE(p->__state, TASK_RUNNING);
			h->cv.notify_one();
		}
	}
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return ret;
}

__attribute__((weak)) int wake_up_process(struct task_struct *p) { return wake_up_state(p, TASK_NORMAL); }


__attribute__((weak)) int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	(void)wake_flags;
	return wake_up_state(p, state);
}

__attribute__((weak)) void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task)
{
	int prio = rt_effective_prio(p, pi_task);

	p->pi_top_task = pi_task;
	if (prio == p->prio)
		return;
	WRITE_ONCE(p->prio, prio);
	std::lock_guard<std::mutex> g(prio_log_lock);
	prio_log.emplace_back(p->pid, prio);
}

// Host tasks have no run queues: a policy change is only recorded.
__attribute__((weak)) void sched_set_fifo(struct task_struct *p)
{
	p->policy = SCHED_FIFO;
	p->rt_priority = MAX_RT_PRIO / 2;
	p->normal_prio = MAX_RT_PRIO - 1 - (int)p->rt_priority;
	p->prio = p->normal_prio;
}

__attribute__((weak)) int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	p->policy = (unsigned int)policy;
	p->rt_priority = (unsigned int)param->sched_priority;
	return 0;
}

bool signal_pending(struct task_struct *p) { return host_of(p)->signals.load() != 0; }

bool fatal_signal_pending(struct task_struct *p) { return host_of(p)->signals.load() & (1UL << (SIGKILL - 1)); }
}

std::vector<std::pair<int, int>> host_prio_log_take()
{
	std::lock_guard<std::mutex> g(prio_log_lock);
	return std::exchange(prio_log, {});
}

void host_sched_setprio(struct task_struct *p, int prio, unsigned long long deadline)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	p->normal_prio = prio;
	p->dl.deadline = deadline;
	p->policy = prio < 0 ? SCHED_DEADLINE : prio < MAX_RT_PRIO ? SCHED_FIFO : SCHED_NORMAL;
	if (prio >= MAX_RT_PRIO)
		p->static_prio = prio;
	WRITE_ONCE(p->prio, rt_effective_prio(p, p->pi_top_task));
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	rt_mutex_adjust_pi(p);
}

void host_send_signal(struct task_struct *p, int sig)
{
	host_of(p)->signals.fetch_or(1UL << (sig - 1));
	wake_up_state(p, sig == SIGKILL ? TASK_INTERRUPTIBLE | TASK_STATE_WAKEKILL : TASK_INTERRUPTIBLE);
}

void host_kthreads_enable(bool on) { kthreads_enabled.store(on); }

void host_clear_signals() { host_of(current)->signals.store(0); }

void host_wait_until(const std::function<bool()> &done)
{
	struct task_struct *p = current;

	WRITE_ONCE(p->on_cpu, 0);
	while (!done())
		std::this_thread::yield();
	WRITE_ONCE(p->on_cpu, 1);
}

void host_clear_need_resched(struct task_struct *p) { clear_ti_thread_flag(&p->thread_info, TIF_NEED_RESCHED); }

bool host_task_sleeping(struct task_struct *p)
{
	host_task *h = host_of(p);
	std::lock_guard<std::mutex> g(h->m);
	return h->sleeping;
}

unsigned long host_task_sleeps(struct task_struct *p)
{
	host_task *h = host_of(p);
	std::lock_guard<std::mutex> g(h->m);
	return h->sleeps;
}

void host_wait_sleeping(struct task_struct *p, unsigned long n)
{
	host_wait_until([p, n] { return host_task_sleeping(p) && host_task_sleeps(p) >= n; });
}

void host_wait_blocked(struct task_struct *p, struct rt_mutex_base *lock, unsigned long sleeps)
{
	host_wait_until([p, lock, sleeps] {
		struct rt_mutex_waiter *w = __atomic_load_n(&p->pi_blocked_on, __ATOMIC_ACQUIRE);
		return w && w->lock == lock && host_task_sleeping(p) && host_task_sleeps(p) > sleeps;
	});
}

void HostTask::start(std::function<void()> fn, bool set_prio, int prio, unsigned long long deadline)
{
	thread_ = std::thread([this, fn = std::move(fn), set_prio, prio, deadline] {
		struct task_struct *p = current;
		if (set_prio && prio != DEFAULT_PRIO)
			host_sched_setprio(p, prio, deadline);
		task_.store(p);
		fn();
		done_.store(true);
	});
	while (!task_.load())
		std::this_thread::yield();
}

void HostTask::join()
{
	if (thread_.joinable())
		host_wait_until([this] { return done_.load(); }), thread_.join();
}

// The load average belongs to the scheduler core's own programs; the
// other host programs' tick folds nothing. Weak: those programs link the
// real one.
extern "C" __attribute__((weak)) void calc_global_load(void) {}

// A host task is on its CPU unless it sleeps. Weak: the scheduler core's
// own test program brings the real one.
extern "C" __attribute__((weak)) bool task_curr(const struct task_struct *p)
{
	return !host_task_sleeping(const_cast<struct task_struct *>(p));
}

// Weak: the scheduler core's own program takes the real one.
extern "C" __attribute__((weak)) int __cond_resched_lock(spinlock_t *lock) { return 0; }
