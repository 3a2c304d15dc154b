/*
 * One directory per process at the root of every proc mount, and one per
 * thread under its "task" directory; their entries come from two tables.
 *
 * TODO: rows whose files are not built yet (the network directory, the
 * settings and information files, memory-map views, mounts) join the tables
 * as they land; lookups of their names give ENOENT until then.
 */
#include "internal.h"
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/mm.h>
#include <telvo/sched/coredump.h>
#include <telvo/mm_types.h>
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/ptrace.h>
#include <telvo/seq_file.h>
#include <telvo/namei.h>
#include <telvo/file.h>
#include <telvo/stat.h>
#include <telvo/wait.h>
#include <telvo/kernel.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/fs_struct.h>
#include <telvo/capability.h>
#include <telvo/security.h>
#include <telvo/mm.h>
#include <telvo/slab.h>
#include <telvo/uaccess.h>
#include <telvo/sprintf.h>

struct pid_entry {
	const char *name;
	unsigned int len;
	umode_t mode;
	const struct inode_operations *iop;
	const struct file_operations *fop;
	union proc_op op;
};

#define NOD(NAME, MODE, IOP, FOP, OP) { NAME, sizeof(NAME) - 1, (umode_t)(MODE), IOP, FOP, OP }
#define DIR(NAME, MODE, iops, fops) NOD(NAME, (S_IFDIR | (MODE)), &iops, &fops, {})
#define REG(NAME, MODE, fops) NOD(NAME, (S_IFREG | (MODE)), nullptr, &fops, {})
#define LNK(NAME, get_link) NOD(NAME, (S_IFLNK | S_IRWXUGO), &proc_pid_link_inode_operations, nullptr, { .proc_get_link = get_link })
#define ONE(NAME, MODE, show) NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_single_file_operations, { .proc_show = show })

extern "C" {
int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
extern const struct inode_operations proc_task_inode_operations;
extern const struct file_operations proc_task_operations;
void task_dump_owner(struct task_struct *task, umode_t mode, kuid_t *ruid, kgid_t *rgid);
bool has_pid_permissions(struct proc_fs_info *fs_info, struct task_struct *task, enum proc_hidepid hide_pid_min);
struct dentry *proc_pid_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr);
struct dentry *proc_task_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr);
struct dentry *proc_pident_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr);
bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, unsigned int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr);
struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task, umode_t mode);
struct inode *proc_pid_make_base_inode(struct super_block *sb, struct task_struct *task, umode_t mode);
void pid_update_inode(struct task_struct *task, struct inode *inode);
int pid_revalidate(struct dentry *dentry, unsigned int flags);
int pid_delete_dentry(const struct dentry *dentry);
int pid_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		unsigned int query_flags);
int proc_task_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		      u32 request_mask, unsigned int query_flags);
int proc_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
int proc_pid_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
void proc_pid_evict_inode(struct proc_inode *ei);
int proc_single_open(struct inode *inode, struct file *filp);
struct pid *tgid_pidfd_to_pid(const struct file *file);
struct dentry *proc_task_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int proc_task_readdir(struct file *file, struct dir_context *ctx);
}

namespace {

// Listing positions at the root: the two links, then processes from here.
constexpr loff_t FIRST_PROCESS_ENTRY = 256;
constexpr loff_t TGID_OFFSET = FIRST_PROCESS_ENTRY + 2;
constexpr loff_t PROC_PID_LIMIT = PID_MAX_DEFAULT;

constinit u8 nlink_tid;
constinit u8 nlink_tgid;

struct pid_namespace *proc_pid_ns(struct super_block *sb) { return proc_sb_info(sb)->pid_ns; }

int proc_single_show(struct seq_file *m, void *v)
{
	struct inode *inode = (struct inode *)m->private_data;
	struct pid_namespace *ns = proc_pid_ns(inode->i_sb);
	struct pid *pid = proc_pid(inode);
	struct task_struct *task = get_pid_task(pid, PIDTYPE_PID);

	if (!task)
		return -ESRCH;
	int ret = PROC_I(inode)->op.proc_show(m, ns, pid, task);
	put_task_struct(task);
	return ret;
}

// Links: following one jumps the walk to what the task holds.

// The task's working directory or root, referenced.
int proc_fs_path_link(struct dentry *dentry, struct path *path, void (*get)(struct fs_struct *, struct path *))
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	int result = -ENOENT;

	if (task) {
		spin_lock(&task->alloc_lock);
		if (task->fs) {
			get(task->fs, path);
			result = 0;
		}
		spin_unlock(&task->alloc_lock);
		put_task_struct(task);
	}
	return result;
}

int proc_cwd_link(struct dentry *dentry, struct path *path) { return proc_fs_path_link(dentry, path, get_fs_pwd); }

int proc_root_link(struct dentry *dentry, struct path *path) { return proc_fs_path_link(dentry, path, get_fs_root); }

int proc_exe_link(struct dentry *dentry, struct path *exe_path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	if (!task)
		return -ENOENT;
	struct file *exe_file = get_task_exe_file(task);
	put_task_struct(task);
	if (!exe_file)
		return -ENOENT;
	*exe_path = exe_file->f_path;
	path_get(exe_path);
	fput(exe_file);
	return 0;
}

