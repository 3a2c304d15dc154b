/*
 * statfs and ustat: a filesystem's capacity from its statfs operation, the
 * flags from its mount, copied out in the old and the large layouts.
 */
#include <telvo/statfs.h>
#include <telvo/fs.h>
#include <telvo/namei.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/kdev_t.h>
#include <telvo/uaccess.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "internal.h"

// The old layout (64 bytes).
struct telvo_statfs {
	u32 f_type;
	u32 f_bsize;
	u32 f_blocks;
	u32 f_bfree;
	u32 f_bavail;
	u32 f_files;
	u32 f_ffree;
	s32 f_fsid[2];
	u32 f_namelen;
	u32 f_frsize;
	u32 f_flags;
	u32 f_spare[4];
};
static_assert(sizeof(struct telvo_statfs) == 64);
static_assert(__builtin_offsetof(struct telvo_statfs, f_fsid) == 28);

// The large layout (84 bytes: no trailing padding).
struct telvo_statfs64 {
	u32 f_type;
	u32 f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	s32 f_fsid[2];
	u32 f_namelen;
	u32 f_frsize;
	u32 f_flags;
	u32 f_spare[4];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct telvo_statfs64) == 84);
static_assert(__builtin_offsetof(struct telvo_statfs64, f_blocks) == 8);
static_assert(__builtin_offsetof(struct telvo_statfs64, f_fsid) == 48);
static_assert(__builtin_offsetof(struct telvo_statfs64, f_spare) == 68);

struct telvo_ustat {
	u32 f_tfree;
	u32 f_tinode;
	char f_fname[6];
	char f_fpack[6];
};
static_assert(sizeof(struct telvo_ustat) == 20);

namespace {
// TODO: security modules; nothing to ask yet.
int security_sb_statfs(struct dentry *dentry) { return 0; }

int flags_by_mnt(int mnt_flags)
{
	int flags = 0;

	if (mnt_flags & MNTF_READONLY)
		flags |= ST_RDONLY;
	if (mnt_flags & MNTF_NOSUID)
		flags |= ST_NOSUID;
	if (mnt_flags & MNTF_NODEV)
		flags |= ST_NODEV;
	if (mnt_flags & MNTF_NOEXEC)
		flags |= ST_NOEXEC;
	if (mnt_flags & MNTF_NOATIME)
		flags |= ST_NOATIME;
	if (mnt_flags & MNTF_NODIRATIME)
		flags |= ST_NODIRATIME;
	if (mnt_flags & MNTF_RELATIME)
		flags |= ST_RELATIME;
	if (mnt_flags & MNTF_NOSYMFOLLOW)
		flags |= ST_NOSYMFOLLOW;
	return flags;
}

int flags_by_sb(unsigned long s_flags)
{
	int flags = 0;

	if (s_flags & SBF_SYNCWRITE)
		flags |= ST_SYNCHRONOUS;
	if (s_flags & SBF_MANDLOCK)
		flags |= ST_MANDLOCK;
	if (s_flags & SBF_READONLY)
		flags |= ST_RDONLY;
	return flags;
}

int calculate_f_flags(struct vfsmount *mnt)
{
	return ST_VALID | flags_by_mnt(mnt->mnt_flags) | flags_by_sb(mnt->mnt_sb->s_flags);
}

int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf)
{
	int retval;

	if (!dentry->d_sb->s_op->statfs)
		return -ENOSYS;
	memset(buf, 0, sizeof(*buf));
	retval = security_sb_statfs(dentry);
	if (retval)
		return retval;
	retval = dentry->d_sb->s_op->statfs(dentry, buf);
	if (retval == 0 && buf->f_frsize == 0)
		buf->f_frsize = buf->f_bsize;
	return retval;
}

int user_statfs(const char __user *pathname, struct kstatfs *st)
{
	struct path path;
	unsigned int lookup_flags = LKUP_FOLLOW | LKUP_AUTOMOUNT;
	int error;

retry:
	error = user_path_at(AT_FDCWD, pathname, lookup_flags, &path);
	if (!error) {
		error = vfs_statfs(&path, st);
		path_put(&path);
		if (retry_estale(error, lookup_flags)) {
			lookup_flags |= LKUP_REVAL;
			goto retry;
		}
	}
	return error;
}

int fd_statfs(int fd, struct kstatfs *st)
{
	struct fd f = fdget_raw((unsigned int)fd);
	int error = -EBADF;

	if (f.file) {
		error = vfs_statfs(&f.file->f_path, st);
		fdput(f);
	}
	return error;
}

inline bool fits_u32(u64 v) { return !(v >> 32); }
} // namespace

