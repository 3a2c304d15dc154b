/*
 * Kernel threads made by kthreadd: stop, park, names, binding, a killed
 * requester, workers, per-CPU hotplug threads and the CPU death handshake.
 * The suite runs on the boot task, the CPU's idle task: a thread it wakes
 * runs at the next preemption point, and run_others lets every runnable
 * thread go until it blocks.
 */
#include "ktest.h"
#include "ktest_oops.h"
#include <telvo/kthread.h>
#include <telvo/smpboot.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/interrupt.h>

namespace {

void run_others(void)
{
	for (int i = 0; i < 4; i++)
		schedule();
}

// Tasks on the task list.
int count_tasks(void)
{
	int n = 0;
	struct task_struct *p;

	Guard<spinlock_t> guard(&tasklist_lock);
	list_for_each_entry(p, &init_task.tasks, tasks)
		n++;
	return n;
}

struct counter {
	volatile int runs;
	volatile int stops_seen;
	volatile int parks;
	volatile bool self_park;
	volatile int self_park_ret;
	volatile int second_park_ret;
};

// Counts its run and returns a value kthread_stop must hand back.
int run_once(void *data)
{
	static_cast<struct counter *>(data)->runs++;
	return 42;
}

// Sleeps until stopped, parking whenever asked.
int park_loop(void *data)
{
	struct counter *c = static_cast<struct counter *>(data);

	c->runs++;
	if (c->self_park) {
		c->self_park_ret = kthread_park(current);
		c->second_park_ret = kthread_park(current);
	}
	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (kthread_should_park()) {
			__set_current_state(TASK_STATE_RUNNING);
			c->parks++;
			kthread_parkme();
			continue;
		}
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_STATE_RUNNING);
	c->stops_seen++;
	return 7;
}

} // namespace

KTEST(kthread, kthreadd_is_process_2)
{
	KASSERT_TRUE(kthreadd_task != nullptr);
	KEXPECT_EQ(kthreadd_task->pid, 2);
	KEXPECT_EQ(strcmp(kthreadd_task->comm, "kthreadd"), 0);
	KEXPECT_TRUE(kthreadd_task->flags & TASKF_KTHREAD);
	KEXPECT_TRUE(kthreadd_task->flags & TASKF_NOFREEZE);
	rcu_read_lock();
	KEXPECT_EQ(find_task_by_vpid(2), kthreadd_task);
	rcu_read_unlock();
}

KTEST(kthread, stop_of_a_thread_never_woken)
{
	static struct counter c;
	int before = count_tasks();

	c = {};
	struct task_struct *t = kthread_create(run_once, &c, "ktest-never");
	KASSERT_TRUE(!IS_ERR(t));
	KEXPECT_EQ(kthread_func(t), (void *)run_once);
	KEXPECT_EQ(kthread_data(t), (void *)&c);
	// Created asleep: it has not run the function.
	run_others();
	KEXPECT_EQ(task_state(t), (unsigned int)TASK_STATE_UNINTERRUPTIBLE);
	KEXPECT_EQ(kthread_stop(t), -EINTR);
	KEXPECT_EQ(c.runs, 0);
	run_others();
	KEXPECT_EQ(count_tasks(), before);
}

KTEST(kthread, run_and_stop_hands_back_the_result)
{
	static struct counter c;

	c = {};
	struct task_struct *t = kthread_run(park_loop, &c, "ktest-run");
	KASSERT_TRUE(!IS_ERR(t));
	run_others();
	KEXPECT_EQ(c.runs, 1);
	KEXPECT_EQ(kthread_stop(t), 7);
	KEXPECT_EQ(c.stops_seen, 1);

	// A thread whose function ended on its own: the record outlives it.
	c = {};
	t = ktest_thread_run_held(run_once, &c, "ktest-once");
	KASSERT_TRUE(!IS_ERR(t));
	run_others();
	KEXPECT_EQ(c.runs, 1);
	KEXPECT_TRUE(t->exit_state == EXIT_STATE_DEAD);
	put_task_struct(t);
}

