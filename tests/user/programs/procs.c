/*
 * Making processes and programs from user space: fork and vfork, the clone
 * flag rules, clone3's record, execve's argument limits, a busy text file
 * and a missing argument vector, execveat's program names, the capability
 * calls and unshare. Run with "report" it prints what it was started with.
 */
#include <stdio.h>
#include <string.h>
#include "telvo.h"

#define CAP_V1 0x19980330
#define CAP_V3 0x20080522
#define CAP_SYS_CHROOT 18

struct clone_args {
	uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size,
		cgroup;
	uint64_t tail[2];
};

struct cap_header {
	uint32_t version;
	int pid;
};

struct cap_data {
	uint32_t effective, permitted, inheritable;
};

static volatile int marker;

static int reap(long pid)
{
	int status = -1;
	long r = sys4(wait4, pid, &status, 0, 0);
	return r == pid ? status : (int)r;
}

static void forks(void)
{
	long me = sys0(getpid);
	marker = 0;
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit_group, sys0(getppid) == me && marker == 0 ? 3 : 4);
	marker = 1;
	CHECK(pid > 0 && pid != me, "fork gives the child's id");
	CHECK_EQ(reap(pid), 0x300, "the child has its own copy and the parent's id");

	/* vfork: the parent goes on only once the child left its memory. */
	marker = 0;
	pid = sys0(vfork);
	if (pid == 0) {
		marker = 5;
		sys1(exit_group, 0);
	}
	CHECK_EQ(marker, 5, "after vfork the child ran first, in the same memory");
	CHECK_EQ(reap(pid), 0, "reap the vfork child");
}

static void clone_rules(void)
{
	int tid = 0;
	static const struct {
		unsigned long flags;
		const char *what;
	} rows[] = {
		{ CLONE_SAME_GROUP | SIGCHLD, "a thread without shared handlers" },
		{ CLONE_SHARE_SIGHAND | SIGCHLD, "shared handlers without shared memory" },
		{ CLONE_NEW_MOUNT_NS | CLONE_SHARE_FS | SIGCHLD, "a new mount namespace with a shared root" },
		{ CLONE_NEW_USER_NS | CLONE_SHARE_FS | SIGCHLD, "a new user namespace with a shared root" },
		{ CLONE_RETURN_PIDFD | CLONE_LEGACY_IGNORED | SIGCHLD, "a pidfd with the detached bit" },
		{ CLONE_RETURN_PIDFD | CLONE_SET_PARENT_TID | SIGCHLD, "a pidfd and a parent id at one address" },
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long got = sys5(clone, rows[i].flags, 0, &tid, 0, 0);
		if (got == 0)
			sys1(exit_group, 0);
		telvo_check(got == -EINVAL, "clone %s: EINVAL (got %ld)", rows[i].what, got);
		if (got > 0)
			reap(got);
	}

	/* A plain copy with its id stored at the given place. */
	tid = 0;
	long pid = sys5(clone, CLONE_SET_PARENT_TID | SIGCHLD, 0, &tid, 0, 0);
	if (pid == 0)
		sys1(exit_group, 6);
	CHECK(pid > 0 && tid == pid, "clone stores the child's id for the parent");
	CHECK_EQ(reap(pid), 0x600, "and the child ran");
}

static void clone3_record(void)
{
	static struct clone_args args;
	static const struct {
		size_t size;
		uint64_t flags, exit_signal, tail;
		long want;
		const char *what;
	} rows[] = {
		{ 63, 0, SIGCHLD, 0, -EINVAL, "a record of 63 bytes" },
		{ 4097, 0, SIGCHLD, 0, -E2BIG, "a record of 4097 bytes" },
		{ 104, 0, SIGCHLD, 1, -E2BIG, "a longer record with a non-zero tail" },
		{ 88, 0, 65, 0, -EINVAL, "exit signal 65" },
		{ 88, SIGCHLD, SIGCHLD, 0, -EINVAL, "a signal among the flags" },
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		memset(&args, 0, sizeof(args));
		args.flags = rows[i].flags;
		args.exit_signal = rows[i].exit_signal;
		args.tail[0] = rows[i].tail;
		long got = sys2(clone3, &args, rows[i].size);
		if (got == 0)
			sys1(exit_group, 0);
		telvo_check(got == rows[i].want, "clone3 %s: %ld (got %ld)", rows[i].what, rows[i].want, got);
		if (got > 0)
			reap(got);
	}
	int tid = 0;
	memset(&args, 0, sizeof(args));
	args.flags = CLONE_SET_PARENT_TID;
	args.parent_tid = (uintptr_t)&tid;
	args.exit_signal = SIGCHLD;
	long pid = sys2(clone3, &args, 64);
	if (pid == 0)
		sys1(exit_group, 9);
	CHECK(pid > 0 && tid == pid, "clone3 of the first record size stores the id");
	CHECK_EQ(reap(pid), 0x900, "and the child ran");
}

