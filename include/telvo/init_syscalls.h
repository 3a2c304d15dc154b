#pragma once
/*
 * Path operations for start-up code (the unpacking of the initial RAM
 * filesystem and the root mount). Paths are relative to the calling
 * thread's root and current directory. Negative error numbers.
 */
#include <telvo/types.h>
#include <telvo/time64.h>
#include <telvo/uidgid.h>
#include <telvo/stat.h>

struct file;

extern "C" {
[[nodiscard]] int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
			     void *data_page);
[[nodiscard]] int init_umount(const char *name, int flags);
[[nodiscard]] int init_chdir(const char *filename);
[[nodiscard]] int init_chroot(const char *filename);
// flags: AT_SYMLINK_NOFOLLOW changes a link itself.
int init_chown(const char *filename, uid_t user, gid_t group, int flags);
int init_chmod(const char *filename, umode_t mode);
// 0 when the path resolves (following links) and may be looked at.
[[nodiscard]] int init_eaccess(const char *filename);
// flags: AT_SYMLINK_NOFOLLOW stats a link itself.
[[nodiscard]] int init_stat(const char *filename, struct kstat *stat, int flags);
// dev: the 32-bit encoded device number (new_encode_dev).
int init_mknod(const char *filename, umode_t mode, unsigned int dev);
int init_link(const char *oldname, const char *newname);
int init_symlink(const char *oldname, const char *newname);
int init_unlink(const char *pathname);
int init_mkdir(const char *pathname, umode_t mode);
int init_rmdir(const char *pathname);
// Sets access and modification times of the path itself (a link is not followed).
int init_utimes(const char *filename, struct timespec64 *ts);
// Installs the file as the lowest free descriptor of the calling thread.
[[nodiscard]] int init_dup(struct file *file);
}
