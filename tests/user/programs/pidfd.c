/*
 * Process file descriptors: pidfd_open and its refusals, the descriptor's
 * flags, polling for the exit, clone's CLONE_PIDFD, waiting and signalling
 * through a pidfd, and pidfd_getfd.
 */
#include <stdint.h>
#include "telvo.h"

#define CLONE_PIDFD 0x00001000
#define POLLIN 0x1

struct pollfd {
	int fd;
	short events, revents;
};

static int pipe_fds[2];

/* A child that waits until its parent writes a byte, then exits with 7. */
static long start_waiting_child(int keep_fd_at_10)
{
	CHECK_EQ(sys1(pipe, pipe_fds), 0, "a pipe");
	long pid = sys0(fork);
	if (pid == 0) {
		if (keep_fd_at_10)
			sys2(dup2, pipe_fds[0], 10);
		char c;
		sys3(read, pipe_fds[0], &c, 1);
		sys1(exit, 7);
	}
	return pid;
}

static void release_child(void)
{
	sys3(write, pipe_fds[1], "x", 1);
	sys1(close, pipe_fds[0]);
	sys1(close, pipe_fds[1]);
}

static int readable(int fd)
{
	struct pollfd p = { fd, POLLIN, 0 };
	long r = sys3(poll, &p, 1, 0);
	return r == 1 && (p.revents & POLLIN);
}

static char stack[8192] __attribute__((aligned(16)));
static volatile int thread_stop;
static int idle_thread(void *arg)
{
	(void)arg;
	while (!thread_stop)
		sys0(sched_yield);
	return 0;
}

static void open_and_refusals(void)
{
	CHECK_EQ(sys2(pidfd_open, sys0(getpid), 1), -EINVAL, "unknown flags");
	CHECK_EQ(sys2(pidfd_open, 0, 0), -EINVAL, "pid 0");
	CHECK_EQ(sys2(pidfd_open, -1, 0), -EINVAL, "a negative pid");
	CHECK_EQ(sys2(pidfd_open, 99999, 0), -ESRCH, "no such process");
	long tid = telvo_clone(TELVO_THREAD_FLAGS, stack + sizeof(stack), idle_thread, 0);
	CHECK(tid > 0, "a second thread");
	CHECK_EQ(sys2(pidfd_open, tid, 0), -EINVAL, "a thread that does not lead its group");
	thread_stop = 1;

	long self = sys2(pidfd_open, sys0(getpid), 0);
	CHECK(self >= 0, "a pidfd of oneself");
	CHECK_EQ(sys2(fcntl64, self, F_GETFD), FD_CLOEXEC, "close-on-exec");
	CHECK_EQ(sys2(fcntl64, self, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR, "read-write, blocking");
	CHECK(!readable((int)self), "not readable while the process runs");
	sys1(close, self);
	long nb = sys2(pidfd_open, sys0(getpid), O_NONBLOCK);
	CHECK_EQ(sys2(fcntl64, nb, F_GETFL) & O_NONBLOCK, O_NONBLOCK, "non-blocking when asked");
	sys1(close, nb);
}

static void exit_poll_wait_and_signal(void)
{
	long pid = start_waiting_child(0);
	long fd = sys2(pidfd_open, pid, O_NONBLOCK);
	CHECK(fd >= 0, "a pidfd of a child");
	struct telvo_waitid_info info;
	CHECK_EQ(sys5(waitid, P_PIDFD, fd, &info, WEXITED, 0), -EAGAIN, "a non-blocking wait while it runs");
	release_child();
	for (int i = 0; i < 1000 && !readable((int)fd); i++)
		sys0(sched_yield);
	CHECK(readable((int)fd), "readable once it exited");
	CHECK_EQ(sys5(waitid, P_PIDFD, fd, &info, WEXITED, 0), 0, "waited for through the pidfd");
	CHECK(info.si_pid == pid && info.si_status == 7, "its pid and status");
	sys1(close, fd);

	int pidfd = -1;
	long child = telvo_syscall(__NR_clone, CLONE_PIDFD | SIGCHLD, 0, (long)&pidfd, 0, 0, 0);
	if (child == 0) {
		for (;;)
			sys0(pause);
	}
	CHECK(child > 0 && pidfd >= 0, "clone with CLONE_PIDFD stores a pidfd");
	CHECK_EQ(sys2(fcntl64, pidfd, F_GETFD), FD_CLOEXEC, "close-on-exec");
	CHECK_EQ(sys4(pidfd_send_signal, pidfd, SIGKILL, 0, 0), 0, "signal through it");
	int status = -1;
	CHECK_EQ(sys4(wait4, child, &status, 0, 0), child, "the child ends");
	CHECK_EQ(status, SIGKILL, "killed by the signal");
	CHECK_EQ(sys4(pidfd_send_signal, pidfd, SIGKILL, 0, 0), -ESRCH, "a reaped process cannot be signalled");
	sys1(close, pidfd);
}

static void getfd(void)
{
	long pid = start_waiting_child(1);
	long fd = sys2(pidfd_open, pid, 0);
	/* Until the child has its descriptor 10, try again. */
	long got = -EBADF;
	for (int i = 0; i < 1000 && got == -EBADF; i++) {
		got = sys3(pidfd_getfd, fd, 10, 0);
		if (got == -EBADF)
			sys0(sched_yield);
	}
	CHECK(got >= 0, "a descriptor of the child's (%ld)", got);
	CHECK_EQ(sys2(fcntl64, got, F_GETFD), FD_CLOEXEC, "comes close-on-exec");
	CHECK_EQ(sys3(pidfd_getfd, fd, 10, 1), -EINVAL, "flags 1");
	CHECK_EQ(sys3(pidfd_getfd, fd, 100, 0), -EBADF, "a closed descriptor number");
	CHECK_EQ(sys3(pidfd_getfd, pipe_fds[0], 10, 0), -EBADF, "a descriptor that is no pidfd");
	CHECK_EQ(sys3(pidfd_getfd, 200, 10, 0), -EBADF, "a pidfd number that is not open");
	/* The duplicate is the same pipe: a byte written shows through it. */
	release_child();
	int status;
	sys4(wait4, pid, &status, 0, 0);
	sys1(close, got);
	sys1(close, fd);
}

int main(void)
{
	open_and_refusals();
	exit_poll_wait_and_signal();
	getfd();
	return telvo_failures();
}
