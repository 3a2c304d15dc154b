/*
 * Inspecting files from user space: the stat family agreeing on what the
 * program set, the old layout's overflow, statx and statfs64 argument
 * rules, getdents64 records and positions, readlink, the argument errors
 * of fchdir, access, truncate and fallocate, and a directory without search
 * permission.
 */
#include <string.h>
#include "telvo.h"

#define SYNC_TYPE 0x6000
#define NOFOLLOW 0x100

static unsigned char st[256];

static uint32_t u32at(const void *p, unsigned off)
{
	uint32_t v;
	memcpy(&v, (const char *)p + off, 4);
	return v;
}

static uint64_t u64at(const void *p, unsigned off)
{
	uint64_t v;
	memcpy(&v, (const char *)p + off, 8);
	return v;
}

/* Mode, link count, size and modification time as each call reports them. */
struct view {
	uint32_t mode, nlink, mtime;
	uint64_t size;
};

static int view_of(int how, const char *path, long fd, struct view *v)
{
	long r;
	memset(st, 0xa5, sizeof(st));
	switch (how) {
	case 0: /* stat: 16-bit mode and count */
		r = sys2(newstat, path, st);
		*v = (struct view){ u32at(st, 8) & 0xffff, u32at(st, 8) >> 16, u32at(st, 40), u32at(st, 20) };
		break;
	case 1:
		r = sys2(newlstat, path, st);
		*v = (struct view){ u32at(st, 8) & 0xffff, u32at(st, 8) >> 16, u32at(st, 40), u32at(st, 20) };
		break;
	case 2:
		r = sys2(fstat64, fd, st);
		*v = (struct view){ u32at(st, 16), u32at(st, 20), u32at(st, 80), u64at(st, 48) };
		break;
	case 3:
		r = sys4(fstatat64, AT_FDCWD, path, st, 0);
		*v = (struct view){ u32at(st, 16), u32at(st, 20), u32at(st, 80), u64at(st, 48) };
		break;
	default:
		r = sys5(statx, AT_FDCWD, path, 0, 0x7ff, st);
		*v = (struct view){ u32at(st, 28) & 0xffff, u32at(st, 16), (uint32_t)u64at(st, 112), u64at(st, 40) };
		break;
	}
	return (int)r;
}

