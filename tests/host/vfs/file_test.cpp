// Open requests, the range checks of reads and writes, and the descriptor
// engine against a plain set of numbers.
#include <map>
#include <random>
#include <set>
#include "kernel_test.h"
#include "vfs_fixture.h"
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/cred.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/slab.h>
#include <telvo/task_work.h>
#include <telvo/rcupdate.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {
struct OpenCase {
	u64 flags, mode, resolve;
	int err;
	int open_flag, acc_mode, intent, lookup_flags;
	umode_t op_mode;
};

// The rules of the extended open, one line each.
const OpenCase open_cases[] = {
	{ 0, 0, 0, 0, 0, MAY_READ, LKUP_OPEN, LKUP_FOLLOW, 0 },
	{ 1, 0, 0, 0, 1, MAY_WRITE, LKUP_OPEN, LKUP_FOLLOW, 0 },
	{ 3, 0, 0, 0, 3, MAY_READ | MAY_WRITE, LKUP_OPEN, LKUP_FOLLOW, 0 },
	{ 0x40 | 0x2, 0644, 0, 0, 0x42, MAY_READ | MAY_WRITE, LKUP_OPEN | LKUP_CREATE, LKUP_FOLLOW, 0100644 },
	// Exclusive create never follows, but keeps the caller's flags.
	{ 0xc1, 0600, 0, 0, 0xc1, MAY_WRITE, LKUP_OPEN | LKUP_CREATE | LKUP_EXCL, 0, 0100600 },
	{ 0x200, 0, 0, 0, 0x200, MAY_READ | MAY_WRITE, LKUP_OPEN, LKUP_FOLLOW, 0 },
	{ 0x401, 0, 0, 0, 0x401, MAY_WRITE | MAY_APPEND, LKUP_OPEN, LKUP_FOLLOW, 0 },
	{ 0x100000, 0, 0, 0, 0x101000, MAY_READ, LKUP_OPEN, LKUP_FOLLOW, 0 },
	// Close-on-exec and no-notify never reach the file.
	{ 0x80000 | 0x4000000, 0, 0, 0, 0, MAY_READ, LKUP_OPEN, LKUP_FOLLOW, 0 },
	{ 0x4000 | 0x8000, 0, 0, 0, 0xc000, MAY_READ, LKUP_OPEN, LKUP_DIRECTORY, 0 },
	{ 0x200000 | 0x4000, 0, 0, 0, 0x204000, 0, 0, LKUP_DIRECTORY | LKUP_FOLLOW, 0 },
	{ 0x404002, 0600, 0, 0, 0x404002, MAY_READ | MAY_WRITE, LKUP_OPEN, LKUP_DIRECTORY | LKUP_FOLLOW, 0100600 },
	{ 0, 0, 0x3f & ~0x18, 0, 0, MAY_READ, LKUP_OPEN,
	  LKUP_FOLLOW | LKUP_NO_XDEV | LKUP_NO_MAGICLINKS | LKUP_NO_SYMLINKS | LKUP_CACHED, 0 },
	{ 0, 0, 0x08, 0, 0, MAY_READ, LKUP_OPEN, LKUP_FOLLOW | LKUP_BENEATH, 0 },
	{ 0, 0, 0x10, 0, 0, MAY_READ, LKUP_OPEN, LKUP_FOLLOW | LKUP_IN_ROOT, 0 },
	// Refusals.
	{ 0x800000, 0, 0, -EINVAL },
	{ 1ull << 32, 0, 0, -EINVAL },
	{ 0, 0, 0x40, -EINVAL },
	{ 0, 0, 0x18, -EINVAL },
	{ 0x40, 010000, 0, -EINVAL },
	{ 0, 0644, 0, -EINVAL },
	{ 0x4040, 0644, 0, -EINVAL },
	{ 0x400000, 0, 0, -EINVAL },
	{ 0x404000, 0, 0, -EINVAL },
	{ 0x200400, 0, 0, -EINVAL },
	{ 0x200, 0, 0x20, -EAGAIN },
	{ 0x40, 0600, 0x20, -EAGAIN },
	{ 0x404002, 0600, 0x20, -EAGAIN },
};

TEST(OpenFlags, BuildOpenFlagsTable)
{
	for (const OpenCase &c : open_cases) {
		struct open_how how = { c.flags, c.mode, c.resolve };
		struct open_flags op = {};
		SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << c.flags << " mode 0" << std::oct << c.mode
						<< std::hex << " resolve 0x" << c.resolve);
		int err = build_open_flags(&how, &op);
		ASSERT_EQ(err, c.err);
		if (err)
			continue;
		EXPECT_EQ(op.open_flag, c.open_flag);
		EXPECT_EQ(op.acc_mode, c.acc_mode);
		EXPECT_EQ(op.intent, c.intent);
		EXPECT_EQ(op.lookup_flags, c.lookup_flags);
		EXPECT_EQ(op.mode, c.op_mode);
	}
}

