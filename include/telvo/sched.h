#pragma once
// Tasks.
#include <telvo/types.h>

// TODO: the task structure proper (scheduling entity, credentials, memory
// map, files, signals); start-up only needs the initial task to exist.
struct task_struct {
	volatile long __state;
	void *stack;
	unsigned int flags;
	char comm[16];
	int pid;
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
