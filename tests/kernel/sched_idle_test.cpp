// The boot CPU's idle task, the idle controls, task state lines and the
// scheduler's boot options and statistics switch.
#include "ktest.h"
#include "ktest_oops.h"
#include <telvo/sched.h>
#include <telvo/sched/idle.h>
#include <telvo/sched/task.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/sysctl.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/cpumask.h>
#include <telvo/init.h>
#include "kernel/sched/sched.h"
#include <telvo/sched/cpufreq.h>
#include <telvo/sched_clock.h>

extern "C" {
extern int sched_clock_running;
extern char __start_cpuidle_text[], __stop_cpuidle_text[];
int cpu_idle_poll_setup(char *str);
int cpu_idle_nopoll_setup(char *str);
}

KTEST(sched_idle, boot_cpu_runs_swapper_in_the_idle_class)
{
	struct rq *rq = cpu_rq(0);
	struct task_struct *idle = rq->idle;

	KASSERT_TRUE(idle != nullptr);
	KEXPECT_STREQ(idle->comm, "swapper/0");
	KEXPECT_TRUE(idle->sched_class == &idle_sched_class);
	// The suites run on the boot thread, which is that idle task.
	KEXPECT_TRUE(rq->curr == idle);
	KEXPECT_TRUE(current == idle);
	KEXPECT_EQ(idle->on_rq, ONRQ_QUEUED);
	KEXPECT_EQ(idle->nr_cpus_allowed, 1);
	KEXPECT_EQ(cpumask_weight(&idle->cpus_mask), 1u);
	KEXPECT_TRUE(cpumask_test_cpu(0, &idle->cpus_mask));
	KEXPECT_EQ(task_cpu(idle), 0u);
	KEXPECT_TRUE(idle->flags & TASKF_KTHREAD);
	KEXPECT_EQ(scheduler_running, 1);
	// The boot CPU left push mode.
	KEXPECT_TRUE(rq->balance_callback != &balance_push_callback);
	KEXPECT_TRUE(sched_smp_initialized);
}

// The idle class has a yield: the suites' thread is the idle task.
KTEST(sched_idle, idle_task_yields)
{
	KASSERT_TRUE(current == this_rq()->idle);
	KEXPECT_EQ(sched_yield(), 0L);
	KEXPECT_TRUE(current->sched_class == &idle_sched_class);
}

// The options given at boot, when the command line carries them.
KTEST(sched_idle, boot_command_line_options)
{
	if (strstr(saved_command_line, "nohlt"))
		KEXPECT_EQ(cpu_idle_force_poll, 1);
	else
		KEXPECT_EQ(cpu_idle_force_poll, 0);
	if (strstr(saved_command_line, "schedstats=enable"))
		KEXPECT_TRUE(schedstat_enabled());
	if (strstr(saved_command_line, "resched_latency_warn_ms=0x20"))
		KEXPECT_EQ(sysctl_resched_latency_warn_ms, 32u);
	if (strstr(saved_command_line, "sched_thermal_decay_shift=3"))
		KEXPECT_EQ(sched_thermal_decay_shift, 3);
}

KTEST(sched_idle, poll_control_nests)
{
	int saved = cpu_idle_force_poll;
	cpu_idle_force_poll = 0;

	cpu_idle_poll_ctrl(true);
	cpu_idle_poll_ctrl(true);
	KEXPECT_EQ(cpu_idle_force_poll, 2);
	cpu_idle_poll_ctrl(false);
	KEXPECT_EQ(cpu_idle_force_poll, 1);
	cpu_idle_poll_ctrl(false);
	KEXPECT_EQ(cpu_idle_force_poll, 0);
	u64 start = log_next_seq();
	cpu_idle_poll_ctrl(false);
	KEXPECT_EQ(cpu_idle_force_poll, -1);
	KEXPECT_TRUE(log_has_from(start, "cut here"));

	// "nohlt" polls, "hlt" waits; both take any value.
	char arg[] = "whatever";
	KEXPECT_EQ(cpu_idle_poll_setup(arg), 1);
	KEXPECT_EQ(cpu_idle_force_poll, 1);
	KEXPECT_EQ(cpu_idle_nopoll_setup(arg), 1);
	KEXPECT_EQ(cpu_idle_force_poll, 0);
	cpu_idle_force_poll = saved;
}

