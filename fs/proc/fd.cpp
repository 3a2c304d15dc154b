/*
 * /proc/<pid>/fd and /proc/<pid>/fdinfo: one link and one text file per
 * open descriptor of the process.
 */
#include "internal.h"
#include <telvo/fdtable.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/ptrace.h>
#include <telvo/seq_file.h>
#include <telvo/namei.h>
#include <telvo/stat.h>
#include <telvo/fcntl.h>
#include <telvo/kernel.h>
#include <telvo/sprintf.h>
#include <telvo/user_namespace.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "../mount.h"

namespace {

struct fd_data {
	fmode_t mode;
	unsigned int fd;
};

constexpr unsigned int FD_LINK_SIZE = 64;

int seq_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_data;
	struct task_struct *task = get_proc_task(inode);
	struct file *file = nullptr;
	unsigned int f_flags = 0;

	if (!task)
		return -ENOENT;
	spin_lock(&task->alloc_lock);
	struct files_struct *files = task->files;
	if (files) {
		unsigned int fd = PROC_I(inode)->fd;
		spin_lock(&files->file_lock);
		struct fdtable *fdt = rcu_dereference_raw(files->fdt);
		if (fd < fdt->max_fds)
			file = fdt->fd[fd];
		if (file) {
			get_file(file);
			f_flags = file->f_flags;
			if (test_bit(fd, fdt->close_on_exec))
				f_flags |= OF_CLOEXEC;
		}
		spin_unlock(&files->file_lock);
	}
	spin_unlock(&task->alloc_lock);
	put_task_struct(task);
	if (!file)
		return -ENOENT;

	seq_printf(m, "pos:\t%lli\nflags:\t0%o\nmnt_id:\t%i\nino:\t%lu\n", (long long)file->f_pos, f_flags,
		   real_mount(file->f_path.mnt)->mnt_id, file_inode(file)->i_ino);
	show_fd_locks(m, file, files);
	if (!seq_has_overflowed(m) && file->f_op->show_fdinfo)
		file->f_op->show_fdinfo(m, file);
	fput(file);
	return 0;
}

int proc_fdinfo_access_allowed(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	bool allowed = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
	put_task_struct(task);
	return allowed ? 0 : -EACCES;
}

int seq_fdinfo_open(struct inode *inode, struct file *file)
{
	int ret = proc_fdinfo_access_allowed(inode);
	if (ret)
		return ret;
	return single_open(file, seq_show, inode);
}

constinit const struct file_operations proc_fdinfo_file_operations = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = seq_fdinfo_open,
	.release = single_release,
};

// The file's access mode, or none when the descriptor no longer holds one.
bool tid_fd_mode(struct task_struct *task, unsigned int fd, fmode_t *mode)
{
	Guard<RcuRead> rcu;
	struct file *file = task_lookup_fd_rcu(task, fd);
	if (file)
		*mode = file->f_mode;
	return file != nullptr;
}

void tid_fd_update_inode(struct task_struct *task, struct inode *inode, fmode_t f_mode)
{
	task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
	if (S_ISLNK(inode->i_mode)) {
		unsigned int i_mode = S_IFLNK;
		if (f_mode & FMODE_READ)
			i_mode |= S_IRUSR | S_IXUSR;
		if (f_mode & FMODE_WRITE)
			i_mode |= S_IWUSR | S_IXUSR;
		inode->i_mode = (umode_t)i_mode;
	}
	// TODO: security labels from the task with the security modules.
}

int tid_fd_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LKUP_RCU)
		return -ECHILD;
	struct inode *inode = d_inode(dentry);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return 0;
	fmode_t f_mode;
	bool open = tid_fd_mode(task, PROC_I(inode)->fd, &f_mode);
	if (open)
		tid_fd_update_inode(task, inode, f_mode);
	put_task_struct(task);
	return open ? 1 : 0;
}

constinit const struct dentry_operations tid_fd_dentry_operations = {
	.d_revalidate = tid_fd_revalidate,
	.d_delete = pid_delete_dentry,
};

