/*
 * Namespaces made with unshare: a private host name, a user namespace
 * without maps, PID namespaces (their first child is 1, they nest 32
 * deep, their init takes the rest along, a reboot inside reaches the
 * parent as a signal) and setns's refusals.
 */
#include <string.h>
#include "telvo.h"

struct utsname {
	char sysname[65], nodename[65], release[65], version[65], machine[65], domainname[65];
};

static int run_child(int (*fn)(void))
{
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit, fn());
	int status = -1;
	if (sys4(wait4, pid, &status, 0, 0) != pid)
		return -1;
	return status;
}

static int private_host_name(void)
{
	struct utsname u;
	char name[66];

	memset(name, 'h', sizeof(name));
	CHECK_EQ(sys1(unshare, CLONE_NEW_UTS_NS), 0, "unshare of the UTS namespace");
	CHECK_EQ(sys2(sethostname, "inside", 6), 0, "sethostname inside");
	CHECK_EQ(sys1(newuname, &u), 0, "uname");
	CHECK(strcmp(u.nodename, "inside") == 0, "the new name is seen inside (%s)", u.nodename);
	CHECK_EQ(sys2(sethostname, name, 64), 0, "64 bytes are accepted");
	CHECK_EQ(sys1(newuname, &u), 0, "uname");
	CHECK_EQ((long)strlen(u.nodename), 64, "and stored whole");
	CHECK_EQ(sys2(sethostname, name, 65), -EINVAL, "65 bytes are too many");
	CHECK_EQ(sys2(sethostname, name, -1), -EINVAL, "a negative length too");
	CHECK_EQ(sys2(sethostname, (void *)4, 5), -EFAULT, "a bad pointer faults");
	CHECK_EQ(sys1(newuname, &u), 0, "uname");
	CHECK_EQ((long)strlen(u.nodename), 64, "and the name stayed");
	CHECK_EQ(sys2(sethostname, name, 0), 0, "an empty name");
	CHECK_EQ(sys1(newuname, &u), 0, "uname");
	CHECK(u.nodename[0] == '\0', "is empty");
	CHECK_EQ(sys2(setdomainname, "dom", 3), 0, "setdomainname");
	CHECK_EQ(sys1(newuname, &u), 0, "uname");
	CHECK(strcmp(u.domainname, "dom") == 0, "the domain name is set");
	return telvo_failures();
}

static int old_release(void)
{
	struct utsname u;

	CHECK(sys1(personality, 0x20000) >= 0, "personality with the 2.6 flag");
	CHECK_EQ(sys1(newuname, &u), 0, "uname");
	CHECK(strcmp(u.release, "2.6.61-0.vqx9.40-rt-tarno") == 0, "the release is rewritten (%s)", u.release);
	CHECK(strcmp(u.sysname, "Telvo") == 0, "the rest stays");
	return telvo_failures();
}

static int user_namespace_without_maps(void)
{
	CHECK_EQ(sys1(unshare, CLONE_NEW_USER_NS), 0, "unshare of the user namespace");
	CHECK_EQ(sys0(getuid), 65534, "an unmapped uid reads as the overflow uid");
	CHECK_EQ(sys0(getgid), 65534, "so does the gid");
	CHECK_EQ(sys1(setuid, 0), -EINVAL, "no id maps yet");
	CHECK_EQ(sys1(unshare, CLONE_NEW_UTS_NS), 0, "full capabilities in the new namespace");
	return telvo_failures();
}

static int first_child_is_one(void)
{
	static char stack[4096] __attribute__((aligned(16)));

	CHECK_EQ(sys1(unshare, CLONE_NEW_PID_NS), 0, "unshare of the PID namespace");
	CHECK_EQ(sys1(unshare, CLONE_NEW_PID_NS), -EINVAL, "a second one is refused");
	CHECK_EQ(telvo_clone(TELVO_THREAD_FLAGS, stack + sizeof(stack), 0, 0), -EINVAL, "and so is a thread");
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit, sys0(getpid));
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "the child is reaped");
	CHECK_EQ(status, 0x100, "its pid inside is 1");
	return telvo_failures();
}

