// Sending signals to real threads: the wake-up of a sleeper, and forced
// signals that the target blocks or ignores.
#include "ktest.h"
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/signal.h>

static struct completion sleeper_ready;
static volatile bool sleeper_saw_kill;

// Sleeps interruptibly until a fatal signal arrives or it is stopped.
static int sleeper(void *arg)
{
	(void)arg;
	complete(&sleeper_ready);
	while (!kthread_should_stop()) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (fatal_signal_pending(current)) {
			__set_current_state(TASK_STATE_RUNNING);
			sleeper_saw_kill = true;
			// Nothing more to wait for: spin politely until stopped.
			while (!kthread_should_stop())
				schedule_timeout_uninterruptible(1);
			break;
		}
		schedule();
	}
	__set_current_state(TASK_STATE_RUNNING);
	return 0;
}

KTEST(signal, kill_wakes_an_interruptible_sleeper)
{
	init_completion(&sleeper_ready);
	sleeper_saw_kill = false;
	struct task_struct *k = kthread_run(sleeper, nullptr, "ktest-sleeper");
	KASSERT_TRUE(!IS_ERR(k));
	wait_for_completion(&sleeper_ready);
	KEXPECT_EQ(send_sig(SIGKILL, k, 1), 0);
	KEXPECT_TRUE(sigismember(&k->pending.signal, SIGKILL));
	for (int i = 0; i < 1000 && !sleeper_saw_kill; i++)
		schedule_timeout_uninterruptible(1);
	KEXPECT_TRUE(sleeper_saw_kill);
	// The whole process is on its way out: nothing else is taken.
	KEXPECT_TRUE(k->signal->flags & SIGNAL_GROUP_EXIT);
	KEXPECT_EQ(send_sig(SIGUSR1, k, 1), 0);
	KEXPECT_FALSE(sigismember(&k->pending.signal, SIGUSR1));
	kthread_stop(k);
}

KTEST(signal, forced_signal_unblocks_and_resets)
{
	init_completion(&sleeper_ready);
	struct task_struct *k = kthread_create(sleeper, nullptr, "ktest-forced");
	KASSERT_TRUE(!IS_ERR(k));
	// Not yet running: its table and mask are the test's to set.
	k->sighand->action[SIGSEGV - 1].sa.sa_handler = SIG_IGN;
	sigaddset(&k->blocked, SIGBUS);
	struct kernel_siginfo info = {};
	info.si_signo = SIGSEGV;
	info.si_code = SEGV_MAPERR;
	KEXPECT_EQ(force_sig_info_to_task(&info, k, HANDLER_CURRENT), 0);
	KEXPECT_TRUE(k->sighand->action[SIGSEGV - 1].sa.sa_handler == SIG_DFL);
	KEXPECT_TRUE(sigismember(&k->pending.signal, SIGSEGV));
	info.si_signo = SIGBUS;
	info.si_code = BUS_ADRERR;
	KEXPECT_EQ(force_sig_info_to_task(&info, k, HANDLER_CURRENT), 0);
	KEXPECT_FALSE(sigismember(&k->blocked, SIGBUS));
	KEXPECT_TRUE(sigismember(&k->pending.signal, SIGBUS));
	// The core-dump class is left to the thread: no group exit.
	KEXPECT_FALSE(k->signal->flags & SIGNAL_GROUP_EXIT);
	flush_signals(k);
	KEXPECT_TRUE(sigisemptyset(&k->pending.signal));
	kthread_stop(k);
}
