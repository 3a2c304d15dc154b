#pragma once
// The page-cache-only file system.
#include <telvo/types.h>
#include <telvo/kdev_t.h>

struct fs_context;
struct super_block;
struct inode;
struct file_system_type;

extern "C" {
int ramfs_init_fs_context(struct fs_context *fc);
struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev);
void ramfs_kill_sb(struct super_block *sb);
int init_ramfs_fs(void);
extern struct file_system_type ramfs_fs_type;
}
