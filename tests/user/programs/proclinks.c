/*
 * The link entries of /proc: self and thread-self, exe (and running it
 * again), descriptor links and their modes, pipe and deleted-file names,
 * short readlink buffers, fdinfo flags, cwd, the ns listing, map_files names
 * the write rules of the attr files, and the id-map files. Mounts /proc
 * itself.
 */
#include <stdio.h>
#include <string.h>
#include "telvo.h"

#define OF_CLOEXEC_BIT 0x80000
#define ST_MODE_OFFSET 16
#define S_IFMT_BITS 0170000
#define S_IFLNK_BITS 0120000

static char stack[16384] __attribute__((aligned(16)));
static volatile long thread_result;
static volatile int thread_done;
static int done_pipe[2];
static char thread_text[64], thread_want[64];

// pwrite64: the 64-bit position goes in r4 and r5.
static long pwrite_at(long fd, const void *buf, long count, long pos)
{
	return telvo_syscall(__NR_pwrite64, fd, (long)buf, count, 0, pos, 0);
}

static long read_link(const char *path, char *buf, long size)
{
	long n = sys3(readlink, path, buf, size - 1);
	buf[n > 0 ? n : 0] = '\0';
	return n;
}

static unsigned int lmode(const char *path)
{
	uint32_t st[26];
	long r = sys2(lstat64, path, st);
	if (r < 0)
		return 0;
	uint32_t mode;
	memcpy(&mode, (char *)st + ST_MODE_OFFSET, sizeof(mode));
	return mode;
}

static void mount_proc(void)
{
	long r = sys2(mkdir, "/proc", 0555);
	CHECK(r == 0 || r == -EEXIST, "/proc exists (%ld)", r);
	r = sys5(mount, "proc", "/proc", "proc", 0, 0);
	CHECK(r == 0 || r == -EBUSY, "mount proc (%ld)", r);
}

static void self_links(void)
{
	char buf[64], want[16];
	snprintf(want, sizeof(want), "%ld", sys0(getpid));
	CHECK(read_link("/proc/self", buf, sizeof(buf)) > 0 && !strcmp(buf, want), "/proc/self is %s (%s)", want,
	      buf);
	snprintf(want, sizeof(want), "%ld/task/%ld", sys0(getpid), sys0(getpid));
	CHECK(read_link("/proc/thread-self", buf, sizeof(buf)) > 0 && !strcmp(buf, want),
	      "/proc/thread-self of the leader is %s (%s)", want, buf);
}

static int in_thread(void *arg __attribute__((unused)))
{
	snprintf(thread_want, sizeof(thread_want), "%ld/task/%ld", sys0(getpid), sys0(gettid));
	read_link("/proc/thread-self", thread_text, sizeof(thread_text));
	// The attr file names the leader: another task of this address space.
	long fd = sys2(open, "/proc/self/attr/current", O_RDWR);
	thread_result = fd < 0 ? fd : pwrite_at(fd, "x", 1, 0);
	if (fd >= 0)
		sys1(close, fd);
	thread_done = 1;
	sys3(write, done_pipe[1], "d", 1);
	return 0;
}

static void thread_self_and_attr_of_another_task(void)
{
	CHECK_EQ(sys1(pipe, done_pipe), 0, "pipe");
	long tid = telvo_clone(TELVO_THREAD_FLAGS, stack + sizeof(stack), in_thread, 0);
	CHECK(tid > 0, "a thread starts (%ld)", tid);
	// A blocking read: no tick is needed to see the thread through.
	char c;
	CHECK_EQ(sys3(read, done_pipe[0], &c, 1), 1, "the thread reports back");
	sys1(close, done_pipe[0]);
	sys1(close, done_pipe[1]);
	CHECK(thread_done, "the thread finished");
	CHECK(!strcmp(thread_text, thread_want), "thread-self of a second thread is %s (%s)", thread_want,
	      thread_text);
	CHECK_EQ(thread_result, -EACCES, "an attr write for another task");
}

static void exe_link(const char *prog)
{
	char buf[128];
	CHECK(read_link("/proc/self/exe", buf, sizeof(buf)) > 0 && !strcmp(buf, prog), "exe is %s (%s)", prog, buf);
	long pid = sys0(fork);
	if (pid == 0) {
		char *argv[] = { "again", "exe-again", 0 };
		char *envp[] = { 0 };
		sys3(execve, "/proc/self/exe", argv, envp);
		sys1(exit, 99);
	}
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "the re-run child is waited for");
	CHECK_EQ(status, 42 << 8, "execve of /proc/self/exe runs the program again");
}

