/*
 * The process file system from user space: the listing and lookups of
 * process directories, and this process's stat, status, cmdline, auxv, mem
 * and children files. It mounts /proc if nothing is there yet.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "telvo.h"

static char path[64], text[4096];
static volatile uint32_t target = 0x12345678;

static long read_file(const char *name, char *buf, size_t size)
{
	long fd = sys4(openat, AT_FDCWD, name, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long got = 0, n;
	while (got + 1 < (long)size && (n = sys3(read, fd, buf + got, size - 1 - (size_t)got)) > 0)
		got += n;
	buf[got] = 0;
	sys1(close, fd);
	return got;
}

static const char *own(const char *file)
{
	snprintf(path, sizeof(path), "/proc/%ld/%s", sys0(getpid), file);
	return path;
}

static void listing(void)
{
	static unsigned char records[16384];
	char me[16];
	snprintf(me, sizeof(me), "%ld", sys0(getpid));
	long fd = sys4(openat, AT_FDCWD, "/proc", OF_DIRECTORY, 0);
	int found = 0;
	long n;
	while ((n = sys3(getdents64, fd, records, sizeof(records))) > 0)
		for (long at = 0; at < n;) {
			unsigned len = records[at + 16] | records[at + 17] << 8;
			found |= !strcmp((char *)records + at + 19, me);
			at += len;
		}
	sys1(close, fd);
	CHECK(found, "its own directory is listed");
	static const char *const missing[] = { "/proc/0", "/proc/01", "/proc/99999", "/proc/1x" };
	for (unsigned i = 0; i < 4; i++)
		telvo_check(sys2(access, missing[i], 0) == -ENOENT, "%s: ENOENT", missing[i]);
	snprintf(path, sizeof(path), "/proc/0%ld", sys0(getpid));
	CHECK_EQ(sys2(access, path, 0), -ENOENT, "a leading zero is no process");
}

static void stat_and_status(void)
{
	CHECK(read_file(own("stat"), text, sizeof(text)) > 0, "read stat");
	char want[64];
	snprintf(want, sizeof(want), "%ld (procfs) R %ld ", sys0(getpid), sys0(getppid));
	CHECK(!strncmp(text, want, strlen(want)), "stat starts with pid, name, R and the parent: %.40s", text);

	CHECK(read_file(own("status"), text, sizeof(text)) > 0, "read status");
	static const char *const lines[] = { "Name:\tprocfs\n", "State:\tR (running)\n", "Uid:\t0\t0\t0\t0\n",
					     "Gid:\t0\t0\t0\t0\n" };
	for (unsigned i = 0; i < 4; i++)
		telvo_check(strstr(text, lines[i]) != 0, "status has %.*s", (int)strlen(lines[i]) - 1, lines[i]);
	snprintf(want, sizeof(want), "\nPid:\t%ld\n", sys0(getpid));
	CHECK(strstr(text, want), "status has its Pid");
	snprintf(want, sizeof(want), "\nPPid:\t%ld\n", sys0(getppid));
	CHECK(strstr(text, want), "status has its PPid");
	CHECK(!strncmp(text, "Name:", 5), "Name comes first");
	CHECK_EQ(sys2(chmod, own("status"), 0777), -EPERM, "chmod of status: EPERM");
}

static void memory_files(int argc, char **argv)
{
	long n = read_file(own("cmdline"), text, sizeof(text));
	long want = 0;
	for (int i = 0; i < argc; i++)
		want += (long)strlen(argv[i]) + 1;
	CHECK(n == want && !memcmp(text, argv[0], (size_t)n), "cmdline is argv joined by NUL bytes");

	n = read_file(own("auxv"), text, sizeof(text));
	const uint32_t *a = (const uint32_t *)text;
	CHECK(n > 0 && n % 8 == 0 && a[n / 4 - 2] == 0 && a[n / 4 - 1] == 0, "auxv: pairs ending in a zero pair");
	CHECK(n > 0 && !memcmp(text, telvo_start.auxv, (size_t)n), "auxv is what the program was given");

	long fd = sys4(openat, AT_FDCWD, own("mem"), O_RDWR, 0);
	CHECK(fd >= 0, "open mem");
	uint32_t v = 0;
	CHECK_EQ(telvo_syscall(__NR_pread64, fd, (long)&v, 4, 0, (long)(uintptr_t)&target, 0), 4, "read own memory");
	CHECK_EQ(v, 0x12345678, "the value there");
	v = 0xcafe;
	CHECK_EQ(telvo_syscall(__NR_pwrite64, fd, (long)&v, 4, 0, (long)(uintptr_t)&target, 0), 4, "write it");
	CHECK_EQ(target, 0xcafe, "the write landed");
	CHECK_EQ(telvo_syscall(__NR_pread64, fd, (long)&v, 4, 0, 0x1000, 0), -EIO, "an unmapped address: EIO");
	CHECK_EQ(sys3(lseek, fd, 0, 2), -EINVAL, "SEEK_END: EINVAL");
	sys1(close, fd);
}

static void children(void)
{
	long kids[2];
	for (int i = 0; i < 2; i++) {
		kids[i] = sys0(fork);
		if (kids[i] == 0)
			for (;;)
				sys0(pause);
	}
	snprintf(path, sizeof(path), "/proc/%ld/task/%ld/children", sys0(getpid), sys0(getpid));
	CHECK(read_file(path, text, sizeof(text)) > 0, "read children");
	char want[48];
	snprintf(want, sizeof(want), "%ld %ld ", kids[0], kids[1]);
	CHECK(!strcmp(text, want), "both children listed: \"%s\"", text);
	for (int i = 0; i < 2; i++) {
		int status;
		sys2(kill, kids[i], SIGKILL);
		sys4(wait4, kids[i], &status, 0, 0);
	}
	CHECK(read_file(path, text, sizeof(text)) == 0, "none once they are reaped");
}

int main(int argc, char **argv)
{
	if (sys2(access, own("stat"), 0) != 0) {
		sys2(mkdir, "/proc", 0555);
		CHECK_EQ(sys5(mount, "proc", "/proc", "proc", 0, 0), 0, "mount proc on /proc");
	}
	listing();
	stat_and_status();
	memory_files(argc, argv);
	children();
	return telvo_failures();
}
