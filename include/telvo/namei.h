#pragma once
// The path walk: lookup flags, permission masks and the interfaces that
// turn a name into a (mount, dentry) pair.
#include <telvo/fs.h>
#include <telvo/path.h>
#include <telvo/dcache.h>
#include <telvo/uidgid.h>
#include <telvo/mnt_idmapping.h>
#include <telvo/mount.h>

// Lookup flags.
#define LKUP_FOLLOW 0x1
#define LKUP_DIRECTORY 0x2
#define LKUP_AUTOMOUNT 0x4
#define LKUP_PARENT 0x10
#define LKUP_REVAL 0x20
#define LKUP_RCU 0x40
#define LKUP_MOUNTPOINT 0x80
#define LKUP_OPEN 0x100
#define LKUP_CREATE 0x200
#define LKUP_EXCL 0x400
#define LKUP_RENAME_TARGET 0x800
#ifndef LKUP_EMPTY
#define LKUP_EMPTY 0x4000
#endif
#define LKUP_DOWN 0x8000
#define LKUP_NO_SYMLINKS 0x10000
#define LKUP_NO_MAGICLINKS 0x20000
#define LKUP_NO_XDEV 0x40000
#define LKUP_BENEATH 0x80000
#define LKUP_IN_ROOT 0x100000
#define LKUP_CACHED 0x200000
#define LKUP_SCOPED (LKUP_BENEATH | LKUP_IN_ROOT)
static_assert(LKUP_SCOPED == 0x180000);

// Types of the last component.
enum { LAST_NORM, LAST_ROOT, LAST_DOT, LAST_DOTDOT };

// Permission mask.
#define MAY_EXEC 0x1
#define MAY_WRITE 0x2
#define MAY_READ 0x4
#define MAY_APPEND 0x8
#define MAY_ACCESS_CALL 0x10
#define MAY_OPEN_CALL 0x20
#define MAY_CHDIR_CALL 0x40
#define MAY_NO_SLEEP 0x80

// Links and automounts one walk (with the walks nested in it) may follow.
#define MAXSYMLINKS 40

// The directory descriptor meaning "the current directory".
#ifndef AT_FDCWD
#define AT_FDCWD -100
#endif

// A release action a link body carries until the walk is done with it.
struct delayed_call {
	void (*fn)(void *);
	void *arg;
};

#define DEFINE_DELAYED_CALL(name) struct delayed_call name = { nullptr, nullptr }

static inline void set_delayed_call(struct delayed_call *call, void (*fn)(void *), void *arg)
{
	call->fn = fn;
	call->arg = arg;
}

static inline void do_delayed_call(struct delayed_call *call)
{
	if (call->fn)
		call->fn(call->arg);
}

static inline void clear_delayed_call(struct delayed_call *call) { call->fn = nullptr; }

struct nameidata;
struct user_namespace;
struct vfsmount;

extern "C" {
// The protected-object policies (fs.protected_*).
extern int sysctl_protected_symlinks;
extern int sysctl_protected_hardlinks;
extern int sysctl_protected_fifos;
extern int sysctl_protected_regular;

// Walk entry points.
[[nodiscard]] int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path,
				  struct path *root);
[[nodiscard]] int __filename_parentat(int dfd, struct filename *name, unsigned flags, struct path *parent,
				      struct qstr *last, int *type, const struct path *root);
[[nodiscard]] int filename_parentat(int dfd, struct filename *name, unsigned flags, struct path *parent,
				    struct qstr *last, int *type);
[[nodiscard]] int vfs_path_parent_lookup(struct filename *name, unsigned flags, struct path *parent,
					 struct qstr *last, int *type, const struct path *root);

// Lookups for kernel callers.
[[nodiscard]] int kern_path(const char *name, unsigned flags, struct path *path);
[[nodiscard]] int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned flags,
				  struct path *path);
[[nodiscard]] int user_path_at_empty(int dfd, const char __user *name, unsigned flags, struct path *path,
				     int *empty);
[[nodiscard]] int user_path_at(int dfd, const char __user *name, unsigned flags, struct path *path);
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *try_lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len);
struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len);
struct dentry *lookup_one(struct user_namespace *mnt_userns, const char *name, struct dentry *base, int len);
struct dentry *lookup_one_unlocked(struct user_namespace *mnt_userns, const char *name, struct dentry *base,
				   int len);
struct dentry *lookup_one_positive_unlocked(struct user_namespace *mnt_userns, const char *name,
					   struct dentry *base, int len);
struct dentry *lookup_one_qstr_excl(const struct qstr *name, struct dentry *base, unsigned int flags);
// The parent of name, locked, and the last component's dentry in it.
struct dentry *kern_path_locked(const char *name, struct path *path);
// A negative dentry for a new name with its parent locked and write access
// to the mount held; released by done_path_create.
struct dentry *filename_create(int dfd, struct filename *name, struct path *path, unsigned int lookup_flags);
struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags);
struct dentry *user_path_create(int dfd, const char __user *pathname, struct path *path,
				unsigned int lookup_flags);
