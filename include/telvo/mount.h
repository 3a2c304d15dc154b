#pragma once
// Mounts as the rest of the kernel holds them.
#include <telvo/types.h>
#include <telvo/path.h>

struct dentry;
struct super_block;
struct user_namespace;
struct file_system_type;
struct fs_context;
struct file;
struct list_head;

#define MNTF_NOSUID 0x1
#define MNTF_NODEV 0x2
#define MNTF_NOEXEC 0x4
#define MNTF_NOATIME 0x8
#define MNTF_NODIRATIME 0x10
#define MNTF_RELATIME 0x20
#define MNTF_READONLY 0x40
#define MNTF_NOSYMFOLLOW 0x80
#define MNTF_SHRINKABLE 0x100
#define MNTF_WRITE_HOLD 0x200
#define MNTF_SHARED 0x1000
#define MNTF_UNBINDABLE 0x2000
#define MNTF_INTERNAL 0x4000
#define MNTF_LOCK_ATIME 0x40000
#define MNTF_LOCK_NOEXEC 0x80000
#define MNTF_LOCK_NOSUID 0x100000
#define MNTF_LOCK_NODEV 0x200000
#define MNTF_LOCK_READONLY 0x400000
#define MNTF_LOCKED 0x800000
#define MNTF_DOOMED 0x1000000
#define MNTF_SYNC_UMOUNT 0x2000000
#define MNTF_MARKED 0x4000000
#define MNTF_UMOUNT 0x8000000
#define MNTF_CURSOR 0x10000000

#define MNTF_USER_SETTABLE_MASK 0xff
#define MNTF_ATIME_MASK (MNTF_NOATIME | MNTF_NODIRATIME | MNTF_RELATIME)
// What a new mount never inherits from its caller.
#define MNTF_INTERNAL_FLAGS                                                                \
	(MNTF_SHARED | MNTF_WRITE_HOLD | MNTF_INTERNAL | MNTF_DOOMED | MNTF_SYNC_UMOUNT | \
	 MNTF_MARKED | MNTF_CURSOR)
static_assert(MNTF_INTERNAL_FLAGS == 0x17005200);

// Flags of the mount call.
#define MSF_RDONLY 0x1
#define MSF_NOSUID 0x2
#define MSF_NODEV 0x4
#define MSF_NOEXEC 0x8
#define MSF_SYNCHRONOUS 0x10
#define MSF_REMOUNT 0x20
#define MSF_MANDLOCK 0x40
#define MSF_DIRSYNC 0x80
#define MSF_NOSYMFOLLOW 0x100
#define MSF_NOATIME 0x400
#define MSF_NODIRATIME 0x800
#define MSF_BIND 0x1000
#define MSF_MOVE 0x2000
#define MSF_REC 0x4000
#define MSF_SILENT 0x8000
#define MSF_POSIXACL 0x10000
#define MSF_UNBINDABLE 0x20000
#define MSF_PRIVATE 0x40000
#define MSF_SLAVE 0x80000
#define MSF_SHARED 0x100000
#define MSF_RELATIME 0x200000
#define MSF_I_VERSION 0x800000
#define MSF_STRICTATIME 0x1000000
#define MSF_LAZYTIME 0x2000000
#define MSF_NOUSER 0x80000000UL
#define MSF_MGC_MSK 0xffff0000UL
#define MSF_MGC_VAL 0xC0ED0000UL
// What a new superblock and a remount take from the call's flags.
#define MSF_SB_MASK 0x028180d1UL
#define MSF_RMT_MASK 0x02800051UL
#define MSF_PROPAGATION (MSF_SHARED | MSF_SLAVE | MSF_UNBINDABLE | MSF_PRIVATE)

// Flags of the unmount call.
#define UMNT_FORCE 0x1
#define UMNT_DETACH 0x2
#define UMNT_EXPIRE 0x4
#define UMNT_NOFOLLOW 0x8

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags;
	struct user_namespace *mnt_userns;
};

extern "C" {
struct vfsmount *mntget(struct vfsmount *mnt);
// The mount and unmount entry points of kernel callers.
[[nodiscard]] int path_mount(const char *dev_name, const struct path *path, const char *type_page,
			     unsigned long flags, void *data_page);
[[nodiscard]] int path_umount(struct path *path, int flags);
void mntput(struct vfsmount *mnt);
struct vfsmount *vfs_create_mount(struct fs_context *fc);
struct vfsmount *fc_mount(struct fs_context *fc);
struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data);
struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct file_system_type *type,
			      const char *name, void *data);
struct vfsmount *kern_mount(struct file_system_type *type);
void kern_unmount(struct vfsmount *mnt);
void kern_unmount_array(struct vfsmount *mnt[], unsigned int num);
struct vfsmount *mnt_clone_internal(const struct path *path);
struct vfsmount *clone_private_mount(const struct path *path);
struct vfsmount *lookup_mnt(const struct path *path);
bool path_is_mountpoint(const struct path *path);
bool path_is_under(const struct path *path1, const struct path *path2);
bool mnt_may_suid(struct vfsmount *mnt);
bool our_mnt(struct vfsmount *mnt);
bool current_chrooted(void);
struct vfsmount *collect_mounts(const struct path *path);
void drop_collected_mounts(struct vfsmount *mnt);
int may_umount(struct vfsmount *mnt);
int may_umount_tree(struct vfsmount *mnt);
void mnt_set_expiry(struct vfsmount *mnt, struct list_head *expiry_list);
void mark_mounts_for_expiry(struct list_head *mounts);
int iterate_mounts(int (*f)(struct vfsmount *, void *), void *arg, struct vfsmount *root);

// Write access: every change through a mount is bracketed by these.
bool __mnt_is_readonly(struct vfsmount *mnt);
bool mnt_is_readonly(struct vfsmount *mnt);
[[nodiscard]] int __mnt_want_write(struct vfsmount *mnt);
[[nodiscard]] int mnt_want_write(struct vfsmount *mnt);
void __mnt_drop_write(struct vfsmount *mnt);
void mnt_drop_write(struct vfsmount *mnt);
[[nodiscard]] int __mnt_want_write_file(struct file *file);
[[nodiscard]] int mnt_want_write_file(struct file *file);
void __mnt_drop_write_file(struct file *file);
void mnt_drop_write_file(struct file *file);
[[nodiscard]] int sb_prepare_remount_readonly(struct super_block *sb);

void mnt_init(void);
}
