/*
 * Opening and closing files: the open requests, binding a file to its
 * dentry and inode, and the open and close system calls.
 */
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/cred.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/module.h>
#include <telvo/pagemap.h>
#include <telvo/sched.h>
#include <telvo/uaccess.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "internal.h"

#define ERESTARTSYS_V 512
#define ERESTARTNOINTR_V 513
#define ERESTARTNOHAND_V 514
#define ERESTART_RESTARTBLOCK_V 516

namespace {
// TODO: security modules, leases, change notifications, directory
// notifications and POSIX locks; none applies until they are built.
int security_file_open(struct file *file) { return 0; }
int break_lease(struct inode *inode, unsigned int mode) { return 0; }
void fsnotify_open(struct file *file) {}
void dnotify_flush(struct file *filp, fl_owner_t id) {}
void locks_remove_posix(struct file *filp, fl_owner_t owner) {}

constinit const struct file_operations empty_fops = {};

inline bool special_file(umode_t mode)
{
	unsigned int t = mode & 0170000;
	return t == 0020000 || t == 0060000 || t == 0010000 || t == 0140000;
}

const int acc_mode_table[4] = { MAY_READ, MAY_WRITE, MAY_READ | MAY_WRITE, MAY_READ | MAY_WRITE };

int do_dentry_open(struct file *f, struct inode *inode, int (*open)(struct inode *, struct file *))
{
	int error;

	path_get(&f->f_path);
	f->f_inode = inode;
	f->f_mapping = inode->i_mapping;
	f->f_wb_err = errseq_sample(&f->f_mapping->wb_err);
	f->f_sb_err = errseq_sample(&inode->i_sb->s_wb_err);

	if (unlikely(f->f_flags & OF_PATH)) {
		f->f_mode = FMODE_PATH | FMODE_OPENED;
		f->f_op = &empty_fops;
		return 0;
	}
	if ((f->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ) {
		atomic_inc(&inode->i_readcount);
	} else if ((f->f_mode & FMODE_WRITE) && !special_file(inode->i_mode)) {
		error = get_write_access(inode);
		if (unlikely(error))
			goto cleanup_file;
		error = __mnt_want_write(f->f_path.mnt);
		if (unlikely(error)) {
			put_write_access(inode);
			goto cleanup_file;
		}
		f->f_mode |= FMODE_WRITER;
	}
	if ((inode->i_mode & 0170000) == 0100000 || (inode->i_mode & 0170000) == 0040000)
		f->f_mode |= FMODE_ATOMIC_POS;

	f->f_op = inode->i_fop;
	if (!f->f_op || !try_module_get(f->f_op->owner)) {
		WARN_ON(1);
		f->f_op = nullptr;
		error = -ENODEV;
		goto cleanup_all;
	}
	error = security_file_open(f);
	if (error)
		goto cleanup_all;
	error = break_lease(inode, f->f_flags);
	if (error)
		goto cleanup_all;

	f->f_mode |= FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
	if (!open)
		open = f->f_op->open;
	if (open) {
		error = open(inode, f);
		if (error)
			goto cleanup_all;
	}
	f->f_mode |= FMODE_OPENED;
	if ((f->f_mode & FMODE_READ) && likely(f->f_op->read || f->f_op->read_iter))
		f->f_mode |= FMODE_CAN_READ;
	if ((f->f_mode & FMODE_WRITE) && likely(f->f_op->write || f->f_op->write_iter))
		f->f_mode |= FMODE_CAN_WRITE;
	if (!f->f_op->llseek)
		f->f_mode &= ~FMODE_LSEEK;
	if (f->f_mapping->a_ops && f->f_mapping->a_ops->direct_IO)
		f->f_mode |= FMODE_CAN_ODIRECT;

	f->f_flags &= ~(OF_CREAT | OF_EXCL | OF_NOCTTY | OF_TRUNC);
	f->f_iocb_flags = file_iocb_flags(f);
	file_ra_state_init(&f->f_ra, f->f_mapping->host->i_mapping);

	// Fully opened now: the caller's fput runs the whole release.
	if ((f->f_flags & OF_DIRECT) && !(f->f_mode & FMODE_CAN_ODIRECT))
		return -EINVAL;
	if (f->f_mode & FMODE_WRITE)
		smp_mb();
	return 0;

cleanup_all:
	if (WARN_ON_ONCE(error > 0))
		error = -EINVAL;
	if (f->f_op)
		module_put(f->f_op->owner);
	if ((f->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ) {
		atomic_dec(&inode->i_readcount);
	} else if (f->f_mode & FMODE_WRITER) {
		put_write_access(inode);
		__mnt_drop_write(f->f_path.mnt);
		f->f_mode &= ~FMODE_WRITER;
	}
cleanup_file:
	path_put(&f->f_path);
	f->f_path.mnt = nullptr;
	f->f_path.dentry = nullptr;
	f->f_inode = nullptr;
	return error;
}
} // namespace

extern "C" {
struct open_how build_open_how(int flags, umode_t mode)
{
	struct open_how how = {};

	how.flags = (u32)flags & ((flags & OF_PATH) ? OPATH_FLAGS : VALID_OPEN_FLAGS);
	if (how.flags & (OF_CREAT | OF_TMPFILE))
		how.mode = mode & 07777;
	return how;
}

int build_open_flags(const struct open_how *how, struct open_flags *op)
{
	u64 flags = how->flags;
	u64 strip = OF_NONOTIFY | OF_CLOEXEC;
	int lookup_flags = 0;
	int acc_mode = acc_mode_table[flags & OF_ACCMODE];

	flags &= ~strip;
	if (flags & ~(u64)VALID_OPEN_FLAGS)
		return -EINVAL;
	if (how->resolve & ~(u64)VALID_RESOLVE_FLAGS)
		return -EINVAL;
	if ((how->resolve & RESOLVE_BENEATH) && (how->resolve & RESOLVE_IN_ROOT))
		return -EINVAL;
	if (flags & (OF_CREAT | OF_TMPFILE)) {
		if (how->mode & ~(u64)07777)
			return -EINVAL;
		op->mode = (umode_t)(how->mode | 0100000);
	} else {
		if (how->mode != 0)
			return -EINVAL;
		op->mode = 0;
	}
	if ((flags & OF_DIRECTORY) && (flags & OF_CREAT))
		return -EINVAL;
	if (flags & OF_TMPFILE) {
		if (!(flags & OF_DIRECTORY))
			return -EINVAL;
		if (!(acc_mode & MAY_WRITE))
			return -EINVAL;
	}
	if (flags & OF_PATH) {
		if (flags & ~(u64)OPATH_FLAGS)
			return -EINVAL;
		acc_mode = 0;
	}
	if (flags & OF_SYNC)
		flags |= OF_DSYNC;
	op->open_flag = (int)flags;
	if (flags & OF_TRUNC)
		acc_mode |= MAY_WRITE;
	if (flags & OF_APPEND)
		acc_mode |= MAY_APPEND;
	op->acc_mode = acc_mode;
	op->intent = (flags & OF_PATH) ? 0 : LKUP_OPEN;
	if (flags & OF_CREAT) {
		op->intent |= LKUP_CREATE;
		// An exclusive create never follows a trailing link.
		if (flags & OF_EXCL) {
			op->intent |= LKUP_EXCL;
			flags |= OF_NOFOLLOW;
		}
	}
	if (flags & OF_DIRECTORY)
		lookup_flags |= LKUP_DIRECTORY;
	if (!(flags & OF_NOFOLLOW))
		lookup_flags |= LKUP_FOLLOW;
	if (how->resolve & RESOLVE_NO_XDEV)
		lookup_flags |= LKUP_NO_XDEV;
	if (how->resolve & RESOLVE_NO_MAGICLINKS)
		lookup_flags |= LKUP_NO_MAGICLINKS;
	if (how->resolve & RESOLVE_NO_SYMLINKS)
		lookup_flags |= LKUP_NO_SYMLINKS;
	if (how->resolve & RESOLVE_BENEATH)
		lookup_flags |= LKUP_BENEATH;
	if (how->resolve & RESOLVE_IN_ROOT)
		lookup_flags |= LKUP_IN_ROOT;
	if (how->resolve & RESOLVE_CACHED) {
		// Cached lookups never do I/O; these might.
		if (flags & (OF_TRUNC | OF_CREAT | OF_TMPFILE))
			return -EAGAIN;
		lookup_flags |= LKUP_CACHED;
	}
	op->lookup_flags = lookup_flags;
	return 0;
}

long do_sys_openat2(int dfd, const char __user *filename, struct open_how *how)
{
	struct open_flags op;
	int fd = build_open_flags(how, &op);
	struct filename *tmp;

	if (fd)
		return fd;
	tmp = getname(filename);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	fd = get_unused_fd_flags((unsigned int)how->flags);
	if (fd >= 0) {
		struct file *f = do_filp_open(dfd, tmp, &op);
		if (IS_ERR(f)) {
			put_unused_fd(fd);
			fd = (int)PTR_ERR(f);
		} else {
			// Installed only once fully open: no thread sees it half done.
			fsnotify_open(f);
			fd_install(fd, f);
		}
	}
	putname(tmp);
	return fd;
}

long do_sys_open(int dfd, const char __user *filename, int flags, umode_t mode)
{
	struct open_how how = build_open_how(flags, mode);
	return do_sys_openat2(dfd, filename, &how);
}

long sys_open(const char __user *filename, int flags, umode_t mode)
{
	return do_sys_open(AT_FDCWD_VALUE, filename, flags, (umode_t)(mode & 0xffff));
}

long sys_openat(int dfd, const char __user *filename, int flags, umode_t mode)
{
	return do_sys_open(dfd, filename, flags, (umode_t)(mode & 0xffff));
}

long sys_creat(const char __user *pathname, umode_t mode)
{
	return do_sys_open(AT_FDCWD_VALUE, pathname, OF_CREAT | 0x1 | OF_TRUNC, mode);
}

long sys_openat2(int dfd, const char __user *filename, struct open_how __user *how, size_t usize)
{
	struct open_how tmp;

	if (unlikely(usize < OPEN_HOW_SIZE_VER0))
		return -EINVAL;
	if (unlikely(usize > 4096))
		return -E2BIG;
	if (usize > sizeof(tmp)) {
		int ret = check_zeroed_user((const char __user *)how + sizeof(tmp), usize - sizeof(tmp));
		if (ret < 0)
			return ret;
		if (!ret)
			return -E2BIG;
	}
	if (copy_from_user(&tmp, how, sizeof(tmp)))
		return -EFAULT;
	return do_sys_openat2(dfd, filename, &tmp);
}

struct file *file_open_name(struct filename *name, int flags, umode_t mode)
{
	struct open_flags op;
	struct open_how how = build_open_how(flags, mode);
	int err = build_open_flags(&how, &op);

	if (err)
		return (struct file *)ERR_PTR(err);
	return do_filp_open(AT_FDCWD_VALUE, name, &op);
}

struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	struct filename *name = getname_kernel(filename);
	struct file *file = (struct file *)ERR_CAST(name);

	if (!IS_ERR(name)) {
		file = file_open_name(name, flags, mode);
		putname(name);
	}
	return file;
}

struct file *file_open_root(const struct path *root, const char *filename, int flags, umode_t mode)
{
	struct open_flags op;
	struct open_how how = build_open_how(flags, mode);
	int err = build_open_flags(&how, &op);

	if (err)
		return (struct file *)ERR_PTR(err);
	return do_file_open_root(root, filename, &op);
}

int vfs_open(const struct path *path, struct file *file)
{
	file->f_path = *path;
	return do_dentry_open(file, path->dentry->d_inode, nullptr);
}

struct file *dentry_open(const struct path *path, int flags, const struct cred *cred)
{
	BUG_ON(!path->mnt);
	struct file *f = alloc_empty_file(flags, cred);

	if (!IS_ERR(f)) {
		int error = vfs_open(path, f);
		if (error) {
			fput(f);
			f = (struct file *)ERR_PTR(error);
		}
	}
	return f;
}

struct file *open_with_fake_path(const struct path *path, int flags, struct inode *inode, const struct cred *cred)
{
	struct file *f = alloc_empty_file_noaccount(flags, cred);

	if (!IS_ERR(f)) {
		f->f_path = *path;
		int error = do_dentry_open(f, inode, nullptr);
		if (error) {
			fput(f);
			f = (struct file *)ERR_PTR(error);
		}
	}
	return f;
}

int finish_open(struct file *file, struct dentry *dentry, int (*open)(struct inode *, struct file *))
{
	BUG_ON(file->f_mode & FMODE_OPENED);
	file->f_path.dentry = dentry;
	return do_dentry_open(file, dentry->d_inode, open);
}

int finish_no_open(struct file *file, struct dentry *dentry)
{
	file->f_path.dentry = dentry;
	return 0;
}

int generic_file_open(struct inode *inode, struct file *filp)
{
	// Nothing adds the large-file flag here: 2 GiB and more needs asking.
	if (!(filp->f_flags & OF_LARGEFILE) && i_size_read(inode) > 0x7fffffffLL)
		return -EOVERFLOW;
	return 0;
}

int nonseekable_open(struct inode *inode, struct file *filp)
{
	filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
	return 0;
}

int stream_open(struct inode *inode, struct file *filp)
{
	filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE | FMODE_ATOMIC_POS);
	filp->f_mode |= FMODE_STREAM;
	return 0;
}

int filp_close(struct file *filp, fl_owner_t id)
{
	int retval = 0;

	if (atomic_long_read(&filp->f_count) == 0) {
		pr_err("VFS: Close: file count is 0 (f_op=%ps)", filp->f_op);
		BUG();
	}
	if (filp->f_op && filp->f_op->flush)
		retval = filp->f_op->flush(filp, id);
	if (likely(!(filp->f_mode & FMODE_PATH))) {
		dnotify_flush(filp, id);
		locks_remove_posix(filp, id);
	}
	fput(filp);
	return retval;
}

long sys_close(unsigned int fd)
{
	int retval = close_fd(fd);

	// The descriptor is gone: a restart cannot be honoured.
	if (unlikely(retval == -ERESTARTSYS_V || retval == -ERESTARTNOINTR_V || retval == -ERESTARTNOHAND_V ||
		     retval == -ERESTART_RESTARTBLOCK_V))
		retval = -EINTR;
	return retval;
}

int vfs_truncate(const struct path *path, loff_t length) { return -ENOENT; }
int vfs_fchown(struct file *file, uid_t user, gid_t group) { return -EBADF; }
int vfs_fchmod(struct file *file, umode_t mode) { return -EBADF; }
}
