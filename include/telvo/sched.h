#pragma once
/*
 * Tasks: the record of one thread of execution, its states and flags.
 * Lifetime (references, stacks, duplication) is in <telvo/sched/task.h>.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/rbtree.h>
#include <telvo/spinlock.h>
#include <telvo/seqlock.h>
#include <telvo/mutex.h>
#include <telvo/refcount.h>
#include <telvo/cpumask.h>
#include <telvo/rcupdate.h>
#include <telvo/signal.h>
#include <telvo/uidgid.h>
#include <telvo/wake_q.h>
#include <telvo/llist.h>
#include <telvo/restart_block.h>
#include <telvo/smp.h>
#if defined(__arm__)
#include <asm/thread_info.h>
#include <asm/processor.h>
#else
// Host builds have no architecture layer; generic code only needs the names.
struct thread_struct {
	unsigned long address;
	unsigned long trap_no;
	unsigned long error_code;
};
// The thread flags and counts the scheduler reads, as on the target.
#define TIF_SIGPENDING 0
#define TIF_NEED_RESCHED 1
#define TIF_NOTIFY_RESUME 2
#define TIF_NOTIFY_SIGNAL 4
#define TIF_NEED_RESCHED_LAZY 5
#define TIF_RESTORE_SIGMASK 19
#define _TIF_SIGPENDING (1 << TIF_SIGPENDING)
#define _TIF_NEED_RESCHED (1 << TIF_NEED_RESCHED)
#define _TIF_NOTIFY_RESUME (1 << TIF_NOTIFY_RESUME)
#define _TIF_NOTIFY_SIGNAL (1 << TIF_NOTIFY_SIGNAL)
#define _TIF_NEED_RESCHED_LAZY (1 << TIF_NEED_RESCHED_LAZY)
struct thread_info {
	unsigned long flags;
	int preempt_count;
	int preempt_lazy_count;
	u32 cpu;
};
static inline void set_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_or(&ti->flags, 1UL << flag, __ATOMIC_RELAXED);
}
static inline void clear_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_and(&ti->flags, ~(1UL << flag), __ATOMIC_RELAXED);
}
static inline bool test_ti_thread_flag(struct thread_info *ti, int flag)
{
	return (__atomic_load_n(&ti->flags, __ATOMIC_RELAXED) >> flag) & 1;
}
#endif

// Task states (__state, saved_state).
#define TASK_STATE_RUNNING 0x0000
#define TASK_STATE_INTERRUPTIBLE 0x0001
#define TASK_STATE_UNINTERRUPTIBLE 0x0002
#define TASK_STATE_STOPPED 0x0004
#define TASK_STATE_TRACED 0x0008
#define TASK_STATE_PARKED 0x0040
#define TASK_STATE_DEAD 0x0080
#define TASK_STATE_WAKEKILL 0x0100
#define TASK_STATE_WAKING 0x0200
#define TASK_STATE_NOLOAD 0x0400
#define TASK_STATE_NEW 0x0800
// Blocked on a sleeping spinlock or rwlock; the own sleep is in saved_state.
#define TASK_RTLOCK_WAIT 0x1000
#define TASK_STATE_FREEZABLE 0x2000
#define TASK_STATE_FROZEN 0x8000
#define TASK_STATE_KILLABLE (TASK_STATE_WAKEKILL | TASK_STATE_UNINTERRUPTIBLE)
#define TASK_STATE_IDLE (TASK_STATE_UNINTERRUPTIBLE | TASK_STATE_NOLOAD)
static_assert(TASK_STATE_KILLABLE == 0x102);

// Exit states (exit_state); dead and zombie are task states as well.
#define EXIT_STATE_DEAD 0x0010
#define EXIT_STATE_ZOMBIE 0x0020
// A zombie being reported to a tracer that is not its real parent.
#define EXIT_STATE_TRACE (EXIT_STATE_ZOMBIE | EXIT_STATE_DEAD)

// Task flags (flags).
#define TASKF_VCPU 0x00000001
#define TASKF_IDLE 0x00000002
#define TASKF_EXITING 0x00000004
#define TASKF_POSTCOREDUMP 0x00000008
#define TASKF_IO_WORKER 0x00000010
#define TASKF_WQ_WORKER 0x00000020
#define TASKF_FORKNOEXEC 0x00000040
#define TASKF_MCE_PROCESS 0x00000080
#define TASKF_SUPERPRIV 0x00000100
#define TASKF_DUMPCORE 0x00000200
#define TASKF_SIGNALED 0x00000400
#define PF_MEMALLOC 0x00000800
#define TASKF_NPROC_EXCEEDED 0x00001000
#define TASKF_NOFREEZE 0x00008000
#define TASKF_MEMALLOC_NOFS 0x00040000
#define TASKF_MEMALLOC_NOIO 0x00080000
#define TASKF_LOCAL_THROTTLE 0x00100000
#define TASKF_KTHREAD 0x00200000
#define TASKF_RANDOMIZE 0x00400000
#define TASKF_NO_SETAFFINITY 0x04000000
#define TASKF_MCE_EARLY 0x08000000
#define TASKF_SUSPEND_TASK 0x80000000u

// atomic_flags bits.
#define TASK_ATOMIC_NO_NEW_PRIVS 0

#define TASK_COMM_LEN 16

// Objects of other subsystems the task points at.
struct vm_struct;
struct sched_class;
struct mm_struct;
struct fs_struct;
struct nameidata;
struct files_struct;
struct io_uring_task;
struct nsproxy;
struct signal_struct;
struct sighand_struct;
struct io_context;
struct cred;
struct pid;
struct completion;
struct kernel_siginfo;
struct task_delay_info;
struct audit_context;
struct seccomp_filter;
struct robust_list_head;
struct futex_pi_state;
struct rseq;
struct rt_mutex_waiter;
struct pipe_inode_info;
struct page;
struct mem_cgroup;
struct bpf_local_storage;

// Priorities: 0..99 real time, 100..139 normal (nice -20..19 at 120 +
// nice), below 0 deadline. Lower is more urgent.
#define MAX_RT_PRIO 100
#define DEFAULT_PRIO 120
#define MAX_PRIO 140
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5
#define SCHED_DEADLINE 6
// Or-ed into a policy: children start with a normal policy.
#define SCHED_RESET_ON_FORK 0x40000000
#define MAX_RT_PRIO_USER 99

static inline bool dl_prio(int prio) { return prio < 0; }
static inline bool rt_prio(int prio) { return prio < MAX_RT_PRIO; }

// The deadline-class scheduling entity (the absolute deadline of the
// current period).
struct sched_dl_entity {
	u64 deadline;
};

// The per-task pieces of other subsystems that live inside the task; each
// gains its fields with its subsystem.
// The last user/system split reported, so that reports never go back.
struct prev_cputime {
	u64 utime;
	u64 stime;
	raw_spinlock_t lock;
};

// Virtual-time accounting of a task on a full-dynticks CPU.
enum vtime_state {
	VTIME_INACTIVE = 0,
	VTIME_IDLE,
	VTIME_SYS,
	VTIME_USER,
	VTIME_GUEST,
};

struct vtime {
	seqcount_t seqcount;
	u64 starttime;
	enum vtime_state state;
	unsigned int cpu;
	u64 utime;
	u64 stime;
	u64 gtime;
};

// Expiry of the process CPU clocks (profiling, virtual, scheduler); all
// ones when unarmed.
struct posix_cputimers {
	u64 expiries[3];
	unsigned int timers_active;
	unsigned int expiry_active;
};

struct task_io_accounting {
	u64 rchar;
	u64 wchar;
	u64 syscr;
	u64 syscw;
	u64 read_bytes;
	u64 write_bytes;
	u64 cancelled_write_bytes;
};

struct task_rss_stat {
	int events;
	int count[4];
};

struct seccomp {
	int mode;
	atomic_t filter_count;
	struct seccomp_filter *filter;
};

struct syscall_user_dispatch {
	char __user *selector;
	unsigned long offset;
	unsigned long len;
	bool on_dispatch;
};

struct page_frag {
	struct page *page;
	u32 offset;
	u32 size;
};

#define PIDTYPE_MAX 4

struct rcu_node;

// What the outermost rcu_read_unlock of a task still owes.
union rcu_special {
	struct {
		u8 blocked; // preempted in a reader, queued on a node
		u8 need_qs; // report a quiescent state for the CPU
		u8 exp_hint;
		u8 need_mb;
	} b;
	u32 s; // all of them: 0 when nothing is owed
};

// A weight in the load scale (nice 0 is 1024) with its cached inverse,
// (2^32 - 1) / weight; 0 until computed.
struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

struct cfs_rq;

/*
 * The fair class's entity. Off any queue its vruntime is kept relative to
 * the queue's min_vruntime; queued, it is absolute. TODO: the load-tracking
 * average comes with load tracking.
 */
