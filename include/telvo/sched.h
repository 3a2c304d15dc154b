#pragma once
// Tasks.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/atomic.h>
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
};

#define THREAD_SIZE_BYTES 8192

union thread_union {
	unsigned long stack[THREAD_SIZE_BYTES / sizeof(long)];
};

extern "C" {
extern struct task_struct init_task;
extern union thread_union init_thread_union;
struct task_struct *get_current(void);
}

#define current get_current()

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
}
