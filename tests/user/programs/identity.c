/*
 * User and group ids as root and after giving root up: the set*id rules,
 * the 16-bit calls' conversions and the supplementary group list.
 */
#include "telvo.h"

static void run_child(void (*fn)(void))
{
	long pid = sys0(fork);
	if (pid == 0) {
		fn();
		sys1(exit, telvo_failures());
	}
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "the child is reaped");
	CHECK_EQ(status, 0, "the child's checks passed");
}

struct cap_header {
	uint32_t version;
	int pid;
};
struct cap_data {
	uint32_t effective, permitted, inheritable;
};

static void root_gives_up_root(void)
{
	unsigned int r = 1, e = 1, s = 1;

	CHECK_EQ(sys1(setuid, 1000), 0, "root may setuid(1000)");
	CHECK_EQ(sys3(getresuid, &r, &e, &s), 0, "getresuid");
	CHECK(r == 1000 && e == 1000 && s == 1000, "real, effective and saved are 1000 (%u %u %u)", r, e, s);
	struct cap_header h = { 0x20080522, 0 };
	struct cap_data d[2] = {};
	CHECK_EQ(sys2(capget, &h, d), 0, "capget");
	CHECK(d[0].effective == 0 && d[0].permitted == 0 && d[1].permitted == 0, "no capabilities are left");
	CHECK_EQ(sys1(setuid, 0), -EPERM, "root cannot be regained");
	CHECK_EQ(sys3(setresuid, -1, 0, -1), -EPERM, "not even as the effective id");
	CHECK_EQ(sys3(setresuid, -1, -1, -1), 0, "setresuid that changes nothing is fine");
	CHECK_EQ(sys1(setfsuid, 0), 1000, "setfsuid to a foreign id reports the old fsuid");
	CHECK_EQ(sys1(setfsuid, -1), 1000, "and so does one to an unmappable id");
	CHECK_EQ(sys2(setgroups, 0, 0), -EPERM, "setgroups needs capability 6");
}

static void saved_uid_comes_back(void)
{
	unsigned int r, e, s;

	CHECK_EQ(sys3(setresuid, 1000, 2000, 0), 0, "root sets three different ids");
	CHECK_EQ(sys1(setuid, 0), 0, "an unprivileged setuid to the saved id works");
	CHECK_EQ(sys3(getresuid, &r, &e, &s), 0, "getresuid");
	CHECK(r == 1000 && e == 0 && s == 0, "only the effective id changed (%u %u %u)", r, e, s);
	CHECK_EQ(sys2(setreuid, -1, -1), 0, "setreuid(-1, -1)");
	CHECK_EQ(sys2(setreuid, -1, 2000), 0, "setreuid with an effective id other than the real one");
	CHECK_EQ(sys3(getresuid, &r, &e, &s), 0, "getresuid");
	CHECK(r == 1000 && e == 2000 && s == 2000, "which also becomes the saved id (%u %u %u)", r, e, s);
}

static void sixteen_bit_ids(void)
{
	CHECK_EQ(sys1(setgid, 70001), 0, "setgid(70001)");
	CHECK_EQ(sys1(setuid, 70000), 0, "setuid(70000)");
	CHECK_EQ(sys0(getuid), 70000, "getuid");
	CHECK_EQ(sys0(getuid16), 65534, "getuid16 shows the overflow uid");
	CHECK_EQ(sys0(getgid16), 65534, "getgid16 shows the overflow gid");
	CHECK_EQ(sys1(setuid16, 65535), -EINVAL, "65535 is -1, which setuid refuses");
	uint16_t r = 0, e = 0, s = 0;
	CHECK_EQ(sys3(getresuid16, &r, &e, &s), 0, "getresuid16");
	CHECK(r == 65534 && e == 65534 && s == 65534, "all three overflow");
}

int main(void)
{
	CHECK_EQ(sys0(getuid), 0, "root's uid");
	CHECK_EQ(sys0(geteuid), 0, "root's euid");
	CHECK_EQ(sys0(getgid), 0, "root's gid");
	CHECK_EQ(sys0(getuid16), 0, "root's 16-bit uid");

	static unsigned int many[65537];
	CHECK_EQ(sys2(setgroups, 65537, many), -EINVAL, "65537 groups are too many");
	CHECK_EQ(sys2(setgroups, -1, many), -EINVAL, "a negative count too");
	unsigned int unsorted[] = { 9, 3, 500, 3, 7 };
	CHECK_EQ(sys2(setgroups, 5, unsorted), 0, "setgroups with unsorted entries");
	unsigned int got[8] = {};
	CHECK_EQ(sys2(getgroups, 0, 0), 5, "getgroups(0) counts them");
	CHECK_EQ(sys2(getgroups, 4, got), -EINVAL, "a short buffer is refused");
	CHECK_EQ(sys2(getgroups, 8, got), 5, "getgroups");
	CHECK(got[0] == 3 && got[1] == 3 && got[2] == 7 && got[3] == 9 && got[4] == 500, "they read back sorted");
	uint16_t got16[8] = {};
	CHECK_EQ(sys2(getgroups16, 8, got16), 5, "getgroups16");
	CHECK(got16[0] == 3 && got16[4] == 500, "the 16-bit list too");
	uint16_t bad16[] = { 4, 65535 };
	CHECK_EQ(sys2(setgroups16, 2, bad16), -EINVAL, "a 16-bit 65535 entry maps to nothing");
	CHECK_EQ(sys2(setgroups, 0, 0), 0, "the list can be emptied");
	CHECK_EQ(sys2(getgroups, 0, 0), 0, "and is empty");

	run_child(root_gives_up_root);
	run_child(saved_uid_comes_back);
	run_child(sixteen_bit_ids);
	return telvo_failures();
}