struct sched_entity {
	struct load_weight load;
	struct rb_node run_node;
	struct list_head group_node;
	unsigned int on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;
	int depth;
	struct sched_entity *parent;
	struct cfs_rq *cfs_rq;
	struct cfs_rq *my_q;
	unsigned long runnable_weight;
};

// The real-time entity: its place in its priority's list, the watchdog
// count of ticks run since the last sleep and the round-robin slice.
struct sched_rt_entity {
	struct list_head run_list;
	unsigned long timeout;
	unsigned long watchdog_stamp;
	unsigned int time_slice;
	unsigned short on_rq;
	unsigned short on_list;
	struct sched_rt_entity *back;
};

// Run-delay statistics of a task or a run queue.
struct sched_info {
	unsigned long pcount;
	unsigned long long run_delay;
	unsigned long long last_arrival;
	unsigned long long last_queued;
};

struct task_group;
struct kernel_clone_args;

// The task's local page mappings: how many are live and their PTEs.
struct kmap_ctrl {
	int idx;
	u32 pteval[16];
};

struct task_struct {
	// First: the current task pointer is also the current thread_info.
	struct thread_info thread_info;
	// Run state.
	unsigned int __state;
	// The own sleep state while blocked on a sleeping spinlock.
	unsigned int saved_state;
	int on_cpu;
	int on_rq;
	int prio;
	int static_prio;
	int normal_prio;
	unsigned int rt_priority;
	struct sched_entity se;
	struct sched_rt_entity rt;
	struct sched_dl_entity dl;
	// Blocked in mutex_lock_io and the like: the sleep counts as I/O wait.
	unsigned int in_iowait;
	unsigned int sched_reset_on_fork : 1;
	unsigned int sched_contributes_to_load : 1;
	unsigned int sched_migrated : 1;
	unsigned int sched_remote_wakeup : 1;
	int wake_cpu;
	int recent_used_cpu;
	// On the target CPU's call queue while a remote wake-up is pending.
	struct __call_single_node wake_entry;
	struct sched_info sched_info;
	struct task_group *sched_task_group;
	const struct sched_class *sched_class;
	unsigned int policy;
	int nr_cpus_allowed;
	const cpumask_t *cpus_ptr;
	cpumask_t *user_cpus_ptr;
	cpumask_t cpus_mask;
	// Nested migrate_disable sections of this task.
	unsigned short migration_disabled;
	unsigned short migration_flags;
	// The affinity request this task is being moved for.
	struct set_affinity_pending *migration_pending;

