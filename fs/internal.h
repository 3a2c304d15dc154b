#pragma once
// What the parts of the virtual filesystem share among themselves.
#include <telvo/fs.h>
#include <telvo/errno.h>
#include <telvo/percpu.h>
#include <telvo/irqflags.h>

struct shrink_control;

extern "C" {
// Mounts: marks the superblock as going read-only, or -EBUSY while files
// are open for writing.
int sb_prepare_remount_readonly(struct super_block *sb);
// Inodes.
extern struct hlist_head *inode_hashtable;
// Where the next block of inode numbers for get_next_ino starts.
extern atomic_t shared_last_ino;
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc);
void evict_inodes(struct super_block *sb);
// Dentries.
extern struct hlist_bl_head *dentry_hashtable;
void dcache_init(void);
long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc);
void shrink_dcache_for_umount(struct super_block *sb);
}
// Wakes the waiters on the inode's state bits.
void inode_wake_up_state(struct inode *inode);
// Mounts (the dentry cache asks about what is mounted on a dentry).
struct mount;
extern "C" struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry);
void __detach_mounts(struct dentry *dentry);

// The counters move with interrupts off on this CPU, so no atomics.
static inline void percpu_count(percpu<long> &counter, long delta)
{
	unsigned long flags;
	local_irq_save(flags);
#ifdef TELVO_HOST
	// Host threads may play the same CPU.
	(void)__atomic_add_fetch(counter.local(), delta, __ATOMIC_RELAXED);
#else
	*counter.local() += delta;
#endif
	local_irq_restore(flags);
}

static inline long percpu_sum(percpu<long> &counter)
{
	long sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(&counter, cpu));
	return sum < 0 ? 0 : sum;
}

// System calls of the filesystem core; sys_ni.cpp holds the weak fallbacks,
// so they are declared here rather than in syscalls.h.
extern "C" {
long sys_getcwd(char __user *buf, unsigned long size);
long sys_mount(char __user *dev_name, char __user *dir_name, char __user *type, unsigned long flags,
	       void __user *data);
long sys_umount(char __user *name, int flags);
long sys_pivot_root(const char __user *new_root, const char __user *put_old);
}

struct vfsmount;
extern "C" {
// The mount flags of a mount call's flags; a remount naming no access-time
// flag keeps those of mnt.
int mount_flags_from_call(unsigned long flags, const struct vfsmount *mnt);
void *copy_mount_options(const void __user *data);
}

// Writers of an inode: a negative count means it is being executed and
// may not be opened for writing.
static inline int get_write_access(struct inode *inode)
{
	int v = atomic_read(&inode->i_writecount);

	do {
		if (v < 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &v, v + 1));
	return 0;
}

static inline void put_write_access(struct inode *inode) { atomic_dec(&inode->i_writecount); }

// A stale handle from a lookup-based call is retried once with revalidation.
static inline bool retry_estale(int error, unsigned int flags)
{
	return error == -ESTALE && !(flags & 0x20 /* LKUP_REVAL */);
}

// Attributes and directory reading: the user-layout encoders, the
// system calls and the link body readlink returns.
struct kstat;
struct kstatfs;
extern "C" {
[[nodiscard]] int cp_new_stat(struct kstat *stat, void __user *statbuf);
[[nodiscard]] int cp_new_stat64(struct kstat *stat, void __user *statbuf);
[[nodiscard]] int cp_statx(const struct kstat *stat, void __user *buffer);
int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen);
long sys_newstat(const char __user *filename, void __user *statbuf);
long sys_newlstat(const char __user *filename, void __user *statbuf);
long sys_newfstat(unsigned int fd, void __user *statbuf);
long sys_stat64(const char __user *filename, void __user *statbuf);
long sys_lstat64(const char __user *filename, void __user *statbuf);
long sys_fstat64(unsigned long fd, void __user *statbuf);
long sys_fstatat64(int dfd, const char __user *filename, void __user *statbuf, int flag);
long sys_statx(int dfd, const char __user *filename, unsigned int flags, unsigned int mask, void __user *buffer);
long sys_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz);
long sys_readlink(const char __user *path, char __user *buf, int bufsiz);
}
extern "C" {
[[nodiscard]] int iterate_dir(struct file *file, struct dir_context *ctx);
int verify_dirent_name(const char *name, int len);
long sys_getdents(unsigned int fd, void __user *dirent, unsigned int count);
long sys_getdents64(unsigned int fd, void __user *dirent, unsigned int count);
}
extern "C" {
[[nodiscard]] int do_statfs_native(struct kstatfs *st, void __user *p);
[[nodiscard]] int do_statfs64(struct kstatfs *st, void __user *p);
long sys_statfs(const char __user *pathname, void __user *buf);
long sys_statfs64(const char __user *pathname, size_t sz, void __user *buf);
long sys_fstatfs(unsigned int fd, void __user *buf);
long sys_fstatfs64(unsigned int fd, size_t sz, void __user *buf);
long sys_ustat(unsigned int dev, void __user *ubuf);
}
struct iattr;
extern "C" {
[[nodiscard]] int do_truncate(struct user_namespace *mnt_userns, struct dentry *dentry, loff_t length,
			      unsigned int time_attrs, struct file *filp);
long do_sys_truncate(const char __user *pathname, loff_t length);
[[nodiscard]] int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len);
int ksys_fallocate(int fd, int mode, loff_t offset, loff_t len);
[[nodiscard]] int chmod_common(const struct path *path, umode_t mode);
[[nodiscard]] int chown_common(const struct path *path, uid_t user, gid_t group);
int ksys_fchown(unsigned int fd, uid_t user, gid_t group);
long sys_truncate(const char __user *path, long length);
long sys_ftruncate(unsigned int fd, long length);
long sys_truncate64(const char __user *path, loff_t length);
long sys_ftruncate64(unsigned int fd, loff_t length);
long sys_fallocate(int fd, int mode, loff_t offset, loff_t len);
long sys_access(const char __user *filename, int mode);
long sys_faccessat(int dfd, const char __user *filename, int mode);
long sys_faccessat2(int dfd, const char __user *filename, int mode, int flags);
long sys_chdir(const char __user *filename);
long sys_fchdir(unsigned int fd);
long sys_chroot(const char __user *filename);
long sys_fchmod(unsigned int fd, unsigned int mode);
long sys_fchmodat(int dfd, const char __user *filename, unsigned int mode);
long sys_chmod(const char __user *filename, unsigned int mode);
long sys_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag);
long sys_chown(const char __user *filename, uid_t user, gid_t group);
long sys_lchown(const char __user *filename, uid_t user, gid_t group);
long sys_fchown(unsigned int fd, uid_t user, gid_t group);
long sys_vhangup(void);
}
