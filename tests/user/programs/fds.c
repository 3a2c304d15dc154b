/*
 * Descriptors and plain file I/O from user space: the error table of read,
 * write and their vector and positioned forms, the duplication calls, the
 * open flag rules (also on a read-only mount), extended-open record sizes
 * and the descriptor and file-size limits.
 */
#include <string.h>
#include "telvo.h"

#define SIG_IGN_HANDLER ((void *)1)
#define TOP 0xbf000000ul
/* What user space asks for as a temporary file. */
#define TMPFILE (OF_TMPFILE | OF_DIRECTORY)

struct iov {
	void *base;
	size_t len;
};

struct rlim64 {
	uint64_t cur, max;
};

struct kaction {
	void *handler;
	unsigned long flags;
	void *restorer;
	uint32_t mask[2];
};

struct how {
	uint64_t flags, mode, resolve;
	uint64_t tail[512];
};

static char buf[8192];

static long open_file(const char *path, long flags)
{
	return sys4(openat, AT_FDCWD, path, flags, 0644);
}

static long pread64(long fd, void *p, size_t n, int64_t pos)
{
	return telvo_syscall(__NR_pread64, fd, (long)p, (long)n, 0, (long)(uint32_t)pos,
			     (long)(uint32_t)((uint64_t)pos >> 32));
}

static void bad_descriptors(void)
{
	sys1(close, open_file("/fds-test", O_RDWR | OF_CREAT));
	long path = open_file("/fds-test", OF_PATH);
	CHECK(path >= 0, "a path-only descriptor");
	long closed = open_file("/fds-test", O_RDWR | OF_CREAT | OF_TRUNC);
	sys1(close, closed);
	static const struct {
		long fd;
		const char *what;
	} rows[] = { { -1, "-1" }, { 1000000, "1000000" }, { 0, "a closed one" }, { 0, "a path-only one" } };

	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long fd = i == 2 ? closed : i == 3 ? path : rows[i].fd;
		telvo_check(sys3(read, fd, buf, 1) == -EBADF, "read on descriptor %s: EBADF", rows[i].what);
		telvo_check(sys3(write, fd, buf, 1) == -EBADF, "write on descriptor %s: EBADF", rows[i].what);
	}
	CHECK_EQ(sys1(close, closed), -EBADF, "close of a closed descriptor");
	sys1(close, path);
}

static void bad_buffers(void)
{
	long fd = open_file("/fds-test", O_RDWR | OF_CREAT | OF_TRUNC);
	CHECK_EQ(sys3(write, fd, buf, sizeof(buf)), (long)sizeof(buf), "8 KiB written");
	static const struct {
		unsigned long addr;
		size_t len;
		const char *what;
	} rows[] = { { 0, 16, "NULL" }, { 0xc0000000ul, 16, "kernel address" }, { TOP - 8, 16, "straddling the top" } };

	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		telvo_check(pread64(fd, (void *)rows[i].addr, rows[i].len, 0) == -EFAULT, "read into %s: EFAULT",
			    rows[i].what);
		telvo_check(sys3(write, fd, rows[i].addr, rows[i].len) == -EFAULT, "write from %s: EFAULT",
			    rows[i].what);
	}
	/*
	 * A buffer running into an unmapped page takes bytes before it: the
	 * copy stores in blocks, so not necessarily every one of them.
	 */
	char *two = (char *)sys5(mmap2, 0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
	CHECK(!((unsigned long)two > -4096ul), "two pages mapped");
	CHECK_EQ(sys2(munmap, two + 4096, 4096), 0, "second page unmapped");
	long got = pread64(fd, two + 4096 - 10, 100, 0);
	telvo_check(got > 0 && got <= 10, "read stops at the hole (got %ld)", got);
	sys2(munmap, two, 4096);

	CHECK_EQ(sys3(read, fd, buf, 0x80000000ul), -EINVAL, "count 0x80000000: EINVAL");
	CHECK_EQ(pread64(fd, buf, 1, -1), -EINVAL, "pread64 at -1: EINVAL");
	struct iov one = { buf, 1 };
	CHECK_EQ(telvo_syscall(__NR_preadv2, fd, (long)&one, 1, 0, 0, 0x20), -EOPNOTSUPP, "preadv2 flag 0x20");
	CHECK_EQ(telvo_syscall(__NR_preadv2, fd, (long)&one, 1, 0, 0, 0), 1, "preadv2 without flags");
	static struct iov many[1025];
	for (unsigned i = 0; i < 1025; i++)
		many[i] = (struct iov){ buf, 1 };
	CHECK_EQ(sys3(readv, fd, many, 1025), -EINVAL, "1025 vectors: EINVAL");
	CHECK_EQ(sys3(lseek, fd, 0, 0), 0, "rewind");
	CHECK_EQ(sys3(readv, fd, many, 1024), 1024, "1024 vectors");
	sys1(close, fd);
}

