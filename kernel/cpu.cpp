/*
 * CPU hotplug: the state machine that walks a CPU up and down its numbered
 * steps, registration of steps and instances, the hotplug locks, the CPU
 * masks and the control files.
 */
#include <telvo/cpu.h>
#include <telvo/cpuhotplug.h>
#include <telvo/cpumask.h>
#include <telvo/smp.h>
#include <telvo/smpboot.h>
#include <telvo/stop_machine.h>
#include <telvo/mutex.h>
#include <telvo/percpu-rwsem.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/irqflags.h>
#include <telvo/irqdesc.h>
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/hrtimer.h>
#include <telvo/clockchips.h>
#include <telvo/tick.h>
#include <telvo/timer.h>
#include <telvo/workqueue.h>
#include <telvo/sched/isolation.h>
#include <telvo/kstrtox.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/init.h>
#include <telvo/notifier.h>
#include <telvo/err.h>
#include <asm/memory.h>
#include <telvo/rcutree.h>
#include <telvo/suspend.h>
#include "cpuhp_internal.h"

/*
 * TODO: stand-ins for what other subsystems will provide. Each gives way
 * to the real definition when it is linked in.
 */
extern "C" {
// TODO: the architecture's start, disable and death of a secondary CPU;
// only the boot CPU runs.
__attribute__((weak)) int __cpu_up(unsigned int cpu, struct task_struct *idle) { return -ENOSYS; }
__attribute__((weak)) int __cpu_disable(void) { return -ENOSYS; }
__attribute__((weak)) void __cpu_die(unsigned int cpu) {}

// TODO: the callbacks of subsystems not built yet, and the scheduler's
// hotplug steps.
#define CPUHP_STANDIN(fn)          \
	int fn(unsigned int cpu);  \
	__attribute__((weak)) int fn(unsigned int cpu) { return 0; }
CPUHP_STANDIN(perf_event_init_cpu);
CPUHP_STANDIN(perf_event_exit_cpu);
CPUHP_STANDIN(random_prepare_cpu);
CPUHP_STANDIN(random_online_cpu);
CPUHP_STANDIN(smpcfd_prepare_cpu);
CPUHP_STANDIN(smpcfd_dead_cpu);
CPUHP_STANDIN(smpcfd_dying_cpu);
CPUHP_STANDIN(relay_prepare_cpu);
CPUHP_STANDIN(sched_cpu_starting);
CPUHP_STANDIN(sched_cpu_dying);
CPUHP_STANDIN(sched_cpu_wait_empty);
CPUHP_STANDIN(sched_cpu_activate);
CPUHP_STANDIN(sched_cpu_deactivate);
CPUHP_STANDIN(irq_affinity_online_cpu);
CPUHP_STANDIN(lockup_detector_online_cpu);
CPUHP_STANDIN(lockup_detector_offline_cpu);
#undef CPUHP_STANDIN
}

static int finish_cpu(unsigned int cpu);

namespace {

constexpr struct cpuhp_step_table cpuhp_static_steps()
{
	struct cpuhp_step_table t = {};
	auto set = [&t](int state, const char *name, int (*startup)(unsigned int), int (*teardown)(unsigned int),
			bool cant_stop = false) {
		t[state].name = name;
		t[state].startup = startup;
		t[state].teardown = teardown;
		t[state].cant_stop = cant_stop;
	};
	set(CPUHP_OFFLINE, "offline", nullptr, nullptr);
	set(CPUHP_CREATE_THREADS, "threads:prepare", smpboot_create_threads, nullptr, true);
	set(CPUHP_PERF_PREPARE, "perf:prepare", perf_event_init_cpu, perf_event_exit_cpu);
	set(CPUHP_RANDOM_PREPARE, "random:prepare", random_prepare_cpu, nullptr);
	set(CPUHP_WORKQUEUE_PREP, "workqueue:prepare", workqueue_prepare_cpu, nullptr);
	set(CPUHP_HRTIMERS_PREPARE, "hrtimers:prepare", hrtimers_prepare_cpu, nullptr);
	set(CPUHP_SMPCFD_PREPARE, "smpcfd:prepare", smpcfd_prepare_cpu, smpcfd_dead_cpu);
	set(CPUHP_RELAY_PREPARE, "relay:prepare", relay_prepare_cpu, nullptr);
	set(CPUHP_SLAB_PREPARE, "slab:prepare", nullptr, nullptr);
	set(CPUHP_RCUTREE_PREP, "RCU/tree:prepare", rcutree_prepare_cpu, rcutree_dead_cpu);
	set(CPUHP_TIMERS_PREPARE, "timers:prepare", timers_prepare_cpu, timers_dead_cpu);
	set(CPUHP_BRINGUP_CPU, "cpu:bringup", bringup_cpu, finish_cpu, true);
	set(CPUHP_AP_IDLE_DEAD, "idle:dead", nullptr, nullptr);
	set(CPUHP_AP_OFFLINE, "ap:offline", nullptr, nullptr, true);
	set(CPUHP_AP_SCHED_STARTING, "sched:starting", sched_cpu_starting, sched_cpu_dying);
	set(CPUHP_AP_RCUTREE_DYING, "RCU/tree:dying", nullptr, rcutree_dying_cpu);
	set(CPUHP_AP_SMPCFD_DYING, "smpcfd:dying", nullptr, smpcfd_dying_cpu);
	set(CPUHP_AP_HRTIMERS_DYING, "hrtimers:dying", hrtimers_cpu_starting, hrtimers_cpu_dying);
	set(CPUHP_AP_ONLINE, "ap:online", nullptr, nullptr);
	set(CPUHP_TEARDOWN_CPU, "cpu:teardown", nullptr, takedown_cpu, true);
	set(CPUHP_AP_SCHED_WAIT_EMPTY, "sched:waitempty", nullptr, sched_cpu_wait_empty);
	set(CPUHP_AP_SMPBOOT_THREADS, "smpboot/threads:online", smpboot_unpark_threads, smpboot_park_threads);
	set(CPUHP_AP_IRQ_AFFINITY_ONLINE, "irq/affinity:online", irq_affinity_online_cpu, nullptr);
	set(CPUHP_AP_PERF_ONLINE, "perf:online", perf_event_init_cpu, perf_event_exit_cpu);
	set(CPUHP_AP_WATCHDOG_ONLINE, "lockup_detector:online", lockup_detector_online_cpu,
	    lockup_detector_offline_cpu);
	set(CPUHP_AP_WORKQUEUE_ONLINE, "workqueue:online", workqueue_online_cpu, workqueue_offline_cpu);
	set(CPUHP_AP_RANDOM_ONLINE, "random:online", random_online_cpu, nullptr);
	set(CPUHP_AP_RCUTREE_ONLINE, "RCU/tree:online", rcutree_online_cpu, rcutree_offline_cpu);
	set(CPUHP_AP_ACTIVE, "sched:active", sched_cpu_activate, sched_cpu_deactivate);
	set(CPUHP_ONLINE, "online", nullptr, nullptr);
	return t;
}

} // namespace

