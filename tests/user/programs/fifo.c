/*
 * Named pipes from user space: the opens that refuse or wait for a
 * partner, data through a rendezvous of two processes, and the hang-up a
 * reader sees only once a writer has come and gone.
 */
#include <string.h>
#include "telvo.h"

#define MODE_FIFO 0010000
#define POLLIN 0x1
#define POLLHUP 0x10

struct pollfd {
	int fd;
	short events, revents;
};

static const char *const path = "/fifo-test";

static void lonely_opens(void)
{
	CHECK_EQ(sys4(openat, AT_FDCWD, path, O_WRONLY | O_NONBLOCK, 0), -ENXIO,
		 "non-blocking write-only without a reader: ENXIO");
	long r = sys4(openat, AT_FDCWD, path, O_RDONLY | O_NONBLOCK, 0);
	CHECK(r >= 0, "non-blocking read-only opens at once");
	struct pollfd fd = { (int)r, POLLIN, 0 };
	CHECK_EQ(sys3(poll, &fd, 1, 0), 0, "no hang-up before any writer came");
	char c;
	CHECK_EQ(sys3(read, r, &c, 1), 0, "a read sees no data and no writer");

	long w = sys4(openat, AT_FDCWD, path, O_WRONLY | O_NONBLOCK, 0);
	CHECK(w >= 0, "with a reader, a non-blocking writer opens");
	CHECK_EQ(sys3(write, w, "ab", 2), 2, "two bytes");
	sys1(close, w);
	CHECK_EQ(sys3(poll, &fd, 1, 0), 1, "readable once the writer left");
	CHECK_EQ(fd.revents, POLLIN | POLLHUP, "data and the hang-up");
	char two[2];
	CHECK(sys3(read, r, two, 2) == 2 && !memcmp(two, "ab", 2), "the data");
	CHECK_EQ(sys3(poll, &fd, 1, 0), 1, "still hung up");
	CHECK_EQ(fd.revents, POLLHUP, "only the hang-up");
	sys1(close, r);

	long rw = sys4(openat, AT_FDCWD, path, O_RDWR, 0);
	CHECK(rw >= 0, "read-write opens without a partner");
	CHECK_EQ(sys3(write, rw, "x", 1), 1, "and talks to itself");
	CHECK_EQ(sys3(read, rw, &c, 1), 1, "reads it back");
	sys1(close, rw);
}

static void rendezvous(void)
{
	long pid = sys0(fork);
	if (pid == 0) {
		long w = sys4(openat, AT_FDCWD, path, O_WRONLY, 0);
		long n = sys3(write, w, "hello", 5);
		sys1(exit_group, w >= 0 && n == 5 ? 0 : 1);
	}
	long r = sys4(openat, AT_FDCWD, path, O_RDONLY, 0);
	CHECK(r >= 0, "a blocking reader meets the writer");
	char buf[8];
	long got = 0, n;
	while ((n = sys3(read, r, buf + got, sizeof(buf) - got)) > 0)
		got += n;
	CHECK(got == 5 && !memcmp(buf, "hello", 5), "the writer's bytes, then the end");
	int status = -1;
	sys4(wait4, pid, &status, 0, 0);
	CHECK_EQ(status, 0, "the writer opened and wrote");
	sys1(close, r);
}

int main(void)
{
	sys1(unlink, path);
	CHECK_EQ(sys4(mknodat, AT_FDCWD, path, MODE_FIFO | 0600, 0), 0, "make a FIFO");
	long fd = sys4(openat, AT_FDCWD, path, OF_PATH, 0);
	unsigned char st[104];
	CHECK(sys2(fstat64, fd, st) == 0 && (st[17] & 0xf0) == 0x10, "it is a FIFO");
	sys1(close, fd);
	lonely_opens();
	rendezvous();
	CHECK_EQ(sys1(unlink, path), 0, "remove it");
	return telvo_failures();
}