	// Stack and lifetime.
	void *stack;
	struct vm_struct *stack_vm_area;
	refcount_t stack_refcount;
	refcount_t usage;
	// rcu_users reaches zero before rcu is ever queued.
	union {
		refcount_t rcu_users;
		struct callback_head rcu;
	};
	unsigned long stack_canary;

	// Flags.
	unsigned int flags;
	unsigned long atomic_flags;
	unsigned int ptrace;
	unsigned long jobctl;
	unsigned int personality;
	unsigned int btrace_seq;
	// Inside an execution, from its open of the file to its end.
	bool in_execve;

	// Identity and relations.
	int pid;
	int tgid;
	char comm[TASK_COMM_LEN];
	struct task_struct __rcu *real_parent;
	struct task_struct __rcu *parent;
	struct list_head children;
	struct list_head sibling;
	struct task_struct *group_leader;
	struct list_head ptraced;
	struct list_head ptrace_entry;
	struct pid *thread_pid;
	struct hlist_node pid_links[PIDTYPE_MAX];
	struct list_head thread_group;
	struct list_head thread_node;
	struct list_head tasks;

	// Exit.
	int exit_state;
	int exit_code;
	int exit_signal;
	int pdeath_signal;
	struct completion *vfork_done;
	int __user *set_child_tid;
	int __user *clear_child_tid;
	void *worker_private;
	struct kmap_ctrl kmap_ctrl;

