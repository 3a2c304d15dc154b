// The mount, umount and pivot_root entry points over the test filesystem,
// with the fixture's namespace as the caller's.
#include "mount_fixture.h"
#include <telvo/sched.h>
#include <telvo/nsproxy.h>
#include "fs/internal.h"

namespace {

class MountCall : public CallerTree {
protected:
	struct dentry *x = nullptr;

	void SetUp() override
	{
		CallerTree::SetUp();
		x = subdir(ma->mnt.mnt_root, "x");
	}
	void TearDown() override
	{
		dput(x);
		CallerTree::TearDown();
	}
	// Mount roots go only once no dentry below them is held.
	void drop_x()
	{
		dput(x);
		x = nullptr;
	}
};

TEST(MountFlags, CallFlagsBecomeMountFlags)
{
	struct vfsmount noatime = {};
	noatime.mnt_flags = MNTF_NOATIME | MNTF_NODIRATIME;
	struct Case {
		unsigned long flags;
		const struct vfsmount *mnt;
		int want;
	} cases[] = {
		{ 0, nullptr, MNTF_RELATIME },
		{ MSF_RDONLY | MSF_NOSUID | MSF_NODEV | MSF_NOEXEC, nullptr,
		  MNTF_RELATIME | MNTF_READONLY | MNTF_NOSUID | MNTF_NODEV | MNTF_NOEXEC },
		{ MSF_NOATIME, nullptr, MNTF_NOATIME },
		{ MSF_NODIRATIME, nullptr, MNTF_RELATIME | MNTF_NODIRATIME },
		{ MSF_STRICTATIME, nullptr, 0 },
		{ MSF_STRICTATIME | MSF_NOATIME, nullptr, 0 },
		{ MSF_NOSYMFOLLOW, nullptr, MNTF_RELATIME | MNTF_NOSYMFOLLOW },
		// A remount naming no access-time flag keeps the mount's.
		{ MSF_REMOUNT | MSF_RDONLY, &noatime, MNTF_READONLY | MNTF_NOATIME | MNTF_NODIRATIME },
		{ MSF_REMOUNT | MSF_RELATIME, &noatime, MNTF_RELATIME },
		{ MSF_REMOUNT | MSF_STRICTATIME, &noatime, 0 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(mount_flags_from_call(c.flags, c.mnt), c.want) << std::hex << c.flags;
}

TEST_F(MountCall, DispatchAndRefusals)
{
	struct path pm = at(ma, ma->mnt.mnt_root), px = at(ma, x);
	struct Case {
		const char *what;
		const char *source;
		struct path *path;
		const char *type;
		unsigned long flags;
		int want;
	} cases[] = {
		{ "kernel-internal flag", nullptr, &pm, nullptr, MSF_NOUSER, -EINVAL },
		{ "no type for a new mount", nullptr, &px, nullptr, 0, -EINVAL },
		{ "unknown type", "none", &px, "no-such-fs", 0, -ENODEV },
		{ "two propagation types", nullptr, &pm, nullptr, MSF_SHARED | MSF_PRIVATE, -EINVAL },
		{ "private, recursive, silent", nullptr, &pm, nullptr, MSF_PRIVATE | MSF_REC | MSF_SILENT, 0 },
		{ "propagation below a mount root", nullptr, &px, nullptr, MSF_PRIVATE, -EINVAL },
		{ "reconfigure below a mount root", nullptr, &px, nullptr, MSF_REMOUNT | MSF_BIND, -EINVAL },
		{ "bind without a source", "", &px, nullptr, MSF_BIND, -EINVAL },
		{ "bind of a missing source", "/nowhere", &px, nullptr, MSF_BIND, -ENOENT },
		{ "move below itself", "/a", &px, nullptr, MSF_MOVE, -ELOOP },
		{ "move without a source", nullptr, &px, nullptr, MSF_MOVE, -EINVAL },
	};
	for (const auto &c : cases)
		EXPECT_EQ(path_mount(c.source, c.path, c.type, c.flags, nullptr), c.want) << c.what;
}

TEST_F(MountCall, ReconfigureWithTheOldMarkerMakesReadOnly)
{
	struct path pm = at(ma, ma->mnt.mnt_root);
	ma->mnt.mnt_flags |= MNTF_NOATIME;
	ASSERT_EQ(path_mount(nullptr, &pm, nullptr, 0xC0ED0000UL | MSF_REMOUNT | MSF_BIND | MSF_RDONLY, nullptr), 0);
	EXPECT_TRUE(ma->mnt.mnt_flags & MNTF_READONLY);
	// No access-time flag named: the mount keeps its own.
	EXPECT_TRUE(ma->mnt.mnt_flags & MNTF_NOATIME);
	EXPECT_FALSE(ma->mnt.mnt_flags & MNTF_RELATIME);

	// A locked read-only state cannot be loosened.
	ma->mnt.mnt_flags |= MNTF_LOCK_READONLY;
	EXPECT_EQ(path_mount(nullptr, &pm, nullptr, MSF_REMOUNT | MSF_BIND, nullptr), -EPERM);
	ma->mnt.mnt_flags &= ~MNTF_LOCK_READONLY;
	ASSERT_EQ(path_mount(nullptr, &pm, nullptr, MSF_REMOUNT | MSF_BIND, nullptr), 0);
	EXPECT_FALSE(ma->mnt.mnt_flags & MNTF_READONLY);
}

TEST_F(MountCall, NewMountsBindsAndMoves)
{
	struct path px = at(ma, x);
	unsigned before = ns.mounts;
	ASSERT_EQ(path_mount("src", &px, "mnttestfs", MSF_NOEXEC, nullptr), 0);
	EXPECT_EQ(ns.mounts, before + 1);
	struct vfsmount *child = lookup_mnt(&px);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->mnt_flags & (MNTF_NOEXEC | MNTF_RELATIME), MNTF_NOEXEC | MNTF_RELATIME);
	EXPECT_STREQ(real_mount(child)->mnt_devname, "src");
	mntput(child);

	// Bind /a (the mount on a) onto the root's new directory b.
	struct dentry *b = subdir(root->mnt.mnt_root, "b");
	struct path pb = at(root, b);
	ASSERT_EQ(path_mount("/a", &pb, nullptr, MSF_BIND, nullptr), 0);
	struct vfsmount *bound = lookup_mnt(&pb);
	ASSERT_NE(bound, nullptr);
	EXPECT_EQ(bound->mnt_sb, ma->mnt.mnt_sb);
	EXPECT_FALSE(bound->mnt_flags & MNTF_LOCKED);

	// Move the bound mount onto c.
	struct dentry *c = subdir(root->mnt.mnt_root, "c");
	struct path pc = at(root, c);
	ASSERT_EQ(path_mount("/b", &pc, nullptr, MSF_MOVE, nullptr), 0);
	struct vfsmount *moved = lookup_mnt(&pc);
	EXPECT_EQ(moved, bound);
	struct vfsmount *gone = lookup_mnt(&pb);
	EXPECT_EQ(gone, nullptr);
	mntput(moved);
	mntput(bound);
	dput(b);
	dput(c);
}

TEST_F(MountCall, UmountChecks)
{
	struct Case {
		const char *what;
		struct path p;
		int flags;
		int want;
	} cases[] = {
		{ "not a mount root", at(ma, x), 0, -EINVAL },
		{ "locked", at(root, root->mnt.mnt_root), 0, -EINVAL },
		{ "expire with detach", at(ma, ma->mnt.mnt_root), UMNT_EXPIRE | UMNT_DETACH, -EINVAL },
		{ "expire with force", at(ma, ma->mnt.mnt_root), UMNT_EXPIRE | UMNT_FORCE, -EINVAL },
	};
	root->mnt.mnt_flags |= MNTF_LOCKED;
	for (auto c : cases) {
		path_get(&c.p);
		EXPECT_EQ(path_umount(&c.p, c.flags), c.want) << c.what;
	}
	root->mnt.mnt_flags &= ~MNTF_LOCKED;
	EXPECT_EQ(sys_umount((char *)"/a", 0x10), -EINVAL);
}

TEST_F(MountCall, UmountOfABusyMountWaitsLazyOneGoesAtOnce)
{
	struct path pa = at(root, a);
	drop_x();
	struct vfsmount *held = mntget(&ma->mnt);
	for (int flags : { 0, UMNT_EXPIRE }) {
		struct path pm = at(ma, ma->mnt.mnt_root);
		path_get(&pm);
		EXPECT_EQ(path_umount(&pm, flags), -EBUSY) << flags;
	}
	EXPECT_EQ(lookup_mnt(&pa), &ma->mnt);
	mntput(&ma->mnt);  // lookup_mnt's

	unsigned before = ns.mounts;
	u64 ev = ns.event;
	struct path pm = at(ma, ma->mnt.mnt_root);
	path_get(&pm);
	EXPECT_EQ(path_umount(&pm, UMNT_DETACH), 0);
	EXPECT_EQ(lookup_mnt(&pa), nullptr);
	EXPECT_EQ(ns.mounts, before - 1);
	EXPECT_NE(ns.event, ev);
	EXPECT_TRUE(held->mnt_flags & MNTF_UMOUNT);
	EXPECT_FALSE(held->mnt_flags & MNTF_SYNC_UMOUNT);
	mntput(held);
	mnt_settle();
}

TEST_F(MountCall, ExpireNeedsTwoRequestsWithNoUseBetween)
{
	struct path pa = at(root, a);
	auto expire = [&] {
		struct path pm = at(ma, ma->mnt.mnt_root);
		path_get(&pm);
		return path_umount(&pm, UMNT_EXPIRE);
	};
	drop_x();
	EXPECT_EQ(expire(), -EAGAIN);
	// Any use clears the mark and restarts the cycle.
	mntput(mntget(&ma->mnt));
	EXPECT_EQ(expire(), -EAGAIN);
	EXPECT_EQ(expire(), 0);
	EXPECT_EQ(lookup_mnt(&pa), nullptr);
	mnt_settle();
}

TEST_F(MountCall, UmountTakesUnusedAutomountsAlongButNotBusyOnes)
{
	struct path pa = at(root, a);
	struct mount *auto1 = new_mount(), *auto2 = new_mount();
	ASSERT_EQ(attach(auto1, ma, x), 0);
	struct dentry *y = subdir(auto1->mnt.mnt_root, "y");
	ASSERT_EQ(attach(auto2, auto1, y), 0);
	dput(y);
	auto1->mnt.mnt_flags |= MNTF_SHRINKABLE;
	auto2->mnt.mnt_flags |= MNTF_SHRINKABLE;
	drop_x();
	unsigned before = ns.mounts;

	// A used leaf keeps its parent and the mount below them.
	struct vfsmount *held = mntget(&auto2->mnt);
	struct path pm = at(ma, ma->mnt.mnt_root);
	path_get(&pm);
	EXPECT_EQ(path_umount(&pm, 0), -EBUSY);
	EXPECT_EQ(ns.mounts, before);
	mntput(held);

	// Unused, both go, leaves first, then the mount itself.
	path_get(&pm);
	EXPECT_EQ(path_umount(&pm, 0), 0);
	EXPECT_EQ(ns.mounts, before - 3);
	EXPECT_EQ(lookup_mnt(&pa), nullptr);
	mnt_settle();
}

TEST_F(MountCall, LazyUnmountKeepsLockedChildrenOnTheDetachedTree)
{
	struct mount *locked = new_mount(), *plain = new_mount();
	struct dentry *z = subdir(ma->mnt.mnt_root, "z");
	ASSERT_EQ(attach(locked, ma, x), 0);
	ASSERT_EQ(attach(plain, ma, z), 0);
	locked->mnt.mnt_flags |= MNTF_LOCKED;
	struct dentry *xd = x;
	drop_x();
	dput(z);

	namespace_lock();
	lock_mount_hash();
	umount_tree(ma, 0);
	// The lazy unmount leaves the locked mount hashed under its parent.
	EXPECT_EQ(__lookup_mnt(&ma->mnt, xd), locked);
	EXPECT_EQ(locked->mnt_parent, ma);
	EXPECT_FALSE(mnt_has_parent(plain));
	unlock_mount_hash();
	namespace_unlock();
	mnt_settle();
}

TEST_F(MountCall, RemovingAMountPointUnmountsWhatSitsThere)
{
	struct mount *below = new_mount();
	ASSERT_EQ(attach(below, ma, x), 0);
	drop_x();
	unsigned before = ns.mounts;
	__detach_mounts(a);
	EXPECT_EQ(ns.mounts, before - 2);
	struct path pa = at(root, a);
	EXPECT_EQ(lookup_mnt(&pa), nullptr);
	EXPECT_FALSE(d_mountpoint(a));
	mnt_settle();
}

TEST_F(MountCall, UmountTreeChecksAndExpiryScans)
{
	// The tree's reference and the caller's are allowed, no more.
	struct vfsmount *held = mntget(&ma->mnt);
	EXPECT_EQ(may_umount_tree(&ma->mnt), 1);
	EXPECT_EQ(may_umount(&ma->mnt), 1);
	struct vfsmount *again = mntget(&ma->mnt);
	EXPECT_EQ(may_umount_tree(&ma->mnt), 0);
	EXPECT_EQ(may_umount_tree(&root->mnt), 0);
	EXPECT_EQ(may_umount(&ma->mnt), 0);
	mntput(again);
	mntput(held);

	// Two scans with no use between unmount; the first only marks.
	LIST_HEAD(expiry);
	struct mount *sub = new_mount();
	ASSERT_EQ(attach(sub, ma, x), 0);
	mnt_set_expiry(&sub->mnt, &expiry);
	drop_x();
	unsigned before = ns.mounts;
	mark_mounts_for_expiry(&expiry);
	EXPECT_EQ(ns.mounts, before);
	mark_mounts_for_expiry(&expiry);
	EXPECT_EQ(ns.mounts, before - 1);
	EXPECT_TRUE(list_empty(&expiry));
	mnt_settle();
}

TEST_F(MountCall, UnmountingTheOwnRootRemountsItReadOnly)
{
	fs.root = { &ma->mnt, ma->mnt.mnt_root };
	struct path pm = at(ma, ma->mnt.mnt_root);
	path_get(&pm);
	EXPECT_EQ(path_umount(&pm, 0), 0);
	EXPECT_TRUE(ma->mnt.mnt_sb->s_flags & SBF_READONLY);
	struct path pa = at(root, a);
	EXPECT_EQ(lookup_mnt(&pa), &ma->mnt);
	mntput(&ma->mnt);
	fs.root = { &root->mnt, root->mnt.mnt_root };
}

TEST_F(MountCall, NothingChangesWithoutANamespace)
{
	current->nsproxy = saved_nsp;
	struct nsproxy none = {};
	current->nsproxy = &none;
	struct path pm = at(ma, ma->mnt.mnt_root);
	EXPECT_EQ(path_mount(nullptr, &pm, nullptr, MSF_REMOUNT | MSF_BIND, nullptr), -EPERM);
	current->nsproxy = &nsp;
}

} // namespace
