/*
 * Terminal requests from user space on the ttyNM test lines: the three
 * settings forms, exact speeds, locked settings, window size, queue
 * counts, flow and flush requests, exclusive mode, disciplines, bad
 * arguments, the privileged requests without privilege, and a hangup.
 * What is typed on ttyNM1 arrives at ttyNM0.
 */
#include <string.h>
#include "telvo.h"

#define TCGETS 0x5401
#define TCSETS 0x5402
#define TCSETSW 0x5403
#define TCGETA 0x5405
#define TCXONC 0x540A
#define TCFLSH 0x540B
#define TIOCEXCL 0x540C
#define TIOCNXCL 0x540D
#define TIOCSPGRP 0x5410
#define TIOCOUTQ 0x5411
#define TIOCSTI 0x5412
#define TIOCGWINSZ 0x5413
#define TIOCSWINSZ 0x5414
#define FIONREAD 0x541b
#define TIOCSETD 0x5423
#define TIOCGETD 0x5424
#define TCGETS2 0x802C542A
#define TCSETS2 0x402C542B
#define TIOCVHANGUP 0x5437
#define TIOCGLCKTRMIOS 0x5456
#define TIOCSLCKTRMIOS 0x5457
#define ECHO_BIT 0x8
#define ICANON_BIT 0x2
#define CBAUD_MASK 0x100F
#define BOTHER_CODE 0x1000
#define CAP_SYS_ADMIN_BIT 21
#define CAP_CHECKPOINT_RESTORE_BIT 40

struct k_termios {
	unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
	unsigned char c_line, c_cc[19];
};
struct k_termios2 {
	unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
	unsigned char c_line, c_cc[19];
	unsigned int c_ispeed, c_ospeed;
};
struct k_termio {
	unsigned short c_iflag, c_oflag, c_cflag, c_lflag;
	unsigned char c_line, c_cc[8];
};
struct k_winsize {
	unsigned short row, col, xpixel, ypixel;
};

static const struct k_termios std_settings = {
	0x500, 0x5, 0x4BF, 0x8A3B, 0,
	{ 0x03, 0x1c, 0x7f, 0x15, 0x04, 0, 1, 0, 0x11, 0x13, 0x1a, 0, 0x12, 0x0f, 0x17, 0x16, 0, 0, 0 },
};

static void *const unmapped = (void *)16;

