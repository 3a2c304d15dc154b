/*
 * The directory-changing calls from user space: the error table of mkdir,
 * mknod, rmdir, unlink and rename, seeking past 2 GiB with the split and
 * plain calls, and utimensat's argument rules.
 */
#include <string.h>
#include "telvo.h"

#define MODE_REG 0100000
#define REMOVE_DIR 0x200
#define OMIT ((1l << 30) - 2)

struct ts32 {
	int32_t sec, nsec;
};

static void error_table(void)
{
	CHECK_EQ(sys2(mkdir, "a/", 0755), 0, "mkdir a/");
	CHECK_EQ(sys2(mkdir, "a/b", 0755), 0, "mkdir a/b");
	long fd = sys4(openat, AT_FDCWD, "file", O_RDWR | OF_CREAT, 0644);
	CHECK(fd >= 0, "a file");
	sys1(close, fd);
	CHECK_EQ(sys4(mknodat, AT_FDCWD, "c", MODE_REG | 0644, 0), 0, "mknod of a regular file");
	struct {
		const char *what;
		long got, want;
	} rows[] = {
		{ "mknod b/", sys4(mknodat, AT_FDCWD, "b/", MODE_REG | 0644, 0), -ENOENT },
		{ "mkdir of an existing name", sys2(mkdir, "file", 0755), -EEXIST },
		{ "rmdir .", sys1(rmdir, "."), -EINVAL },
		{ "rmdir a/.", sys1(rmdir, "a/."), -EINVAL },
		{ "rmdir a/..", sys1(rmdir, "a/.."), -ENOTEMPTY },
		{ "rmdir /", sys1(rmdir, "/"), -EBUSY },
		{ "rmdir of a non-empty directory", sys1(rmdir, "a"), -ENOTEMPTY },
		{ "rmdir of a file", sys1(rmdir, "file"), -ENOTDIR },
		{ "unlink of a directory", sys1(unlink, "a"), -EISDIR },
		{ "unlink file/", sys1(unlink, "file/"), -ENOTDIR },
		{ "rename a a/b/x", sys2(rename, "a", "a/b/x"), -EINVAL },
		{ "rename a/b a", sys2(rename, "a/b", "a"), -ENOTEMPTY },
		{ "rename of a directory over a file", sys2(rename, "a/b", "file"), -ENOTDIR },
		{ "rename of a file over a directory", sys2(rename, "file", "a"), -EISDIR },
		{ "exchange with a missing name",
		  sys5(renameat2, AT_FDCWD, "file", AT_FDCWD, "missing", RENAME_EXCHANGE), -ENOENT },
		{ "no-replace onto an existing name",
		  sys5(renameat2, AT_FDCWD, "file", AT_FDCWD, "c", RENAME_NOREPLACE), -EEXIST },
		{ "exchange and no-replace together",
		  sys5(renameat2, AT_FDCWD, "file", AT_FDCWD, "c", RENAME_NOREPLACE | RENAME_EXCHANGE), -EINVAL },
		{ "unlinkat flag 0x100", sys3(unlinkat, AT_FDCWD, "file", 0x100), -EINVAL },
		{ "link to a directory", sys2(link, "a", "alink"), -EPERM },
		{ "link onto an existing name", sys2(link, "file", "c"), -EEXIST },
		{ "symlink onto an existing name", sys2(symlink, "x", "c"), -EEXIST },
		{ "mkdir under a file", sys2(mkdir, "file/d", 0755), -ENOTDIR },
		{ "mkdir of an empty name", sys2(mkdir, "", 0755), -ENOENT },
	};

	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
		telvo_check(rows[i].got == rows[i].want, "%s: %ld (got %ld)", rows[i].what, rows[i].want, rows[i].got);
	/* Nothing above changed the tree. */
	CHECK_EQ(sys2(access, "a/b", 0), 0, "a/b stays");
	CHECK_EQ(sys2(access, "file", 0), 0, "file stays");
	CHECK_EQ(sys2(access, "c", 0), 0, "c stays");
	CHECK_EQ(sys2(access, "missing", 0), -ENOENT, "no missing name appeared");

	CHECK_EQ(sys5(renameat2, AT_FDCWD, "file", AT_FDCWD, "a", RENAME_EXCHANGE), 0, "exchange a file and a directory");
	CHECK_EQ(sys2(access, "file/b", 0), 0, "the directory is now \"file\"");
	CHECK_EQ(sys2(rename, "file", "a"), -ENOTDIR, "rename of the directory over the file");
	CHECK_EQ(sys5(renameat2, AT_FDCWD, "a", AT_FDCWD, "file", RENAME_EXCHANGE), 0, "exchange them back");
	CHECK_EQ(sys2(access, "a/b", 0), 0, "the directory is \"a\" again");
	CHECK_EQ(sys2(link, "c", "d"), 0, "a hard link");
	CHECK_EQ(sys3(unlinkat, AT_FDCWD, "a/b", REMOVE_DIR), 0, "unlinkat of a directory");
	CHECK_EQ(sys3(unlinkat, AT_FDCWD, "a", REMOVE_DIR), 0, "unlinkat of the emptied parent");
	CHECK_EQ(sys1(unlink, "c"), 0, "unlink c");
	CHECK_EQ(sys1(unlink, "d"), 0, "unlink d");
	CHECK_EQ(sys1(unlink, "file"), 0, "unlink file");
}

