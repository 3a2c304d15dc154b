// The user layouts of stat, stat64, statx, statfs and statfs64 against
// their byte tables, through a user window that faults at every offset;
// the type tables; and the directory records getdents and getdents64 fill.
#include <string>
#include <vector>
#include "vfs_fixture.h"
#include "uaccess_host.h"
#include "sched_host.h"
#include <telvo/stat.h>
#include <telvo/statfs.h>
#include <telvo/fs_types.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/cred.h>
#include <telvo/sched.h>
#include <telvo/task_work.h>
#include <telvo/rcupdate.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

// Expected bytes: zero-filled, with little-endian fields placed by offset.
struct Bytes {
	std::vector<unsigned char> b;
	explicit Bytes(size_t n) : b(n, 0) {}
	Bytes &put(size_t off, unsigned long long v, int width)
	{
		for (int i = 0; i < width; i++)
			b[off + (size_t)i] = (unsigned char)(v >> (8 * i));
		return *this;
	}
};

struct kstat sample_kstat()
{
	struct kstat st = {};
	st.result_mask = 0x17ff;
	st.mode = 0100644;
	st.nlink = 3;
	st.blksize = 4096;
	st.attributes = 0x2010;
	st.attributes_mask = 0x203030;
	st.ino = 0x12345;
	st.dev = MKDEV(8, 17);
	st.rdev = MKDEV(259, 65536);
	st.uid = kuid_t{ 70000 };
	st.gid = kgid_t{ 100 };
	st.size = 5000;
	st.atime = { 0x100000001LL, 11 };
	st.mtime = { 0x22, 22 };
	st.ctime = { 0x33, 33 };
	st.btime = { 0x44, 44 };
	st.blocks = 0x1000000008ULL;
	st.mnt_id = 0x77;
	st.dio_mem_align = 0;
	st.dio_offset_align = 0;
	return st;
}

// Fills buf (window of size n) with 0xaa, runs the copy, and also checks
// that a fault at any offset of the record gives -EFAULT.
template <typename F> std::vector<unsigned char> copy_out(size_t n, F copy)
{
	std::vector<unsigned char> buf(n, 0xaa);
	for (size_t k = 0; k < n; k++) {
		host_user_window(buf.data(), n);
		host_user_fault_at(buf.data() + k);
		EXPECT_EQ(copy(buf.data()), -EFAULT) << "fault at " << k;
		host_user_reset();
	}
	// A record that would reach beyond user space.
	host_user_window(buf.data(), n - 1);
	EXPECT_EQ(copy(buf.data()), -EFAULT);
	host_user_reset();
	std::fill(buf.begin(), buf.end(), 0xaa);
	host_user_window(buf.data(), n);
	EXPECT_EQ(copy(buf.data()), 0);
	host_user_reset();
	return buf;
}

TEST(StatLayouts, OldStatBytesAndOverflowId)
{
	struct kstat st = sample_kstat();
	auto got = copy_out(64, [&](void *u) { return cp_new_stat(&st, u); });
	Bytes want(64);
	want.put(0, 0x811, 4)
		.put(4, 0x12345, 4)
		.put(8, 0100644, 2)
		.put(10, 3, 2)
		.put(12, 65534, 2) // 70000 does not fit 16 bits
		.put(14, 100, 2)
		.put(16, 0x10010300, 4)
		.put(20, 5000, 4)
		.put(24, 4096, 4)
		.put(28, 8, 4) // blocks: low 32 bits
		.put(32, 1, 4) // seconds: low 32 bits
		.put(36, 11, 4)
		.put(40, 0x22, 4)
		.put(44, 22, 4)
		.put(48, 0x33, 4)
		.put(52, 33, 4);
	EXPECT_EQ(got, want.b);
}