KTEST(kthread, names_of_15_and_16_characters)
{
	static const struct {
		const char *name;
		bool truncated;
	} cases[] = {
		{ "ktest-15-chars!", false },
		{ "ktest-16-chars!!", true },
		{ "ktest-a-rather-long-thread-name", true },
	};
	char buf[64];

	for (const auto &tc : cases) {
		struct task_struct *t = kthread_create(run_once, nullptr, "%s", tc.name);
		KASSERT_TRUE(!IS_ERR(t));
		struct kthread *k = static_cast<struct kthread *>(t->worker_private);
		KEXPECT_EQ(strlen(t->comm), tc.truncated ? (size_t)15 : strlen(tc.name));
		KEXPECT_EQ(strncmp(t->comm, tc.name, 15), 0);
		KEXPECT_EQ(k->full_name != nullptr, tc.truncated);
		get_kthread_comm(buf, sizeof(buf), t);
		KEXPECT_EQ(strcmp(buf, tc.name), 0);
		KEXPECT_EQ(kthread_stop(t), -EINTR);
	}
}

KTEST(kthread, park_unpark_and_stop_while_parked)
{
	static struct counter c;

	c = {};
	struct task_struct *t = kthread_run(park_loop, &c, "ktest-park");
	KASSERT_TRUE(!IS_ERR(t));
	run_others();

	// Unparking a thread never asked to park wakes nothing.
	unsigned long nvcsw = t->nvcsw;
	kthread_unpark(t);
	KEXPECT_EQ(task_state(t), (unsigned int)TASK_STATE_INTERRUPTIBLE);
	run_others();
	KEXPECT_EQ(t->nvcsw, nvcsw);

	KEXPECT_EQ(kthread_park(t), 0);
	KEXPECT_EQ(task_state(t), (unsigned int)TASK_STATE_PARKED);
	KEXPECT_EQ(c.parks, 1);
	// A second park without an unpark in between (warned once per boot).
	KEXPECT_EQ(kthread_park(t), -EBUSY);
	// Woken by anything but unpark, it stays parked.
	KEXPECT_EQ(wake_up_process(t), 0);

	kthread_unpark(t);
	run_others();
	KEXPECT_EQ(task_state(t), (unsigned int)TASK_STATE_INTERRUPTIBLE);
	KEXPECT_EQ(kthread_park(t), 0);
	KEXPECT_EQ(c.parks, 2);

	// Stopping a parked thread unparks it and returns its result.
	KEXPECT_EQ(kthread_stop(t), 7);
	KEXPECT_EQ(c.stops_seen, 1);
}

KTEST(kthread, self_park_returns_at_once)
{
	static struct counter c;

	c = {};
	c.self_park = true;
	c.self_park_ret = c.second_park_ret = 1;
	struct task_struct *t = kthread_run(park_loop, &c, "ktest-selfpark");
	KASSERT_TRUE(!IS_ERR(t));
	run_others();
	KEXPECT_EQ(c.self_park_ret, 0);
	KEXPECT_EQ(c.second_park_ret, -EBUSY);
	// It parked at its next check.
	KEXPECT_EQ(task_state(t), (unsigned int)TASK_STATE_PARKED);
	KEXPECT_EQ(c.parks, 1);
	KEXPECT_EQ(kthread_stop(t), 7);
}

KTEST(kthread, create_on_cpu_binds_and_names)
{
	struct task_struct *t = kthread_create_on_cpu(run_once, nullptr, 0, "ktest-cpu/%u");

	KASSERT_TRUE(!IS_ERR(t));
	KEXPECT_EQ(strcmp(t->comm, "ktest-cpu/0"), 0);
	KEXPECT_EQ(t->nr_cpus_allowed, 1);
	KEXPECT_TRUE(cpumask_test_cpu(0, &t->cpus_mask));
	KEXPECT_TRUE(t->flags & TASKF_NO_SETAFFINITY);
	KEXPECT_FALSE(kthread_is_per_cpu(t));
	kthread_set_per_cpu(t, 0);
	KEXPECT_TRUE(kthread_is_per_cpu(t));
	kthread_set_per_cpu(t, -1);
	KEXPECT_FALSE(kthread_is_per_cpu(t));
	KEXPECT_EQ(kthread_stop(t), -EINTR);
	// Any task may be asked; the boot CPU's idle task is bound to it.
	KEXPECT_TRUE(kthread_is_per_cpu(&init_task));
}

