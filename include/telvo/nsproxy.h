#pragma once
/*
 * A task's set of namespaces other than its user namespace: shared by
 * tasks that share all of them, never changed once installed (a change
 * builds a new set).
 * TODO: IPC, network, cgroup and time namespaces are not built; their
 * members stay null and a request for a new one fails with -EINVAL.
 */
#include <telvo/refcount.h>

struct mnt_namespace;
struct uts_namespace;
struct ipc_namespace;
struct pid_namespace;
struct net;
struct time_namespace;
struct cgroup_namespace;
struct fs_struct;
struct cred;
struct task_struct;
struct user_namespace;

struct nsproxy {
	refcount_t count;
	struct uts_namespace *uts_ns;
	struct ipc_namespace *ipc_ns;
	struct mnt_namespace *mnt_ns;
	// Where the task's children get their pids.
	struct pid_namespace *pid_ns_for_children;
	struct net *net_ns;
	struct time_namespace *time_ns;
	struct time_namespace *time_ns_for_children;
	struct cgroup_namespace *cgroup_ns;
};

// What setns installs at once.
struct nsset {
	unsigned int flags;
	struct nsproxy *nsproxy;
	struct fs_struct *fs;
	const struct cred *cred;
};

extern "C" {
extern struct nsproxy init_nsproxy;

[[nodiscard]] int copy_namespaces(unsigned long flags, struct task_struct *tsk);
void exit_task_namespaces(struct task_struct *tsk);
void switch_task_namespaces(struct task_struct *tsk, struct nsproxy *new_ns);
void free_nsproxy(struct nsproxy *ns);
[[nodiscard]] int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp,
					     struct cred *new_cred, struct fs_struct *new_fs);
struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk, struct user_namespace *user_ns,
				      struct fs_struct *new_fs);
void nsproxy_cache_init(void);
}

static inline void get_nsproxy(struct nsproxy *ns) { refcount_inc(&ns->count); }

static inline void put_nsproxy(struct nsproxy *ns)
{
	if (refcount_dec_and_test(&ns->count))
		free_nsproxy(ns);
}
