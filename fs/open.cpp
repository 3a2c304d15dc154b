/*
 * Opening files and changing an open file's size, owner and mode.
 *
 * TODO: the path walk and the open-file object (subsystems 13 and 14).
 * Until they exist no path resolves, so opening fails and nothing is ever
 * open to change.
 */
#include <telvo/fs.h>
#include <telvo/err.h>
#include <telvo/errno.h>

extern "C" {
struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	return (struct file *)ERR_PTR(-ENOENT);
}
int vfs_truncate(const struct path *path, loff_t length) { return -ENOENT; }
int vfs_fchown(struct file *file, uid_t user, gid_t group) { return -EBADF; }
int vfs_fchmod(struct file *file, umode_t mode) { return -EBADF; }
}