extern "C" {
int vfs_get_fsid(struct dentry *dentry, s32 fsid[2])
{
	struct kstatfs st;
	int error = statfs_by_dentry(dentry, &st);

	if (error)
		return error;
	fsid[0] = st.f_fsid[0];
	fsid[1] = st.f_fsid[1];
	return 0;
}

int vfs_statfs(const struct path *path, struct kstatfs *buf)
{
	int error = statfs_by_dentry(path->dentry, buf);

	if (!error)
		buf->f_flags = calculate_f_flags(path->mnt);
	return error;
}

int do_statfs_native(struct kstatfs *st, void __user *p)
{
	struct telvo_statfs buf;

	if (!fits_u32(st->f_blocks) || !fits_u32(st->f_bfree) || !fits_u32(st->f_bavail))
		return -EOVERFLOW;
	if (st->f_bsize < 0 || st->f_frsize < 0)
		return -EOVERFLOW;
	// All ones means unknown and reads as all ones.
	if ((!fits_u32(st->f_files) && st->f_files != ~0ull) || (!fits_u32(st->f_ffree) && st->f_ffree != ~0ull))
		return -EOVERFLOW;

	memset(&buf, 0, sizeof(buf));
	buf.f_type = (u32)st->f_type;
	buf.f_bsize = (u32)st->f_bsize;
	buf.f_blocks = (u32)st->f_blocks;
	buf.f_bfree = (u32)st->f_bfree;
	buf.f_bavail = (u32)st->f_bavail;
	buf.f_files = (u32)st->f_files;
	buf.f_ffree = (u32)st->f_ffree;
	buf.f_fsid[0] = st->f_fsid[0];
	buf.f_fsid[1] = st->f_fsid[1];
	buf.f_namelen = (u32)st->f_namelen;
	buf.f_frsize = (u32)st->f_frsize;
	buf.f_flags = (u32)st->f_flags;
	return copy_to_user(p, &buf, sizeof(buf)) ? -EFAULT : 0;
}

int do_statfs64(struct kstatfs *st, void __user *p)
{
	struct telvo_statfs64 buf;

	memset(&buf, 0, sizeof(buf));
	buf.f_type = (u32)st->f_type;
	buf.f_bsize = (u32)st->f_bsize;
	buf.f_blocks = st->f_blocks;
	buf.f_bfree = st->f_bfree;
	buf.f_bavail = st->f_bavail;
	buf.f_files = st->f_files;
	buf.f_ffree = st->f_ffree;
	buf.f_fsid[0] = st->f_fsid[0];
	buf.f_fsid[1] = st->f_fsid[1];
	buf.f_namelen = (u32)st->f_namelen;
	buf.f_frsize = (u32)st->f_frsize;
	buf.f_flags = (u32)st->f_flags;
	return copy_to_user(p, &buf, sizeof(buf)) ? -EFAULT : 0;
}

long sys_statfs(const char __user *pathname, void __user *buf)
{
	struct kstatfs st;
	int error = user_statfs(pathname, &st);

	return error ? error : do_statfs_native(&st, buf);
}

long sys_statfs64(const char __user *pathname, size_t sz, void __user *buf)
{
	struct kstatfs st;
	int error;

	if (sz != sizeof(struct telvo_statfs64))
		return -EINVAL;
	error = user_statfs(pathname, &st);
	return error ? error : do_statfs64(&st, buf);
}

long sys_fstatfs(unsigned int fd, void __user *buf)
{
	struct kstatfs st;
	int error = fd_statfs((int)fd, &st);

	return error ? error : do_statfs_native(&st, buf);
}

long sys_fstatfs64(unsigned int fd, size_t sz, void __user *buf)
{
	struct kstatfs st;
	int error;

	if (sz != sizeof(struct telvo_statfs64))
		return -EINVAL;
	error = fd_statfs((int)fd, &st);
	return error ? error : do_statfs64(&st, buf);
}

long sys_ustat(unsigned int dev, void __user *ubuf)
{
	struct telvo_ustat tmp;
	struct kstatfs sbuf;
	// The old encoding: major in bits 8-19, the minor's high bits from bit 20.
	unsigned int major = (dev >> 8) & 0xfff;
	unsigned int minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);
	struct super_block *s = user_get_super(MKDEV(major, minor), false);
	int err;

	if (!s)
		return -EINVAL;
	err = statfs_by_dentry(s->s_root, &sbuf);
	drop_super(s);
	if (err)
		return err;
	memset(&tmp, 0, sizeof(tmp));
	tmp.f_tfree = (u32)sbuf.f_bfree;
	tmp.f_tinode = (u32)sbuf.f_ffree;
	return copy_to_user(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}
}