extern "C" {
constinit struct cpuhp_step_table cpuhp_hp_states = cpuhp_static_steps();
}

extern "C" {
DEFINE_PER_CPU(struct cpuhp_cpu_state, cpuhp_state);
DEFINE_MUTEX(cpuhp_state_mutex);
bool cpuhp_tasks_frozen;
}

// Where each CPU's hotplug thread is kept by the per-CPU thread layer.
static DEFINE_PER_CPU(struct task_struct *, cpuhp_thread_store);

// CPUs that have ever run their STARTING callbacks.
static constinit struct cpumask cpus_booted_once_mask = {};

static inline struct cpuhp_cpu_state *cpuhp_st(unsigned int cpu) { return per_cpu_ptr(&cpuhp_state, cpu); }

// Above the bring-up step, except the teardown step: run on the target CPU.
static bool cpuhp_is_ap_state(enum cpuhp_state state)
{
	return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU;
}

// STARTING and DYING: on the target with interrupts off.
static bool cpuhp_is_atomic_state(enum cpuhp_state state)
{
	return state >= CPUHP_AP_IDLE_DEAD && state < CPUHP_AP_ONLINE;
}

static struct cpuhp_step *cpuhp_get_step(enum cpuhp_state state) { return &cpuhp_hp_states[state]; }

static bool cpuhp_step_empty(bool bringup, struct cpuhp_step *step)
{
	return bringup ? !step->startup : !step->teardown;
}

typedef int (*cpuhp_multi_fn)(unsigned int cpu, struct hlist_node *node);

static int cpuhp_call(struct cpuhp_step *step, bool bringup, unsigned int cpu, struct hlist_node *node)
{
	int (*cb)(unsigned int) = bringup ? step->startup : step->teardown;

	if (!step->multi_instance)
		return cb(cpu);
	return reinterpret_cast<cpuhp_multi_fn>(reinterpret_cast<void (*)(void)>(cb))(cpu, node);
}

/*
 * Runs one step's callback for the direction. Without a node a
 * multi-instance step runs every instance; with lastp a failure part way
 * is recorded there for the caller's rollback, otherwise the instances
 * already done are rolled back here.
 */
static int cpuhp_invoke_callback(unsigned int cpu, enum cpuhp_state state, bool bringup, struct hlist_node *node,
				 struct hlist_node **lastp)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	struct cpuhp_step *step = cpuhp_get_step(state);
	int ret, cnt;

	if (st->fail == state) {
		st->fail = CPUHP_INVALID;
		return -EAGAIN;
	}
	if (cpuhp_step_empty(bringup, step)) {
		WARN_ON_ONCE(1);
		return 0;
	}
	if (!step->multi_instance || node) {
		WARN_ON_ONCE(lastp && *lastp);
		return cpuhp_call(step, bringup, cpu, node);
	}

	cnt = 0;
	for (node = step->list.first; node; node = node->next) {
		if (lastp && node == *lastp)
			break;
		ret = cpuhp_call(step, bringup, cpu, node);
		if (ret) {
			if (!lastp)
				goto err;
			*lastp = node;
			return ret;
		}
		cnt++;
	}
	if (lastp)
		*lastp = nullptr;
	return 0;
err:
	// Undo the instances that succeeded, unless that direction is empty.
	if (cpuhp_step_empty(!bringup, step))
		return ret;
	for (node = step->list.first; node && cnt--; node = node->next)
		WARN_ON_ONCE(cpuhp_call(step, !bringup, cpu, node));
	return ret;
}

// The next state with a callback for the walk's direction, if any.
static bool cpuhp_next_state(bool bringup, enum cpuhp_state *state_to_run, struct cpuhp_cpu_state *st,
			     enum cpuhp_state target)
{
	do {
		if (bringup) {
			if (st->state >= target)
				return false;
			*state_to_run = st->state = (enum cpuhp_state)(st->state + 1);
		} else {
			if (target >= st->state)
				return false;
			*state_to_run = st->state;
			st->state = (enum cpuhp_state)(st->state - 1);
		}
	} while (cpuhp_step_empty(bringup, cpuhp_get_step(*state_to_run)));
	return true;
}

static int __cpuhp_invoke_callback_range(bool bringup, unsigned int cpu, struct cpuhp_cpu_state *st,
					 enum cpuhp_state target, bool nofail)
{
	enum cpuhp_state state;
	int ret = 0;