TEST(StatLayouts, OldStatOverflowChecksInOrder)
{
	char buf[64];
	struct {
		loff_t size;
		u64 ino;
		unsigned int nlink;
		int want;
	} cases[] = {
		{ 0x7fffffff, 1, 65535, 0 },
		{ 0x80000000LL, 1, 1, -EOVERFLOW },
		{ 1, 0x100000000ULL, 1, -EOVERFLOW },
		{ 1, 1, 65536, -EOVERFLOW },
	};
	for (auto &c : cases) {
		struct kstat st = sample_kstat();
		st.size = c.size;
		st.ino = c.ino;
		st.nlink = c.nlink;
		EXPECT_EQ(cp_new_stat(&st, buf), c.want) << c.size << " " << c.ino << " " << c.nlink;
		// The large layout takes all of them.
		char big[104];
		EXPECT_EQ(cp_new_stat64(&st, big), 0);
	}
}

TEST(StatLayouts, Stat64Bytes)
{
	struct kstat st = sample_kstat();
	st.ino = 0x1122334455ULL;
	st.size = 0x80000000LL;
	auto got = copy_out(104, [&](void *u) { return cp_new_stat64(&st, u); });
	Bytes want(104);
	want.put(0, 0x811, 8)
		.put(12, 0x22334455, 4)
		.put(16, 0100644, 4)
		.put(20, 3, 4)
		.put(24, 70000, 4)
		.put(28, 100, 4)
		.put(32, 0x10010300, 8)
		.put(48, 0x80000000LL, 8)
		.put(56, 4096, 4)
		.put(64, 0x1000000008ULL, 8)
		.put(72, 1, 4)
		.put(76, 11, 4)
		.put(80, 0x22, 4)
		.put(84, 22, 4)
		.put(88, 0x33, 4)
		.put(92, 33, 4)
		.put(96, 0x1122334455ULL, 8);
	EXPECT_EQ(got, want.b);
}

TEST(StatLayouts, StatxBytes)
{
	struct kstat st = sample_kstat();
	auto got = copy_out(256, [&](void *u) { return cp_statx(&st, u); });
	Bytes want(256);
	want.put(0, 0x17ff, 4)
		.put(4, 4096, 4)
		.put(8, 0x2010, 8)
		.put(16, 3, 4)
		.put(20, 70000, 4)
		.put(24, 100, 4)
		.put(28, 0100644, 2)
		.put(32, 0x12345, 8)
		.put(40, 5000, 8)
		.put(48, 0x1000000008ULL, 8)
		.put(56, 0x203030, 8)
		.put(64, 0x100000001LL, 8)
		.put(72, 11, 4)
		.put(80, 0x44, 8)
		.put(88, 44, 4)
		.put(96, 0x33, 8)
		.put(104, 33, 4)
		.put(112, 0x22, 8)
		.put(120, 22, 4)
		.put(128, 259, 4)
		.put(132, 65536, 4)
		.put(136, 8, 4)
		.put(140, 17, 4)
		.put(144, 0x77, 8);
	EXPECT_EQ(got, want.b);
}

TEST(StatLayouts, DeviceEncoding)
{
	EXPECT_EQ(new_encode_dev(MKDEV(8, 17)), 0x811u);
	EXPECT_EQ(new_encode_dev(MKDEV(259, 65536)), 0x10010300u);
}

struct kstatfs sample_statfs()
{
	struct kstatfs st = {};
	st.f_type = 0x858458f6;
	st.f_bsize = 4096;
	st.f_blocks = 1000;
	st.f_bfree = 500;
	st.f_bavail = 400;
	st.f_files = ~0ULL;
	st.f_ffree = ~0ULL;
	st.f_fsid[0] = 7;
	st.f_fsid[1] = -2;
	st.f_namelen = 255;
	st.f_frsize = 4096;
	st.f_flags = 0x21;
	return st;
}

