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

}

/*
 * Single-attribute calls: truncate, fallocate, the access checks, the
 * working and root directories, mode and owner.
 */
#include <telvo/namei.h>
#include <telvo/fs_struct.h>
#include <telvo/capability.h>
#include <telvo/user_namespace.h>
#include <telvo/mnt_idmapping.h>
#include <telvo/stat.h>
#include "internal.h"

// Space-allocation modes.
#define FALLOC_FL_KEEP_SIZE 0x01
#define FALLOC_FL_PUNCH_HOLE 0x02
#define FALLOC_FL_COLLAPSE_RANGE 0x08
#define FALLOC_FL_ZERO_RANGE 0x10
#define FALLOC_FL_INSERT_RANGE 0x20
#define FALLOC_FL_UNSHARE_RANGE 0x40
#define FALLOC_FL_SUPPORTED_MASK 0x7b

// Flags of the access and owner calls.
#define ATTR_NOFOLLOW 0x100
#define ATTR_EACCESS 0x200
#define ATTR_EMPTY_PATH 0x1000

// Capability to hang up the terminal.
#define CAP_TTY_CONFIG 26
// Secure bit: no capability fix-up for set-user-ID root.
#define SECBIT_NO_SETUID_FIXUP_BIT 0x4

namespace {
// TODO: security modules, audit and change notifications; nothing to
// ask or record until they are built.
int security_path_truncate(const struct path *path) { return 0; }
int security_path_chmod(const struct path *path, umode_t mode) { return 0; }
int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid) { return 0; }
int security_path_chroot(const struct path *path) { return 0; }
int security_file_permission(struct file *file, int mask) { return 0; }
void audit_file(struct file *file) {}
void fsnotify_modify(struct file *file) {}
// TODO: the terminal layer's hang-up of the caller's terminal.
void tty_vhangup_self(void) {}

long do_sys_ftruncate(unsigned int fd, loff_t length, int small)
{
	struct inode *inode;
	struct dentry *dentry;
	int error;

	if (length < 0)
		return -EINVAL;
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	// Large files opened as such lift the old 2 GiB limit.
	if (f.file->f_flags & OF_LARGEFILE)
		small = 0;
	dentry = f.file->f_path.dentry;
	inode = file_inode(f.file);
	error = -EINVAL;
	if (!S_ISREG(inode->i_mode) || !(f.file->f_mode & FMODE_WRITE))
		goto out;
	if (small && length > 0x7fffffff)
		goto out;
	error = -EPERM;
	if (inode->i_flags & IFL_APPEND_ONLY)
		goto out;
	sb_start_write(inode->i_sb);
	error = security_path_truncate(&f.file->f_path);
	if (!error)
		error = do_truncate(f.file->f_path.mnt->mnt_userns, dentry, length, IA_MTIME | IA_CTIME, f.file);
	sb_end_write(inode->i_sb);
out:
	fdput(f);
	return error;
}

const struct cred *access_override_creds(void)
{
	const struct cred *old_cred;
	struct cred *override_cred = prepare_creds();

	if (!override_cred)
		return nullptr;
	override_cred->fsuid = override_cred->uid;
	override_cred->fsgid = override_cred->gid;
	if (!(override_cred->securebits & SECBIT_NO_SETUID_FIXUP_BIT)) {
		// The real root keeps its permitted set, anyone else gets none.
		kuid_t root_uid = make_kuid(override_cred->user_ns, 0);
		if (!uid_eq(override_cred->uid, root_uid))
			override_cred->cap_effective = CAP_EMPTY_SET;
		else
			override_cred->cap_effective = override_cred->cap_permitted;
	}
	// Private to this call: freed without a grace period.
	override_cred->non_rcu = 1;
	old_cred = override_creds(override_cred);
	put_cred(override_cred);
	return old_cred;
}

