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
#define CSIGNAL 0x000000ff
#define CLONE_VM 0x00000100
#define CLONE_FS 0x00000200
#define CLONE_FILES 0x00000400
#define CLONE_SIGHAND 0x00000800
#define CLONE_THREAD 0x00010000
#define CLONE_SETTLS 0x00080000
#define CLONE_UNTRACED 0x00800000
#define CLONE_NEWUSER 0x10000000

// What kernel_clone is asked to make.
struct kernel_clone_args {
	u64 flags;
	int exit_signal;
	// A kernel thread starting in fn(fn_arg), or an idle task.
	u32 kthread : 1;
	u32 idle : 1;
	int (*fn)(void *arg);
	void *fn_arg;
	// A user thread's new stack (0: the parent's) and TLS (with CLONE_SETTLS).
	unsigned long stack;
	unsigned long tls;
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
// The idle task of a CPU that is not up yet, or an error pointer.
struct task_struct *fork_idle(int cpu);
// Ends the current task.
[[noreturn]] void do_exit(long code);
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
