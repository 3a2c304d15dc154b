/*
 * The test programs' view of Telvo: raw system calls returning -errno, the
 * start-up record, and "ok"/"not ok" reporting. Constants come from
 * telvo_consts.h (made from the kernel's headers): include no newlib header
 * that defines error numbers, signals, open flags or wait options.
 */
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "telvo_consts.h"

long telvo_syscall(long nr, long a, long b, long c, long d, long e, long f);
#define sys0(nr) telvo_syscall(__NR_##nr, 0, 0, 0, 0, 0, 0)
#define sys1(nr, a) telvo_syscall(__NR_##nr, (long)(a), 0, 0, 0, 0, 0)
#define sys2(nr, a, b) telvo_syscall(__NR_##nr, (long)(a), (long)(b), 0, 0, 0, 0)
#define sys3(nr, a, b, c) telvo_syscall(__NR_##nr, (long)(a), (long)(b), (long)(c), 0, 0, 0)
#define sys4(nr, a, b, c, d) telvo_syscall(__NR_##nr, (long)(a), (long)(b), (long)(c), (long)(d), 0, 0)
#define sys5(nr, a, b, c, d, e) telvo_syscall(__NR_##nr, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), 0)
#define sys6(nr, a, b, c, d, e, f) \
	telvo_syscall(__NR_##nr, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), (long)(f))

/* A thread (or process, by flags) running fn(arg) on stack; its id or -errno. */
long telvo_clone(unsigned long flags, void *stack, int (*fn)(void *), void *arg);
#define TELVO_THREAD_FLAGS                                                                         \
	(CLONE_SHARE_VM | CLONE_SHARE_FS | CLONE_SHARE_FILES | CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP | \
	 CLONE_SHARE_SEMUNDO)

/* What the loader handed over. */
struct telvo_start {
	int argc;
	char **argv;
	char **envp;
	/* Pairs of (type, value), ending with type 0. */
	const uint32_t *auxv;
	/* Where sp pointed at entry. */
	const void *sp;
};
extern struct telvo_start telvo_start;
/* The value of an auxiliary entry, or dflt when absent. */
uint32_t telvo_getauxval(uint32_t type, uint32_t dflt);

/* The six words waitid writes, as user space sees them. */
struct telvo_waitid_info {
	int si_signo, si_errno, si_code, si_pid, si_uid, si_status;
	int rest[26];
};

/* "ok N - what" or "not ok N - what"; the program exits with the failures. */
void telvo_check(int cond, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* A note line ("# ..."), shown by the suite with a failure. */
void telvo_note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int telvo_failures(void);
#define CHECK(cond, ...) telvo_check(!!(cond), __VA_ARGS__)
#define CHECK_EQ(a, b, what)                                                                       \
	do {                                                                                       \
		long _a = (long)(a), _b = (long)(b);                                               \
		telvo_check(_a == _b, "%s (%ld, expected %ld)", what, _a, _b);                     \
	} while (0)

/* A mapping call's result is an address, not an error. */
static inline int telvo_mapped_ok(long r) { return (unsigned long)r < -4096ul; }

/* Runs fn(arg) in a forked child and returns its wait status. */
static inline int telvo_in_child(void (*fn)(unsigned long), unsigned long arg)
{
	long pid = sys0(fork);
	if (pid == 0) {
		fn(arg);
		sys1(exit_group, 0);
	}
	int status = -1;
	sys4(wait4, pid, &status, 0, 0);
	return status;
}