long do_faccessat(int dfd, const char __user *filename, int mode, int flags)
{
	struct path path;
	struct inode *inode;
	int res;
	unsigned int lookup_flags = LKUP_FOLLOW;
	const struct cred *old_cred = nullptr;

	if (mode & ~0x7)
		return -EINVAL;
	if (flags & ~(ATTR_EACCESS | ATTR_NOFOLLOW | ATTR_EMPTY_PATH))
		return -EINVAL;
	if (flags & ATTR_NOFOLLOW)
		lookup_flags &= ~LKUP_FOLLOW;
	if (flags & ATTR_EMPTY_PATH)
		lookup_flags |= LKUP_EMPTY;
	if (!(flags & ATTR_EACCESS)) {
		old_cred = access_override_creds();
		if (!old_cred)
			return -ENOMEM;
	}
retry:
	res = user_path_at(dfd, filename, lookup_flags, &path);
	if (res)
		goto out;
	inode = d_inode(path.dentry);
	if ((mode & MAY_EXEC) && S_ISREG(inode->i_mode)) {
		res = -EACCES;
		if (path_noexec(&path))
			goto out_path_release;
	}
	res = inode_permission(path.mnt->mnt_userns, inode, mode | MAY_ACCESS_CALL);
	// Only regular files and directories are checked against a read-only mount.
	if (!res && (mode & MAY_WRITE) && !special_file(inode->i_mode) && __mnt_is_readonly(path.mnt))
		res = -EROFS;
out_path_release:
	path_put(&path);
	if (retry_estale(res, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
out:
	if (old_cred)
		revert_creds(old_cred);
	return res;
}

// The directory chdir and chroot move to, searchable by the caller; one
// repeat with revalidation after a stale answer.
int chdir_lookup(const char __user *filename, struct path *path)
{
	unsigned int lookup_flags = LKUP_FOLLOW | LKUP_DIRECTORY;
	int error;

retry:
	error = user_path_at(AT_FDCWD, filename, lookup_flags, path);
	if (!error) {
		error = inode_permission(path->mnt->mnt_userns, d_inode(path->dentry), MAY_EXEC | MAY_CHDIR_CALL);
		if (error)
			path_put(path);
	}
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
	return error;
}

int do_fchmodat(int dfd, const char __user *filename, umode_t mode)
{
	struct path path;
	int error;
	unsigned int lookup_flags = LKUP_FOLLOW;

retry:
	error = user_path_at(dfd, filename, lookup_flags, &path);
	if (!error) {
		error = chmod_common(&path, mode);
		path_put(&path);
		if (retry_estale(error, lookup_flags)) {
			lookup_flags |= LKUP_REVAL;
			goto retry;
		}
	}
	return error;
}

int do_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag)
{
	struct path path;
	int error;
	unsigned int lookup_flags;

	if (flag & ~(ATTR_NOFOLLOW | ATTR_EMPTY_PATH))
		return -EINVAL;
	lookup_flags = (flag & ATTR_NOFOLLOW) ? 0 : LKUP_FOLLOW;
	if (flag & ATTR_EMPTY_PATH)
		lookup_flags |= LKUP_EMPTY;
retry:
	error = user_path_at(dfd, filename, lookup_flags, &path);
	if (error)
		return error;
	error = mnt_want_write(path.mnt);
	if (!error) {
		error = chown_common(&path, user, group);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
	return error;
}
} // namespace

extern "C" {
int do_truncate(struct user_namespace *mnt_userns, struct dentry *dentry, loff_t length, unsigned int time_attrs,
		struct file *filp)
{
	int ret;
	struct iattr newattrs = {};

	if (length < 0)
		return -EINVAL;
	newattrs.ia_size = length;
	newattrs.ia_valid = IA_SIZE | time_attrs;
	if (filp) {
		newattrs.ia_file = filp;
		newattrs.ia_valid |= IA_FILE;
	}
	// Set-id bits and privileges go, forced.
	ret = dentry_needs_remove_privs(mnt_userns, dentry);
	if (ret < 0)
		return ret;
	if (ret)
		newattrs.ia_valid |= (unsigned int)ret | IA_FORCE;

	down_write(&dentry->d_inode->i_rwsem);
	ret = notify_change(mnt_userns, dentry, &newattrs, nullptr);
	up_write(&dentry->d_inode->i_rwsem);
	return ret;
}

int vfs_truncate(const struct path *path, loff_t length)
{
	struct user_namespace *mnt_userns;
	struct inode *inode = path->dentry->d_inode;
	long error;

	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;
	error = mnt_want_write(path->mnt);
	if (error)
		return (int)error;
	mnt_userns = path->mnt->mnt_userns;
	error = inode_permission(mnt_userns, inode, MAY_WRITE);
	if (error)
		goto mnt_drop_write_and_out;
	error = -EPERM;
	if (inode->i_flags & IFL_APPEND_ONLY)
		goto mnt_drop_write_and_out;
	error = get_write_access(inode);
	if (error)
		goto mnt_drop_write_and_out;
	// Write-only open leases must go first.
	error = break_lease(inode, 0x1);
	if (error)
		goto put_write_and_out;
	error = security_path_truncate(path);
	if (!error)
		error = do_truncate(mnt_userns, path->dentry, length, 0, nullptr);
put_write_and_out:
	put_write_access(inode);
mnt_drop_write_and_out:
	mnt_drop_write(path->mnt);
	return (int)error;
}

long do_sys_truncate(const char __user *pathname, loff_t length)
{
	unsigned int lookup_flags = LKUP_FOLLOW;
	struct path path;
	int error;

	if (length < 0)
		return -EINVAL;
retry:
	error = user_path_at(AT_FDCWD, pathname, lookup_flags, &path);
	if (!error) {
		error = vfs_truncate(&path, length);
		path_put(&path);
	}
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
	return error;
}

long sys_truncate(const char __user *path, long length) { return do_sys_truncate(path, length); }
long sys_ftruncate(unsigned int fd, long length) { return do_sys_ftruncate(fd, length, 1); }
long sys_truncate64(const char __user *path, loff_t length) { return do_sys_truncate(path, length); }
long sys_ftruncate64(unsigned int fd, loff_t length) { return do_sys_ftruncate(fd, length, 0); }

int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file_inode(file);
	long ret;

	if (offset < 0 || len <= 0)
		return -EINVAL;
	if (mode & ~FALLOC_FL_SUPPORTED_MASK)
		return -EOPNOTSUPP;
	// Punching and zeroing are exclusive; punching keeps the size.
	if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE))
		return -EOPNOTSUPP;
	if ((mode & FALLOC_FL_PUNCH_HOLE) && !(mode & FALLOC_FL_KEEP_SIZE))
		return -EOPNOTSUPP;
	if ((mode & FALLOC_FL_COLLAPSE_RANGE) && (mode & ~FALLOC_FL_COLLAPSE_RANGE))
		return -EINVAL;
	if ((mode & FALLOC_FL_INSERT_RANGE) && (mode & ~FALLOC_FL_INSERT_RANGE))
		return -EINVAL;
	if ((mode & FALLOC_FL_UNSHARE_RANGE) && (mode & ~(FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE)))
		return -EINVAL;
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	// Only plain allocation may touch an append-only file.
	if ((mode & ~FALLOC_FL_KEEP_SIZE) && (inode->i_flags & IFL_APPEND_ONLY))
		return -EPERM;
	if (inode->i_flags & IFL_IMMUTABLE)
		return -EPERM;
	if (inode->i_flags & IFL_SWAP_ACTIVE)
		return -ETXTBSY;
	ret = security_file_permission(file, MAY_WRITE);
	if (ret)
		return (int)ret;
	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode) && !S_ISBLK(inode->i_mode))
		return -ENODEV;
	// Beyond the largest file, or wrapped past the largest position (both
	// are non-negative here, so their sum fits unsigned).
	u64 end = (u64)offset + (u64)len;
	if (end > (u64)inode->i_sb->s_maxbytes || end > (u64)0x7fffffffffffffffLL)
		return -EFBIG;
	if (!file->f_op->fallocate)
		return -EOPNOTSUPP;

	file_start_write(file);
	ret = file->f_op->fallocate(file, mode, offset, len);
	// Reported even when nothing changed.
	if (ret == 0 && !(file->f_mode & (FMODE_PATH | FMODE_NONOTIFY)))
		fsnotify_modify(file);
	file_end_write(file);
	return (int)ret;
}

