// Task exit and waiting for children, with kernel-mode children of the
// suite thread.
#include "ktest.h"
#include "ktest_user.h"
// sigchld_default: the suite thread, which ignores SIGCHLD, waits for its children.
#include "ktest_exec.h"
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/signal.h>
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/completion.h>
#include <telvo/delay.h>
#include <telvo/errno.h>
#include <telvo/kernel.h>
#include <telvo/syscalls.h>
#include <telvo/waitflags.h>
#include <telvo/kthread.h>
#include <telvo/err.h>

namespace {

enum how { EXIT_CALL, EXIT_GROUP_CALL, GROUP_EXIT, PLAIN_EXIT };

struct child_plan {
	enum how how;
	long code;
	// Waited for before ending, when set.
	struct completion *go;
	struct completion *started;
	// A grandchild's pid goes here (the orphan case).
	int *grandchild;
	struct completion *grandchild_go;
};

__noreturn void end_as_planned(struct child_plan *plan)
{
	switch (plan->how) {
	case EXIT_CALL:
		(void)sys_exit((int)plan->code);
		break;
	case EXIT_GROUP_CALL:
		(void)sys_exit_group((int)plan->code);
		break;
	case GROUP_EXIT:
		do_group_exit((int)plan->code);
	case PLAIN_EXIT:
		break;
	}
	do_exit(plan->code);
}

int grandchild_fn(void *arg)
{
	struct child_plan *plan = (struct child_plan *)arg;

	wait_for_completion(plan->grandchild_go);
	do_exit(0x700);
}

int child_fn(void *arg)
{
	struct child_plan *plan = (struct child_plan *)arg;

	if (plan->grandchild)
		*plan->grandchild = kernel_thread(grandchild_fn, plan, SIGCHLD);
	if (plan->started)
		complete(plan->started);
	if (plan->go)
		wait_for_completion(plan->go);
	end_as_planned(plan);
}

// The exit calls keep the low byte of their argument, shifted.
KTEST(exit, status_words_of_the_exit_paths)
{
	static const struct {
		enum how how;
		long code;
		int status;
	} rows[] = {
		{ EXIT_CALL, 256, 0 },	       { EXIT_CALL, 3, 0x300 },	     { EXIT_GROUP_CALL, -1, 0xff00 },
		{ EXIT_GROUP_CALL, 0x1ff, 0xff00 }, { GROUP_EXIT, SIGKILL, 9 }, { PLAIN_EXIT, 0x8b, 0x8b },
	};
	sigchld_default dfl;

	for (const auto &row : rows) {
		struct child_plan plan = { row.how, row.code, nullptr, nullptr, nullptr, nullptr };
		int pid = kernel_thread(child_fn, &plan, SIGCHLD);
		KASSERT_TRUE(pid > 0);
		int status = -1;
		KEXPECT_EQ(kernel_wait(pid, &status), (long)pid);
		// kernel_wait stores only a non-zero word.
		KEXPECT_EQ(status, row.status ? row.status : -1);
	}
}

KTEST(exit, waitid_reports_the_cause_and_nohang_sees_a_running_child)
{
	sigchld_default dfl;
	struct completion go, started;
	init_completion(&go);
	init_completion(&started);
	struct child_plan plan = { EXIT_CALL, 5, &go, &started, nullptr, nullptr };
	int pid = kernel_thread(child_fn, &plan, SIGCHLD);
	KASSERT_TRUE(pid > 0);
	wait_for_completion(&started);

	struct waitid_info info = { -1, 1, -1, -1 };
	KEXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG, nullptr), 0L);
	KEXPECT_EQ(info.pid, -1);
	complete(&go);
	// Reported without being consumed, then consumed once.
	KEXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED | WNOWAIT, nullptr), (long)pid);
	KEXPECT_EQ(info.cause, CLD_EXITED);
	KEXPECT_EQ(info.status, 5);
	KEXPECT_EQ(info.pid, pid);
	KEXPECT_EQ(info.uid, 0U);
	info = { -1, 1, -1, -1 };
	KEXPECT_EQ(kernel_waitid(P_ALL, 0, &info, WEXITED | WNOWAIT, nullptr) > 0, true);
	KEXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED, nullptr), (long)pid);
	KEXPECT_EQ(info.status, 5);
	KEXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG, nullptr), (long)-ECHILD);
}

