#pragma once
/*
 * The signal record shared by the threads of a process.
 * TODO: the shared pending set, the thread list, job control, timers and
 * accounting come with signals and exit; start-up and task release only
 * need the record's count and the resource limits.
 */
#include <telvo/types.h>
#include <telvo/refcount.h>
#include <telvo/seqlock.h>
#include <telvo/sched.h>

#define RLIMIT_NPROC 6
#define RLIMIT_SIGPENDING 11
#define RLIMIT_NICE 13
#define RLIMIT_RTPRIO 14
#define RLIMIT_RTTIME 15
#define RLIM_NLIMITS 16
#define RLIM_INFINITY (~0UL)

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};

struct pid;

struct signal_struct {
	// References from the tasks that use the record.
	refcount_t sigcnt;
	// The process's ids (thread-group, process-group, session; PIDTYPE_PID unused).
	struct pid *pids[PIDTYPE_MAX];
	struct rlimit rlim[RLIM_NLIMITS];
	// CPU time of the threads that exited, under stats_lock; the last
	// split the group reported.
	seqlock_t stats_lock;
	u64 utime;
	u64 stime;
	unsigned long long sum_sched_runtime;
	struct prev_cputime prev_cputime;
};

extern "C" {
extern struct signal_struct init_signals;
}

// The soft and hard limits of a task's process.
#define task_rlimit(task, limit) READ_ONCE((task)->signal->rlim[(limit)].rlim_cur)
#define task_rlimit_max(task, limit) READ_ONCE((task)->signal->rlim[(limit)].rlim_max)