int ksys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	struct fd f = fdget((unsigned int)fd);
	int error = -EBADF;

	if (f.file) {
		error = vfs_fallocate(f.file, mode, offset, len);
		fdput(f);
	}
	return error;
}

long sys_fallocate(int fd, int mode, loff_t offset, loff_t len) { return ksys_fallocate(fd, mode, offset, len); }

long sys_faccessat(int dfd, const char __user *filename, int mode) { return do_faccessat(dfd, filename, mode, 0); }
long sys_faccessat2(int dfd, const char __user *filename, int mode, int flags)
{
	return do_faccessat(dfd, filename, mode, flags);
}
long sys_access(const char __user *filename, int mode) { return do_faccessat(AT_FDCWD, filename, mode, 0); }

long sys_chdir(const char __user *filename)
{
	struct path path;
	int error = chdir_lookup(filename, &path);

	if (error)
		return error;
	set_fs_pwd(current->fs, &path);
	path_put(&path);
	return 0;
}

long sys_fchdir(unsigned int fd)
{
	struct fd f = fdget_raw(fd);
	int error;

	if (!f.file)
		return -EBADF;
	error = -ENOTDIR;
	if (d_is_dir(f.file->f_path.dentry)) {
		error = inode_permission(f.file->f_path.mnt->mnt_userns, file_inode(f.file), MAY_EXEC | MAY_CHDIR_CALL);
		if (!error)
			set_fs_pwd(current->fs, &f.file->f_path);
	}
	fdput(f);
	return error;
}

