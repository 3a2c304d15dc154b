// The scheduler core.
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/kthread.h>
#include <telvo/preempt.h>
#include <telvo/wait.h>

// Marks the node queued; false if it is on a list already.
static bool __wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	struct wake_q_node *expected = nullptr;

	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false, __ATOMIC_RELAXED,
					 __ATOMIC_RELAXED))
		return false;
	*head->lastp = node;
	head->lastp = &node->next;
	return true;
}

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

extern "C" void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;

	while (node != WAKE_Q_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_q);

		node = node->next;
		// The task may be queued again from here on; the wake-up
		// below still reaches it.
		__atomic_store_n(&task->wake_q.next, nullptr, __ATOMIC_RELEASE);
		wake_up_process(task);
		put_task_struct(task);
	}
	wake_q_init(head);
}

// TODO: the I/O-wait accounting of the run queues and flushing the block
// plug; for now the mark on the task is all.
extern "C" int io_schedule_prepare(void)
{
	int old = (int)current->in_iowait;

	current->in_iowait = 1;
	return old;
}

extern "C" void io_schedule_finish(int token)
{
	current->in_iowait = (unsigned int)token;
}

extern "C" long io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);

	io_schedule_finish(token);
	return ret;
}

// The host build has its own task switching (each thread a task) for what
// follows.
#if defined(__arm__)
// TODO: the run queues; until threads exist the boot task is the only one.
extern "C" int wake_up_process(struct task_struct *p)
{
	(void)p;
	return 0;
}

// TODO: wake p through the run queues when its state (or, waiting on a
// sleeping spinlock, its saved_state) matches; until threads exist nobody
// sleeps.
extern "C" int wake_up_state(struct task_struct *p, unsigned int state)
{
	(void)p;
	(void)state;
	return 0;
}

/*
 * TODO: switch to the next runnable task, leaving a sleeping one off the run
 * queue until it is woken. Until run queues exist there is nothing else to
 * run, so the caller keeps the CPU and comes back at once; sleepers test
 * their condition again, as they must after any wake-up.
 */
extern "C" void schedule(void) {}

extern "C" void schedule_rtlock(void) {}

// TODO: move p to the scheduling class of its new priority and requeue it
// (a deadline donor lends its parameters); for now the priority is noted.
extern "C" void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task)
{
	p->pi_top_task = pi_task;
	WRITE_ONCE(p->prio, rt_effective_prio(p, pi_task));
}

// The user read-only thread register holds the current task while the
// kernel runs.
extern "C" struct task_struct *get_current(void)
{
	return (struct task_struct *)current_thread_info();
}

/*
 * Called with interrupts masked on the way out of a kernel-mode interrupt
 * when a reschedule is due and preemption is allowed.
 * TODO: switch to the task that should run. Until the run queues exist the
 * running task is the only one, so the request is simply consumed.
 */
extern "C" void preempt_schedule_irq(void)
{
	clear_thread_flag(TIF_NEED_RESCHED);
	clear_thread_flag(TIF_NEED_RESCHED_LAZY);
}
#endif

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