namespace {

struct requester {
	struct task_struct *result;
	volatile bool done;
};

// Asks for a thread with SIGKILL already pending, then ends.
int killed_requester(void *data)
{
	struct requester *r = static_cast<struct requester *>(data);

	r->result = kthread_create(run_once, nullptr, "ktest-orphan");
	r->done = true;
	return 0;
}

} // namespace

KTEST(kthread, killed_requester_gets_eintr_and_nothing_leaks)
{
	static struct requester r;
	int before = count_tasks();

	r = {};
	struct task_struct *t = kthread_create(killed_requester, &r, "ktest-killed");
	KASSERT_TRUE(!IS_ERR(t));
	t->pending.signal.sig[0] |= 1u << (SIGKILL - 1);
	set_ti_thread_flag(&t->thread_info, TIF_SIGPENDING);
	// Above kthreadd, so the requester is waiting before the request
	// is served: a request already served is not given up.
	sched_set_fifo(t);
	get_task_struct(t);
	wake_up_process(t);
	run_others();
	KEXPECT_TRUE(r.done);
	KEXPECT_EQ(r.result, (struct task_struct *)ERR_PTR(-EINTR));
	KEXPECT_EQ(t->exit_state, EXIT_STATE_DEAD);
	put_task_struct(t);
	run_others();
	// The thread made for the request ended by itself.
	KEXPECT_EQ(count_tasks(), before);
}

namespace {

struct work_log {
	struct kthread_work a, b, c;
	char order[8];
	volatile int n;
} wl;

void log_work(struct kthread_work *work)
{
	char tag = work == &wl.a ? 'a' : work == &wl.b ? 'b' : 'c';

	if (wl.n < 7)
		wl.order[wl.n++] = tag;
}

} // namespace

KTEST(kthread, worker_runs_items_in_order)
{
	struct work_log &l = wl;

	l = {};
	kthread_init_work(&l.a, log_work);
	kthread_init_work(&l.b, log_work);
	kthread_init_work(&l.c, log_work);
	struct kthread_worker *w = kthread_create_worker(0, "ktest-worker/%d", 3);
	KASSERT_TRUE(!IS_ERR(w));
	KEXPECT_EQ(strcmp(w->task->comm, "ktest-worker/3"), 0);

	// Flushing an item never queued returns at once.
	kthread_flush_work(&l.c);

	// Queued from here, the worker runs only when this task blocks.
	preempt_disable();
	KEXPECT_TRUE(kthread_queue_work(w, &l.a));
	KEXPECT_TRUE(kthread_queue_work(w, &l.b));
	KEXPECT_FALSE(kthread_queue_work(w, &l.a));
	KEXPECT_TRUE(kthread_queue_work(w, &l.c));
	// A pending item cancelled does not run.
	KEXPECT_TRUE(kthread_cancel_work_sync(&l.b));
	preempt_enable();
	kthread_flush_worker(w);
	KEXPECT_EQ(strcmp(l.order, "ac"), 0);

	// An item that ran may be queued again; cancelling an idle one finds nothing.
	KEXPECT_TRUE(kthread_queue_work(w, &l.b));
	kthread_flush_work(&l.b);
	KEXPECT_EQ(strcmp(l.order, "acb"), 0);
	KEXPECT_FALSE(kthread_cancel_work_sync(&l.b));
	kthread_destroy_worker(w);
}