// Mapped files, named "start-end" in hexadecimal.

struct map_files_info {
	unsigned long start;
	unsigned long end;
	fmode_t mode;
};

int dname_to_vma_addr(struct dentry *dentry, unsigned long *start, unsigned long *end)
{
	if (proc_map_files_name((const char *)dentry->d_name.name, dentry->d_name.len, start, end))
		return -EINVAL;
	return 0;
}

// The mapping that starts and ends exactly there; mmap_lock held.
struct vm_area_struct *find_exact_vma(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct vm_area_struct *vma = find_vma(mm, start);
	if (vma && (vma->vm_start != start || vma->vm_end != end))
		vma = nullptr;
	return vma;
}

int map_files_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LKUP_RCU)
		return -ECHILD;
	struct inode *inode = d_inode(dentry);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return 0;
	int status = 0;
	struct mm_struct *mm = mm_access(task, PTRACE_MODE_READ_FSCREDS);
	if (IS_ERR_OR_NULL(mm))
		goto out;
	unsigned long vm_start, vm_end;
	if (!dname_to_vma_addr(dentry, &vm_start, &vm_end)) {
		status = down_read_killable(&mm->mmap_lock);
		if (!status) {
			bool exact = find_exact_vma(mm, vm_start, vm_end) != nullptr;
			up_read(&mm->mmap_lock);
			status = exact ? 1 : 0;
		}
	}
	mmput(mm);
	if (status == 1) {
		task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
		// TODO: security labels from the task with the security modules.
	}
out:
	put_task_struct(task);
	return status;
}

constinit const struct dentry_operations tid_map_files_dentry_operations = {
	.d_revalidate = map_files_d_revalidate,
	.d_delete = pid_delete_dentry,
};

int map_files_get_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	if (!task)
		return -ENOENT;
	struct mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -ENOENT;
	unsigned long vm_start, vm_end;
	int rc = dname_to_vma_addr(dentry, &vm_start, &vm_end);
	if (rc)
		goto out_mmput;
	rc = down_read_killable(&mm->mmap_lock);
	if (rc)
		goto out_mmput;
	rc = -ENOENT;
	{
		struct vm_area_struct *vma = find_exact_vma(mm, vm_start, vm_end);
		if (vma && vma->vm_file) {
			*path = vma->vm_file->f_path;
			path_get(path);
			rc = 0;
		}
	}
	up_read(&mm->mmap_lock);
out_mmput:
	mmput(mm);
	return rc;
}

const char *proc_map_files_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	if (!ns_capable(&init_user_ns, CAP_CHECKPOINT_RESTORE) && !ns_capable(&init_user_ns, CAP_SYS_ADMIN))
		return (const char *)ERR_PTR(-EPERM);
	return proc_pid_get_link(dentry, inode, done);
}

constinit const struct inode_operations proc_map_files_link_inode_operations = {
	.get_link = proc_map_files_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

struct dentry *proc_map_files_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	fmode_t mode = (fmode_t)(unsigned long)ptr;
	unsigned int i_mode = S_IFLNK;
	if (mode & FMODE_READ)
		i_mode |= S_IRUSR;
	if (mode & FMODE_WRITE)
		i_mode |= S_IWUSR;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, (umode_t)i_mode);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	PROC_I(inode)->op.proc_get_link = map_files_get_link;
	inode->i_op = &proc_map_files_link_inode_operations;
	inode->i_size = 64;
	d_set_d_op(dentry, &tid_map_files_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_map_files_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);
	unsigned long vm_start, vm_end;
	struct mm_struct *mm;

	if (!task)
		return result;
	result = (struct dentry *)ERR_PTR(-EACCES);
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS))
		goto out_put_task;
	result = (struct dentry *)ERR_PTR(-ENOENT);
	if (dname_to_vma_addr(dentry, &vm_start, &vm_end))
		goto out_put_task;
	mm = get_task_mm(task);
	if (!mm)
		goto out_put_task;
	result = (struct dentry *)ERR_PTR(-EINTR);
	if (down_read_killable(&mm->mmap_lock))
		goto out_put_mm;
	result = (struct dentry *)ERR_PTR(-ENOENT);
	{
		struct vm_area_struct *vma = find_exact_vma(mm, vm_start, vm_end);
		if (vma && vma->vm_file)
			result = proc_map_files_instantiate(dentry, task,
							    (const void *)(unsigned long)vma->vm_file->f_mode);
	}
	up_read(&mm->mmap_lock);
out_put_mm:
	mmput(mm);
out_put_task:
	put_task_struct(task);
	return result;
}

