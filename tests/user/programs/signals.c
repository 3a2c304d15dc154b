/*
 * Signals from user space: handler flags (reset, no-defer, info records),
 * masks and what stays unblockable, pending sets, the alternate stack, the
 * kill family's forms and refusals, stop and continue reports, SIGTSTP in
 * an orphaned group, an ignored SIGCHLD, and waiting for
 * signals. With the argument "wait" it runs the cases that need another
 * process to signal it while it sleeps.
 */
#include <string.h>
#include "telvo.h"

#define HOW_BLOCK 0
#define HOW_UNBLOCK 1
#define HOW_SET 2
#define IGNORE ((void *)1)
#define DEFAULT ((void *)0)
#define BIT(sig) (1ull << ((sig) - 1))

struct kaction {
	void *handler;
	unsigned long flags;
	void *restorer;
	uint64_t mask;
};

struct info {
	int signo, err, code, pid, uid, value;
	int rest[26];
};

struct altstack {
	void *sp;
	int flags;
	size_t size;
};

struct timespec32 {
	int32_t sec, nsec;
};

static volatile int hits, depth, max_depth;
static volatile struct info last;
static volatile int alt_flags, alt_change, on_alt;
static char alt[16384];

static long action(int sig, void *handler, unsigned long flags)
{
	struct kaction a = { handler, flags, 0, 0 };
	return sys4(rt_sigaction, sig, &a, 0, 8);
}

static long mask(int how, uint64_t set, uint64_t *old)
{
	return sys4(rt_sigprocmask, how, &set, old, 8);
}

static void raise_sig(int sig) { sys3(tgkill, sys0(getpid), sys0(gettid), sig); }

static void counting(int sig)
{
	(void)sig;
	hits++;
}

static void nesting(int sig)
{
	depth++;
	if (depth > max_depth)
		max_depth = depth;
	if (++hits == 1)
		raise_sig(sig);
	depth--;
}

static void recording(int sig, struct info *info, void *uc)
{
	(void)sig;
	(void)uc;
	memcpy((void *)&last, info, sizeof(last));
	hits++;
}

static void on_alternate(int sig)
{
	struct altstack now, other = { alt, 0, sizeof(alt) };
	char here;
	(void)sig;
	sys2(sigaltstack, 0, &now);
	alt_flags = now.flags;
	on_alt = &here >= alt && &here < alt + sizeof(alt);
	alt_change = (int)sys2(sigaltstack, &other, 0);
}

static void handler_flags(void)
{
	/* Reset to default: the handler runs once, then SIGWINCH is ignored again. */
	hits = 0;
	CHECK_EQ(action(SIGWINCH, (void *)counting, SA_RESETHAND), 0, "a resetting handler");
	raise_sig(SIGWINCH);
	raise_sig(SIGWINCH);
	CHECK_EQ(hits, 1, "it runs once");

	static const struct {
		unsigned long flags;
		int max_depth;
		const char *what;
	} rows[] = { { 0, 1, "deferred: the second runs after the first" },
		     { SA_NODEFER, 2, "no-defer: the second nests in the first" } };
	for (unsigned i = 0; i < 2; i++) {
		hits = depth = max_depth = 0;
		action(SIGUSR1, (void *)nesting, rows[i].flags);
		raise_sig(SIGUSR1);
		telvo_check(hits == 2 && max_depth == rows[i].max_depth, "%s (%d runs, depth %d)", rows[i].what, hits,
			    max_depth);
	}

	/* Information records: who sent it and how. */
	action(SIGUSR2, (void *)recording, SA_SIGINFO);
	long me = sys0(getpid);
	struct info q;
	memset(&q, 0, sizeof(q));
	q.signo = SIGUSR2;
	q.code = SI_QUEUE;
	q.pid = (int)me;
	q.value = 1234;
	static const struct {
		int kind, code;
		const char *what;
	} kinds[] = { { 0, SI_USER, "kill" }, { 1, SI_TKILL, "tgkill" }, { 2, SI_QUEUE, "rt_sigqueueinfo" } };
	for (unsigned i = 0; i < 3; i++) {
		memset((void *)&last, 0, sizeof(last));
		long r = kinds[i].kind == 0 ? sys2(kill, me, SIGUSR2)
			 : kinds[i].kind == 1 ? sys3(tgkill, me, sys0(gettid), SIGUSR2)
					      : sys3(rt_sigqueueinfo, me, SIGUSR2, &q);
		telvo_check(r == 0 && last.signo == SIGUSR2 && last.code == kinds[i].code && last.pid == me &&
				    last.uid == 0 && (kinds[i].kind != 2 || last.value == 1234),
			    "%s: signal %d code %d pid %d uid %d", kinds[i].what, last.signo, last.code, last.pid,
			    last.uid);
	}
	action(SIGUSR1, DEFAULT, 0);
	action(SIGUSR2, DEFAULT, 0);
}