namespace {

DEFINE_PER_CPU(struct task_struct *, ktest_hp_thread);

struct hp_counts {
	volatile int should_run;
	volatile int runs, setups, parks, unparks, cleanups, creates;
	volatile bool cleanup_online;
};
struct hp_counts hp;

// Only CPU 0's thread is given work.
int hp_should_run(unsigned int cpu) { return cpu == 0 && hp.should_run; }
void hp_fn(unsigned int cpu)
{
	hp.runs++;
	hp.should_run = 0;
}
void hp_create(unsigned int cpu) { hp.creates++; }
void hp_setup(unsigned int cpu) { hp.setups++; }
void hp_park(unsigned int cpu) { hp.parks++; }
void hp_unpark(unsigned int cpu) { hp.unparks++; }
void hp_cleanup(unsigned int cpu, bool online)
{
	hp.cleanups++;
	hp.cleanup_online = online;
}

struct smp_hotplug_thread ktest_hp_threads = {
	.store = &ktest_hp_thread,
	.list = {},
	.thread_should_run = hp_should_run,
	.thread_fn = hp_fn,
	.create = hp_create,
	.setup = hp_setup,
	.cleanup = hp_cleanup,
	.park = hp_park,
	.unpark = hp_unpark,
	.selfparking = false,
	.thread_comm = "ktest-hp/%u",
};

} // namespace

KTEST(kthread, percpu_threads_setup_once_park_and_unpark_each_time)
{
	hp = {};
	KASSERT_EQ(smpboot_register_percpu_thread(&ktest_hp_threads), 0);
	struct task_struct *t = per_cpu(ktest_hp_thread, 0);
	KASSERT_TRUE(t != nullptr);
	// One thread per online CPU; the test drives CPU 0's.
	const int cpus = (int)num_online_cpus();
	KEXPECT_EQ(per_cpu(ktest_hp_thread, 1) != nullptr, cpu_online(1));
	KEXPECT_EQ(strcmp(t->comm, "ktest-hp/0"), 0);
	KEXPECT_TRUE(kthread_is_per_cpu(t));
	KEXPECT_EQ(hp.creates, cpus);
	run_others();
	for (int i = 0; i < 1000 && hp.setups < cpus; i++)
		msleep(1);
	KEXPECT_EQ(hp.setups, cpus);
	KEXPECT_EQ(hp.runs, 0);

	hp.should_run = 1;
	wake_up_process(t);
	run_others();
	KEXPECT_EQ(hp.runs, 1);

	for (int round = 1; round <= 2; round++) {
		KEXPECT_EQ(smpboot_park_threads(0), 0);
		KEXPECT_EQ(task_state(t), (unsigned int)TASK_STATE_PARKED);
		KEXPECT_EQ(hp.parks, round);
		KEXPECT_EQ(smpboot_unpark_threads(0), 0);
		run_others();
		KEXPECT_EQ(hp.unparks, round);
		KEXPECT_EQ(hp.setups, cpus);
	}
	// The softirq threads went through the same and came back.
	KEXPECT_NE(task_state(per_cpu(ksoftirqd, 0)), (unsigned int)TASK_STATE_PARKED);
	KEXPECT_NE(task_state(per_cpu(timersd, 0)), (unsigned int)TASK_STATE_PARKED);

	// Creating again for a CPU that has its thread does nothing.
	KEXPECT_EQ(smpboot_create_threads(0), 0);
	KEXPECT_EQ(per_cpu(ktest_hp_thread, 0), t);
	KEXPECT_EQ(hp.creates, cpus);

	smpboot_unregister_percpu_thread(&ktest_hp_threads);
	KEXPECT_EQ(hp.cleanups, cpus);
	KEXPECT_TRUE(hp.cleanup_online);
	KEXPECT_EQ(per_cpu(ktest_hp_thread, 0), (struct task_struct *)nullptr);
}

KTEST(kthread, idle_threads)
{
	KEXPECT_EQ(idle_thread_get(0), &init_task);
	// Start-up forks the other CPUs' idle tasks before bringing them up.
	struct task_struct *idle1 = idle_thread_get(1);
	KEXPECT_FALSE(IS_ERR(idle1));
	KEXPECT_NE(idle1, &init_task);
}