TEST(StatfsLayouts, OldLayoutBytesUnknownCountsAndOverflow)
{
	struct kstatfs st = sample_statfs();
	auto got = copy_out(64, [&](void *u) { return do_statfs_native(&st, u); });
	Bytes want(64);
	want.put(0, 0x858458f6, 4)
		.put(4, 4096, 4)
		.put(8, 1000, 4)
		.put(12, 500, 4)
		.put(16, 400, 4)
		.put(20, 0xffffffff, 4)
		.put(24, 0xffffffff, 4)
		.put(28, 7, 4)
		.put(32, 0xfffffffe, 4)
		.put(36, 255, 4)
		.put(40, 4096, 4)
		.put(44, 0x21, 4);
	EXPECT_EQ(got, want.b);

	char buf[84];
	struct kstatfs big = sample_statfs();
	big.f_blocks = 1ULL << 32;
	EXPECT_EQ(do_statfs_native(&big, buf), -EOVERFLOW);
	EXPECT_EQ(do_statfs64(&big, buf), 0);
	big = sample_statfs();
	big.f_files = 1ULL << 32;
	EXPECT_EQ(do_statfs_native(&big, buf), -EOVERFLOW);
	big = sample_statfs();
	big.f_bsize = -1;
	EXPECT_EQ(do_statfs_native(&big, buf), -EOVERFLOW);
}

TEST(StatfsLayouts, LargeLayoutBytes)
{
	struct kstatfs st = sample_statfs();
	st.f_blocks = 0x100000001ULL;
	auto got = copy_out(84, [&](void *u) { return do_statfs64(&st, u); });
	Bytes want(84);
	want.put(0, 0x858458f6, 4)
		.put(4, 4096, 4)
		.put(8, 0x100000001ULL, 8)
		.put(16, 500, 8)
		.put(24, 400, 8)
		.put(32, ~0ULL, 8)
		.put(40, ~0ULL, 8)
		.put(48, 7, 4)
		.put(52, 0xfffffffe, 4)
		.put(56, 255, 4)
		.put(60, 4096, 4)
		.put(64, 0x21, 4);
	EXPECT_EQ(got, want.b);
}

TEST(StatfsLayouts, LargeCallsRefuseOtherSizes)
{
	char buf[88];
	EXPECT_EQ(sys_fstatfs64(0, 88, buf), -EINVAL); // the entry turns 88 into 84 first
	EXPECT_EQ(sys_fstatfs64(0, 80, buf), -EINVAL);
	EXPECT_EQ(sys_statfs64("/", 80, buf), -EINVAL);
}

TEST(FileTypes, Tables)
{
	struct {
		umode_t mode;
		unsigned char ftype, dtype;
	} cases[] = {
		{ 0100644, FT_REG_FILE, DT_REG }, { 0120777, FT_SYMLINK, DT_LNK }, { 0040755, FT_DIR, DT_DIR },
		{ 0020600, FT_CHRDEV, DT_CHR },	  { 0060600, FT_BLKDEV, DT_BLK },   { 0010600, FT_FIFO, DT_FIFO },
		{ 0140755, FT_SOCK, DT_SOCK },	  { 0160000, FT_UNKNOWN, DT_UNKNOWN },
	};
	for (auto &c : cases) {
		EXPECT_EQ(fs_umode_to_ftype(c.mode), c.ftype) << std::oct << c.mode;
		EXPECT_EQ(fs_umode_to_dtype(c.mode), c.dtype) << std::oct << c.mode;
		EXPECT_EQ(fs_ftype_to_dtype(c.ftype), c.dtype);
	}
	EXPECT_EQ(fs_ftype_to_dtype(8), DT_UNKNOWN);
	EXPECT_EQ(fs_ftype_to_dtype(200), DT_UNKNOWN);
}

// A directory whose entries come from a table; each position is one entry.
struct Entry {
	std::string name;
	u64 ino;
	unsigned type;
};
std::vector<Entry> dir_entries;