struct dentry *proc_fd_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct fd_data *data = (const struct fd_data *)ptr;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFLNK);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	struct proc_inode *ei = PROC_I(inode);
	ei->fd = data->fd;
	inode->i_op = &proc_pid_link_inode_operations;
	inode->i_size = FD_LINK_SIZE;
	ei->op.proc_get_link = proc_fd_link;
	tid_fd_update_inode(task, inode, data->mode);
	d_set_d_op(dentry, &tid_fd_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_fdinfo_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct fd_data *data = (const struct fd_data *)ptr;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFREG | S_IRUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	PROC_I(inode)->fd = data->fd;
	inode->i_fop = &proc_fdinfo_file_operations;
	tid_fd_update_inode(task, inode, 0);
	d_set_d_op(dentry, &tid_fd_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_lookupfd_common(struct inode *dir, struct dentry *dentry, instantiate_t instantiate)
{
	struct task_struct *task = get_proc_task(dir);
	struct fd_data data = { 0, name_to_int(&dentry->d_name) };
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);

	if (!task)
		return result;
	if (data.fd != ~0U && tid_fd_mode(task, data.fd, &data.mode))
		result = instantiate(dentry, task, &data);
	put_task_struct(task);
	return result;
}

int proc_readfd_common(struct file *file, struct dir_context *ctx, instantiate_t instantiate)
{
	struct task_struct *p = get_proc_task(file_inode(file));

	if (!p)
		return -ENOENT;
	if (!proc_emit_dots(file, ctx))
		goto out;
	for (unsigned int fd = (unsigned int)(ctx->pos - 2);; fd++) {
		struct fd_data data;
		{
			Guard<RcuRead> rcu;
			// With none left, fd stops at the table size and so does pos.
			struct file *f = task_lookup_next_fd_rcu(p, &fd);
			ctx->pos = (loff_t)fd + 2;
			if (!f)
				break;
			data.mode = f->f_mode;
		}
		data.fd = fd;
		char name[11];
		int len = snprintf(name, sizeof(name), "%u", fd);
		if (!proc_fill_cache(file, ctx, name, (unsigned int)len, instantiate, p, &data))
			goto out;
	}
out:
	put_task_struct(p);
	return 0;
}

int proc_readfd(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fd_instantiate);
}

struct dentry *proc_lookupfd(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	return proc_lookupfd_common(dir, dentry, proc_fd_instantiate);
}

struct dentry *proc_lookupfdinfo(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	return proc_lookupfd_common(dir, dentry, proc_fdinfo_instantiate);
}

int proc_readfdinfo(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fdinfo_instantiate);
}

int proc_open_fdinfo(struct inode *inode, struct file *file) { return proc_fdinfo_access_allowed(inode); }

} // namespace

extern "C" {

int proc_fd_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	if (!task)
		return -ENOENT;
	struct file *file = fget_task(task, PROC_I(d_inode(dentry))->fd);
	put_task_struct(task);
	if (!file)
		return -ENOENT;
	*path = file->f_path;
	path_get(path);
	fput(file);
	return 0;
}

// The same thread group may list its own descriptors even when the
// directory belongs to root (a process that is not dumpable).
int proc_fd_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	int rv = generic_permission(&init_user_ns, inode, mask);
	if (rv == 0)
		return 0;
	{
		Guard<RcuRead> rcu;
		struct task_struct *p = pid_task(proc_pid(inode), PIDTYPE_PID);
		if (p && p->signal == current->signal)
			rv = 0;
	}
	return rv;
}

constinit const struct inode_operations proc_fd_inode_operations = {
	.lookup = proc_lookupfd,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

constinit const struct file_operations proc_fd_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readfd,
};

constinit const struct inode_operations proc_fdinfo_inode_operations = {
	.lookup = proc_lookupfdinfo,
	.setattr = proc_setattr,
};

constinit const struct file_operations proc_fdinfo_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readfdinfo,
	.open = proc_open_fdinfo,
};

} // extern "C"