void done_path_create(struct path *path, struct dentry *dentry);
[[nodiscard]] int path_pts(struct path *path);
[[nodiscard]] int path_permission(const struct path *path, int mask);

// Changing directories; the caller holds the directory's lock.
[[nodiscard]] int vfs_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
			     umode_t mode, bool want_excl);
[[nodiscard]] int vfs_mkobj(struct dentry *dentry, umode_t mode, int (*f)(struct dentry *, umode_t, void *),
			    void *arg);
[[nodiscard]] int vfs_mknod(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
			    umode_t mode, dev_t dev);
[[nodiscard]] int vfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
			    umode_t mode);
[[nodiscard]] int vfs_symlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
			      const char *oldname);
[[nodiscard]] int vfs_rmdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry);
[[nodiscard]] int vfs_unlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
			     struct inode **delegated_inode);
[[nodiscard]] int vfs_link(struct dentry *old_dentry, struct user_namespace *mnt_userns, struct inode *dir,
			   struct dentry *new_dentry, struct inode **delegated_inode);
[[nodiscard]] int vfs_rename(struct renamedata *rd);
// Locks both parents of a rename: the dentry that must not move into the
// other directory, or NULL.
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
struct dentry *lock_rename_child(struct dentry *c1, struct dentry *p2);
void unlock_rename(struct dentry *p1, struct dentry *p2);

// The directory-changing calls; the do_ forms take over the name records.
int do_mknodat(int dfd, struct filename *name, umode_t mode, unsigned int dev);
int do_mkdirat(int dfd, struct filename *name, umode_t mode);
int do_rmdir(int dfd, struct filename *name);
int do_unlinkat(int dfd, struct filename *name);
int do_symlinkat(struct filename *from, int newdfd, struct filename *to);
int do_linkat(int olddfd, struct filename *old, int newdfd, struct filename *new_name, int flags);
int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to, unsigned int flags);
long sys_mknodat(int dfd, const char __user *filename, umode_t mode, unsigned int dev);
long sys_mknod(const char __user *filename, umode_t mode, unsigned int dev);
long sys_mkdirat(int dfd, const char __user *pathname, umode_t mode);
long sys_mkdir(const char __user *pathname, umode_t mode);
long sys_rmdir(const char __user *pathname);
long sys_unlinkat(int dfd, const char __user *pathname, int flag);
long sys_unlink(const char __user *pathname);
long sys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname);
long sys_symlink(const char __user *oldname, const char __user *newname);
long sys_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname, int flags);
long sys_link(const char __user *oldname, const char __user *newname);
long sys_renameat2(int olddfd, const char __user *oldname, int newdfd, const char __user *newname,
		   unsigned int flags);
long sys_renameat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname);
long sys_rename(const char __user *oldname, const char __user *newname);

// Symbolic-link bodies.
const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done);
[[nodiscard]] int readlink_copy(char __user *buffer, int buflen, const char *link);
[[nodiscard]] int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen);
const char *page_get_link_raw(struct dentry *dentry, struct inode *inode, struct delayed_call *callback);
const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback);
void page_put_link(void *page);
// Frees a link text made with kmalloc, as a delayed call.
void kfree_link(void *p);
[[nodiscard]] int page_readlink(struct dentry *dentry, char __user *buffer, int buflen);
[[nodiscard]] int page_symlink(struct inode *inode, const char *symname, int len);
extern const struct inode_operations page_symlink_inode_operations;

// Moving over mounts.
int follow_down_one(struct path *path);
[[nodiscard]] int follow_down(struct path *path);
int follow_up(struct path *path);
// A filesystem's get_link moves the active walk to path (consumed).
[[nodiscard]] int nd_jump_link(const struct path *path);

// Permission checks.
[[nodiscard]] int generic_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
[[nodiscard]] int inode_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
int __check_sticky(struct user_namespace *mnt_userns, struct inode *dir, struct inode *inode);
[[nodiscard]] int may_linkat(struct user_namespace *mnt_userns, const struct path *link);
bool may_open_dev(const struct path *path);
[[nodiscard]] int may_open(struct user_namespace *mnt_userns, const struct path *path, int acc_mode, int flag);
[[nodiscard]] int may_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *child);
[[nodiscard]] int may_delete(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *victim,
			     bool isdir);
int init_fs_namei_sysctls(void);
// The caller's filesystem ids can be stored in sb through this mount.
bool fsuidgid_has_mapping(struct super_block *sb, struct user_namespace *mnt_userns);
}

static inline int check_sticky(struct user_namespace *mnt_userns, struct inode *dir, struct inode *inode)
{
	if (!(dir->i_mode & 01000))
		return 0;
	return __check_sticky(mnt_userns, dir, inode);
}

// No execution through this mount or on this filesystem.
static inline bool path_noexec(const struct path *path)
{
	return (path->mnt->mnt_flags & MNTF_NOEXEC) || (path->mnt->mnt_sb->s_iflags & SBI_NOEXEC);
}
