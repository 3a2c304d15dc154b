#pragma once
/*
 * Task lifetime: duplication, the two reference counts and the kernel
 * stack. usage counts every holder of the structure; rcu_users counts the
 * user-visible state and the scheduler, and once it drops to zero an RCU
 * callback drops the usage reference held on its behalf.
 */
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/rcupdate.h>
#include <telvo/refcount.h>

struct ctl_table;

// Clone flags: what a new task shares with its creator.
// Clone flags (the low byte of the legacy word is the exit signal).
#define CLONE_EXIT_SIGNAL_MASK 0x000000ffULL
#define CLONE_NEW_TIME_NS 0x00000080ULL
#define CLONE_SHARE_VM 0x00000100ULL
#define CLONE_SHARE_FS 0x00000200ULL
#define CLONE_SHARE_FILES 0x00000400ULL
#define CLONE_SHARE_SIGHAND 0x00000800ULL
#define CLONE_RETURN_PIDFD 0x00001000ULL
#define CLONE_TRACE_TOO 0x00002000ULL
#define CLONE_WAIT_CHILD_MM 0x00004000ULL
#define CLONE_SAME_PARENT 0x00008000ULL
#define CLONE_SAME_GROUP 0x00010000ULL
#define CLONE_NEW_MOUNT_NS 0x00020000ULL
#define CLONE_SHARE_SEMUNDO 0x00040000ULL
#define CLONE_SET_TLS 0x00080000ULL
#define CLONE_SET_PARENT_TID 0x00100000ULL
#define CLONE_CLEAR_CHILD_TID 0x00200000ULL
#define CLONE_LEGACY_IGNORED 0x00400000ULL
#define CLONE_NO_TRACE 0x00800000ULL
#define CLONE_SET_CHILD_TID 0x01000000ULL
#define CLONE_NEW_CGROUP_NS 0x02000000ULL
#define CLONE_NEW_UTS_NS 0x04000000ULL
#define CLONE_NEW_IPC_NS 0x08000000ULL
#define CLONE_NEW_USER_NS 0x10000000ULL
#define CLONE_NEW_PID_NS 0x20000000ULL
#define CLONE_NEW_NET_NS 0x40000000ULL
#define CLONE_SHARE_IO 0x80000000ULL
#define CLONE_PRIVATE_SIGHAND (1ULL << 32)
#define CLONE_TO_CGROUP (1ULL << 33)

// Shorter spellings still used by the architecture and the credentials code.
#define CSIGNAL CLONE_EXIT_SIGNAL_MASK
#define CLONE_VM CLONE_SHARE_VM
#define CLONE_FS CLONE_SHARE_FS
#define CLONE_FILES CLONE_SHARE_FILES
#define CLONE_SIGHAND CLONE_SHARE_SIGHAND
#define CLONE_THREAD CLONE_SAME_GROUP
#define CLONE_SETTLS CLONE_SET_TLS
#define CLONE_UNTRACED CLONE_NO_TRACE
#define CLONE_NEWUSER CLONE_NEW_USER_NS

// clone3's argument block and its size versions.
struct clone_args {
	u64 flags;
	u64 pidfd;
	u64 child_tid;
	u64 parent_tid;
	u64 exit_signal;
	u64 stack;
	u64 stack_size;
	u64 tls;
	u64 set_tid;
	u64 set_tid_size;
	u64 cgroup;
};
static_assert(sizeof(struct clone_args) == 88);
#define CLONE_ARGS_SIZE_VER0 64
#define CLONE_ARGS_SIZE_VER1 80
#define CLONE_ARGS_SIZE_VER2 88
#define MAX_PID_NS_LEVEL 32

// What kernel_clone is asked to make.
struct kernel_clone_args {
	u64 flags;
	int __user *pidfd;
	int __user *child_tid;
	int __user *parent_tid;
	int exit_signal;
	// A user thread's new stack (0: the parent's) and TLS (with CLONE_SET_TLS).
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	// Requested pids, innermost namespace first.
	pid_t *set_tid;
	size_t set_tid_size;
	int cgroup;
	// An I/O worker, a kernel thread starting in fn(fn_arg), or an idle task.
	u32 io_thread : 1;
	u32 kthread : 1;
	u32 idle : 1;
	int (*fn)(void *arg);
	void *fn_arg;
};

// Bounds of max_threads (the upper one is the futex thread-id mask).
#define MIN_THREADS 20
#define MAX_THREADS 0x3fffffff

