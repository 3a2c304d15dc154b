#pragma once
#include <telvo/namei.h>
#include <telvo/fdtable.h>

/*
 * TODO: the creation lookups, path permission and name operations of the
 * directory-changing calls; until they land the start-up helpers reach
 * these stand-ins (fs/namei_stub.cpp).
 */

struct dentry;
struct inode;
struct file;
struct user_namespace;
struct kstat;

extern "C" {
struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags);
void done_path_create(struct path *path, struct dentry *dentry);
[[nodiscard]] int path_permission(const struct path *path, int mask);
int vfs_mknod(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
int vfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode);
int vfs_link(struct dentry *old_dentry, struct user_namespace *mnt_userns, struct inode *dir,
	     struct dentry *new_dentry, struct inode **delegated_inode);
int vfs_symlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, const char *oldname);
}
