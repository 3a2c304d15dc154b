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
};

#define THREAD_SIZE_BYTES 8192

union thread_union {
	unsigned long stack[THREAD_SIZE_BYTES / sizeof(long)];
};

extern "C" {
extern struct task_struct init_task;
extern union thread_union init_thread_union;
}
