/*
 * What a file is: attributes gathered into a kstat and copied out in the
 * three user layouts (the old stat, stat64 and statx), and readlink.
 */
#include <telvo/stat.h>
#include <telvo/fs.h>
#include <telvo/namei.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/highuid.h>
#include <telvo/mnt_idmapping.h>
#include <telvo/pagemap.h>
#include <telvo/uaccess.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "mount.h"
#include "internal.h"

// Flags of the stat calls.
#define STAT_NOFOLLOW 0x100
#define STAT_NO_AUTOMOUNT 0x800
#define STAT_EMPTY_PATH 0x1000
#define STAT_FORCE_SYNC 0x2000
#define STAT_DONT_SYNC 0x4000
#define STAT_SYNC_TYPE 0x6000

// The old layout (64 bytes).
struct telvo_stat {
	u32 st_dev;
	u32 st_ino;
	u16 st_mode;
	u16 st_nlink;
	u16 st_uid;
	u16 st_gid;
	u32 st_rdev;
	u32 st_size;
	u32 st_blksize;
	u32 st_blocks;
	u32 st_atime;
	u32 st_atime_nsec;
	u32 st_mtime;
	u32 st_mtime_nsec;
	u32 st_ctime;
	u32 st_ctime_nsec;
	u32 __unused4;
	u32 __unused5;
};
static_assert(sizeof(struct telvo_stat) == 64);
static_assert(__builtin_offsetof(struct telvo_stat, st_rdev) == 16);
static_assert(__builtin_offsetof(struct telvo_stat, st_atime) == 32);

// The large-file layout (104 bytes); every gap is a named field.
struct telvo_stat64 {
	u64 st_dev;
	u32 __pad0;
	u32 __st_ino;
	u32 st_mode;
	u32 st_nlink;
	u32 st_uid;
	u32 st_gid;
	u64 st_rdev;
	u32 __pad3;
	u32 __align_size;
	s64 st_size;
	u32 st_blksize;
	u32 __align_blocks;
	u64 st_blocks;
	u32 st_atime;
	u32 st_atime_nsec;
	u32 st_mtime;
	u32 st_mtime_nsec;
	u32 st_ctime;
	u32 st_ctime_nsec;
	u64 st_ino;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct telvo_stat64) == 104);
static_assert(__builtin_offsetof(struct telvo_stat64, __st_ino) == 12);
static_assert(__builtin_offsetof(struct telvo_stat64, st_rdev) == 32);
static_assert(__builtin_offsetof(struct telvo_stat64, st_size) == 48);
static_assert(__builtin_offsetof(struct telvo_stat64, st_blocks) == 64);
static_assert(__builtin_offsetof(struct telvo_stat64, st_atime) == 72);
static_assert(__builtin_offsetof(struct telvo_stat64, st_ino) == 96);

struct telvo_statx_timestamp {
	s64 tv_sec;
	u32 tv_nsec;
	s32 __reserved;
};
static_assert(sizeof(struct telvo_statx_timestamp) == 16);

// The extensible layout (256 bytes).
struct telvo_statx {
	u32 stx_mask;
	u32 stx_blksize;
	u64 stx_attributes;
	u32 stx_nlink;
	u32 stx_uid;
	u32 stx_gid;
	u16 stx_mode;
	u16 __spare0;
	u64 stx_ino;
	u64 stx_size;
	u64 stx_blocks;
	u64 stx_attributes_mask;
	struct telvo_statx_timestamp stx_atime;
	struct telvo_statx_timestamp stx_btime;
	struct telvo_statx_timestamp stx_ctime;
	struct telvo_statx_timestamp stx_mtime;
	u32 stx_rdev_major;
	u32 stx_rdev_minor;
	u32 stx_dev_major;
	u32 stx_dev_minor;
	u64 stx_mnt_id;
	u32 stx_dio_mem_align;
	u32 stx_dio_offset_align;
	u64 __spare3[12];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct telvo_statx) == 256);
