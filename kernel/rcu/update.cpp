/*
 * Services shared by the RCU flavours: the switches between normal and
 * expedited grace periods (and their change when the in-kernel boot ends),
 * waiting for grace periods of several flavours at once, the hand-off of an
 * rcuwait, and the announcement of non-default settings.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <telvo/rcupdate.h>
#include <telvo/rcuwait.h>
#include <telvo/kthread.h>
#include <telvo/wait.h>
#include <telvo/completion.h>
#include <telvo/moduleparam.h>
#include <telvo/init.h>
#include <telvo/printk.h>
#include <telvo/kernel.h>
#include "rcu.h"
#include "kvfree.h"

extern "C" {
int rcu_expedited;
int rcu_normal;
int rcu_normal_after_boot = 1;
// The boot holds one request until rcu_end_inkernel_boot.
atomic_t rcu_expedited_nesting = ATOMIC_INIT(1);
bool rcu_boot_ended;

// The stall-warning switches, announced when not at their defaults.
// TODO: used by the stall warnings and Tasks RCU, with those.
int rcu_cpu_stall_suppress;
int rcu_cpu_stall_timeout = 21;
int rcu_task_stall_timeout = 150000;
int rcu_task_stall_info_mult = 3;
}

#define rcupdate_param(name, type, perm) __module_param_call("rcupdate.", name, &param_ops_##type, &name, perm, -1, 0)
rcupdate_param(rcu_expedited, int, 0444);
rcupdate_param(rcu_normal, int, 0444);
rcupdate_param(rcu_normal_after_boot, int, 0444);
rcupdate_param(rcu_cpu_stall_suppress, int, 0644);
rcupdate_param(rcu_cpu_stall_timeout, int, 0644);
rcupdate_param(rcu_task_stall_timeout, int, 0644);
rcupdate_param(rcu_task_stall_info_mult, int, 0444);

// While the scheduler starts, normal grace periods cannot complete yet.
extern "C" bool rcu_gp_is_normal(void) { return READ_ONCE(rcu_normal) && rcu_scheduler_active != 1; }

extern "C" bool rcu_gp_is_expedited(void) { return rcu_expedited || atomic_read(&rcu_expedited_nesting); }

extern "C" void rcu_expedite_gp(void) { atomic_inc(&rcu_expedited_nesting); }

extern "C" void rcu_unexpedite_gp(void) { atomic_dec(&rcu_expedited_nesting); }

extern "C" bool rcu_inkernel_boot_has_ended(void) { return rcu_boot_ended; }

extern "C" void rcu_end_inkernel_boot(void)
{
	rcu_unexpedite_gp();
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
	rcu_boot_ended = true;
}

extern "C" int rcu_set_runtime_mode(void)
{
	rcu_scheduler_active = 2;
	kfree_rcu_scheduler_running();
	return 0;
}
core_initcall(rcu_set_runtime_mode);

extern "C" void wakeme_after_rcu(struct callback_head *head)
{
	struct rcu_synchronize *rcu = container_of(head, struct rcu_synchronize, head);

	complete(&rcu->completion);
}

// Flavour i is waited for unless checktiny drops call_rcu or an earlier entry lists it.
static bool rcu_wait_skip(bool checktiny, int i, call_rcu_func_t *crcu_array)
{
	if (checktiny && crcu_array[i] == call_rcu)
		return true;
	for (int j = 0; j < i; j++)
		if (crcu_array[j] == crcu_array[i])
			return true;
	return false;
}

// All callbacks first, so the flavours' grace periods run concurrently.
extern "C" void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array)
{
	for (int i = 0; i < n; i++) {
		if (rcu_wait_skip(checktiny, i, crcu_array))
			continue;
		init_completion(&rs_array[i].completion);
		crcu_array[i](&rs_array[i].head, wakeme_after_rcu);
	}
	for (int i = 0; i < n; i++) {
		if (rcu_wait_skip(checktiny, i, crcu_array))
			continue;
		wait_for_completion(&rs_array[i].completion);
	}
}

extern "C" unsigned long get_completed_synchronize_rcu(void) { return RCU_GET_STATE_COMPLETED; }

extern "C" void rcupdate_announce_bootup_oddness(void)
{
	int mult;

	if (rcu_normal)
		pr_info("\tNo expedited grace period (rcu_normal).\n");
	else if (rcu_normal_after_boot)
		pr_info("\tNo expedited grace period (rcu_normal_after_boot).\n");
	else if (rcu_expedited)
		pr_info("\tAll grace periods are expedited (rcu_expedited).\n");
	if (rcu_cpu_stall_suppress)
		pr_info("\tRCU CPU stall warnings suppressed (rcu_cpu_stall_suppress).\n");
	if (rcu_cpu_stall_timeout != 21)
		pr_info("\tRCU CPU stall warnings timeout set to %d (rcu_cpu_stall_timeout).\n", rcu_cpu_stall_timeout);
	if (rcu_task_stall_timeout != 150000)
		pr_info("\tTasks-RCU CPU stall warnings timeout set to %d (rcu_task_stall_timeout).\n",
			rcu_task_stall_timeout);
	mult = clamp(rcu_task_stall_info_mult, 1, 10);
	if (mult != rcu_task_stall_info_mult) {
		pr_info("\tTasks-RCU CPU stall info multiplier clamped to %d (rcu_task_stall_info_mult).\n", mult);
		WRITE_ONCE(rcu_task_stall_info_mult, mult);
	}
	pr_info("\tTrampoline variant of Tasks RCU enabled.\n");
	pr_info("\tRude variant of Tasks RCU enabled.\n");
	pr_info("\tTracing variant of Tasks RCU enabled.\n");
}

// Hooks called at their fixed points; nothing to do in this kernel.
extern "C" void rcu_test_sync_prims(void) {}
extern "C" void rcu_early_boot_tests(void) {}
extern "C" void do_trace_rcu_torture_read(const char *rcutorturename, struct callback_head *rhp, unsigned long secs,
					  unsigned long c_old, unsigned long c)
{
}
extern "C" void rcu_tasks_trace_empty_fn(void *unused) {}

extern "C" int rcuwait_wake_up(struct rcuwait *w)
{
	struct task_struct *task;
	int ret = 0;

	// Pairs with the waiter's barrier between recording itself (and
	// setting its state) and testing its condition: either the waiter
	// sees the condition or this sees the waiter.
	smp_mb();
	rcu_read_lock();
	task = rcu_dereference(w->task);
	if (task)
		ret = wake_up_process(task);
	rcu_read_unlock();
	return ret;
}

extern "C" void finish_rcuwait(struct rcuwait *w)
{
	rcu_assign_pointer(w->task, nullptr);
	__set_current_state(TASK_RUNNING);
}
