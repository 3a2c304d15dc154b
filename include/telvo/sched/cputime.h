#pragma once
// CPU time of tasks and thread groups: charging, reading and the split.
#include <telvo/types.h>

struct task_struct;
struct prev_cputime;
struct signal_struct;
struct vtime;

// The input of the user/system split.
struct task_cputime {
	u64 stime;
	u64 utime;
	unsigned long long sum_exec_runtime;
};

extern "C" {
// Empty history for a new task or thread group.
void prev_cputime_init(struct prev_cputime *prev);
// The task's user and system time; true when pending virtual time of a
// running task was added (the precise run time should then be refreshed).
bool task_cputime(struct task_struct *t, u64 *utime, u64 *stime);
u64 task_gtime(struct task_struct *t);
// The monotonic split of curr's precise run time, remembered in prev.
void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st);
void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);
void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times);
void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);
// Nanoseconds the task has run, the current slice included.
u64 task_sched_runtime(struct task_struct *p);

// Virtual-time boundaries on CPUs where context tracking is active.
void vtime_user_enter(struct task_struct *tsk);
void vtime_user_exit(struct task_struct *tsk);
void vtime_guest_enter(struct task_struct *tsk);
void vtime_guest_exit(struct task_struct *tsk);
void vtime_account_kernel(struct task_struct *tsk);
void vtime_account_idle(struct task_struct *tsk);
void vtime_task_switch_generic(struct task_struct *prev);
void vtime_init_idle(struct task_struct *t, int cpu);
u64 kcpustat_user_vtime(struct vtime *vtime);
}