int proc_map_files_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	struct map_files_info *infos = nullptr;
	unsigned long nr_files = 0;
	struct mm_struct *mm;
	int ret = -ENOENT;

	if (!task)
		return ret;
	ret = -EACCES;
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS))
		goto out_put_task;
	ret = 0;
	if (!proc_emit_dots(file, ctx))
		goto out_put_task;
	mm = get_task_mm(task);
	if (!mm)
		goto out_put_task;
	ret = down_read_killable(&mm->mmap_lock);
	if (ret) {
		mmput(mm);
		goto out_put_task;
	}
	// Collect first: mmap_lock must not be held while the listing is
	// copied to the caller.
	{
		unsigned long pos = 2;
		for (struct vm_area_struct *vma = find_vma(mm, 0); vma; vma = find_vma(mm, vma->vm_end)) {
			if (!vma->vm_file)
				continue;
			if (++pos <= (unsigned long)ctx->pos)
				continue;
			if (!infos) {
				infos = (struct map_files_info *)kvcalloc((size_t)mm->map_count, sizeof(*infos),
									  GFP_KERNEL);
				if (!infos) {
					ret = -ENOMEM;
					break;
				}
			}
			if (nr_files == (unsigned long)mm->map_count)
				break;
			infos[nr_files++] = { vma->vm_start, vma->vm_end, vma->vm_file->f_mode };
		}
	}
	up_read(&mm->mmap_lock);
	mmput(mm);
	for (unsigned long i = 0; i < nr_files; i++) {
		char buf[18];
		int len = snprintf(buf, sizeof(buf), "%lx-%lx", infos[i].start, infos[i].end);
		if (!proc_fill_cache(file, ctx, buf, (unsigned int)len, proc_map_files_instantiate, task,
				     (const void *)(unsigned long)infos[i].mode))
			break;
		ctx->pos++;
	}
	kvfree(infos);
out_put_task:
	put_task_struct(task);
	return ret;
}

// The security attributes of a task.

int proc_pid_attr_open(struct inode *inode, struct file *file)
{
	file->private_data = nullptr;
	struct mm_struct *mm = proc_mem_open(inode, PTRACE_MODE_READ_FSCREDS);
	if (!IS_ERR(mm))
		file->private_data = mm;
	return 0;
}

ssize_t proc_pid_attr_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct inode *inode = file_inode(file);
	struct task_struct *task = get_proc_task(inode);
	char *p = nullptr;

	if (!task)
		return -ESRCH;
	ssize_t length = security_getprocattr(task, PROC_I(inode)->op.lsm,
					      (const char *)file->f_path.dentry->d_name.name, &p);
	put_task_struct(task);
	if (length > 0)
		length = simple_read_from_buffer(buf, count, ppos, p, (size_t)length);
	kfree(p);
	return length;
}

ssize_t proc_pid_attr_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	struct inode *inode = file_inode(file);
	void *page;
	int rv;

	// Only the address space that opened the file may write through it.
	if (file->private_data != current->mm)
		return -EPERM;
	{
		Guard<RcuRead> rcu;
		struct task_struct *task = pid_task(proc_pid(inode), PIDTYPE_PID);
		if (!task)
			return -ESRCH;
		if (current != task)
			return -EACCES;
		// No writes under overridden credentials.
		if (current_cred() != current_real_cred())
			return -EBUSY;
	}
	// Refused rather than cut: a cut label would reach the module as if whole.
	if (count > PAGE_SIZE)
		return -EINVAL;
	if (*ppos != 0)
		return -EINVAL;
	page = memdup_user(buf, count);
	if (IS_ERR(page))
		return PTR_ERR(page);
	rv = mutex_lock_interruptible(&current->signal->cred_guard_mutex);
	if (rv < 0)
		goto out_free;
	rv = security_setprocattr(PROC_I(inode)->op.lsm, (const char *)file->f_path.dentry->d_name.name, page,
				  count);
	mutex_unlock(&current->signal->cred_guard_mutex);
out_free:
	kfree(page);
	return rv;
}

constinit const struct file_operations proc_pid_attr_operations = {
	.llseek = generic_file_llseek,
	.read = proc_pid_attr_read,
	.write = proc_pid_attr_write,
	.open = proc_pid_attr_open,
	.release = mem_release,
};

#define ATTR(LSM, NAME, MODE) \
	NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_pid_attr_operations, { .lsm = LSM })

constinit const struct pid_entry apparmor_attr_dir_stuff[] = {
	ATTR("apparmor", "current", 0666),
	ATTR("apparmor", "prev", 0444),
	ATTR("apparmor", "exec", 0666),
};

struct dentry *proc_pident_lookup(struct inode *dir, struct dentry *dentry, const struct pid_entry *p,
				  const struct pid_entry *end);
int proc_pident_readdir(struct file *file, struct dir_context *ctx, const struct pid_entry *ents, unsigned int nents);

int proc_apparmor_attr_dir_iterate(struct file *filp, struct dir_context *ctx)
{
	return proc_pident_readdir(filp, ctx, apparmor_attr_dir_stuff, ARRAY_SIZE(apparmor_attr_dir_stuff));
}

struct dentry *proc_apparmor_attr_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	return proc_pident_lookup(dir, dentry, apparmor_attr_dir_stuff,
				  apparmor_attr_dir_stuff + ARRAY_SIZE(apparmor_attr_dir_stuff));
}

constinit const struct file_operations proc_apparmor_attr_dir_ops = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = proc_apparmor_attr_dir_iterate,
};

