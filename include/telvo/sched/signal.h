#pragma once
/*
 * The signal record shared by the threads of a process, and the senders
 * that name a target by PID type.
 * TODO: the interval timers' expiry (it_real_fn) and the group CPU timers
 * come with POSIX timers.
 */
#include <telvo/types.h>
#include <telvo/refcount.h>
#include <telvo/seqlock.h>
#include <telvo/sched.h>
#include <telvo/pid.h>
#include <telvo/wait.h>
#include <telvo/hrtimer.h>
#include <telvo/mutex.h>
#include <telvo/rwsem.h>

#define RLIMIT_NPROC 6
#define RLIMIT_SIGPENDING 11
#define RLIMIT_NICE 13
#define RLIMIT_RTPRIO 14
#define RLIMIT_RTTIME 15
#define RLIMIT_CPU 0
#define RLIMIT_DATA 2
#define RLIMIT_STACK 3
#define RLIMIT_MEMLOCK 8
#define RLIMIT_AS 9
#define RLIM_NLIMITS 16
#define RLIM_INFINITY (~0UL)

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};

struct pid;

// flags of the signal record.
#define SIGNAL_STOP_STOPPED 0x00000001
#define SIGNAL_STOP_CONTINUED 0x00000002
#define SIGNAL_GROUP_EXIT 0x00000004
#define SIGNAL_CLD_STOPPED 0x00000010
#define SIGNAL_CLD_CONTINUED 0x00000020
#define SIGNAL_CLD_MASK (SIGNAL_CLD_STOPPED | SIGNAL_CLD_CONTINUED)
#define SIGNAL_UNKILLABLE 0x00000040
#define SIGNAL_STOP_MASK (SIGNAL_CLD_MASK | SIGNAL_STOP_STOPPED | SIGNAL_STOP_CONTINUED)

// Job-control bits of a task (under its siglock).
#define JOBCTL_STOP_SIGMASK 0xffffUL
#define JOBCTL_STOP_DEQUEUED (1UL << 16)
#define JOBCTL_STOP_PENDING (1UL << 17)
#define JOBCTL_STOP_CONSUME (1UL << 18)
#define JOBCTL_TRAP_STOP (1UL << 19)
#define JOBCTL_TRAP_NOTIFY (1UL << 20)
#define JOBCTL_TRAPPING (1UL << 21)
#define JOBCTL_LISTENING (1UL << 22)
#define JOBCTL_TRAP_FREEZE (1UL << 23)
#define JOBCTL_PTRACE_FROZEN (1UL << 24)
#define JOBCTL_STOPPED (1UL << 26)
#define JOBCTL_TRACED (1UL << 27)
#define JOBCTL_TRAP_MASK (JOBCTL_TRAP_STOP | JOBCTL_TRAP_NOTIFY)
#define JOBCTL_PENDING_MASK (JOBCTL_STOP_PENDING | JOBCTL_TRAP_MASK)
static_assert(JOBCTL_PENDING_MASK == 0x1a0000UL);

// si_code of the SIGCHLD records sent to a parent.
#define CLD_EXITED 1
#define CLD_KILLED 2
#define CLD_DUMPED 3
#define CLD_TRAPPED 4
#define CLD_STOPPED 5
#define CLD_CONTINUED 6

#define PT_SEIZED 0x10000

struct core_state;

struct cpu_itimer {
	u64 expires;
	u64 incr;
};

struct signal_struct {
	// References from the tasks that use the record.
	refcount_t sigcnt;
	// Threads still running, and threads linked on thread_head.
	atomic_t live;
	int nr_threads;
	int quick_threads;
	struct list_head thread_head;
	wait_queue_head_t wait_chldexit;
	// Where the last search for a receiver of a group signal stopped.
	struct task_struct *curr_target;
	struct sigpending shared_pending;
	// Forks in progress that collect signals sent to many processes.
	struct hlist_head multiprocess;
	int group_exit_code;
	int notify_count;
	struct task_struct *group_exec_task;
	int group_stop_count;
	unsigned int flags;
	struct core_state *core_state;
	struct list_head posix_timers;
	struct hrtimer real_timer;
	ktime_t it_real_incr;
	struct cpu_itimer it[2];
	// The process's ids (thread-group, process-group, session; PIDTYPE_PID unused).
	struct pid *pids[PIDTYPE_MAX];
	struct rlimit rlim[RLIM_NLIMITS];
	// Non-zero for a session leader.
	int leader;
	// The controlling terminal (a reference; under siglock), and the
	// foreground group remembered at its hangup for the leader's exit.
	struct tty_struct *tty;
	struct pid *tty_old_pgrp;
	// Usage of waited-for children and of threads that already exited,
	// under stats_lock; maxrss values in pages.
	u64 cutime;
	u64 cstime;
	unsigned long cnvcsw, cnivcsw, cmin_flt, cmaj_flt, cinblock, coublock, cmaxrss;
	unsigned long nvcsw, nivcsw, min_flt, maj_flt, inblock, oublock, maxrss;
	// CPU time of the threads that exited, under stats_lock; the last
	// split the group reported.
	seqlock_t stats_lock;
	u64 utime;
	u64 stime;
	unsigned long long sum_sched_runtime;
	struct prev_cputime prev_cputime;
	short oom_score_adj;
	short oom_score_adj_min;
	// Held by exec while it computes the new credentials, and by attach.
	struct mutex cred_guard_mutex;
	// Written by exec while it replaces the address space.
	struct rw_semaphore exec_update_lock;

