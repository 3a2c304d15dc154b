// The filesystem core in the image: superblocks of a memory-only test type
// built and killed in a loop, and the type registry.
#include "ktest.h"
#include <telvo/dcache.h>
#include <telvo/fs.h>
#include <telvo/stat.h>
#include <telvo/fs_context.h>
#include <telvo/user_namespace.h>
#include <telvo/rcupdate.h>
#include <telvo/workqueue.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

// The inode record on 32 bits: the leading fields at the offsets their
// types give, 64-bit sizes on 8-byte boundaries.
static_assert(__builtin_offsetof(struct inode, i_mode) == 0);
static_assert(__builtin_offsetof(struct inode, i_opflags) == 2);
static_assert(__builtin_offsetof(struct inode, i_uid) == 4);
static_assert(__builtin_offsetof(struct inode, i_gid) == 8);
static_assert(__builtin_offsetof(struct inode, i_flags) == 12);
static_assert(__builtin_offsetof(struct inode, i_acl) == 16);
static_assert(__builtin_offsetof(struct inode, i_op) == 24);
static_assert(__builtin_offsetof(struct inode, i_sb) == 28);
static_assert(__builtin_offsetof(struct inode, i_mapping) == 32);
static_assert(__builtin_offsetof(struct inode, i_ino) == 40);
static_assert(__builtin_offsetof(struct inode, i_nlink) == 44);
static_assert(__builtin_offsetof(struct inode, i_rdev) == 48);
static_assert(__builtin_offsetof(struct inode, i_size) == 56);
static_assert(__builtin_offsetof(struct inode, i_atime) == 64);
static_assert(sizeof(struct timespec64) == 16);

unsigned int super_blocks_length()
{
	unsigned int n = 0;
	Guard<spinlock_t> guard(&sb_lock);
	struct list_head *p;
	list_for_each(p, &super_blocks)
		n++;
	return n;
}

void settle()
{
	rcu_barrier();
	flush_workqueue(system_wq);
}

// Filled superblocks get a bare root dentry.
int fill(struct super_block *sb)
{
	sb->s_root = d_alloc_anon(sb);
	if (!sb->s_root)
		return -ENOMEM;
	sb->s_flags |= SBF_ACTIVE;
	smp_wmb();
	sb->s_flags |= SBF_BORN;
	return 0;
}

void kill_test_sb(struct super_block *sb)
{
	kill_anon_super(sb);
}

constinit struct file_system_type ktest_fs_type = {
	.name = "ktestfs",
	.kill_sb = kill_test_sb,
};

// A new anonymous instance, filled and born.
struct super_block *new_test_sb()
{
	struct fs_context fc = {};
	fc.fs_type = &ktest_fs_type;
	fc.user_ns = &init_user_ns;
	struct super_block *sb = sget_fc(&fc, nullptr, set_anon_super_fc);
	if (IS_ERR(sb))
		return sb;
	(void)fill(sb);
	up_write(&sb->s_umount);
	return sb;
}

void count(struct super_block *sb, void *arg)
{
	(*(int *)arg)++;
}

KTEST(vfs, superblocks_built_and_killed_return_their_numbers)
{
	KASSERT_EQ(register_filesystem(&ktest_fs_type), 0);
	struct file_system_type *fs = get_fs_type("ktestfs");
	KEXPECT_EQ(fs, &ktest_fs_type);
	if (fs)
		put_filesystem(fs);

	unsigned int before = super_blocks_length();
	dev_t first = 0;
	for (int i = 0; i < 50; i++) {
		struct super_block *sb = new_test_sb();
		KASSERT_TRUE(!IS_ERR(sb));
		if (!i)
			first = sb->s_dev;
		// Freed numbers are reused lowest first.
		KEXPECT_EQ(sb->s_dev, first);
		KEXPECT_EQ(super_blocks_length(), before + 1);

		int seen = 0;
		iterate_supers_type(&ktest_fs_type, count, &seen);
		KEXPECT_EQ(seen, 1);

		deactivate_super(sb);
		settle();
		KEXPECT_EQ(super_blocks_length(), before);
	}
	KEXPECT_EQ(unregister_filesystem(&ktest_fs_type), 0);
	KEXPECT_EQ(get_fs_type("ktestfs"), nullptr);
}

KTEST(vfs, inode_churn_leaves_the_counters_where_they_were)
{
	KASSERT_EQ(register_filesystem(&ktest_fs_type), 0);
	struct super_block *sb = new_test_sb();
	KASSERT_TRUE(!IS_ERR(sb));

	long inodes = get_nr_inodes(), unused = get_nr_inodes_unused();
	for (int i = 0; i < 200; i++) {
		struct inode *inode = iget_locked(sb, 1 + i % 50);
		KASSERT_TRUE(inode != nullptr);
		if (inode->i_state & I_NEW) {
			inode->i_mode = S_IFREG | 0600;
			unlock_new_inode(inode);
		}
		// Every third one is unlinked and goes at once.
		if (i % 3 == 0)
			clear_nlink(inode);
		iput(inode);
		struct inode *anon = new_inode(sb);
		KASSERT_TRUE(anon != nullptr);
		anon->i_ino = get_next_ino();
		KEXPECT_NE(anon->i_ino, 0u);
		iput(anon);
	}
	// Cached ones wait on the LRU; unmount takes them.
	KEXPECT_GE(get_nr_inodes_unused(), unused);
	deactivate_super(sb);
	settle();
	KEXPECT_EQ(get_nr_inodes(), inodes);
	KEXPECT_EQ(get_nr_inodes_unused(), unused);
	KEXPECT_EQ(unregister_filesystem(&ktest_fs_type), 0);
	KEXPECT_EQ(1u << i_hash_shift, i_hash_mask + 1);
}

} // namespace