	while (cpuhp_next_state(bringup, &state, st, target)) {
		int err = cpuhp_invoke_callback(cpu, state, bringup, nullptr, nullptr);
		if (!err)
			continue;
		if (nofail) {
			pr_warn("CPU %u %s state %s (%d) failed (%d)\n", cpu, bringup ? "UP" : "DOWN",
				cpuhp_get_step(st->state)->name, st->state, err);
			ret = -1;
		} else {
			ret = err;
			break;
		}
	}
	return ret;
}

static void cpuhp_update_dying(unsigned int cpu, bool bringup);

static enum cpuhp_state cpuhp_set_state(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	bool bringup = st->state < target;

	st->rollback = false;
	st->last = nullptr;
	st->target = target;
	st->single = false;
	st->bringup = bringup;
	cpuhp_update_dying(cpu, bringup);
	return prev_state;
}

// Turns a failed walk around, once, back to where it began.
static void cpuhp_reset_state(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state prev_state)
{
	bool bringup = !st->bringup;

	st->target = prev_state;
	if (st->rollback)
		return;
	st->rollback = true;
	// The failed step undid itself; a partly done multi-instance one did not.
	if (!st->last) {
		if (st->bringup)
			st->state = (enum cpuhp_state)(st->state - 1);
		else
			st->state = (enum cpuhp_state)(st->state + 1);
	}
	st->bringup = bringup;
	cpuhp_update_dying(cpu, bringup);
}

static void wait_for_ap_thread(struct cpuhp_cpu_state *st, bool bringup)
{
	wait_for_completion(bringup ? &st->done_up : &st->done_down);
}

static void complete_ap_thread(struct cpuhp_cpu_state *st, bool bringup)
{
	complete(bringup ? &st->done_up : &st->done_down);
}

static int __cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	if (!st->single && st->state == st->target)
		return 0;
	st->result = 0;
	// Pairs with the barrier in cpuhp_thread_fun: the fields above first.
	smp_mb();
	st->should_run = true;
	if (st->thread) {
		wake_up_process(st->thread);
	} else {
		// No thread yet: walk here.
		while (READ_ONCE(st->should_run))
			cpuhp_thread_fun(cpu);
	}
	wait_for_ap_thread(st, st->bringup);
	return st->result;
}

static int cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = cpuhp_set_state(cpu, st, target);
	int ret = __cpuhp_kick_ap(cpu, st);

	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		(void)__cpuhp_kick_ap(cpu, st);
	}
	return ret;
}

static int cpuhp_kick_ap_work(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);

	return cpuhp_kick_ap(cpu, st, st->target);
}

// The hotplug thread's body: one callback per call.
extern "C" void cpuhp_thread_fun(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	bool bringup = st->bringup;
	enum cpuhp_state state;

	if (WARN_ON_ONCE(!st->should_run))
		return;
	// Pairs with the barrier of the kick.
	smp_mb();

	if (st->single) {
		state = st->cb_state;
		st->should_run = false;
	} else {
		st->should_run = cpuhp_next_state(bringup, &state, st, st->target);
		if (!st->should_run)
			goto end;
	}

	WARN_ON_ONCE(!cpuhp_is_ap_state(state));
	if (cpuhp_is_atomic_state(state)) {
		local_irq_disable();
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
		local_irq_enable();
		// STARTING and DYING callbacks must not fail.
		WARN_ON_ONCE(st->result);
	} else {
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
	}
	if (st->result) {
		// A rollback must not fail.
		WARN_ON_ONCE(st->rollback);
		st->should_run = false;
	}
end:
	if (!st->should_run)
		complete_ap_thread(st, bringup);
}

static int cpuhp_should_run(unsigned int cpu) { return cpuhp_st(cpu)->should_run; }

static struct smp_hotplug_thread cpuhp_threads = {
	.store = nullptr,
	.list = {},
	.thread_should_run = cpuhp_should_run,
	.thread_fn = cpuhp_thread_fun,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "cpuhp/%u",
};


static void cpuhp_init_records(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpuhp_cpu_state *st = cpuhp_st(cpu);

		st->fail = CPUHP_INVALID;
		init_completion(&st->done_up);
		init_completion(&st->done_down);
	}
}

extern "C" void cpuhp_threads_init(void)
{
	unsigned int cpu;

	cpuhp_threads.store = &cpuhp_thread_store;
	BUG_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	for_each_online_cpu(cpu) {
		cpuhp_st(cpu)->thread = per_cpu(cpuhp_thread_store, cpu);
		kthread_unpark(cpuhp_st(cpu)->thread);
	}
}

extern "C" void __init boot_cpu_hotplug_init(void)
{
	unsigned int cpu = smp_processor_id();

	cpuhp_init_records();
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	cpuhp_st(cpu)->state = CPUHP_ONLINE;
	cpuhp_st(cpu)->target = CPUHP_ONLINE;
}

/* Bring-up and take-down steps of the control CPU. */

extern "C" int bringup_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	struct task_struct *idle = idle_thread_get(cpu);
	int ret;

	if (IS_ERR(idle))
		return PTR_ERR(idle);
	st->starting_result = 0;
	irq_lock_sparse();
	ret = __cpu_up(cpu, idle);
	irq_unlock_sparse();
	if (ret)
		return ret;
	// Until the new CPU reaches its idle entry.
	wait_for_ap_thread(st, true);
	if (WARN_ON_ONCE(!cpu_online(cpu)))
		return -ECANCELED;
	// Its thread was made by the threads:prepare step.
	st->thread = per_cpu(cpuhp_thread_store, cpu);
	if (st->thread)
		kthread_unpark(st->thread);
	// A STARTING step failed on the new CPU: it is taken down again.
	if (st->starting_result)
		return st->starting_result;
	if (st->target <= CPUHP_AP_ONLINE_IDLE)
		return 0;
	return cpuhp_kick_ap(cpu, st, st->target);
}

