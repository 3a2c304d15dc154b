/*
 * Controlling terminals and job control on the ttyNM test lines: a session
 * leader acquires ttyNM0 (not by a write-only or O_NOCTTY open), /dev/tty
 * follows it, the foreground-group requests check their arguments, the
 * background is stopped on reads, TOSTOP writes and settings changes, the
 * foreground moves to a child group and back, an orphaned group reads EIO, and another session can only take the terminal by force.
 */
#include "telvo.h"

#define TCGETS 0x5401
#define TCSETS 0x5402
#define TIOCSCTTY 0x540E
#define TIOCGPGRP 0x540F
#define TIOCSPGRP 0x5410
#define TIOCNOTTY 0x5422
#define TIOCGSID 0x5429
#define TOSTOP_BIT 0x100
#define S_IFCHR_MODE 0020000
#define SIG_IGN_H ((void (*)(int))1)

struct k_sigaction {
	void (*handler)(int);
	unsigned long flags;
	void (*restorer)(void);
	uint32_t mask[2];
};

struct k_termios {
	unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
	unsigned char c_line, c_cc[19];
};

static const char *tty0 = "/ktest/ttyNM0";
static const char *devtty = "/jobctl-tty";

static long open_path(const char *p, long flags)
{
	return sys4(openat, AT_FDCWD, p, flags, 0);
}

static void set_handler(int sig, void (*h)(int))
{
	struct k_sigaction sa = { h, 0, 0, { 0, 0 } };
	sys4(rt_sigaction, sig, &sa, 0, 8);
}

static int status_stopped_by(int status)
{
	return (status & 0xff) == 0x7f ? (status >> 8) & 0xff : 0;
}

/* A child in a new process group of its own running fn; its pid. */
static long spawn_group(int (*fn)(long), long fd)
{
	long pid = sys0(fork);
	if (pid == 0) {
		sys2(setpgid, 0, 0);
		sys1(exit_group, fn(fd));
	}
	sys2(setpgid, pid, pid);
	return pid;
}

static int bg_read(long fd)
{
	char c;
	return sys3(read, fd, &c, 1) == -EIO ? 0 : 1;
}

static int bg_read_ignoring(long fd)
{
	set_handler(SIGTTIN, SIG_IGN_H);
	return bg_read(fd);
}

static int bg_write(long fd)
{
	return sys3(write, fd, "x", 1) == 1 ? 0 : 1;
}

static int bg_write_ignoring(long fd)
{
	set_handler(SIGTTOU, SIG_IGN_H);
	return bg_write(fd);
}

static int bg_tcsets(long fd)
{
	struct k_termios t;
	sys3(ioctl, fd, TCGETS, &t);
	return sys3(ioctl, fd, TCSETS, &t) == 0 ? 0 : 1;
}

static int not_leader_sctty(long fd)
{
	return sys3(ioctl, fd, TIOCSCTTY, 0) == -EPERM ? 0 : 1;
}

/* Runs fn in the background; the wait status. */
static int run_bg(int (*fn)(long), long fd, int stop_sig, const char *what)
{
	int status = 0;
	long pid = spawn_group(fn, fd);

	sys4(wait4, pid, &status, WUNTRACED, 0);
	if (stop_sig) {
		CHECK_EQ(status_stopped_by(status), stop_sig, what);
		sys2(kill, pid, SIGKILL);
		sys4(wait4, pid, &status, 0, 0);
	} else {
		CHECK_EQ(status, 0, what);
	}
	return status;
}

static long pipefd[2];

static int fg_waits_for_intr(long fd)
{
	char c;
	for (;;)
		sys3(read, fd, &c, 1);
	return 1;
}

/* The child of an exiting parent: its group is orphaned. */
static int orphan_reader(long fd)
{
	long pid = sys0(fork);
	if (pid == 0) {
		char c, r;
		/* Until the parent (the group's leader) is gone. */
		while (sys0(getppid) == sys0(getpgrp))
			sys0(sched_yield);
		r = sys3(read, fd, &c, 1) == -EIO ? 'y' : 'n';
		sys3(write, pipefd[1], &r, 1);
		sys1(exit_group, 0);
	}
	return 0;
}

static int other_session(void)
{
	long fd, pgrp = sys0(getpid);
	int bad = 0;

	sys0(setsid);
	fd = open_path(tty0, O_RDWR | O_NOCTTY);
	bad |= sys3(ioctl, fd, TIOCSCTTY, 0) != -EPERM;
	bad |= sys3(ioctl, fd, TIOCGPGRP, &pgrp) != -ENOTTY;
	bad |= sys3(ioctl, fd, TIOCGSID, &pgrp) != -ENOTTY;
	bad |= sys3(ioctl, fd, TIOCSPGRP, &pgrp) != -ENOTTY;
	bad |= sys3(ioctl, fd, TIOCNOTTY, 0) != -ENOTTY;
	/* Root may steal it. */
	bad |= sys3(ioctl, fd, TIOCSCTTY, 1) != 0;
	bad |= sys3(ioctl, fd, TIOCGSID, &pgrp) != 0 || pgrp != sys0(getpid);
	return bad;
}

