/*
 * poll and select from user space: timeouts, closed and negative
 * descriptors, empty event masks, calls larger than the stack buffers,
 * wake-ups by another process, the argument checks, and a poll stopped
 * and continued by signals, which keeps its first end time.
 */
#include <string.h>
#include "telvo.h"

#define POLLIN 0x1
#define POLLOUT 0x4
#define POLLHUP 0x10
#define POLLNVAL 0x20

struct pollfd {
	int fd;
	short events, revents;
};

struct timespec32 {
	int32_t tv_sec, tv_nsec;
};

static struct pollfd many[543];

static void basics(int p[2])
{
	struct pollfd fds[3];
	struct timespec32 ts = { 0, 20 * 1000 * 1000 };

	CHECK_EQ(sys3(poll, 0, 0, 20), 0, "no descriptors and a 20 ms timeout");
	CHECK_EQ(sys4(ppoll_time32, 0, 0, &ts, 0), 0, "ppoll with nothing to wait for times out");

	memset(fds, 0, sizeof(fds));
	fds[0].fd = 999;
	fds[0].events = POLLIN;
	fds[1].fd = -1;
	fds[1].events = POLLIN;
	fds[1].revents = 0x7777;
	fds[2].fd = p[1];
	fds[2].events = 0;
	CHECK_EQ(sys3(poll, fds, 3, 0), 1, "only the closed descriptor counts");
	CHECK_EQ(fds[0].revents, POLLNVAL, "a closed descriptor reports POLLNVAL");
	CHECK_EQ(fds[1].revents, 0, "descriptor -1 is ignored");
	CHECK_EQ(fds[2].revents, 0, "events 0 on a writable pipe report nothing");

	fds[0].fd = p[1];
	fds[0].events = POLLOUT;
	CHECK_EQ(sys3(poll, fds, 1, -1), 1, "an empty pipe is writable");
	CHECK_EQ(fds[0].revents, POLLOUT, "writable: only the bits asked for");

	for (unsigned i = 0; i < sizeof(many) / sizeof(many[0]); i++) {
		many[i].fd = p[1];
		many[i].events = POLLOUT;
	}
	CHECK_EQ(sys3(poll, many, 543, 0), 543, "543 entries: stack buffer and two chunks");
	CHECK_EQ(many[542].revents, POLLOUT, "the last entry has its result");
}

static void wakeup(int p[2])
{
	struct pollfd fd = { p[0], POLLIN, 0 };
	long pid = sys0(fork);

	if (pid == 0) {
		struct timespec32 nap = { 0, 50 * 1000 * 1000 };
		sys2(nanosleep_time32, &nap, 0);
		sys3(write, p[1], "x", 1);
		sys1(exit_group, 0);
	}
	CHECK_EQ(sys3(poll, &fd, 1, 10000), 1, "a write by another process ends the poll");
	CHECK_EQ(fd.revents, POLLIN, "readable");
	char c;
	CHECK_EQ(sys3(read, p[0], &c, 1), 1, "read the byte");
	int status;
	sys4(wait4, pid, &status, 0, 0);

	/* The writer goes: a reader sees the hang-up. */
	int q[2];
	sys2(pipe2, q, 0);
	sys1(close, q[1]);
	fd.fd = q[0];
	CHECK_EQ(sys3(poll, &fd, 1, 0), 1, "closed write end");
	CHECK_EQ(fd.revents, POLLHUP, "hang-up");
	sys1(close, q[0]);
}

static void selects(int p[2])
{
	uint32_t rd[2] = { 0, 0 }, wr[2] = { 0, 0 };
	struct {
		int32_t sec, usec;
	} tv = { 0, 0 };

	rd[0] = 1u << 30;
	CHECK_EQ(sys5(select, 31, rd, 0, 0, &tv), -EBADF, "select on a closed descriptor");

	rd[0] = 1u << p[0];
	wr[0] = 1u << p[1];
	CHECK_EQ(sys5(select, p[1] + 1, rd, wr, 0, &tv), 1, "only the write end is ready");
	CHECK_EQ(rd[0], 0, "read set cleared");
	CHECK_EQ(wr[0], 1u << p[1], "write end reported");

	sys3(write, p[1], "y", 1);
	rd[0] = 1u << p[0];
	CHECK_EQ(sys5(select, p[0] + 1, rd, 0, 0, 0), 1, "readable after a write");
	char c;
	sys3(read, p[0], &c, 1);

	tv.sec = 0;
	tv.usec = 30000;
	rd[0] = 1u << p[0];
	CHECK_EQ(sys5(select, p[0] + 1, rd, 0, 0, &tv), 0, "select times out");
	CHECK_EQ(tv.usec, 0, "no time left is written back");

	uint32_t mask[2] = { 0, 0 };
	struct {
		void *p;
		uint32_t size;
	} pack = { mask, 7 };
	struct timespec32 ts = { 0, 0 };
	rd[0] = 1u << p[0];
	CHECK_EQ(telvo_syscall(__NR_pselect6_time32, p[0] + 1, (long)rd, 0, 0, (long)&ts, (long)&pack), -EINVAL,
		 "pselect with a signal-set size of 7");
	pack.size = 8;
	CHECK_EQ(telvo_syscall(__NR_pselect6_time32, p[0] + 1, (long)rd, 0, 0, (long)&ts, (long)&pack), 0,
		 "pselect with a signal-set size of 8");
	CHECK_EQ(sys3(poll, 0, 0x7fffffff, 0), -EINVAL, "more entries than the open-files limit");
}

static long now_ms(void)
{
	struct timespec32 ts;
	sys2(clock_gettime32, 1, &ts);
	return ts.tv_sec * 1000l + ts.tv_nsec / 1000000;
}

static void nap_ms(long ms)
{
	struct timespec32 ts = { (int32_t)(ms / 1000), (int32_t)(ms % 1000 * 1000000) };
	sys2(nanosleep_time32, &ts, 0);
}

/*
 * The child polls an empty pipe for 1 s; the parent stops it for 1.5 s in
 * between. A poll that restarted its timeout would run past 2.5 s.
 */
static void stopped_poll(void)
{
	int p[2], ready[2];
	sys2(pipe2, p, 0);
	sys2(pipe2, ready, 0);
	long pid = sys0(fork);
	if (pid == 0) {
		struct pollfd fd = { p[0], POLLIN, 0 };
		long start = now_ms();
		sys3(write, ready[1], "r", 1);
		long r = sys3(poll, &fd, 1, 1000);
		long took = now_ms() - start;
		sys1(exit_group, r != 0 ? 1 : took < 1000 ? 2 : took >= 2500 ? 3 : 0);
	}
	char c;
	int status = -1;
	sys3(read, ready[0], &c, 1);
	nap_ms(100);
	CHECK_EQ(sys2(kill, pid, SIGSTOP), 0, "stop the polling child");
	CHECK_EQ(sys4(wait4, pid, &status, WUNTRACED, 0), pid, "it stops");
	CHECK_EQ(status, (SIGSTOP << 8) | 0x7f, "stop report");
	nap_ms(1500);
	CHECK_EQ(sys2(kill, pid, SIGCONT), 0, "continue it");
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "reap it");
	CHECK_EQ(status, 0, "the poll timed out once, at its first end time (1: result, 2: early, 3: late)");
	for (int i = 0; i < 2; i++)
		sys1(close, p[i]), sys1(close, ready[i]);
}

int main(void)
{
	int p[2];

	CHECK_EQ(sys2(pipe2, p, 0), 0, "pipe2");
	basics(p);
	wakeup(p);
	selects(p);
	stopped_poll();
	return telvo_failures();
}