static int finish_cpu(unsigned int cpu)
{
	// TODO: make the dead CPU's idle task drop a borrowed address space
	// with the memory-management layer's active_mm; kernel threads
	// borrow none yet.
	return 0;
}

extern "C" int take_cpu_down(void *param)
{
	unsigned int cpu = smp_processor_id();
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	enum cpuhp_state target = st->target > CPUHP_AP_OFFLINE ? st->target : CPUHP_AP_OFFLINE;
	int err;

	err = __cpu_disable();
	if (err < 0)
		return err;
	WARN_ON(st->state != (CPUHP_TEARDOWN_CPU - 1));
	(void)__cpuhp_invoke_callback_range(false, cpu, st, target, true);
	// Jiffies keep moving, and the broadcast tick forgets this CPU.
	tick_handover_do_timer();
	tick_offline_cpu(cpu);
	stop_machine_park((int)cpu);
	return 0;
}

extern "C" int takedown_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	int err;

	if (st->thread)
		kthread_park(st->thread);
	irq_lock_sparse();
	err = stop_machine_cpuslocked(take_cpu_down, nullptr, cpumask_of(cpu));
	if (err) {
		irq_unlock_sparse();
		if (st->thread)
			kthread_unpark(st->thread);
		return err;
	}
	BUG_ON(cpu_online(cpu));
	// The dying CPU's idle loop reports it dead.
	wait_for_ap_thread(st, false);
	BUG_ON(st->state != CPUHP_AP_IDLE_DEAD);
	irq_unlock_sparse();
	__cpu_die(cpu);
	// Its clock-event devices leave, to be registered again on the way up.
	tick_cleanup_dead_cpu((int)cpu);
	rcutree_migrate_callbacks((int)cpu);
	return 0;
}

static void cpuhp_complete_idle_dead(void *arg)
{
	struct cpuhp_cpu_state *st = static_cast<struct cpuhp_cpu_state *>(arg);

	complete_ap_thread(st, false);
}

extern "C" void cpuhp_report_idle_dead(void)
{
	struct cpuhp_cpu_state *st = cpuhp_st(smp_processor_id());

	BUG_ON(st->state != CPUHP_AP_OFFLINE);
	rcu_report_dead(smp_processor_id());
	st->state = CPUHP_AP_IDLE_DEAD;
	// This CPU may no longer use RCU: another one signals the waiter.
	(void)smp_call_function_single((int)cpumask_first(cpu_online_mask), cpuhp_complete_idle_dead, st, 0);
}

extern "C" void notify_cpu_starting(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	enum cpuhp_state target = st->target < CPUHP_AP_ONLINE ? st->target : CPUHP_AP_ONLINE;

	rcu_cpu_starting(cpu);
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	// Failures are logged and the walk goes on; the bring-up fails later.
	if (__cpuhp_invoke_callback_range(true, cpu, st, target, true))
		st->starting_result = -EIO;
}

extern "C" void cpuhp_online_idle(enum cpuhp_state state)
{
	struct cpuhp_cpu_state *st = cpuhp_st(smp_processor_id());

	// The boot CPU.
	if (state != CPUHP_AP_ONLINE_IDLE)
		return;
	// The stopper first, before anything else can be scheduled here.
	stop_machine_unpark((int)smp_processor_id());
	st->state = CPUHP_AP_ONLINE_IDLE;
	complete_ap_thread(st, true);
}

/* The hotplug locks and whole up and down operations. */

static DEFINE_PER_CPU(unsigned int, cpu_hotplug_read_count);

extern "C" {
constinit struct percpu_rw_semaphore cpu_hotplug_lock = {
	.rss = { GP_IDLE, 0, __WAIT_QUEUE_HEAD_INITIALIZER(cpu_hotplug_lock.rss.gp_wait), {} },
	.read_count = &cpu_hotplug_read_count,
	.writer = { nullptr },
	.waiters = __WAIT_QUEUE_HEAD_INITIALIZER(cpu_hotplug_lock.waiters),
	.block = ATOMIC_INIT(0),
};
int cpu_hotplug_disabled;
unsigned int __boot_cpu_id;
}

static DEFINE_MUTEX(cpu_add_remove_lock);
static constinit struct cpumask frozen_cpus = {};

extern "C" void cpus_read_lock(void) { percpu_down_read(&cpu_hotplug_lock); }
extern "C" int cpus_read_trylock(void) { return percpu_down_read_trylock(&cpu_hotplug_lock); }
extern "C" void cpus_read_unlock(void) { percpu_up_read(&cpu_hotplug_lock); }
extern "C" void cpus_write_lock(void) { percpu_down_write(&cpu_hotplug_lock); }
extern "C" void cpus_write_unlock(void) { percpu_up_write(&cpu_hotplug_lock); }
// Taken here and released in the other call.
extern "C" void cpu_maps_update_begin(void) __no_thread_safety_analysis { mutex_lock(&cpu_add_remove_lock); }
extern "C" void cpu_maps_update_done(void) __no_thread_safety_analysis { mutex_unlock(&cpu_add_remove_lock); }

extern "C" void arch_smt_update(void) {}
extern "C" void arch_thaw_secondary_cpus_begin(void) {}
extern "C" void arch_thaw_secondary_cpus_end(void) {}

extern "C" void cpu_hotplug_disable(void)
{
	Guard<mutex> guard(&cpu_add_remove_lock);
	cpu_hotplug_disabled++;
}

static void __cpu_hotplug_enable(void)
{
	if (WARN_ONCE(!cpu_hotplug_disabled, "Unbalanced cpu hotplug enable\n"))
		return;
	cpu_hotplug_disabled--;
}

