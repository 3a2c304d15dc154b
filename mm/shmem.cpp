/*
 * tmpfs.
 *
 * TODO: the file system itself (subsystem 15); until it exists a mount of
 * it fails.
 */
#include <telvo/shmem_fs.h>
#include <telvo/errno.h>

extern "C" int shmem_init_fs_context(struct fs_context *fc)
{
	return -ENODEV;
}
