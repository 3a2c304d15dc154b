// The start-up file helpers over the test filesystem: device numbers in
// the old encoding, the umask rule, links across mounts, chroot rights.
#include "mount_fixture.h"
#include <telvo/sched.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/init_syscalls.h>
#include <telvo/kdev_t.h>
#include <telvo/namei.h>
#include "cred_host.h"

namespace {

struct Made {
	umode_t mode;
	dev_t dev;
	int calls;
};
Made made;

int record_mknod(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	made = { mode, dev, made.calls + 1 };
	struct inode *i = mnt_test_inode(dir->i_sb, mode);
	i->i_rdev = dev;
	d_instantiate(dentry, i);
	return 0;
}

int refuse_link(struct dentry *, struct inode *, struct dentry *) { return -EMLINK; }

const struct inode_operations recording_dir_iops = {
	// A miss is cached, as a memory filesystem's lookup does.
	.lookup = [](struct inode *, struct dentry *dentry, unsigned int) -> struct dentry * {
		d_add(dentry, nullptr);
		return nullptr;
	},
	.link = refuse_link,
	.mknod = record_mknod,
};

class InitHelpers : public MountTree {
protected:
	struct fs_struct fs = {};
	struct fs_struct *saved_fs = nullptr;
	const struct inode_operations *saved_iops = nullptr;
	struct dentry *a = nullptr, *x = nullptr, *f = nullptr;
	struct mount *ma = nullptr;