extern "C" void cpu_hotplug_enable(void)
{
	Guard<mutex> guard(&cpu_add_remove_lock);
	__cpu_hotplug_enable();
}

extern "C" int _cpu_up(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	int ret = 0;

	cpus_write_lock();
	if (!cpu_present(cpu)) {
		ret = -EINVAL;
		goto out;
	}
	if (st->state >= target)
		goto out;
	if (st->state == CPUHP_OFFLINE) {
		struct task_struct *idle = idle_thread_get(cpu);
		if (IS_ERR(idle)) {
			ret = PTR_ERR(idle);
			goto out;
		}
	}
	cpuhp_tasks_frozen = tasks_frozen;
	cpuhp_set_state(cpu, st, target);
	// Already running after a partial walk: its thread goes on.
	if (st->state > CPUHP_BRINGUP_CPU) {
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
	}
	{
		enum cpuhp_state prev = st->state;
		enum cpuhp_state upto = target < CPUHP_BRINGUP_CPU ? target : CPUHP_BRINGUP_CPU;

		ret = __cpuhp_invoke_callback_range(true, cpu, st, upto, false);
		if (ret) {
			pr_debug("CPU UP failed (%d) CPU %u state %s (%d)\n", ret, cpu, cpuhp_get_step(st->state)->name,
				 st->state);
			cpuhp_reset_state(cpu, st, prev);
			WARN_ON(__cpuhp_invoke_callback_range(false, cpu, st, prev, false));
		}
	}
out:
	cpus_write_unlock();
	arch_smt_update();
	// TODO: wait for the cpuset hotplug work, with cpusets.
	return ret;
}

static void cpuhp_update_dying(unsigned int cpu, bool bringup)
{
	if (bringup == !cpu_dying(cpu))
		return;
	set_cpu_dying(cpu, !bringup);
}

extern "C" int _cpu_down(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	enum cpuhp_state prev_state;
	int ret = 0;

	if (num_online_cpus() == 1)
		return -EBUSY;
	if (!cpu_present(cpu))
		return -EINVAL;

	cpus_write_lock();
	cpuhp_tasks_frozen = tasks_frozen;
	prev_state = cpuhp_set_state(cpu, st, target);
	// The online steps run in the CPU's own thread.
	if (st->state > CPUHP_TEARDOWN_CPU) {
		st->target = target > CPUHP_TEARDOWN_CPU ? target : CPUHP_TEARDOWN_CPU;
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
		if (st->state > CPUHP_TEARDOWN_CPU)
			goto out;
		st->target = target;
	}
	{
		enum cpuhp_state p = st->state;

		ret = __cpuhp_invoke_callback_range(false, cpu, st, target, false);
		if (ret) {
			pr_debug("CPU DOWN failed (%d) CPU %u state %s (%d)\n", ret, cpu,
				 cpuhp_get_step(st->state)->name, st->state);
			cpuhp_reset_state(cpu, st, p);
			if (st->state < p)
				WARN_ON(__cpuhp_invoke_callback_range(true, cpu, st, p, false));
		}
	}
	if (ret && st->state < prev_state) {
		if (st->state == CPUHP_TEARDOWN_CPU) {
			cpuhp_reset_state(cpu, st, prev_state);
			(void)__cpuhp_kick_ap(cpu, st);
		} else {
			WARN(1, "DEAD callback error for CPU%d", cpu);
		}
	}
out:
	cpus_write_unlock();
	// TODO: the lockup detector's clean-up and the cpuset hotplug work.
	arch_smt_update();
	return ret;
}

extern "C" int cpu_up(unsigned int cpu, int target)
{
	if (!cpu_possible(cpu)) {
		pr_err("can't online cpu %d because it is not configured as may-hotadd at boot time\n", cpu);
		return -EINVAL;
	}
	Guard<mutex> guard(&cpu_add_remove_lock);
	if (cpu_hotplug_disabled)
		return -EBUSY;
	return _cpu_up(cpu, 0, (enum cpuhp_state)target);
}

namespace {
struct cpu_down_work {
	unsigned int cpu;
	enum cpuhp_state target;
};

long __cpu_down_maps_locked(void *arg)
{
	struct cpu_down_work *work = static_cast<struct cpu_down_work *>(arg);

	return _cpu_down(work->cpu, 0, work->target);
}
} // namespace

extern "C" int cpu_down_maps_locked(unsigned int cpu, int target)
{
	struct cpu_down_work work = { cpu, (enum cpuhp_state)target };
	unsigned int other;

	if (cpu_hotplug_disabled)
		return -EBUSY;
	// Run from another housekeeping CPU; the last one stays.
	for_each_online_cpu(other) {
		if (other != cpu && housekeeping_cpu((int)other, HK_TYPE_DOMAIN))
			return (int)work_on_cpu((int)other, __cpu_down_maps_locked, &work);
	}
	return -EBUSY;
}

static int cpu_down(unsigned int cpu, int target)
{
	Guard<mutex> guard(&cpu_add_remove_lock);
	return cpu_down_maps_locked(cpu, target);
}

// TODO: through the CPU devices' online and offline, with the CPU bus.
extern "C" int add_cpu(unsigned int cpu) { return cpu_up(cpu, CPUHP_ONLINE); }
extern "C" int remove_cpu(unsigned int cpu) { return cpu_down(cpu, CPUHP_OFFLINE); }

extern "C" void bringup_nonboot_cpus(unsigned int setup_max_cpus)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		if (num_online_cpus() >= setup_max_cpus)
			break;
		if (!cpu_online(cpu))
			(void)cpu_up(cpu, CPUHP_ONLINE);
	}
}