// The plain calls drop what the extended one refuses.
TEST(OpenFlags, BuildOpenHowDropsSilently)
{
	struct open_how how = build_open_how(0x800000 | 0x2, 0644);
	EXPECT_EQ(how.flags, 0x2u);
	EXPECT_EQ(how.mode, 0u);
	how = build_open_how(0x200000 | 0x400 | 0x4000, 0);
	EXPECT_EQ(how.flags, 0x204000u);
	how = build_open_how(0x40 | 0x1, 0177777);
	EXPECT_EQ(how.mode, 07777u);
	struct open_flags op;
	EXPECT_EQ(build_open_flags(&how, &op), 0);
	EXPECT_EQ(op.mode, 0107777);
}

struct RangeCase {
	fmode_t mode;
	loff_t pos;
	bool has_pos;
	size_t count;
	int err;
};

TEST(ReadWrite, VerifyAreaTable)
{
	const RangeCase cases[] = {
		{ 0, 0, true, 100, 0 },
		{ 0, 0, false, 0x7fffffff, 0 },
		{ 0, 0, false, 0x80000000u, -EINVAL },
		{ 0, -1, true, 1, -EINVAL },
		{ FMODE_UNSIGNED_OFFSET, -10, true, 9, 0 },
		{ FMODE_UNSIGNED_OFFSET, -10, true, 10, -EOVERFLOW },
		{ 0, 0x7fffffffffffff00LL, true, 0xff, 0 },
		{ 0, 0x7fffffffffffff00LL, true, 0x100, -EINVAL },
		{ FMODE_UNSIGNED_OFFSET, 0x7fffffffffffff00LL, true, 0x100, 0 },
	};
	for (const RangeCase &c : cases) {
		struct file f = {};
		f.f_mode = c.mode;
		loff_t pos = c.pos;
		SCOPED_TRACE(testing::Message() << "pos " << c.pos << " count " << c.count);
		EXPECT_EQ(rw_verify_area(0, &f, c.has_pos ? &pos : nullptr, c.count), c.err);
	}
}

// The descriptor engine on a private table of the calling task.
class Fds : public ::testing::Test {
protected:
	struct files_struct *saved = nullptr;
	unsigned long saved_nofile = 0;

	static void SetUpTestSuite() { vfs_files_init_once(); }
	void SetUp() override
	{
		saved = current->files;
		saved_nofile = current->signal->rlim[7].rlim_cur;
		struct files_struct *f = dup_fd(&init_files, nullptr);
		ASSERT_FALSE(IS_ERR(f));
		current->files = f;
	}
	void TearDown() override
	{
		exit_files(current);
		current->files = saved;
		current->signal->rlim[7].rlim_cur = saved_nofile;
		settle();
	}
	static void settle()
	{
		task_work_run();
		flush_delayed_fput();
		rcu_barrier();
	}
	static struct file *new_file()
	{
		struct file *f = alloc_empty_file(0, current_cred());
		EXPECT_FALSE(IS_ERR(f));
		return f;
	}
	static unsigned int table_size() { return current->files->fdt->max_fds; }
};

TEST_F(Fds, LowestFreeAndGrowth)
{
	for (int i = 0; i < 32; i++) {
		int fd = get_unused_fd_flags(0);
		ASSERT_EQ(fd, i);
		fd_install(fd, new_file());
	}
	EXPECT_EQ(table_size(), 32u);
	int fd = get_unused_fd_flags(0);
	ASSERT_EQ(fd, 32);
	fd_install(fd, new_file());
	EXPECT_EQ(table_size(), 64u);
	EXPECT_EQ(sys_dup2(3, 100), 100);
	EXPECT_EQ(table_size(), 128u);
	EXPECT_EQ(close_fd(5), 0);
	EXPECT_EQ(get_unused_fd_flags(0), 5);
	put_unused_fd(5);
	EXPECT_EQ(close_fd(5), -EBADF);
}

