/*
 * Thread registers and address-space identifiers: the TLS word through
 * fork, clone with a TLS and exec; TPIDRURW kept across switches; and 300
 * live processes (more than there are hardware address-space numbers), each
 * finding its own data in its private page after all the others ran.
 *
 * "tls exec" only reports (by exit status) whether the TLS word was 0 at start.
 */
#include <stdint.h>
#include <string.h>
#include "telvo.h"

#define CLONE_SETTLS 0x00080000

static uint32_t get_tls(void) { return ((uint32_t(*)(void))0xffff0fe0)(); }
static long set_tls(uint32_t v) { return telvo_syscall(0xf0005, (long)v, 0, 0, 0, 0, 0); }

static uint32_t get_rw(void)
{
	uint32_t v;
	__asm__ volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(v));
	return v;
}

static void set_rw(uint32_t v) { __asm__ volatile("mcr p15, 0, %0, c13, c0, 2" : : "r"(v)); }

/* clone(flags, stack, 0, tls, 0); the child runs fn() and exits with its result. */
__attribute__((naked)) static long clone_with_tls(__attribute__((unused)) unsigned long flags,
						  __attribute__((unused)) void *stack,
						  __attribute__((unused)) int (*fn)(void),
						  __attribute__((unused)) uint32_t tls)
{
	__asm__ volatile("push {r4-r7, lr}\n\t"
			 "mov r5, r2\n\t"
			 "mov r2, #0\n\t"
			 "mov r4, #0\n\t"
			 "movw r7, #120\n\t"
			 "svc #0\n\t"
			 "cmp r0, #0\n\t"
			 "bne 1f\n\t"
			 "blx r5\n\t"
			 "movw r7, #1\n\t"
			 "svc #0\n\t"
			 "1: pop {r4-r7, pc}\n\t");
}

static char stacks[3][16384] __attribute__((aligned(16)));
static volatile uint32_t seen_tls;
static volatile int thread_done;

static int report_tls(void)
{
	seen_tls = get_tls();
	__atomic_store_n(&thread_done, 1, __ATOMIC_SEQ_CST);
	return 0;
}

static void wait_flag(volatile int *flag)
{
	while (!__atomic_load_n(flag, __ATOMIC_SEQ_CST))
		(void)sys0(sched_yield);
}

static void tls_through_fork_clone_and_exec(void)
{
	CHECK_EQ(set_tls(0xabcd0001), 0, "set the TLS word");
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit, get_tls() == 0xabcd0001 ? 0 : 1);
	int status = -1;
	sys4(wait4, pid, &status, 0, 0);
	CHECK_EQ(status, 0, "a forked child has its parent's TLS word");

	long tid = clone_with_tls(TELVO_THREAD_FLAGS | CLONE_SETTLS, stacks[0] + sizeof(stacks[0]), report_tls,
				  0x5eed0002);
	CHECK(tid > 0, "clone a thread with a TLS word");
	wait_flag(&thread_done);
	CHECK_EQ(seen_tls, 0x5eed0002, "the thread runs with the new word");
	CHECK_EQ(get_tls(), 0xabcd0001, "the parent keeps its own");

	pid = sys0(fork);
	if (pid == 0) {
		char *args[] = { "tls", "exec", 0 };
		sys3(execve, "/user/tls", args, telvo_start.envp);
		sys1(exit, 99);
	}
	sys4(wait4, pid, &status, 0, 0);
	CHECK_EQ(status, 0, "an executed program starts with TLS word 0");
}

/* Each worker keeps its own TLS and TPIDRURW values across many yields. */
static int worker_failures(uint32_t seed)
{
	int bad = 0;
	for (int i = 0; i < 300; i++) {
		uint32_t t = seed * 0x10001u + (uint32_t)i, rw = ~t;
		set_tls(t);
		set_rw(rw);
		(void)sys0(sched_yield);
		bad += get_tls() != t || get_rw() != rw;
	}
	return bad;
}

static volatile int thread_bad[2], threads_finished;

static int thread_worker(void)
{
	int i = (int)(get_tls() & 1);
	thread_bad[i] = worker_failures(100 + (uint32_t)i);
	__atomic_add_fetch(&threads_finished, 1, __ATOMIC_SEQ_CST);
	return 0;
}

static void registers_kept_across_switches(void)
{
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit, worker_failures(1) ? 1 : 0);
	for (int i = 0; i < 2; i++)
		CHECK(clone_with_tls(TELVO_THREAD_FLAGS | CLONE_SETTLS, stacks[1 + i] + sizeof(stacks[1 + i]),
				     thread_worker, (uint32_t)i) > 0,
		      "start thread %d", i);
	int mine = worker_failures(2);
	while (__atomic_load_n(&threads_finished, __ATOMIC_SEQ_CST) < 2)
		(void)sys0(sched_yield);
	int status = -1;
	sys4(wait4, pid, &status, 0, 0);
	CHECK_EQ(status, 0, "another process kept its TLS and TPIDRURW");
	CHECK_EQ(mine + thread_bad[0] + thread_bad[1], 0, "three threads of this one kept theirs");
}

/* All alive at once: more address spaces than hardware numbers. */
#define PROCESSES 300

static void private_pages_across_asid_rollover(void)
{
	int gate[2];
	CHECK_EQ(sys1(pipe, gate), 0, "a gate pipe");
	long pids[PROCESSES];
	int started = 0;
	for (int i = 0; i < PROCESSES; i++) {
		pids[i] = sys0(fork);
		if (pids[i] == 0) {
			sys1(close, gate[1]);
			long me = sys0(getpid);
			long page = sys5(mmap2, 0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
			if (page < 0 && page > -4096)
				sys1(exit, 2);
			volatile long *p = (volatile long *)page;
			for (int k = 0; k < 1024; k++)
				p[k] = me + k;
			char c;
			(void)sys3(read, gate[0], &c, 1);
			(void)sys0(sched_yield);
			for (int k = 0; k < 1024; k++)
				if (p[k] != me + k)
					sys1(exit, 1);
			sys1(exit, 0);
		}
		if (pids[i] < 0)
			break;
		started++;
	}
	CHECK_EQ(started, PROCESSES, "start the processes");
	sys1(close, gate[1]);
	int bad = 0;
	for (int i = 0; i < started; i++) {
		int status = -1;
		sys4(wait4, pids[i], &status, 0, 0);
		bad += status != 0;
	}
	sys1(close, gate[0]);
	CHECK_EQ(bad, 0, "every process found its own data in its private page");
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "exec"))
		return get_tls() == 0 ? 0 : 1;
	tls_through_fork_clone_and_exec();
	registers_kept_across_switches();
	private_pages_across_asid_rollover();
	return telvo_failures();
}