static void agreement(void)
{
	static const char *const names[] = { "stat", "lstat", "fstat64", "fstatat64", "statx" };
	struct {
		int32_t sec, nsec;
	} times[2] = { { 100, 0 }, { 123456, 0 } };
	long fd = sys4(openat, AT_FDCWD, "f", O_RDWR | OF_CREAT | OF_TRUNC, 0644);

	CHECK_EQ(sys3(write, fd, "0123456789", 10), 10, "ten bytes");
	CHECK_EQ(sys2(chmod, "f", 0604), 0, "chmod 604");
	CHECK_EQ(sys2(link, "f", "g"), 0, "a second link");
	CHECK_EQ(sys4(utimensat_time32, AT_FDCWD, "f", times, 0), 0, "set the times");
	for (int how = 0; how < 5; how++) {
		struct view v;
		int r = view_of(how, "f", fd, &v);
		telvo_check(r == 0 && v.mode == (0100000 | 0604) && v.nlink == 2 && v.size == 10 && v.mtime == 123456,
			    "%s: r %d mode %#o links %u size %u mtime %u", names[how], r, (unsigned)v.mode,
			    (unsigned)v.nlink, (unsigned)v.size, (unsigned)v.mtime);
	}
	CHECK_EQ(u32at(st, 0) & 0x7ff, 0x7ff, "statx reports the basic fields");
	CHECK_EQ(sys2(symlink, "f", "l"), 0, "a link to it");
	struct view v;
	CHECK(view_of(1, "l", 0, &v) == 0 && (v.mode & 0170000) == 0120000 && v.size == 1, "lstat sees the link");
	CHECK(view_of(0, "l", 0, &v) == 0 && v.size == 10, "stat follows it");
	CHECK(sys4(fstatat64, AT_FDCWD, "l", st, NOFOLLOW) == 0 && (u32at(st, 16) & 0170000) == 0120000,
	      "fstatat64 without following");

	/* A sparse file of 2 GiB no longer fits the old layout. */
	CHECK_EQ(telvo_syscall(__NR_ftruncate64, fd, 0, 0, 0, 0, 0), 0, "ftruncate64 to 0");
	CHECK_EQ(telvo_syscall(__NR_ftruncate64, fd, 0, (long)0x80000000ul, 0, 0, 0), 0, "ftruncate64 to 2 GiB");
	CHECK_EQ(sys2(newstat, "f", st), -EOVERFLOW, "stat of 2 GiB: EOVERFLOW");
	CHECK(sys2(stat64, "f", st) == 0 && u64at(st, 48) == 0x80000000ull, "stat64 of 2 GiB");
	CHECK_EQ(telvo_syscall(__NR_ftruncate64, fd, 0, 0, 0, 0, 0), 0, "and back to 0");
	sys1(close, fd);

	CHECK_EQ(sys5(statx, AT_FDCWD, "f", SYNC_TYPE, 0x7ff, st), -EINVAL, "statx flags 0x6000");
	CHECK_EQ(sys5(statx, AT_FDCWD, "f", 0, 0x80000000u, st), -EINVAL, "statx mask 0x80000000");
	CHECK_EQ(sys5(statx, AT_FDCWD, "f", 0x1, 0x7ff, st), -EINVAL, "statx unknown flag");
	CHECK_EQ(sys3(statfs64_wrapper, "/", 88, st), 0, "statfs64 with 88 bytes");
	CHECK_EQ(u32at(st, 4), 4096, "block size 4096");
	CHECK_EQ(u32at(st, 56), 255, "name length 255");
	CHECK_EQ(sys3(statfs64_wrapper, "/", 80, st), -EINVAL, "statfs64 with 80 bytes");
	sys1(unlink, "g");
	sys1(unlink, "l");
}

static void records(void)
{
	static unsigned char big[4096];
	CHECK_EQ(sys2(mkdir, "d", 0755), 0, "a directory");
	long fd = sys4(openat, AT_FDCWD, "d/x", O_RDWR | OF_CREAT, 0644);
	sys1(close, fd);
	fd = sys4(openat, AT_FDCWD, "d", OF_DIRECTORY, 0);

	CHECK_EQ(sys3(getdents64, fd, big, 23), -EINVAL, "a buffer smaller than the first record");
	long all = sys3(getdents64, fd, big, 72);
	CHECK_EQ(all, 72, "three 24-byte records fit exactly");
	CHECK_EQ(sys3(getdents64, fd, big + 100, 72), 0, "then the end");
	const char *names[3];
	int64_t offs[3];
	unsigned n = 0;
	for (long at = 0; at < all && n < 3; n++) {
		names[n] = (const char *)big + at + 19;
		offs[n] = (int64_t)u64at(big, (unsigned)at + 8);
		telvo_check(u32at(big, (unsigned)at + 16) % 65536 == 24, "record %u is 24 bytes", n);
		at += 24;
	}
	CHECK(!strcmp(names[0], ".") && !strcmp(names[1], "..") && !strcmp(names[2], "x"), "., .. and x");
	CHECK_EQ(big[18 + 48], 8, "x is a regular file");
	CHECK_EQ(big[18], 4, ". is a directory");
	static unsigned char again[100];
	CHECK_EQ(sys3(lseek, fd, (long)offs[0], 0), (long)offs[0], "seek to the first record's offset");
	CHECK_EQ(sys3(getdents64, fd, again, sizeof(again)), 48, "two records follow");
	CHECK(!strcmp((char *)again + 19, ".."), "starting with ..");
	CHECK_EQ(sys3(lseek, fd, (long)offs[1], 0), (long)offs[1], "seek to the second record's offset");
	CHECK(sys3(getdents64, fd, again, sizeof(again)) == 24 && !strcmp((char *)again + 19, "x"), "x follows");

	sys1(unlink, "d/x");
	CHECK_EQ(sys1(rmdir, "d"), 0, "remove the open directory");
	CHECK_EQ(sys3(lseek, fd, 0, 0), 0, "rewind");
	CHECK_EQ(sys3(getdents64, fd, big, sizeof(big)), -ENOENT, "a removed directory: ENOENT");
	sys1(close, fd);
}

