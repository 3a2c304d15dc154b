/*
 * Reading a cached file: reads of every chunk size, pread past the end,
 * whole-file mappings, SIGBUS beyond the end of file, shared stores seen
 * by read, and the readahead and fadvise calls' argument checks.
 */
#include "telvo.h"

#define PAGE 4096ul
#define SIZE (3 * PAGE + 100)
#define PATH "/filemap-test"

static unsigned char expect(unsigned long i) { return (unsigned char)(i * 7 + 3); }

static unsigned char buf[65536];

static long map(unsigned long len, long prot, long flags, long fd)
{
	return sys5(mmap2, 0, len, prot, flags, fd);
}

static void touch(unsigned long addr) { (void)*(volatile unsigned char *)addr; }

static long readahead(long fd, unsigned long long off, unsigned long count)
{
	/* The 64-bit offset sits on an even register pair. */
	return telvo_syscall(__NR_readahead, fd, 0, (long)(uint32_t)off, (long)(uint32_t)(off >> 32), (long)count, 0);
}

static long fadvise(long fd, int advice, unsigned long long off, unsigned long long len)
{
	return telvo_syscall(__NR_arm_fadvise64_64, fd, advice, (long)(uint32_t)off, (long)(uint32_t)(off >> 32),
			     (long)(uint32_t)len, (long)(uint32_t)(len >> 32));
}

static void make_file(void)
{
	long fd = sys4(openat, AT_FDCWD, PATH, O_RDWR | OF_CREAT | OF_TRUNC, 0644);
	CHECK(fd >= 0, "create the pattern file");
	for (unsigned long i = 0; i < SIZE; i++)
		buf[i] = expect(i);
	CHECK_EQ(sys3(write, fd, buf, SIZE), SIZE, "write the pattern");
	sys1(close, fd);
}

static void chunked_reads(void)
{
	static const unsigned long chunks[] = { 1, 100, 4096, 65536 };
	for (unsigned c = 0; c < sizeof(chunks) / sizeof(chunks[0]); c++) {
		long fd = sys4(openat, AT_FDCWD, PATH, O_RDONLY, 0);
		unsigned long pos = 0, bad = 0;
		long n;
		while ((n = sys3(read, fd, buf, chunks[c])) > 0) {
			for (long i = 0; i < n; i++)
				bad += buf[i] != expect(pos + i);
			pos += n;
		}
		CHECK(n == 0 && pos == SIZE && !bad, "reads of %lu bytes match (%lu bytes, %lu wrong, last %ld)",
		      chunks[c], pos, bad, n);
		CHECK_EQ(telvo_syscall(__NR_pread64, fd, (long)buf, 10, 0, SIZE + 5, 0), 0, "pread past the end: 0");
		CHECK_EQ(telvo_syscall(__NR_pread64, fd, (long)buf, 10, 0, SIZE - 3, 0), 3,
			 "pread across the end: the rest");
		sys1(close, fd);
	}
}

static void mappings(void)
{
	long fd = sys4(openat, AT_FDCWD, PATH, O_RDWR, 0);
	long m = map(5 * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd);
	CHECK(telvo_mapped_ok(m), "a shared mapping past the end of file");
	if (!telvo_mapped_ok(m)) {
		sys1(close, fd);
		return;
	}
	const unsigned char *p = (const unsigned char *)m;
	unsigned long bad = 0;
	for (unsigned long i = 0; i < SIZE; i++)
		bad += p[i] != expect(i);
	CHECK_EQ(bad, 0, "the mapping matches the file");
	CHECK_EQ(p[SIZE], 0, "the last page reads zeros after the end");
	CHECK_EQ(telvo_in_child(touch, m + 4 * PAGE), SIGBUS, "the page after the end: SIGBUS");

	((volatile unsigned char *)m)[5000] = 0xa5;
	CHECK_EQ(telvo_syscall(__NR_pread64, fd, (long)buf, 1, 0, 5000, 0), 1, "pread of the stored byte");
	CHECK_EQ(buf[0], 0xa5, "a shared store is seen by read");
	sys2(munmap, m, 5 * PAGE);
	sys1(close, fd);
}

static void advice(void)
{
	long rd = sys4(openat, AT_FDCWD, PATH, O_RDONLY, 0);
	long wr = sys4(openat, AT_FDCWD, PATH, O_WRONLY, 0);
	int pipefd[2];
	CHECK_EQ(sys1(pipe, pipefd), 0, "a pipe");

	CHECK_EQ(readahead(rd, 0, SIZE), 0, "readahead of a readable file");
	CHECK_EQ(readahead(wr, 0, SIZE), -EBADF, "readahead of a write-only descriptor: EBADF");
	CHECK_EQ(readahead(pipefd[0], 0, 100), -EINVAL, "readahead of a pipe: EINVAL");
	CHECK_EQ(readahead(1000, 0, 100), -EBADF, "readahead of no descriptor: EBADF");

	for (int a = 0; a <= 5; a++)
		CHECK_EQ(fadvise(rd, a, 0, 0), 0, "fadvise advice accepted");
	CHECK_EQ(fadvise(rd, 6, 0, 0), -EINVAL, "fadvise advice 6: EINVAL");
	CHECK_EQ(fadvise(pipefd[0], 0, 0, 0), -ESPIPE, "fadvise of a pipe: ESPIPE");
	CHECK_EQ(fadvise(1000, 0, 0, 0), -EBADF, "fadvise of no descriptor: EBADF");
	sys1(close, pipefd[0]);
	sys1(close, pipefd[1]);
	sys1(close, rd);
	sys1(close, wr);
}

int main(void)
{
	make_file();
	chunked_reads();
	mappings();
	advice();
	sys1(unlink, PATH);
	return telvo_failures();
}