static int init_takes_the_rest(void)
{
	int fds[2];

	CHECK_EQ(sys2(pipe2, fds, O_NONBLOCK), 0, "a pipe");
	CHECK_EQ(sys1(unshare, CLONE_NEW_PID_NS), 0, "unshare of the PID namespace");
	long init = sys0(fork);
	if (init == 0) {
		// Two members that would never end by themselves hold the pipe.
		for (int i = 0; i < 2; i++)
			if (sys0(fork) == 0)
				for (;;)
					sys0(pause);
		sys1(exit, 0);
	}
	sys1(close, fds[1]);
	int status = -1;
	char c;
	CHECK_EQ(sys4(wait4, init, &status, 0, 0), init, "the init is reaped");
	CHECK_EQ(sys3(read, fds[0], &c, 1), 0, "its members were gone before");
	return telvo_failures();
}

static int power_off_inside(void)
{
	CHECK_EQ(sys1(unshare, CLONE_NEW_PID_NS), 0, "unshare of the PID namespace");
	long init = sys0(fork);
	if (init == 0) {
		sys4(reboot, 0xfee1dead, 672274793, 0x4321fedc, 0);
		sys1(exit, 99);
	}
	int status = -1;
	CHECK_EQ(sys4(wait4, init, &status, 0, 0), init, "the init is reaped");
	CHECK_EQ(status, SIGINT, "killed by SIGINT");
	return telvo_failures();
}

// Each level unshares and forks once more; the 33rd level is refused.
static int nest(void)
{
	for (int level = 1;; level++) {
		long r = sys1(unshare, CLONE_NEW_PID_NS);
		if (level == 33)
			return r == -ENOSPC ? 0 : 1;
		if (r != 0)
			return 2;
		long pid = sys0(fork);
		if (pid < 0)
			return 3;
		if (pid > 0) {
			int status = -1;
			sys4(wait4, pid, &status, 0, 0);
			sys1(exit, (status >> 8) & 0xff);
		}
	}
}

int main(void)
{
	struct utsname before, after;

	CHECK_EQ(sys1(newuname, &before), 0, "uname");
	CHECK(strcmp(before.sysname, "Telvo") == 0, "sysname");
	CHECK(strcmp(before.release, "6.1.0-0.vqx9.40-rt-tarno") == 0, "release");
	CHECK(strcmp(before.machine, "armv7l") == 0, "machine");
	CHECK_EQ(run_child(private_host_name), 0, "a private host name");
	CHECK_EQ(sys1(newuname, &after), 0, "uname");
	CHECK(strcmp(before.nodename, after.nodename) == 0, "is not seen outside");
	CHECK(strcmp(before.domainname, after.domainname) == 0, "nor the domain name");
	CHECK_EQ(run_child(old_release), 0, "the 2.6 release");
	CHECK_EQ(run_child(user_namespace_without_maps), 0, "a user namespace");
	CHECK_EQ(run_child(first_child_is_one), 0, "a PID namespace");
	CHECK_EQ(run_child(init_takes_the_rest), 0, "a PID namespace's end");
	CHECK_EQ(run_child(power_off_inside), 0, "power-off inside a PID namespace");
	CHECK_EQ(run_child(nest), 0, "32 nested PID namespaces and no more");

	CHECK_EQ(sys2(setns, 0, 0), -EINVAL, "setns with flags 0");
	CHECK_EQ(sys2(setns, 0, CLONE_NEW_UTS_NS), -EINVAL, "setns on a file that names no namespace");
	CHECK_EQ(sys2(setns, 999, CLONE_NEW_UTS_NS), -EBADF, "setns on no file");
	return telvo_failures();
}