KTEST(sched_idle, idle_text_bounds)
{
	KEXPECT_LT((unsigned long)__start_cpuidle_text, (unsigned long)__stop_cpuidle_text);
	KEXPECT_TRUE(cpu_in_idle((unsigned long)__start_cpuidle_text));
	KEXPECT_TRUE(cpu_in_idle((unsigned long)&cpu_idle_poll));
	KEXPECT_TRUE(cpu_in_idle((unsigned long)&default_idle_call));
	KEXPECT_TRUE(cpu_in_idle((unsigned long)__stop_cpuidle_text - 4));
	KEXPECT_FALSE(cpu_in_idle((unsigned long)__stop_cpuidle_text));
	KEXPECT_FALSE(cpu_in_idle((unsigned long)&do_idle));
}

namespace {
struct task_struct fake_task;

void fake_task_init(const char *name, unsigned int state)
{
	memset(&fake_task, 0, sizeof(fake_task));
	strcpy(fake_task.comm, name);
	fake_task.__state = state;
	fake_task.pid = 4242;
	fake_task.real_parent = &init_task;
	// Printed only while it has a stack.
	fake_task.stack = &fake_task;
}
} // namespace

KTEST(sched_idle, task_state_lines)
{
	const struct {
		unsigned int state;
		char letter;
		const char *line;
	} rows[] = {
		{ TASK_STATE_RUNNING, 'R', "task:ktest-show      state:R  running task     stack:0     pid:4242  ppid:0      flags:" },
		{ TASK_STATE_INTERRUPTIBLE, 'S', "task:ktest-show      state:S stack:0     pid:4242  ppid:0      flags:" },
		{ TASK_STATE_UNINTERRUPTIBLE, 'D', "state:D stack:0" },
		{ TASK_STATE_IDLE, 'I', "state:I stack:0" },
		{ TASK_RTLOCK_WAIT, 'D', "state:D stack:0" },
		{ TASK_STATE_INTERRUPTIBLE | TASK_STATE_FROZEN, 'D', "state:D stack:0" },
		{ TASK_STATE_STOPPED, 'T', "state:T" },
		{ TASK_STATE_PARKED, 'P', "state:P" },
	};
	for (auto &r : rows) {
		fake_task_init("ktest-show", r.state);
		KEXPECT_EQ(task_state_to_char(&fake_task), r.letter);
		u64 start = log_next_seq();
		sched_show_task(&fake_task);
		KEXPECT_TRUE(log_has_from(start, r.line));
		KEXPECT_TRUE(log_has_from(start, "flags:0x00000000"));
	}
	// A zombie reports through its exit state.
	fake_task_init("ktest-show", TASK_STATE_DEAD);
	fake_task.exit_state = EXIT_STATE_ZOMBIE;
	KEXPECT_EQ(task_state_to_char(&fake_task), 'Z');
	// Without a stack nothing is printed.
	fake_task.stack = nullptr;
	u64 start = log_next_seq();
	sched_show_task(&fake_task);
	KEXPECT_FALSE(log_has_from(start, "task:ktest-show"));
}

KTEST(sched_idle, state_filter_leaves_idle_sleeps_out)
{
	const struct {
		unsigned int state, filter;
		bool shown;
	} rows[] = {
		{ TASK_STATE_UNINTERRUPTIBLE, TASK_STATE_UNINTERRUPTIBLE, true },
		{ TASK_STATE_IDLE, TASK_STATE_UNINTERRUPTIBLE, false },
		{ TASK_STATE_IDLE, TASK_STATE_NOLOAD, true },
		{ TASK_STATE_INTERRUPTIBLE, TASK_STATE_UNINTERRUPTIBLE, false },
		{ TASK_STATE_INTERRUPTIBLE, 0, true },
	};
	for (auto &r : rows) {
		fake_task_init("ktest-filter", r.state);
		INIT_LIST_HEAD(&fake_task.tasks);
		list_add_tail_rcu(&fake_task.tasks, &init_task.tasks);
		u64 start = log_next_seq();
		show_state_filter(r.filter);
		list_del_rcu(&fake_task.tasks);
		synchronize_rcu();
		KEXPECT_EQ(log_has_from(start, "task:ktest-filter"), r.shown);
	}
}

