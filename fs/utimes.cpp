/*
 * Setting file times: the timestamp request built from what the caller
 * gave, by path or by descriptor, and the calls of every user layout.
 */
#include <telvo/fs.h>
#include <telvo/namei.h>
#include <telvo/mount.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/time64.h>
#include <telvo/time32.h>
#include <telvo/uaccess.h>
#include <telvo/err.h>
#include <telvo/errno.h>

#define UTIME_NOW ((1L << 30) - 1L)
#define UTIME_OMIT ((1L << 30) - 2L)
#ifndef AT_SYMLINK_NOFOLLOW
#define AT_SYMLINK_NOFOLLOW 0x100
#endif
#define NSEC_PER_USEC_V 1000L

namespace {
inline bool nsec_valid(long nsec)
{
	if (nsec == UTIME_OMIT || nsec == UTIME_NOW)
		return true;
	return (unsigned long)nsec <= 999999999UL;
}

// The microsecond layouts: checked, then in nanoseconds.
int get_timevals(struct timespec64 t[2], const struct old_timeval32 __user *utimes)
{
	struct old_timeval32 tv[2];

	if (copy_from_user(tv, utimes, sizeof(tv)))
		return -EFAULT;
	for (int i = 0; i < 2; i++) {
		if ((u32)tv[i].tv_usec >= 1000000U)
			return -EINVAL;
		t[i].tv_sec = tv[i].tv_sec;
		t[i].tv_nsec = (long)tv[i].tv_usec * NSEC_PER_USEC_V;
	}
	return 0;
}

long do_futimesat(int dfd, const char __user *filename, const struct old_timeval32 __user *utimes)
{
	struct timespec64 tstimes[2];

	if (utimes) {
		int error = get_timevals(tstimes, utimes);
		if (error)
			return error;
	}
	return do_utimes(dfd, filename, utimes ? tstimes : nullptr, 0);
}
// Both layouts of utimensat: read the pair, then as without it.
template <typename Read>
long utimensat_common(int dfd, const char __user *filename, const void __user *utimes, int flags, Read read)
{
	struct timespec64 tstimes[2];

	if (utimes) {
		if (read(tstimes))
			return -EFAULT;
		// Nothing to change: not even the name is looked at.
		if (tstimes[0].tv_nsec == UTIME_OMIT && tstimes[1].tv_nsec == UTIME_OMIT)
			return 0;
	}
	return do_utimes(dfd, filename, utimes ? tstimes : nullptr, flags);
}
} // namespace

extern "C" {
int vfs_utimes(const struct path *path, struct timespec64 *times)
{
	int error;
	struct iattr newattrs;
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;

	if (times) {
		if (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec))
			return -EINVAL;
		// Both "now" is a plain touch.
		if (times[0].tv_nsec == UTIME_NOW && times[1].tv_nsec == UTIME_NOW)
			times = nullptr;
	}

	error = mnt_want_write(path->mnt);
	if (error)
		return error;

	newattrs = {};
	newattrs.ia_valid = IA_CTIME | IA_MTIME | IA_ATIME;
	if (times) {
		if (times[0].tv_nsec == UTIME_OMIT)
			newattrs.ia_valid &= ~IA_ATIME;
		else if (times[0].tv_nsec != UTIME_NOW) {
			newattrs.ia_atime = times[0];
			newattrs.ia_valid |= IA_ATIME_SET;
		}
		if (times[1].tv_nsec == UTIME_OMIT)
			newattrs.ia_valid &= ~IA_MTIME;
		else if (times[1].tv_nsec != UTIME_NOW) {
			newattrs.ia_mtime = times[1];
			newattrs.ia_valid |= IA_MTIME_SET;
		}
		newattrs.ia_valid |= IA_TIMES_SET;
	} else {
		newattrs.ia_valid |= IA_TOUCH;
	}
	for (;;) {
		down_write(&inode->i_rwsem);
		error = notify_change(path->mnt->mnt_userns, path->dentry, &newattrs, &delegated_inode);
		up_write(&inode->i_rwsem);
		if (!delegated_inode)
			break;
		error = break_deleg_wait(&delegated_inode);
		if (error)
			break;
	}
	mnt_drop_write(path->mnt);
	return error;
}

long do_utimes(int dfd, const char __user *filename, struct timespec64 *times, int flags)
{
	struct path path;
	int lookup_flags = 0, error;

	if (!filename && dfd != AT_FDCWD) {
		struct fd f;

		if (flags)
			return -EINVAL;
		f = fdget((unsigned int)dfd);
		if (!f.file)
			return -EBADF;
		error = vfs_utimes(&f.file->f_path, times);
		fdput(f);
		return error;
	}

	if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH))
		return -EINVAL;
	if (!(flags & AT_SYMLINK_NOFOLLOW))
		lookup_flags |= LKUP_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		lookup_flags |= LKUP_EMPTY;
retry:
	error = user_path_at(dfd, filename, (unsigned)lookup_flags, &path);
	if (error)
		return error;
	error = vfs_utimes(&path, times);
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & LKUP_REVAL)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
	return error;
}

long sys_utimensat(int dfd, const char __user *filename, struct __kernel_timespec __user *utimes, int flags)
{
	return utimensat_common(dfd, filename, utimes, flags, [utimes](struct timespec64 *t) {
		return get_timespec64(&t[0], &utimes[0]) || get_timespec64(&t[1], &utimes[1]);
	});
}

long sys_utimensat_time32(int dfd, const char __user *filename, struct old_timespec32 __user *t, int flags)
{
	return utimensat_common(dfd, filename, t, flags, [t](struct timespec64 *ts) {
		return get_old_timespec32(&ts[0], &t[0]) || get_old_timespec32(&ts[1], &t[1]);
	});
}

long sys_futimesat_time32(int dfd, const char __user *filename, struct old_timeval32 __user *t)
{
	return do_futimesat(dfd, filename, t);
}

long sys_utimes_time32(const char __user *filename, struct old_timeval32 __user *t)
{
	return do_futimesat(AT_FDCWD, filename, t);
}

// No slot of the call table leads here (slot 30 stays unimplemented).
long sys_utime32(const char __user *filename, struct old_utimbuf32 __user *t)
{
	struct timespec64 tv[2];

	if (t) {
		struct old_utimbuf32 ut;
		if (copy_from_user(&ut, t, sizeof(ut)))
			return -EFAULT;
		tv[0].tv_sec = ut.actime;
		tv[0].tv_nsec = 0;
		tv[1].tv_sec = ut.modtime;
		tv[1].tv_nsec = 0;
	}
	return do_utimes(AT_FDCWD, filename, t ? tv : nullptr, 0);
}
}
