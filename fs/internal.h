#pragma once
// What the parts of the virtual filesystem share among themselves.
#include <telvo/fs.h>

struct shrink_control;

extern "C" {
// Inodes.
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc);
void evict_inodes(struct super_block *sb);
// Dentries.
long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc);
void shrink_dcache_for_umount(struct super_block *sb);
void d_genocide(struct dentry *root);
}
