/*
 * The idle loop every CPU ends in, and the idle class whose only task is
 * the CPU's idle task.
 */
#include "sched.h"
#include <telvo/init.h>
#include <telvo/cpumask.h>
#include <telvo/cpuhotplug.h>
#include <telvo/context_tracking.h>
#include <telvo/dump_stack.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/sched/idle.h>

extern "C" {

// Non-zero: every CPU polls instead of waiting in the low-power state.
int cpu_idle_force_poll;

// The two routines that actually wait, bounded for cpu_in_idle.
extern char __start_cpuidle_text[], __stop_cpuidle_text[];

/*
 * The tick's idle hand-over comes from the dynamic-tick code; the weak
 * ones serve the scheduler's host programs, which run without it.
 * TODO: the broadcast device, hotplug's idle reports, the offloaded-callback
 * flush, cross-CPU call queues and the no-HZ balancer come with their code;
 * until then these do nothing.
 */
void tick_nohz_idle_enter(void);
void tick_nohz_idle_exit(void);
void tick_nohz_idle_stop_tick(void);
void tick_nohz_idle_restart_tick(void);
int tick_check_broadcast_expired(void);
void cpuhp_online_idle(enum cpuhp_state state);
void cpuhp_report_idle_dead(void);
void rcu_nocb_flush_deferred_wakeup(void);
void flush_smp_call_function_queue(void);
void nohz_run_idle_balance(int cpu);
int cpu_idle_poll_setup(char *str);
int cpu_idle_nopoll_setup(char *str);
__weak void tick_nohz_idle_enter(void) {}
__weak void tick_nohz_idle_exit(void) {}
__weak void tick_nohz_idle_stop_tick(void) {}
__weak void tick_nohz_idle_restart_tick(void) {}
__weak int tick_check_broadcast_expired(void) { return 0; }
__weak void cpuhp_online_idle(enum cpuhp_state state) { (void)state; }
__weak void cpuhp_report_idle_dead(void) {}
__weak void rcu_nocb_flush_deferred_wakeup(void) {}
__weak void flush_smp_call_function_queue(void) {}
__weak void nohz_run_idle_balance(int cpu) { (void)cpu; }

// The generic architecture hooks; an architecture overrides what it has.
__weak void arch_cpu_idle_prepare(void) {}
__weak void arch_cpu_idle_enter(void) {}
__weak void arch_cpu_idle_exit(void) {}
__weak void arch_cpu_idle_dead(void)
{
	for (;;)
		cpu_relax();
}
// Without a wait routine the CPU can only poll.
__weak void arch_cpu_idle(void)
{
	cpu_idle_force_poll = 1;
	local_irq_enable();
}

void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		cpu_idle_force_poll++;
	} else {
		cpu_idle_force_poll--;
		WARN_ON_ONCE(cpu_idle_force_poll < 0);
	}
}

int cpu_idle_poll_setup(char *str)
{
	(void)str;
	cpu_idle_force_poll = 1;
	return 1;
}

int cpu_idle_nopoll_setup(char *str)
{
	(void)str;
	cpu_idle_force_poll = 0;
	return 1;
}

} // extern "C"

__setup("nohlt", cpu_idle_poll_setup);
__setup("hlt", cpu_idle_nopoll_setup);

namespace {
// The lazy request ends an idle period as much as the immediate one.
inline bool idle_need_resched(void) { return resched_pending(READ_ONCE(current->thread_info.flags)); }
} // namespace

extern "C" {

// TODO: the "cpu_idle" power trace event comes with tracing.
__section("cpuidle_text") noinline int cpu_idle_poll(void)
{
	ct_idle_enter();
	local_irq_enable();
	while (!idle_need_resched() && (cpu_idle_force_poll || tick_check_broadcast_expired()))
		cpu_relax();
	ct_idle_exit();
	return 1;
}

// Entered with interrupts off: a wake-up between the test and the wait
// instruction stays pending and ends the wait at once.
__section("cpuidle_text") noinline void default_idle_call(void)
{
	if (idle_need_resched()) {
		local_irq_enable();
		return;
	}
	ct_idle_enter();
	arch_cpu_idle();
	local_irq_disable();
	ct_idle_exit();
	local_irq_enable();
}

bool cpu_in_idle(unsigned long pc)
{
	return pc >= (unsigned long)__start_cpuidle_text && pc < (unsigned long)__stop_cpuidle_text;
}

void sched_idle_set_state(void *idle_state) { (void)idle_state; }

void do_idle(void)
{
	int cpu = (int)smp_processor_id();

	nohz_run_idle_balance(cpu);
	tick_nohz_idle_enter();
	while (!idle_need_resched()) {
		rmb();
		local_irq_disable();
		if (!cpu_online((unsigned int)cpu)) {
			tick_nohz_idle_stop_tick();
			cpuhp_report_idle_dead();
			arch_cpu_idle_dead();
		}
		arch_cpu_idle_enter();
		rcu_nocb_flush_deferred_wakeup();
		if (cpu_idle_force_poll || tick_check_broadcast_expired()) {
			tick_nohz_idle_restart_tick();
			cpu_idle_poll();
		} else if (idle_need_resched()) {
			local_irq_enable();
		} else {
			tick_nohz_idle_stop_tick();
			default_idle_call();
			if (WARN_ON_ONCE(irqs_disabled()))
				local_irq_enable();
		}
		arch_cpu_idle_exit();
	}
	tick_nohz_idle_exit();
	// Calls queued while idle run before the switch, not at the next tick.
	smp_mb();
	flush_smp_call_function_queue();
	schedule_idle();
}

void cpu_startup_entry(enum cpuhp_state state)
{
	current->flags |= TASKF_IDLE;
	arch_cpu_idle_prepare();
	cpuhp_online_idle(state);
	for (;;)
		do_idle();
}

// The idle task is never queued: a dequeue is a bug of the caller.
void dequeue_task_idle(struct rq *rq, struct task_struct *p, int flags) __no_thread_safety_analysis
{
	(void)p;
	(void)flags;
	raw_spin_rq_unlock_irq(rq);
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	raw_spin_rq_lock_irq(rq);
}

// The idle task yields by leaving do_idle: the next schedule picks anything runnable.
void yield_task_idle(struct rq *rq) { (void)rq; }

// Anything runnable preempts the idle task at once.
void check_preempt_curr_idle(struct rq *rq, struct task_struct *p, int flags)
{
	(void)p;
	(void)flags;
	resched_curr(rq);
}

struct task_struct *pick_task_idle(struct rq *rq) { return rq->idle; }

void set_next_task_idle(struct rq *rq, struct task_struct *p, bool first)
{
	(void)p;
	(void)first;
	if (schedstat_enabled())
		rq->sched_goidle++;
}

struct task_struct *pick_next_task_idle(struct rq *rq)
{
	struct task_struct *p = rq->idle;

	set_next_task_idle(rq, p, true);
	return p;
}

void put_prev_task_idle(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

int balance_idle(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)rq;
	(void)prev;
	(void)rf;
	WARN_ON_ONCE(1);
	return 1;
}

int select_task_rq_idle(struct task_struct *p, int cpu, int flags)
{
	(void)cpu;
	(void)flags;
	return (int)task_cpu(p);
}

void task_tick_idle(struct rq *rq, struct task_struct *p, int queued)
{
	(void)rq;
	(void)p;
	(void)queued;
}

void switched_to_idle(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
	BUG();
}

void prio_changed_idle(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)rq;
	(void)p;
	(void)oldprio;
	BUG();
}

void update_curr_idle(struct rq *rq) { (void)rq; }

} // extern "C"
