// Weak stand-ins for the timers in the host library: the timer tests link
// the real timer wheel, high-resolution timers and dynamic tick in their own
// program; the other tests sleep in real time (sched_host) and tick nowhere.
#include <telvo/timer.h>
#include <telvo/hrtimer.h>
#include <telvo/tick.h>
#include <telvo/delay.h>
#include <telvo/sched.h>
#include <telvo/jiffies.h>
#include <telvo/kernel_stat.h>
#include <telvo/errno.h>

extern "C" {
__attribute__((weak)) void update_process_times(int user_tick) {}
__attribute__((weak)) void hrtimers_resume_local(void) {}
__attribute__((weak)) void hrtimer_interrupt(struct clock_event_device *dev) {}
__attribute__((weak)) void tick_clock_notify(void) {}
__attribute__((weak)) void tick_oneshot_notify(void) {}
__attribute__((weak)) void clock_was_set(unsigned int bases) {}
__attribute__((weak)) void clock_was_set_delayed(void) {}
__attribute__((weak)) unsigned int hrtimer_resolution = 4000000;
__attribute__((weak)) void hrtimer_init(struct hrtimer *timer, clockid_t which_clock, enum hrtimer_mode mode)
{
	timer->function = nullptr;
}
// The scheduler clock's own program links the real ones.
__attribute__((weak)) int sched_clock_suspend(void) { return 0; }
__attribute__((weak)) void sched_clock_resume(void) {}
__attribute__((weak)) long do_no_restart_syscall(struct restart_block *parm) { return -EINTR; }
// No high-resolution timer ends a sleep here: it ends at once.
__attribute__((weak)) long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid)
{
	return 0;
}
// Nothing fires them here: such timers stay unqueued.
__attribute__((weak)) void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 range_ns,
						  const enum hrtimer_mode mode)
{
}
// Their hotplug steps: nothing per CPU to prepare here.
__attribute__((weak)) int hrtimers_prepare_cpu(unsigned int cpu) { return 0; }
__attribute__((weak)) int hrtimers_cpu_starting(unsigned int cpu) { return 0; }
__attribute__((weak)) int hrtimers_cpu_dying(unsigned int cpu) { return 0; }
__attribute__((weak)) int timers_prepare_cpu(unsigned int cpu) { return 0; }
__attribute__((weak)) int timers_dead_cpu(unsigned int cpu) { return 0; }
__attribute__((weak)) void msleep(unsigned int msecs)
{
	long t = (long)msecs_to_jiffies(msecs) + 1;

	while (t)
		t = schedule_timeout_uninterruptible(t);
}
__attribute__((weak)) long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_STATE_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}
__attribute__((weak)) long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_STATE_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}
__attribute__((weak)) long schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_STATE_KILLABLE);
	return schedule_timeout(timeout);
}
__attribute__((weak)) unsigned long msleep_interruptible(unsigned int msecs)
{
	msleep(msecs);
	return 0;
}
}

// The wheel's rounding, for the host library's users (vmstat).
extern "C" __attribute__((weak)) unsigned long round_jiffies_relative(unsigned long j)
{
	unsigned long j0 = jiffies, at = j0 + j, rem = at % HZ;

	at = rem < HZ / 4 ? at - rem : at - rem + HZ;
	return time_after(at, j0) ? at - j0 : j;
}

// The tick's scheduler work belongs to the scheduler core's own programs.
// Weak: those programs link the real ones.
extern "C" __attribute__((weak)) void account_process_tick(struct task_struct *p, int user_tick) {}
extern "C" __attribute__((weak)) void scheduler_tick(void) {}

// Host programs without the high-resolution timers have no timer to end
// the sleep: the caller only yields, and its loop tries again.
extern "C" __attribute__((weak)) int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode)
{
	__set_current_state(TASK_STATE_RUNNING);
	schedule();
	return 0;
}
