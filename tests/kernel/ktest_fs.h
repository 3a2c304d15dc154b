#pragma once
// A memory-only filesystem for image tests: the superblock, its root and
// the mount context are the same for every test; each test says how its
// root inode is made.
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/dcache.h>
#include <telvo/stat.h>
#include <telvo/err.h>

template <struct inode *(*MakeRoot)(struct super_block *sb)> struct ktest_fs {
	static int get_tree(struct fs_context *fc)
	{
		struct super_block *sb = sget_fc(fc, nullptr, set_anon_super_fc);
		if (IS_ERR(sb))
			return (int)PTR_ERR(sb);
		sb->s_root = d_make_root(MakeRoot(sb));
		if (!sb->s_root) {
			deactivate_locked_super(sb);
			return -ENOMEM;
		}
		sb->s_flags |= SBF_ACTIVE;
		fc->root = dget(sb->s_root);
		return 0;
	}

	static constexpr struct fs_context_operations ops = {
		.get_tree = get_tree,
	};

	static int init_fs_context(struct fs_context *fc)
	{
		fc->ops = &ops;
		return 0;
	}
};

// Inodes of a given mode; directories find nothing by lookup.
inline struct inode *ktest_fs_inode(struct super_block *sb, umode_t mode)
{
	static constexpr struct inode_operations dir_iops = {
		.lookup = [](struct inode *, struct dentry *, unsigned int) -> struct dentry * { return nullptr; },
	};
	struct inode *i = new_inode(sb);
	if (!i)
		return nullptr;
	i->i_mode = mode;
	i->i_ino = get_next_ino();
	if (S_ISDIR(mode)) {
		i->i_op = &dir_iops;
		set_nlink(i, 2);
	}
	return i;
}

inline struct inode *ktest_fs_root(struct super_block *sb) { return ktest_fs_inode(sb, S_IFDIR | 0755); }