int table_iterate(struct file *file, struct dir_context *ctx)
{
	for (; (size_t)ctx->pos < dir_entries.size(); ctx->pos++) {
		const Entry &e = dir_entries[(size_t)ctx->pos];
		if (!ctx->actor(ctx, e.name.data(), (int)e.name.size(), ctx->pos, e.ino, e.type))
			break;
	}
	return 0;
}

const struct file_operations table_dir_fops = { .iterate_shared = table_iterate };

// One open file on a descriptor of a private table.
class OneFile : public ::testing::Test {
protected:
	struct files_struct *saved = nullptr;
	struct inode inode = {};
	int fd = -1;
	struct file *file = nullptr;

	static void SetUpTestSuite() { vfs_files_init_once(); }
	void SetUp() override
	{
		saved = current->files;
		struct files_struct *f = dup_fd(&init_files, nullptr);
		ASSERT_FALSE(IS_ERR(f));
		current->files = f;
		init_rwsem(&inode.i_rwsem);
		inode.i_mode = S_IFDIR | 0755;
		file = alloc_empty_file(0, current_cred());
		ASSERT_FALSE(IS_ERR(file));
		file->f_inode = &inode;
		file->f_op = &table_dir_fops;
		file->f_flags = OF_NOATIME;
		fd = get_unused_fd_flags(0);
		ASSERT_GE(fd, 0);
		fd_install((unsigned)fd, file);
	}
	void TearDown() override
	{
		host_user_reset();
		exit_files(current);
		current->files = saved;
		task_work_run();
		flush_delayed_fput();
		rcu_barrier();
		dir_entries.clear();
	}
};

u64 le(const unsigned char *p, int width)
{
	u64 v = 0;
	for (int i = width - 1; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

TEST_F(OneFile, GetdentsRecordLengthsAndTheDoffChain)
{
	dir_entries = { { "a", 5, DT_REG }, { "hello", 6, DT_DIR }, { std::string(70, 'n'), 7, DT_LNK } };
	unsigned char buf[512];
	memset(buf, 0xee, sizeof(buf));
	long n = sys_getdents64((unsigned)fd, buf, sizeof(buf));
	// 1-byte name 24, 5-byte name 32, 70-byte name (70 + 27) & ~7 = 96.
	ASSERT_EQ(n, 24 + 32 + 96);
	EXPECT_EQ(le(buf + 0, 8), 5u);
	EXPECT_EQ(le(buf + 8, 8), 1u); // the next entry's position
	EXPECT_EQ(le(buf + 16, 2), 24u);
	EXPECT_EQ(buf[18], DT_REG);
	EXPECT_EQ(std::string((char *)buf + 19), "a");
	EXPECT_EQ(buf[21], 0xee); // padding is not written
	EXPECT_EQ(le(buf + 24 + 8, 8), 2u);
	EXPECT_EQ(le(buf + 24 + 16, 2), 32u);
	EXPECT_EQ(std::string((char *)buf + 24 + 19), "hello");
	EXPECT_EQ(le(buf + 56, 8), 7u);
	EXPECT_EQ(le(buf + 56 + 8, 8), 3u); // the last one: the final position
	EXPECT_EQ(std::string((char *)buf + 56 + 19), std::string(70, 'n'));
	EXPECT_EQ(file->f_pos, 3);
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, sizeof(buf)), 0);

	// The old form: 16 and 20 bytes, the type in the last byte.
	file->f_pos = 0;
	memset(buf, 0xee, sizeof(buf));
	n = sys_getdents((unsigned)fd, buf, 36);
	ASSERT_EQ(n, 36);
	EXPECT_EQ(le(buf, 4), 5u);
	EXPECT_EQ(le(buf + 4, 4), 1u);
	EXPECT_EQ(le(buf + 8, 2), 16u);
	EXPECT_EQ(std::string((char *)buf + 10), "a");
	EXPECT_EQ(buf[15], DT_REG);
	EXPECT_EQ(le(buf + 16 + 4, 4), 2u);
	EXPECT_EQ(le(buf + 16 + 8, 2), 20u);
	EXPECT_EQ(std::string((char *)buf + 16 + 10), "hello");
	EXPECT_EQ(buf[16 + 19], DT_DIR);
	EXPECT_EQ(file->f_pos, 2);
}