long sys_chroot(const char __user *filename)
{
	struct path path;
	int error = chdir_lookup(filename, &path);

	if (error)
		return error;
	error = -EPERM;
	if (!ns_capable(current_user_ns(), CAP_SYS_CHROOT))
		goto dropref;
	error = security_path_chroot(&path);
	if (error)
		goto dropref;
	set_fs_root(current->fs, &path);
dropref:
	path_put(&path);
	return error;
}

int chmod_common(const struct path *path, umode_t mode)
{
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	struct iattr newattrs = {};
	int error;

	error = mnt_want_write(path->mnt);
	if (error)
		return error;
retry_deleg:
	down_write(&inode->i_rwsem);
	error = security_path_chmod(path, mode);
	if (!error) {
		newattrs.ia_mode = (umode_t)((mode & S_IALLUGO) | (inode->i_mode & ~S_IALLUGO));
		newattrs.ia_valid = IA_MODE | IA_CTIME;
		error = notify_change(path->mnt->mnt_userns, path->dentry, &newattrs, &delegated_inode);
	}
	up_write(&inode->i_rwsem);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(path->mnt);
	return error;
}

int vfs_fchmod(struct file *file, umode_t mode)
{
	audit_file(file);
	return chmod_common(&file->f_path, mode);
}

long sys_fchmod(unsigned int fd, unsigned int mode)
{
	struct fd f = fdget(fd);
	int err = -EBADF;

	if (f.file) {
		err = vfs_fchmod(f.file, (umode_t)(mode & 0xffff));
		fdput(f);
	}
	return err;
}

long sys_fchmodat(int dfd, const char __user *filename, unsigned int mode)
{
	return do_fchmodat(dfd, filename, (umode_t)(mode & 0xffff));
}

long sys_chmod(const char __user *filename, unsigned int mode)
{
	return do_fchmodat(AT_FDCWD, filename, (umode_t)(mode & 0xffff));
}

int chown_common(const struct path *path, uid_t user, gid_t group)
{
	struct user_namespace *mnt_userns = path->mnt->mnt_userns;
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	int error;
	struct iattr newattrs;
	kuid_t uid = make_kuid(current_user_ns(), user);
	kgid_t gid = make_kgid(current_user_ns(), group);

retry_deleg:
	newattrs = {};
	newattrs.ia_uid = INVALID_UID;
	newattrs.ia_gid = INVALID_GID;
	newattrs.ia_valid = IA_CTIME;
	if (user != (uid_t)-1) {
		if (!uid_valid(uid))
			return -EINVAL;
		newattrs.ia_valid |= IA_UID;
		newattrs.ia_uid = uid;
	}
	if (group != (gid_t)-1) {
		if (!gid_valid(gid))
			return -EINVAL;
		newattrs.ia_valid |= IA_GID;
		newattrs.ia_gid = gid;
	}
	down_write(&inode->i_rwsem);
	// A new owner drops the set-id bits of anything but a directory.
	if (!S_ISDIR(inode->i_mode))
		newattrs.ia_valid |= IA_KILL_SUID | IA_KILL_PRIV |
				     (unsigned int)setattr_should_drop_sgid(mnt_userns, inode);
	error = security_path_chown(path, newattrs.ia_uid, newattrs.ia_gid);
	if (!error)
		error = notify_change(mnt_userns, path->dentry, &newattrs, &delegated_inode);
	up_write(&inode->i_rwsem);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	return error;
}

int vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	int error = mnt_want_write_file(file);

	if (error)
		return error;
	audit_file(file);
	error = chown_common(&file->f_path, user, group);
	mnt_drop_write_file(file);
	return error;
}

int ksys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	struct fd f = fdget(fd);
	int error = -EBADF;

	if (f.file) {
		error = vfs_fchown(f.file, user, group);
		fdput(f);
	}
	return error;
}

long sys_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag)
{
	return do_fchownat(dfd, filename, user, group, flag);
}
long sys_chown(const char __user *filename, uid_t user, gid_t group)
{
	return do_fchownat(AT_FDCWD, filename, user, group, 0);
}
long sys_lchown(const char __user *filename, uid_t user, gid_t group)
{
	return do_fchownat(AT_FDCWD, filename, user, group, ATTR_NOFOLLOW);
}
long sys_fchown(unsigned int fd, uid_t user, gid_t group) { return ksys_fchown(fd, user, group); }

long sys_vhangup(void)
{
	if (!capable(CAP_TTY_CONFIG))
		return -EPERM;
	tty_vhangup_self();
	return 0;
}
}
