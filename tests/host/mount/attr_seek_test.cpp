// Attribute-change checks (setattr_prepare, notify_change), the utimes
// request rules by caller and inode flags, device-number decoding, and the
// seek operations per flavour with their edge cases.
#include <vector>
#include "mount_fixture.h"
#include <telvo/namei.h>
#include <telvo/file.h>
#include <telvo/kdev_t.h>
#include <telvo/sched.h>
#include "as_cred.h"

namespace {

constexpr int CAP_CHOWN_V = 0, CAP_FOWNER_V = 3, CAP_FSETID_V = 4;
constexpr long NOW = 0x3fffffff, OMIT = 0x3ffffffe;

int setattr_calls;
int counting_setattr(struct user_namespace *ns, struct dentry *d, struct iattr *ia)
{
	setattr_calls++;
	return simple_setattr(ns, d, ia);
}
const struct inode_operations counting_iops = { .setattr = counting_setattr };

class Attr : public MountTree {
protected:
	struct super_block *sb() { return root->mnt.mnt_sb; }
	struct dentry *top() { return root->mnt.mnt_root; }
	// A file owned by (uid, gid) in the root of the test mount.
	struct dentry *file(umode_t mode, unsigned uid, unsigned gid, unsigned iflags = 0)
	{
		struct dentry *d = subdir(top(), "f" + std::to_string(files.size()), mode);
		struct inode *i = d->d_inode;
		i->i_uid = kuid_t{ uid };
		i->i_gid = kgid_t{ gid };
		i->i_flags = iflags;
		i->i_op = &counting_iops;
		files.push_back(d);
		return d;
	}
	std::vector<struct dentry *> files;
	void TearDown() override
	{
		for (auto *d : files)
			dput(d);
		MountTree::TearDown();
	}
	int change(struct dentry *d, struct iattr *ia)
	{
		down_write(&d->d_inode->i_rwsem);
		int err = notify_change(&init_user_ns, d, ia, nullptr);
		up_write(&d->d_inode->i_rwsem);
		return err;
	}
	int utimes(struct dentry *d, struct timespec64 *t)
	{
		struct path p = { &root->mnt, d };
		return vfs_utimes(&p, t);
	}
};

TEST_F(Attr, SetattrPrepareOwnershipAndModeRules)
{
	struct Case {
		unsigned uid, gid; // caller
		std::initializer_list<int> caps;
		unsigned valid;
		unsigned new_uid, new_gid;
		umode_t new_mode;
		int want;
		umode_t want_mode; // ia_mode afterwards, when IA_MODE
	} cases[] = {
		// Owner: a no-op owner change only; any group the owner is in.
		{ 100, 100, {}, IA_UID, 200, 0, 0, -EPERM, 0 },
		{ 100, 100, {}, IA_UID, 100, 0, 0, 0, 0 },
		{ 100, 100, {}, IA_GID, 0, 100, 0, 0, 0 },
		{ 100, 300, {}, IA_GID, 0, 300, 0, 0, 0 },
		{ 100, 100, {}, IA_GID, 0, 300, 0, -EPERM, 0 },
		{ 200, 300, {}, IA_GID, 0, 300, 0, -EPERM, 0 },
		// Change-owner capability: anything.
		{ 200, 200, { CAP_CHOWN_V }, IA_UID | IA_GID, 300, 300, 0, 0, 0 },
		// Mode: owner or file-owner capability; set-group-ID only for members.
		{ 100, 100, {}, IA_MODE, 0, 0, S_IFREG | 02755, 0, S_IFREG | 02755 },
		{ 100, 300, {}, IA_MODE, 0, 0, S_IFREG | 02755, 0, S_IFREG | 0755 },
		{ 100, 300, { CAP_FSETID_V }, IA_MODE, 0, 0, S_IFREG | 02755, 0, S_IFREG | 02755 },
		{ 200, 200, {}, IA_MODE, 0, 0, S_IFREG | 0600, -EPERM, 0 },
		{ 200, 200, { CAP_FOWNER_V }, IA_MODE, 0, 0, S_IFREG | 0600, 0, S_IFREG | 0600 },
		// Changing the group at the same time: the new group decides.
		{ 100, 300, {}, IA_MODE | IA_GID, 0, 300, S_IFREG | 02755, 0, S_IFREG | 02755 },
		// Explicit times: owner or file-owner capability.
		{ 200, 200, {}, IA_MTIME_SET, 0, 0, 0, -EPERM, 0 },
		{ 200, 200, {}, IA_TIMES_SET, 0, 0, 0, -EPERM, 0 },
		{ 200, 200, { CAP_FOWNER_V }, IA_ATIME_SET, 0, 0, 0, 0, 0 },
		{ 100, 100, {}, IA_MTIME_SET, 0, 0, 0, 0, 0 },
		// Forced: no permission checks.
		{ 200, 200, {}, IA_MODE | IA_UID | IA_FORCE, 300, 0, S_IFREG | 0600, 0, S_IFREG | 0600 },
	};
	int n = 0;
	for (auto &c : cases) {
		struct dentry *d = file(S_IFREG | 0644, 100, 100);
		struct iattr ia = {};
		ia.ia_valid = c.valid;
		ia.ia_uid = kuid_t{ c.new_uid };
		ia.ia_gid = kgid_t{ c.new_gid };
		ia.ia_mode = c.new_mode;
		As as(c.uid, c.gid, c.caps);
		EXPECT_EQ(setattr_prepare(&init_user_ns, d, &ia), c.want) << "case " << n;
		if (!c.want && (c.valid & IA_MODE))
			EXPECT_EQ(ia.ia_mode, c.want_mode) << "case " << n;
		n++;
	}
}

TEST_F(Attr, SizesThroughNewsizeOk)
{
	struct dentry *d = file(S_IFREG | 0644, 0, 0);
	struct inode *i = d->d_inode;
	sb()->s_maxbytes = 1 << 20;
	i->i_size = 100;
	EXPECT_EQ(inode_newsize_ok(i, -1), -EINVAL);
	EXPECT_EQ(inode_newsize_ok(i, 1 << 20), 0);
	EXPECT_EQ(inode_newsize_ok(i, (1 << 20) + 1), -EFBIG);
	EXPECT_EQ(inode_newsize_ok(i, 50), 0);
	i->i_flags = IFL_SWAP_ACTIVE;
	EXPECT_EQ(inode_newsize_ok(i, 50), -ETXTBSY);
	EXPECT_EQ(inode_newsize_ok(i, 200), 0);
	// Checked even when forced.
	struct iattr ia = {};
	ia.ia_valid = IA_SIZE | IA_FORCE;
	ia.ia_size = 2 << 20;
	EXPECT_EQ(setattr_prepare(&init_user_ns, d, &ia), -EFBIG);
}

TEST_F(Attr, NotifyChangeRules)
{
	As as(0, 0, { CAP_CHOWN_V, CAP_FOWNER_V, CAP_FSETID_V });
	struct iattr ia = {};

	// Links have no mode to change.
	struct dentry *l = file(S_IFLNK | 0777, 0, 0);
	ia.ia_valid = IA_MODE;
	ia.ia_mode = S_IFLNK | 0700;
	EXPECT_EQ(change(l, &ia), -EOPNOTSUPP);

	// Only kill bits and nothing to kill: the filesystem is not asked.
	struct dentry *f = file(S_IFREG | 0644, 0, 0);
	setattr_calls = 0;
	ia = {};
	ia.ia_valid = IA_KILL_SUID | IA_KILL_SGID;
	EXPECT_EQ(change(f, &ia), 0);
	EXPECT_EQ(setattr_calls, 0);

	// Kill bits turn into a mode change that keeps the rest.
	struct dentry *s = file(S_IFREG | 06755, 0, 0);
	ia = {};
	ia.ia_valid = IA_KILL_SUID | IA_KILL_SGID;
	EXPECT_EQ(change(s, &ia), 0);
	EXPECT_EQ(setattr_calls, 1);
	EXPECT_EQ(s->d_inode->i_mode, S_IFREG | 0755);

	// Times: the change time is always now; an explicit one is kept.
	sb()->s_time_gran = 1;
	ia = {};
	ia.ia_valid = IA_ATIME | IA_ATIME_SET | IA_CTIME;
	ia.ia_atime = { 1234, 5 };
	EXPECT_EQ(change(f, &ia), 0);
	EXPECT_EQ(f->d_inode->i_atime.tv_sec, 1234);
	EXPECT_EQ(f->d_inode->i_atime.tv_nsec, 5);
	EXPECT_EQ(f->d_inode->i_ctime.tv_sec, ia.ia_ctime.tv_sec);

	// Append-only refuses owner and mode changes even to the privileged.
	struct dentry *a = file(S_IFREG | 0644, 0, 0, IFL_APPEND_ONLY);
	ia = {};
	ia.ia_valid = IA_MODE;
	ia.ia_mode = S_IFREG | 0600;
	EXPECT_EQ(change(a, &ia), -EPERM);

	// An owner the filesystem cannot store.
	ia = {};
	ia.ia_valid = IA_UID;
	ia.ia_uid = INVALID_UID;
	EXPECT_EQ(change(f, &ia), -EOVERFLOW);
	struct dentry *u = file(S_IFREG | 0644, 0, 0);
	u->d_inode->i_uid = INVALID_UID;
	ia = {};
	ia.ia_valid = IA_MODE;
	ia.ia_mode = S_IFREG | 0600;
	EXPECT_EQ(change(u, &ia), -EOVERFLOW);
	// Only a request that sets a storable owner gets through (forced:
	// nobody owns such a file for the permission checks).
	ia.ia_valid = IA_MODE | IA_UID | IA_FORCE;
	ia.ia_uid = kuid_t{ 5 };
	EXPECT_EQ(change(u, &ia), 0);
	EXPECT_EQ(u->d_inode->i_uid.val, 5u);
}

// Touching needs write access or ownership; explicit times need ownership.
TEST_F(Attr, UtimesByCallerAndInodeFlags)
{
	struct Case {
		umode_t mode;
		unsigned iflags;
		unsigned uid; // caller; the file is 100's
		std::initializer_list<int> caps;
		bool touch;
		int want;
	} cases[] = {
		{ 0644, 0, 100, {}, true, 0 },
		{ 0644, 0, 100, {}, false, 0 },
		{ 0644, 0, 200, {}, true, -EACCES },
		{ 0666, 0, 200, {}, true, 0 },
		{ 0666, 0, 200, {}, false, -EPERM },
		{ 0644, 0, 200, { CAP_FOWNER_V }, true, 0 },
		{ 0644, 0, 200, { CAP_FOWNER_V }, false, 0 },
		// Append-only: touching yes, explicit times no.
		{ 0644, IFL_APPEND_ONLY, 100, {}, true, 0 },
		{ 0644, IFL_APPEND_ONLY, 100, {}, false, -EPERM },
		// Immutable: neither.
		{ 0644, IFL_IMMUTABLE, 100, {}, true, -EPERM },
		{ 0644, IFL_IMMUTABLE, 100, { CAP_FOWNER_V }, false, -EPERM },
	};
	int n = 0;
	for (auto &c : cases) {
		struct dentry *d = file(S_IFREG | c.mode, 100, 100, c.iflags);
		struct timespec64 t[2] = { { 10, 0 }, { 20, OMIT } };
		As as(c.uid, 100 + c.uid, c.caps);
		EXPECT_EQ(utimes(d, c.touch ? nullptr : t), c.want) << "case " << n;
		if (!c.want && !c.touch)
			EXPECT_EQ(d->d_inode->i_atime.tv_sec, 10) << "case " << n;
		n++;
	}
}

TEST_F(Attr, UtimesNanosecondValues)
{
	struct dentry *d = file(S_IFREG | 0666, 100, 100);
	As as(200, 200);
	struct timespec64 t[2];
	// Both "now" is a touch: write permission suffices.
	t[0] = { 1, NOW };
	t[1] = { 2, NOW };
	EXPECT_EQ(utimes(d, t), 0);
	for (long bad : { 1000000000L, -1L, 0x3ffffffdL }) {
		t[0] = { 1, 0 };
		t[1] = { 2, bad };
		EXPECT_EQ(utimes(d, t), -EINVAL) << bad;
	}
	t[0] = { 1, 999999999 };
	t[1] = { 2, OMIT };
	EXPECT_EQ(utimes(d, t), -EPERM); // explicit, not the owner
}

TEST(DeviceNumbers, UserEncodingDecodes)
{
	struct {
		u32 user;
		unsigned major, minor;
	} cases[] = {
		{ 0x0801, 8, 1 },
		{ 0x0, 0, 0 },
		{ 0x45612378, 0x123, 0x45678 },
		{ 0xfff00, 0xfff, 0 },
		{ 0xfff000ff, 0, 0xfffff },
		{ 0x00100000, 0, 0x100 },
	};
	for (auto &c : cases) {
		dev_t d = new_decode_dev(c.user);
		EXPECT_EQ(MAJOR(d), c.major) << std::hex << c.user;
		EXPECT_EQ(MINOR(d), c.minor) << std::hex << c.user;
		EXPECT_EQ(new_encode_dev(d), c.user) << std::hex << c.user;
	}
}

// A bare open file over an inode of the test mount.
class Seek : public MountTree {
protected:
	struct inode *inode = nullptr;
	struct file f = {};
	void SetUp() override
	{
		MountTree::SetUp();
		inode = new_inode(root->mnt.mnt_sb);
		inode->i_mode = S_IFREG | 0644;
		spin_lock_init(&f.f_lock);
		f.f_inode = inode;
		f.f_mapping = inode->i_mapping;
		f.f_mode = FMODE_LSEEK;
		root->mnt.mnt_sb->s_maxbytes = 1000;
	}
	void TearDown() override
	{
		iput(inode);
		MountTree::TearDown();
	}
	loff_t at(loff_t pos, loff_t (*op)(struct file *, loff_t, int), loff_t off, int whence)
	{
		f.f_pos = pos;
		return op(&f, off, whence);
	}
};

constexpr int SET = 0, CUR = 1, END = 2, DATA = 3, HOLE = 4;

loff_t fixed10(struct file *f, loff_t off, int whence) { return fixed_size_llseek(f, off, whence, 10); }
loff_t noend20(struct file *f, loff_t off, int whence) { return no_seek_end_llseek_size(f, off, whence, 20); }

TEST_F(Seek, FlavoursAndEdges)
{
	struct Case {
		const char *what;
		loff_t (*op)(struct file *, loff_t, int);
		loff_t size, pos, off;
		int whence;
		bool unsigned_off;
		loff_t want;
	} cases[] = {
		{ "generic set", generic_file_llseek, 100, 0, 5, SET, false, 5 },
		{ "generic negative", generic_file_llseek, 100, 0, -1, SET, false, -EINVAL },
		{ "generic at maximum", generic_file_llseek, 100, 0, 1000, SET, false, 1000 },
		{ "generic past maximum", generic_file_llseek, 100, 0, 1001, SET, false, -EINVAL },
		{ "generic end", generic_file_llseek, 100, 0, 1, END, false, 101 },
		{ "generic end past maximum", generic_file_llseek, 1000, 0, 1, END, false, -EINVAL },
		{ "generic relative", generic_file_llseek, 100, 50, 25, CUR, false, 75 },
		{ "generic relative below 0", generic_file_llseek, 100, 50, -51, CUR, false, -EINVAL },
		{ "generic data on empty", generic_file_llseek, 0, 0, 0, DATA, false, -ENXIO },
		{ "generic data -1", generic_file_llseek, 100, 0, -1, DATA, false, -ENXIO },
		{ "generic data inside", generic_file_llseek, 100, 0, 50, DATA, false, 50 },
		{ "generic hole", generic_file_llseek, 100, 0, 10, HOLE, false, 100 },
		{ "generic hole at end", generic_file_llseek, 100, 0, 100, HOLE, false, -ENXIO },
		{ "generic unsigned -4096", generic_file_llseek, 100, 0, -4096, SET, true, -4096 },
		{ "default data -1", default_llseek, 100, 0, -1, DATA, false, -EINVAL },
		{ "default no maximum", default_llseek, 1000, 0, 1, END, false, 1001 },
		{ "default hole", default_llseek, 100, 0, 10, HOLE, false, 100 },
		{ "default data at end", default_llseek, 100, 0, 100, DATA, false, -ENXIO },
		{ "default negative", default_llseek, 100, 10, -11, CUR, false, -EINVAL },
		{ "default unsigned", default_llseek, 100, 0, -4096, SET, true, -4096 },
		{ "fixed end", fixed10, 0, 0, -1, END, false, 9 },
		{ "fixed past size", fixed10, 0, 0, 11, SET, false, -EINVAL },
		{ "fixed data", fixed10, 0, 0, 0, DATA, false, -EINVAL },
		{ "fixed hole", fixed10, 0, 0, 0, HOLE, false, -EINVAL },
		{ "no end: end", no_seek_end_llseek, 0, 0, 0, END, false, -EINVAL },
		{ "no end: far", no_seek_end_llseek, 0, 0, 1LL << 62, SET, false, 1LL << 62 },
		{ "no end sized: past", noend20, 0, 0, 21, SET, false, -EINVAL },
		{ "no end sized: data", noend20, 0, 0, 0, DATA, false, -EINVAL },
		{ "noop any whence", noop_llseek, 0, 33, 5, 7, false, 33 },
		{ "noop set", noop_llseek, 0, 33, 5, SET, false, 33 },
	};
	for (auto &c : cases) {
		inode->i_size = c.size;
		f.f_mode = FMODE_LSEEK | (c.unsigned_off ? FMODE_UNSIGNED_OFFSET : 0);
		loff_t got = at(c.pos, c.op, c.off, c.whence);
		EXPECT_EQ(got, c.want) << c.what;
		// A failed seek moves nothing.
		bool failed = c.want < 0 && c.want >= -4095;
		EXPECT_EQ(f.f_pos, failed || c.op == noop_llseek ? c.pos : c.want) << c.what;
	}
}

TEST_F(Seek, PositionQueryTakesNoLockAndVersionResetsOnlyOnChange)
{
	inode->i_size = 100;
	f.f_pos = 42;
	// With the lock held elsewhere a query still answers.
	spin_lock(&f.f_lock);
	EXPECT_EQ(generic_file_llseek(&f, 0, CUR), 42);
	spin_unlock(&f.f_lock);
	f.f_version = 7;
	EXPECT_EQ(generic_file_llseek(&f, 42, SET), 42);
	EXPECT_EQ(f.f_version, 7u);
	EXPECT_EQ(generic_file_llseek(&f, 0, CUR), 42);
	EXPECT_EQ(f.f_version, 7u);
	EXPECT_EQ(generic_file_llseek(&f, 43, SET), 43);
	EXPECT_EQ(f.f_version, 0u);
	f.f_version = 7;
	EXPECT_EQ(default_llseek(&f, 0, CUR), 43);
	EXPECT_EQ(f.f_version, 7u);
	EXPECT_EQ(default_llseek(&f, 1, CUR), 44);
	EXPECT_EQ(f.f_version, 0u);
	// Without the seekable bit the dispatcher refuses.
	f.f_mode = 0;
	EXPECT_EQ(vfs_llseek(&f, 0, SET), -ESPIPE);
}

} // namespace