KTEST(exit, killed_and_dumped_causes)
{
	static const struct {
		long code;
		int cause, status;
	} rows[] = { { SIGKILL, CLD_KILLED, SIGKILL }, { 0x80 | SIGSEGV, CLD_DUMPED, SIGSEGV }, { 0x4200, CLD_EXITED, 0x42 } };
	sigchld_default dfl;

	for (const auto &row : rows) {
		struct child_plan plan = { PLAIN_EXIT, row.code, nullptr, nullptr, nullptr, nullptr };
		int pid = kernel_thread(child_fn, &plan, SIGCHLD);
		KASSERT_TRUE(pid > 0);
		struct waitid_info info = {};
		KEXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED, nullptr), (long)pid);
		KEXPECT_EQ(info.cause, row.cause);
		KEXPECT_EQ(info.status, row.status);
	}
}

KTEST(exit, refused_options_and_ids)
{
	static const struct {
		bool waitid;
		int which;
		pid_t pid;
		int options;
		long ret;
	} rows[] = {
		{ false, 0, -1, WNOWAIT, -EINVAL },
		{ false, 0, -1, WEXITED, -EINVAL },
		{ false, 0, -1, 0x10, -EINVAL },
		{ false, 0, INT_MIN, 0, -ESRCH },
		{ true, P_ALL, 0, WNOHANG, -EINVAL },
		{ true, P_ALL, 0, WEXITED | 0x10, -EINVAL },
		{ true, P_PID, 0, WEXITED, -EINVAL },
		{ true, P_PID, -3, WEXITED, -EINVAL },
		{ true, P_PGID, -1, WEXITED, -EINVAL },
		{ true, P_PIDFD, -1, WEXITED, -EINVAL },
		{ true, 4, 1, WEXITED, -EINVAL },
		// No such process: nothing to wait for.
		{ true, P_PID, 0x7ffe, WEXITED, -ECHILD },
		{ false, 0, 0x7ffe, 0, -ECHILD },
	};

	for (const auto &row : rows) {
		struct waitid_info info = {};
		long ret = row.waitid ? kernel_waitid(row.which, row.pid, &info, row.options, nullptr) :
					kernel_wait4(row.pid, nullptr, row.options, nullptr);
		if (ret != row.ret)
			ktest_fail(test, __FILE__, __LINE__, "%s which %d pid %d options %#x: %ld, expected %ld",
				   row.waitid ? "waitid" : "wait4", row.which, row.pid, row.options, ret, row.ret);
	}
}

KTEST(exit, a_task_that_is_not_a_child_gives_echild)
{
	// kthreadd's threads are its children, not the suite thread's.
	struct task_struct *k = ktest_thread_run_held(
		[](void *) -> int {
			// Woken by kthread_stop: no timer needed (some machines have no tick).
			for (;;) {
				set_current_state(TASK_STATE_INTERRUPTIBLE);
				if (kthread_should_stop())
					break;
				schedule();
			}
			__set_current_state(TASK_STATE_RUNNING);
			return 0;
		},
		nullptr, "ktest-notchild");
	KASSERT_TRUE(!IS_ERR(k));
	KEXPECT_EQ(kernel_wait(task_pid_nr(k), nullptr), (long)-ECHILD);
	kthread_stop(k);
	put_task_struct(k);
}

// Children with another exit signal are found only with __WCLONE or __WALL.
KTEST(exit, clone_children_need_the_clone_option)
{
	sigchld_default dfl;
	// Blocked, so that its default action does not end the suite thread.
	sigset_t saved = current->blocked, one = {};
	sigaddset(&one, SIGUSR1);
	spin_lock_irq(&current->sighand->siglock);
	sigaddset(&current->blocked, SIGUSR1);
	spin_unlock_irq(&current->sighand->siglock);

	struct child_plan plan = { PLAIN_EXIT, 0x100, nullptr, nullptr, nullptr, nullptr };
	int pid = kernel_thread(child_fn, &plan, SIGUSR1);
	if (pid > 0) {
		struct waitid_info info = {};
		KEXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG, nullptr), (long)-ECHILD);
		KEXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED | __WCLONE, nullptr), (long)pid);
		KEXPECT_EQ(info.status, 1);
		// The parent received the child's own exit signal.
		KEXPECT_TRUE(sigismember(&current->signal->shared_pending.signal, SIGUSR1));
	}
	spin_lock_irq(&current->sighand->siglock);
	flush_sigqueue_mask(&one, &current->signal->shared_pending);
	current->blocked = saved;
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);
	KEXPECT_TRUE(pid > 0);
}

