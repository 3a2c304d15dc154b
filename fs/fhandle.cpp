// File handles: naming a file by an opaque handle and opening it again.
#include <telvo/exportfs.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/fs_struct.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/namei.h>
#include <telvo/fcntl.h>
#include <telvo/capability.h>
#include <telvo/sched.h>
#include <telvo/slab.h>
#include <telvo/uaccess.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "mount.h"

// The record user space passes: header, then the body.
struct file_handle {
	u32 handle_bytes;
	int handle_type;
	unsigned char f_handle[];
};
static_assert(sizeof(struct file_handle) == 8);

#define MAX_HANDLE_SZ 128
#define NAME_TO_HANDLE_FOLLOW 0x400
#define NAME_TO_HANDLE_EMPTY 0x1000
// Overriding read and search permission checks.
constexpr int CAP_DAC_READ_SEARCH = 2;

extern "C" {
long sys_name_to_handle_at(int dfd, const char __user *name, struct file_handle __user *handle,
			   int __user *mnt_id, int flag);
long sys_open_by_handle_at(int mountdirfd, struct file_handle __user *ufh, int flags);
int vfs_dentry_acceptable(void *context, struct dentry *dentry);
}

namespace {

long do_sys_name_to_handle(const struct path *path, struct file_handle __user *ufh, int __user *mnt_id)
{
	struct file_handle f_handle;
	struct file_handle *handle;
	int handle_dwords, handle_bytes;
	int retval = 0;

	const struct export_operations *nop = path->dentry->d_sb->s_export_op;
	if (!nop || !nop->fh_to_dentry)
		return -EOPNOTSUPP;
	if (copy_from_user(&f_handle, ufh, sizeof(struct file_handle)))
		return -EFAULT;
	if (f_handle.handle_bytes > MAX_HANDLE_SZ)
		return -EINVAL;
	handle = (struct file_handle *)kzalloc(sizeof(struct file_handle) + f_handle.handle_bytes, GFP_KERNEL);
	if (!handle)
		return -ENOMEM;

	handle_dwords = f_handle.handle_bytes >> 2;
	int type = exportfs_encode_fh(path->dentry, (struct fid *)handle->f_handle, &handle_dwords, 0);
	handle->handle_type = type;
	handle_bytes = handle_dwords * sizeof(u32);
	handle->handle_bytes = handle_bytes;
	if (handle->handle_bytes > f_handle.handle_bytes || type == FILEID_INVALID || type == -ENOSPC) {
		// Only the header goes back: the caller learns the size it needs.
		handle_bytes = 0;
		retval = -EOVERFLOW;
	}
	// The mount id is written even when the handle did not fit.
	int id = real_mount(path->mnt)->mnt_id;
	if (copy_to_user(mnt_id, &id, sizeof(id)) ||
	    copy_to_user(ufh, handle, sizeof(struct file_handle) + handle_bytes))
		retval = -EFAULT;
	kfree(handle);
	return retval;
}

// Only the mount is taken: the decoder supplies the dentry.
int get_path_from_fd(int fd, struct path *root)
{
	if (fd == AT_FDCWD) {
		struct fs_struct *fs = current->fs;
		spin_lock(&fs->lock);
		*root = fs->pwd;
		mntget(root->mnt);
		spin_unlock(&fs->lock);
	} else {
		struct fd f = fdget(fd);
		if (!f.file)
			return -EBADF;
		*root = f.file->f_path;
		mntget(root->mnt);
		fdput(f);
	}
	return 0;
}

int do_handle_to_path(int mountdirfd, struct file_handle *handle, struct path *path)
{
	int retval = 0;
	int handle_dwords;

	retval = get_path_from_fd(mountdirfd, path);
	if (retval)
		return retval;
	// Only whole words of the body count.
	handle_dwords = handle->handle_bytes >> 2;
	path->dentry = exportfs_decode_fh(path->mnt, (struct fid *)handle->f_handle, handle_dwords,
					  handle->handle_type, vfs_dentry_acceptable, nullptr);
	if (IS_ERR(path->dentry)) {
		retval = PTR_ERR(path->dentry);
		mntput(path->mnt);
	}
	return retval;
}

int handle_to_path(int mountdirfd, struct file_handle __user *ufh, struct path *path)
{
	struct file_handle f_handle;
	struct file_handle *handle;
	int retval;

	if (!capable(CAP_DAC_READ_SEARCH))
		return -EPERM;
	if (copy_from_user(&f_handle, ufh, sizeof(struct file_handle)))
		return -EFAULT;
	if (f_handle.handle_bytes > MAX_HANDLE_SZ || f_handle.handle_bytes == 0)
		return -EINVAL;
	handle = (struct file_handle *)kmalloc(sizeof(struct file_handle) + f_handle.handle_bytes, GFP_KERNEL);
	if (!handle)
		return -ENOMEM;
	*handle = f_handle;
	if (copy_from_user(&handle->f_handle, &ufh->f_handle, f_handle.handle_bytes))
		retval = -EFAULT;
	else
		retval = do_handle_to_path(mountdirfd, handle, path);
	kfree(handle);
	return retval;
}

} // namespace

extern "C" {

// Any dentry will do, connected or not.
int vfs_dentry_acceptable(void *context, struct dentry *dentry) { return 1; }

long sys_name_to_handle_at(int dfd, const char __user *name, struct file_handle __user *handle,
			   int __user *mnt_id, int flag)
{
	struct path path;
	int lookup_flags;
	int err;

	if ((flag & ~(NAME_TO_HANDLE_FOLLOW | NAME_TO_HANDLE_EMPTY)) != 0)
		return -EINVAL;
	lookup_flags = (flag & NAME_TO_HANDLE_FOLLOW) ? LKUP_FOLLOW : 0;
	if (flag & NAME_TO_HANDLE_EMPTY)
		lookup_flags |= LKUP_EMPTY;
	err = user_path_at_empty(dfd, name, lookup_flags, &path, nullptr);
	if (!err) {
		err = do_sys_name_to_handle(&path, handle, mnt_id);
		path_put(&path);
	}
	return err;
}

long sys_open_by_handle_at(int mountdirfd, struct file_handle __user *ufh, int flags)
{
	struct path path;
	struct file *file;
	int fd;
	long retval = handle_to_path(mountdirfd, ufh, &path);

	if (retval)
		return retval;
	fd = get_unused_fd_flags(flags);
	if (fd < 0) {
		path_put(&path);
		return fd;
	}
	file = file_open_root(&path, "", flags, 0);
	if (IS_ERR(file)) {
		put_unused_fd(fd);
		retval = PTR_ERR(file);
	} else {
		// TODO: the open event once file-change notification exists.
		retval = fd;
		fd_install(fd, file);
	}
	path_put(&path);
	return retval;
}

} // extern "C"