static void fd_links(void)
{
	static const struct {
		int flags;
		unsigned int mode;
		const char *what;
	} cases[] = {
		{ O_RDONLY, 0500, "read-only open: lr-x" },
		{ O_WRONLY, 0300, "write-only open: l-wx" },
		{ O_RDWR, 0700, "read-write open: lrwx" },
	};
	const char *file = "/user/out/proclinks.tmp";
	long fd = sys3(open, file, O_RDWR | O_CREAT, 0644);
	CHECK(fd >= 0, "create a file (%ld)", fd);
	sys1(close, fd);
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char path[64];
		fd = sys2(open, file, cases[i].flags);
		snprintf(path, sizeof(path), "/proc/self/fd/%ld", fd);
		unsigned int mode = lmode(path);
		CHECK((mode & S_IFMT_BITS) == S_IFLNK_BITS && (mode & 0777) == cases[i].mode, "%s (0%o)", cases[i].what,
		      mode);
		sys1(close, fd);
	}

	char path[64], buf[128];
	fd = sys2(open, file, O_RDONLY);
	snprintf(path, sizeof(path), "/proc/self/fd/%ld", fd);
	CHECK(read_link(path, buf, sizeof(buf)) > 0 && !strcmp(buf, file), "the link names the file (%s)", buf);
	char one[4] = { 'z', 'z', 'z', 'z' };
	CHECK_EQ(sys3(readlink, path, one, 1), 1, "a 1-byte buffer gets 1 byte");
	CHECK(one[0] == '/' && one[1] == 'z', "and no NUL");
	CHECK_EQ(sys1(unlink, file), 0, "unlink the open file");
	char want[128];
	snprintf(want, sizeof(want), "%s (deleted)", file);
	CHECK(read_link(path, buf, sizeof(buf)) > 0 && !strcmp(buf, want), "a deleted file: %s", buf);
	long again = sys2(open, path, O_RDONLY);
	CHECK(again >= 0, "the deleted file opens through its link (%ld)", again);
	if (again >= 0)
		sys1(close, again);
	sys1(close, fd);
	snprintf(path, sizeof(path), "/proc/self/fd/%ld", fd);
	CHECK_EQ(read_link(path, buf, sizeof(buf)), -ENOENT, "a closed descriptor's link is gone");

	int p[2];
	CHECK_EQ(sys1(pipe, p), 0, "pipe");
	snprintf(path, sizeof(path), "/proc/self/fd/%d", p[0]);
	long n = read_link(path, buf, sizeof(buf));
	CHECK(n > 7 && !strncmp(buf, "pipe:[", 6) && buf[n - 1] == ']', "a pipe shows pipe:[N] (%s)", buf);
	sys1(close, p[0]);
	sys1(close, p[1]);
}

static void fdinfo(void)
{
	long fd = sys3(open, "/user/out/proclinks.info", O_RDWR | O_CREAT, 0644);
	sys1(close, fd);
	fd = sys2(open, "/user/out/proclinks.info", O_RDWR | OF_CLOEXEC_BIT);
	char path[64], text[256];
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%ld", fd);
	long in = sys2(open, path, O_RDONLY);
	CHECK(in >= 0, "open %s (%ld)", path, in);
	long n = in >= 0 ? sys3(read, in, text, sizeof(text) - 1) : 0;
	text[n > 0 ? n : 0] = '\0';
	CHECK(!strncmp(text, "pos:\t0\nflags:\t02000002\nmnt_id:\t", 31), "fdinfo of a read-write close-on-exec file");
	if (strncmp(text, "pos:\t0\nflags:\t02000002\n", 23))
		telvo_note("%s", text);
	sys1(close, in);
	sys1(close, fd);
	sys1(unlink, "/user/out/proclinks.info");
}

static void cwd_link(void)
{
	char buf[64];
	CHECK_EQ(sys1(chdir, "/user"), 0, "chdir /user");
	CHECK(read_link("/proc/self/cwd", buf, sizeof(buf)) > 0 && !strcmp(buf, "/user"), "cwd follows (%s)", buf);
	CHECK_EQ(sys1(chdir, "/"), 0, "chdir /");
	CHECK(read_link("/proc/self/cwd", buf, sizeof(buf)) > 0 && !strcmp(buf, "/"), "cwd is / again (%s)", buf);
}

