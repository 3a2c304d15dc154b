#pragma once
// What the parts of the virtual filesystem share among themselves.
#include <telvo/fs.h>
#include <telvo/percpu.h>
#include <telvo/irqflags.h>
#include <telvo/errno.h>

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
