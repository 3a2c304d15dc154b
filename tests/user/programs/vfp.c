/*
 * Floating-point state of user programs, built hard-float: every register
 * d0-d31 and FPSCR survive system calls, switches between processes and
 * threads that use the unit, fork, and signal handlers that clobber them;
 * an executed program starts with FPSCR 0.
 *
 * "vfp" runs the checks; "vfp fpscr" only reports (by exit status) whether
 * FPSCR was 0 at start.
 */
#include <stdint.h>
#include <string.h>
#include "telvo.h"

struct vfp_state {
	uint64_t d[32];
	uint32_t fpscr;
};

struct call {
	long nr, a0, a1, a2;
};

/*
 * Loads d0-d31 and FPSCR from in, makes the call, stores them to out; the
 * call's result is returned. d8-d15 are the caller's and are kept.
 */
__attribute__((naked)) static long vfp_across_call(__attribute__((unused)) const struct vfp_state *in,
						   __attribute__((unused)) struct vfp_state *out,
						   __attribute__((unused)) const struct call *c)
{
	__asm__ volatile("push {r4-r7, lr}\n\t"
			 "vpush {d8-d15}\n\t"
			 "mov r5, r0\n\t"
			 "mov r6, r1\n\t"
			 "mov r4, r2\n\t"
			 "ldr r3, [r5, #256]\n\t"
			 "vmsr fpscr, r3\n\t"
			 "vldmia r5, {d0-d15}\n\t"
			 "add r3, r5, #128\n\t"
			 "vldmia r3, {d16-d31}\n\t"
			 "ldr r7, [r4]\n\t"
			 "ldr r0, [r4, #4]\n\t"
			 "ldr r1, [r4, #8]\n\t"
			 "ldr r2, [r4, #12]\n\t"
			 "svc #0\n\t"
			 "vmrs r3, fpscr\n\t"
			 "str r3, [r6, #256]\n\t"
			 "vstmia r6, {d0-d15}\n\t"
			 "add r3, r6, #128\n\t"
			 "vstmia r3, {d16-d31}\n\t"
			 "vpop {d8-d15}\n\t"
			 "pop {r4-r7, pc}\n\t");
}

/* Loads garbage into every register and FPSCR; the caller's d8-d15 too. */
__attribute__((naked)) static void vfp_clobber(__attribute__((unused)) const struct vfp_state *s)
{
	__asm__ volatile("ldr r3, [r0, #256]\n\t"
			 "vmsr fpscr, r3\n\t"
			 "vldmia r0, {d0-d15}\n\t"
			 "add r3, r0, #128\n\t"
			 "vldmia r3, {d16-d31}\n\t"
			 "bx lr\n\t");
}

static uint32_t get_fpscr(void)
{
	uint32_t v;
	__asm__ volatile("vmrs %0, fpscr" : "=r"(v));
	return v;
}

static void set_fpscr(uint32_t v) { __asm__ volatile("vmsr fpscr, %0" : : "r"(v)); }

/* Round towards zero, flush to zero, default NaN, cumulative flags, NZCV. */
#define FPSCR_RZ 0x00c00000u
#define FPSCR_LEN_STRIDE 0x00370000u

static void fill(struct vfp_state *s, uint32_t seed)
{
	for (int i = 0; i < 32; i++)
		s->d[i] = ((uint64_t)(seed * 0x9e3779b9u + (uint32_t)i) << 32) | (seed ^ ((uint32_t)i * 0x85ebca6bu));
	s->fpscr = (seed & 1 ? FPSCR_RZ : 0x00400000u) | (seed & 2 ? 0x03000000u : 0) | (seed & 0x9f) |
		   ((seed << 28) & 0xf0000000u);
}

static int same(const struct vfp_state *a, const struct vfp_state *b)
{
	return !memcmp(a->d, b->d, sizeof(a->d)) && a->fpscr == b->fpscr;
}

/* A series whose every step rounds: bit-exact only if nothing disturbs it. */
static double series(uint32_t seed, int yield_every)
{
	double acc = seed;
	for (int k = 1; k <= 400; k++) {
		acc = acc * 1.0000001 + 1.0 / ((double)k * k + seed);
		if (yield_every && k % yield_every == 0)
			(void)sys0(sched_yield);
	}
	return acc;
}