static void errors(void)
{
	char out[8] = "#######";
	CHECK_EQ(sys2(symlink, "abcdef", "l"), 0, "a link");
	CHECK_EQ(sys3(readlink, "l", out, 0), -EINVAL, "readlink size 0");
	CHECK_EQ(sys3(readlink, "l", out, 3), 3, "readlink into 3 bytes");
	CHECK(!memcmp(out, "abc#", 4), "abc, and no NUL added");
	CHECK_EQ(sys3(readlink, "", out, 3), -ENOENT, "readlink of an empty path");
	long fd = sys4(openat, AT_FDCWD, "f", O_RDONLY, 0);
	CHECK_EQ(sys3(readlink, "f", out, 3), -EINVAL, "readlink of a file");
	CHECK_EQ(sys1(fchdir, fd), -ENOTDIR, "fchdir on a file");
	CHECK_EQ(sys2(access, "f", 8), -EINVAL, "access mode 8");
	CHECK_EQ(sys2(truncate, "/", 0), -EISDIR, "truncate of a directory");
	CHECK_EQ(sys2(truncate, "f", -1), -EINVAL, "truncate to -1");
	CHECK_EQ(sys2(ftruncate, fd, 0), -EINVAL, "ftruncate on a read-only descriptor");
	sys1(close, fd);
	fd = sys4(openat, AT_FDCWD, "f", O_RDWR, 0);
	CHECK_EQ(telvo_syscall(__NR_fallocate, fd, 0x02, 0, 0, 100, 0), -EOPNOTSUPP, "fallocate mode 0x02");
	CHECK_EQ(telvo_syscall(__NR_fallocate, fd, 0x09, 0, 0, 100, 0), -EINVAL, "fallocate mode 0x09");
	CHECK_EQ(telvo_syscall(__NR_fallocate, fd, 0, 0, 0, 0, 0), -EINVAL, "fallocate length 0");
	sys1(close, fd);
	sys1(unlink, "l");
	sys1(unlink, "f");
}

/* Without the capabilities that override permissions, as any other user. */
static void without_override(void)
{
	struct {
		uint32_t version;
		int pid;
	} h = { 0x20080522, 0 };
	uint32_t d[6];
	CHECK_EQ(sys2(mkdir, "closed", 0600), 0, "a directory without search permission");
	long pid = sys0(fork);
	if (pid == 0) {
		sys2(capget, &h, d);
		d[0] &= ~0x6u; /* CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH */
		long set = sys2(capset, &h, d);
		sys1(exit_group, set ? 100 : -sys1(chdir, "closed"));
	}
	int status = -1;
	sys4(wait4, pid, &status, 0, 0);
	CHECK_EQ(status, EACCES << 8, "chdir into it: EACCES");
	CHECK_EQ(sys1(chdir, "closed"), 0, "with the override it works");
	sys1(chdir, "..");
	sys1(rmdir, "closed");
}

int main(void)
{
	sys2(mkdir, "/stat-test", 0755);
	CHECK_EQ(sys1(chdir, "/stat-test"), 0, "into a fresh directory");
	agreement();
	records();
	errors();
	without_override();
	sys1(chdir, "/");
	CHECK_EQ(sys1(rmdir, "/stat-test"), 0, "nothing left behind");
	return telvo_failures();
}