	// Guest time and I/O of exited threads and reaped children (stats_lock).
	u64 gtime, cgtime;
	struct task_io_accounting ioac;
	// Orphans of descendants come here rather than to the reaper.
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
};

extern "C" {
extern struct signal_struct init_signals;

[[nodiscard]] int __send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t,
				       enum pid_type type, bool force);
[[nodiscard]] int send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t,
				     enum pid_type type);
void complete_signal(int sig, struct task_struct *p, enum pid_type type);
[[nodiscard]] int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p,
				   enum pid_type type);
[[nodiscard]] int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p,
				      enum pid_type type);
[[nodiscard]] int __kill_pgrp_info(int sig, struct kernel_siginfo *info, struct pid *pgrp);
int kill_pgrp(struct pid *pid, int sig, int priv);
[[nodiscard]] int kill_pid_info(int sig, struct kernel_siginfo *info, struct pid *pid);
int kill_pid(struct pid *pid, int sig, int priv);
[[nodiscard]] int kill_pid_usb_asyncio(int sig, int errno_val, sigval_t addr, struct pid *pid,
				       const struct cred *cred);
int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type);
void __cleanup_sighand(struct sighand_struct *sighand);
}

static inline void set_tsk_thread_flag(struct task_struct *t, int flag) { set_ti_thread_flag(&t->thread_info, flag); }
static inline void clear_tsk_thread_flag(struct task_struct *t, int flag) { clear_ti_thread_flag(&t->thread_info, flag); }
static inline pid_t task_tgid_nr_ns(struct task_struct *t, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(t, PIDTYPE_TGID, ns);
}
static inline struct pid *task_session(struct task_struct *t) { return t->signal->pids[PIDTYPE_SID]; }

// Every thread of p's process, p's own first.
#define __for_each_thread(signal, t) list_for_each_entry(t, &(signal)->thread_head, thread_node)
#define for_each_thread(p, t) __for_each_thread((p)->signal, t)

static inline struct sighand_struct *lock_task_sighand(struct task_struct *task, unsigned long *flags)
{
	return __lock_task_sighand(task, flags);
}

extern "C" struct kmem_cache *sighand_cache(void);

static inline bool thread_group_empty(struct task_struct *p) { return p->signal->nr_threads <= 1; }

static inline bool task_is_stopped_or_traced(struct task_struct *t)
{
	return READ_ONCE(t->jobctl) & (JOBCTL_STOPPED | JOBCTL_TRACED);
}

extern "C" {
// Job-control operations; the caller holds the task's siglock.
bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask);
void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask);
void task_clear_jobctl_trapping(struct task_struct *task);
void task_join_group_stop(struct task_struct *task);
// A new child's first act: signals held back by its fork are seen.
void calculate_sigpending(void);
// The parent is told of an exit (tasklist_lock held), a stop or a continue.
bool do_notify_parent(struct task_struct *tsk, int sig);
void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why);
// Wakes a parent waiting for its children.
void __wake_up_parent(struct task_struct *p, struct task_struct *parent);
// The first signal step of a thread's exit.
void exit_signals(struct task_struct *tsk);
// Takes a signal not in mask off tsk's queues (siglock held): 0 if none.
int dequeue_signal(struct task_struct *tsk, sigset_t *mask, kernel_siginfo_t *info, enum pid_type *type);
// Ends the whole process with exit_code (a signal number or a status).
[[noreturn]] void do_group_exit(int exit_code);
// Whether the current process group has no member with a parent outside it
// in the same session.
int is_current_pgrp_orphaned(void);
}

static inline void signal_wake_up(struct task_struct *t, bool fatal)
{
	unsigned int state = 0;

	if (fatal && !(t->jobctl & JOBCTL_PTRACE_FROZEN)) {
		t->jobctl &= ~(JOBCTL_STOPPED | JOBCTL_TRACED);
		state = TASK_STATE_WAKEKILL | TASK_STATE_TRACED;
	}
	signal_wake_up_state(t, state);
}

// The soft and hard limits of a task's process.
#define task_rlimit(task, limit) READ_ONCE((task)->signal->rlim[(limit)].rlim_cur)
#define task_rlimit_max(task, limit) READ_ONCE((task)->signal->rlim[(limit)].rlim_max)