	void SetUp() override
	{
		MountTree::SetUp();
		a = subdir(root->mnt.mnt_root, "a");
		f = subdir(root->mnt.mnt_root, "f", S_IFREG | 0644);
		ma = new_mount();
		ASSERT_EQ(attach(ma, root, a), 0);
		x = subdir(ma->mnt.mnt_root, "x", S_IFREG | 0644);
		spin_lock_init(&fs.lock);
		seqcount_init(&fs.seq);
		fs.users = 1;
		fs.umask = 022;
		fs.root = fs.pwd = { &root->mnt, root->mnt.mnt_root };
		// set_fs_root and set_fs_pwd drop what they replace.
		path_get(&fs.root);
		path_get(&fs.pwd);
		saved_fs = current->fs;
		current->fs = &fs;
		struct inode *dir = root->mnt.mnt_root->d_inode;
		saved_iops = dir->i_op;
		dir->i_op = &recording_dir_iops;
		made = {};
	}
	void TearDown() override
	{
		root->mnt.mnt_root->d_inode->i_op = saved_iops;
		root->mnt.mnt_sb->s_flags &= ~SBF_POSIXACL;
		current->fs = saved_fs;
		path_put(&fs.root);
		path_put(&fs.pwd);
		dput(x);
		dput(f);
		dput(a);
		MountTree::TearDown();
	}
};

TEST_F(InitHelpers, MknodChecksTypesAndDecodesTheOldEncoding)
{
	EXPECT_EQ(init_mknod("/r", S_IFREG | 0644, 0), -EINVAL);
	EXPECT_EQ(init_mknod("/d", S_IFDIR | 0755, 0), -EINVAL);
	EXPECT_EQ(made.calls, 0);

	// FIFOs and sockets have no device.
	EXPECT_EQ(init_mknod("/p", S_IFIFO | 0666, 0x1234), 0);
	EXPECT_EQ(made.dev, 0u);
	EXPECT_EQ(made.mode, S_IFIFO | 0644);

	// Major in bits 8-19, minor in bits 0-7 and 20-31.
	struct {
		unsigned int enc;
		dev_t want;
	} codes[] = {
		{ 0x0501, MKDEV(5, 1) },
		{ 0x45612378, MKDEV(0x123, 0x45678) },
		{ 0xfff00, MKDEV(0xfff, 0) },
		{ 0xfff000ff, MKDEV(0, 0xfffff) },
	};
	int n = 0;
	for (auto c : codes) {
		std::string name = "/c" + std::to_string(n++);
		EXPECT_EQ(init_mknod(name.c_str(), S_IFCHR | 0600, c.enc), 0) << name;
		EXPECT_EQ(made.dev, c.want) << std::hex << c.enc;
	}
	EXPECT_EQ(init_mknod("/c0", S_IFCHR | 0600, 0x0501), -EEXIST);

	// With POSIX ACLs the filesystem applies the defaults; the mode is passed as is.
	root->mnt.mnt_sb->s_flags |= SBF_POSIXACL;
	EXPECT_EQ(init_mknod("/b", S_IFBLK | 0666, 0x0801), 0);
	EXPECT_EQ(made.mode, S_IFBLK | 0666);
}

TEST_F(InitHelpers, LinksStayOnTheirMount)
{
	EXPECT_EQ(init_link("/a/x", "/y"), -EXDEV);
	// Same mount: the filesystem is asked.
	EXPECT_EQ(init_link("/f", "/g"), -EMLINK);
	EXPECT_EQ(init_link("/nothing", "/g"), -ENOENT);
}

// Creation lookups: an existing name wins over a read-only mount; a
// trailing slash makes only directories; "." and "/" name what exists.
TEST_F(InitHelpers, CreationLookupsOnReadOnlyMountsAndTrailingSlashes)
{
	root->mnt.mnt_flags |= MNTF_READONLY;
	EXPECT_EQ(init_mknod("/f", S_IFIFO | 0644, 0), -EEXIST);
	EXPECT_EQ(init_mknod("/new", S_IFIFO | 0644, 0), -EROFS);
	root->mnt.mnt_flags &= ~MNTF_READONLY;
	EXPECT_EQ(made.calls, 0);
	EXPECT_EQ(init_mknod("/new/", S_IFIFO | 0644, 0), -ENOENT);
	EXPECT_EQ(init_mknod("/.", S_IFIFO | 0644, 0), -EEXIST);
	EXPECT_EQ(init_mknod("/", S_IFIFO | 0644, 0), -EEXIST);
	EXPECT_EQ(made.calls, 0);
	struct path p;
	struct dentry *d = kern_path_create(AT_FDCWD, "/new/", &p, LKUP_DIRECTORY);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_TRUE(d_is_negative(d));
	EXPECT_EQ(p.dentry, root->mnt.mnt_root);
	done_path_create(&p, d);
	EXPECT_EQ(PTR_ERR(kern_path_locked("/", &p)), -EINVAL);
	EXPECT_EQ(PTR_ERR(kern_path_locked("/a/..", &p)), -EINVAL);
}

// Device nodes need the mknod capability, except the 0:0 whiteout.
TEST_F(InitHelpers, WhiteoutNeedsNoMknodCapability)
{
	cred_host_init();
	struct cred *c = prepare_creds();
	ASSERT_NE(c, nullptr);
	cap_lower(&c->cap_effective, 27);
	const struct cred *old = override_creds(c);
	EXPECT_EQ(init_mknod("/c", S_IFCHR | 0600, 0x0103), -EPERM);
	EXPECT_EQ(init_mknod("/b", S_IFBLK | 0600, 0), -EPERM);
	EXPECT_EQ(made.calls, 0);
	EXPECT_EQ(init_mknod("/w", S_IFCHR | 0600, 0), 0);
	EXPECT_EQ(made.calls, 1);
	EXPECT_EQ(made.dev, 0u);
	revert_creds(old);
	put_cred(c);
}

TEST_F(InitHelpers, ChrootNeedsItsCapabilityChdirDoesNot)
{
	// Start-up makes the credential cache; host programs do it once, on
	// first use, through the shared helper.
	cred_host_init();
	struct cred *c = prepare_creds();
	ASSERT_NE(c, nullptr);
	cap_lower(&c->cap_effective, CAP_SYS_CHROOT);
	const struct cred *old = override_creds(c);
	EXPECT_EQ(init_chroot("/a"), -EPERM);
	EXPECT_EQ(fs.root.mnt, &root->mnt);
	EXPECT_EQ(init_chdir("/a"), 0);
	EXPECT_EQ(fs.pwd.mnt, &ma->mnt);
	revert_creds(old);
	put_cred(c);

	EXPECT_EQ(init_chroot("/a/x"), -ENOTDIR);
	EXPECT_EQ(init_chroot("/a"), 0);
	EXPECT_EQ(fs.root.mnt, &ma->mnt);
	EXPECT_EQ(fs.root.dentry, ma->mnt.mnt_root);
}

} // namespace