	// Accounting.
	u64 utime;
	u64 stime;
	u64 gtime;
	struct prev_cputime prev_cputime;
	struct vtime vtime;
	unsigned long nvcsw;
	unsigned long nivcsw;
	u64 start_time;
	u64 start_boottime;
	unsigned long min_flt;
	unsigned long maj_flt;
	struct posix_cputimers posix_cputimers;
	struct task_io_accounting ioac;
	struct task_delay_info *delays;
	struct task_rss_stat rss_stat;

	// Credentials.
	const struct cred __rcu *ptracer_cred;
	const struct cred __rcu *real_cred;
	const struct cred __rcu *cred;

	// Shared resources.
	struct mm_struct *mm;
	struct mm_struct *active_mm;
	struct fs_struct *fs;
	// The innermost path walk this task runs.
	struct nameidata *nameidata;
	struct files_struct *files;
	struct io_uring_task *io_uring;
	struct nsproxy *nsproxy;
	struct signal_struct *signal;
	struct sighand_struct __rcu *sighand;
	struct io_context *io_context;

	// Signals.
	sigset_t blocked;
	sigset_t real_blocked;
	sigset_t saved_sigmask;
	struct sigpending pending;
	unsigned long sas_ss_sp;
	size_t sas_ss_size;
	unsigned int sas_ss_flags;
	struct kernel_siginfo *last_siginfo;
	unsigned long ptrace_message;

	// Locks and priority inheritance.
	spinlock_t alloc_lock;
	raw_spinlock_t pi_lock;
	struct wake_q_node wake_q;
	struct rb_root_cached pi_waiters;
	struct task_struct *pi_top_task;
	struct rt_mutex_waiter *pi_blocked_on;

	// Other per-thread state.
	struct callback_head *task_works;
	struct audit_context *audit_context;
	kuid_t loginuid;
	unsigned int sessionid;
	struct seccomp seccomp;
	struct syscall_user_dispatch syscall_dispatch;
	u64 parent_exec_id;
	u64 self_exec_id;
	struct robust_list_head __user *robust_list;
	struct list_head pi_state_list;
	struct futex_pi_state *pi_state_cache;
	struct mutex futex_exit_mutex;
	unsigned int futex_state;
	struct rseq __user *rseq;
	u32 rseq_sig;
	unsigned long rseq_event_mask;
	u64 timer_slack_ns;
	u64 default_timer_slack_ns;
	struct restart_block restart_block;
	void *security;

	// Memory: splicing, page fragments, throttling, charges.
	struct pipe_inode_info *splice_pipe;
	struct page_frag task_frag;
	void *throttle_disk;
	unsigned int in_memstall;
	struct mem_cgroup *active_memcg;
	struct bpf_local_storage __rcu *bpf_storage;

	// Read-copy update: reader depth, what the outermost unlock owes, and
	// the leaf node a reader preempted in its section waits on.
	int rcu_read_lock_nesting;
	union rcu_special rcu_read_unlock_special;
	struct list_head rcu_node_entry;
	struct rcu_node *rcu_blocked_node;

	// Bottom halves disabled by this task (SOFTIRQ_DISABLE_OFFSET each).
	unsigned int softirq_disable_cnt;
	// The outermost disable took this CPU's softirq lock; its enable
	// releases it whatever the context then.
	bool softirq_lock_held;
	// Last: the architecture's thread state.
	struct thread_struct thread;
};