constinit const struct inode_operations proc_apparmor_attr_dir_inode_ops = {
	.lookup = proc_apparmor_attr_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

constinit const struct pid_entry attr_dir_stuff[] = {
	ATTR(nullptr, "current", 0666),
	ATTR(nullptr, "prev", 0444),
	ATTR(nullptr, "exec", 0666),
	ATTR(nullptr, "fscreate", 0666),
	ATTR(nullptr, "keycreate", 0666),
	ATTR(nullptr, "sockcreate", 0666),
	DIR("apparmor", 0555, proc_apparmor_attr_dir_inode_ops, proc_apparmor_attr_dir_ops),
};

int proc_attr_dir_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, attr_dir_stuff, ARRAY_SIZE(attr_dir_stuff));
}

struct dentry *proc_attr_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	return proc_pident_lookup(dir, dentry, attr_dir_stuff, attr_dir_stuff + ARRAY_SIZE(attr_dir_stuff));
}

constinit const struct file_operations proc_attr_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_attr_dir_readdir,
};

constinit const struct inode_operations proc_attr_dir_inode_operations = {
	.lookup = proc_attr_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

// The id maps and setgroups of the task's user namespace.

int proc_id_map_open(struct inode *inode, struct file *file, const struct seq_operations *seq_ops)
{
	struct task_struct *task = get_proc_task(inode);
	struct user_namespace *ns = nullptr;

	if (!task)
		return -EINVAL;
	{
		Guard<RcuRead> rcu;
		ns = get_user_ns(__task_cred(task)->user_ns);
	}
	put_task_struct(task);
	int ret = seq_open(file, seq_ops);
	if (ret) {
		put_user_ns(ns);
		return ret;
	}
	((struct seq_file *)file->private_data)->private_data = ns;
	return 0;
}

int proc_id_map_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	put_user_ns((struct user_namespace *)seq->private_data);
	return seq_release(inode, file);
}

int proc_uid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_uid_seq_operations);
}

int proc_gid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_gid_seq_operations);
}

int proc_projid_map_open(struct inode *inode, struct file *file)
{
	return proc_id_map_open(inode, file, &proc_projid_seq_operations);
}

constinit const struct file_operations proc_uid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_uid_map_write,
	.open = proc_uid_map_open,
	.release = proc_id_map_release,
};

constinit const struct file_operations proc_gid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_gid_map_write,
	.open = proc_gid_map_open,
	.release = proc_id_map_release,
};

constinit const struct file_operations proc_projid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_projid_map_write,
	.open = proc_projid_map_open,
	.release = proc_id_map_release,
};

int proc_setgroups_open(struct inode *inode, struct file *file)
{
	struct task_struct *task = get_proc_task(inode);
	struct user_namespace *ns = nullptr;
	int ret;

	if (!task)
		return -ESRCH;
	{
		Guard<RcuRead> rcu;
		ns = get_user_ns(__task_cred(task)->user_ns);
	}
	put_task_struct(task);
	ret = -EACCES;
	if ((file->f_mode & FMODE_WRITE) && !ns_capable(ns, CAP_SYS_ADMIN))
		goto err_put_ns;
	ret = single_open(file, proc_setgroups_show, ns);
	if (ret)
		goto err_put_ns;
	return 0;
err_put_ns:
	put_user_ns(ns);
	return ret;
}

int proc_setgroups_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct user_namespace *ns = (struct user_namespace *)seq->private_data;
	int ret = single_release(inode, file);
	put_user_ns(ns);
	return ret;
}

constinit const struct file_operations proc_setgroups_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_setgroups_write,
	.open = proc_setgroups_open,
	.release = proc_setgroups_release,
};

constinit const struct inode_operations proc_def_inode_operations = {
	.setattr = proc_setattr,
};

