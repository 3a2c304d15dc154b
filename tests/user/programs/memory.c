/*
 * The address space from user space: the break, a stack growing under deep
 * recursion and stopping at its limit, mprotect's argument and hole rules,
 * the fault after write protection, fork's separate copies, and the calls
 * left unbuilt.
 */
#include <string.h>
#include "telvo.h"

#define PAGE 4096ul
#define PROT_GROWSDOWN 0x01000000
#define PROT_GROWSUP 0x02000000

struct kaction {
	void *handler;
	unsigned long flags;
	void *restorer;
	uint32_t mask[2];
};

struct rlim64 {
	uint64_t cur, max;
};

static long map(unsigned long at, unsigned long len, long prot, long flags, long fd)
{
	return sys5(mmap2, at, len, prot, flags, fd);
}

static void poke(unsigned long addr) { *(volatile char *)addr = 1; }

static void the_break(void)
{
	unsigned long b0 = (unsigned long)sys1(brk, 0);
	unsigned long r[8];

	/* No output between the moves: newlib's own heap must not move the break. */
	r[0] = (unsigned long)sys1(brk, b0 + 3 * PAGE);
	memset((void *)b0, 0x5a, 3 * PAGE);
	r[1] = (unsigned long)sys1(brk, b0 + PAGE);
	r[2] = (unsigned long)sys1(brk, 0x1000);
	/* A stack-like mapping 4 MiB up: its guard gap (256 pages) keeps the heap off. */
	unsigned long stack = (b0 + (4ul << 20)) & ~(PAGE - 1);
	long s = map(stack, PAGE, PROT_READ | PROT_WRITE,
		     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_GROWSDOWN, -1);
	r[3] = (unsigned long)sys1(brk, stack - (512ul << 10));
	r[4] = (unsigned long)sys1(brk, stack - (2ul << 20));
	r[5] = (unsigned long)sys1(brk, b0);
	r[6] = (unsigned long)sys1(brk, 0);
	if (telvo_mapped_ok(s))
		sys2(munmap, stack, PAGE);

	CHECK(b0 > 0x10000 && !(b0 & (PAGE - 1)), "brk(0) returns the break");
	CHECK_EQ(r[0], b0 + 3 * PAGE, "the break grows by three pages");
	CHECK_EQ(r[1], b0 + PAGE, "and shrinks to one");
	CHECK_EQ(r[2], b0 + PAGE, "below the heap's start: the old break");
	CHECK(telvo_mapped_ok(s), "a growing-down mapping above the heap");
	CHECK_EQ(r[3], b0 + PAGE, "into the stack's guard gap: the old break");
	CHECK_EQ(r[4], stack - (2ul << 20), "below the gap: granted");
	CHECK_EQ(r[5], b0, "back to the start");
	CHECK_EQ(r[6], b0, "brk(0) agrees");
}

static long recurse(long depth)
{
	volatile char frame[1024];
	frame[0] = (char)depth;
	frame[1023] = (char)depth;
	if (depth == 0)
		return frame[0];
	return recurse(depth - 1) + frame[1023];
}

static void recurse_forever(unsigned long limit)
{
	struct rlim64 lim = { limit, limit };
	sys4(prlimit64, 0, RLIMIT_STACK, &lim, 0);
	recurse(1l << 30);
}

static void the_stack(void)
{
	long want = 0;
	for (long d = 1; d <= 1024; d++)
		want += (unsigned char)d;
	CHECK_EQ(recurse(1024), want, "1 MiB of recursion grows the stack");
	CHECK_EQ(telvo_in_child(recurse_forever, 256ul << 10), SIGSEGV, "recursion past the stack limit: SIGSEGV");
}

static volatile int fault_code;
static volatile unsigned long fault_addr;

static void on_segv(int sig, void *info, void *uc)
{
	(void)sig;
	(void)uc;
	sys1(exit_group, ((const int *)info)[2] * 16 + (((const unsigned long *)info)[3] == fault_addr));
}

static void write_read_only(unsigned long addr)
{
	struct kaction act = { (void *)on_segv, SA_SIGINFO, 0, { 0, 0 } };
	sys4(rt_sigaction, SIGSEGV, &act, 0, 8);
	fault_addr = addr;
	poke(addr);
}

