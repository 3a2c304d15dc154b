#pragma once
// A task's root, working directory and file-mode creation mask; shared by
// threads created with CLONE_SHARE_FS.
#include <telvo/path.h>
#include <telvo/spinlock.h>
#include <telvo/seqlock.h>

struct task_struct;
struct kmem_cache;

struct fs_struct {
	int users;
	spinlock_t lock;
	// Bumped around every change of root or pwd for lock-free readers.
	seqcount_t seq;
	int umask;
	int in_exec;
	struct path root, pwd;
};

extern "C" {
extern struct fs_struct init_fs;
extern struct kmem_cache *fs_cachep;

int current_umask(void);
void get_fs_root(struct fs_struct *fs, struct path *root);
void get_fs_pwd(struct fs_struct *fs, struct path *pwd);
void set_fs_root(struct fs_struct *fs, const struct path *path);
void set_fs_pwd(struct fs_struct *fs, const struct path *path);
void chroot_fs_refs(const struct path *old_root, const struct path *new_root);
struct fs_struct *copy_fs_struct(struct fs_struct *old);
[[nodiscard]] int unshare_fs_struct(void);
void exit_fs(struct task_struct *tsk);
void free_fs_struct(struct fs_struct *fs);
}
