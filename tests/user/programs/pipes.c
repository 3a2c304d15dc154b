/*
 * Pipes from user space: merging of small writes, page-aligned large
 * writes, packet mode, EPIPE and SIGPIPE, the readable-bytes ioctl, ring
 * resizing, pipe2's flag and address checks, and several writers whose
 * page-sized records never tear.
 */
#include <string.h>
#include "telvo.h"

#define FIONREAD 0x541b
#define O_DIRECT_PACKET 0x10000
#ifndef O_CLOEXEC
#define O_CLOEXEC 0x80000
#endif
#define SIG_IGN_HANDLER ((void *)1)

struct k_sigaction {
	void *handler;
	unsigned long flags;
	void *restorer;
	uint32_t mask[2];
};

static char buf[16384];

static long readable(int fd)
{
	int n = -1;
	long r = sys3(ioctl, fd, FIONREAD, &n);
	return r ? r : n;
}

static void new_pipe(int fds[2], int flags)
{
	fds[0] = fds[1] = -1;
	CHECK_EQ(sys2(pipe2, fds, flags), 0, "pipe2");
}

static void close_pipe(int fds[2])
{
	sys1(close, fds[0]);
	sys1(close, fds[1]);
}

static void merge_and_split(void)
{
	int p[2];

	new_pipe(p, 0);
	CHECK_EQ(readable(p[0]), 0, "an empty pipe has 0 bytes readable");
	memset(buf, 'a', 200);
	CHECK_EQ(sys3(write, p[1], buf, 100), 100, "first 100-byte write");
	CHECK_EQ(sys3(write, p[1], buf, 100), 100, "second 100-byte write");
	CHECK_EQ(sys3(read, p[0], buf, 1), 1, "1-byte read");
	CHECK_EQ(readable(p[0]), 199, "199 bytes left");
	/* One buffer holds all of it: a one-page ring is enough. */
	CHECK_EQ(sys3(fcntl, p[1], F_SETPIPE_SZ, 4096), 4096, "the merged data fits one slot");
	close_pipe(p);

	new_pipe(p, 0);
	CHECK_EQ(sys3(write, p[1], buf, 100), 100, "100 bytes first");
	memset(buf, 'b', 4196);
	CHECK_EQ(sys3(write, p[1], buf, 4196), 4196, "4196-byte write");
	/* 100 bytes went behind the first ones, 4096 on a fresh page. */
	CHECK_EQ(sys3(fcntl, p[1], F_SETPIPE_SZ, 4096), -EBUSY, "two slots in use: shrinking to one is refused");
	CHECK_EQ(sys3(fcntl, p[1], F_SETPIPE_SZ, 8192), 8192, "two slots are enough");
	CHECK_EQ(sys3(read, p[0], buf, 200), 200, "the first page holds 100 + 100 bytes");
	CHECK_EQ(readable(p[0]), 4096, "the second page holds 4096 bytes");
	close_pipe(p);
}

static void packets(void)
{
	int p[2];

	new_pipe(p, O_DIRECT_PACKET);
	memset(buf, 'p', 100);
	CHECK_EQ(sys3(write, p[1], buf, 100), 100, "100-byte packet");
	CHECK_EQ(sys3(write, p[1], buf, 50), 50, "50-byte packet");
	CHECK_EQ(sys3(read, p[0], buf, 10), 10, "a 10-byte read of a 100-byte packet gives 10");
	CHECK_EQ(readable(p[0]), 50, "the rest of the packet is gone");
	CHECK_EQ(sys3(read, p[0], buf, 100), 50, "the next read gets the next packet whole");
	close_pipe(p);
}

static void ends(void)
{
	int p[2];
	struct k_sigaction ign = { SIG_IGN_HANDLER, 0, 0, { 0, 0 } }, old;

	new_pipe(p, 0);
	sys1(close, p[1]);
	CHECK_EQ(sys3(read, p[0], buf, 0), 0, "a 0-byte read returns 0 without writers");
	CHECK_EQ(sys3(read, p[0], buf, 10), 0, "end of file without writers");
	sys1(close, p[0]);

	new_pipe(p, 0);
	sys1(close, p[0]);
	CHECK_EQ(sys4(rt_sigaction, SIGPIPE, &ign, &old, 8), 0, "ignore SIGPIPE");
	CHECK_EQ(sys3(write, p[1], buf, 10), -EPIPE, "writing without readers gives EPIPE");
	CHECK_EQ(sys4(rt_sigaction, SIGPIPE, &old, 0, 8), 0, "restore SIGPIPE");
	sys1(close, p[1]);

	/* Not ignored, SIGPIPE ends the writer. */
	new_pipe(p, 0);
	sys1(close, p[0]);
	long pid = sys0(fork);
	if (pid == 0) {
		sys3(write, p[1], buf, 10);
		sys1(exit_group, 0);
	}
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "reap the writer");
	CHECK_EQ(status, SIGPIPE, "the writer died of SIGPIPE");
	sys1(close, p[1]);

	new_pipe(p, O_NONBLOCK);
	CHECK_EQ(sys3(read, p[0], buf, 10), -EAGAIN, "non-blocking read of an empty pipe");
	close_pipe(p);
}