#define THREAD_SIZE_BYTES 8192
// The low word of every kernel stack; an overflow overwrites it first.
#define STACK_END_MAGIC 0x57ac6e9dUL

union thread_union {
	unsigned long stack[THREAD_SIZE_BYTES / sizeof(long)];
};

extern "C" {
// The command name, read and written under the task's lock.
char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk);
void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec);
extern struct task_struct init_task;
extern union thread_union init_thread_union;
struct task_struct *get_current(void);
}

#if defined(__arm__)
// Read straight from the thread register: one instruction on fast paths.
#define current ((struct task_struct *)current_thread_info())
#else
#define current get_current()
#endif

static inline int task_pid_nr(struct task_struct *tsk) { return tsk->pid; }

// A reschedule request: t enters the scheduler at its next preemption point.
static inline void set_tsk_need_resched(struct task_struct *t) { set_ti_thread_flag(&t->thread_info, TIF_NEED_RESCHED); }
static inline bool test_tsk_need_resched(struct task_struct *t)
{
	return test_ti_thread_flag(&t->thread_info, TIF_NEED_RESCHED);
}

static inline unsigned int task_state(const struct task_struct *p) { return READ_ONCE(p->__state); }

#define MAX_SCHEDULE_TIMEOUT 0x7fffffffL

// The state a task sleeps in; set before testing the condition it waits for.
#define __set_current_state(state_value) WRITE_ONCE(current->__state, (state_value))
#define set_current_state(state_value) smp_store_mb(current->__state, (state_value))

extern "C" {
// Gives up the CPU; a task whose state is not running sleeps until woken.
void schedule(void);
// The way out of a kernel-mode interrupt when a reschedule is due
// (interrupts masked).
void preempt_schedule_irq(void);
// Ends the current task after an oops; never returns.
__noreturn void make_task_dead(int signr);
// Whether a wake-up for `state` applies to p; for a task waiting on a
// sleeping lock whose own sleep matches, only the saved state becomes
// running. Called with p->pi_lock held.
bool ttwu_state_match(struct task_struct *p, unsigned int state, int *success);
// Copies src's user-requested CPU mask, if any, into dst (0 or -ENOMEM).
[[nodiscard]] int dup_user_cpus_ptr(struct task_struct *dst, struct task_struct *src, int node);
// Frees the task's user-requested CPU mask.
void release_user_cpus_ptr(struct task_struct *p);
// For cpusets: a deadline task's affinity, a shrinking cpuset, a task joining one.
[[nodiscard]] int dl_task_check_affinity(struct task_struct *p, const struct cpumask *mask);
int cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial);
[[nodiscard]] int task_can_attach(struct task_struct *p);
// For architectures that restrict some tasks to a subset of CPUs.
void force_compatible_cpus_allowed_ptr(struct task_struct *p);
void relax_compatible_cpus_allowed_ptr(struct task_struct *p);
// schedule for a task in TASK_RTLOCK_WAIT: its saved_state stays.
void schedule_rtlock(void);
// schedule for at most timeout jiffies (MAX_SCHEDULE_TIMEOUT: no limit);
// returns the jiffies left, 0 when the time ran out. Returns running.
long schedule_timeout(long timeout);
// The same after setting the task state.
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);
// Wakes p if its state (or, waiting on a sleeping spinlock, its saved
// state) matches state; 1 if it did.
int wake_up_state(struct task_struct *p, unsigned int state);
// p runs at the more urgent of its normal priority and pi_task's.
void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task);
// Time blocked between the two counts as waiting for I/O.
int io_schedule_prepare(void);
void io_schedule_finish(int token);
// schedule_timeout, counted as waiting for I/O.
long io_schedule_timeout(long timeout);
}

// Wake flags.
#define WAKE_F_EXEC 0x02
#define WAKE_F_FORK 0x04
#define WAKE_F_TTWU 0x08
#define WAKE_F_SYNC 0x10
#define WAKE_F_MIGRATED 0x20

