// Mount records, counts, the tree walk, clones and the tree operations.
#include <atomic>
#include "mount_fixture.h"
#include <thread>
#include <vector>
#include <map>
#include <functional>
#include <telvo/idr.h>

namespace {

using Mounts = MountTree;

// The last references of a detached internal mount dropped by several
// threads at once: exactly one cleans up (a second would drop the
// superblock twice, which the extra active reference below would show).
TEST_F(Mounts, RacingLastPutsReleaseOnce)
{
	for (int round = 0; round < 50; round++) {
		struct mount *m = new_mount();
		ASSERT_NE(m, nullptr);
		struct super_block *sb = m->mnt.mnt_sb;
		atomic_inc(&sb->s_active);
		m->mnt.mnt_flags |= MNTF_INTERNAL;
		constexpr int N = 4;
		mnt_add_count(m, N - 1);
		std::vector<std::thread> ts;
		for (int i = 0; i < N; i++)
			ts.emplace_back([m, i] {
				host_set_cpu(i);
				for (int k = 0; k < 200; k++) {
					mntget(&m->mnt);
					mntput(&m->mnt);
				}
				mntput(&m->mnt);
				host_set_cpu(-1);
			});
		for (auto &t : ts)
			t.join();
		EXPECT_EQ(atomic_read(&sb->s_active), 1);
		deactivate_super(sb);
		mnt_settle();
	}
}

// In a namespace the fast path only counts down, even to a zero sum.
TEST_F(Mounts, PutInANamespaceNeverReleases)
{
	host_set_cpu(3);
	mntput(&root->mnt);
	host_set_cpu(-1);
	EXPECT_EQ(mnt_get_count(root), 0);
	EXPECT_FALSE(root->mnt.mnt_flags & MNTF_DOOMED);
	mntget(&root->mnt);
	EXPECT_EQ(mnt_get_count(root), 1);
}

TEST_F(Mounts, LastPutOfADetachedMountRunsAsTaskWork)
{
	struct mount *m = new_mount();
	ASSERT_NE(m, nullptr);
	struct super_block *sb = m->mnt.mnt_sb;
	atomic_inc(&sb->s_active);
	mntput(&m->mnt);
	// Doomed, but the superblock is still held until the return.
	EXPECT_EQ(atomic_read(&sb->s_active), 2);
	task_work_run();
	EXPECT_EQ(atomic_read(&sb->s_active), 1);
	deactivate_super(sb);
	mnt_settle();
}

TEST_F(Mounts, LegitimizeRefusesASynchronouslyUnmountedMount)
{
	unsigned int seq = read_seqbegin(&mount_lock);
	int before = mnt_get_count(root);
	lock_mount_hash();
	root->mnt.mnt_flags |= MNTF_SYNC_UMOUNT;
	unlock_mount_hash();
	EXPECT_EQ(__legitimize_mnt(&root->mnt, seq), 1);
	EXPECT_EQ(mnt_get_count(root), before);
	root->mnt.mnt_flags &= ~MNTF_SYNC_UMOUNT;

	// Unchanged sequence: valid, with a reference.
	seq = read_seqbegin(&mount_lock);
	EXPECT_EQ(__legitimize_mnt(&root->mnt, seq), 0);
	EXPECT_EQ(mnt_get_count(root), before + 1);
	mntput(&root->mnt);
	EXPECT_EQ(__legitimize_mnt(nullptr, seq), 0);
}

// Mounts attached in an irregular shape, walked against a pre-order of
// the same shape kept aside.
TEST_F(Mounts, NextMntAndSkipMntTreeFollowPreOrder)
{
	// parent index of each new mount (0 is the root).
	const int parent_of[] = { 0, 0, 1, 1, 3, 0, 5, 2, 3 };
	std::vector<struct mount *> ms = { root };
	std::map<struct mount *, std::vector<struct mount *>> kids;
	for (size_t i = 0; i < std::size(parent_of); i++) {
		struct mount *p = ms[parent_of[i]];
		struct dentry *d = subdir(p->mnt.mnt_root, "d" + std::to_string(i));
		struct mount *m = new_mount();
		ASSERT_EQ(attach(m, p, d), 0);
		dput(d);
		ms.push_back(m);
		kids[p].push_back(m);
	}
	std::function<void(struct mount *, std::vector<struct mount *> &)> pre =
		[&](struct mount *m, std::vector<struct mount *> &out) {
			out.push_back(m);
			for (auto *k : kids[m])
				pre(k, out);
		};
	std::vector<struct mount *> order;
	pre(root, order);
	std::vector<struct mount *> walked;
	for (struct mount *p = root; p; p = next_mnt(p, root))
		walked.push_back(p);
	EXPECT_EQ(walked, order);
	for (struct mount *m : ms) {
		// The last of m's subtree in the kept order.
		std::vector<struct mount *> sub;
		pre(m, sub);
		EXPECT_EQ(skip_mnt_tree(m), sub.back());
		// A walk limited to m's subtree.
		std::vector<struct mount *> w;
		for (struct mount *p = m; p; p = next_mnt(p, m))
			w.push_back(p);
		EXPECT_EQ(w, sub);
	}
	EXPECT_EQ(ns.mounts, 1u + std::size(parent_of));
	EXPECT_EQ(ns.pending_mounts, 0u);
}

// Propagation links are undone by hand: the unmount of propagation is not
// part of these mounts' release.
void unlink_propagation(struct mount *m)
{
	list_del_init(&m->mnt_share);
	list_del_init(&m->mnt_slave);
	m->mnt_master = nullptr;
}

TEST_F(Mounts, CloneFlagsDecidePeersAndMasters)
{
	struct mount *shared = new_mount();
	ASSERT_EQ(invent_group_ids(shared, false), 0);
	shared->mnt.mnt_flags |= MNTF_SHARED;
	int group = shared->mnt_group_id;
	EXPECT_GE(group, 1);
	struct mount *priv = new_mount();

	struct Case {
		struct mount *src;
		int flags;
		bool is_slave, is_peer, is_shared;
	} cases[] = {
		{ shared, CPF_SLAVE, true, false, false },
		{ shared, 0, false, true, true },
		{ shared, CPF_SHARED_TO_SLAVE, true, false, false },
		{ priv, 0, false, false, false },
		{ priv, CPF_SHARED_TO_SLAVE, false, false, false },
		{ shared, CPF_PRIVATE, false, false, false },
		{ priv, CPF_MAKE_SHARED, false, true, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.flags);
		struct mount *cl = clone_mnt(c.src, c.src->mnt.mnt_root, c.flags);
		ASSERT_FALSE(IS_ERR(cl));
		EXPECT_EQ(cl->mnt_master == c.src, c.is_slave);
		EXPECT_EQ(cl->mnt_slave.prev == &c.src->mnt_slave_list, c.is_slave);
		EXPECT_EQ(cl->mnt_share.prev == &c.src->mnt_share, c.is_peer);
		EXPECT_EQ(!!(cl->mnt.mnt_flags & MNTF_SHARED), c.is_shared);
		if (c.is_slave || !c.is_shared)
			EXPECT_EQ(cl->mnt_group_id, 0);
		else if (c.src == shared)
			EXPECT_EQ(cl->mnt_group_id, group);
		else
			EXPECT_GE(cl->mnt_group_id, 1);
		if (c.src == priv && cl->mnt_group_id) {
			mnt_release_group_id(cl);
			list_del_init(&priv->mnt_share);
		}
		unlink_propagation(cl);
		mntput(&cl->mnt);
	}
	unlink_propagation(shared);
	mnt_release_group_id(shared);
	mntput(&shared->mnt);
	mntput(&priv->mnt);
}

TEST_F(Mounts, InventedGroupIdsAreReleasedAgain)
{
	struct dentry *d = subdir(root->mnt.mnt_root, "g");
	struct mount *m = new_mount();
	ASSERT_EQ(attach(m, root, d), 0);
	dput(d);
	ASSERT_EQ(invent_group_ids(root, true), 0);
	EXPECT_GE(root->mnt_group_id, 1);
	EXPECT_GE(m->mnt_group_id, 1);
	EXPECT_NE(root->mnt_group_id, m->mnt_group_id);
	cleanup_group_ids(root, nullptr);
	EXPECT_EQ(root->mnt_group_id, 0);
	EXPECT_EQ(m->mnt_group_id, 0);
}

// The group-ID allocator keeps its first IDs without memory and needs a
// bitmap from IDA_VALUE_BITS on: with fillers holding the IDs below, the
// third mount of a tree is the first to need memory, and it gets none.
TEST_F(Mounts, InventGroupIdsFailingAtTheThirdMountRollsBack)
{
	std::vector<struct mount *> fillers;
	for (;;) {
		struct mount *f = new_mount();
		ASSERT_EQ(invent_group_ids(f, false), 0);
		fillers.push_back(f);
		if (f->mnt_group_id >= IDA_VALUE_BITS - 3)
			break;
	}
	ASSERT_EQ(fillers.back()->mnt_group_id, IDA_VALUE_BITS - 3);
	struct mount *kids[2];
	for (int i = 0; i < 2; i++) {
		struct dentry *d = subdir(root->mnt.mnt_root, "k" + std::to_string(i));
		kids[i] = new_mount();
		ASSERT_EQ(attach(kids[i], root, d), 0);
		dput(d);
	}
	host_alloc_fail(0, -1);
	int err = invent_group_ids(root, true);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(err, -ENOMEM);
	EXPECT_EQ(root->mnt_group_id, 0);
	EXPECT_EQ(kids[0]->mnt_group_id, 0);
	EXPECT_EQ(kids[1]->mnt_group_id, 0);
	// The IDs went back: the next tree gets them again.
	ASSERT_EQ(invent_group_ids(root, false), 0);
	EXPECT_EQ(root->mnt_group_id, IDA_VALUE_BITS - 2);
	cleanup_group_ids(root, nullptr);
	for (struct mount *f : fillers) {
		mnt_release_group_id(f);
		mntput(&f->mnt);
	}
}

TEST_F(Mounts, MountMaxRefusesASubtreeThatDoesNotFit)
{
	// A 2-mount subtree in a namespace of its own.
	struct mnt_namespace other = {};
	INIT_LIST_HEAD(&other.list);
	init_waitqueue_head(&other.poll);
	spin_lock_init(&other.ns_lock);
	struct mount *src = new_mount();
	src->mnt_ns = &other;
	list_add_tail(&src->mnt_list, &other.list);
	other.mounts = 1;
	struct dentry *sd = subdir(src->mnt.mnt_root, "s");
	struct mount *sub = new_mount();
	ASSERT_EQ(attach(sub, src, sd), 0);
	dput(sd);

	unsigned int saved = sysctl_mount_max;
	sysctl_mount_max = 5;
	ns.mounts = 4;
	struct dentry *d = subdir(root->mnt.mnt_root, "full");
	EXPECT_EQ(attach(src, root, d), -ENOSPC);
	EXPECT_EQ(ns.pending_mounts, 0u);
	EXPECT_EQ(src->mnt_parent, src);
	ns.mounts = 3;
	EXPECT_EQ(attach(src, root, d), 0);
	EXPECT_EQ(ns.mounts, 5u);
	EXPECT_EQ(sub->mnt_ns, &ns);
	sysctl_mount_max = saved;
	dput(d);
}

TEST_F(Mounts, LockMountLandsOnTheTopmostMount)
{
	struct dentry *d = subdir(root->mnt.mnt_root, "stack");
	struct mount *a = new_mount(), *b = new_mount(), *c = new_mount();
	ASSERT_EQ(attach(a, root, d), 0);
	ASSERT_EQ(attach(b, root, d), 0);
	ASSERT_EQ(attach(c, root, d), 0);
	EXPECT_EQ(a->mnt_parent, root);
	EXPECT_EQ(b->mnt_parent, a);
	EXPECT_EQ(b->mnt_mountpoint, a->mnt.mnt_root);
	EXPECT_EQ(c->mnt_parent, b);
	struct path p = { &root->mnt, d };
	EXPECT_TRUE(path_is_mountpoint(&p));
	struct vfsmount *top = lookup_mnt(&p);
	EXPECT_EQ(top, &a->mnt);
	mntput(top);
	struct path under = { &c->mnt, c->mnt.mnt_root };
	EXPECT_TRUE(path_is_under(&under, &p));
	dput(d);
}

TEST_F(Mounts, GraftRefusesTypeMismatchAndUnmountableFilesystems)
{
	struct dentry *f = subdir(root->mnt.mnt_root, "file", S_IFREG | 0644);
	struct mount *m = new_mount();
	EXPECT_EQ(attach(m, root, f), -ENOTDIR);
	struct dentry *d = subdir(root->mnt.mnt_root, "dir");
	m->mnt.mnt_sb->s_flags |= SBF_NOUSER;
	EXPECT_EQ(attach(m, root, d), -EINVAL);
	m->mnt.mnt_sb->s_flags &= ~SBF_NOUSER;
	// Nothing stays marked as a mount point.
	EXPECT_FALSE(d_mountpoint(f));
	EXPECT_FALSE(d_mountpoint(d));
	mntput(&m->mnt);
	dput(f);
	dput(d);
}

TEST_F(Mounts, CopyTreeLeavesOutUnbindableUnlessLocked)
{
	struct dentry *d1 = subdir(root->mnt.mnt_root, "keep");
	struct dentry *d2 = subdir(root->mnt.mnt_root, "unbind");
	struct mount *keep = new_mount(), *unb = new_mount(), *below = new_mount();
	ASSERT_EQ(attach(keep, root, d1), 0);
	ASSERT_EQ(attach(unb, root, d2), 0);
	struct dentry *d3 = subdir(unb->mnt.mnt_root, "below");
	ASSERT_EQ(attach(below, unb, d3), 0);
	unb->mnt.mnt_flags |= MNTF_UNBINDABLE;

	namespace_lock();
	struct mount *copy = copy_tree(root, root->mnt.mnt_root, CPF_PRIVATE);
	namespace_unlock();
	ASSERT_FALSE(IS_ERR(copy));
	int n = 0;
	for (struct mount *p = copy; p; p = next_mnt(p, copy))
		n++;
	EXPECT_EQ(n, 2);
	drop_collected_mounts(&copy->mnt);

	struct path top = { &root->mnt, root->mnt.mnt_root };
	// The test namespace is not the caller's.
	EXPECT_EQ(PTR_ERR(collect_mounts(&top)), -EINVAL);

	unb->mnt.mnt_flags |= MNTF_LOCKED;
	namespace_lock();
	copy = copy_tree(root, root->mnt.mnt_root, CPF_PRIVATE);
	namespace_unlock();
	EXPECT_EQ(PTR_ERR(copy), -EPERM);
	unb->mnt.mnt_flags &= ~(MNTF_LOCKED | MNTF_UNBINDABLE);
	dput(d1);
	dput(d2);
	dput(d3);
}

TEST_F(Mounts, LockMntTreeLocksFlagsButNotExpiringMounts)
{
	struct mount *m = new_mount();
	m->mnt.mnt_flags = MNTF_READONLY | MNTF_NOSUID;
	lock_mnt_tree(m);
	EXPECT_EQ(m->mnt.mnt_flags, MNTF_READONLY | MNTF_NOSUID | MNTF_LOCK_ATIME | MNTF_LOCK_READONLY |
					    MNTF_LOCK_NOSUID | MNTF_LOCKED);
	LIST_HEAD(expiry);
	struct mount *e = new_mount();
	list_add(&e->mnt_expire, &expiry);
	lock_mnt_tree(e);
	EXPECT_FALSE(e->mnt.mnt_flags & MNTF_LOCKED);
	list_del_init(&e->mnt_expire);
	mntput(&m->mnt);
	mntput(&e->mnt);
}

TEST_F(Mounts, CreatedMountsNameTheirSourceAndKernMountsStayInternal)
{
	struct fs_context *fc = fs_context_for_mount(&fs.type, 0);
	ASSERT_FALSE(IS_ERR(fc));
	EXPECT_EQ(PTR_ERR(vfs_create_mount(fc)), -EINVAL);
	struct vfsmount *m = fc_mount(fc);
	ASSERT_FALSE(IS_ERR(m));
	EXPECT_STREQ(real_mount(m)->mnt_devname, "none");
	EXPECT_EQ(real_mount(m)->mnt_parent, real_mount(m));
	put_fs_context(fc);
	mntput(m);

	struct vfsmount *k = kern_mount(&fs.type);
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_EQ(real_mount(k)->mnt_ns, MNT_NS_INTERNAL);
	EXPECT_TRUE(k->mnt_flags & MNTF_INTERNAL);
	EXPECT_STREQ(real_mount(k)->mnt_devname, "mnttestfs");
	mntput(mntget(k));
	kern_unmount(k);
	kern_unmount(nullptr);
	kern_unmount((struct vfsmount *)ERR_PTR(-ENOMEM));
	kern_unmount_array(nullptr, 0);
	EXPECT_EQ(PTR_ERR(vfs_kern_mount(nullptr, 0, nullptr, nullptr)), -EINVAL);
}

// Two racing pins keep one mount with a reference each; the last release
// forgets it.
TEST_F(Mounts, PinnedMountIsSharedAndForgottenAtTheLastRelease)
{
	for (int round = 0; round < 20; round++) {
		struct vfsmount *pinned = nullptr;
		int count = 0;
		std::atomic<int> errors{ 0 };
		std::vector<std::thread> ts;
		for (int i = 0; i < 2; i++)
			ts.emplace_back([&, i] {
				host_set_cpu(i);
				if (simple_pin_fs(&fs.type, &pinned, &count))
					errors++;
				host_set_cpu(-1);
			});
		for (auto &t : ts)
			t.join();
		EXPECT_EQ(errors.load(), 0);
		ASSERT_NE(pinned, nullptr);
		EXPECT_EQ(count, 2);
		EXPECT_EQ(mnt_get_count(real_mount(pinned)), 2);
		simple_release_fs(&pinned, &count);
		EXPECT_NE(pinned, nullptr);
		simple_release_fs(&pinned, &count);
		EXPECT_EQ(pinned, nullptr);
		EXPECT_EQ(count, 0);
		mnt_settle();
	}
}

} // namespace
