// The scheduler core.
#include <telvo/sched.h>
#include <telvo/kthread.h>
#include <telvo/preempt.h>

// TODO: the run queues; until threads exist the boot task is the only one.
extern "C" int wake_up_process(struct task_struct *p)
{
	(void)p;
	return 0;
}

/*
 * TODO: switch to the next runnable task, leaving a sleeping one off the run
 * queue until it is woken. Until run queues exist there is nothing else to
 * run, so the caller keeps the CPU and comes back at once; sleepers test
 * their condition again, as they must after any wake-up.
 */
extern "C" void schedule(void)
{
	cpu_relax();
}

// The user read-only thread register holds the current task while the
// kernel runs (the host build has only the boot task).
extern "C" struct task_struct *get_current(void)
{
#if defined(__arm__)
	return (struct task_struct *)current_thread_info();
#else
	return &init_task;
#endif
}

/*
 * Called with interrupts masked on the way out of a kernel-mode interrupt
 * when a reschedule is due and preemption is allowed.
 * TODO: switch to the task that should run. Until the run queues exist the
 * running task is the only one, so the request is simply consumed.
 */
extern "C" void preempt_schedule_irq(void)
{
#if defined(__arm__)
	clear_thread_flag(TIF_NEED_RESCHED);
	clear_thread_flag(TIF_NEED_RESCHED_LAZY);
#endif
}

/*
 * Reached from preempt_enable when the count drops to 0 with a reschedule
 * pending. TODO: switch to the task that should run. Until the run queues
 * exist the running task is the only one, so a due request is consumed;
 * a lazy one waits for the lazy count, as on the interrupt return.
 */
extern "C" void preempt_schedule(void)
{
#if defined(__arm__)
	if (preempt_count() || irqs_disabled())
		return;
	clear_thread_flag(TIF_NEED_RESCHED);
	if (!current_thread_info()->preempt_lazy_count)
		clear_thread_flag(TIF_NEED_RESCHED_LAZY);
#endif
}

// TODO: keep the task off other CPUs once tasks can move between them.
extern "C" void migrate_disable(void)
{
	current->migration_disabled++;
}

extern "C" void migrate_enable(void)
{
	current->migration_disabled--;
}
