/*
 * Mounting and unmounting from user space: option data that ends just
 * before an unmapped page, the unmount flags (unknown bits, busy, lazy,
 * two-step expiry), moves below themselves, pivot_root onto the current
 * root, getcwd's answers, a private mount namespace, a character node
 * with no driver and the file-handle refusals.
 */
#include <string.h>
#include "telvo.h"

#define MS_MOVE 0x2000
#define UMNT_DETACH 0x2
#define UMNT_EXPIRE 0x4
#define MODE_CHR 0020000

// A child reports only its own failures.
static int failures_before_fork;

static int run_child(int (*fn)(void))
{
	failures_before_fork = telvo_failures();
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit, fn());
	int status = -1;
	if (sys4(wait4, pid, &status, 0, 0) != pid)
		return -1;
	return status;
}

static void option_data_near_a_hole(void)
{
	char *map = (char *)sys6(mmap2, 0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK((unsigned long)map < 0xfffff000ul, "two pages mapped");
	CHECK_EQ(sys2(munmap, map + 4096, 4096), 0, "the second unmapped");
	char *opts = map + 4096 - 100 - 10;
	memcpy(opts, "mode=0700", 10);
	CHECK_EQ(sys5(mount, "none", "m", "ramfs", 0, opts), 0, "options 100 bytes before a hole");
	CHECK_EQ(sys2(umount, "m", 0), 0, "and unmounted");
	sys2(munmap, map, 4096);
}

static void unmount_flags(void)
{
	CHECK_EQ(sys2(umount, "/no-such-path", 0x10), -EINVAL, "unknown flag before the lookup");
	CHECK_EQ(sys2(umount, "m", 0), -EINVAL, "not a mount");

	CHECK_EQ(sys5(mount, "none", "m", "ramfs", 0, 0), 0, "mount");
	CHECK_EQ(sys1(rmdir, "m"), -EBUSY, "a mount point cannot go");
	CHECK_EQ(sys2(umount, "m", UMNT_EXPIRE | UMNT_DETACH), -EINVAL, "expire with detach");
	CHECK_EQ(sys2(umount, "m", UMNT_EXPIRE), -EAGAIN, "first expire marks");
	CHECK_EQ(sys2(umount, "m", UMNT_EXPIRE), 0, "second expire unmounts");
	CHECK_EQ(sys2(umount, "m", 0), -EINVAL, "nothing left there");

	CHECK_EQ(sys5(mount, "none", "m", "ramfs", 0, 0), 0, "mount again");
	long fd = sys2(open, "m", O_RDONLY);
	CHECK(fd >= 0, "open its root");
	CHECK_EQ(sys2(umount, "m", 0), -EBUSY, "busy while open");
	CHECK_EQ(sys2(umount, "m", UMNT_DETACH), 0, "a lazy unmount goes anyway");
	CHECK_EQ(sys1(fchdir, fd), 0, "the detached root is still usable");
	char buf[64];
	long n = sys2(getcwd, buf, sizeof(buf));
	CHECK(n > 0 && strcmp(buf, "(unreachable)/") == 0, "and unreachable (%s)", n > 0 ? buf : "?");
	CHECK_EQ(sys1(chdir, "/mounts-test"), 0, "back");
	sys1(close, fd);
}

static int pivot_onto_root(void)
{
	CHECK_EQ(sys1(chroot, "m"), 0, "chroot into the mount");
	CHECK_EQ(sys1(chdir, "/"), 0, "and into its root");
	CHECK_EQ(sys2(pivot_root, "/", "/"), -EBUSY, "pivot_root onto the current root");
	return telvo_failures() - failures_before_fork;
}

static void moves_and_pivots(void)
{
	CHECK_EQ(sys5(mount, "none", "m", "ramfs", 0, 0), 0, "mount");
	CHECK_EQ(sys2(mkdir, "m/in", 0755), 0, "a directory inside");
	CHECK_EQ(sys5(mount, "m", "m/in", 0, MS_MOVE, 0), -ELOOP, "move below itself");
	CHECK_EQ(run_child(pivot_onto_root), 0, "pivot_root in a child");
	CHECK_EQ(sys2(umount, "m", 0), 0, "unmount");
}

static int unreachable_after_chroot(void)
{
	char buf[64];
	CHECK_EQ(sys1(chroot, "d"), 0, "chroot below the working directory");
	long n = sys2(getcwd, buf, sizeof(buf));
	CHECK(n > 0 && strcmp(buf, "(unreachable)/mounts-test") == 0, "the cwd is unreachable (%s)",
	      n > 0 ? buf : "?");
	return telvo_failures() - failures_before_fork;
}

static void getcwd_table(void)
{
	char buf[64];

	CHECK_EQ(sys1(chdir, "/"), 0, "into /");
	CHECK_EQ(sys2(getcwd, buf, 1), -ERANGE, "size 1 in /");
	CHECK_EQ(sys2(getcwd, buf, 2), 2, "size 2 in /");
	CHECK(strcmp(buf, "/") == 0, "is /");
	CHECK_EQ(sys1(chdir, "/mounts-test"), 0, "back");
	CHECK_EQ(sys2(getcwd, buf, 12), -ERANGE, "one byte short");
	CHECK_EQ(sys2(getcwd, buf, 13), 13, "exact fit");
	CHECK(strcmp(buf, "/mounts-test") == 0, "is /mounts-test");

	CHECK_EQ(sys2(mkdir, "d", 0755), 0, "mkdir d");
	CHECK_EQ(run_child(unreachable_after_chroot), 0, "chroot in a child");
	CHECK_EQ(sys1(chdir, "d"), 0, "into d");
	CHECK_EQ(sys1(rmdir, "/mounts-test/d"), 0, "remove it");
	CHECK_EQ(sys2(getcwd, buf, sizeof(buf)), -ENOENT, "a removed directory has no name");
	CHECK_EQ(sys1(chdir, "/mounts-test"), 0, "back");
}

static int ready[2], done[2];

static int private_mounts(void)
{
	char c = 0;
	CHECK_EQ(sys1(unshare, CLONE_NEW_MOUNT_NS), 0, "unshare the mount namespace");
	CHECK_EQ(sys5(mount, "none", "m", "ramfs", 0, 0), 0, "mount inside");
	CHECK_EQ(sys2(mkdir, "m/only-here", 0755), 0, "a directory on it");
	sys3(write, ready[1], &c, 1);
	sys3(read, done[0], &c, 1);
	return telvo_failures() - failures_before_fork;
}

static void namespace_isolation(void)
{
	char c;
	CHECK_EQ(sys1(pipe, ready), 0, "pipe");
	CHECK_EQ(sys1(pipe, done), 0, "pipe");
	failures_before_fork = telvo_failures();
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit, private_mounts());
	CHECK_EQ(sys3(read, ready[0], &c, 1), 1, "the child has mounted");
	CHECK_EQ(sys2(access, "m/only-here", 0), -ENOENT, "its mount is invisible here");
	CHECK_EQ(sys2(umount, "m", 0), -EINVAL, "and not a mount here");
	sys3(write, done[1], &c, 1);
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "reaped");
	CHECK_EQ(status, 0, "the child saw its mount");
	for (int i = 0; i < 2; i++) {
		sys1(close, ready[i]);
		sys1(close, done[i]);
	}
}

