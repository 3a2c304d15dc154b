/*
 * Credentials and pids of real tasks: readers of another task's set while
 * it commits new ones, and a thread's pid from its creation to its exit.
 */
#include "ktest.h"
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/user.h>
#include <telvo/cred.h>
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/user_namespace.h>
#include <telvo/rcupdate.h>
#include <telvo/err.h>

namespace {

constexpr int COMMITS = 2000;

struct committer {
	volatile int commits;
	volatile bool failed;
};

// Commits fresh copies of its own set, then waits to be stopped.
int commit_loop(void *data)
{
	auto *c = static_cast<struct committer *>(data);

	while (c->commits < COMMITS) {
		struct cred *n = prepare_creds();
		if (!n) {
			c->failed = true;
			break;
		}
		(void)commit_creds(n);
		c->commits++;
		schedule();
	}
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}

} // namespace

KTEST(cred, get_task_cred_while_the_task_commits)
{
	struct committer c = {};
	// Sets of exited tasks still waiting for their grace period go first.
	rcu_barrier();
	unsigned int user_refs = refcount_read(&root_user.__count);
	int ucount_refs = atomic_read(&init_ucounts.count);
	struct task_struct *t = ktest_thread_run_held(commit_loop, &c, "ktest-commit");
	KASSERT_TRUE(!IS_ERR(t));
	for (int i = 0; c.commits < COMMITS && !c.failed; i++) {
		const struct cred *cred = get_task_cred(t);
		KEXPECT_GE(atomic_long_read(&cred->usage), 1);
		KEXPECT_EQ(cred->user, &root_user);
		put_cred(cred);
		if ((i & 7) == 0)
			schedule();
	}
	KEXPECT_FALSE(c.failed);
	KEXPECT_EQ(kthread_stop(t), 0);
	put_task_struct(t);
	rcu_barrier();
	// Every set the thread made is gone with its references. Threads of
	// other CPUs may start or end meanwhile and move the counts by a few;
	// a leak would keep about one reference per commit.
	KEXPECT_LT(refcount_read(&root_user.__count), user_refs + 16);
	KEXPECT_LT(atomic_read(&init_ucounts.count), ucount_refs + 16);
}

namespace {
int idle_until_stopped(void *data)
{
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}
} // namespace

KTEST(cred, a_thread_pid_from_creation_to_exit)
{
	struct task_struct *t = ktest_thread_run_held(idle_until_stopped, nullptr, "ktest-pid");
	KASSERT_TRUE(!IS_ERR(t));
	int nr = t->pid;
	KEXPECT_GT(nr, 1);
	struct pid *pid = get_task_pid(t, PIDTYPE_PID);
	KEXPECT_EQ(pid_nr(pid), nr);
	KEXPECT_EQ(get_task_pid(t, PIDTYPE_TGID), pid);
	put_pid(pid);
	rcu_read_lock();
	KEXPECT_EQ(find_task_by_vpid(nr), t);
	KEXPECT_EQ(pid_task(find_vpid(nr), PIDTYPE_TGID), t);
	rcu_read_unlock();
	KEXPECT_EQ(task_pid_vnr(t), nr);
	KEXPECT_EQ(task_active_pid_ns(t), &init_pid_ns);
	// Its own credentials, not the initial set.
	KEXPECT_NE(t->cred, &init_cred);
	KEXPECT_EQ(t->cred, t->real_cred);

	KEXPECT_EQ(kthread_stop(t), 0);
	// The number is free again once the thread is gone.
	rcu_read_lock();
	KEXPECT_EQ(find_pid_ns(nr, &init_pid_ns), nullptr);
	rcu_read_unlock();
	KEXPECT_EQ(pid_task(pid, PIDTYPE_PID), nullptr);
	put_pid(pid);
	put_task_struct(t);
}