static long tty_open(int line)
{
	return sys3(open, line ? "/ktest/ttyNM1" : "/ktest/ttyNM0", O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
}

/* Bytes readable on fd, waiting for the flip-buffer work by yielding. */
static long readable(long fd, unsigned int want)
{
	unsigned int n = 0;
	for (int i = 0; i < 10000; i++) {
		if (sys3(ioctl, fd, FIONREAD, &n) < 0)
			return -1;
		if (n >= want)
			break;
		sys0(sched_yield);
	}
	return n;
}

static void settings(long fd)
{
	struct k_termios t;
	struct k_termios2 t2;
	struct k_termio to;

	CHECK_EQ(sys3(ioctl, fd, TCGETS, &t), 0, "TCGETS");
	CHECK_EQ(t.c_cflag & CBAUD_MASK, 0xF, "38400 is code 0xF");
	t.c_lflag &= ~ECHO_BIT;
	CHECK_EQ(sys3(ioctl, fd, TCSETSW, &t), 0, "TCSETSW without ECHO");
	memset(&t, 0, sizeof(t));
	CHECK_EQ(sys3(ioctl, fd, TCGETS, &t), 0, "TCGETS again");
	CHECK_EQ(t.c_lflag, 0x8A3B & ~ECHO_BIT, "ECHO is off");
	CHECK_EQ(sys3(ioctl, fd, TCGETA, &to), 0, "TCGETA");
	CHECK_EQ(to.c_lflag, (unsigned short)t.c_lflag, "the short form's local flags");
	CHECK_EQ(to.c_cc[2], 0x7f, "the short form's erase character");

	CHECK_EQ(sys3(ioctl, fd, TCGETS2, &t2), 0, "TCGETS2");
	CHECK_EQ(t2.c_ospeed, 38400, "speed 38400");
	t2.c_cflag = (t2.c_cflag & ~CBAUD_MASK) | BOTHER_CODE;
	t2.c_ospeed = t2.c_ispeed = 100000;
	CHECK_EQ(sys3(ioctl, fd, TCSETS2, &t2), 0, "TCSETS2 with an exact 100000");
	memset(&t2, 0, sizeof(t2));
	CHECK_EQ(sys3(ioctl, fd, TCGETS2, &t2), 0, "TCGETS2 again");
	CHECK_EQ(t2.c_ospeed, 100000, "exact output speed");
	CHECK_EQ(t2.c_cflag & CBAUD_MASK, BOTHER_CODE, "the other-speed code");

	/* Locked ECHO survives a request that clears it; that request succeeds. */
	t = std_settings;
	CHECK_EQ(sys3(ioctl, fd, TCSETS, &t), 0, "standard settings");
	struct k_termios lock;
	memset(&lock, 0, sizeof(lock));
	lock.c_lflag = ECHO_BIT;
	CHECK_EQ(sys3(ioctl, fd, TIOCSLCKTRMIOS, &lock), 0, "lock ECHO as root");
	t.c_lflag &= ~ECHO_BIT;
	CHECK_EQ(sys3(ioctl, fd, TCSETS, &t), 0, "a request clearing ECHO returns 0");
	CHECK_EQ(sys3(ioctl, fd, TCGETS, &t), 0, "TCGETS");
	CHECK(t.c_lflag & ECHO_BIT, "ECHO stays on");
	memset(&lock, 0xff, sizeof(lock));
	CHECK_EQ(sys3(ioctl, fd, TIOCGLCKTRMIOS, &lock), 0, "TIOCGLCKTRMIOS");
	CHECK_EQ(lock.c_lflag, ECHO_BIT, "the lock reads back");
	memset(&lock, 0, sizeof(lock));
	CHECK_EQ(sys3(ioctl, fd, TIOCSLCKTRMIOS, &lock), 0, "unlock");

	struct k_winsize ws = { 40, 100, 0, 0 }, back;
	CHECK_EQ(sys3(ioctl, fd, TIOCSWINSZ, &ws), 0, "TIOCSWINSZ");
	CHECK_EQ(sys3(ioctl, fd, TIOCGWINSZ, &back), 0, "TIOCGWINSZ");
	CHECK(back.row == 40 && back.col == 100, "window 40 x 100");
}

static void queues_and_flow(long fd0, long fd1)
{
	struct k_termios t = std_settings;
	CHECK_EQ(sys3(ioctl, fd0, TCSETS, &t), 0, "standard settings");
	CHECK_EQ(sys3(ioctl, fd0, TCFLSH, 2), 0, "TCFLSH 2");
	CHECK_EQ(sys3(write, fd1, "ab\004cd\n", 6), 6, "type a line with an end-of-file mark");
	CHECK_EQ(readable(fd0, 5), 5, "TIOCINQ leaves the end-of-file mark out");
	unsigned int n = 99;
	CHECK_EQ(sys3(ioctl, fd0, TIOCOUTQ, &n), 0, "TIOCOUTQ");
	CHECK_EQ(n, 0, "nothing queued for output");
	CHECK_EQ(sys3(ioctl, fd0, TCFLSH, 0), 0, "TCFLSH 0");
	CHECK_EQ(sys3(ioctl, fd0, FIONREAD, &n), 0, "FIONREAD");
	CHECK_EQ(n, 0, "the input is gone");
	CHECK_EQ(sys3(ioctl, fd0, TCFLSH, 3), -EINVAL, "TCFLSH 3");
	CHECK_EQ(sys3(ioctl, fd0, TCXONC, 0), 0, "TCXONC 0");
	CHECK_EQ(sys3(ioctl, fd0, TCXONC, 1), 0, "TCXONC 1");
	CHECK_EQ(sys3(ioctl, fd0, TCXONC, 4), -EINVAL, "TCXONC 4");

	CHECK_EQ(sys3(ioctl, fd0, TIOCEXCL, 0), 0, "TIOCEXCL");
	long again = tty_open(0);
	CHECK(again >= 0, "root reopens an exclusive line");
	if (again >= 0)
		sys1(close, again);
	CHECK_EQ(sys3(ioctl, fd0, TIOCNXCL, 0), 0, "TIOCNXCL");

	int disc = 27;
	CHECK_EQ(sys3(ioctl, fd0, TIOCSETD, &disc), 0, "TIOCSETD 27");
	disc = -1;
	CHECK_EQ(sys3(ioctl, fd0, TIOCGETD, &disc), 0, "TIOCGETD");
	CHECK_EQ(disc, 27, "discipline 27");
	disc = 31;
	CHECK_EQ(sys3(ioctl, fd0, TIOCSETD, &disc), -EINVAL, "TIOCSETD 31");
	disc = 0;
	CHECK_EQ(sys3(ioctl, fd0, TIOCSETD, &disc), 0, "back to N_TTY");
}

static void bad_arguments(long fd)
{
	static const struct {
		unsigned int cmd;
		const char *name;
	} faulting[] = {
		{ TCGETS, "TCGETS" },	      { TCSETS, "TCSETS" },		  { TCSETSW, "TCSETSW" },
		{ TCGETA, "TCGETA" },	      { TCGETS2, "TCGETS2" },		  { TCSETS2, "TCSETS2" },
		{ TIOCGWINSZ, "TIOCGWINSZ" }, { TIOCSWINSZ, "TIOCSWINSZ" },	  { TIOCGLCKTRMIOS, "TIOCGLCKTRMIOS" },
		{ TIOCSLCKTRMIOS, "TIOCSLCKTRMIOS" }, { FIONREAD, "FIONREAD" }, { TIOCOUTQ, "TIOCOUTQ" },
		{ TIOCSETD, "TIOCSETD" },     { TIOCGETD, "TIOCGETD" },		  { TIOCSTI, "TIOCSTI" },
	};
	struct k_termios before, after;
	CHECK_EQ(sys3(ioctl, fd, TCGETS, &before), 0, "TCGETS before");
	for (unsigned int i = 0; i < sizeof(faulting) / sizeof(faulting[0]); i++) {
		long r = sys3(ioctl, fd, faulting[i].cmd, unmapped);
		CHECK(r == -EFAULT, "%s with an unmapped pointer (%ld)", faulting[i].name, r);
	}
	CHECK_EQ(sys3(ioctl, fd, TCGETS, &after), 0, "TCGETS after");
	CHECK(!memcmp(&before, &after, sizeof(before)), "nothing changed");
	CHECK_EQ(sys3(ioctl, fd, 0x5432, 0), -ENOTTY, "0x5432");
	CHECK_EQ(sys3(ioctl, fd, 0x54ff, 0), -ENOTTY, "an unknown 0x54ff");
}

struct cap_header {
	unsigned int version;
	int pid;
};
struct cap_data {
	unsigned int effective, permitted, inheritable;
};

static void without_privilege(long fd1)
{
	long pid = sys0(fork);
	if (pid == 0) {
		struct cap_header h = { 0x20080522, 0 };
		struct cap_data d[2];
		long failed = 0;
		if (sys2(capget, &h, d) != 0)
			sys1(exit, 100);
		d[0].effective &= ~(1u << CAP_SYS_ADMIN_BIT);
		d[0].permitted &= ~(1u << CAP_SYS_ADMIN_BIT);
		d[1].effective &= ~(1u << (CAP_CHECKPOINT_RESTORE_BIT - 32));
		d[1].permitted &= ~(1u << (CAP_CHECKPOINT_RESTORE_BIT - 32));
		if (sys2(capset, &h, d) != 0)
			sys1(exit, 101);
		char c = 'x';
		struct k_termios lock;
		memset(&lock, 0, sizeof(lock));
		failed += sys3(ioctl, fd1, TIOCSTI, &c) != -EPERM;
		failed += (sys3(ioctl, fd1, TIOCVHANGUP, 0) != -EPERM) << 1;
		failed += (sys3(ioctl, fd1, TIOCSLCKTRMIOS, &lock) != -EPERM) << 2;
		sys1(exit, failed);
	}
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "wait for the unprivileged child");
	CHECK_EQ(status, 0, "TIOCSTI on another tty, TIOCVHANGUP and TIOCSLCKTRMIOS give EPERM");
}