static void masks(void)
{
	uint64_t old, now;
	CHECK_EQ(mask(HOW_BLOCK, ~0ull, &old), 0, "block everything");
	mask(HOW_BLOCK, 0, &now);
	CHECK(!(now & BIT(SIGKILL)) && !(now & BIT(SIGSTOP)), "SIGKILL and SIGSTOP stay unblocked");
	CHECK_EQ(action(SIGKILL, IGNORE, 0), -EINVAL, "SIGKILL cannot be ignored");
	CHECK_EQ(action(SIGSTOP, (void *)counting, 0), -EINVAL, "SIGSTOP cannot be caught");
	CHECK_EQ(action(65, IGNORE, 0), -EINVAL, "signal 65");
	CHECK_EQ(sys4(rt_sigprocmask, 3, &now, 0, 8), -EINVAL, "an unknown mask operation");
	CHECK_EQ(sys4(rt_sigprocmask, HOW_BLOCK, &now, 0, 4), -EINVAL, "a 4-byte set");
	mask(HOW_SET, old, 0);

	/*
	 * Pending: blocked signals wait, even one ignored by default (its
	 * handler may change before it is unblocked); unblocked it is dropped.
	 */
	uint64_t pending = 0;
	hits = 0;
	action(SIGUSR1, (void *)counting, 0);
	mask(HOW_BLOCK, BIT(SIGUSR1) | BIT(SIGWINCH), 0);
	raise_sig(SIGUSR1);
	raise_sig(SIGWINCH);
	CHECK_EQ(sys2(rt_sigpending, &pending, 8), 0, "rt_sigpending");
	CHECK_EQ(pending, BIT(SIGUSR1) | BIT(SIGWINCH), "both blocked signals are pending");
	CHECK_EQ(hits, 0, "not yet delivered");
	mask(HOW_UNBLOCK, BIT(SIGUSR1) | BIT(SIGWINCH), 0);
	CHECK_EQ(hits, 1, "delivered once unblocked");
	sys2(rt_sigpending, &pending, 8);
	CHECK_EQ(pending, 0, "nothing pending");
	mask(HOW_BLOCK, BIT(SIGUSR1), 0);
	raise_sig(SIGWINCH);
	sys2(rt_sigpending, &pending, 8);
	CHECK_EQ(pending, 0, "an ignored signal not blocked is not queued");
	mask(HOW_UNBLOCK, BIT(SIGUSR1), 0);

	/* Waiting: a pending signal is taken at once, none gives EAGAIN without sleeping. */
	struct timespec32 zero = { 0, 0 };
	struct info got;
	uint64_t set = BIT(SIGUSR1);
	mask(HOW_BLOCK, set, 0);
	raise_sig(SIGUSR1);
	CHECK_EQ(sys4(rt_sigtimedwait_time32, &set, &got, &zero, 8), SIGUSR1, "sigtimedwait takes the pending one");
	CHECK_EQ(got.code, SI_TKILL, "with its record");
	CHECK_EQ(sys4(rt_sigtimedwait_time32, &set, &got, &zero, 8), -EAGAIN, "none left: EAGAIN");
	struct timespec32 bad = { 0, 1000000000 };
	CHECK_EQ(sys4(rt_sigtimedwait_time32, &set, &got, &bad, 8), -EINVAL, "a bad timeout");
	mask(HOW_UNBLOCK, set, 0);
	CHECK_EQ(hits, 1, "the taken signal was not delivered as well");
	action(SIGUSR1, DEFAULT, 0);
}

static void alternate_stack(void)
{
	struct altstack ss = { alt, 0, 2047 }, old;
	CHECK_EQ(sys2(sigaltstack, &ss, 0), -ENOMEM, "an alternate stack of 2047 bytes");
	ss.size = sizeof(alt);
	ss.flags = 0x1234;
	CHECK_EQ(sys2(sigaltstack, &ss, 0), -EINVAL, "unknown flags");
	ss.flags = 0;
	CHECK_EQ(sys2(sigaltstack, &ss, 0), 0, "a 16 KiB alternate stack");
	CHECK_EQ(sys2(sigaltstack, 0, &old), 0, "read it back");
	CHECK(old.sp == alt && old.size == sizeof(alt) && old.flags == 0, "as set, not in use");
	action(SIGUSR1, (void *)on_alternate, SA_ONSTACK);
	raise_sig(SIGUSR1);
	CHECK(on_alt, "the handler ran on it");
	CHECK_EQ(alt_flags, SS_ONSTACK, "and saw it in use");
	CHECK_EQ(alt_change, -EPERM, "changing it while on it: EPERM");
	ss.flags = SS_DISABLE;
	CHECK_EQ(sys2(sigaltstack, &ss, 0), 0, "disable it");
	action(SIGUSR1, DEFAULT, 0);
}