extern "C" {
// Guards the task list (init_task.tasks); readers may walk it under RCU.
extern spinlock_t tasklist_lock;
// The task with this process id, or null; under rcu_read_lock.
struct task_struct *find_task_by_vpid(int nr);
// Limit on the number of tasks for new ones; read without a lock.
extern int max_threads;

// A copy of orig with a fresh stack, or null; node -1 for any node.
struct task_struct *dup_task_struct(struct task_struct *orig, int node);
// A new task as args asks; an error pointer on failure. The task is not
// yet runnable.
struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args);
// Creates and wakes a task: its process id or a negative error number.
int kernel_clone(struct kernel_clone_args *args);
// A kernel thread running fn(arg): its process id or a negative error.
int kernel_thread(int (*fn)(void *arg), void *arg, unsigned long flags);
// A task that runs fn(arg) in kernel mode and then turns into a user process.
int user_mode_thread(int (*fn)(void *arg), void *arg, unsigned long flags);
// An I/O worker thread of the caller, not woken yet, or an error pointer.
struct task_struct *create_io_thread(int (*fn)(void *arg), void *arg, int node);
// The idle task of a CPU that is not up yet, or an error pointer.
struct task_struct *fork_idle(int cpu);
// Ends the current task.
[[noreturn]] void do_exit(long code);
// Ends every thread of the current process with the same status word.
[[noreturn]] void do_group_exit(int exit_code);
// Unhooks a reaped task from every list and id and drops its references.
void release_task(struct task_struct *p);
// Waits for child pid to exit: its pid (status word in *stat) or an error.
[[nodiscard]] long kernel_wait(pid_t pid, int *stat);
// The bodies of wait4 and waitid (usage into a kernel record).
struct rusage;
struct waitid_info {
	pid_t pid;
	uid_t uid;
	int status;
	int cause;
};
[[nodiscard]] long kernel_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage *ru);
[[nodiscard]] long kernel_waitid(int which, pid_t upid, struct waitid_info *infop, int options, struct rusage *ru);
// Wakes the waiters of parent's process for a change of child p.
void __wake_up_parent(struct task_struct *p, struct task_struct *parent);
// Whether current's process group would be orphaned (job control).
int is_current_pgrp_orphaned(void);
bool thread_group_exited(struct pid *pid);
void mm_update_next_owner(struct mm_struct *mm);
// Oopses so far, and the count that panics (0: none).
extern atomic_t oops_count;
extern unsigned int oops_limit;
// Releases a task structure whose creation failed or whose last reference went.
void free_task(struct task_struct *tsk);
// The same after a grace period, for a task whose creation failed.
void delayed_free_task(struct task_struct *tsk);
// The final release once usage reached zero.
void __put_task_struct(struct task_struct *tsk);
void __put_task_struct_rcu_cb(struct callback_head *rhp);
// Drops an RCU-user reference; the last one drops the scheduler's usage
// reference after a grace period.
void put_task_struct_rcu_user(struct task_struct *task);
// Drops a stack reference; the last one frees the stack of a dead task.
void put_task_stack(struct task_struct *tsk);
// Undoes the stack statistics of the task's stack.
void exit_task_stack_account(struct task_struct *tsk);
void set_task_stack_end_magic(struct task_struct *tsk);

// The architecture's copy of the whole structure (0 or an error).
[[nodiscard]] int arch_dup_task_struct(struct task_struct *dst, struct task_struct *src);
void arch_release_task_struct(struct task_struct *tsk);
void arch_task_cache_init(void);

// Start-up: the task cache, max_threads and the initial limits.
void fork_init(void);
// Start-up: the caches of the per-process records.
void proc_caches_init(void);
// Handler of the "threads-max" tunable.
[[nodiscard]] int sysctl_max_threads(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				     loff_t *ppos);

/*
 * Visits every descendant process of top's thread group, depth first: a
 * negative result of the visitor stops, a positive one descends into the
 * child's group, zero goes on with the next child.
 */
void walk_process_tree(struct task_struct *top, int (*visitor)(struct task_struct *child, void *data),
		       void *data);
// The number of processes (thread groups).
int nr_processes(void);
}

static inline struct task_struct *get_task_struct(struct task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}

/*
 * Releasing a task may take sleeping locks, so a last put made where the
 * caller cannot sleep is deferred to RCU.
 */
static inline void put_task_struct(struct task_struct *t)
{
	if (!refcount_dec_and_test(&t->usage))
		return;
	if (preemptible())
		__put_task_struct(t);
	else
		call_rcu(&t->rcu, __put_task_struct_rcu_cb);
}

static inline unsigned long *end_of_stack(const struct task_struct *tsk) { return (unsigned long *)tsk->stack; }