static void seeking(void)
{
	long fd = sys4(openat, AT_FDCWD, "big", O_RDWR | OF_CREAT, 0644);
	uint32_t res[2] = { 0, 0 };
	uint64_t three = 3ull << 30;

	CHECK_EQ(sys3(lseek, fd, 100, 0), 100, "lseek to 100");
	CHECK_EQ(sys5(llseek, fd, (long)(three >> 32), (long)(uint32_t)three, res, 0), 0, "_llseek to 3 GiB");
	CHECK(res[0] == (uint32_t)three && res[1] == 0, "_llseek stores 3 GiB");
	CHECK_EQ(sys5(llseek, fd, 0, 0, res, 1), 0, "_llseek SEEK_CUR 0");
	CHECK(res[0] == (uint32_t)three, "_llseek reports 3 GiB");
	CHECK_EQ(sys3(lseek, fd, 0, 0), 0, "back to 0");
	CHECK_EQ(sys5(llseek, fd, (long)(three >> 32), (long)(uint32_t)three, res, 0), 0, "3 GiB again");
	CHECK_EQ(sys3(lseek, fd, 0, 1), -EOVERFLOW, "lseek reporting 3 GiB: EOVERFLOW");
	CHECK_EQ(sys3(lseek, fd, 100, 0), 100, "lseek to 100");
	CHECK_EQ(sys3(lseek, fd, (long)0x7fffffff, 0), 0x7fffffff, "lseek to 2 GiB - 1");
	CHECK_EQ(sys3(lseek, fd, 1, 1), -EOVERFLOW, "one more: EOVERFLOW");
	CHECK_EQ(sys3(lseek, fd, 0, 1), 0x7fffffff, "the position is unchanged");
	CHECK_EQ(sys3(lseek, fd, 0, 5), -EINVAL, "whence 5");
	CHECK_EQ(sys5(llseek, fd, 0, 0, res, 5), -EINVAL, "_llseek whence 5");
	CHECK_EQ(sys3(lseek, fd, -1, 0), -EINVAL, "lseek to -1");
	CHECK_EQ(sys5(llseek, fd, 0, 0, 0xbefffffc, 0), -EFAULT, "_llseek storing past the top");
	sys1(close, fd);
	sys1(unlink, "big");
}

static void times(void)
{
	struct ts32 omit[2] = { { 0, OMIT }, { 0, OMIT } };
	struct ts32 bad[2] = { { 0, 1000000000 }, { 0, 0 } };
	struct ts32 set[2] = { { 1000, 5 }, { 2000, 7 } };

	CHECK_EQ(sys4(utimensat_time32, AT_FDCWD, "missing", omit, 0), 0, "both omitted on a missing file");
	long fd = sys4(openat, AT_FDCWD, "t", O_RDWR | OF_CREAT, 0644);
	sys1(close, fd);
	CHECK_EQ(sys4(utimensat_time32, AT_FDCWD, "t", bad, 0), -EINVAL, "nanoseconds 1000000000");
	CHECK_EQ(sys4(utimensat_time32, AT_FDCWD, "t", set, 0x1), -EINVAL, "an unknown flag");
	CHECK_EQ(sys4(utimensat_time32, AT_FDCWD, "missing", set, 0), -ENOENT, "times of a missing file");
	CHECK_EQ(sys4(utimensat_time32, AT_FDCWD, "t", set, 0), 0, "set both times");
	sys1(unlink, "t");
}

int main(void)
{
	sys2(mkdir, "/dirs-test", 0755);
	CHECK_EQ(sys1(chdir, "/dirs-test"), 0, "into a fresh directory");
	error_table();
	seeking();
	times();
	CHECK_EQ(sys1(chdir, "/"), 0, "out again");
	CHECK_EQ(sys1(rmdir, "/dirs-test"), 0, "and it is empty");
	return telvo_failures();
}