/*
 * Runs path under execveat from descriptor fd (seen as 3 by the child; -1
 * for the working directory), returning the wait status and what it printed.
 */
static int run_captured(long fd, const char *path, char *const argv[], long flags, char *out, size_t size)
{
	int p[2];
	sys2(pipe2, p, 0);
	long pid = sys0(fork);
	if (pid == 0) {
		sys2(dup2, p[1], 1);
		if (fd >= 0)
			sys2(dup2, fd, 3);
		long err = sys5(execveat, fd >= 0 ? 3 : AT_FDCWD, path, argv, telvo_start.envp, flags);
		sys1(exit_group, 100 - err);
	}
	sys1(close, p[1]);
	size_t got = 0;
	long n;
	while (got + 1 < size && (n = sys3(read, p[0], out + got, size - 1 - got)) > 0)
		got += (size_t)n;
	out[got] = 0;
	sys1(close, p[0]);
	return reap(pid);
}

static void programs(void)
{
	char out[256];
	char *report[] = { "procs", "report", 0 };

	/* A single argument longer than 32 pages. */
	static char huge[32 * 4096 + 2];
	memset(huge, 'a', sizeof(huge) - 1);
	char *too_long[] = { "procs", huge, 0 };
	CHECK_EQ(sys3(execve, "/user/procs", too_long, telvo_start.envp), -E2BIG, "an argument over 32 pages: E2BIG");

	CHECK_EQ(sys4(openat, AT_FDCWD, "/user/procs", O_WRONLY, 0), -ETXTBSY, "the running program: ETXTBSY");
	/* A copy still open for writing cannot run. */
	static char image[256 * 1024];
	long in = sys4(openat, AT_FDCWD, "/user/hello", O_RDONLY, 0);
	long len = sys3(read, in, image, sizeof(image));
	sys1(close, in);
	long w = sys4(openat, AT_FDCWD, "/procs-copy", O_WRONLY | OF_CREAT | OF_TRUNC, 0755);
	CHECK(len > 0 && len < (long)sizeof(image) && sys3(write, w, image, len) == len, "a copy of a program");
	CHECK_EQ(sys3(execve, "/procs-copy", report, telvo_start.envp), -ETXTBSY, "executing it: ETXTBSY");
	sys1(close, w);
	int copied = run_captured(-1, "/procs-copy", report, 0, out, sizeof(out));
	CHECK_EQ(copied, 0, "once closed it runs");
	sys1(unlink, "/procs-copy");

	static const struct {
		const char *path;
		int use_dir;
		long flags;
		const char *want;
	} rows[] = {
		{ "/user/procs", 0, 0, "argc 2 argv0 procs execfn /user/procs\n" },
		{ "procs", 1, 0, "argc 2 argv0 procs execfn /dev/fd/3/procs\n" },
		{ "", 2, AT_EMPTY_PATH, "argc 2 argv0 procs execfn /dev/fd/3\n" },
		{ "/user/procs", 1, 0, "argc 2 argv0 procs execfn /user/procs\n" },
	};
	long dir = sys4(openat, AT_FDCWD, "/user", OF_DIRECTORY, 0);
	long prog = sys4(openat, AT_FDCWD, "/user/procs", O_RDONLY, 0);
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long fd = rows[i].use_dir == 2 ? prog : rows[i].use_dir ? dir : -1;
		int status = run_captured(fd, rows[i].path, report, rows[i].flags, out, sizeof(out));
		telvo_check(status == 0 && !strcmp(out, rows[i].want), "execveat \"%s\" (status %#x): %s", rows[i].path,
			    status, out);
	}
	sys1(close, dir);
	sys1(close, prog);

	CHECK_EQ(sys5(execveat, AT_FDCWD, "/user/procs", report, telvo_start.envp, 0x1), -EINVAL,
		 "execveat with an unknown flag");
	CHECK_EQ(sys3(execve, "/user/missing", report, telvo_start.envp), -ENOENT, "a missing program");
	CHECK_EQ(sys3(execve, "/user", report, telvo_start.envp), -EACCES, "a directory");

	/* No argument vector: the program gets one empty argument. */
	int status = run_captured(-1, "/user/procs", 0, 0, out, sizeof(out));
	CHECK(status == 0 && !strcmp(out, "argc 1 argv0  execfn /user/procs\n"), "a NULL vector (status %#x): %s",
	      status, out);
}

