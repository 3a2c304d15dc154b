/*
 * Files that read another process's memory: cmdline, environ, auxv and mem.
 */
#include "internal.h"
#include "cmdline.h"
#include <telvo/pid.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/sched/mm.h>
#include <telvo/mm.h>
#include <telvo/mm_types.h>
#include <telvo/ptrace.h>
#include <telvo/gfp.h>
#include <telvo/uaccess.h>
#include <telvo/fs_parser.h>
#include <telvo/init.h>
#include <telvo/kernel.h>
#include <telvo/err.h>
#include <telvo/errno.h>

extern "C" {
ssize_t get_mm_cmdline(struct mm_struct *mm, char __user *buf, size_t count, loff_t *ppos);
struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode);
}

namespace {

enum proc_mem_force {
	PROC_MEM_FORCE_ALWAYS,
	PROC_MEM_FORCE_PTRACE,
	PROC_MEM_FORCE_NEVER,
};

// Writes through mem override page protections only for the tracer by
// default: anyone who can open mem must not rewrite read-only text.
constinit enum proc_mem_force proc_mem_force_override = PROC_MEM_FORCE_PTRACE;

constinit const struct constant_table proc_mem_force_table[] = {
	{ "always", PROC_MEM_FORCE_ALWAYS },
	{ "ptrace", PROC_MEM_FORCE_PTRACE },
	{ "never", PROC_MEM_FORCE_NEVER },
	{},
};

int early_proc_mem_force_override(char *buf)
{
	if (!buf)
		return -EINVAL;
	int v = lookup_constant(proc_mem_force_table, buf, -1);
	if (v >= 0)
		proc_mem_force_override = (enum proc_mem_force)v;
	return 0;
}
early_param("proc_mem.force_override", early_proc_mem_force_override);

struct remote_mem {
	struct mm_struct *mm;
	int read(unsigned long addr, void *buf, int len) { return access_remote_vm(mm, addr, buf, len, FOLL_ANON); }
	size_t copy_out(char __user *dst, const void *src, size_t n) { return copy_to_user(dst, src, n); }
};

ssize_t proc_pid_cmdline_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct task_struct *tsk = get_proc_task(file_inode(file));
	if (!tsk)
		return -ESRCH;
	struct mm_struct *mm = get_task_mm(tsk);
	put_task_struct(tsk);
	if (!mm)
		return 0;
	ssize_t ret = get_mm_cmdline(mm, buf, count, pos);
	mmput(mm);
	if (ret > 0)
		*pos += ret;
	return ret;
}

int __mem_open(struct inode *inode, struct file *file, unsigned int mode)
{
	struct mm_struct *mm = proc_mem_open(inode, mode);
	if (IS_ERR(mm))
		return (int)PTR_ERR(mm);
	file->private_data = mm;
	return 0;
}

int mem_open(struct inode *inode, struct file *file)
{
	int ret = __mem_open(inode, file, PTRACE_MODE_ATTACH);
	// Addresses above 2^63 are positions too.
	file->f_mode |= FMODE_UNSIGNED_OFFSET;
	return ret;
}

bool proc_mem_foll_force(struct file *file, struct mm_struct *mm)
{
	switch (proc_mem_force_override) {
	case PROC_MEM_FORCE_NEVER:
		return false;
	case PROC_MEM_FORCE_PTRACE: {
		struct task_struct *task = get_proc_task(file_inode(file));
		if (!task)
			return false;
		bool ptrace_active = READ_ONCE(task->ptrace) && READ_ONCE(task->mm) == mm &&
				     READ_ONCE(task->parent) == current;
		put_task_struct(task);
		return ptrace_active;
	}
	default:
		return true;
	}
}

ssize_t mem_rw(struct file *file, char __user *buf, size_t count, loff_t *ppos, int write)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned long addr = (unsigned long)*ppos;
	ssize_t copied;

	if (!mm)
		return 0;
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	copied = 0;
	if (!mmget_not_zero(mm))
		goto free;

	{
		unsigned int flags = write ? FOLL_WRITE : 0;
		if (proc_mem_foll_force(file, mm))
			flags |= FOLL_FORCE;
		while (count > 0) {
			size_t this_len = count < PAGE_SIZE ? count : PAGE_SIZE;
			if (write && copy_from_user(page, buf, this_len)) {
				copied = -EFAULT;
				break;
			}
			int done = access_remote_vm(mm, addr, page, (int)this_len, flags);
			if (!done) {
				if (!copied)
					copied = -EIO;
				break;
			}
			if (!write && copy_to_user(buf, page, (size_t)done)) {
				copied = -EFAULT;
				break;
			}
			buf += done;
			addr += (unsigned long)done;
			copied += done;
			count -= (size_t)done;
		}
		*ppos = (loff_t)(u64)addr;
		mmput(mm);
	}
