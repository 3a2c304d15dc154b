/*
 * fcntl and ioctl from user space: status-flag changes, signal and owner
 * checks, path-only descriptors, asynchronous signals from a pipe, the
 * close-on-exec and non-blocking ioctls, and the readable-bytes count of a
 * regular file.
 */
#include <string.h>
#include "telvo.h"

#define FIONREAD 0x541b
#define FIONBIO 0x5421
#define FIONCLEX 0x5450
#define FIOCLEX 0x5451
#define OF_CREAT_BIT 0x40
#define OF_PATH_BIT 0x200000
#define OF_ASYNC_BIT 0x2000
#define SIG_BLOCK_HOW 0
#define SIG_UNBLOCK_HOW 1

struct telvo_siginfo {
	int si_signo, si_errno, si_code;
	long band;
	int fd;
	int rest[27];
};

static void flags(int p[2])
{
	long fl = sys3(fcntl, p[0], F_GETFL, 0);
	CHECK_EQ(sys3(fcntl, p[0], F_SETFL, 0x840), 0, "F_SETFL O_CREAT|O_NONBLOCK");
	CHECK_EQ(sys3(fcntl, p[0], F_GETFL, 0), fl | O_NONBLOCK, "only the non-blocking bit changed");
	CHECK_EQ(sys3(fcntl, p[0], F_SETFL, 0), 0, "clear the flags");
	CHECK_EQ(sys3(fcntl, p[0], F_GETFL, 0), fl, "the access mode stays");

	CHECK_EQ(sys3(fcntl, p[0], F_SETSIG, 65), -EINVAL, "F_SETSIG 65");
	CHECK_EQ(sys3(fcntl, p[0], F_SETSIG, 64), 0, "F_SETSIG 64");
	CHECK_EQ(sys3(fcntl, p[0], F_GETSIG, 0), 64, "F_GETSIG");
	CHECK_EQ(sys3(fcntl, p[0], F_SETSIG, 0), 0, "F_SETSIG 0");
	CHECK_EQ(sys3(fcntl, p[0], F_SETOWN, (long)(-2147483647 - 1)), -EINVAL, "F_SETOWN INT_MIN");
	CHECK_EQ(sys3(fcntl, p[0], F_SETOWN, 99999), -ESRCH, "F_SETOWN of no process");
	long me = sys0(getpid);
	CHECK_EQ(sys3(fcntl, p[0], F_SETOWN, me), 0, "F_SETOWN self");
	CHECK_EQ(sys3(fcntl, p[0], F_GETOWN, 0), me, "F_GETOWN");
	CHECK_EQ(sys3(fcntl, p[0], 12, 0), -EINVAL, "the 64-bit lock query through fcntl");
	CHECK_EQ(sys3(fcntl, p[0], 9999, 0), -EINVAL, "an unknown command");
	CHECK_EQ(sys3(fcntl, 999, F_GETFD, 0), -EBADF, "a closed descriptor");
}

static void path_only(void)
{
	long fd = sys4(openat, AT_FDCWD, "/", OF_PATH_BIT, 0);
	if (fd < 0) {
		telvo_note("no path-only open (%ld): skipped", fd);
		return;
	}
	CHECK_EQ(sys3(fcntl, fd, F_GETFD, 0), 0, "F_GETFD on a path-only descriptor");
	CHECK(sys3(fcntl, fd, F_GETFL, 0) >= 0, "F_GETFL on a path-only descriptor");
	long d = sys3(fcntl, fd, F_DUPFD_CLOEXEC, 0);
	CHECK(d >= 0, "F_DUPFD_CLOEXEC on a path-only descriptor");
	CHECK_EQ(sys3(fcntl, d, F_GETFD, 0), FD_CLOEXEC, "the copy is close-on-exec");
	CHECK_EQ(sys3(fcntl, fd, F_SETFL, 0), -EBADF, "F_SETFL on a path-only descriptor");
	CHECK_EQ(sys3(ioctl, fd, FIOCLEX, 0), -EBADF, "ioctl on a path-only descriptor");
	sys1(close, d);
	sys1(close, fd);
}