TEST_F(OneFile, GetdentsFirstRecordRulesAndBadNames)
{
	dir_entries = { { "abc", 1, DT_REG }, { "def", 0x100000000ULL, DT_REG } };
	unsigned char buf[64];
	// Smaller than the first record: nothing fits.
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, 23), -EINVAL);
	// Exactly the first record, then the rest.
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, 24), 24);
	EXPECT_EQ(le(buf + 8, 8), 1u);
	// The old form cannot hold the second inode number.
	EXPECT_EQ(sys_getdents((unsigned)fd, buf, sizeof(buf)), -EOVERFLOW);
	file->f_pos = 0;
	// ... and stops before it when a record is already written.
	EXPECT_EQ(sys_getdents((unsigned)fd, buf, sizeof(buf)), 16);
	EXPECT_EQ(le(buf + 4, 4), 1u);

	dir_entries = { { "a/b", 1, DT_REG } };
	file->f_pos = 0;
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, sizeof(buf)), -EIO);
	dir_entries = { { "", 1, DT_REG } };
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, sizeof(buf)), -EIO);
}

TEST_F(OneFile, GetdentsPendingSignalStopsAfterTheFirstRecord)
{
	dir_entries = { { "a", 1, DT_REG }, { "b", 2, DT_REG }, { "c", 3, DT_REG } };
	unsigned char buf[256];
	host_send_signal(current, 10);
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, sizeof(buf)), 24);
	EXPECT_EQ(le(buf + 8, 8), 1u);
	EXPECT_EQ(sys_getdents((unsigned)fd, buf, sizeof(buf)), 16);
	host_clear_signals();
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, sizeof(buf)), 24);
	EXPECT_EQ(le(buf + 8, 8), 3u);
}

TEST_F(OneFile, GetdentsFaultsDeadDirectoryAndBadDescriptors)
{
	dir_entries = { { "x", 1, DT_REG } };
	unsigned char buf[64];
	host_user_window(buf, sizeof(buf));
	host_user_fault_at(buf + 10);
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, sizeof(buf)), -EFAULT);
	host_user_reset();

	inode.i_flags |= IFL_DEAD_DIR;
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, sizeof(buf)), -ENOENT);
	inode.i_flags &= ~IFL_DEAD_DIR;

	EXPECT_EQ(sys_getdents64(999, buf, sizeof(buf)), -EBADF);
	static const struct file_operations none = {};
	file->f_op = &none;
	EXPECT_EQ(sys_getdents64((unsigned)fd, buf, sizeof(buf)), -ENOTDIR);
	file->f_op = &table_dir_fops;
}

// fallocate checks in their order: arguments, mode, write access, inode
// flags, security, type, size, operation.
long fallocate_calls;
long fake_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	fallocate_calls++;
	return 0;
}