static void sizes(void)
{
	static const struct {
		unsigned long arg;
		long want;
	} rows[] = {
		{ 1, 4096 }, { 5000, 8192 }, { 0x80000001UL, -EINVAL }, { 65536, 65536 },
	};
	int p[2];

	new_pipe(p, 0);
	CHECK_EQ(sys3(fcntl, p[0], F_GETPIPE_SZ, 0), 65536, "16 pages by default");
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
		telvo_check(sys3(fcntl, p[0], F_SETPIPE_SZ, rows[i].arg) == rows[i].want,
			    "F_SETPIPE_SZ %#lx gives %ld", rows[i].arg, rows[i].want);
	memset(buf, 'c', 3 * 4096);
	CHECK_EQ(sys3(write, p[1], buf, 3 * 4096), 3 * 4096, "three pages of data");
	CHECK_EQ(sys3(fcntl, p[0], F_SETPIPE_SZ, 8192), -EBUSY, "shrinking below the data is refused");
	CHECK_EQ(sys3(fcntl, p[0], F_SETPIPE_SZ, 16384), 16384, "shrinking to four pages keeps the data");
	CHECK_EQ(readable(p[0]), 3 * 4096, "the data survived the resize");
	close_pipe(p);
	CHECK_EQ(sys3(fcntl, 0, F_GETPIPE_SZ, 0), -EBADF, "size of a non-pipe");
}

static void pipe2_checks(void)
{
	int p[2], q[2];

	CHECK_EQ(sys2(pipe2, p, 0x40), -EINVAL, "pipe2 with O_CREAT");
	CHECK_EQ(sys2(pipe2, p, 0x80), -ENOPKG, "pipe2 asking for a notification pipe");
	new_pipe(p, 0);
	close_pipe(p);
	CHECK_EQ(sys2(pipe2, 0xbefffffc, 0), -EFAULT, "descriptor array ending past user space");
	new_pipe(q, 0);
	CHECK_EQ(q[0], p[0], "the failed pipe2 left no descriptor behind");
	close_pipe(q);
	new_pipe(q, O_CLOEXEC);
	CHECK_EQ(sys3(fcntl, q[0], F_GETFD, 0), FD_CLOEXEC, "pipe2 O_CLOEXEC");
	close_pipe(q);
}

#define WRITERS 4
#define RECORDS 64

static void writer(int fd, int id)
{
	static char rec[4096];
	for (int i = 0; i < RECORDS; i++) {
		memset(rec, 'A' + id, sizeof(rec));
		rec[0] = (char)i;
		if (sys3(write, fd, rec, sizeof(rec)) != (long)sizeof(rec))
			sys1(exit_group, 1);
	}
	sys1(exit_group, 0);
}

static void many_writers(void)
{
	int p[2];
	long pids[WRITERS];
	unsigned long sum = 0, want = 0;
	int torn = 0, records = 0;
	static char rec[4096];

	new_pipe(p, 0);
	for (int w = 0; w < WRITERS; w++) {
		pids[w] = sys0(fork);
		if (pids[w] == 0) {
			sys1(close, p[0]);
			writer(p[1], w);
		}
	}
	sys1(close, p[1]);
	for (;;) {
		size_t got = 0;
		while (got < sizeof(rec)) {
			long n = sys3(read, p[0], rec + got, sizeof(rec) - got);
			if (n <= 0)
				break;
			got += (size_t)n;
		}
		if (got == 0)
			break;
		if (got != sizeof(rec)) {
			torn++;
			break;
		}
		records++;
		for (size_t i = 1; i < sizeof(rec); i++)
			if (rec[i] != rec[1]) {
				torn++;
				break;
			}
		for (size_t i = 0; i < sizeof(rec); i++)
			sum += (unsigned char)rec[i];
	}
	for (int w = 0; w < WRITERS; w++) {
		int status = -1;
		sys4(wait4, pids[w], &status, 0, 0);
		telvo_check(status == 0, "writer %d finished (status %#x)", w, status);
		for (int i = 0; i < RECORDS; i++)
			want += (unsigned long)i + 4095UL * (unsigned long)('A' + w);
	}
	sys1(close, p[0]);
	CHECK_EQ(records, WRITERS * RECORDS, "every record arrived");
	CHECK_EQ(torn, 0, "no record torn");
	CHECK_EQ(sum, want, "checksum of 1 MiB");
}

int main(void)
{
	merge_and_split();
	packets();
	ends();
	sizes();
	pipe2_checks();
	many_writers();
	return telvo_failures();
}
