/*
 * Path operations for start-up code: each the kernel-space twin of a
 * system call, on kernel strings relative to the caller's directory.
 */
#include <telvo/init_syscalls.h>
#include <telvo/init.h>
#include <telvo/fs.h>
#include <telvo/fs_struct.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/kdev_t.h>
#include <telvo/stat.h>
#include <telvo/capability.h>
#include <telvo/cred.h>
#include <telvo/sysctl.h>
#include <telvo/sched.h>
#include <telvo/fcntl.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/namei.h>
#include <telvo/fdtable.h>
#include "internal.h"

extern "C" {
constinit int fs_overflowuid = 65534;
constinit int fs_overflowgid = 65534;
}

namespace {

constinit int overflow_min = 0;
constinit int overflow_max = 65535;

constinit struct ctl_table fs_shared_sysctls[] = {
	{ .procname = "overflowuid",
	  .data = &fs_overflowuid,
	  .maxlen = sizeof(int),
	  .mode = 0644,
	  .proc_handler = proc_dointvec_minmax,
	  .extra1 = &overflow_min,
	  .extra2 = &overflow_max },
	{ .procname = "overflowgid",
	  .data = &fs_overflowgid,
	  .maxlen = sizeof(int),
	  .mode = 0644,
	  .proc_handler = proc_dointvec_minmax,
	  .extra1 = &overflow_min,
	  .extra2 = &overflow_max },
	{},
};

// TODO: sysctl directories of their own; the "fs" table is registered by path.
int __init init_fs_sysctls(void)
{
	register_sysctl_init("fs", fs_shared_sysctls);
	return 0;
}
early_initcall(init_fs_sysctls);

} // namespace

extern "C" {

int __init init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
		      void *data_page)
{
	struct path path;
	int ret;

	ret = kern_path(dir_name, LKUP_FOLLOW, &path);
	if (ret)
		return ret;
	ret = path_mount(dev_name, &path, type_page, flags, data_page);
	path_put(&path);
	return ret;
}

int __init init_umount(const char *name, int flags)
{
	int lookup_flags = LKUP_MOUNTPOINT;
	struct path path;
	int ret;

	if (!(flags & UMNT_NOFOLLOW))
		lookup_flags |= LKUP_FOLLOW;
	ret = kern_path(name, lookup_flags, &path);
	if (ret)
		return ret;
	return path_umount(&path, flags);
}

/*
 * The directory a chdir or chroot names, checked for search; the root
 * change also needs capability 18.
 */
static int __init change_dir(const char *filename, bool root)
{
	struct path path;
	int error;

	error = kern_path(filename, LKUP_FOLLOW | LKUP_DIRECTORY, &path);
	if (error)
		return error;
	error = path_permission(&path, MAY_EXEC | MAY_CHDIR_CALL);
	if (!error && root && !ns_capable(current_user_ns(), CAP_SYS_CHROOT))
		error = -EPERM;
	// TODO: the security modules' say on a root change (security_path_chroot).
	if (!error) {
		if (root)
			set_fs_root(current->fs, &path);
		else
			set_fs_pwd(current->fs, &path);
	}
	path_put(&path);
	return error;
}

int __init init_chdir(const char *filename) { return change_dir(filename, false); }
int __init init_chroot(const char *filename) { return change_dir(filename, true); }

