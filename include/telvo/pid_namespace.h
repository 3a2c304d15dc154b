#pragma once
/*
 * PID namespaces: a private number space nested in its parent. The first
 * task created in one gets number 1 and is its reaper; its exit kills the
 * rest of the namespace.
 */
#include <telvo/types.h>
#include <telvo/idr.h>
#include <telvo/refcount.h>
#include <telvo/rcupdate.h>
#include <telvo/ns_common.h>
#include <telvo/pid.h>

// Set in pid_allocated while the namespace accepts new pids.
#define PIDNS_ADDING (1U << 31)

struct kmem_cache;
struct user_namespace;
struct ucounts;

struct pid_namespace {
	struct idr idr;
	struct callback_head rcu;
	unsigned int pid_allocated;
	struct task_struct *child_reaper;
	struct kmem_cache *pid_cachep;
	unsigned int level;
	struct pid_namespace *parent;
	void *bacct; // TODO: process accounting's pin, with accounting.
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	// The exit code the reaper gets after a reboot asked for inside.
	int reboot;
	struct ns_common ns;
};

extern "C" {
extern struct pid_namespace init_pid_ns;
extern const struct proc_ns_operations pidns_operations;
extern const struct proc_ns_operations pidns_for_children_operations;

struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns);
void put_pid_ns(struct pid_namespace *ns);
void zap_pid_ns_processes(struct pid_namespace *pid_ns);
// 0 for the initial namespace (the caller reboots); otherwise kills the
// namespace and does not return, or -EINVAL for an unknown command.
int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd);
struct ctl_table;
int pid_ns_ctl_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
}

static inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		refcount_inc(&ns->ns.count);
	return ns;
}
