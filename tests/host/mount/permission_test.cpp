// Permission checks, the protected-object rules, timestamp truncation,
// access-time rules and the byte counters.
#include <vector>
#include "mount_fixture.h"
#include <telvo/namei.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/sched.h>
#include "cred_host.h"
#include "as_cred.h"

namespace {

constexpr int CAP_DAC_OVERRIDE = 1, CAP_DAC_READ_SEARCH = 2, CAP_FOWNER = 3, CAP_FSETID = 4;

// A user namespace with no id maps, standing for a mount that maps nothing.
struct user_namespace unmapped_ns = { .parent = &init_user_ns, .level = 1 };

class Perm : public MountTree {
protected:
	struct super_block *sb() { return root->mnt.mnt_sb; }
	struct inode *make(umode_t mode, unsigned uid, unsigned gid)
	{
		struct inode *i = new_inode(sb());
		i->i_mode = mode;
		i->i_uid = kuid_t{ uid };
		i->i_gid = kgid_t{ gid };
		i->i_op = &mnt_dir_iops;
		inodes.push_back(i);
		return i;
	}
	std::vector<struct inode *> inodes;
	void TearDown() override
	{
		for (auto *i : inodes)
			iput(i);
		MountTree::TearDown();
	}
};

TEST_F(Perm, MatrixOfModeBitsCapabilitiesAndFlags)
{
	enum { NONE = 0 };
	struct Case {
		umode_t mode;
		unsigned uid, gid;             // caller
		std::initializer_list<int> caps;
		int mask;
		unsigned iflags;
		bool ro;
		struct user_namespace *ns;
		int want;
	} cases[] = {
		// The owner's bits decide for the owner, even when group or other would allow.
		{ S_IFREG | 0077, 100, 100, {}, MAY_READ, 0, false, &init_user_ns, -EACCES },
		{ S_IFREG | 0400, 100, 100, {}, MAY_READ, 0, false, &init_user_ns, 0 },
		{ S_IFREG | 0400, 100, 100, {}, MAY_WRITE, 0, false, &init_user_ns, -EACCES },
		// Group member, then other.
		{ S_IFREG | 0640, 200, 100, {}, MAY_READ, 0, false, &init_user_ns, 0 },
		{ S_IFREG | 0604, 200, 100, {}, MAY_READ, 0, false, &init_user_ns, -EACCES },
		{ S_IFREG | 0604, 200, 300, {}, MAY_READ, 0, false, &init_user_ns, 0 },
		{ S_IFREG | 0640, 200, 300, {}, MAY_READ, 0, false, &init_user_ns, -EACCES },
		// Capabilities: read-search grants reading files and searching directories.
		{ S_IFREG | 0000, 200, 300, { CAP_DAC_READ_SEARCH }, MAY_READ, 0, false, &init_user_ns, 0 },
		{ S_IFREG | 0000, 200, 300, { CAP_DAC_READ_SEARCH }, MAY_WRITE, 0, false, &init_user_ns, -EACCES },
		{ S_IFDIR | 0000, 200, 300, { CAP_DAC_READ_SEARCH }, MAY_EXEC, 0, false, &init_user_ns, 0 },
		{ S_IFDIR | 0000, 200, 300, { CAP_DAC_READ_SEARCH }, MAY_WRITE, 0, false, &init_user_ns, -EACCES },
		{ S_IFDIR | 0000, 200, 300, { CAP_DAC_OVERRIDE }, MAY_WRITE | MAY_EXEC, 0, false, &init_user_ns, 0 },
		// Override needs an execute bit somewhere to execute a file.
		{ S_IFREG | 0666, 200, 300, { CAP_DAC_OVERRIDE }, MAY_EXEC, 0, false, &init_user_ns, -EACCES },
		{ S_IFREG | 0001, 200, 300, { CAP_DAC_OVERRIDE }, MAY_EXEC | MAY_WRITE, 0, false, &init_user_ns, 0 },
		{ S_IFREG | 0000, 200, 300, { CAP_DAC_OVERRIDE }, MAY_READ | MAY_WRITE, 0, false, &init_user_ns, 0 },
		// Read-only filesystems refuse writing files, directories and links, not devices.
		{ S_IFREG | 0666, 100, 100, {}, MAY_WRITE, 0, true, &init_user_ns, -EROFS },
		{ S_IFDIR | 0777, 100, 100, {}, MAY_WRITE, 0, true, &init_user_ns, -EROFS },
		{ S_IFLNK | 0777, 100, 100, {}, MAY_WRITE, 0, true, &init_user_ns, -EROFS },
		{ S_IFCHR | 0666, 100, 100, {}, MAY_WRITE, 0, true, &init_user_ns, 0 },
		{ S_IFREG | 0666, 100, 100, {}, MAY_READ, 0, true, &init_user_ns, 0 },
		// Immutable refuses writing even to the privileged; append-only is for opens.
		{ S_IFREG | 0666, 0, 0, { CAP_DAC_OVERRIDE }, MAY_WRITE, IFL_IMMUTABLE, false, &init_user_ns, -EPERM },
		{ S_IFREG | 0666, 100, 100, {}, MAY_READ, IFL_IMMUTABLE, false, &init_user_ns, 0 },
		{ S_IFREG | 0666, 100, 100, {}, MAY_WRITE, IFL_APPEND_ONLY, false, &init_user_ns, 0 },
		// Through a mount that maps nothing: no write, and nobody is the owner.
		{ S_IFREG | 0666, 100, 100, { CAP_DAC_OVERRIDE }, MAY_WRITE, 0, false, &unmapped_ns, -EACCES },
		{ S_IFREG | 0604, 100, 100, {}, MAY_READ, 0, false, &unmapped_ns, 0 },
		{ S_IFREG | 0600, 100, 100, {}, MAY_READ, 0, false, &unmapped_ns, -EACCES },
	};
	int n = 0;
	for (auto &c : cases) {
		struct inode *i = make(c.mode, 100, 100);
		i->i_flags = c.iflags;
		unsigned long saved = sb()->s_flags;
		if (c.ro)
			sb()->s_flags |= SBF_READONLY;
		{
			As as(c.uid, c.gid, c.caps);
			EXPECT_EQ(inode_permission(c.ns, i, c.mask), c.want) << "case " << n;
		}
		sb()->s_flags = saved;
		n++;
	}
}

TEST_F(Perm, SupplementaryGroupsCount)
{
	struct inode *i = make(S_IFREG | 0040, 1, 77);
	cred_host_init();
	struct group_info *gi = groups_alloc(3);
	gi->gid[0] = kgid_t{ 5 };
	gi->gid[1] = kgid_t{ 77 };
	gi->gid[2] = kgid_t{ 90 };
	struct cred *c = prepare_creds();
	c->fsuid = kuid_t{ 50 };
	c->fsgid = kgid_t{ 50 };
	c->cap_effective = CAP_EMPTY_SET;
	put_group_info(c->group_info);
	c->group_info = gi;
	const struct cred *old = override_creds(c);
	EXPECT_EQ(inode_permission(&init_user_ns, i, MAY_READ), 0);
	gi->gid[1] = kgid_t{ 78 };
	EXPECT_EQ(inode_permission(&init_user_ns, i, MAY_READ), -EACCES);
	revert_creds(old);
	put_cred(c);
}

TEST_F(Perm, FirstCheckRemembersTheMissingMethod)
{
	struct inode *i = make(S_IFREG | 0644, 0, 0);
	static const struct inode_operations no_perm = {};
	i->i_op = &no_perm;
	i->i_opflags &= ~IOPF_FAST_PERM;
	EXPECT_EQ(inode_permission(&init_user_ns, i, MAY_READ), 0);
	EXPECT_TRUE(i->i_opflags & IOPF_FAST_PERM);
}

TEST_F(Perm, StickyDeletionAndHardLinks)
{
	struct dentry *dir = subdir(root->mnt.mnt_root, "tmp", S_IFDIR | 01777);
	struct dentry *victim = subdir(dir, "v", S_IFREG | 0644);
	victim->d_inode->i_uid = kuid_t{ 100 };
	dir->d_inode->i_uid = kuid_t{ 0 };
	struct {
		unsigned uid;
		std::initializer_list<int> caps;
		int want;
	} cases[] = {
		{ 100, {}, 0 },		      // the entry's owner
		{ 200, {}, -EPERM },	      // someone else
		{ 200, { CAP_FOWNER }, 0 },    // the file-owner capability
		{ 0, {}, 0 },		      // the directory's owner
	};
	for (auto &c : cases) {
		As as(c.uid, c.uid, c.caps);
		EXPECT_EQ(may_delete(&init_user_ns, dir->d_inode, victim, false), c.want) << c.uid;
	}
	{
		As as(100, 100);
		EXPECT_EQ(may_delete(&init_user_ns, dir->d_inode, victim, true), -ENOTDIR);
		EXPECT_EQ(may_delete(&init_user_ns, root->mnt.mnt_root->d_inode, dir, false), -EACCES);
	}
	{
		As as(100, 100, { CAP_DAC_OVERRIDE });
		EXPECT_EQ(may_delete(&init_user_ns, root->mnt.mnt_root->d_inode, dir, false), -EISDIR);
		victim->d_inode->i_flags = IFL_APPEND_ONLY;
		EXPECT_EQ(may_delete(&init_user_ns, dir->d_inode, victim, false), -EPERM);
		victim->d_inode->i_flags = 0;
	}

	// Hard links to another user's set-user-id file are refused even when writable.
	struct path link = { &root->mnt, victim };
	victim->d_inode->i_mode = S_IFREG | 04666;
	{
		As as(200, 200);
		EXPECT_EQ(may_linkat(&init_user_ns, &link), -EPERM);
		sysctl_protected_hardlinks = 0;
		EXPECT_EQ(may_linkat(&init_user_ns, &link), 0);
		sysctl_protected_hardlinks = 1;
		victim->d_inode->i_mode = S_IFREG | 0666;
		EXPECT_EQ(may_linkat(&init_user_ns, &link), 0);
		victim->d_inode->i_mode = S_IFREG | 0644;
		EXPECT_EQ(may_linkat(&init_user_ns, &link), -EPERM);
	}
	{
		As as(100, 100);
		EXPECT_EQ(may_linkat(&init_user_ns, &link), 0);
	}
	dput(victim);
	dput(dir);
}

TEST_F(Perm, ProtectedSymlinksInStickyDirectories)
{
	struct fs_struct *saved = current->fs;
	current->fs = copy_fs_struct(&init_fs);
	struct path r = { &root->mnt, root->mnt.mnt_root };
	set_fs_root(current->fs, &r);
	set_fs_pwd(current->fs, &r);
	struct dentry *tmp = subdir(root->mnt.mnt_root, "tmp", S_IFDIR | 01777);
	struct dentry *target = subdir(root->mnt.mnt_root, "t", S_IFREG | 0644);
	static const struct inode_operations link_iops = {
		.get_link = [](struct dentry *, struct inode *i, struct delayed_call *) -> const char * {
			return (const char *)i->i_private;
		},
	};
	struct qstr q = QSTR_INIT("l", 1);
	q.hash = full_name_hash(tmp, "l", 1);
	struct dentry *l = d_alloc(tmp, &q);
	struct inode *li = new_inode(root->mnt.mnt_sb);
	li->i_mode = S_IFLNK | 0777;
	li->i_op = &link_iops;
	li->i_private = (void *)"/t";
	li->i_uid = kuid_t{ 100 };
	d_add(l, li);
	struct {
		unsigned caller, dir_owner;
		int setting;
		int want;
	} cases[] = {
		{ 200, 0, 1, -EACCES }, // another user's link in root's sticky directory
		{ 100, 0, 1, 0 },	// the caller's own link
		{ 200, 100, 1, 0 },	// the link owned by the directory's owner
		{ 200, 0, 0, 0 },	// the policy switched off
	};
	for (auto &c : cases) {
		tmp->d_inode->i_uid = kuid_t{ c.dir_owner };
		sysctl_protected_symlinks = c.setting;
		As as(c.caller, c.caller);
		struct path p;
		int err = kern_path("/tmp/l", LKUP_FOLLOW, &p);
		EXPECT_EQ(err, c.want) << c.caller << " " << c.dir_owner;
		if (!err) {
			EXPECT_EQ(p.dentry, target);
			path_put(&p);
		}
	}
	sysctl_protected_symlinks = 1;
	// Not a sticky world-writable directory: followed.
	tmp->d_inode->i_mode = S_IFDIR | 0777;
	{
		As as(200, 200);
		struct path p;
		ASSERT_EQ(kern_path("/tmp/l", LKUP_FOLLOW, &p), 0);
		path_put(&p);
	}
	dput(l);
	dput(target);
	dput(tmp);
	free_fs_struct(current->fs);
	current->fs = saved;
}

TEST_F(Perm, NewInodeOwnerAndSetGroupIdInheritance)
{
	struct inode *dir = make(S_IFDIR | 02775, 0, 500);
	struct inode *i = make(0, 0, 0);
	As as(100, 100);
	inode_init_owner(&init_user_ns, i, dir, S_IFDIR | 0755);
	EXPECT_EQ(i->i_uid.val, 100u);
	EXPECT_EQ(i->i_gid.val, 500u);
	EXPECT_EQ(i->i_mode, S_IFDIR | 02755);
	inode_init_owner(&init_user_ns, i, dir, S_IFREG | 02755);
	EXPECT_EQ(i->i_mode, S_IFREG | 02755);
	// Not in the directory's group and without the set-id capability: stripped.
	EXPECT_EQ(mode_strip_sgid(&init_user_ns, dir, S_IFREG | 02755), S_IFREG | 0755);
	EXPECT_EQ(mode_strip_sgid(&init_user_ns, dir, S_IFDIR | 02755), S_IFDIR | 02755);
	EXPECT_EQ(mode_strip_sgid(&init_user_ns, dir, S_IFREG | 02745), S_IFREG | 02745);
	inode_init_owner(&init_user_ns, i, nullptr, S_IFREG | 0644);
	EXPECT_EQ(i->i_gid.val, 100u);
	{
		As as2(100, 100, { CAP_FSETID });
		EXPECT_EQ(mode_strip_sgid(&init_user_ns, dir, S_IFREG | 02755), S_IFREG | 02755);
	}
}

TEST_F(Perm, TimestampTruncation)
{
	struct inode *i = make(S_IFREG | 0644, 0, 0);
	struct {
		u32 gran;
		s64 min, max;
		struct timespec64 in, out;
	} cases[] = {
		{ 1000, -100, 1000, { 1, 234567890 }, { 1, 234567000 } },
		{ 1, -100, 1000, { 1, 234567891 }, { 1, 234567891 } },
		{ 1000000000, -100, 1000, { 5, 999999999 }, { 5, 0 } },
		{ 1, -100, 1000, { 5000, 5 }, { 1000, 0 } },
		{ 1, -100, 1000, { -500, 5 }, { -100, 0 } },
		{ 0, -100, 1000, { 1, 234567891 }, { 1, 234567891 } },
	};
	for (auto &c : cases) {
		sb()->s_time_gran = c.gran;
		sb()->s_time_min = c.min;
		sb()->s_time_max = c.max;
		host_log_take();
		struct timespec64 t = timestamp_truncate(c.in, i);
		EXPECT_EQ(t.tv_sec, c.out.tv_sec) << c.gran;
		EXPECT_EQ(t.tv_nsec, c.out.tv_nsec) << c.gran;
		std::string log = host_log_take();
		EXPECT_EQ(log.find("invalid file time granularity: 0") != std::string::npos, c.gran == 0);
	}
	sb()->s_time_gran = 1;
	sb()->s_time_min = -(1LL << 62);
	sb()->s_time_max = 1LL << 62;
}

TEST_F(Perm, AccessTimeRules)
{
	struct dentry *f = subdir(root->mnt.mnt_root, "f", S_IFREG | 0644);
	struct inode *i = f->d_inode;
	struct path p = { &root->mnt, f };
	struct timespec64 now = current_time(i);
	struct timespec64 old = { now.tv_sec - 10, 0 }, day_old = { now.tv_sec - 90000, 0 };
	struct {
		unsigned iflags;
		unsigned long sbflags;
		int mntflags;
		struct timespec64 atime, mtime;
		bool want;
	} cases[] = {
		{ 0, 0, 0, old, old, true },
		{ IFL_NOATIME, 0, 0, old, old, false },
		{ 0, SBF_READONLY, 0, old, old, false },
		{ 0, SBF_NOATIME, 0, old, old, false },
		{ 0, SBF_NODIRATIME, 0, old, old, true }, // a file, not a directory
		{ 0, 0, MNTF_NOATIME, old, old, false },
		// Relative: read after the last change, within a day: no update.
		{ 0, 0, MNTF_RELATIME, old, day_old, false },
		// ... modified since the last access, or a day old: update.
		{ 0, 0, MNTF_RELATIME, day_old, old, true },
		{ 0, 0, MNTF_RELATIME, day_old, day_old, true },
		{ 0, 0, MNTF_RELATIME, old, old, true },
	};
	int n = 0;
	for (auto &c : cases) {
		i->i_flags = c.iflags;
		unsigned long saved = i->i_sb->s_flags;
		int saved_mnt = root->mnt.mnt_flags;
		i->i_sb->s_flags |= c.sbflags;
		root->mnt.mnt_flags |= c.mntflags;
		i->i_atime = c.atime;
		i->i_mtime = i->i_ctime = c.mtime;
		EXPECT_EQ(atime_needs_update(&p, i), c.want) << "case " << n;
		i->i_sb->s_flags = saved;
		root->mnt.mnt_flags = saved_mnt;
		n++;
	}
	i->i_flags = 0;
	i->i_atime = old;
	touch_atime(&p);
	EXPECT_GT(timespec64_compare(&i->i_atime, &old), 0);
	dput(f);
}

TEST_F(Perm, ByteCounters)
{
	struct inode *i = make(S_IFREG | 0644, 0, 0);
	i->i_blocks = 1;
	i->i_bytes = 0;
	inode_sub_bytes(i, 100);
	EXPECT_EQ(i->i_blocks, 0u);
	EXPECT_EQ(i->i_bytes, 412);
	inode_add_bytes(i, 1000);
	EXPECT_EQ(inode_get_bytes(i), 1412);
	EXPECT_EQ(i->i_blocks, 2u);
	EXPECT_EQ(i->i_bytes, 388);
	inode_set_bytes(i, 513);
	EXPECT_EQ(i->i_blocks, 1u);
	EXPECT_EQ(i->i_bytes, 1);
}

TEST_F(Perm, LockTwoInodesTakesTheDirectoryFirst)
{
	struct inode *a = make(S_IFREG | 0644, 0, 0);
	struct inode *b = make(S_IFDIR | 0755, 0, 0);
	// Whatever the order of addresses, the directory is locked first: with
	// the directory held, locking must block on it before the file.
	for (int k = 0; k < 2; k++) {
		struct inode *x = k ? a : b, *y = k ? b : a;
		lock_two_inodes(x, y, 0, 0);
		EXPECT_TRUE(rwsem_is_locked(&a->i_rwsem));
		EXPECT_TRUE(rwsem_is_locked(&b->i_rwsem));
		up_write(&a->i_rwsem);
		up_write(&b->i_rwsem);
	}
	lock_two_inodes(a, a, 0, 0);
	up_write(&a->i_rwsem);
	lock_two_nondirectories(a, b);
	EXPECT_TRUE(rwsem_is_locked(&a->i_rwsem));
	EXPECT_FALSE(rwsem_is_locked(&b->i_rwsem));
	unlock_two_nondirectories(a, b);
}

} // namespace