static void protection(void)
{
	unsigned long a = (unsigned long)map(0, 3 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
	CHECK(telvo_mapped_ok((long)a), "three pages");
	poke(a);
	poke(a + 2 * PAGE);
	sys2(munmap, a + PAGE, PAGE);
	static const struct {
		unsigned long off, len;
		long prot, want;
		const char *what;
	} rows[] = {
		{ PAGE, 0, PROT_READ, 0, "length 0 over unmapped memory" },
		{ 1, PAGE, PROT_READ, -EINVAL, "an unaligned start" },
		{ 0, PAGE, 0x10, -EINVAL, "a bit above the protections" },
		{ 0, PAGE, PROT_READ | PROT_GROWSUP, -EINVAL, "growing up" },
		{ 0, PAGE, PROT_READ | PROT_GROWSDOWN, -EINVAL, "growing down on a plain mapping" },
		{ 0, PAGE, PROT_READ | PROT_GROWSUP | PROT_GROWSDOWN, -EINVAL, "growing both ways" },
		{ PAGE, PAGE, PROT_READ, -ENOMEM, "only a hole" },
		{ 0, 3 * PAGE, PROT_READ, -ENOMEM, "over a hole" },
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long got = sys3(mprotect, a + rows[i].off, rows[i].len, rows[i].prot);
		telvo_check(got == rows[i].want, "mprotect %s: %ld (got %ld)", rows[i].what, rows[i].want, got);
	}
	/* The failed call left the part before the hole changed. */
	CHECK_EQ(telvo_in_child(poke, a), SIGSEGV, "the page before the hole became read-only");
	poke(a + 2 * PAGE);
	CHECK(1, "the page after the hole stays writable");
	CHECK_EQ(telvo_in_child(write_read_only, a), 0x100 * (SEGV_ACCERR * 16 + 1), "the fault is SEGV_ACCERR at the address");
	CHECK_EQ(sys3(mprotect, a, PAGE, PROT_READ | PROT_WRITE), 0, "writable again");
	poke(a);
	sys2(munmap, a, 3 * PAGE);

	long fd = sys4(openat, AT_FDCWD, "/memory-test", O_RDWR | OF_CREAT | OF_TRUNC, 0644);
	sys3(write, fd, "x", 1);
	sys1(close, fd);
	fd = sys4(openat, AT_FDCWD, "/memory-test", O_RDONLY, 0);
	long m = map(0, PAGE, PROT_READ, MAP_SHARED, fd);
	CHECK(telvo_mapped_ok(m), "a shared mapping of a read-only descriptor");
	if (telvo_mapped_ok(m)) {
		CHECK_EQ(sys3(mprotect, m, PAGE, PROT_READ | PROT_WRITE), -EACCES, "made writable: EACCES");
		CHECK_EQ(*(volatile char *)m, 'x', "it reads the file");
		sys2(munmap, m, PAGE);
	}
	sys1(close, fd);
	sys1(unlink, "/memory-test");
}

static int shared_value = 1;

static void change_value(unsigned long heap)
{
	int ok = shared_value == 1 && *(int *)heap == 2;
	shared_value = 10;
	*(int *)heap = 20;
	sys1(exit_group, ok ? 7 : 8);
}

static void separation(void)
{
	unsigned long heap = (unsigned long)map(0, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
	*(int *)heap = 2;
	CHECK_EQ(telvo_in_child(change_value, heap), 0x700, "the child sees the parent's values");
	CHECK(shared_value == 1 && *(int *)heap == 2, "and its changes stay its own");
	sys2(munmap, heap, PAGE);
}

static void unbuilt(void)
{
	CHECK_EQ(sys5(remap_file_pages, 0x10000, PAGE, PROT_READ, 0, 0), -EINVAL, "remap_file_pages with prot");
	CHECK_EQ(sys5(mremap, 0x10000, PAGE, 2 * PAGE, 0, 0), -ENOSYS, "mremap: ENOSYS");
	CHECK_EQ(sys2(mlock, 0x10000, PAGE), -ENOSYS, "mlock: ENOSYS");
}

int main(void)
{
	the_break();
	the_stack();
	protection();
	separation();
	unbuilt();
	return telvo_failures();
}