static void async_signal(int p[2])
{
	uint32_t set[2] = { 0, 0 };
	struct telvo_siginfo info;
	struct {
		int32_t sec, nsec;
	} ts = { 5, 0 };

	set[(35 - 1) / 32] |= 1u << ((35 - 1) % 32);
	CHECK_EQ(sys4(rt_sigprocmask, SIG_BLOCK_HOW, set, 0, 8), 0, "block signal 35");
	CHECK_EQ(sys3(fcntl, p[0], F_SETOWN, sys0(getpid)), 0, "own the read end");
	CHECK_EQ(sys3(fcntl, p[0], F_SETSIG, 35), 0, "signal 35");
	long fl = sys3(fcntl, p[0], F_GETFL, 0);
	CHECK_EQ(sys3(fcntl, p[0], F_SETFL, fl | OF_ASYNC_BIT), 0, "O_ASYNC on");
	CHECK(sys3(fcntl, p[0], F_GETFL, 0) & OF_ASYNC_BIT, "F_GETFL shows O_ASYNC");
	CHECK_EQ(sys3(write, p[1], "z", 1), 1, "write a byte");
	memset(&info, 0, sizeof(info));
	CHECK_EQ(sys4(rt_sigtimedwait_time32, set, &info, &ts, 8), 35, "signal 35 arrives");
	CHECK_EQ(info.si_code, 1, "code POLL_IN");
	CHECK_EQ(info.band, 0x41, "band: readable");
	CHECK_EQ(info.fd, p[0], "the descriptor");
	char c;
	sys3(read, p[0], &c, 1);
	CHECK_EQ(sys3(fcntl, p[0], F_SETFL, fl), 0, "O_ASYNC off");
	CHECK(!(sys3(fcntl, p[0], F_GETFL, 0) & OF_ASYNC_BIT), "F_GETFL no longer shows O_ASYNC");
	sys4(rt_sigprocmask, SIG_UNBLOCK_HOW, set, 0, 8);
}

static void ioctls(int p[2])
{
	int on = 1;

	CHECK_EQ(sys3(ioctl, p[0], FIOCLEX, 0), 0, "FIOCLEX");
	CHECK_EQ(sys3(fcntl, p[0], F_GETFD, 0), FD_CLOEXEC, "F_GETFD sees FIOCLEX");
	CHECK_EQ(sys3(ioctl, p[0], FIONCLEX, 0), 0, "FIONCLEX");
	CHECK_EQ(sys3(fcntl, p[0], F_GETFD, 0), 0, "F_GETFD sees FIONCLEX");
	CHECK_EQ(sys3(ioctl, p[0], FIONBIO, &on), 0, "FIONBIO on");
	char c;
	CHECK_EQ(sys3(read, p[0], &c, 1), -EAGAIN, "the empty pipe no longer blocks");
	on = 0;
	CHECK_EQ(sys3(ioctl, p[0], FIONBIO, &on), 0, "FIONBIO off");
	CHECK_EQ(sys3(ioctl, p[0], 0x12345678, 0), -ENOTTY, "an unknown command");
	CHECK_EQ(sys3(ioctl, 999, FIOCLEX, 0), -EBADF, "a closed descriptor");

	long fd = sys4(openat, AT_FDCWD, "/fionread-test", O_RDWR | OF_CREAT_BIT | O_TRUNC, 0600);
	if (fd < 0) {
		telvo_note("cannot create a file (%ld): regular-file count skipped", fd);
		return;
	}
	static char data[150];
	int n = -1;
	CHECK_EQ(sys3(write, fd, data, 150), 150, "150 bytes into a file");
	sys1(close, fd);
	fd = sys4(openat, AT_FDCWD, "/fionread-test", O_RDONLY, 0);
	CHECK_EQ(sys3(read, fd, data, 100), 100, "read 100 of them");
	CHECK_EQ(sys3(ioctl, fd, FIONREAD, &n), 0, "FIONREAD on a file");
	CHECK_EQ(n, 50, "50 bytes left");
	sys1(close, fd);
	sys1(unlink, "/fionread-test");
}

int main(void)
{
	int p[2];

	CHECK_EQ(sys2(pipe2, p, 0), 0, "pipe2");
	flags(p);
	path_only();
	async_signal(p);
	ioctls(p);
	return telvo_failures();
}
