// File handles over the test filesystem, with and without export
// operations, through the two system calls.
#include "mount_fixture.h"
#include "as_cred.h"
#include <telvo/sched.h>
#include <telvo/nsproxy.h>
#include <telvo/exportfs.h>
#include <telvo/fdtable.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <cstring>

extern "C" {
long sys_name_to_handle_at(int dfd, const char *name, void *handle, int *mnt_id, int flag);
long sys_open_by_handle_at(int mountdirfd, void *ufh, int flags);
}

namespace {

// Names as user memory: the copy reads whole words.
struct Name {
	char buf[64] = {};
	explicit Name(const char *s) { strncpy(buf, s, sizeof(buf) - 1); }
};

struct Handle {
	u32 handle_bytes;
	int handle_type;
	unsigned char f_handle[132];
};

struct dentry *test_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len, int fh_type)
{
	if (fh_len < 2 || fh_type != FILEID_INO32_GEN)
		return nullptr;
	struct inode *inode = ilookup(sb, fid->i32.ino);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ESTALE);
	return d_obtain_alias(inode);
}

const struct file_operations test_file_ops = {};

const struct export_operations test_export_ops = {
	.fh_to_dentry = test_fh_to_dentry,
};

class FileHandles : public CallerTree {
protected:
	struct files_struct *saved_files = nullptr;
	struct dentry *f = nullptr, *b = nullptr;

	void SetUp() override
	{
		CallerTree::SetUp();
		vfs_files_init_once();
		f = subdir(ma->mnt.mnt_root, "f", S_IFREG | 0644);
		// The decoder finds inodes by number.
		insert_inode_hash(d_inode(f));
		d_inode(f)->i_fop = &test_file_ops;
		b = subdir(root->mnt.mnt_root, "b");
		ma->mnt.mnt_sb->s_export_op = &test_export_ops;
		saved_files = current->files;
		struct files_struct *t = dup_fd(&init_files, nullptr);
		ASSERT_FALSE(IS_ERR(t));
		current->files = t;
	}
	void TearDown() override
	{
		exit_files(current);
		current->files = saved_files;
		task_work_run();
		flush_delayed_fput();
		dput(f);
		dput(b);
		CallerTree::TearDown();
	}
};

TEST_F(FileHandles, NameToHandleLimitsAndSizes)
{
	Handle h = {};
	int mnt_id = -1;
	struct Case {
		const char *what;
		const char *name;
		u32 room;
		int flags;
		long want;
		u32 bytes_after;
	} cases[] = {
		{ "unknown flag", "/a/f", 8, 0x100, -EINVAL, 8 },
		{ "room above 128", "/a/f", 129, 0, -EINVAL, 129 },
		{ "no export operations", "/b", 8, 0, -EOPNOTSUPP, 8 },
		{ "no room reports the size", "/a/f", 0, 0, -EOVERFLOW, 8 },
		{ "one word short", "/a/f", 7, 0, -EOVERFLOW, 8 },
		{ "the largest room", "/a/f", 128, 0, 0, 8 },
	};
	for (const auto &c : cases) {
		h.handle_bytes = c.room;
		mnt_id = -1;
		EXPECT_EQ(sys_name_to_handle_at(AT_FDCWD, Name(c.name).buf, &h, &mnt_id, c.flags), c.want) << c.what;
		EXPECT_EQ(h.handle_bytes, c.bytes_after) << c.what;
		if (c.want == 0 || c.want == -EOVERFLOW)
			EXPECT_EQ(mnt_id, ma->mnt_id) << c.what;
	}
}

TEST_F(FileHandles, OpenByHandleRoundTripAndRefusals)
{
	Handle h = {};
	int mnt_id = -1;
	h.handle_bytes = 128;
	ASSERT_EQ(sys_name_to_handle_at(AT_FDCWD, Name("/a/f").buf, &h, &mnt_id, 0), 0);
	EXPECT_EQ(h.handle_type, FILEID_INO32_GEN);

	{
		As unprivileged(1000, 1000);
		EXPECT_EQ(sys_open_by_handle_at(AT_FDCWD, &h, O_RDONLY), -EPERM);
	}
	Handle empty = h;
	empty.handle_bytes = 0;
	EXPECT_EQ(sys_open_by_handle_at(AT_FDCWD, &empty, O_RDONLY), -EINVAL);
	Handle big = h;
	big.handle_bytes = 129;
	EXPECT_EQ(sys_open_by_handle_at(AT_FDCWD, &big, O_RDONLY), -EINVAL);
	EXPECT_EQ(sys_open_by_handle_at(1000, &h, O_RDONLY), -EBADF);

	// The handle is decoded on the working directory's mount.
	fs.pwd = { &ma->mnt, ma->mnt.mnt_root };
	// A body that is not whole words is read in whole words only.
	Handle odd = h;
	odd.handle_bytes = 11;
	long fd = sys_open_by_handle_at(AT_FDCWD, &odd, O_RDONLY);
	ASSERT_GE(fd, 0);
	struct fd got = fdget(fd);
	ASSERT_NE(got.file, nullptr);
	EXPECT_EQ(got.file->f_path.dentry, f);
	EXPECT_EQ(got.file->f_path.mnt, &ma->mnt);
	fdput(got);
	fs.pwd = { &root->mnt, root->mnt.mnt_root };
}

} // namespace