extern "C" int bringup_hibernate_cpu(unsigned int sleep_cpu)
{
	int ret;

	if (cpu_online(sleep_cpu))
		return 0;
	pr_info("Hibernated on a CPU that is offline! Bringing CPU up.\n");
	ret = cpu_up(sleep_cpu, CPUHP_ONLINE);
	if (ret)
		pr_err("Failed to bring hibernate-CPU up!\n");
	return ret;
}

extern "C" int freeze_secondary_cpus(int primary)
{
	unsigned int cpu;
	int error = 0;

	Guard<mutex> guard(&cpu_add_remove_lock);
	if (primary == -1) {
		primary = (int)cpumask_first(cpu_online_mask);
		if (!housekeeping_cpu(primary, HK_TYPE_TIMER)) {
			for_each_online_cpu(cpu) {
				if (housekeeping_cpu((int)cpu, HK_TYPE_TIMER)) {
					primary = (int)cpu;
					break;
				}
			}
		}
	} else if (!cpu_online((unsigned int)primary)) {
		primary = (int)cpumask_first(cpu_online_mask);
	}
	cpumask_clear(&frozen_cpus);
	pr_info("Disabling non-boot CPUs ...\n");
	for_each_online_cpu(cpu) {
		if ((int)cpu == primary)
			continue;
		if (pm_wakeup_pending()) {
			pr_info("Wakeup pending. Abort CPU freeze\n");
			error = -EBUSY;
			break;
		}
		error = _cpu_down(cpu, 1, CPUHP_OFFLINE);
		if (!error) {
			cpumask_set_cpu(cpu, &frozen_cpus);
		} else {
			pr_err("Error taking CPU%d down: %d\n", cpu, error);
			break;
		}
	}
	if (!error)
		BUG_ON(num_online_cpus() > 1);
	else
		pr_err("Non-boot CPUs are not disabled\n");
	// Until thaw_secondary_cpus, after a failure too.
	cpu_hotplug_disabled++;
	return error;
}

extern "C" void thaw_secondary_cpus(void)
{
	unsigned int cpu;

	Guard<mutex> guard(&cpu_add_remove_lock);
	__cpu_hotplug_enable();
	if (cpumask_empty(&frozen_cpus))
		return;
	pr_info("Enabling non-boot CPUs ...\n");
	arch_thaw_secondary_cpus_begin();
	for_each_cpu(cpu, &frozen_cpus) {
		int error = _cpu_up(cpu, 1, CPUHP_ONLINE);
		if (!error)
			pr_info("CPU%d is up\n", cpu);
		else
			pr_warn("Error taking CPU%d up: %d\n", cpu, error);
	}
	arch_thaw_secondary_cpus_end();
	cpumask_clear(&frozen_cpus);
}

extern "C" void smp_shutdown_nonboot_cpus(unsigned int primary_cpu)
{
	unsigned int cpu;

	Guard<mutex> guard(&cpu_add_remove_lock);
	if (!cpu_online(primary_cpu))
		primary_cpu = cpumask_first(cpu_online_mask);
	for_each_online_cpu(cpu) {
		if (cpu == primary_cpu)
			continue;
		int error = cpu_down_maps_locked(cpu, CPUHP_OFFLINE);
		if (error) {
			pr_err("Failed to offline CPU%d - error=%d", cpu, error);
			break;
		}
	}
	BUG_ON(num_online_cpus() > 1);
	// Nothing brings CPUs back from here on.
	cpu_hotplug_disabled++;
}

// Suspend and hibernation keep the CPUs as they are until they end.
extern "C" int cpu_hotplug_pm_callback(struct notifier_block *nb, unsigned long action, void *ptr)
{
	switch (action) {
	case PM_HIBERNATION_PREPARE:
	case PM_SUSPEND_PREPARE:
		cpu_hotplug_disable();
		return NOTIFY_OK;
	case PM_POST_HIBERNATION:
	case PM_POST_SUSPEND:
		cpu_hotplug_enable();
		return NOTIFY_OK;
	default:
		return NOTIFY_DONE;
	}
}

static int __init cpu_hotplug_pm_sync_init(void)
{
	static struct notifier_block nb = { .notifier_call = cpu_hotplug_pm_callback, .priority = 0 };

	return register_pm_notifier(&nb);
}
core_initcall(cpu_hotplug_pm_sync_init);

// TODO: the address spaces' CPU masks, once the memory layer keeps them.
extern "C" void clear_tasks_mm_cpumask(int cpu)
{
	WARN_ON(cpu_online((unsigned int)cpu));
}

/* Registration of states and instances. */

static int cpuhp_reserve_state(enum cpuhp_state state)
{
	enum cpuhp_state first, last;

	if (state == CPUHP_AP_ONLINE_DYN) {
		first = CPUHP_AP_ONLINE_DYN;
		last = CPUHP_AP_ONLINE_DYN_END;
	} else {
		first = CPUHP_BP_PREPARE_DYN;
		last = CPUHP_BP_PREPARE_DYN_END;
	}
	for (int i = first; i <= last; i++)
		if (!cpuhp_hp_states[i].name)
			return i;
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

static int cpuhp_store_callbacks(enum cpuhp_state state, const char *name, int (*startup)(unsigned int cpu),
				 int (*teardown)(unsigned int cpu), bool multi_instance)
{
	struct cpuhp_step *sp;
	int ret = 0;

	if (name && (state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN)) {
		ret = cpuhp_reserve_state(state);
		if (ret < 0)
			return ret;
		state = (enum cpuhp_state)ret;
	}
	sp = cpuhp_get_step(state);
	if (name && sp->name)
		return -EBUSY;
	sp->startup = startup;
	sp->teardown = teardown;
	sp->name = name;
	sp->multi_instance = multi_instance;
	INIT_HLIST_HEAD(&sp->list);
	return ret;
}

// One callback on one CPU: in its hotplug thread for the CPU's own steps.
static int cpuhp_issue_call(unsigned int cpu, enum cpuhp_state state, bool bringup, struct hlist_node *node)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	int ret;

	if (cpuhp_step_empty(bringup, sp))
		return 0;
	if (!cpuhp_is_ap_state(state))
		return cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);
	if (!cpu_online(cpu))
		return 0;
	if (!st->thread)
		return cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);

	st->rollback = false;
	st->last = nullptr;
	st->node = node;
	st->bringup = bringup;
	st->cb_state = state;
	st->single = true;
	ret = __cpuhp_kick_ap(cpu, st);
	// A multi-instance walk that failed part way is undone.
	if (ret && st->last) {
		st->rollback = true;
		st->bringup = !bringup;
		(void)__cpuhp_kick_ap(cpu, st);
	}
	st->node = st->last = nullptr;
	return ret;
}