// Rows of a process directory whose files exist today.
constinit const struct pid_entry tgid_base_stuff[] = {
	DIR("task", S_IRUGO | S_IXUGO, proc_task_inode_operations, proc_task_operations),
	DIR("fd", S_IRUSR | S_IXUSR, proc_fd_inode_operations, proc_fd_operations),
	DIR("map_files", S_IRUSR | S_IXUSR, proc_map_files_inode_operations, proc_map_files_operations),
	DIR("fdinfo", S_IRUGO | S_IXUGO, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	DIR("ns", S_IRUSR | S_IXUGO, proc_ns_dir_inode_operations, proc_ns_dir_operations),
	REG("environ", S_IRUSR, proc_environ_operations),
	REG("auxv", S_IRUSR, proc_auxv_operations),
	ONE("status", S_IRUGO, proc_pid_status),
	REG("cmdline", S_IRUGO, proc_pid_cmdline_ops),
	ONE("stat", S_IRUGO, proc_tgid_stat),
	ONE("statm", S_IRUGO, proc_pid_statm),
	REG("mem", S_IRUSR | S_IWUSR, proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	DIR("attr", S_IRUGO | S_IXUGO, proc_attr_dir_inode_operations, proc_attr_dir_operations),
	REG("uid_map", S_IRUGO | S_IWUSR, proc_uid_map_operations),
	REG("gid_map", S_IRUGO | S_IWUSR, proc_gid_map_operations),
	REG("projid_map", S_IRUGO | S_IWUSR, proc_projid_map_operations),
	REG("setgroups", S_IRUGO | S_IWUSR, proc_setgroups_operations),
};

constinit const struct pid_entry tid_base_stuff[] = {
	DIR("fd", S_IRUSR | S_IXUSR, proc_fd_inode_operations, proc_fd_operations),
	DIR("fdinfo", S_IRUGO | S_IXUGO, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	DIR("ns", S_IRUSR | S_IXUGO, proc_ns_dir_inode_operations, proc_ns_dir_operations),
	REG("environ", S_IRUSR, proc_environ_operations),
	REG("auxv", S_IRUSR, proc_auxv_operations),
	ONE("status", S_IRUGO, proc_pid_status),
	REG("cmdline", S_IRUGO, proc_pid_cmdline_ops),
	ONE("stat", S_IRUGO, proc_tid_stat),
	ONE("statm", S_IRUGO, proc_pid_statm),
	REG("children", S_IRUGO, proc_tid_children_operations),
	REG("mem", S_IRUSR | S_IWUSR, proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	DIR("attr", S_IRUGO | S_IXUGO, proc_attr_dir_inode_operations, proc_attr_dir_operations),
	REG("uid_map", S_IRUGO | S_IWUSR, proc_uid_map_operations),
	REG("gid_map", S_IRUGO | S_IWUSR, proc_gid_map_operations),
	REG("projid_map", S_IRUGO | S_IWUSR, proc_projid_map_operations),
	REG("setgroups", S_IRUGO | S_IWUSR, proc_setgroups_operations),
};

struct dentry *proc_pident_lookup(struct inode *dir, struct dentry *dentry, const struct pid_entry *p,
				  const struct pid_entry *end)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *res = (struct dentry *)ERR_PTR(-ENOENT);

	if (!task)
		return res;
	for (; p < end; p++) {
		if (p->len != dentry->d_name.len)
			continue;
		if (!memcmp(dentry->d_name.name, p->name, p->len)) {
			res = proc_pident_instantiate(dentry, task, p);
			break;
		}
	}
	put_task_struct(task);
	return res;
}

int proc_pident_readdir(struct file *file, struct dir_context *ctx, const struct pid_entry *ents, unsigned int nents)
{
	struct task_struct *task = get_proc_task(file_inode(file));

	if (!task)
		return -ENOENT;
	if (!proc_emit_dots(file, ctx))
		goto out;
	if (ctx->pos >= (loff_t)nents + 2)
		goto out;
	for (const struct pid_entry *p = ents + (ctx->pos - 2); p < ents + nents; p++) {
		if (!proc_fill_cache(file, ctx, p->name, p->len, proc_pident_instantiate, task, p))
			break;
		ctx->pos++;
	}
out:
	put_task_struct(task);
	return 0;
}

int proc_tgid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
}

struct dentry *proc_tgid_base_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	return proc_pident_lookup(dir, dentry, tgid_base_stuff, tgid_base_stuff + ARRAY_SIZE(tgid_base_stuff));
}

int proc_tid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
}

struct dentry *proc_tid_base_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	return proc_pident_lookup(dir, dentry, tid_base_stuff, tid_base_stuff + ARRAY_SIZE(tid_base_stuff));
}

constinit const struct file_operations proc_tgid_base_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tgid_base_readdir,
};

constinit const struct inode_operations proc_tgid_base_inode_operations = {
	.lookup = proc_tgid_base_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

constinit const struct file_operations proc_tid_base_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tid_base_readdir,
};

constinit const struct inode_operations proc_tid_base_inode_operations = {
	.lookup = proc_tid_base_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

struct tgid_iter {
	unsigned int tgid;
	struct task_struct *task;
};

struct tgid_iter next_tgid(struct pid_namespace *ns, struct tgid_iter iter)
{
	if (iter.task)
		put_task_struct(iter.task);
	Guard<RcuRead> rcu;
	for (;;) {
		iter.task = nullptr;
		struct pid *pid = find_ge_pid((int)iter.tgid, ns);
		if (!pid)
			break;
		iter.tgid = (unsigned int)pid_nr_ns(pid, ns);
		iter.task = pid_task(pid, PIDTYPE_TGID);
		if (!iter.task) {
			iter.tgid += 1;
			continue;
		}
		get_task_struct(iter.task);
		break;
	}
	return iter;
}

// The first thread to list from position f_pos, or the hinted one.
struct task_struct *first_tid(struct pid *pid, int tid, loff_t f_pos, struct pid_namespace *ns)
{
	struct task_struct *pos = nullptr, *task;
	unsigned long nr = (unsigned long)f_pos;

	if (nr != (u64)f_pos)
		return nullptr;
	Guard<RcuRead> rcu;
	task = pid_task(pid, PIDTYPE_PID);
	if (!task)
		return nullptr;
	if (tid && nr) {
		pos = find_task_by_pid_ns(tid, ns);
		if (pos && pos->signal == task->signal)
			goto found;
	}
	pos = nullptr;
	if (nr >= (unsigned long)task->signal->nr_threads)
		return nullptr;
	{
		struct task_struct *t;
		for_each_thread(task, t) {
			if (nr-- == 0) {
				pos = t;
				break;
			}
		}
		if (!pos)
			return nullptr;
	}
found:
	get_task_struct(pos);
	return pos;
}

struct task_struct *next_tid(struct task_struct *start)
{
	struct task_struct *pos = nullptr;
	{
		Guard<RcuRead> rcu;
		if (READ_ONCE(start->thread_pid)) {
			struct list_head *next = start->thread_node.next;
			if (next != &start->signal->thread_head) {
				pos = list_entry(next, struct task_struct, thread_node);
				get_task_struct(pos);
			}
		}
	}
	put_task_struct(start);
	return pos;
}

} // namespace

