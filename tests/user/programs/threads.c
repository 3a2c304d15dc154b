/*
 * Exits of a process with threads: a thread that ends reaps itself, a
 * leader that ends first stays a zombie until its last thread is gone (the
 * last thread's code is the status), and exit_group from any thread ends
 * them all.
 */
#include "telvo.h"

struct timespec32 {
	int32_t tv_sec, tv_nsec;
};

static void nap_ms(long ms)
{
	struct timespec32 ts = { 0, (int32_t)(ms * 1000000) };
	sys2(nanosleep_time32, &ts, 0);
}

static char stacks[2][16384] __attribute__((aligned(16)));
static volatile int thread_ran;

static int note_and_end(void *arg)
{
	thread_ran = (int)(intptr_t)arg;
	return 0;
}

static int late_exit(void *arg)
{
	nap_ms(200);
	sys1(exit, (long)(intptr_t)arg);
	return 0;
}

static int group_exit(void *arg)
{
	sys1(exit_group, (long)(intptr_t)arg);
	return 0;
}

static void a_thread_reaps_itself(void)
{
	long tid = telvo_clone(TELVO_THREAD_FLAGS, stacks[0] + sizeof(stacks[0]), note_and_end, (void *)7);
	CHECK(tid > 0, "a thread starts (%ld)", tid);
	for (int i = 0; i < 500 && !thread_ran; i++)
		nap_ms(2);
	CHECK_EQ(thread_ran, 7, "the thread ran");
	nap_ms(20);
	CHECK_EQ(sys4(wait4, -1, 0, WNOHANG | __WALL, 0), -ECHILD, "a thread is nobody's child to wait for");
	CHECK_EQ(sys3(tgkill, sys0(getpid), tid, 0), -ESRCH, "and it is gone");
}

static void zombie_leader_waits_for_its_thread(void)
{
	long pid = sys0(fork);
	if (pid == 0) {
		telvo_clone(TELVO_THREAD_FLAGS, stacks[1] + sizeof(stacks[1]), late_exit, (void *)4);
		sys1(exit, 3);
	}
	int status = -1;
	nap_ms(50);
	CHECK_EQ(sys4(wait4, pid, &status, WNOHANG, 0), 0, "a zombie leader with a live thread is not reaped");
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "it is reaped once its thread is gone");
	CHECK_EQ(status, 0x400, "the last thread's code is the status");
}

static void exit_group_from_a_thread(void)
{
	long pid = sys0(fork);
	if (pid == 0) {
		telvo_clone(TELVO_THREAD_FLAGS, stacks[1] + sizeof(stacks[1]), group_exit, (void *)9);
		for (;;)
			sys0(pause);
	}
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "exit_group in a thread ends the process");
	CHECK_EQ(status, 0x900, "with the thread's code");
}

int main(void)
{
	a_thread_reaps_itself();
	zombie_leader_waits_for_its_thread();
	exit_group_from_a_thread();
	return telvo_failures();
}
