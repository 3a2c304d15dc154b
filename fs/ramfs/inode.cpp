/*
 * ramfs.
 *
 * TODO: the file system itself (subsystem 16); until it exists a mount of
 * it fails.
 */
#include <telvo/ramfs.h>
#include <telvo/errno.h>

extern "C" int ramfs_init_fs_context(struct fs_context *fc)
{
	return -ENODEV;
}
