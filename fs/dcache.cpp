/*
 * The dentry cache.
 *
 * TODO: dentries proper (subsystem 13, the dentry cache); until they
 * exist no superblock has cached dentries to prune or shrink.
 */
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include "internal.h"

extern "C" {
long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc)
{
	return 0;
}

void shrink_dcache_for_umount(struct super_block *sb)
{
	sb->s_root = nullptr;
}

void d_genocide(struct dentry *root) {}

// TODO: the dentry hash and in-lookup tables, and the names and dentry caches.
void vfs_caches_init_early(void)
{
	inode_init_early();
}

void vfs_caches_init(void)
{
	inode_init();
}
}