namespace {
// Writes update times and strip set-id bits; a mount that refuses writing
// fails the write instead of leaving stale times.
TEST_F(Perm, WritesUpdateTimesAndStripPrivileges)
{
	struct dentry *f = subdir(root->mnt.mnt_root, "w", S_IFREG | 06755);
	struct inode *i = f->d_inode;
	struct file file = {};
	file.f_path = { &root->mnt, f };
	file.f_inode = i;
	file.f_mode = FMODE_WRITE;
	struct timespec64 now = current_time(i);
	struct timespec64 old = { now.tv_sec - 10, 0 };
	i->i_mtime = i->i_ctime = old;
	i->i_gid = kgid_t{ 999 };
	{
		As as(100, 100);
		struct kiocb nowait = { &file, 0, KI_NO_BLOCK, nullptr };
		EXPECT_EQ(kiocb_modified(&nowait), -EAGAIN);
		EXPECT_EQ(i->i_mode, S_IFREG | 06755);
		// Writers hold the inode lock while privileges go.
		down_write(&i->i_rwsem);
		EXPECT_EQ(file_modified(&file), 0);
		up_write(&i->i_rwsem);
		EXPECT_EQ(i->i_mode, S_IFREG | 0755);
		EXPECT_GT(timespec64_compare(&i->i_mtime, &old), 0);
		// Times already current: nothing to do, even without waiting.
		EXPECT_EQ(kiocb_modified(&nowait), 0);
	}
	i->i_mtime = i->i_ctime = old;
	root->mnt.mnt_flags |= MNTF_READONLY;
	EXPECT_EQ(file_modified(&file), -EROFS);
	// file_update_time keeps skipping silently.
	EXPECT_EQ(file_update_time(&file), 0);
	root->mnt.mnt_flags &= ~MNTF_READONLY;
	dput(f);
}
} // namespace