static void cpuhp_rollback_install(unsigned int failedcpu, enum cpuhp_state state, struct hlist_node *node)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		if (cpu >= failedcpu)
			break;
		if (cpuhp_st(cpu)->state >= state)
			(void)cpuhp_issue_call(cpu, state, false, node);
	}
}

extern "C" int __cpuhp_setup_state_cpuslocked(enum cpuhp_state state, const char *name, bool invoke,
					      int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
					      bool multi_instance)
{
	bool dynstate = state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN;
	unsigned int cpu;
	int ret;

	if (state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE || !name)
		return -EINVAL;

	Guard<mutex> guard(&cpuhp_state_mutex);
	ret = cpuhp_store_callbacks(state, name, startup, teardown, multi_instance);
	if (ret > 0 && dynstate)
		state = (enum cpuhp_state)ret;
	if (ret < 0 || !invoke || !startup)
		return ret;

	for_each_present_cpu(cpu) {
		if (cpuhp_st(cpu)->state < state)
			continue;
		int err = cpuhp_issue_call(cpu, state, true, nullptr);
		if (err) {
			if (teardown)
				cpuhp_rollback_install(cpu, state, nullptr);
			*cpuhp_get_step(state) = {};
			return err;
		}
	}
	return dynstate ? (int)state : 0;
}

extern "C" int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
				   int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
				   bool multi_instance)
{
	cpus_read_lock();
	int ret = __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
	cpus_read_unlock();
	return ret;
}

extern "C" void __cpuhp_remove_state_cpuslocked(enum cpuhp_state state, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;

	BUG_ON(state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE);
	Guard<mutex> guard(&cpuhp_state_mutex);
	if (sp->multi_instance) {
		WARN(!hlist_empty(&sp->list), "Error: Removing state %d which has instances left.\n", state);
	} else if (invoke && sp->teardown) {
		// Removal teardowns must not fail.
		for_each_present_cpu(cpu) {
			if (cpuhp_st(cpu)->state >= state)
				BUG_ON(cpuhp_issue_call(cpu, state, false, nullptr));
		}
	}
	*sp = {};
}

extern "C" void __cpuhp_remove_state(enum cpuhp_state state, bool invoke)
{
	cpus_read_lock();
	__cpuhp_remove_state_cpuslocked(state, invoke);
	cpus_read_unlock();
}

extern "C" int __cpuhp_state_add_instance_cpuslocked(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;

	if (!sp->multi_instance)
		return -EINVAL;
	Guard<mutex> guard(&cpuhp_state_mutex);
	if (invoke && sp->startup) {
		for_each_present_cpu(cpu) {
			if (cpuhp_st(cpu)->state < state)
				continue;
			int err = cpuhp_issue_call(cpu, state, true, node);
			if (err) {
				if (sp->teardown)
					cpuhp_rollback_install(cpu, state, node);
				return err;
			}
		}
	}
	hlist_add_head(node, &sp->list);
	return 0;
}

extern "C" int __cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	cpus_read_lock();
	int ret = __cpuhp_state_add_instance_cpuslocked(state, node, invoke);
	cpus_read_unlock();
	return ret;
}

extern "C" int __cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;

	if (!sp->multi_instance)
		return -EINVAL;
	cpus_read_lock();
	{
		Guard<mutex> guard(&cpuhp_state_mutex);
		if (invoke && sp->teardown) {
			for_each_present_cpu(cpu) {
				if (cpuhp_st(cpu)->state >= state)
					(void)cpuhp_issue_call(cpu, state, false, node);
			}
		}
		hlist_del(node);
	}
	cpus_read_unlock();
	return 0;
}

/* The control files (shown and stored through these functions). */

extern "C" long cpuhp_states_show(char *buf)
{
	long cur = 0;

	Guard<mutex> guard(&cpuhp_state_mutex);
	for (int i = CPUHP_OFFLINE; i <= CPUHP_ONLINE; i++) {
		const char *name = cpuhp_hp_states[i].name;
		char line[80];

		if (!name)
			continue;
		int len = scnprintf(line, sizeof(line), "%3d: %s\n", i, name);
		// One page, whole lines only.
		if (cur + len >= (long)PAGE_SIZE)
			break;
		memcpy(buf + cur, line, (size_t)len);
		cur += len;
	}
	buf[cur] = '\0';
	return cur;
}

extern "C" long cpuhp_state_show(unsigned int cpu, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", cpuhp_st(cpu)->state);
}

extern "C" long cpuhp_target_show(unsigned int cpu, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", cpuhp_st(cpu)->target);
}