extern "C" {
// Wakes p when its state (or its saved state) has a bit of state; 1 if so.
int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(struct task_struct *p);
// Switch entries: preemption at preempt_enable, the idle loop's, and the
// voluntary ones.
void preempt_schedule_notrace(void);
void schedule_idle(void);
void schedule_user(void);
void schedule_preempt_disabled(void);
void io_schedule(void);
long io_schedule_timeout(long timeout);
void yield(void);
void do_sched_yield(void);
long sched_yield(void);
// 1 if the current task gave its slice to p, 0 if not, -ESRCH.
int yield_to(struct task_struct *p, bool preempt);
// Drops and retakes lock around a due reschedule; 1 if it did.
int __cond_resched_lock(spinlock_t *lock);
// The task's voluntary switch count with the top bit set once it is off
// its CPU and run queue in one of the states, 0 if it left them.
unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state);
// Calls func(p, arg) with p unable to wake, sleep or switch.
int task_call_func(struct task_struct *p, int (*func)(struct task_struct *p, void *arg), void *arg);
bool idle_cpu(int cpu);
bool available_idle_cpu(int cpu);
struct task_struct *idle_task(int cpu);
bool task_curr(const struct task_struct *p);
bool single_task_running(void);
unsigned int nr_running(void);
unsigned long long nr_context_switches(void);
unsigned int nr_iowait_cpu(int cpu);
unsigned int nr_iowait(void);
int task_prio(const struct task_struct *p);
bool sched_task_on_rq(struct task_struct *p);
unsigned long get_wchan(struct task_struct *p);
struct task_struct *cpu_curr_snapshot(int cpu);
void resched_cpu(int cpu);
void kick_process(struct task_struct *p);
void wake_up_if_idle(int cpu);
// Task life: a new task's scheduling state, its first wake-up and its
// first instructions after the switch; the last switch of a dying task.
int sched_fork(unsigned long clone_flags, struct task_struct *p);
// Binds the child to its task group and this CPU; the class's fork hook.
void sched_cgroup_fork(struct task_struct *p, struct kernel_clone_args *kargs);
void sched_post_fork(struct task_struct *p);
void wake_up_new_task(struct task_struct *p);
void schedule_tail(struct task_struct *prev);
// Exec-time placement of the current task.
void sched_exec(void);
__noreturn void do_task_dead(void);
// The periodic tick of this CPU, interrupts off.
void scheduler_tick(void);
// Nanoseconds p has run, the running slice included.
u64 task_sched_runtime(struct task_struct *p);
// Where to place a new timer, and making a CPU look at its timers again.
int get_nohz_timer_target(void);
void wake_up_nohz_cpu(int cpu);
// Start-up: run queues set up, the boot task made CPU 0's idle task.
void sched_init(void);
// Makes idle the idle task of cpu.
void init_idle(struct task_struct *idle, int cpu);
// After the secondary CPUs are up.
void sched_init_smp(void);
// One task's state line and stack; every task whose state shares a bit
// with state_filter (0: all).
void sched_show_task(struct task_struct *p);
void show_state_filter(unsigned int state_filter);
// The letter of p's state in "RSDTtXZPI".
char task_state_to_char(struct task_struct *p);
// Scheduling parameters of kernel threads: FIFO 50, FIFO 1, or normal at
// nice; and a policy change without permission checks (0 or an error).
void sched_set_fifo(struct task_struct *p);
void sched_set_fifo_low(struct task_struct *p);
void sched_set_normal(struct task_struct *p, int nice);
struct sched_param;
[[nodiscard]] int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param);
// Allowed CPUs of p, under p's pi_lock.
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask);
[[nodiscard]] int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask);
long sched_setaffinity(int pid, const struct cpumask *in_mask);
long sched_getaffinity(int pid, struct cpumask *mask);
}

// The effective priority rt_mutex_setprio gives p for the donor pi_task.
static inline int rt_effective_prio(const struct task_struct *p, const struct task_struct *pi_task)
{
	return pi_task && pi_task->prio < p->normal_prio ? pi_task->prio : p->normal_prio;
}
