#pragma once
// Per-task architecture state kept in the task (not in thread_info).
#include <telvo/types.h>

// What the last fault of the task was; signal frames and core dumps report it.
struct thread_struct {
	unsigned long address;
	unsigned long trap_no;
	unsigned long error_code;
};

struct task_struct;

// The user-register frame of a thread: at the top of its kernel stack,
// below eight free bytes.
#define task_pt_regs(p) ((struct pt_regs *)((char *)(p)->stack + THREAD_START_SP) - 1)
#define current_user_stack_pointer() (task_pt_regs(current)->ARM_sp)
struct kernel_clone_args;

extern "C" {
// A new task's first instructions after its first switch.
void ret_from_fork(void);
/*
 * The new task's saved context and first frame (0 or an error): a kernel
 * thread's first switch enters ret_from_fork and then fn(arg), with an
 * empty register frame at the top of its stack.
 */
int copy_thread(struct task_struct *p, const struct kernel_clone_args *args);
// Where a sleeping task waits: the first caller outside the scheduler, or 0.
unsigned long __get_wchan(struct task_struct *p);
}
