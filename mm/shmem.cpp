/*
 * tmpfs.
 *
 * TODO: the file system itself (subsystem 15); until it exists its trees
 * are ramfs trees (memory-backed files without swap, as tmpfs is here).
 */
#include <telvo/shmem_fs.h>
#include <telvo/ramfs.h>
#include <telvo/errno.h>

extern "C" int shmem_init_fs_context(struct fs_context *fc)
{
	return ramfs_init_fs_context(fc);
}
