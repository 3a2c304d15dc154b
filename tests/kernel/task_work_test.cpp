/*
 * Task work on a real thread: a signal-mode add wakes the thread from an
 * interruptible sleep, and the thread runs the work itself.
 */
#include "ktest.h"
#include <telvo/kthread.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/task_work.h>
#include <telvo/err.h>

namespace {

struct sleeper {
	volatile bool asleep;
	volatile bool woke_early;
	volatile int ran;
	struct callback_head work;
};

// Sleeps interruptibly until a signal-like notice comes, then runs its work.
int sleep_for_work(void *data)
{
	auto *s = static_cast<struct sleeper *>(data);

	s->asleep = true;
	long left = schedule_timeout_interruptible(10 * 250);
	s->woke_early = left > 0;
	if (signal_pending(current)) {
		clear_thread_flag(TIF_NOTIFY_SIGNAL);
		task_work_run();
	}
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}

void count_run(struct callback_head *cb) { container_of(cb, struct sleeper, work)->ran++; }

} // namespace

KTEST(task_work, signal_mode_wakes_an_interruptible_sleeper)
{
	struct sleeper s = {};
	init_task_work(&s.work, count_run);
	struct task_struct *t = ktest_thread_run_held(sleep_for_work, &s, "ktest-twork");
	KASSERT_TRUE(!IS_ERR(t));
	for (int i = 0; i < 1000 && !(s.asleep && task_state(t) == TASK_STATE_INTERRUPTIBLE); i++)
		schedule_timeout_uninterruptible(1);
	KEXPECT_EQ(task_work_add(t, &s.work, TWA_SIGNAL), 0);
	for (int i = 0; i < 1000 && !s.ran; i++)
		schedule_timeout_uninterruptible(1);
	KEXPECT_TRUE(s.woke_early);
	KEXPECT_EQ(s.ran, 1);
	KEXPECT_EQ(kthread_stop(t), 0);
	put_task_struct(t);
}