static void hangup(long fd0, long fd1)
{
	char c = 'q';
	CHECK_EQ(sys3(ioctl, fd0, TIOCSTI, &c), 0, "root types into another tty");
	CHECK_EQ(readable(fd0, 0), 0, "a canonical line is not yet complete");
	CHECK_EQ(sys3(ioctl, fd0, TIOCVHANGUP, 0), 0, "root hangs up");
	char buf[8];
	CHECK_EQ(sys3(read, fd0, buf, sizeof(buf)), 0, "a hung-up descriptor reads the end of the file");
	CHECK_EQ(sys3(write, fd0, "x", 1), -EIO, "and cannot write");
	struct k_termios t;
	CHECK_EQ(sys3(ioctl, fd0, TCGETS, &t), -EIO, "TCGETS on a hung-up descriptor");
	int pg = 1;
	CHECK_EQ(sys3(ioctl, fd0, TIOCSPGRP, &pg), -ENOTTY, "TIOCSPGRP on a hung-up descriptor");
	long fresh = tty_open(0);
	CHECK(fresh >= 0, "a new open works after the hangup");
	if (fresh >= 0) {
		CHECK_EQ(sys3(ioctl, fresh, TCGETS, &t), 0, "TCGETS on the new descriptor");
		sys1(close, fresh);
	}
	(void)fd1;
}

int main(void)
{
	long fd0 = tty_open(0), fd1 = tty_open(1);
	CHECK(fd0 >= 0 && fd1 >= 0, "open both ttyNM lines");
	if (fd0 < 0 || fd1 < 0)
		return telvo_failures();
	struct k_termios t = std_settings;
	CHECK_EQ(sys3(ioctl, fd0, TCSETS, &t), 0, "start from the standard settings");

	settings(fd0);
	queues_and_flow(fd0, fd1);
	bad_arguments(fd0);
	without_privilege(fd1);
	hangup(fd0, fd1);
	sys1(close, fd0);
	sys1(close, fd1);
	return telvo_failures();
}
