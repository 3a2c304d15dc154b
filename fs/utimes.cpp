/*
 * Setting file times.
 *
 * TODO: inode attributes (subsystem 13); no path resolves yet.
 */
#include <telvo/fs.h>
#include <telvo/time64.h>
#include <telvo/errno.h>

extern "C" int vfs_utimes(const struct path *path, struct timespec64 *times)
{
	return -ENOENT;
}