free:
	free_page((unsigned long)page);
	return copied;
}

ssize_t mem_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, buf, count, ppos, 0);
}

ssize_t mem_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, (char __user *)buf, count, ppos, 1);
}

loff_t mem_lseek(struct file *file, loff_t offset, int orig)
{
	switch (orig) {
	case 0:
		file->f_pos = offset;
		break;
	case 1:
		file->f_pos = (loff_t)((u64)file->f_pos + (u64)offset);
		break;
	default:
		return -EINVAL;
	}
	return file->f_pos;
}

} // namespace

extern "C" int mem_release(struct inode *inode, struct file *file)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	if (mm)
		mmdrop(mm);
	return 0;
}

namespace {

int environ_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ);
}

ssize_t environ_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned long src = (unsigned long)*ppos;
	ssize_t ret = 0;

	if (!mm || !mm->env_end)
		return 0;
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	if (!mmget_not_zero(mm))
		goto free;

	{
		unsigned long env_start, env_end;
		spin_lock(&mm->arg_lock);
		env_start = mm->env_start;
		env_end = mm->env_end;
		spin_unlock(&mm->arg_lock);

		while (count > 0 && src < env_end - env_start) {
			size_t this_len = PAGE_SIZE;
			if (this_len > count)
				this_len = count;
			if (this_len > env_end - (env_start + src))
				this_len = env_end - (env_start + src);
			int got = access_remote_vm(mm, env_start + src, page, (int)this_len, FOLL_ANON);
			// Bytes already handed out stay counted: the position moved past them.
			if (got <= 0) {
				if (!ret)
					ret = got;
				break;
			}
			if (copy_to_user(buf, page, (size_t)got)) {
				ret = -EFAULT;
				break;
			}
			ret += got;
			buf += got;
			src += (unsigned long)got;
			count -= (size_t)got;
		}
		*ppos = (loff_t)src;
		mmput(mm);
	}
free:
	free_page((unsigned long)page);
	return ret;
}

int auxv_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ_FSCREDS);
}

ssize_t auxv_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	if (!mm)
		return 0;
	unsigned int nwords = 0;
	do {
		nwords += 2;
	} while (nwords < ARRAY_SIZE(mm->saved_auxv) && mm->saved_auxv[nwords - 2] != 0);
	return simple_read_from_buffer(buf, count, ppos, mm->saved_auxv, nwords * sizeof(mm->saved_auxv[0]));
}

} // namespace

extern "C" {

ssize_t get_mm_cmdline(struct mm_struct *mm, char __user *buf, size_t count, loff_t *ppos)
{
	struct proc_cmdline_bounds b;

	if (!mm->env_end)
		return 0;
	spin_lock(&mm->arg_lock);
	b.arg_start = mm->arg_start;
	b.arg_end = mm->arg_end;
	b.env_start = mm->env_start;
	b.env_end = mm->env_end;
	spin_unlock(&mm->arg_lock);

	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	struct remote_mem mem = { mm };
	ssize_t ret = proc_cmdline_read(mem, b, buf, count, (unsigned long)*ppos, page);
	free_page((unsigned long)page);
	return ret;
}

struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode)
{
	struct task_struct *task = get_proc_task(inode);
	struct mm_struct *mm;

	if (!task)
		return (struct mm_struct *)ERR_PTR(-ESRCH);
	mm = mm_access(task, mode | PTRACE_MODE_FSCREDS);
	put_task_struct(task);
	if (!IS_ERR_OR_NULL(mm)) {
		// Keep the structure, not the address space.
		mmgrab(mm);
		mmput(mm);
	}
	return mm;
}

constinit const struct file_operations proc_pid_cmdline_ops = {
	.llseek = generic_file_llseek,
	.read = proc_pid_cmdline_read,
};

constinit const struct file_operations proc_mem_operations = {
	.llseek = mem_lseek,
	.read = mem_read,
	.write = mem_write,
	.open = mem_open,
	.release = mem_release,
};

constinit const struct file_operations proc_environ_operations = {
	.llseek = generic_file_llseek,
	.read = environ_read,
	.open = environ_open,
	.release = mem_release,
};

constinit const struct file_operations proc_auxv_operations = {
	.llseek = generic_file_llseek,
	.read = auxv_read,
	.open = auxv_open,
	.release = mem_release,
};

} // extern "C"