// A parent that ignores SIGCHLD never sees a zombie.
KTEST(exit, ignored_sigchld_reaps_at_once)
{
	KASSERT_TRUE(current->sighand->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN);
	struct child_plan plan = { EXIT_CALL, 1, nullptr, nullptr, nullptr, nullptr };
	int pid = kernel_thread(child_fn, &plan, SIGCHLD);
	KASSERT_TRUE(pid > 0);
	// Gone by itself (perhaps already).
	struct pid *p = find_get_pid(pid);
	for (int i = 0; p && i < 1000000 && pid_has_task(p, PIDTYPE_PID); i++)
		yield();
	KEXPECT_TRUE(!p || !pid_has_task(p, PIDTYPE_PID));
	put_pid(p);
	KEXPECT_EQ(kernel_wait(pid, nullptr), (long)-ECHILD);
}

// A child's children go to the reaper when it exits, and can be waited for there.
KTEST(exit, orphans_go_to_the_reaper)
{
	sigchld_default dfl;
	struct completion grandchild_go;
	init_completion(&grandchild_go);
	int grandchild = 0;
	struct child_plan plan = { EXIT_CALL, 0, nullptr, nullptr, &grandchild, &grandchild_go };
	int pid = kernel_thread(child_fn, &plan, SIGCHLD);
	KASSERT_TRUE(pid > 0);
	KEXPECT_EQ(kernel_wait(pid, nullptr), (long)pid);
	KASSERT_TRUE(grandchild > 0);
	rcu_read_lock();
	struct task_struct *g = find_task_by_vpid(grandchild);
	KEXPECT_TRUE(g && g->real_parent == task_active_pid_ns(current)->child_reaper && g->parent == g->real_parent);
	rcu_read_unlock();
	struct pid *gp = find_get_pid(grandchild);
	complete(&grandchild_go);
	int status = 0;
	if (task_active_pid_ns(current)->child_reaper == current) {
		KEXPECT_EQ(kernel_wait(grandchild, &status), (long)grandchild);
		KEXPECT_EQ(status, 0x700);
	}
	// The grandchild still uses plan and grandchild_go from this frame
	// until it is gone.
	while (gp && pid_has_task(gp, PIDTYPE_PID))
		msleep(1);
	put_pid(gp);
}

// A bad status or info pointer is refused before anything is reaped.
KTEST(exit, bad_pointers_fail_without_reaping)
{
	sigchld_default dfl;
	user_pages up;
	KASSERT_TRUE(up.map(1));
	struct child_plan plan = { EXIT_CALL, 7, nullptr, nullptr, nullptr, nullptr };
	int pid = kernel_thread(child_fn, &plan, SIGCHLD);
	KASSERT_TRUE(pid > 0);
	int __user *bad = (int __user *)(user_pages::base + PAGE_SIZE);
	int __user *good = (int __user *)user_pages::base;

	KEXPECT_EQ(sys_wait4(pid, bad, 0, nullptr), (long)-EFAULT);
	KEXPECT_EQ(sys_waitid(P_PID, pid, (struct siginfo __user *)bad, WEXITED, nullptr), (long)-EFAULT);
	KEXPECT_EQ(sys_wait4(pid, nullptr, 0, (struct rusage __user *)bad), (long)-EFAULT);
	// Still there: the status is reported whole.
	KEXPECT_EQ(sys_waitid(P_PID, pid, (struct siginfo __user *)good, WEXITED | WNOWAIT, nullptr), 0L);
	const s32 *words = (const s32 *)up.alias(user_pages::base);
	KEXPECT_EQ(words[0], SIGCHLD);
	KEXPECT_EQ(words[1], 0);
	KEXPECT_EQ(words[2], CLD_EXITED);
	KEXPECT_EQ(words[3], pid);
	KEXPECT_EQ(words[5], 7);
	KEXPECT_EQ(sys_wait4(pid, good, 0, nullptr), (long)pid);
	KEXPECT_EQ(*(const s32 *)up.alias(user_pages::base), 0x700);
	// Reaped: nothing is left to wait for.
	KEXPECT_EQ(sys_waitid(P_PID, pid, (struct siginfo __user *)good, WEXITED | WNOHANG, nullptr),
		   (long)-ECHILD);
}

} // namespace
