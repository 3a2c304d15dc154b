// The fake architecture of the scheduler core's host test (fake_arch.h).
#include <atomic>
#include "host_names.h"
#include "fake_arch.h"
#include <telvo/cred.h>
#include <telvo/pid.h>
#include <telvo/sched.h>
#include <telvo/smp.h>
#include "kernel/sched/sched.h"

namespace {
thread_local struct task_struct *fake_current;
thread_local struct task_struct own_task;
std::atomic<u64> fake_clock;
std::atomic<unsigned int> ipis[NR_CPUS];
std::atomic<unsigned int> switches;
} // namespace

void fake_set_current(struct task_struct *p) { fake_current = p; }
void fake_set_clock(u64 ns) { fake_clock = ns; }
unsigned int fake_ipis(int cpu) { return ipis[cpu]; }
void fake_reset_ipis()
{
	for (auto &i : ipis)
		i = 0;
	switches = 0;
}
unsigned int fake_switches() { return switches; }

extern "C" {
// A thread that plays no task yet plays one of its own.
struct task_struct *get_current(void)
{
	if (!fake_current) {
		own_task.pid = -1;
		raw_spin_lock_init(&own_task.pi_lock);
		own_task.cpus_ptr = &own_task.cpus_mask;
		own_task.cred = own_task.real_cred = &init_cred;
		own_task.thread_pid = &init_struct_pid;
		fake_current = &own_task;
	}
	return fake_current;
}

// The caller carries on as next: only the current-task pointer moves.
struct task_struct *__switch_to(struct task_struct *prev, struct thread_info *prev_ti, struct thread_info *next_ti)
{
	(void)prev_ti;
	fake_current = container_of(next_ti, struct task_struct, thread_info);
	switches++;
	return prev;
}

// The played tasks share no user address space.
void check_and_switch_context(struct mm_struct *mm, struct task_struct *tsk)
{
	(void)mm;
	(void)tsk;
}

u64 sched_clock_cpu(int cpu)
{
	(void)cpu;
	return fake_clock;
}

void smp_send_reschedule(int cpu) { ipis[cpu]++; }
}
