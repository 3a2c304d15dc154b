/*
 * The clock calls from user space: the clock ids in both time layouts,
 * resolutions, refusals, and sleeps that signals interrupt or stop.
 */
#include <stdint.h>
#include "telvo.h"

struct ts32 {
	int32_t sec, nsec;
};
struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};

/* The kernel's sigaction layout. */
struct k_sigaction {
	void (*handler)(int);
	unsigned long flags;
	void (*restorer)(void);
	uint32_t mask[2];
};

#define TIMER_ABSTIME 1
#define ADJ_OFFSET 0x0001
#define ADJ_OFFSET_SINGLESHOT 0x8000

static int64_t ns64(struct ts64 t) { return t.sec * 1000000000 + t.nsec; }

static int64_t now_ns(void)
{
	struct ts64 t;
	sys2(clock_gettime, 1, &t);
	return ns64(t);
}

static void ids_in_both_layouts(void)
{
	for (long id = 0; id <= 12; id++) {
		int served = id == 0 || id == 1 || (id >= 4 && id <= 7) || id == 11;
		int coarse = id == 5 || id == 6;
		struct ts64 t64 = { -1, -1, 0 }, r64 = { -1, -1, 0 };
		struct ts32 t32 = { -1, -1 }, r32 = { -1, -1 };
		long g64 = sys2(clock_gettime, id, &t64), g32 = sys2(clock_gettime32, id, &t32);
		long s64 = sys2(clock_getres, id, &r64), s32 = sys2(clock_getres_time32, id, &r32);
		if (!served) {
			CHECK(g64 == -EINVAL && g32 == -EINVAL && s64 == -EINVAL && s32 == -EINVAL,
			      "clock %ld is refused in both layouts (%ld %ld %ld %ld)", id, g64, g32, s64, s32);
			continue;
		}
		int64_t later = (int64_t)t32.sec * 1000000000 + t32.nsec - ns64(t64);
		CHECK(g64 == 0 && g32 == 0 && t64.nsec >= 0 && t64.nsec < 1000000000 && later >= 0 && later < 1000000000,
		      "clock %ld reads alike in both layouts", id);
		long want = coarse ? 4000000 : 1;
		CHECK(s64 == 0 && s32 == 0 && r64.sec == 0 && r64.nsec == want && r32.sec == 0 && r32.nsec == want,
		      "clock %ld has a resolution of %ld ns (%ld)", id, want, (long)r64.nsec);
	}
	CHECK_EQ(sys2(clock_getres, 0, 0), 0, "getres takes a null pointer");
	CHECK_EQ(sys2(clock_gettime, 0, (void *)16), -EFAULT, "an unmapped result is EFAULT");
}

static void refusals(void)
{
	struct ts64 t = { 0, 0, 0 };
	for (long id = 4; id <= 6; id++)
		CHECK_EQ(sys4(clock_nanosleep, id, 0, &t, 0), -EOPNOTSUPP, "sleeping on a clock without timers");
	t.nsec = 1000000000;
	CHECK_EQ(sys4(clock_nanosleep, 1, 0, &t, 0), -EINVAL, "tv_nsec of a whole second");
	t.sec = -1;
	t.nsec = 0;
	CHECK_EQ(sys4(clock_nanosleep, 1, 0, &t, 0), -EINVAL, "negative seconds");
	CHECK_EQ(sys2(clock_settime, 1, &t), -EINVAL, "the monotonic clock cannot be set");
	CHECK_EQ(sys4(clock_nanosleep, 1, 0, (void *)16, 0), -EFAULT, "an unmapped request is EFAULT");

	/* struct timex is 208 bytes here; modes is its first word. */
	uint32_t tx[52] = { 0 };
	long r = sys1(adjtimex_time32, tx);
	CHECK(r >= 0, "adjtimex with modes 0 reads the state (%ld)", r);
	CHECK_EQ(tx[7], 1, "precision 1");
	CHECK_EQ(tx[8], 32768000, "tolerance 32768000");
	tx[0] = ADJ_OFFSET_SINGLESHOT;
	CHECK_EQ(sys1(adjtimex_time32, tx), -EINVAL, "the single-shot bit alone is EINVAL");
}

static volatile int caught;
static void on_signal(int sig)
{
	(void)sig;
	caught++;
}

/* A child that signals its parent after ms milliseconds, then ends. */
static long signal_parent_later(long ms, int sig, int then)
{
	long parent = sys0(getpid);
	long pid = sys0(fork);
	if (pid == 0) {
		struct ts64 d = { ms / 1000, (int32_t)(ms % 1000 * 1000000), 0 };
		sys4(clock_nanosleep, 1, 0, &d, 0);
		sys2(kill, parent, sig);
		if (then) {
			d.sec = 0;
			d.nsec = 100000000;
			sys4(clock_nanosleep, 1, 0, &d, 0);
			sys2(kill, parent, then);
		}
		sys1(exit, 0);
	}
	return pid;
}

static void reap(long pid)
{
	int status;
	sys4(wait4, pid, &status, 0, 0);
}

static void interrupted_sleeps(void)
{
	for (int restart = 0; restart < 2; restart++) {
		struct k_sigaction sa = { on_signal, restart ? SA_RESTART : 0, 0, { 0, 0 } };
		sys4(rt_sigaction, SIGUSR1, &sa, 0, 8);
		caught = 0;
		long pid = signal_parent_later(100, SIGUSR1, 0);
		struct ts64 req = { 5, 0, 0 }, rem = { -1, -1, 0 };
		long r = sys4(clock_nanosleep, 1, 0, &req, &rem);
		CHECK(r == -EINTR && caught == 1, "a caught signal ends a relative sleep with EINTR (SA_RESTART %d)", restart);
		CHECK(rem.sec >= 0 && rem.sec < 5 && ns64(rem) > 3000000000LL,
		      "the remaining time comes back (%lld ns)", (long long)ns64(rem));
		reap(pid);
	}

	/* An absolute sleep never writes the remainder. */
	long pid = signal_parent_later(100, SIGUSR1, 0);
	struct ts64 until = { 0, 0, 0 }, rem = { -7, -7, 0 };
	int64_t deadline = now_ns() + 5000000000LL;
	until.sec = deadline / 1000000000;
	until.nsec = (int32_t)(deadline % 1000000000);
	CHECK_EQ(sys4(clock_nanosleep, 1, TIMER_ABSTIME, &until, &rem), -EINTR, "an absolute sleep is interrupted");
	CHECK(rem.sec == -7 && rem.nsec == -7, "and leaves the remainder alone");
	reap(pid);

	/* Stopped and continued, a sleep ends at its first deadline. */
	pid = signal_parent_later(100, SIGSTOP, SIGCONT);
	int64_t start = now_ns();
	struct ts64 req = { 0, 500000000, 0 };
	CHECK_EQ(sys4(clock_nanosleep, 1, 0, &req, 0), 0, "a stopped sleep goes on after SIGCONT");
	int64_t took = now_ns() - start;
	CHECK(took >= 500000000, "it lasts its whole time (%lld ns)", (long long)took);
	reap(pid);
}

int main(void)
{
	ids_in_both_layouts();
	refusals();
	interrupted_sleeps();
	return telvo_failures();
}