extern "C" {

constinit const struct dentry_operations pid_dentry_operations = {
	.d_revalidate = pid_revalidate,
	.d_delete = pid_delete_dentry,
};

bool proc_fd_access_allowed(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	bool allowed = false;

	if (task) {
		allowed = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
		put_task_struct(task);
	}
	return allowed;
}

const char *proc_pid_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct path path;
	int error = -EACCES;

	// References and sleeping locks ahead: retry out of the RCU walk.
	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	if (!proc_fd_access_allowed(inode))
		goto out;
	error = PROC_I(inode)->op.proc_get_link(dentry, &path);
	if (error)
		goto out;
	error = nd_jump_link(&path);
out:
	return (const char *)ERR_PTR(error);
}

int proc_pid_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	struct path path;

	if (!proc_fd_access_allowed(inode))
		return -EACCES;
	int error = PROC_I(inode)->op.proc_get_link(dentry, &path);
	if (error)
		return error;
	char *tmp = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!tmp) {
		path_put(&path);
		return -ENOMEM;
	}
	error = readlink_copy(buffer, buflen, d_path(&path, tmp, PAGE_SIZE));
	kfree(tmp);
	path_put(&path);
	return error;
}

constinit const struct inode_operations proc_map_files_inode_operations = {
	.lookup = proc_map_files_lookup,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

constinit const struct file_operations proc_map_files_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_map_files_readdir,
};

constinit const struct inode_operations proc_pid_link_inode_operations = {
	.get_link = proc_pid_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

void task_dump_owner(struct task_struct *task, umode_t mode, kuid_t *ruid, kgid_t *rgid)
{
	if (unlikely(task->flags & TASKF_KTHREAD)) {
		*ruid = GLOBAL_ROOT_UID;
		*rgid = GLOBAL_ROOT_GID;
		return;
	}
	kuid_t uid;
	kgid_t gid;
	{
		Guard<RcuRead> rcu;
		const struct cred *cred = __task_cred(task);
		uid = cred->euid;
		gid = cred->egid;
	}
	// Process and thread directories always belong to the effective ids.
	if (mode != (S_IFDIR | S_IRUGO | S_IXUGO)) {
		spin_lock(&task->alloc_lock);
		struct mm_struct *mm = task->mm;
		if (!mm) {
			uid = GLOBAL_ROOT_UID;
			gid = GLOBAL_ROOT_GID;
		} else if (get_dumpable(mm) != SUID_DUMP_USER) {
			struct user_namespace *user_ns = mm->user_ns;
			uid = make_kuid(user_ns, 0);
			if (!uid_valid(uid))
				uid = GLOBAL_ROOT_UID;
			gid = make_kgid(user_ns, 0);
			if (!gid_valid(gid))
				gid = GLOBAL_ROOT_GID;
		}
		spin_unlock(&task->alloc_lock);
	}
	*ruid = uid;
	*rgid = gid;
}

bool has_pid_permissions(struct proc_fs_info *fs_info, struct task_struct *task, enum proc_hidepid hide_pid_min)
{
	if (fs_info->hide_pid == HIDEPID_NOT_PTRACEABLE)
		return ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
	if (fs_info->hide_pid < hide_pid_min)
		return true;
	if (in_group_p(fs_info->pid_gid))
		return true;
	return ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
}

struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task, umode_t mode)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	struct proc_inode *ei = PROC_I(inode);
	inode->i_mode = mode;
	inode->i_ino = get_next_ino();
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_op = &proc_def_inode_operations;
	ei->pid = get_task_pid(task, PIDTYPE_PID);
	if (!ei->pid) {
		iput(inode);
		return nullptr;
	}
	task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
	// TODO: security labels from the task with the security modules.
	return inode;
}

struct inode *proc_pid_make_base_inode(struct super_block *sb, struct task_struct *task, umode_t mode)
{
	struct inode *inode = proc_pid_make_inode(sb, task, mode);
	if (!inode)
		return nullptr;
	struct pid *pid = PROC_I(inode)->pid;
	spin_lock(&pid->lock);
	hlist_add_head_rcu(&PROC_I(inode)->sibling_inodes, &pid->inodes);
	spin_unlock(&pid->lock);
	return inode;
}

void pid_update_inode(struct task_struct *task, struct inode *inode)
{
	task_dump_owner(task, inode->i_mode, &inode->i_uid, &inode->i_gid);
	inode->i_mode &= ~(S_ISUID | S_ISGID);
}

int pid_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct inode *inode = READ_ONCE(dentry->d_inode);
	if (!inode)
		return 0;
	if (flags & LKUP_RCU)
		return -ECHILD;
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return 0;
	pid_update_inode(task, inode);
	put_task_struct(task);
	return 1;
}

int pid_delete_dentry(const struct dentry *dentry)
{
	struct pid *pid = proc_pid(d_inode(dentry));
	Guard<RcuRead> rcu;
	return !pid_task(pid, PIDTYPE_PID);
}