static void duplicates(void)
{
	long fd = open_file("/fds-test", O_RDONLY);
	long low = sys1(dup, fd);
	CHECK(low > fd, "dup gives a new descriptor");
	sys1(close, low);
	CHECK_EQ(sys1(dup, fd), low, "dup takes the lowest free number");
	CHECK_EQ(sys2(dup2, fd, fd), fd, "dup2 onto itself returns it");
	CHECK_EQ(sys2(dup2, 999, 999), -EBADF, "dup2 of a closed descriptor onto itself");
	CHECK_EQ(sys3(dup3, fd, fd, 0), -EINVAL, "dup3 onto itself");
	CHECK_EQ(sys3(dup3, fd, 50, 0x1), -EINVAL, "dup3 with a flag other than close-on-exec");
	CHECK_EQ(sys3(dup3, fd, 50, OF_CLOEXEC), 50, "dup3 close-on-exec");
	CHECK_EQ(sys3(fcntl, 50, F_GETFD, 0), FD_CLOEXEC, "the copy is close-on-exec");
	CHECK_EQ(sys2(dup2, fd, 50), 50, "dup2 over an open descriptor");
	CHECK_EQ(sys3(fcntl, 50, F_GETFD, 0), 0, "dup2 clears close-on-exec");
	CHECK_EQ(sys2(dup2, fd, 0x7fffffff), -EBADF, "dup2 beyond the limit");
	CHECK_EQ(sys3(read, 50, buf, 4), 4, "the copy reads");
	CHECK_EQ(sys3(lseek, fd, 0, 1), 4, "and shares the position");
	sys1(close, 50);
	sys1(close, low);
	sys1(close, fd);
}

static void open_rules(void)
{
	sys1(unlink, "/fds-dangling");
	CHECK_EQ(sys2(symlink, "/fds-nowhere", "/fds-dangling"), 0, "a dangling link");
	static const struct {
		const char *path;
		long flags;
		long err;
		const char *what;
	} rows[] = {
		{ "/fds-test", OF_CREAT | OF_EXCL | O_RDWR, -EEXIST, "exclusive create of an existing file" },
		{ "/fds-dangling", OF_CREAT | OF_EXCL | O_RDWR, -EEXIST, "exclusive create through a dangling link" },
		{ "/fds-new/", OF_CREAT | O_RDWR, -EISDIR, "create with a trailing slash" },
		{ "/fds-test", OF_DIRECTORY, -ENOTDIR, "a file opened as a directory" },
		{ "/fds-test/", O_RDONLY, -ENOTDIR, "a file with a trailing slash" },
		{ "/fds-dangling", OF_NOFOLLOW, -ELOOP, "no-follow of a link" },
		{ "/", TMPFILE | O_RDONLY, -EINVAL, "a temporary file without write access" },
		{ "/", OF_TMPFILE | O_RDWR, -EINVAL, "the temporary bit without the directory bit" },
		{ "/", O_RDWR, -EISDIR, "a directory opened for writing" },
		{ "/fds-missing", O_RDONLY, -ENOENT, "a missing file" },
	};

	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long got = open_file(rows[i].path, rows[i].flags);
		telvo_check(got == rows[i].err, "%s: %ld (got %ld)", rows[i].what, rows[i].err, got);
		if (got >= 0)
			sys1(close, got);
	}
	CHECK_EQ(open_file("/fds-nowhere", O_RDONLY), -ENOENT, "the exclusive create made nothing");
	long fd = open_file("/fds-test", O_RDWR | OF_TRUNC | 0x40000000);
	CHECK(fd >= 0, "open drops unknown flags");
	CHECK_EQ(sys3(lseek, fd, 0, 2), 0, "truncated");
	sys1(close, fd);
	sys1(unlink, "/fds-dangling");
}