int __init init_chown(const char *filename, uid_t user, gid_t group, int flags)
{
	int lookup_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : LKUP_FOLLOW;
	struct path path;
	int error;

	error = kern_path(filename, lookup_flags, &path);
	if (error)
		return error;
	error = mnt_want_write(path.mnt);
	if (!error) {
		error = chown_common(&path, user, group);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	return error;
}

int __init init_chmod(const char *filename, umode_t mode)
{
	struct path path;
	int error;

	error = kern_path(filename, LKUP_FOLLOW, &path);
	if (error)
		return error;
	error = chmod_common(&path, mode);
	path_put(&path);
	return error;
}

int __init init_eaccess(const char *filename)
{
	struct path path;
	int error;

	error = kern_path(filename, LKUP_FOLLOW, &path);
	if (error)
		return error;
	error = inode_permission(path.mnt->mnt_userns, d_inode(path.dentry), MAY_ACCESS_CALL);
	path_put(&path);
	return error;
}

int __init init_stat(const char *filename, struct kstat *stat, int flags)
{
	int lookup_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : LKUP_FOLLOW;
	struct path path;
	int error;

	error = kern_path(filename, lookup_flags, &path);
	if (error)
		return error;
	// Never an automount.
	error = vfs_getattr(&path, stat, STX_BASIC_STATS, (unsigned int)flags | 0x800);
	path_put(&path);
	return error;
}

int __init init_mknod(const char *filename, umode_t mode, unsigned int dev)
{
	struct dentry *dentry;
	struct path path;
	int error;

	if (S_ISFIFO(mode) || S_ISSOCK(mode))
		dev = 0;
	else if (!(S_ISBLK(mode) || S_ISCHR(mode)))
		return -EINVAL;

	dentry = kern_path_create(AT_FDCWD, filename, &path, 0);
	if (IS_ERR(dentry))
		return PTR_ERR(dentry);

	if (!(path.dentry->d_inode->i_sb->s_flags & SBF_POSIXACL))
		mode &= ~current_umask();
	// TODO: the security modules' say (security_path_mknod).
	error = vfs_mknod(path.mnt->mnt_userns, path.dentry->d_inode, dentry, mode, new_decode_dev(dev));
	done_path_create(&path, dentry);
	return error;
}

int __init init_link(const char *oldname, const char *newname)
{
	struct dentry *new_dentry;
	struct path old_path, new_path;
	struct user_namespace *mnt_userns;
	int error;

	error = kern_path(oldname, 0, &old_path);
	if (error)
		return error;

	new_dentry = kern_path_create(AT_FDCWD, newname, &new_path, 0);
	error = PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto out;

	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto out_dput;
	mnt_userns = new_path.mnt->mnt_userns;
	error = may_linkat(mnt_userns, &old_path);
	if (unlikely(error))
		goto out_dput;
	// TODO: the security modules' say (security_path_link).
	error = vfs_link(old_path.dentry, mnt_userns, new_path.dentry->d_inode, new_dentry, nullptr);
out_dput:
	done_path_create(&new_path, new_dentry);
out:
	path_put(&old_path);
	return error;
}

int __init init_symlink(const char *oldname, const char *newname)
{
	struct dentry *dentry;
	struct path path;
	int error;

	dentry = kern_path_create(AT_FDCWD, newname, &path, 0);
	if (IS_ERR(dentry))
		return PTR_ERR(dentry);
	// TODO: the security modules' say (security_path_symlink).
	error = vfs_symlink(path.mnt->mnt_userns, path.dentry->d_inode, dentry, oldname);
	done_path_create(&path, dentry);
	return error;
}

int __init init_unlink(const char *pathname) { return do_unlinkat(AT_FDCWD, getname_kernel(pathname)); }
int __init init_rmdir(const char *pathname) { return do_rmdir(AT_FDCWD, getname_kernel(pathname)); }

int __init init_mkdir(const char *pathname, umode_t mode)
{
	struct dentry *dentry;
	struct path path;
	int error;

	dentry = kern_path_create(AT_FDCWD, pathname, &path, LKUP_DIRECTORY);
	if (IS_ERR(dentry))
		return PTR_ERR(dentry);
	if (!(path.dentry->d_inode->i_sb->s_flags & SBF_POSIXACL))
		mode &= ~current_umask();
	// TODO: the security modules' say (security_path_mkdir).
	error = vfs_mkdir(path.mnt->mnt_userns, path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
	return error;
}

int __init init_utimes(const char *filename, struct timespec64 *ts)
{
	struct path path;
	int error;

	error = kern_path(filename, 0, &path);
	if (error)
		return error;
	error = vfs_utimes(&path, ts);
	path_put(&path);
	return error;
}

int __init init_dup(struct file *file)
{
	int fd;

	fd = get_unused_fd_flags(0);
	if (fd < 0)
		return fd;
	fd_install(fd, get_file(file));
	return 0;
}
}
