// Ending tasks.
#include <telvo/sched.h>
#include <telvo/bug.h>
#include <telvo/preempt.h>
#include <telvo/compiler.h>
#include <telvo/test_hooks.h>
#include <telvo/sched/task.h>
#include <telvo/completion.h>
#include <telvo/irqflags.h>
#include <telvo/cred.h>
#include <telvo/task_work.h>
#include <telvo/pid.h>
#include <telvo/user_namespace.h>
#include <telvo/sched/signal.h>
#include <telvo/fs_struct.h>
#include <telvo/fdtable.h>
#include "fork_internal.h"

/*
 * The exit path after a kernel oops.
 * TODO: do_exit, the oops limit and recursive-fault handling. Until the
 * process code exists the only task is the boot (idle) task, which cannot
 * be killed.
 */
extern "C" __noreturn void make_task_dead(int signr)
{
	if (ktest_task_dead)
		ktest_task_dead(signr);
	if (preempt_count() & (HARDIRQ_MASK | NMI_MASK | SOFTIRQ_MASK))
		panic("Aiee, killing interrupt handler!");
	if (task_pid_nr(current) == 0)
		panic("Attempted to kill the idle task!");
	panic("Attempted to kill %s (no exit path yet)", current->comm);
}

/*
 * TODO: the exit signal to the parent, files, the address space,
 * namespaces, task work, the parent's notice and reaping come with the
 * process code. Until then only kernel threads exit: kthreadd ignores
 * their exit signal, so each reaps itself.
 */
extern "C" __noreturn void do_exit(long code)
{
	struct task_struct *tsk = current;

	WARN_ON(irqs_disabled());
	WARN_ON(tsk->softirq_disable_cnt);
	tsk->flags |= TASKF_EXITING;
	tsk->exit_code = (int)code;
	// Its root and working directory go first: their last mntput may
	// queue work for the run below.
	exit_files(tsk);
	exit_fs(tsk);
	// The last run of its work: later adds fail.
	task_work_run();
	// Off its thread list, with its handler table, before anybody waiting
	// for its end is told.
	{
		Guard<spinlock_t> guard(&tasklist_lock);
		struct sighand_struct *sighand = tsk->sighand;

		spin_lock(&sighand->siglock);
		flush_sigqueue(&tsk->pending);
		atomic_dec(&tsk->signal->live);
		if (tsk != tsk->group_leader || tsk->signal->nr_threads > 1) {
			tsk->signal->nr_threads--;
			list_del_rcu(&tsk->thread_node);
			list_del_rcu(&tsk->thread_group);
			if (tsk->signal->curr_target == tsk)
				tsk->signal->curr_target = list_first_entry(&tsk->signal->thread_head, struct task_struct,
									    thread_node);
		} else {
			flush_sigqueue(&tsk->signal->shared_pending);
		}
		list_del_init(&tsk->sibling);
		rcu_assign_pointer(tsk->sighand, nullptr);
		spin_unlock(&sighand->siglock);
		__cleanup_sighand(sighand);
		if (tsk->pid)
			nr_threads--;
	}
	// Whoever waits for this task's end (kthread_stop) is told now.
	struct completion *done = tsk->vfork_done;
	if (done) {
		tsk->vfork_done = nullptr;
		complete_all(done);
	}
	tsk->exit_state = EXIT_STATE_DEAD;
	(void)dec_rlimit_ucounts(task_ucounts(tsk), UCOUNT_RLIMIT_NPROC, 1);
	{
		Guard<spinlock_t> guard(&tasklist_lock);
		// Its ids go back for reuse.
		if (tsk == tsk->group_leader) {
			detach_pid(tsk, PIDTYPE_TGID);
			detach_pid(tsk, PIDTYPE_PGID);
			detach_pid(tsk, PIDTYPE_SID);
			list_del_rcu(&tsk->tasks);
		}
		detach_pid(tsk, PIDTYPE_PID);
	}
	// What release_task drops for a task that reaps itself.
	put_task_struct_rcu_user(tsk);
	do_task_dead();
}
