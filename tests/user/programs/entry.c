/*
 * System-call entry and faults as a program sees them: numbers without a
 * call, the ARM private calls and the user helpers, the statfs64 size
 * forms, fault signals with their codes and addresses, interrupted waits,
 * and bad pointers refused without a write.
 */
#include <stdint.h>
#include <string.h>
#include "telvo.h"

struct k_sigaction {
	void (*handler)(int, void *, void *);
	unsigned long flags;
	void (*restorer)(void);
	uint32_t mask[2];
};

#define TASK_SIZE 0xbf000000u
#define MAP_FIXED_NOREPLACE 0x100000

static void numbers_without_a_call(void)
{
	CHECK_EQ(telvo_syscall(452, 0, 0, 0, 0, 0, 0), -ENOSYS, "number 452");
	CHECK_EQ(telvo_syscall(0xeffff, 0, 0, 0, 0, 0, 0), -ENOSYS, "number 0xeffff");
	CHECK_EQ(telvo_syscall(113, 0, 0, 0, 0, 0, 0), -ENOSYS, "number 113, a hole in the table");
}

static void private_tls_call(void)
{
	CHECK_EQ(telvo_syscall(0xf0005, 0x12345678, 0, 0, 0, 0, 0), 0, "set_tls");
	uint32_t (*get_tls)(void) = (uint32_t(*)(void))0xffff0fe0;
	CHECK_EQ(get_tls(), 0x12345678, "__kuser_get_tls returns it");
}

static void statfs64_sizes(void)
{
	unsigned char a[96], b[96];
	memset(a, 0xaa, sizeof(a));
	memset(b, 0xaa, sizeof(b));
	CHECK_EQ(sys3(statfs64_wrapper, "/", 84, a), 0, "statfs64 with 84 bytes");
	CHECK_EQ(sys3(statfs64_wrapper, "/", 88, b), 0, "statfs64 with 88 bytes");
	CHECK(!memcmp(a, b, sizeof(a)), "both fill the same 84 bytes and nothing after");
	CHECK_EQ(sys3(statfs64_wrapper, "/", 80, a), -EINVAL, "another size is refused");
}

/* Each fault runs in a child whose handler exits 0 when signal, code and address match. */
static volatile int want_code;
static volatile uintptr_t want_addr;

static void fault_handler(int sig, void *info, void *ctx)
{
	(void)ctx;
	const int *si = info;
	uintptr_t addr = *(const uintptr_t *)((const char *)info + 12);
	sys1(exit_group, sig == SIGSEGV && si[2] == want_code && addr == want_addr ? 0 : 1);
}

static void fault_case(const char *what, volatile uint32_t *p, int write, int code)
{
	long pid = sys0(fork);
	if (pid == 0) {
		struct k_sigaction sa = { fault_handler, SA_SIGINFO, 0, { 0, 0 } };
		sys4(rt_sigaction, SIGSEGV, &sa, 0, 8);
		want_code = code;
		want_addr = (uintptr_t)p;
		if (write)
			*p = 1;
		else
			(void)*p;
		sys1(exit_group, 2);
	}
	int status = -1;
	sys4(wait4, pid, &status, 0, 0);
	CHECK(status == 0, "%s: SIGSEGV with its code and exact address (status %#x)", what, status);
}

static void fault_signals(void)
{
	fault_case("an unaligned read of an unmapped address", (volatile uint32_t *)0x1001, 0, SEGV_MAPERR);
	long ro = sys5(mmap2, 0, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1);
	CHECK(ro > 0 || ro < -4095, "map a read-only page");
	fault_case("a write to a read-only mapping", (volatile uint32_t *)ro, 1, SEGV_ACCERR);
	fault_case("a read at the end of user space", (volatile uint32_t *)TASK_SIZE, 0, SEGV_MAPERR);
}

static void on_usr1(int sig, void *a, void *b)
{
	(void)sig;
	(void)a;
	(void)b;
}

static void interrupted_wait(void)
{
	for (int restart = 0; restart < 2; restart++) {
		struct k_sigaction sa = { on_usr1, restart ? SA_RESTART : 0, 0, { 0, 0 } };
		sys4(rt_sigaction, SIGUSR1, &sa, 0, 8);
		long parent = sys0(getpid);
		long pid = sys0(fork);
		if (pid == 0) {
			struct { int64_t sec; int32_t nsec, pad; } d = { 0, 100000000, 0 };
			sys4(clock_nanosleep, 1, 0, &d, 0);
			sys2(kill, parent, SIGUSR1);
			sys4(clock_nanosleep, 1, 0, &d, 0);
			sys1(exit, 0);
		}
		int status = -1;
		long r = sys4(wait4, pid, &status, 0, 0);
		if (restart) {
			CHECK_EQ(r, pid, "with SA_RESTART the wait goes on to the child's end");
		} else {
			CHECK_EQ(r, -EINTR, "without SA_RESTART a caught signal ends the wait with EINTR");
			sys4(wait4, pid, &status, 0, 0);
		}
	}
}

static void bad_pointers(void)
{
	int fds[2];
	CHECK_EQ(sys1(pipe, fds), 0, "a pipe");
	CHECK_EQ(sys3(write, fds[1], "0123456789abcdef", 16), 16, "fill it");

	/* The last user page: mapped here, or already the stack's. */
	uintptr_t last = TASK_SIZE - 4096;
	long m = sys5(mmap2, last, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1);
	CHECK(m == (long)last || m == -EEXIST, "the last user page is mapped (%ld)", m);
	unsigned char *straddle = (unsigned char *)(TASK_SIZE - 8);
	unsigned char before[8];
	memcpy(before, straddle, 8);

	void *const bad[] = { (void *)0x1000, (void *)0xc0000000, straddle };
	const char *const names[] = { "unmapped", "kernel", "straddling the end of user space" };
	for (int i = 0; i < 3; i++) {
		CHECK_EQ(sys3(read, fds[0], bad[i], 16), -EFAULT, names[i]);
		CHECK_EQ(sys3(write, fds[1], bad[i], 16), -EFAULT, names[i]);
		CHECK_EQ(sys2(fstat64, fds[0], bad[i]), -EFAULT, names[i]);
		CHECK_EQ(sys4(rt_sigaction, SIGUSR1, bad[i], 0, 8), -EFAULT, names[i]);
		CHECK_EQ(sys4(rt_sigaction, SIGUSR1, 0, bad[i], 8), -EFAULT, names[i]);
	}
	CHECK(!memcmp(before, straddle, 8), "nothing was written below the end of user space");
	char buf[16];
	CHECK_EQ(sys3(read, fds[0], buf, 16), 16, "the pipe still holds all it was given");
	CHECK(!memcmp(buf, "0123456789abcdef", 16), "unchanged");
}

int main(void)
{
	numbers_without_a_call();
	private_tls_call();
	statfs64_sizes();
	fault_signals();
	interrupted_wait();
	bad_pointers();
	return telvo_failures();
}