/* A read-only view: existing names still open and report EEXIST, new ones EROFS. */
static void read_only_mount(void)
{
	sys2(mkdir, "/fds-rw", 0755);
	sys2(mkdir, "/fds-ro", 0755);
	sys1(close, open_file("/fds-rw/f", O_RDWR | OF_CREAT));
	sys2(mkdir, "/fds-rw/d", 0755);
	/* TODO: unmount the view at the end once unmounting exists; until then it stays. */
	if (sys2(access, "/fds-ro/f", 0) != 0) {
		CHECK_EQ(sys5(mount, "/fds-rw", "/fds-ro", 0, MSF_BIND, 0), 0, "bind a directory");
		CHECK_EQ(sys5(mount, 0, "/fds-ro", 0, MSF_REMOUNT | MSF_BIND | MSF_RDONLY, 0), 0,
			 "make the view read-only");
	}
	long fd = open_file("/fds-ro/f", OF_CREAT | O_RDONLY);
	CHECK(fd >= 0, "create of an existing file opens it for reading");
	sys1(close, fd);
	struct {
		const char *what;
		long got, want;
	} rows[] = {
		{ "create of a new file", open_file("/fds-ro/g", OF_CREAT | O_RDONLY), -EROFS },
		{ "open for writing", open_file("/fds-ro/f", O_WRONLY), -EROFS },
		{ "truncate on open", open_file("/fds-ro/f", O_RDONLY | OF_TRUNC), -EROFS },
		{ "exclusive create of an existing file", open_file("/fds-ro/f", OF_CREAT | OF_EXCL | O_RDONLY), -EEXIST },
		{ "mkdir of an existing name", sys2(mkdir, "/fds-ro/d", 0755), -EEXIST },
		{ "mkdir of a new name", sys2(mkdir, "/fds-ro/e", 0755), -EROFS },
		{ "unlink", sys1(unlink, "/fds-ro/f"), -EROFS },
		{ "truncate", sys2(truncate, "/fds-ro/f", 0), -EROFS },
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		telvo_check(rows[i].got == rows[i].want, "read-only: %s: %ld (got %ld)", rows[i].what, rows[i].want,
			    rows[i].got);
		if (rows[i].got >= 0)
			sys1(close, rows[i].got);
	}
}

static void extended_open(void)
{
	static struct how how;
	static const struct {
		size_t size;
		int dirty_tail;
		long err;
	} rows[] = { { 16, 0, -EINVAL }, { 24, 0, 0 }, { 32, 0, 0 }, { 32, 1, -E2BIG }, { 4097, 0, -E2BIG } };

	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		memset(&how, 0, sizeof(how));
		how.tail[0] = rows[i].dirty_tail;
		long got = sys4(openat2, AT_FDCWD, "/fds-test", &how, rows[i].size);
		telvo_check(rows[i].err ? got == rows[i].err : got >= 0, "openat2 record of %u bytes%s: %ld (got %ld)",
			    (unsigned)rows[i].size, rows[i].dirty_tail ? " with a non-zero tail" : "", rows[i].err, got);
		if (got >= 0)
			sys1(close, got);
	}
	memset(&how, 0, sizeof(how));
	how.flags = 0x40000000;
	CHECK_EQ(sys4(openat2, AT_FDCWD, "/fds-test", &how, 24), -EINVAL, "openat2 refuses unknown flags");
	how.flags = 0;
	how.mode = 0644;
	CHECK_EQ(sys4(openat2, AT_FDCWD, "/fds-test", &how, 24), -EINVAL, "openat2 mode without create");
	how.mode = 0;
	how.resolve = RESOLVE_BENEATH | RESOLVE_IN_ROOT;
	CHECK_EQ(sys4(openat2, AT_FDCWD, "/fds-test", &how, 24), -EINVAL, "openat2 beneath and in-root");
	how.resolve = RESOLVE_CACHED;
	how.flags = OF_CREAT | O_RDWR;
	CHECK_EQ(sys4(openat2, AT_FDCWD, "/fds-test", &how, 24), -EAGAIN, "openat2 cached-only with create");
}

