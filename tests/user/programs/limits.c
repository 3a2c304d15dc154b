/*
 * Priorities, sessions, process groups, limits and usage from user space:
 * the clamp of setpriority and its refusal without privilege, setsid and
 * setpgid rules, prlimit64's checks and unlimited values, and the argument
 * handling of getrusage, times and getcpu.
 */
#include <string.h>
#include "telvo.h"

#define CAP_SYS_NICE 23

struct rlim64 {
	uint64_t cur, max;
};

static int in_child(int (*fn)(void))
{
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit_group, fn());
	int status = -1;
	sys4(wait4, pid, &status, 0, 0);
	return status;
}

/* Each returns the number of the first failed step, 0 when all passed. */
static int priorities(void)
{
	if (sys3(setpriority, 0, 0, 100) != 0)
		return 1;
	if (sys2(getpriority, 0, 0) != 20 - 19)
		return 2;
	struct {
		uint32_t version;
		int pid;
	} h = { 0x20080522, 0 };
	uint32_t d[6];
	sys2(capget, &h, d);
	d[0] &= ~(1u << CAP_SYS_NICE);
	if (sys2(capset, &h, d) != 0)
		return 3;
	if (sys3(setpriority, 0, 0, 0) != -EACCES)
		return 4;
	if (sys3(setpriority, 0, 0, 19) != 0)
		return 5;
	if (sys3(setpriority, 5, 0, 0) != -EINVAL)
		return 6;
	return 0;
}

static int sessions(void)
{
	long me = sys0(getpid);
	if (sys0(setsid) != me)
		return 1;
	if (sys1(getsid, 0) != me || sys1(getpgid, 0) != me)
		return 2;
	if (sys0(setsid) != -EPERM)
		return 3;
	if (sys2(setpgid, 0, 0) != -EPERM)
		return 4;
	if (sys2(setpgid, 0, -1) != -EINVAL)
		return 5;
	if (sys2(setpgid, 99999, 0) != -ESRCH)
		return 6;
	return 0;
}

static void limits(void)
{
	struct rlim64 lim = { 200, 100 }, old;
	CHECK_EQ(sys4(prlimit64, 0, RLIMIT_CORE, &lim, 0), -EINVAL, "soft above hard");
	lim = (struct rlim64){ 1048577, 1048577 };
	CHECK_EQ(sys4(prlimit64, 0, RLIMIT_NOFILE, &lim, 0), -EPERM, "open files above the system's maximum");
	lim = (struct rlim64){ ~0ull, ~0ull };
	CHECK_EQ(sys4(prlimit64, 0, RLIMIT_CORE, &lim, &old), 0, "unlimited core size");
	CHECK_EQ(sys4(prlimit64, 0, RLIMIT_CORE, 0, &lim), 0, "read it back");
	CHECK(lim.cur == ~0ull && lim.max == ~0ull, "all 64 bits set");
	CHECK_EQ(sys4(prlimit64, 0, RLIMIT_CORE, &old, 0), 0, "restore it");
	CHECK_EQ(sys4(prlimit64, 0, 16, 0, &lim), -EINVAL, "resource 16");
	CHECK_EQ(sys4(prlimit64, 99999, RLIMIT_CORE, 0, &lim), -ESRCH, "no such process");
}

static void usage(void)
{
	static uint32_t ru[18];
	CHECK_EQ(sys2(getrusage, -2, ru), -EINVAL, "getrusage -2");
	CHECK_EQ(sys2(getrusage, 0, ru), 0, "getrusage of itself");
	CHECK_EQ(sys2(getrusage, -1, ru), 0, "getrusage of the children");
	CHECK(sys1(times, 0) > 0, "times without a record");
	CHECK_EQ(sys3(getcpu, 0, 0, 0), 0, "getcpu with null pointers");
	unsigned cpu = ~0u;
	CHECK(sys3(getcpu, &cpu, 0, 0) == 0 && cpu < 32, "getcpu reports a CPU");
}

int main(void)
{
	CHECK_EQ(in_child(priorities), 0, "setpriority 100 gives 19; a raise without privilege: EACCES (else the step)");
	CHECK_EQ(in_child(sessions), 0, "setsid, then setsid and setpgid refused (else the step)");
	limits();
	usage();
	return telvo_failures();
}
