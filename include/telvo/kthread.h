#pragma once
// Kernel threads.
#include <telvo/compiler.h>
#include <telvo/err.h>

struct task_struct;

extern "C" {
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...) __printf(4, 5);
bool kthread_should_stop(void);
int kthread_stop(struct task_struct *k);
int wake_up_process(struct task_struct *p);
// The memory node preferred for the children of a task (-1: any).
int tsk_fork_get_node(struct task_struct *tsk);
// Frees the kernel-thread record of a task.
void free_kthread_struct(struct task_struct *k);
}

#define NUMA_NO_NODE (-1)
#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, ##__VA_ARGS__)
