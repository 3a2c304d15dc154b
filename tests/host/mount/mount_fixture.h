#pragma once
// A memory-only filesystem whose instances are built through mount
// contexts, a private namespace to attach its mounts in, and the start-up
// the mount code needs.
#include <list>
#include <string>
#include "vfs_fixture.h"
#include "host_support.h"
#include <telvo/dcache.h>
#include <telvo/stat.h>
#include <telvo/err.h>
#include <telvo/slab.h>
#include <telvo/task_work.h>
#include <telvo/fs_struct.h>
#include "fs/mount.h"
#include <telvo/nsproxy.h>
#include <telvo/sched.h>

struct MountEnvironment : ::testing::Environment {
	void SetUp() override
	{
		if (!inode_hashtable) {
			i_hash_shift = 8;
			i_hash_mask = 255;
			inode_hashtable = (struct hlist_head *)calloc(256, sizeof(struct hlist_head));
			inode_init();
		}
		if (!names_cachep)
			names_cachep = kmem_cache_create_usercopy("names_cache", 4096, 0, SLAB_HWCACHE_ALIGN, 0, 4096,
								  nullptr);
		if (!fs_cachep)
			fs_cachep = kmem_cache_create("fs_cache", sizeof(struct fs_struct), 0, 0, nullptr);
		// Start-up's tables, without the page allocator.
		if (!mount_hashtable) {
			mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0, SLAB_HWCACHE_ALIGN, nullptr);
			m_hash_shift = mp_hash_shift = 8;
			m_hash_mask = mp_hash_mask = 255;
			mount_hashtable = (struct hlist_head *)calloc(256, sizeof(struct hlist_head));
			mountpoint_hashtable = (struct hlist_head *)calloc(256, sizeof(struct hlist_head));
		}
	}
};
inline ::testing::Environment *const mount_environment = ::testing::AddGlobalTestEnvironment(new MountEnvironment);

inline const struct inode_operations mnt_dir_iops = {
	.lookup = [](struct inode *, struct dentry *, unsigned int) -> struct dentry * { return nullptr; },
};

// Each instance: a directory root; children are made by the tests.
inline struct inode *mnt_test_inode(struct super_block *sb, umode_t mode)
{
	struct inode *i = new_inode(sb);
	EXPECT_NE(i, nullptr);
	i->i_mode = mode;
	i->i_ino = get_next_ino();
	if (S_ISDIR(mode)) {
		i->i_op = &mnt_dir_iops;
		set_nlink(i, 2);
	}
	return i;
}

inline int mnt_test_get_tree(struct fs_context *fc)
{
	struct super_block *sb = sget_fc(fc, nullptr, set_anon_super_fc);
	if (IS_ERR(sb))
		return PTR_ERR(sb);
	sb->s_root = d_make_root(mnt_test_inode(sb, S_IFDIR | 0755));
	if (!sb->s_root) {
		deactivate_locked_super(sb);
		return -ENOMEM;
	}
	sb->s_flags |= SBF_ACTIVE;
	fc->root = dget(sb->s_root);
	return 0;
}

inline const struct fs_context_operations mnt_test_fc_ops = {
	.get_tree = mnt_test_get_tree,
};

inline int mnt_test_init_fs_context(struct fs_context *fc)
{
	fc->ops = &mnt_test_fc_ops;
	return 0;
}

// Registered for the life of the object.
struct MountFsType {
	struct file_system_type type = {};
	explicit MountFsType(const char *name)
	{
		type.name = name;
		type.init_fs_context = mnt_test_init_fs_context;
		type.kill_sb = kill_anon_super;
		EXPECT_EQ(register_filesystem(&type), 0);
	}
	~MountFsType() { EXPECT_EQ(unregister_filesystem(&type), 0); }
};

// Final releases queued as task work run as on the return to user space.
inline void mnt_settle()
{
	task_work_run();
	vfs_settle();
}

class MountTree : public ::testing::Test {
protected:
	MountFsType fs{ "mnttestfs" };
	struct mnt_namespace ns = {};
	struct mount *root = nullptr;
	std::list<std::string> names;

	void SetUp() override
	{
		INIT_LIST_HEAD(&ns.list);
		init_waitqueue_head(&ns.poll);
		spin_lock_init(&ns.ns_lock);
		ns.user_ns = &init_user_ns;
		root = new_mount();
		ASSERT_NE(root, nullptr);
		root->mnt_ns = &ns;
		list_add_tail(&root->mnt_list, &ns.list);
		ns.root = root;
		ns.mounts = 1;
		host_log_take();
	}
	void TearDown() override
	{
		namespace_lock();
		lock_mount_hash();
		umount_tree(root, UMOUNT_SYNC);
		unlock_mount_hash();
		namespace_unlock();
		mnt_settle();
		EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
	}

	struct mount *new_mount()
	{
		struct vfsmount *m = vfs_kern_mount(&fs.type, 0, "test", nullptr);
		EXPECT_FALSE(IS_ERR_OR_NULL(m));
		return IS_ERR_OR_NULL(m) ? nullptr : real_mount(m);
	}
	// A hashed child directory of parent.
	struct dentry *subdir(struct dentry *parent, const std::string &s, umode_t mode = S_IFDIR | 0755)
	{
		names.push_back(s);
		struct qstr q;
		q.name = (const unsigned char *)names.back().c_str();
		q.hash_len = hashlen_create(full_name_hash(parent, s.data(), s.size()), s.size());
		struct dentry *d = d_alloc(parent, &q);
		EXPECT_NE(d, nullptr);
		d_add(d, mnt_test_inode(parent->d_sb, mode));
		return d;
	}
	// Attaches child on (parent, where) as a mount call would.
	int attach(struct mount *child, struct mount *parent, struct dentry *where)
	{
		struct path p = { &parent->mnt, where };
		path_get(&p);
		struct mountpoint *mp = lock_mount(&p);
		if (IS_ERR(mp)) {
			path_put(&p);
			return PTR_ERR(mp);
		}
		int err = graft_tree(child, real_mount(p.mnt), mp);
		unlock_mount(mp);
		path_put(&p);
		return err;
	}
};

// A mount on the root's directory a, in a namespace that is the caller's,
// with the caller's root and working directory at the tree's root.
class CallerTree : public MountTree {
protected:
	struct nsproxy nsp = {};
	struct nsproxy *saved_nsp = nullptr;
	struct fs_struct fs = {};
	struct fs_struct *saved_fs = nullptr;
	struct dentry *a = nullptr;
	struct mount *ma = nullptr;

	void SetUp() override
	{
		MountTree::SetUp();
		refcount_set(&ns.ns.count, 1);
		ns.seq = 1;
		a = subdir(root->mnt.mnt_root, "a");
		ma = new_mount();
		ASSERT_EQ(attach(ma, root, a), 0);
		refcount_set(&nsp.count, 1);
		nsp.mnt_ns = &ns;
		saved_nsp = current->nsproxy;
		current->nsproxy = &nsp;
		spin_lock_init(&fs.lock);
		seqcount_init(&fs.seq);
		fs.users = 1;
		fs.root = fs.pwd = { &root->mnt, root->mnt.mnt_root };
		saved_fs = current->fs;
		current->fs = &fs;
	}
	void TearDown() override
	{
		current->fs = saved_fs;
		current->nsproxy = saved_nsp;
		dput(a);
		MountTree::TearDown();
	}
	struct path at(struct mount *m, struct dentry *d) { return { &m->mnt, d }; }
};
