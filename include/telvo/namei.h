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