KTEST(kthread, cpu_death_handshake_states)
{
	// A table of steps on this CPU's state: set the state (or -1 to keep
	// it), run the step, expect its result and the state after it.
	enum step_op { CHECK_UP, ONLINE, REPORT_DEATH, WAIT_DEATH };
	static const struct {
		int set;
		enum step_op op;
		int result;
		int after;
	} steps[] = {
		{ CPU_POST_DEAD, CHECK_UP, 0, CPU_UP_PREPARE },
		{ -1, CHECK_UP, 0, CPU_UP_PREPARE },
		{ -1, ONLINE, 0, CPU_ONLINE },
		{ -1, CHECK_UP, -EIO, CPU_ONLINE },
		{ -1, REPORT_DEATH, true, CPU_DEAD },
		{ -1, WAIT_DEATH, true, CPU_POST_DEAD },
		// The survivor gave up: the death comes too late.
		{ CPU_BROKEN, CHECK_UP, -EAGAIN, CPU_BROKEN },
		{ -1, REPORT_DEATH, false, CPU_DEAD_FROZEN },
		{ -1, CHECK_UP, -EBUSY, CPU_DEAD_FROZEN },
		{ -1, ONLINE, 0, CPU_ONLINE },
	};
	int cpu = (int)smp_processor_id();
	int saved = cpu_report_state(cpu);

	for (const auto &s : steps) {
		if (s.set >= 0)
			per_cpu(cpu_hotplug_state, cpu) = s.set;
		int r = 0;
		switch (s.op) {
		case CHECK_UP:
			r = cpu_check_up_prepare(cpu);
			break;
		case ONLINE:
			cpu_set_state_online(cpu);
			break;
		case REPORT_DEATH:
			r = cpu_report_death();
			break;
		case WAIT_DEATH:
			r = cpu_wait_death((unsigned int)cpu, 5);
			break;
		}
		KEXPECT_EQ(r, s.result);
		KEXPECT_EQ(cpu_report_state(cpu), s.after);
	}
	per_cpu(cpu_hotplug_state, cpu) = saved;
}

namespace {

struct borrow_case {
	struct cgroup_subsys_state *blkcg_set, *blkcg_cleared;
	struct mm_struct *mm_in, *active_in, *mm_out, *active_out;
};

// Stands for objects of subsystems that do not exist yet: only the
// pointers are handed around.
alignas(8) char fake_css[64], fake_mm[64];

int borrow(void *data)
{
	struct borrow_case *c = static_cast<struct borrow_case *>(data);
	struct mm_struct *mm = (struct mm_struct *)fake_mm;

	kthread_associate_blkcg((struct cgroup_subsys_state *)fake_css);
	c->blkcg_set = kthread_blkcg();
	kthread_associate_blkcg(nullptr);
	c->blkcg_cleared = kthread_blkcg();

	kthread_use_mm(mm);
	c->mm_in = current->mm;
	c->active_in = current->active_mm;
	kthread_unuse_mm(mm);
	c->mm_out = current->mm;
	c->active_out = current->active_mm;
	current->active_mm = nullptr;
	return 0;
}

} // namespace

KTEST(kthread, borrowed_mm_and_blkcg)
{
	static struct borrow_case c;

	c = {};
	struct task_struct *t = kthread_run(borrow, &c, "ktest-borrow");
	KASSERT_TRUE(!IS_ERR(t));
	run_others();
	KEXPECT_EQ(c.blkcg_set, (struct cgroup_subsys_state *)fake_css);
	KEXPECT_EQ(c.blkcg_cleared, (struct cgroup_subsys_state *)nullptr);
	KEXPECT_EQ(c.mm_in, (struct mm_struct *)fake_mm);
	KEXPECT_EQ(c.active_in, (struct mm_struct *)fake_mm);
	// The CPU stays lazily on the address space it borrowed.
	KEXPECT_EQ(c.mm_out, (struct mm_struct *)nullptr);
	KEXPECT_EQ(c.active_out, (struct mm_struct *)fake_mm);
	// The boot task's record has no thread function.
	KEXPECT_EQ(kthread_func(&init_task), (void *)nullptr);
}