/* A temporary file can be given a name, unless it was made exclusive. */
static void temporary_files(void)
{
	static const struct {
		long flags, want;
		const char *what;
	} rows[] = { { 0, 0, "a temporary file is linkable" },
		     { OF_EXCL, -ENOENT, "an exclusive temporary file is not" } };
	for (unsigned i = 0; i < 2; i++) {
		long fd = open_file("/", TMPFILE | O_RDWR | rows[i].flags);
		telvo_check(fd >= 0, "a temporary file (got %ld)", fd);
		CHECK_EQ(sys3(write, fd, "tmp", 3), 3, "written");
		long got = sys5(linkat, fd, "", AT_FDCWD, "/fds-tmp", AT_EMPTY_PATH);
		telvo_check(got == rows[i].want, "%s (%ld, got %ld)", rows[i].what, rows[i].want, got);
		sys1(close, fd);
		if (got == 0) {
			char back[4] = "";
			fd = open_file("/fds-tmp", O_RDONLY);
			CHECK(sys3(read, fd, back, 4) == 3 && !memcmp(back, "tmp", 3), "its data under the name");
			sys1(close, fd);
			sys1(unlink, "/fds-tmp");
		}
	}
}

static void limits(void)
{
	long pid = sys0(fork);
	if (pid == 0) {
		struct rlim64 lim = { 64, 64 };
		CHECK_EQ(sys4(prlimit64, 0, RLIMIT_NOFILE, &lim, 0), 0, "descriptor limit 64");
		long fd;
		while ((fd = open_file("/fds-test", O_RDONLY)) >= 0 && fd < 64)
			;
		CHECK_EQ(fd, -EMFILE, "the 65th descriptor: EMFILE");
		CHECK_EQ(sys2(dup2, 0, 64), -EBADF, "dup2 onto 64: EBADF");
		CHECK_EQ(sys2(dup2, 0, 63), 63, "dup2 onto 63");

		for (fd = 3; fd < 64; fd++)
			sys1(close, fd);
		struct kaction ign = { SIG_IGN_HANDLER, 0, 0, { 0, 0 } };
		CHECK_EQ(sys4(rt_sigaction, SIGXFSZ, &ign, 0, 8), 0, "ignore SIGXFSZ");
		lim = (struct rlim64){ 100, 100 };
		CHECK_EQ(sys4(prlimit64, 0, RLIMIT_FSIZE, &lim, 0), 0, "file-size limit 100");
		fd = open_file("/fds-test", O_RDWR | OF_TRUNC);
		CHECK_EQ(sys3(write, fd, buf, 150), 100, "a write is cut at the limit");
		CHECK_EQ(sys3(write, fd, buf, 1), -EFBIG, "a write at the limit: EFBIG");
		ign.handler = 0;
		sys4(rt_sigaction, SIGXFSZ, &ign, 0, 8);
		sys3(write, fd, buf, 1);
		telvo_note("still running after a write past the limit");
		sys1(exit_group, 100 + telvo_failures());
	}
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "reap the child");
	CHECK_EQ(status, SIGXFSZ, "the child died of SIGXFSZ with its checks passed");
}

int main(void)
{
	bad_descriptors();
	bad_buffers();
	duplicates();
	open_rules();
	extended_open();
	temporary_files();
	read_only_mount();
	limits();
	sys1(unlink, "/fds-test");
	return telvo_failures();
}