TEST_F(Fds, LimitsAndDupRules)
{
	current->signal->rlim[7].rlim_cur = 64;
	for (int i = 0; i < 64; i++) {
		int fd = get_unused_fd_flags(0);
		ASSERT_EQ(fd, i);
		fd_install(fd, new_file());
	}
	EXPECT_EQ(get_unused_fd_flags(0), -EMFILE);
	EXPECT_EQ(sys_dup2(1, 64), -EBADF);
	EXPECT_EQ(sys_dup2(7, 7), 7);
	EXPECT_EQ(close_fd(7), 0);
	EXPECT_EQ(sys_dup2(7, 7), -EBADF);
	EXPECT_EQ(sys_dup3(1, 1, 0), -EINVAL);
	EXPECT_EQ(sys_dup3(1, 2, 0x800), -EINVAL);
	// Close-on-exec set by dup3 on the new descriptor only; dup2 clears it.
	EXPECT_EQ(sys_dup3(1, 7, 0x80000), 7);
	EXPECT_TRUE(get_close_on_exec(7));
	EXPECT_FALSE(get_close_on_exec(1));
	EXPECT_EQ(sys_dup2(2, 7), 7);
	EXPECT_FALSE(get_close_on_exec(7));
	// A reserved but uninstalled target is busy.
	EXPECT_EQ(close_fd(9), 0);
	ASSERT_EQ(get_unused_fd_flags(0), 9);
	EXPECT_EQ(sys_dup2(1, 9), -EBUSY);
	put_unused_fd(9);
	// Close-range: marking, then closing everything from 3.
	EXPECT_EQ(__close_range(3, ~0u, 0x4), 0);
	EXPECT_TRUE(get_close_on_exec(40));
	EXPECT_EQ(__close_range(5, 4, 0), -EINVAL);
	EXPECT_EQ(__close_range(3, ~0u, 0x8), -EINVAL);
	EXPECT_EQ(__close_range(3, ~0u, 0), 0);
	EXPECT_EQ(get_unused_fd_flags(0), 3);
	put_unused_fd(3);
	do_close_on_exec(current->files);
	EXPECT_NE(fget(2), nullptr);
	fput(current->files->fdt->fd[2]);
}

// Random reserve/install/close/dup2/close-range runs against a set oracle.
TEST_F(Fds, RandomAgainstOracle)
{
	std::mt19937 rng(61);
	std::set<int> reserved, installed;
	auto lowest_free = [&] {
		int i = 0;
		while (reserved.count(i) || installed.count(i))
			i++;
		return i;
	};
	for (int step = 0; step < 4000; step++) {
		int op = (int)(rng() % 10);
		int fd = (int)(rng() % 300);
		if (op < 4) {
			int want = lowest_free();
			int got = get_unused_fd_flags(0);
			ASSERT_EQ(got, want);
			if (rng() % 4)
				reserved.insert(got);
			else {
				fd_install(got, new_file());
				installed.insert(got);
			}
		} else if (op == 4 && !reserved.empty()) {
			int r = *reserved.begin();
			reserved.erase(r);
			fd_install(r, new_file());
			installed.insert(r);
		} else if (op == 5 && !reserved.empty()) {
			int r = *reserved.rbegin();
			reserved.erase(r);
			put_unused_fd(r);
		} else if (op == 6) {
			ASSERT_EQ(close_fd(fd), installed.erase(fd) ? 0 : -EBADF);
		} else if (op == 7 && !installed.empty()) {
			int old = *installed.begin();
			long want = old == fd ? fd : reserved.count(fd) ? -EBUSY : fd;
			ASSERT_EQ(sys_dup2(old, fd), want) << old << "->" << fd;
			if (want == fd)
				installed.insert(fd);
		} else if (op == 8 && rng() % 8 == 0) {
			int to = fd + (int)(rng() % 40);
			ASSERT_EQ(__close_range(fd, to, 0), 0);
			for (auto it = installed.lower_bound(fd); it != installed.end() && *it <= to;)
				it = installed.erase(it);
		} else if (op == 9) {
			struct file *f = fget(fd);
			ASSERT_EQ(f != nullptr, installed.count(fd) == 1);
			if (f)
				fput(f);
		}
		if (step % 256 == 0)
			settle();
	}
	for (int r : reserved)
		put_unused_fd(r);
	EXPECT_GE(table_size(), 256u);
}

// A copy leaves out descriptors reserved by another thread's open.
TEST_F(Fds, CopyFreesReservedSlots)
{
	fd_install(get_unused_fd_flags(0), new_file());
	ASSERT_EQ(get_unused_fd_flags(0), 1);
	fd_install(get_unused_fd_flags(0), new_file());
	struct files_struct *copy = dup_fd(current->files, nullptr);
	ASSERT_FALSE(IS_ERR(copy));
	struct files_struct *mine = current->files;
	current->files = copy;
	EXPECT_EQ(get_unused_fd_flags(0), 1);
	EXPECT_NE(fget_raw(2), nullptr);
	fput(current->files->fdt->fd[2]);
	put_files_struct(copy);
	current->files = mine;
	put_unused_fd(1);
}
} // namespace