/* Registers kept across yields, then the series, for one worker. */
static int worker_failures(uint32_t seed)
{
	int bad = 0;
	struct vfp_state in, out;
	struct call yield = { __NR_sched_yield, 0, 0, 0 };
	double want = series(seed, 0);

	for (int round = 0; round < 200; round++) {
		fill(&in, seed * 1000 + (uint32_t)round);
		memset(&out, 0, sizeof(out));
		(void)vfp_across_call(&in, &out, &yield);
		set_fpscr(0);
		bad += !same(&in, &out);
	}
	double got = series(seed, 7);
	bad += memcmp(&got, &want, sizeof(got)) != 0;
	return bad;
}

static char stacks[2][16384] __attribute__((aligned(16)));
static volatile int thread_bad[2], threads_done;

static int thread_fn(void *arg)
{
	int i = (int)(long)arg;
	thread_bad[i] = worker_failures(10 + (uint32_t)i);
	__atomic_add_fetch(&threads_done, 1, __ATOMIC_SEQ_CST);
	return 0;
}

static void processes_and_threads_keep_their_state(void)
{
	long pid = sys0(fork);
	if (pid == 0)
		sys1(exit, worker_failures(3) ? 1 : 0);
	CHECK(pid > 0, "fork a second process");
	for (int i = 0; i < 2; i++)
		CHECK(telvo_clone(TELVO_THREAD_FLAGS, stacks[i] + sizeof(stacks[i]), thread_fn, (void *)(long)i) > 0,
		      "start thread %d", i);
	int mine = worker_failures(7);
	while (__atomic_load_n(&threads_done, __ATOMIC_SEQ_CST) < 2)
		(void)sys0(sched_yield);
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "wait for the other process");
	CHECK_EQ(status, 0, "the other process kept its registers and its series");
	CHECK_EQ(mine, 0, "the first thread kept its registers and its series");
	CHECK_EQ(thread_bad[0] + thread_bad[1], 0, "the two other threads kept theirs");
}

static void fork_continues_from_live_registers(void)
{
	struct vfp_state in, out;
	struct call fork_call = { __NR_fork, 0, 0, 0 };

	fill(&in, 77);
	long pid = vfp_across_call(&in, &out, &fork_call);
	set_fpscr(0);
	if (pid == 0)
		sys1(exit, same(&in, &out) ? 0 : 1);
	CHECK(pid > 0, "fork with live registers");
	CHECK(same(&in, &out), "the parent's registers after fork");
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "wait for the child");
	CHECK_EQ(status, 0, "the child started from the parent's live registers");
}

static volatile uint32_t handler_fpscr;
static struct vfp_state garbage;

static void clobbering_handler(int sig)
{
	(void)sig;
	handler_fpscr = get_fpscr();
	vfp_clobber(&garbage);
}

/* The kernel's sigaction layout. */
struct k_sigaction {
	void (*handler)(int);
	unsigned long flags;
	void (*restorer)(void);
	uint32_t mask[2];
};

static void handler_clobbers_are_undone(void)
{
	struct k_sigaction sa = { clobbering_handler, 0, 0, { 0, 0 } };
	CHECK_EQ(sys4(rt_sigaction, SIGUSR1, &sa, 0, 8), 0, "install the handler");
	fill(&garbage, 999);
	garbage.fpscr = 0x03000000u;

	struct vfp_state in, out;
	fill(&in, 5);
	in.fpscr = (in.fpscr & ~0x00c00000u) | FPSCR_RZ;
	struct call kill_self = { __NR_kill, sys0(getpid), SIGUSR1, 0 };
	CHECK_EQ(vfp_across_call(&in, &out, &kill_self), 0, "kill self with the registers live");
	set_fpscr(0);
	CHECK(same(&in, &out), "the interrupted registers and FPSCR are back after the handler");
	CHECK_EQ(handler_fpscr & 0x00c00000u, FPSCR_RZ, "the handler sees the interrupted rounding mode");
	CHECK_EQ(handler_fpscr & FPSCR_LEN_STRIDE, 0, "with LEN and STRIDE 0");
}

static void exec_starts_with_fpscr_zero(void)
{
	long pid = sys0(fork);
	if (pid == 0) {
		char *args[] = { "vfp", "fpscr", 0 };
		set_fpscr(FPSCR_RZ | 0x1f);
		sys3(execve, "/user/vfp", args, telvo_start.envp);
		sys1(exit, 99);
	}
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "wait for the executed program");
	CHECK_EQ(status, 0, "it started with FPSCR 0 although its parent had changed it");
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "fpscr"))
		return get_fpscr() == 0 ? 0 : 1;
	processes_and_threads_keep_their_state();
	fork_continues_from_live_registers();
	handler_clobbers_are_undone();
	exec_starts_with_fpscr_zero();
	return telvo_failures();
}