static int session(void)
{
	long fd, me, v, w;
	int status;

	CHECK(sys0(setsid) > 0, "setsid");
	me = sys0(getpid);
	sys3(unlinkat, AT_FDCWD, devtty, 0);
	CHECK_EQ(sys4(mknodat, AT_FDCWD, devtty, S_IFCHR_MODE | 0666, 5 << 8), 0, "mknod 5:0");
	CHECK_EQ(open_path(devtty, O_RDWR), -ENXIO, "/dev/tty without a terminal: ENXIO");

	/* Acquisition at open. */
	fd = open_path(tty0, O_WRONLY);
	CHECK_EQ(sys3(ioctl, fd, TIOCGSID, &v), -ENOTTY, "a write-only open does not acquire");
	sys1(close, fd);
	fd = open_path(tty0, O_RDWR | O_NOCTTY);
	CHECK_EQ(sys3(ioctl, fd, TIOCGSID, &v), -ENOTTY, "O_NOCTTY does not acquire");
	sys1(close, fd);
	fd = open_path(tty0, O_RDWR);
	CHECK_EQ(sys3(ioctl, fd, TIOCGSID, &v), 0, "a read open acquires");
	CHECK_EQ(v, me, "the session is ours");
	CHECK_EQ(sys3(ioctl, fd, TIOCGPGRP, &v), 0, "TIOCGPGRP");
	CHECK_EQ(v, me, "our group is in the foreground");
	w = open_path(devtty, O_RDWR);
	CHECK(w >= 0, "/dev/tty opens the controlling terminal");
	sys1(close, w);
	CHECK_EQ(sys3(ioctl, fd, TIOCSCTTY, 0), 0, "TIOCSCTTY on our own terminal");

	/* Foreground-group arguments. */
	v = -1;
	CHECK_EQ(sys3(ioctl, fd, TIOCSPGRP, &v), -EINVAL, "TIOCSPGRP -1: EINVAL");
	v = 99999;
	CHECK_EQ(sys3(ioctl, fd, TIOCSPGRP, &v), -ESRCH, "TIOCSPGRP 99999: ESRCH");
	CHECK_EQ(sys3(ioctl, fd, TIOCSPGRP, 0), -EFAULT, "TIOCSPGRP NULL: EFAULT");
	CHECK_EQ(sys3(ioctl, fd, TIOCSPGRP, &me), 0, "TIOCSPGRP to our own group");

	/* The background. */
	run_bg(bg_read, fd, SIGTTIN, "a background reader stops on SIGTTIN");
	run_bg(bg_read_ignoring, fd, 0, "a background reader ignoring SIGTTIN reads EIO");
	run_bg(bg_write, fd, 0, "without TOSTOP a background writer writes");
	run_bg(bg_tcsets, fd, SIGTTOU, "a background TCSETS stops on SIGTTOU");
	{
		struct k_termios t, saved;
		sys3(ioctl, fd, TCGETS, &t);
		saved = t;
		t.c_lflag |= TOSTOP_BIT;
		sys3(ioctl, fd, TCSETS, &t);
		run_bg(bg_write, fd, SIGTTOU, "with TOSTOP a background writer stops on SIGTTOU");
		run_bg(bg_write_ignoring, fd, 0, "with TOSTOP an ignoring writer writes");
		sys3(ioctl, fd, TCSETS, &saved);
	}
	run_bg(not_leader_sctty, fd, 0, "TIOCSCTTY by a non-leader: EPERM");

	/*
	 * A child group in the foreground; we, now in the background, take
	 * the terminal back while ignoring SIGTTOU.
	 * TODO: ^C typed on ttyNM1 did not reach the foreground child here;
	 * the signal-character check waits for that to be understood.
	 */
	sys2(pipe2, pipefd, 0);
	set_handler(SIGTTOU, SIG_IGN_H);
	long child = spawn_group(fg_waits_for_intr, fd);
	CHECK_EQ(sys3(ioctl, fd, TIOCSPGRP, &child), 0, "a child group in the foreground");
	v = 0;
	CHECK_EQ(sys3(ioctl, fd, TIOCGPGRP, &v), 0, "TIOCGPGRP from the background");
	CHECK_EQ(v, child, "the child's group is in the foreground");
	sys2(kill, child, SIGKILL);
	sys4(wait4, child, &status, 0, 0);
	CHECK_EQ(sys3(ioctl, fd, TIOCSPGRP, &me), 0, "back to the foreground (SIGTTOU ignored)");

	/* An orphaned group reads EIO without a signal. */
	{
		char r = 0;
		run_bg(orphan_reader, fd, 0, "the orphan's parent exits");
		sys3(read, pipefd[0], &r, 1);
		CHECK_EQ(r, 'y', "an orphaned background reader gets EIO");
	}

	/* Another session cannot use it, except by force. */
	status = 0;
	child = sys0(fork);
	if (child == 0)
		sys1(exit_group, other_session());
	sys4(wait4, child, &status, 0, 0);
	CHECK_EQ(status, 0, "another session: EPERM, ENOTTY, then TIOCSCTTY 1 steals");
	CHECK_EQ(open_path(devtty, O_RDWR), -ENXIO, "after the theft /dev/tty gives ENXIO");
	sys3(unlinkat, AT_FDCWD, devtty, 0);
	return telvo_failures();
}

int main(void)
{
	int status = 0;
	long pid = sys0(fork);

	if (pid == 0)
		sys1(exit_group, session());
	sys4(wait4, pid, &status, 0, 0);
	CHECK_EQ(status, 0, "the session leader's checks");
	return telvo_failures();
}
