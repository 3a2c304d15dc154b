/*
 * Path operations for start-up code, on the calling thread's root.
 *
 * TODO: the path walk, the mount tree and the inode operations (subsystem
 * 13). Until they exist there is no root to resolve a path in: every
 * operation fails as a lookup of a missing path does.
 */
#include <telvo/init_syscalls.h>
#include <telvo/errno.h>

extern "C" {
int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags, void *data_page)
{
	return -ENODEV;
}
int init_umount(const char *name, int flags) { return -ENOENT; }
int init_chdir(const char *filename) { return -ENOENT; }
int init_chroot(const char *filename) { return -ENOENT; }
int init_chown(const char *filename, uid_t user, gid_t group, int flags) { return -ENOENT; }
int init_chmod(const char *filename, umode_t mode) { return -ENOENT; }
int init_eaccess(const char *filename) { return -ENOENT; }
int init_stat(const char *filename, struct kstat *stat, int flags) { return -ENOENT; }
int init_mknod(const char *filename, umode_t mode, unsigned int dev) { return -ENOENT; }
int init_link(const char *oldname, const char *newname) { return -ENOENT; }
int init_symlink(const char *oldname, const char *newname) { return -ENOENT; }
int init_unlink(const char *pathname) { return -ENOENT; }
int init_mkdir(const char *pathname, umode_t mode) { return -ENOENT; }
int init_rmdir(const char *pathname) { return -ENOENT; }
int init_utimes(const char *filename, struct timespec64 *ts) { return -ENOENT; }
int init_dup(struct file *file) { return -EBADF; }
}
