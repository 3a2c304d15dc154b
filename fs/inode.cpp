/*
 * Inodes.
 *
 * TODO: the inode cache (subsystem 13); until it exists no superblock
 * has inodes to prune or evict.
 */
#include <telvo/fs.h>
#include "internal.h"

extern "C" {
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc)
{
	return 0;
}

void evict_inodes(struct super_block *sb) {}
}
