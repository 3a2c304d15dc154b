#pragma once
// Test file-system types and their mount contexts for the host tests of
// the filesystem core.
#include "kernel_test.h"
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <cstdlib>
#include "fs/internal.h"
#include <telvo/fs_context.h>
#include <telvo/user_namespace.h>
#include <telvo/rcupdate.h>
#include <telvo/workqueue.h>
#include <telvo/radix-tree.h>
#include <telvo/backing-dev.h>
#include <telvo/device.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/slab.h>

// Open files and descriptor tables, set up once for the whole program.
inline void vfs_files_init_once()
{
	static bool done;
	if (done)
		return;
	files_init();
	if (!files_cachep)
		files_cachep = kmem_cache_create("files_cache", sizeof(struct files_struct), 0, 0, nullptr);
	done = true;
}

// Superblocks are freed after a grace period, from a work item.
inline void vfs_settle()
{
	rcu_barrier();
	flush_workqueue(system_wq);
	rcu_barrier();
	flush_workqueue(system_wq);
}

inline size_t super_blocks_length()
{
	size_t n = 0;
	spin_lock(&sb_lock);
	struct list_head *p;
	list_for_each(p, &super_blocks)
		n++;
	spin_unlock(&sb_lock);
	return n;
}

// A memory-only type whose instances are anonymous; registered for the
// life of the object.
struct TestFsType {
	struct file_system_type type = {};
	explicit TestFsType(const char *name, int flags = 0)
	{
		type.name = name;
		type.fs_flags = flags;
		type.kill_sb = kill_anon_super;
		EXPECT_EQ(register_filesystem(&type), 0);
	}
	~TestFsType()
	{
		EXPECT_EQ(unregister_filesystem(&type), 0);
	}
};

inline struct fs_context make_fc(struct file_system_type *type, void *key = nullptr)
{
	struct fs_context fc = {};
	fc.fs_type = type;
	fc.s_fs_info = key;
	fc.user_ns = &init_user_ns;
	return fc;
}

// Gives a new superblock a bare root dentry and marks it born, as building
// a tree does.
inline void born(struct super_block *sb)
{
	sb->s_root = d_alloc_anon(sb);
	ASSERT_NE(sb->s_root, nullptr);
	sb->s_flags |= SBF_ACTIVE;
	smp_wmb();
	sb->s_flags |= SBF_BORN;
}

// The node cache of the IDA behind anonymous device numbers, made once.
struct VfsEnvironment : ::testing::Environment {
	void SetUp() override
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		if (!dentry_hashtable) {
			d_hash_shift = 32 - 10;
			dentry_hashtable = (struct hlist_bl_head *)calloc(1u << 10, sizeof(struct hlist_bl_head));
			dcache_init();
		}
		// Private backing devices register as "bdi" class devices.
		if (!bdi_class) {
			if (!devices_kset)
				ASSERT_EQ(devices_init(), 0);
			if (!bus_kset)
				ASSERT_EQ(buses_init(), 0);
			if (!class_kset)
				ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(bdi_class_init(), 0);
			ASSERT_EQ(default_bdi_init(), 0);
		}
	}
};
inline ::testing::Environment *const vfs_environment = ::testing::AddGlobalTestEnvironment(new VfsEnvironment);
