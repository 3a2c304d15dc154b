#pragma once
// Tasks.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/atomic.h>
#include <telvo/spinlock.h>
#include <telvo/rbtree.h>
#include <telvo/refcount.h>
#include <telvo/wake_q.h>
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
#endif

struct rt_mutex_waiter;

// Sleep states the lock code uses beyond those of the wait queues.
#define TASK_STATE_WAKEKILL 0x0100
#define TASK_STATE_KILLABLE (TASK_STATE_WAKEKILL | 0x0002)
#define TASK_RTLOCK_WAIT 0x1000

// Priorities: 0..99 real time, 100..139 normal (nice -20..19 at 120 +
// nice), below 0 deadline. Lower is more urgent.
#define MAX_RT_PRIO 100
#define DEFAULT_PRIO 120
#define MAX_PRIO 140
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_DEADLINE 6

static inline bool dl_prio(int prio) { return prio < 0; }
static inline bool rt_prio(int prio) { return prio < MAX_RT_PRIO; }

// The deadline-class scheduling entity (the absolute deadline of the
// current period).
struct sched_dl_entity {
	u64 deadline;
};

// TODO: the task structure proper (scheduling entity, credentials, memory
// map, files, signals); start-up only needs the initial task to exist.
struct task_struct {
#if defined(__arm__)
	// First: the current task pointer is also the current thread_info.
	struct thread_info thread_info;
#endif
	volatile long __state;
	void *stack;
	unsigned int flags;
	char comm[16];
	int pid;
	unsigned int personality;
	// Bottom halves disabled by this task (SOFTIRQ_DISABLE_OFFSET each).
	unsigned int softirq_disable_cnt;
	// Nested migrate_disable sections of this task.
	unsigned short migration_disabled;
	struct thread_struct thread;

	// Scheduling state and priority inheritance. pi_lock guards the
	// pi_ fields; saved_state keeps the state of a task waiting on a
	// sleeping spinlock.
	unsigned int saved_state;
	int on_cpu;
	int prio;
	int static_prio;
	int normal_prio;
	unsigned int rt_priority;
	unsigned int policy;
	struct sched_dl_entity dl;
	unsigned int in_iowait;
	refcount_t usage;
	raw_spinlock_t pi_lock;
	struct wake_q_node wake_q;
	struct rb_root_cached pi_waiters;
	struct task_struct *pi_top_task;
	struct rt_mutex_waiter *pi_blocked_on;
};

// TODO: the release of the last reference comes with the task lifetime;
// until then no task record is ever freed.
static inline struct task_struct *get_task_struct(struct task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}
static inline void put_task_struct(struct task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		WARN_ONCE(1, "last reference on task %d dropped\n", t->pid);
}

#define THREAD_SIZE_BYTES 8192

union thread_union {
	unsigned long stack[THREAD_SIZE_BYTES / sizeof(long)];
};

extern "C" {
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
// schedule for a task in TASK_RTLOCK_WAIT: its saved_state stays.
void schedule_rtlock(void);
// Wakes p if its state (or, waiting on a sleeping spinlock, its saved
// state) matches state; 1 if it did.
int wake_up_state(struct task_struct *p, unsigned int state);
// p runs at the more urgent of its normal priority and pi_task's.
void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task);
// Time blocked between the two counts as waiting for I/O.
int io_schedule_prepare(void);
void io_schedule_finish(int token);
}

// The effective priority rt_mutex_setprio gives p for the donor pi_task.
static inline int rt_effective_prio(const struct task_struct *p, const struct task_struct *pi_task)
{
	return pi_task && pi_task->prio < p->normal_prio ? pi_task->prio : p->normal_prio;
}

