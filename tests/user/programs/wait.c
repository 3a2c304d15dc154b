/*
 * Waiting for children from user space: status words, no-hang, no-wait,
 * waitid's ids and info words, ECHILD, and orphans handed to the reaper.
 */
#include <string.h>
#include "telvo.h"

struct timespec32 {
	int32_t tv_sec, tv_nsec;
};

static void nap_ms(long ms)
{
	struct timespec32 ts = { 0, (int32_t)(ms * 1000000) };
	sys2(nanosleep_time32, &ts, 0);
}

/* A child that ends with code; 0 when it is the child's turn to go on. */
static long spawn(void (*fn)(long), long arg)
{
	long pid = sys0(fork);
	if (pid == 0) {
		fn(arg);
		sys1(exit_group, 0);
	}
	return pid;
}

static void exit_with(long code) { sys1(exit_group, code); }
static void wait_for_kill(long unused)
{
	(void)unused;
	for (;;)
		sys0(pause);
}

static void status_words(void)
{
	static const struct {
		long code;
		int status;
	} rows[] = { { 0, 0 }, { 3, 0x300 }, { 256, 0 }, { -1, 0xff00 }, { 0x1ff, 0xff00 } };

	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long pid = spawn(exit_with, rows[i].code);
		int status = -1;
		CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "wait4 reaps the child");
		telvo_check(status == rows[i].status, "exit_group(%ld) reports %#x (got %#x)", rows[i].code,
			    rows[i].status, status);
	}
}

static void nohang_and_kill(void)
{
	long pid = spawn(wait_for_kill, 0);
	int status = -1;

	CHECK_EQ(sys4(wait4, pid, &status, WNOHANG, 0), 0, "no-hang on a running child returns 0");
	struct telvo_waitid_info info;
	memset(&info, 0x55, sizeof(info));
	CHECK_EQ(sys5(waitid, P_PID, pid, &info, WEXITED | WNOHANG, 0), 0, "waitid no-hang returns 0");
	CHECK(info.si_signo == 0 && info.si_pid == 0 && info.si_status == 0 && info.si_code == 0,
	      "waitid no-hang writes zeros");
	CHECK_EQ(sys2(kill, pid, SIGKILL), 0, "kill the child");
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "wait4 after SIGKILL");
	CHECK_EQ(status, SIGKILL, "killed by SIGKILL: status 9");
}

static void nowait_then_wait(void)
{
	long pid = spawn(exit_with, 42);
	struct telvo_waitid_info info;

	for (int round = 0; round < 2; round++) {
		memset(&info, 0, sizeof(info));
		CHECK_EQ(sys5(waitid, P_PID, pid, &info, WEXITED | WNOWAIT, 0), 0, "waitid no-wait");
		CHECK(info.si_signo == SIGCHLD && info.si_code == CLD_EXITED && info.si_pid == pid &&
			      info.si_status == 42,
		      "no-wait reports the exit (round %d: signo %d code %d pid %d status %d)", round, info.si_signo,
		      info.si_code, info.si_pid, info.si_status);
	}
	CHECK_EQ(sys5(waitid, P_PGID, 0, &info, WEXITED, 0), 0, "waitid for the own process group");
	CHECK_EQ(info.si_pid, pid, "the own group holds the child");
	CHECK_EQ(sys4(wait4, -1, 0, WNOHANG, 0), -ECHILD, "nothing left: ECHILD");
	CHECK_EQ(sys5(waitid, P_PID, 0, &info, WEXITED, 0), -EINVAL, "waitid for pid 0: EINVAL");
	CHECK_EQ(sys5(waitid, P_ALL, 0, &info, WNOHANG, 0), -EINVAL, "waitid with no event: EINVAL");
	CHECK_EQ(sys4(wait4, -1, 0, WNOWAIT, 0), -EINVAL, "wait4 with no-wait: EINVAL");
	CHECK_EQ(sys4(wait4, (long)0x80000000u, 0, 0, 0), -ESRCH, "wait4 for INT_MIN: ESRCH");
}

/*
 * The middle child starts a grandchild and exits; the grandchild waits to
 * be handed to the reaper and tells the first process with a signal.
 */
static long top_pid, middle_pid;
static void grandchild(long unused)
{
	(void)unused;
	long ppid = middle_pid;
	for (int i = 0; i < 500 && ppid == middle_pid; i++) {
		nap_ms(10);
		ppid = sys0(getppid);
	}
	sys2(kill, top_pid, ppid != middle_pid && ppid != top_pid ? SIGUSR1 : SIGUSR2);
}
static void middle(long unused)
{
	(void)unused;
	middle_pid = sys0(getpid);
	spawn(grandchild, 0);
	sys1(exit_group, 7);
}

static void orphans(void)
{
	uint32_t set[2] = { (1u << (SIGUSR1 - 1)) | (1u << (SIGUSR2 - 1)), 0 };
	struct timespec32 ts = { 10, 0 };
	struct telvo_waitid_info info;
	int status = -1;

	top_pid = sys0(getpid);
	CHECK_EQ(sys4(rt_sigprocmask, 0 /* SIG_BLOCK */, set, 0, 8), 0, "block SIGUSR1/2");
	long pid = spawn(middle, 0);
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "the middle child exits");
	CHECK_EQ(status, 0x700, "with 7");
	long sig = sys4(rt_sigtimedwait_time32, set, &info, &ts, 8);
	CHECK_EQ(sig, SIGUSR1, "the grandchild went to the reaper");
}

int main(void)
{
	CHECK_EQ(sys4(wait4, -1, 0, 0, 0), -ECHILD, "no children: ECHILD");
	status_words();
	nohang_and_kill();
	nowait_then_wait();
	orphans();
	return telvo_failures();
}