static_assert(__builtin_offsetof(struct telvo_statx, stx_mode) == 28);
static_assert(__builtin_offsetof(struct telvo_statx, stx_atime) == 64);
static_assert(__builtin_offsetof(struct telvo_statx, stx_mtime) == 112);
static_assert(__builtin_offsetof(struct telvo_statx, stx_rdev_major) == 128);
static_assert(__builtin_offsetof(struct telvo_statx, stx_mnt_id) == 144);
static_assert(__builtin_offsetof(struct telvo_statx, __spare3) == 160);

namespace {
// TODO: security modules; nothing to ask yet.
int security_inode_getattr(const struct path *path) { return 0; }
int security_inode_readlink(struct dentry *dentry) { return 0; }

// TODO: the block layer's direct-I/O alignment; block devices report none yet.
void bdev_statx_dioalign(struct inode *inode, struct kstat *stat) {}


unsigned int getname_statx_lookup_flags(int flags)
{
	unsigned int lookup_flags = 0;

	if (!(flags & STAT_NOFOLLOW))
		lookup_flags |= LKUP_FOLLOW;
	if (!(flags & STAT_NO_AUTOMOUNT))
		lookup_flags |= LKUP_AUTOMOUNT;
	if (flags & STAT_EMPTY_PATH)
		lookup_flags |= LKUP_EMPTY;
	return lookup_flags;
}

int vfs_statx(int dfd, struct filename *filename, int flags, struct kstat *stat, u32 request_mask)
{
	struct path path;
	unsigned int lookup_flags = getname_statx_lookup_flags(flags);
	int error;

	if (flags & ~(STAT_NOFOLLOW | STAT_NO_AUTOMOUNT | STAT_EMPTY_PATH | STAT_SYNC_TYPE))
		return -EINVAL;
retry:
	error = filename_lookup(dfd, filename, lookup_flags, &path, nullptr);
	if (error)
		return error;
	error = vfs_getattr(&path, stat, request_mask, (unsigned int)flags);
	stat->mnt_id = (u64)real_mount(path.mnt)->mnt_id;
	stat->result_mask |= STX_MNT_ID;
	if (path.mnt->mnt_root == path.dentry)
		stat->attributes |= STX_ATTR_MOUNT_ROOT;
	stat->attributes_mask |= STX_ATTR_MOUNT_ROOT;
	if (request_mask & STX_DIOALIGN) {
		struct inode *inode = d_inode(path.dentry);
		if (S_ISBLK(inode->i_mode))
			bdev_statx_dioalign(inode, stat);
	}
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
	return error;
}

int do_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz)
{
	struct path path;
	int error, empty = 0;
	unsigned int lookup_flags = LKUP_EMPTY;

	if (bufsiz <= 0)
		return -EINVAL;
retry:
	error = user_path_at_empty(dfd, pathname, lookup_flags, &path, &empty);
	if (error)
		return error;
	struct inode *inode = d_inode(path.dentry);
	error = empty ? -ENOENT : -EINVAL;
	if (d_is_symlink(path.dentry) || inode->i_op->readlink) {
		error = security_inode_readlink(path.dentry);
		if (!error) {
			touch_atime(&path);
			error = vfs_readlink(path.dentry, buf, bufsiz);
		}
	}
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
	return error;
}
// A stat by path or by descriptor copied out in one of the fixed layouts.
typedef int (*stat_copy_t)(struct kstat *stat, void __user *buf);

long stat_path(int dfd, const char __user *filename, int flags, stat_copy_t copy, void __user *buf)
{
	struct kstat stat;
	int error = vfs_fstatat(dfd, filename, &stat, flags);

	return error ? error : copy(&stat, buf);
}

long stat_fd(int fd, stat_copy_t copy, void __user *buf)
{
	struct kstat stat;
	int error = vfs_fstat(fd, &stat);

	return error ? error : copy(&stat, buf);
}
} // namespace