static void capabilities(void)
{
	struct cap_header h = { 0, 0 };
	struct cap_data d[2];
	memset(d, 0, sizeof(d));

	CHECK_EQ(sys2(capget, &h, 0), 0, "capget version 0 without data");
	CHECK_EQ(h.version, CAP_V3, "tells the preferred version");
	h.version = 1234;
	CHECK_EQ(sys2(capget, &h, d), -EINVAL, "an unknown version with data");
	CHECK_EQ(h.version, CAP_V3, "tells it again");
	h = (struct cap_header){ CAP_V3, 0 };
	CHECK_EQ(sys2(capget, &h, d), 0, "capget of this process");
	CHECK(d[0].effective & (1u << CAP_SYS_CHROOT), "root holds the chroot capability");
	h.pid = 99999;
	CHECK_EQ(sys2(capget, &h, d), -ESRCH, "capget of no process");

	long pid = sys0(fork);
	if (pid == 0) {
		struct cap_header ch = { CAP_V3, 0 };
		struct cap_data cd[2];
		sys2(capget, &ch, cd);
		cd[0].effective &= ~(1u << CAP_SYS_CHROOT);
		int fails = 0;
		fails += sys2(capset, &ch, cd) != 0;
		fails += sys1(chroot, "/") != -EPERM;
		cd[0].effective |= 1u << CAP_SYS_CHROOT;
		fails += sys2(capset, &ch, cd) != 0;
		fails += sys1(chroot, "/") != 0;
		cd[0].permitted &= ~(1u << CAP_SYS_CHROOT);
		cd[0].effective &= ~(1u << CAP_SYS_CHROOT);
		fails += sys2(capset, &ch, cd) != 0;
		cd[0].effective |= 1u << CAP_SYS_CHROOT;
		fails += sys2(capset, &ch, cd) != -EPERM;
		ch.pid = sys0(getppid);
		fails += sys2(capset, &ch, cd) != -EPERM;
		sys1(exit_group, fails);
	}
	CHECK_EQ(reap(pid), 0, "capset: drop, raise again, drop for good, others refused");
}

static void unsharing(void)
{
	CHECK_EQ(sys1(unshare, 0), 0, "unshare nothing");
	CHECK_EQ(sys1(unshare, SIGCHLD), -EINVAL, "unshare a signal number");
	CHECK_EQ(sys1(unshare, CLONE_SHARE_FILES | CLONE_SHARE_FS), 0, "unshare descriptors and root");
	CHECK_EQ(sys1(unshare, CLONE_SHARE_VM), 0, "unshare memory when alone");
}

int main(int argc, char **argv)
{
	if (argc >= 1 && argc <= 2 && (argc == 1 ? argv[0][0] == 0 : !strcmp(argv[1], "report"))) {
		const char *fn = (const char *)telvo_getauxval(AT_EXECFN, 0);
		printf("argc %d argv0 %s execfn %s\n", argc, argv[0], fn ? fn : "(none)");
		return 0;
	}
	forks();
	clone_rules();
	clone3_record();
	programs();
	capabilities();
	unsharing();
	return telvo_failures();
}