static void unregistered_char_device(void)
{
	// Major 200 has no driver; the new encoding puts the major in bits 8-19.
	CHECK_EQ(sys3(mknod, "cdev", MODE_CHR | 0600, 200 << 8), 0, "mknod");
	CHECK_EQ(sys2(open, "cdev", O_RDONLY), -ENXIO, "open finds no driver");
	CHECK_EQ(sys1(unlink, "cdev"), 0, "unlink");
}

struct handle {
	unsigned int handle_bytes;
	int handle_type;
	unsigned char f_handle[128];
};

static int open_by_handle_unprivileged(void)
{
	struct handle h = { 8, 1, { 0 } };
	CHECK_EQ(sys1(setuid, 1000), 0, "drop to an unprivileged user");
	CHECK_EQ(sys3(open_by_handle_at, AT_FDCWD, &h, O_RDONLY), -EPERM, "open_by_handle_at needs its capability");
	return telvo_failures() - failures_before_fork;
}

static void file_handles(void)
{
	struct handle h = { 128, 0, { 0 } };
	int mnt_id = -1;

	CHECK_EQ(sys5(name_to_handle_at, AT_FDCWD, "m", &h, &mnt_id, 0x100), -EINVAL, "unknown flag");
	CHECK_EQ(sys5(mount, "none", "m", "ramfs", 0, 0), 0, "mount ramfs");
	CHECK_EQ(sys5(name_to_handle_at, AT_FDCWD, "m", &h, &mnt_id, 0), -EOPNOTSUPP, "ramfs makes no handles");
	CHECK_EQ(sys2(umount, "m", 0), 0, "unmount");
	CHECK_EQ(run_child(open_by_handle_unprivileged), 0, "in a child");
}

int main(void)
{
	sys2(mkdir, "/mounts-test", 0755);
	CHECK_EQ(sys1(chdir, "/mounts-test"), 0, "into a fresh directory");
	CHECK_EQ(sys2(mkdir, "m", 0755), 0, "mkdir m");
	option_data_near_a_hole();
	unmount_flags();
	moves_and_pivots();
	getcwd_table();
	namespace_isolation();
	unregistered_char_device();
	file_handles();
	CHECK_EQ(sys1(rmdir, "m"), 0, "m is free again");
	CHECK_EQ(sys1(chdir, "/"), 0, "out again");
	CHECK_EQ(sys1(rmdir, "/mounts-test"), 0, "and it is empty");
	return telvo_failures();
}