extern "C" {
void generic_fillattr(struct user_namespace *mnt_userns, struct inode *inode, struct kstat *stat)
{
	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = i_uid_into_mnt(mnt_userns, inode);
	stat->gid = i_gid_into_mnt(mnt_userns, inode);
	stat->rdev = inode->i_rdev;
	stat->size = i_size_read(inode);
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = 1u << inode->i_blkbits;
	stat->blocks = inode->i_blocks;
}

void generic_fill_statx_attr(struct inode *inode, struct kstat *stat)
{
	if (inode->i_flags & IFL_IMMUTABLE)
		stat->attributes |= STX_ATTR_IMMUTABLE;
	if (inode->i_flags & IFL_APPEND_ONLY)
		stat->attributes |= STX_ATTR_APPEND;
	stat->attributes_mask |= STX_ATTR_IMMUTABLE | STX_ATTR_APPEND;
}

int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	struct user_namespace *mnt_userns;
	struct inode *inode = d_inode(path->dentry);

	memset(stat, 0, sizeof(*stat));
	stat->result_mask |= STX_BASIC_STATS;
	query_flags &= STAT_SYNC_TYPE;

	// A filesystem without access times reports none.
	if (inode->i_sb->s_flags & SBF_NOATIME)
		stat->result_mask &= ~STX_ATIME;
	if (inode->i_flags & IFL_AUTOMOUNT)
		stat->attributes |= STX_ATTR_AUTOMOUNT;
	stat->attributes_mask |= STX_ATTR_AUTOMOUNT | STX_ATTR_DAX;

	mnt_userns = path->mnt->mnt_userns;
	if (inode->i_op->getattr)
		return inode->i_op->getattr(mnt_userns, path, stat, request_mask, query_flags);
	generic_fillattr(mnt_userns, inode, stat);
	return 0;
}

int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	int retval = security_inode_getattr(path);

	if (retval)
		return retval;
	return vfs_getattr_nosec(path, stat, request_mask, query_flags);
}

int vfs_fstat(int fd, struct kstat *stat)
{
	struct fd f = fdget_raw((unsigned int)fd);
	int error;

	if (!f.file)
		return -EBADF;
	error = vfs_getattr(&f.file->f_path, stat, STX_BASIC_STATS, 0);
	fdput(f);
	return error;
}

int vfs_fstatat(int dfd, const char __user *filename, struct kstat *stat, int flags)
{
	int ret;
	int statx_flags = flags | STAT_NO_AUTOMOUNT;
	struct filename *name = getname_flags(filename, (int)getname_statx_lookup_flags(statx_flags), nullptr);

	ret = vfs_statx(dfd, name, statx_flags, stat, STX_BASIC_STATS);
	putname(name);
	return ret;
}