// The names of a directory after "." and "..", joined by spaces.
static void list_dir(const char *path, char *out, unsigned long size)
{
	static char dents[4096] __attribute__((aligned(8)));
	out[0] = '\0';
	long fd = sys2(open, path, O_RDONLY);
	if (fd < 0)
		return;
	long n;
	while ((n = sys3(getdents64, fd, dents, sizeof(dents))) > 0) {
		for (long off = 0; off < n;) {
			unsigned short reclen;
			memcpy(&reclen, dents + off + 16, 2);
			const char *name = dents + off + 19;
			if (strcmp(name, ".") && strcmp(name, "..")) {
				if (out[0])
					strncat(out, " ", size - strlen(out) - 1);
				strncat(out, name, size - strlen(out) - 1);
			}
			off += reclen;
		}
	}
	sys1(close, fd);
}

static void ns_links(void)
{
	char names[256], buf[64];
	list_dir("/proc/self/ns", names, sizeof(names));
	CHECK(!strcmp(names, "net uts ipc pid pid_for_children user mnt cgroup"), "the ns listing order (%s)", names);
	CHECK(read_link("/proc/self/ns/pid_for_children", buf, sizeof(buf)) > 0 && !strncmp(buf, "pid:[", 5),
	      "pid_for_children reads pid:[ (%s)", buf);
	CHECK(read_link("/proc/self/ns/mnt", buf, sizeof(buf)) > 0 && !strncmp(buf, "mnt:[", 5), "mnt (%s)", buf);
}

static void map_files(void)
{
	char names[2048], path[96], text_name[40] = "";
	unsigned long here = (unsigned long)&map_files;
	list_dir("/proc/self/map_files", names, sizeof(names));
	for (char *p = names; *p;) {
		unsigned long start, end;
		char *sp = strchr(p, ' ');
		if (sp)
			*sp = '\0';
		if (sscanf(p, "%lx-%lx", &start, &end) == 2 && start <= here && here < end)
			snprintf(text_name, sizeof(text_name), "%.39s", p);
		if (!sp)
			break;
		p = sp + 1;
	}
	CHECK(text_name[0], "the text mapping is listed");
	snprintf(path, sizeof(path), "/proc/self/map_files/%s", text_name);
	CHECK_EQ(lmode(path) & S_IFMT_BITS, S_IFLNK_BITS, "its entry is a link");
	snprintf(path, sizeof(path), "/proc/self/map_files/0%s", text_name);
	CHECK_EQ(lmode(path), 0, "the name with a leading zero does not exist");
}

static void attr_writes(void)
{
	long fd = sys2(open, "/proc/self/attr/current", O_RDWR);
	CHECK(fd >= 0, "open attr/current (%ld)", fd);
	// A bad buffer tells the refusals (before any copy) from the copy.
	CHECK_EQ(pwrite_at(fd, 0, 1, 0), -EFAULT, "an attr write at position 0 is copied");
	CHECK_EQ(pwrite_at(fd, 0, 1, 1), -EINVAL, "an attr write at position 1");
	// Refused whole, not cut to a page and handed on as a partial label.
	CHECK_EQ(pwrite_at(fd, 0, 5000, 0), -EINVAL, "an attr write of 5000 bytes");
	CHECK_EQ(pwrite_at(fd, 0, 4096, 0), -EFAULT, "an attr write of 4096 bytes is copied");
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit, pwrite_at(fd, "x", 1, 0) == -EPERM ? 0 : 1);
	int status = -1;
	sys4(wait4, pid, &status, 0, 0);
	CHECK_EQ(status, 0, "an attr write through an inherited descriptor: EPERM");
	sys1(close, fd);
}

static void read_file(const char *path, char *buf, long size)
{
	long fd = sys2(open, path, O_RDONLY);
	long n = fd >= 0 ? sys3(read, fd, buf, size - 1) : fd;
	buf[n > 0 ? n : 0] = '\0';
	if (fd >= 0)
		sys1(close, fd);
}

static void id_maps(void)
{
	char buf[128];
	read_file("/proc/self/uid_map", buf, sizeof(buf));
	CHECK(!strcmp(buf, "         0          0 4294967295\n"), "uid_map of the initial namespace (%s)", buf);
	read_file("/proc/self/gid_map", buf, sizeof(buf));
	CHECK(!strcmp(buf, "         0          0 4294967295\n"), "gid_map of the initial namespace (%s)", buf);
	read_file("/proc/self/setgroups", buf, sizeof(buf));
	CHECK(!strcmp(buf, "allow\n"), "setgroups (%s)", buf);
	CHECK(read_link("/proc/self/ns/user", buf, sizeof(buf)) > 0 && !strncmp(buf, "user:[", 6), "ns/user (%s)",
	      buf);
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "exe-again"))
		return 42;
	mount_proc();
	self_links();
	thread_self_and_attr_of_another_task();
	exe_link("/user/proclinks");
	fd_links();
	fdinfo();
	cwd_link();
	ns_links();
	map_files();
	attr_writes();
	id_maps();
	return telvo_failures();
}