KTEST(sched_idle, boot_options)
{
	char enable[] = "enable", disable[] = "disable", bad[] = "sometimes";
	int saved = sched_schedstats;

	KEXPECT_EQ(setup_schedstats(enable), 1);
	KEXPECT_TRUE(schedstat_enabled());
	KEXPECT_EQ(setup_schedstats(disable), 1);
	KEXPECT_FALSE(schedstat_enabled());
	u64 start = log_next_seq();
	KEXPECT_EQ(setup_schedstats(bad), 0);
	KEXPECT_TRUE(log_has_from(start, "Unable to parse schedstats="));
	KEXPECT_FALSE(schedstat_enabled());
	KEXPECT_EQ(setup_schedstats(nullptr), 0);

	unsigned int saved_ms = sysctl_resched_latency_warn_ms;
	char hex[] = "0x20", word[] = "soon";
	sysctl_resched_latency_warn_ms = 100;
	KEXPECT_EQ(setup_resched_latency_warn_ms(hex), 1);
	KEXPECT_EQ(sysctl_resched_latency_warn_ms, 32u);
	sysctl_resched_latency_warn_ms = 100;
	start = log_next_seq();
	KEXPECT_EQ(setup_resched_latency_warn_ms(word), 1);
	KEXPECT_TRUE(log_has_from(start, "Unable to set resched_latency_warn_ms"));
	KEXPECT_EQ(sysctl_resched_latency_warn_ms, 100u);
	sysctl_resched_latency_warn_ms = saved_ms;

	char big[] = "20", neg[] = "-1", junk[] = "x";
	int saved_shift = sched_thermal_decay_shift;
	setup_sched_thermal_decay_shift(big);
	KEXPECT_EQ(sched_thermal_decay_shift, 10);
	setup_sched_thermal_decay_shift(neg);
	KEXPECT_EQ(sched_thermal_decay_shift, 0);
	start = log_next_seq();
	KEXPECT_EQ(setup_sched_thermal_decay_shift(junk), 1);
	KEXPECT_TRUE(log_has_from(start, "Unable to set scheduler thermal pressure decay shift parameter"));
	sched_thermal_decay_shift = saved_shift;
	sched_schedstats = saved;
}

KTEST(sched_idle, schedstats_sysctl)
{
	struct ctl_table table = { "sched_schedstats", nullptr, sizeof(int), 0644, sysctl_schedstats, nullptr, nullptr };
	static int zero = 0, one = 1;
	table.extra1 = &zero;
	table.extra2 = &one;
	int saved = sched_schedstats;
	char buf[8];
	size_t len;
	loff_t pos;

	// Out of range.
	strcpy(buf, "2");
	len = 1, pos = 0;
	KEXPECT_EQ(sysctl_schedstats(&table, 1, buf, &len, &pos), -EINVAL);
	strcpy(buf, "1");
	len = 1, pos = 0;
	KEXPECT_EQ(sysctl_schedstats(&table, 1, buf, &len, &pos), 0);
	KEXPECT_TRUE(schedstat_enabled());
	len = sizeof(buf), pos = 0;
	KEXPECT_EQ(sysctl_schedstats(&table, 0, buf, &len, &pos), 0);
	KEXPECT_EQ(buf[0], '1');

	// Without the administration capability a write is refused.
	struct cred *cred = const_cast<struct cred *>(current_cred());
	kernel_cap_t caps = cred->cap_effective;
	cap_lower(&cred->cap_effective, CAP_SYS_ADMIN);
	strcpy(buf, "0");
	len = 1, pos = 0;
	KEXPECT_EQ(sysctl_schedstats(&table, 1, buf, &len, &pos), -EPERM);
	cred->cap_effective = caps;
	KEXPECT_TRUE(schedstat_enabled());
	sched_schedstats = saved;
}

KTEST(sched_idle, clock_and_frequency_hook)
{
	// Started by start-up: every CPU reads the one clock from now on.
	KEXPECT_EQ(sched_clock_running, 1);
	u64 before = sched_clock();
	KEXPECT_GE(sched_clock_cpu(0), before);
	KEXPECT_GE(sched_clock_cpu(1), before);
	KEXPECT_GE(running_clock(), before);
}

namespace {
int hook_calls;
void hook_fn(struct update_util_data *data, u64 time, unsigned int flags) { hook_calls++; }
} // namespace

KTEST(sched_idle, frequency_hook_slots)
{
	struct update_util_data a = {}, b = {};

	KEXPECT_TRUE(cpufreq_update_util_slot(1) == nullptr);
	cpufreq_add_update_util_hook(1, &a, hook_fn);
	KEXPECT_TRUE(cpufreq_update_util_slot(1) == &a);
	KEXPECT_TRUE(a.func == hook_fn);
	// A second governor on the same CPU is refused; the first stays.
	u64 start = log_next_seq();
	cpufreq_add_update_util_hook(1, &b, hook_fn);
	KEXPECT_TRUE(log_has_from(start, "cut here"));
	KEXPECT_TRUE(cpufreq_update_util_slot(1) == &a);
	cpufreq_add_update_util_hook(2, nullptr, hook_fn);
	KEXPECT_TRUE(cpufreq_update_util_slot(2) == nullptr);
	cpufreq_remove_update_util_hook(1);
	KEXPECT_TRUE(cpufreq_update_util_slot(1) == nullptr);
}
