// The mount, umount and pivot_root entry points over the test filesystem,
// with the fixture's namespace as the caller's.
#include "mount_fixture.h"
#include <telvo/sched.h>
#include <telvo/nsproxy.h>
#include "fs/internal.h"

namespace {

class MountCall : public MountTree {
protected:
	struct nsproxy nsp = {};
	struct nsproxy *saved_nsp = nullptr;
	struct fs_struct fs = {};
	struct fs_struct *saved_fs = nullptr;
	struct dentry *a = nullptr, *x = nullptr;
	struct mount *ma = nullptr;

	void SetUp() override
	{
		MountTree::SetUp();
		refcount_set(&ns.ns.count, 1);
		ns.seq = 1;
		a = subdir(root->mnt.mnt_root, "a");
		ma = new_mount();
		ASSERT_EQ(attach(ma, root, a), 0);
		x = subdir(ma->mnt.mnt_root, "x");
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
		dput(x);
		dput(a);
		MountTree::TearDown();
	}
	struct path at(struct mount *m, struct dentry *d) { return { &m->mnt, d }; }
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
		// TODO stand-in: the unmount machinery is not there yet.
		{ "busy", at(ma, ma->mnt.mnt_root), 0, -EBUSY },
	};
	root->mnt.mnt_flags |= MNTF_LOCKED;
	for (auto c : cases) {
		path_get(&c.p);
		EXPECT_EQ(path_umount(&c.p, c.flags), c.want) << c.what;
	}
	root->mnt.mnt_flags &= ~MNTF_LOCKED;
	EXPECT_EQ(sys_umount((char *)"/a", 0x10), -EINVAL);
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
