/*
 * Writing filesystems back.
 *
 * TODO: writeback of inodes and sync_fs (subsystem 30); nothing is ever
 * dirty in memory-only filesystems, so there is nothing to write yet.
 */
#include <telvo/fs.h>

extern "C" int sync_filesystem(struct super_block *sb)
{
	return 0;
}