int pid_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);
	struct proc_fs_info *fs_info = proc_sb_info(inode->i_sb);

	generic_fillattr(&init_user_ns, inode, stat);
	stat->uid = GLOBAL_ROOT_UID;
	stat->gid = GLOBAL_ROOT_GID;
	struct task_struct *task = get_proc_task(inode);
	if (task) {
		if (!has_pid_permissions(fs_info, task, HIDEPID_INVISIBLE)) {
			put_task_struct(task);
			return -ENOENT;
		}
		task_dump_owner(task, inode->i_mode, &stat->uid, &stat->gid);
		put_task_struct(task);
	}
	return 0;
}

int proc_task_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		      u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);

	generic_fillattr(&init_user_ns, inode, stat);
	struct task_struct *p = get_proc_task(inode);
	if (p) {
		stat->nlink += (unsigned int)READ_ONCE(p->signal->nr_threads);
		put_task_struct(p);
	}
	return 0;
}

int proc_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);

	if (attr->ia_valid & IA_MODE)
		return -EPERM;
	// TODO: setattr_prepare's checks with attribute changes; only a
	// privileged caller may change the owner until then.
	if ((attr->ia_valid & (IA_UID | IA_GID)) && !capable(CAP_CHOWN))
		return -EPERM;
	if (attr->ia_valid & IA_UID)
		inode->i_uid = attr->ia_uid;
	if (attr->ia_valid & IA_GID)
		inode->i_gid = attr->ia_gid;
	mark_inode_dirty_sync(inode);
	return 0;
}

int proc_pid_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	struct proc_fs_info *fs_info = proc_sb_info(inode->i_sb);
	struct task_struct *task = get_proc_task(inode);

	if (!task)
		return -ESRCH;
	bool has_perms = has_pid_permissions(fs_info, task, HIDEPID_NO_ACCESS);
	put_task_struct(task);
	if (!has_perms) {
		if (fs_info->hide_pid == HIDEPID_INVISIBLE)
			return -ENOENT;
		return -EPERM;
	}
	return generic_permission(&init_user_ns, inode, mask);
}

void proc_pid_evict_inode(struct proc_inode *ei)
{
	struct pid *pid = ei->pid;

	if (S_ISDIR(ei->vfs_inode.i_mode)) {
		spin_lock(&pid->lock);
		hlist_del_init_rcu(&ei->sibling_inodes);
		spin_unlock(&pid->lock);
	}
	put_pid(pid);
}

void proc_flush_pid(struct pid *pid)
{
	proc_invalidate_siblings_dcache(&pid->inodes, &pid->lock);
}

int proc_single_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, proc_single_show, inode);
}

constinit const struct file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = proc_single_open,
	.release = single_release,
};

bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, unsigned int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr)
{
	struct dentry *child, *dir = file->f_path.dentry;
	struct qstr qname = QSTR_INIT(name, len);
	struct inode *inode;
	unsigned type = DT_UNKNOWN;
	u64 ino = 1;

	child = d_hash_and_lookup(dir, &qname);
	if (IS_ERR(child))
		goto end_instantiate;
	if (!child) {
		DECLARE_WAIT_QUEUE_HEAD(wq);
		child = d_alloc_parallel(dir, &qname, &wq);
		if (IS_ERR(child))
			goto end_instantiate;
		if (d_in_lookup(child)) {
			struct dentry *res = instantiate(child, task, ptr);
			d_lookup_done(child);
			if (unlikely(res)) {
				dput(child);
				child = res;
				if (IS_ERR(child))
					goto end_instantiate;
			}
		}
	}
	inode = d_inode(child);
	if (inode) {
		ino = inode->i_ino;
		type = inode->i_mode >> 12;
	}
	dput(child);
end_instantiate:
	return ctx->actor(ctx, name, (int)len, ctx->pos, ino, type);
}

