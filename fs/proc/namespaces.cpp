/*
 * /proc/<pid>/ns: one link per namespace kind of the task. Reading a link
 * names the namespace ("kind:[inode]"); following it opens the namespace.
 */
#include "internal.h"
#include <telvo/proc_ns.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/ptrace.h>
#include <telvo/namei.h>
#include <telvo/stat.h>
#include <telvo/atomic.h>
#include <telvo/kernel.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

// Listing order of the kinds.
constinit const struct proc_ns_operations *const ns_entries[] = {
	&netns_operations, &utsns_operations, &ipcns_operations, &pidns_operations,
	&pidns_for_children_operations, &userns_operations, &mntns_operations, &cgroupns_operations,
};

const char *proc_ns_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	const struct proc_ns_operations *ns_ops = PROC_I(inode)->ns_ops;
	struct path ns_path;
	int error = -EACCES;

	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return (const char *)ERR_PTR(error);
	if (ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		error = ns_get_path(&ns_path, task, ns_ops);
		if (!error)
			error = nd_jump_link(&ns_path);
	}
	put_task_struct(task);
	return (const char *)ERR_PTR(error);
}

int proc_ns_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	const struct proc_ns_operations *ns_ops = PROC_I(inode)->ns_ops;
	char name[50];
	int res = -EACCES;

	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return res;
	if (ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		res = ns_get_name(name, sizeof(name), task, ns_ops);
		if (res >= 0)
			res = readlink_copy(buffer, buflen, name);
	}
	put_task_struct(task);
	return res;
}

constinit const struct inode_operations proc_ns_link_inode_operations = {
	.get_link = proc_ns_get_link,
	.readlink = proc_ns_readlink,
	.setattr = proc_setattr,
};

struct dentry *proc_ns_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct proc_ns_operations *ns_ops = (const struct proc_ns_operations *)ptr;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFLNK | S_IRWXUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	PROC_I(inode)->ns_ops = ns_ops;
	inode->i_op = &proc_ns_link_inode_operations;
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

int proc_ns_dir_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file_inode(file));

	if (!task)
		return -ENOENT;
	if (!proc_emit_dots(file, ctx))
		goto out;
	if (ctx->pos >= (loff_t)ARRAY_SIZE(ns_entries) + 2)
		goto out;
	for (size_t i = (size_t)(ctx->pos - 2); i < ARRAY_SIZE(ns_entries); i++) {
		const struct proc_ns_operations *ops = ns_entries[i];
		if (!proc_fill_cache(file, ctx, ops->name, (unsigned int)strlen(ops->name), proc_ns_instantiate, task,
				     ops))
			break;
		ctx->pos++;
	}
out:
	put_task_struct(task);
	return 0;
}

struct dentry *proc_ns_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *res = (struct dentry *)ERR_PTR(-ENOENT);

	if (!task)
		return res;
	for (const struct proc_ns_operations *ops : ns_entries) {
		if (strlen(ops->name) != dentry->d_name.len)
			continue;
		if (!memcmp(dentry->d_name.name, ops->name, dentry->d_name.len)) {
			res = proc_ns_instantiate(dentry, task, ops);
			break;
		}
	}
	put_task_struct(task);
	return res;
}

// TODO: network, UTS, IPC, PID and control-group namespaces; until
// their kinds exist every task is in one initial namespace of each, whose
// number is taken on first use. Their own operations replace these.
struct init_ns_standin {
	struct ns_common ns;
};

constinit struct init_ns_standin standin_net, standin_uts, standin_ipc, standin_pid, standin_cgroup;

struct ns_common *standin_get(struct init_ns_standin *s)
{
	if (!__atomic_load_n(&s->ns.inum, __ATOMIC_ACQUIRE)) {
		struct ns_common fresh = {};
		if (ns_alloc_inum(&fresh))
			return nullptr;
		unsigned int expected = 0;
		__atomic_compare_exchange_n(&s->ns.inum, &expected, fresh.inum, false, __ATOMIC_ACQ_REL,
					    __ATOMIC_ACQUIRE);
	}
	return &s->ns;
}

void standin_put(struct ns_common *) {}
struct ns_common *net_get(struct task_struct *) { return standin_get(&standin_net); }
struct ns_common *uts_get(struct task_struct *) { return standin_get(&standin_uts); }
struct ns_common *ipc_get(struct task_struct *) { return standin_get(&standin_ipc); }
struct ns_common *pid_get(struct task_struct *) { return standin_get(&standin_pid); }
struct ns_common *cgroup_get(struct task_struct *) { return standin_get(&standin_cgroup); }

} // namespace

extern "C" {

constinit const struct inode_operations proc_ns_dir_inode_operations = {
	.lookup = proc_ns_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

constinit const struct file_operations proc_ns_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_ns_dir_readdir,
};

[[gnu::weak]] extern constinit const struct proc_ns_operations netns_operations = {
	.name = "net", .real_ns_name = nullptr, .type = (int)CLONE_NEW_NET_NS, .get = net_get, .put = standin_put,
};
[[gnu::weak]] extern constinit const struct proc_ns_operations utsns_operations = {
	.name = "uts", .real_ns_name = nullptr, .type = (int)CLONE_NEW_UTS_NS, .get = uts_get, .put = standin_put,
};
[[gnu::weak]] extern constinit const struct proc_ns_operations ipcns_operations = {
	.name = "ipc", .real_ns_name = nullptr, .type = (int)CLONE_NEW_IPC_NS, .get = ipc_get, .put = standin_put,
};
[[gnu::weak]] extern constinit const struct proc_ns_operations pidns_operations = {
	.name = "pid", .real_ns_name = nullptr, .type = (int)CLONE_NEW_PID_NS, .get = pid_get, .put = standin_put,
};
[[gnu::weak]] extern constinit const struct proc_ns_operations pidns_for_children_operations = {
	.name = "pid_for_children", .real_ns_name = "pid", .type = (int)CLONE_NEW_PID_NS, .get = pid_get,
	.put = standin_put,
};
[[gnu::weak]] extern constinit const struct proc_ns_operations cgroupns_operations = {
	.name = "cgroup", .real_ns_name = nullptr, .type = (int)CLONE_NEW_CGROUP_NS, .get = cgroup_get,
	.put = standin_put,
};

} // extern "C"
