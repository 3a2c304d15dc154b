#pragma once
// What the parts of the virtual filesystem share among themselves.
#include <telvo/fs.h>

struct shrink_control;

extern "C" {
// Inodes.
extern struct hlist_head *inode_hashtable;
// Where the next block of inode numbers for get_next_ino starts.
extern atomic_t shared_last_ino;
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc);
void evict_inodes(struct super_block *sb);
// Dentries.
long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc);
void shrink_dcache_for_umount(struct super_block *sb);
void d_genocide(struct dentry *root);
}