TEST(Fallocate, ChecksInOrder)
{
	const struct file_operations with_op = { .fallocate = fake_fallocate };
	const struct file_operations without_op = {};
	struct super_block sb = {};
	sb.s_maxbytes = 1 << 20;
	struct {
		int mode;
		loff_t offset, len;
		bool writable;
		umode_t type;
		unsigned int iflags;
		bool op;
		int want;
	} cases[] = {
		{ 0, -1, 1, true, S_IFBLK, 0, true, -EINVAL },
		{ 0, 0, 0, true, S_IFBLK, 0, true, -EINVAL },
		{ 0x04, 0, 1, false, S_IFBLK, 0, true, -EOPNOTSUPP }, // the mode before write access
		{ 0x02, 0, 1, true, S_IFBLK, 0, true, -EOPNOTSUPP },
		{ 0x13, 0, 1, true, S_IFBLK, 0, true, -EOPNOTSUPP },
		{ 0x03, 0, 1, true, S_IFBLK, 0, true, 0 },
		{ 0x09, 0, 1, true, S_IFBLK, 0, true, -EINVAL },
		{ 0x21, 0, 1, true, S_IFBLK, 0, true, -EINVAL },
		{ 0x41, 0, 1, true, S_IFBLK, 0, true, 0 },
		{ 0x43, 0, 1, true, S_IFBLK, 0, true, -EINVAL },
		{ 0x03, 0, 1, false, S_IFBLK, 0, true, -EBADF },
		{ 0x03, 0, 1, true, S_IFBLK, IFL_APPEND_ONLY, true, -EPERM },
		{ 0x01, 0, 1, true, S_IFBLK, IFL_APPEND_ONLY, true, 0 },
		{ 0, 0, 1, true, S_IFBLK, IFL_IMMUTABLE, true, -EPERM },
		{ 0, 0, 1, true, S_IFBLK, IFL_SWAP_ACTIVE, true, -ETXTBSY },
		{ 0, 0, 1, true, S_IFIFO, 0, true, -ESPIPE },
		{ 0, 0, 1, true, S_IFDIR, 0, true, -EISDIR },
		{ 0, 0, 1, true, S_IFCHR, 0, true, -ENODEV },
		{ 0, 1 << 20, 1, true, S_IFBLK, 0, true, -EFBIG },
		{ 0, 0x7fffffffffffffffLL, 2, true, S_IFBLK, 0, true, -EFBIG },
		{ 0, 0, 1, true, S_IFBLK, 0, false, -EOPNOTSUPP },
	};
	for (auto &c : cases) {
		struct inode inode = {};
		inode.i_mode = (umode_t)(c.type | 0644);
		inode.i_flags = c.iflags;
		inode.i_sb = &sb;
		struct file f = {};
		f.f_inode = &inode;
		f.f_mode = FMODE_READ | (c.writable ? FMODE_WRITE : 0);
		f.f_op = c.op ? &with_op : &without_op;
		long before = fallocate_calls;
		EXPECT_EQ(vfs_fallocate(&f, c.mode, c.offset, c.len), c.want) << "mode " << c.mode;
		EXPECT_EQ(fallocate_calls - before, c.want ? 0 : 1) << "mode " << c.mode;
	}
}

TEST_F(OneFile, FtruncateChecksBeforeTheChange)
{
	static const struct file_operations reg_fops = {};
	inode.i_mode = S_IFREG | 0644;
	file->f_op = &reg_fops;
	file->f_mode = FMODE_READ;
	EXPECT_EQ(sys_ftruncate((unsigned)fd, -1), -EINVAL);
	EXPECT_EQ(sys_ftruncate(1000, 0), -EBADF);
	EXPECT_EQ(sys_ftruncate((unsigned)fd, 0), -EINVAL); // not open for writing
	file->f_mode = FMODE_READ | FMODE_WRITE;
	// Without the large-file flag the old call stops at 2 GiB - 1.
	EXPECT_EQ(sys_ftruncate((unsigned)fd, 0x80000000L), -EINVAL);
	inode.i_flags = IFL_APPEND_ONLY;
	EXPECT_EQ(sys_ftruncate((unsigned)fd, 0x7fffffffL), -EPERM);
	// With it the limit is gone and the next check answers.
	file->f_flags |= OF_LARGEFILE;
	EXPECT_EQ(sys_ftruncate((unsigned)fd, 0x80000000L), -EPERM);
	EXPECT_EQ(sys_ftruncate64((unsigned)fd, 0x100000000LL), -EPERM);
	inode.i_flags = 0;
	inode.i_mode = S_IFDIR | 0755;
	EXPECT_EQ(sys_ftruncate64((unsigned)fd, 0), -EINVAL);
}

} // namespace
