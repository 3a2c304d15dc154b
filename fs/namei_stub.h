#pragma once
/*
 * TODO: the path walk (kern_path, user_path_at and their flags); until it
 * lands the mount calls and the start-up helpers use the stand-in in
 * namei_stub.cpp. Drop both once the walk exists.
 */
#include <telvo/path.h>

#ifndef LKUP_FOLLOW
#define LKUP_FOLLOW 0x1
#define LKUP_DIRECTORY 0x2
#define LKUP_AUTOMOUNT 0x4
#define LKUP_MOUNTPOINT 0x80
#define LKUP_DOWN 0x8000
#endif

extern "C" {
[[nodiscard]] int kern_path(const char *name, unsigned int flags, struct path *path);
[[nodiscard]] int user_path_at(int dfd, const char __user *name, unsigned int flags, struct path *path);
}

/*
 * TODO: the creation lookups, permission checks, name operations and
 * descriptor tables of the walk and open-file work; until they land the
 * start-up helpers reach these stand-ins.
 */
#ifndef MAY_EXEC
#define MAY_EXEC 0x1
#define MAY_ACCESS_CALL 0x10
#define MAY_CHDIR_CALL 0x40
#endif

struct dentry;
struct inode;
struct file;
struct user_namespace;
struct kstat;

extern "C" {
struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags);
void done_path_create(struct path *path, struct dentry *dentry);
[[nodiscard]] int path_permission(const struct path *path, int mask);
[[nodiscard]] int inode_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
[[nodiscard]] int may_linkat(struct user_namespace *mnt_userns, const struct path *link);
int vfs_mknod(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
int vfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode);
int vfs_link(struct dentry *old_dentry, struct user_namespace *mnt_userns, struct inode *dir,
	     struct dentry *new_dentry, struct inode **delegated_inode);
int vfs_symlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, const char *oldname);
[[nodiscard]] int get_unused_fd_flags(unsigned flags);
void fd_install(unsigned int fd, struct file *file);
}