struct dentry *proc_pident_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct pid_entry *p = (const struct pid_entry *)ptr;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, p->mode);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	struct proc_inode *ei = PROC_I(inode);
	if (S_ISDIR(inode->i_mode))
		set_nlink(inode, 2);
	if (p->iop)
		inode->i_op = p->iop;
	if (p->fop)
		inode->i_fop = p->fop;
	ei->op = p->op;
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_pid_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	struct inode *inode = proc_pid_make_base_inode(dentry->d_sb, task, S_IFDIR | S_IRUGO | S_IXUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	inode->i_op = &proc_tgid_base_inode_operations;
	inode->i_fop = &proc_tgid_base_operations;
	inode->i_flags |= IFL_IMMUTABLE;
	set_nlink(inode, nlink_tgid);
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_task_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	struct inode *inode = proc_pid_make_base_inode(dentry->d_sb, task, S_IFDIR | S_IRUGO | S_IXUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	inode->i_op = &proc_tid_base_inode_operations;
	inode->i_fop = &proc_tid_base_operations;
	inode->i_flags |= IFL_IMMUTABLE;
	set_nlink(inode, nlink_tid);
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_pid_lookup(struct dentry *dentry, unsigned int flags)
{
	struct proc_fs_info *fs_info = proc_sb_info(dentry->d_sb);
	struct pid_namespace *ns = fs_info->pid_ns;
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);
	unsigned int tgid = name_to_int(&dentry->d_name);

	if (tgid == ~0U)
		return result;
	struct task_struct *task;
	{
		Guard<RcuRead> rcu;
		task = find_task_by_pid_ns((pid_t)tgid, ns);
		if (task)
			get_task_struct(task);
	}
	if (!task)
		return result;
	if (fs_info->hide_pid == HIDEPID_NOT_PTRACEABLE && !has_pid_permissions(fs_info, task, HIDEPID_NO_ACCESS))
		goto out_put_task;
	result = proc_pid_instantiate(dentry, task, nullptr);
out_put_task:
	put_task_struct(task);
	return result;
}

int proc_pid_readdir(struct file *file, struct dir_context *ctx)
{
	struct tgid_iter iter;
	struct proc_fs_info *fs_info = proc_sb_info(file_inode(file)->i_sb);
	struct pid_namespace *ns = proc_pid_ns(file_inode(file)->i_sb);
	loff_t pos = ctx->pos;

	if (pos >= PROC_PID_LIMIT + TGID_OFFSET)
		return 0;
	if (pos == FIRST_PROCESS_ENTRY) {
		if (fs_info->proc_self) {
			struct inode *inode = d_inode(fs_info->proc_self);
			if (!ctx->actor(ctx, "self", 4, pos, inode->i_ino, DT_LNK))
				return 0;
		}
		ctx->pos = pos = pos + 1;
	}
	if (pos == FIRST_PROCESS_ENTRY + 1) {
		if (fs_info->proc_thread_self) {
			struct inode *inode = d_inode(fs_info->proc_thread_self);
			if (!ctx->actor(ctx, "thread-self", 11, pos, inode->i_ino, DT_LNK))
				return 0;
		}
		ctx->pos = pos = pos + 1;
	}
	iter.tgid = (unsigned int)(pos - TGID_OFFSET);
	iter.task = nullptr;
	for (iter = next_tgid(ns, iter); iter.task; iter.tgid += 1, iter = next_tgid(ns, iter)) {
		char name[11];
		if (!has_pid_permissions(fs_info, iter.task, HIDEPID_INVISIBLE))
			continue;
		int len = snprintf(name, sizeof(name), "%u", iter.tgid);
		ctx->pos = iter.tgid + TGID_OFFSET;
		if (!proc_fill_cache(file, ctx, name, (unsigned int)len, proc_pid_instantiate, iter.task, nullptr)) {
			put_task_struct(iter.task);
			return 0;
		}
	}
	ctx->pos = PROC_PID_LIMIT + TGID_OFFSET;
	return 0;
}

struct dentry *proc_task_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct task_struct *task = get_proc_task(dir);
	struct pid_namespace *ns = proc_pid_ns(dentry->d_sb);
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);

	if (!task)
		return result;
	unsigned int tid = name_to_int(&dentry->d_name);
	if (tid != ~0U) {
		struct task_struct *t;
		{
			Guard<RcuRead> rcu;
			t = find_task_by_pid_ns((pid_t)tid, ns);
			if (t)
				get_task_struct(t);
		}
		if (t) {
			if (t->signal == task->signal)
				result = proc_task_instantiate(dentry, t, nullptr);
			put_task_struct(t);
		}
	}
	put_task_struct(task);
	return result;
}

int proc_task_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	struct pid_namespace *ns = proc_pid_ns(inode->i_sb);

	{
		Guard<RcuRead> rcu;
		if (!pid_task(proc_pid(inode), PIDTYPE_PID))
			return -ENOENT;
	}
	if (!proc_emit_dots(file, ctx))
		return 0;

	// The thread listed last time is a hint of where to go on.
	int tid = (int)file->f_version;
	file->f_version = 0;
	for (struct task_struct *task = first_tid(proc_pid(inode), tid, ctx->pos - 2, ns); task;
	     task = next_tid(task), ctx->pos++) {
		char name[11];
		tid = task_pid_nr_ns(task, ns);
		if (!tid)
			continue;
		int len = snprintf(name, sizeof(name), "%u", (unsigned int)tid);
		if (!proc_fill_cache(file, ctx, name, (unsigned int)len, proc_task_instantiate, task, nullptr)) {
			file->f_version = (u64)tid;
			put_task_struct(task);
			break;
		}
	}
	return 0;
}

constinit const struct inode_operations proc_task_inode_operations = {
	.lookup = proc_task_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = proc_task_getattr,
};

constinit const struct file_operations proc_task_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_task_readdir,
};

struct pid *tgid_pidfd_to_pid(const struct file *file)
{
	if (file->f_op != &proc_tgid_base_operations)
		return (struct pid *)ERR_PTR(-EBADF);
	return proc_pid(file_inode(file));
}

void set_proc_pid_nlink(void)
{
	unsigned int nlink = 2;
	for (const struct pid_entry &p : tid_base_stuff)
		if (S_ISDIR(p.mode))
			nlink++;
	nlink_tid = (u8)nlink;
	nlink = 2;
	for (const struct pid_entry &p : tgid_base_stuff)
		if (S_ISDIR(p.mode))
			nlink++;
	nlink_tgid = (u8)nlink;
}

} // extern "C"