int cp_new_stat(struct kstat *stat, void __user *statbuf)
{
	struct telvo_stat tmp;

	if (stat->size > 0x7fffffff)
		return -EOVERFLOW;
	if ((u32)stat->ino != stat->ino)
		return -EOVERFLOW;
	if (stat->nlink > 65535)
		return -EOVERFLOW;

	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = new_encode_dev(stat->dev);
	tmp.st_ino = (u32)stat->ino;
	tmp.st_mode = stat->mode;
	tmp.st_nlink = (u16)stat->nlink;
	tmp.st_uid = high2lowuid(from_kuid_munged(current_user_ns(), stat->uid));
	tmp.st_gid = high2lowgid(from_kgid_munged(current_user_ns(), stat->gid));
	tmp.st_rdev = new_encode_dev(stat->rdev);
	tmp.st_size = (u32)stat->size;
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = (u32)stat->blocks;
	tmp.st_atime = (u32)stat->atime.tv_sec;
	tmp.st_atime_nsec = (u32)stat->atime.tv_nsec;
	tmp.st_mtime = (u32)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (u32)stat->mtime.tv_nsec;
	tmp.st_ctime = (u32)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (u32)stat->ctime.tv_nsec;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

int cp_new_stat64(struct kstat *stat, void __user *statbuf)
{
	struct telvo_stat64 tmp;

	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = new_encode_dev(stat->dev);
	tmp.__st_ino = (u32)stat->ino;
	tmp.st_ino = stat->ino;
	tmp.st_mode = stat->mode;
	tmp.st_nlink = stat->nlink;
	tmp.st_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp.st_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp.st_rdev = new_encode_dev(stat->rdev);
	tmp.st_size = stat->size;
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = stat->blocks;
	tmp.st_atime = (u32)stat->atime.tv_sec;
	tmp.st_atime_nsec = (u32)stat->atime.tv_nsec;
	tmp.st_mtime = (u32)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (u32)stat->mtime.tv_nsec;
	tmp.st_ctime = (u32)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (u32)stat->ctime.tv_nsec;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

int cp_statx(const struct kstat *stat, void __user *buffer)
{
	struct telvo_statx tmp;

	memset(&tmp, 0, sizeof(tmp));
	tmp.stx_mask = stat->result_mask;
	tmp.stx_blksize = stat->blksize;
	tmp.stx_attributes = stat->attributes;
	tmp.stx_nlink = stat->nlink;
	tmp.stx_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp.stx_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp.stx_mode = stat->mode;
	tmp.stx_ino = stat->ino;
	tmp.stx_size = (u64)stat->size;
	tmp.stx_blocks = stat->blocks;
	tmp.stx_attributes_mask = stat->attributes_mask;
	tmp.stx_atime.tv_sec = stat->atime.tv_sec;
	tmp.stx_atime.tv_nsec = (u32)stat->atime.tv_nsec;
	tmp.stx_btime.tv_sec = stat->btime.tv_sec;
	tmp.stx_btime.tv_nsec = (u32)stat->btime.tv_nsec;
	tmp.stx_ctime.tv_sec = stat->ctime.tv_sec;
	tmp.stx_ctime.tv_nsec = (u32)stat->ctime.tv_nsec;
	tmp.stx_mtime.tv_sec = stat->mtime.tv_sec;
	tmp.stx_mtime.tv_nsec = (u32)stat->mtime.tv_nsec;
	tmp.stx_rdev_major = MAJOR(stat->rdev);
	tmp.stx_rdev_minor = MINOR(stat->rdev);
	tmp.stx_dev_major = MAJOR(stat->dev);
	tmp.stx_dev_minor = MINOR(stat->dev);
	tmp.stx_mnt_id = stat->mnt_id;
	tmp.stx_dio_mem_align = stat->dio_mem_align;
	tmp.stx_dio_offset_align = stat->dio_offset_align;
	return copy_to_user(buffer, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long sys_newstat(const char __user *filename, void __user *statbuf)
{
	return stat_path(AT_FDCWD, filename, 0, cp_new_stat, statbuf);
}

long sys_newlstat(const char __user *filename, void __user *statbuf)
{
	return stat_path(AT_FDCWD, filename, STAT_NOFOLLOW, cp_new_stat, statbuf);
}

long sys_newfstat(unsigned int fd, void __user *statbuf)
{
	return stat_fd((int)fd, cp_new_stat, statbuf);
}

long sys_stat64(const char __user *filename, void __user *statbuf)
{
	return stat_path(AT_FDCWD, filename, 0, cp_new_stat64, statbuf);
}

long sys_lstat64(const char __user *filename, void __user *statbuf)
{
	return stat_path(AT_FDCWD, filename, STAT_NOFOLLOW, cp_new_stat64, statbuf);
}

long sys_fstat64(unsigned long fd, void __user *statbuf)
{
	return stat_fd((int)fd, cp_new_stat64, statbuf);
}

long sys_fstatat64(int dfd, const char __user *filename, void __user *statbuf, int flag)
{
	return stat_path(dfd, filename, flag, cp_new_stat64, statbuf);
}

long sys_statx(int dfd, const char __user *filename, unsigned int flags, unsigned int mask, void __user *buffer)
{
	struct kstat stat;
	struct filename *name;
	int error;

	if ((mask & STX_RESERVED) || (flags & STAT_SYNC_TYPE) == STAT_SYNC_TYPE)
		return -EINVAL;
	name = getname_flags(filename, (int)getname_statx_lookup_flags((int)flags), nullptr);
	error = vfs_statx(dfd, name, (int)flags, &stat, mask);
	if (!error)
		error = cp_statx(&stat, buffer);
	putname(name);
	return error;
}

long sys_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz)
{
	return do_readlinkat(dfd, pathname, buf, bufsiz);
}

long sys_readlink(const char __user *path, char __user *buf, int bufsiz)
{
	return do_readlinkat(AT_FDCWD, path, buf, bufsiz);
}
}
