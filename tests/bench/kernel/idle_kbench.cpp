/*
 * Wake from idle: a FIFO 90 thread sleeps to an absolute time on a hard
 * high-resolution timer while nothing else runs, so the CPU waits in its
 * idle routine; per wake, the (virtual) nanoseconds from the timer's expiry,
 * when its interrupt is raised, to the thread's first instruction. Default
 * idle beside polling idle ("nohlt", switched on here for the case).
 */
#include "kbench.h"
#include <telvo/sched.h>
#include <telvo/kthread.h>
#include <telvo/sched/syscalls.h>
#include <telvo/sched/idle.h>
#include <telvo/err.h>
#include <telvo/hrtimer.h>
#include <telvo/timekeeping.h>
#include <telvo/completion.h>
#include <telvo/printk.h>

namespace {

struct {
	unsigned long rounds;
	s64 sum, worst;
	struct completion done;
} idle_wake;

int idle_sleeper(void *unused)
{
	(void)unused;
	for (unsigned long i = 0; i < idle_wake.rounds; i++) {
		// Far enough ahead that the waker is asleep and the CPU idles;
		// from now, so that a slow round does not make the next late.
		ktime_t next = ktime_get() + 200 * NSEC_PER_USEC;

		set_current_state(TASK_STATE_UNINTERRUPTIBLE);
		(void)schedule_hrtimeout(&next, HRTIMER_MODE_ABS_HARD);
		s64 late = ktime_get() - next;
		idle_wake.sum += late;
		if (late > idle_wake.worst)
			idle_wake.worst = late;
	}
	complete(&idle_wake.done);
	return 0;
}

void wake_from_idle(struct kbench *b, const char *name)
{
	struct sched_param sp = { .sched_priority = 90 };

	idle_wake.rounds = b->ops;
	idle_wake.sum = 0;
	idle_wake.worst = 0;
	init_completion(&idle_wake.done);
	struct task_struct *t = kthread_create(idle_sleeper, nullptr, "kbench-idle");
	if (IS_ERR(t))
		return;
	(void)sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
	wake_up_process(t);
	wait_for_completion(&idle_wake.done);
	pr_info("kbench: # %s avg %lld max %lld\n", name, (long long)(idle_wake.sum / (s64)(b->ops ? b->ops : 1)),
		(long long)idle_wake.worst);
	b->cycles = (u32)idle_wake.sum;
}

} // namespace

// Per wake, in nanoseconds: the default idle routine.
KBENCH_FLOOR(wake_from_idle_ns, 0, 200)
{
	wake_from_idle(b, "wake_from_idle_ns");
}

// The same with the CPU polling in idle, as with "nohlt".
KBENCH(wake_from_idle_nohlt_ns, wake_from_idle_ns, 0, 200)
{
	cpu_idle_poll_ctrl(true);
	wake_from_idle(b, "wake_from_idle_nohlt_ns");
	cpu_idle_poll_ctrl(false);
}
