#pragma once
// A live superblock with a real dentry tree for the tests of the dentry
// cache and the simple filesystem library.
#include <list>
#include <string>
#include "vfs_fixture.h"
#include "host_support.h"
#include <telvo/dcache.h>
#include <telvo/stat.h>
#include <telvo/err.h>

inline const struct inode_operations dir_iops = {
	.lookup = [](struct inode *, struct dentry *, unsigned int) -> struct dentry * { return nullptr; },
};

class DentryTree : public ::testing::Test {
protected:
	TestFsType type{ "dcachefs" };
	const struct inode_operations *dir_ops = &dir_iops;
	struct super_block *sb = nullptr;
	struct dentry *root = nullptr;

	void SetUp() override
	{
		struct fs_context fc = make_fc(&type.type);
		sb = sget_fc(&fc, nullptr, set_anon_super_fc);
		ASSERT_FALSE(IS_ERR(sb));
		root = d_make_root(inode(S_IFDIR | 0755));
		ASSERT_NE(root, nullptr);
		sb->s_root = root;
		sb->s_flags |= SBF_ACTIVE | SBF_BORN;
		up_write(&sb->s_umount);
		host_log_take();
	}
	void TearDown() override
	{
		down_write(&sb->s_umount);
		deactivate_locked_super(sb);
		vfs_settle();
	}

	struct inode *inode(umode_t mode)
	{
		struct inode *i = new_inode(sb);
		EXPECT_NE(i, nullptr);
		i->i_mode = mode;
		i->i_ino = get_next_ino();
		if (S_ISDIR(mode)) {
			i->i_op = dir_ops;
			set_nlink(i, 2);
		}
		return i;
	}
	struct qstr name(const std::string &s, const struct dentry *parent)
	{
		names.push_back(s);
		struct qstr q;
		q.name = (const unsigned char *)names.back().c_str();
		q.hash_len = hashlen_create(full_name_hash(parent, s.data(), s.size()), s.size());
		return q;
	}
	// A hashed child, positive when mode is given.
	struct dentry *child(struct dentry *parent, const std::string &s, umode_t mode = 0)
	{
		struct qstr q = name(s, parent);
		struct dentry *d = d_alloc(parent, &q);
		EXPECT_NE(d, nullptr);
		d_add(d, mode ? inode(mode) : nullptr);
		return d;
	}
	std::list<std::string> names;
};