extern "C" long cpuhp_target_store(unsigned int cpu, const char *buf, size_t count)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	int target, ret;

	ret = kstrtoint(buf, 10, &target);
	if (ret)
		return ret;
	if (target != CPUHP_OFFLINE && target != CPUHP_ONLINE)
		return -EINVAL;
	// TODO: the device-hotplug lock, with the device core.
	{
		Guard<mutex> guard(&cpuhp_state_mutex);
		struct cpuhp_step *sp = cpuhp_get_step((enum cpuhp_state)target);
		if (!sp->name || sp->cant_stop)
			return -EINVAL;
	}
	if (st->state < target) {
		ret = cpu_up(cpu, target);
	} else if (st->state > target) {
		ret = cpu_down(cpu, target);
	} else if (WARN_ON(st->target != target)) {
		st->target = (enum cpuhp_state)target;
	}
	return ret ? ret : (long)count;
}

extern "C" long cpuhp_fail_show(unsigned int cpu, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", cpuhp_st(cpu)->fail);
}

extern "C" long cpuhp_fail_store(unsigned int cpu, const char *buf, size_t count)
{
	struct cpuhp_cpu_state *st = cpuhp_st(cpu);
	int fail, ret;

	ret = kstrtoint(buf, 10, &fail);
	if (ret)
		return ret;
	if (fail == CPUHP_INVALID) {
		st->fail = CPUHP_INVALID;
		return (long)count;
	}
	if (fail < CPUHP_OFFLINE || fail > CPUHP_ONLINE)
		return -EINVAL;
	// STARTING and DYING callbacks cannot fail.
	if (cpuhp_is_atomic_state((enum cpuhp_state)fail))
		return -EINVAL;
	// Neither can dead callbacks, nor the bring-up step during a take-down.
	if (fail <= CPUHP_BRINGUP_CPU && st->state > CPUHP_BRINGUP_CPU)
		return -EINVAL;
	{
		Guard<mutex> guard(&cpuhp_state_mutex);
		struct cpuhp_step *sp = cpuhp_get_step((enum cpuhp_state)fail);
		if (!sp->startup && !sp->teardown)
			return -EINVAL;
	}
	st->fail = (enum cpuhp_state)fail;
	return (long)count;
}

// SMT control is not implemented.
extern "C" long smt_control_show(char *buf) { return scnprintf(buf, PAGE_SIZE, "%s\n", "notimplemented"); }
extern "C" long smt_control_store(const char *buf, size_t count) { return -ENODEV; }
extern "C" long smt_active_show(char *buf) { return scnprintf(buf, PAGE_SIZE, "%d\n", 0); }

/*
 * The "smt" and "hotplug" groups of /sys/devices/system/cpu and the
 * per-CPU "hotplug" groups.
 * TODO: the CPU bus with its root and CPU devices; until they exist there
 * is nothing to add the groups to, and the files are reached through their
 * show and store functions only.
 */
static int __init cpuhp_sysfs_init(void)
{
	return 0;
}
device_initcall(cpuhp_sysfs_init);

/* The CPU masks. */

extern "C" {
constinit struct cpumask __cpu_possible_mask = { { (1UL << NR_CPUS) - 1 } };
constinit struct cpumask __cpu_online_mask = {};
constinit struct cpumask __cpu_present_mask = {};
constinit struct cpumask __cpu_active_mask = {};
constinit struct cpumask __cpu_dying_mask = {};
constinit atomic_t __num_online_cpus = ATOMIC_INIT(0);
}

namespace {
constexpr struct cpumask one_cpu(unsigned int cpu)
{
	struct cpumask m = {};
	m.bits[0] = 1UL << cpu;
	return m;
}
} // namespace

static_assert(NR_CPUS == 8, "one mask per CPU below");
extern "C" const struct cpumask cpu_bit_masks[NR_CPUS] = {
	one_cpu(0), one_cpu(1), one_cpu(2), one_cpu(3), one_cpu(4), one_cpu(5), one_cpu(6), one_cpu(7),
};

extern "C" void set_cpu_online(unsigned int cpu, bool online)
{
	if (online) {
		if (!cpumask_test_and_set_cpu(cpu, &__cpu_online_mask))
			atomic_inc(&__num_online_cpus);
	} else {
		if (cpumask_test_and_clear_cpu(cpu, &__cpu_online_mask))
			atomic_dec(&__num_online_cpus);
	}
}

extern "C" void init_cpu_present(const struct cpumask *src) { cpumask_copy(&__cpu_present_mask, src); }
extern "C" void init_cpu_possible(const struct cpumask *src) { cpumask_copy(&__cpu_possible_mask, src); }
extern "C" void init_cpu_online(const struct cpumask *src)
{
	cpumask_copy(&__cpu_online_mask, src);
	atomic_set(&__num_online_cpus, (int)cpumask_weight(src));
}

extern "C" void boot_cpu_init(void)
{
	unsigned int cpu = smp_processor_id();

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}

/* Mitigations of processor flaws. */

extern "C" {
enum cpu_mitigations cpu_mitigations = CPU_MITIGATIONS_AUTO;
}

extern "C" int mitigations_parse_cmdline(char *arg)
{
	if (!arg)
		return 0;
	if (!strcmp(arg, "off"))
		cpu_mitigations = CPU_MITIGATIONS_OFF;
	else if (!strcmp(arg, "auto"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO;
	else if (!strcmp(arg, "auto,nosmt"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO_NOSMT;
	else
		pr_crit("Unsupported mitigations=%s, system may still be vulnerable\n", arg);
	return 0;
}
early_param("mitigations", mitigations_parse_cmdline);

extern "C" bool cpu_mitigations_off(void) { return cpu_mitigations == CPU_MITIGATIONS_OFF; }
extern "C" bool cpu_mitigations_auto_nosmt(void) { return cpu_mitigations == CPU_MITIGATIONS_AUTO_NOSMT; }