static void kill_forms(void)
{
	long me = sys0(getpid);
	long other = sys0(fork);
	if (other == 0) {
		for (;;)
			sys0(pause);
	}
	struct info q;
	memset(&q, 0, sizeof(q));
	q.signo = SIGUSR1;
	q.code = SI_USER;
	struct {
		long got, want;
		const char *what;
	} rows[] = {
		{ sys2(kill, me, 0), 0, "kill of itself with 0" },
		{ sys2(kill, 0, 0), 0, "kill of its own group" },
		{ sys2(kill, -sys0(getpgrp), 0), 0, "kill of a group by number" },
		{ sys2(kill, 99999, 0), -ESRCH, "kill of no process" },
		{ sys2(kill, me, 65), -EINVAL, "signal 65" },
		{ sys3(tgkill, other, me, 0), -ESRCH, "tgkill of a thread in another group" },
		{ sys3(tgkill, 0, me, 0), -EINVAL, "tgkill of group 0" },
		{ sys3(rt_sigqueueinfo, other, SIGUSR1, &q), -EPERM, "a kill-coded record to another process" },
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
		telvo_check(rows[i].got == rows[i].want, "%s: %ld (got %ld)", rows[i].what, rows[i].want, rows[i].got);

	int status = -1;
	CHECK_EQ(sys2(kill, other, SIGSTOP), 0, "stop the child");
	CHECK_EQ(sys4(wait4, other, &status, WUNTRACED, 0), other, "wait4 sees it stop");
	CHECK_EQ(status, 0x137f, "stopped by SIGSTOP");
	CHECK_EQ(sys2(kill, other, SIGCONT), 0, "continue it");
	CHECK_EQ(sys4(wait4, other, &status, WCONTINUED, 0), other, "wait4 sees it continue");
	CHECK_EQ(status, 0xffff, "continued");
	sys2(kill, other, SIGKILL);
	CHECK_EQ(sys4(wait4, other, &status, 0, 0), other, "reap it");
	CHECK_EQ(status, SIGKILL, "killed");
	long pid;

	/* A stop from the terminal in an orphaned group is dropped. */
	pid = sys0(fork);
	if (pid == 0) {
		sys0(setsid);
		raise_sig(SIGTSTP);
		sys1(exit_group, 4);
	}
	CHECK_EQ(sys4(wait4, pid, &status, WUNTRACED, 0), pid, "the orphaned child ends");
	CHECK_EQ(status, 0x400, "SIGTSTP did not stop it");

	/* An ignored SIGCHLD: children are reaped as they end. */
	CHECK_EQ(action(SIGCHLD, IGNORE, 0), 0, "ignore SIGCHLD");
	pid = sys0(fork);
	if (pid == 0)
		sys1(exit_group, 0);
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), -ECHILD, "the child left nothing to wait for");
	action(SIGCHLD, DEFAULT, 0);
}

static void nap_ms(long ms)
{
	struct timespec32 ts = { 0, (int32_t)(ms * 1000000) };
	sys2(nanosleep_time32, &ts, 0);
}

/* Interruptions by a signal another process sends while this one sleeps. */
static void waits(void)
{
	long me = sys0(getpid);
	static const struct {
		unsigned long flags;
		int wait_kind;
		long want;
		const char *what;
	} rows[] = {
		{ 0, 0, -EINTR, "sigtimedwait ended by a handled signal" },
		{ 0, 1, -EINTR, "a pipe read without restart" },
		{ SA_RESTART, 1, 1, "a pipe read with restart goes on" },
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		int p[2];
		sys2(pipe2, p, 0);
		hits = 0;
		action(SIGUSR2, (void *)counting, rows[i].flags);
		long pid = sys0(fork);
		if (pid == 0) {
			nap_ms(100);
			sys2(kill, me, SIGUSR2);
			nap_ms(100);
			sys3(write, p[1], "x", 1);
			sys1(exit_group, 0);
		}
		long got;
		if (rows[i].wait_kind == 0) {
			uint64_t set = BIT(SIGUSR1);
			struct timespec32 ts = { 10, 0 };
			struct info info;
			got = sys4(rt_sigtimedwait_time32, &set, &info, &ts, 8);
		} else {
			char c;
			got = sys3(read, p[0], &c, 1);
		}
		telvo_check(got == rows[i].want && hits == 1, "%s: %ld (got %ld, %d runs)", rows[i].what, rows[i].want,
			    got, hits);
		int status;
		sys4(wait4, pid, &status, 0, 0);
		sys1(close, p[0]);
		sys1(close, p[1]);
	}
	action(SIGUSR2, DEFAULT, 0);
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "wait")) {
		waits();
		return telvo_failures();
	}
	handler_flags();
	masks();
	alternate_stack();
	kill_forms();
	return telvo_failures();
}
