#pragma once
/*
 * PID namespaces. TODO: creating, reaping and freeing nested namespaces
 * come with PID namespaces; the fields the pid allocator uses are here.
 */
#include <telvo/types.h>
#include <telvo/idr.h>
#include <telvo/refcount.h>
#include <telvo/pid.h>

// Set in pid_allocated while the namespace accepts new pids.
#define PIDNS_ADDING (1U << 31)

struct kmem_cache;
struct user_namespace;

struct pid_namespace {
	struct idr idr;
	unsigned int pid_allocated;
	struct task_struct *child_reaper;
	struct kmem_cache *pid_cachep;
	unsigned int level;
	struct pid_namespace *parent;
	struct user_namespace *user_ns;
	refcount_t count;
};

extern "C" {
extern struct pid_namespace init_pid_ns;
}

static inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		refcount_inc(&ns->count);
	return ns;
}

// TODO: the last reference frees a nested namespace, with PID namespaces.
static inline void put_pid_ns(struct pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		refcount_dec(&ns->count);
}
