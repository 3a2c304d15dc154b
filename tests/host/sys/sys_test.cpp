// Resource limits and the system record: conversions, the limit rules and
// the scaling of memory figures.
#include "kernel_test.h"
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/resource.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/fdtable.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/syscalls.h>
#include <telvo/timekeeping.h>

namespace {
struct {
	u32 totalram, freeram, totalswap, freeswap, totalhigh;
} mem;
} // namespace

// The memory figures the test plays, in pages of 4096 bytes.
extern "C" void si_meminfo(struct sysinfo *val)
{
	val->totalram = mem.totalram;
	val->freeram = mem.freeram;
	val->sharedram = 3;
	val->bufferram = 0;
	val->totalhigh = mem.totalhigh;
	val->freehigh = 1;
	val->mem_unit = 4096;
}

extern "C" void si_swapinfo(struct sysinfo *val)
{
	val->totalswap = mem.totalswap;
	val->freeswap = mem.freeswap;
}

// The scheduler's side of niceness, played: one value, a permission switch.
namespace {
int played_nice;
bool nice_allowed;
int nice_calls;
} // namespace
extern "C" int task_nice(const struct task_struct *p) { return played_nice; }
extern "C" int can_nice(const struct task_struct *p, int nice) { return nice_allowed; }
extern "C" void set_user_nice(struct task_struct *p, long nice)
{
	played_nice = (int)nice;
	nice_calls++;
}
extern "C" void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st) { *ut = *st = 0; }
extern "C" void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st) { *ut = *st = 0; }
extern "C" struct mm_struct *get_task_mm(struct task_struct *task) { return nullptr; }
extern "C" void mmput(struct mm_struct *mm) {}
// 5.5 s since boot: uptime rounds up.
extern "C" ktime_t ktime_get_with_offset(enum tk_offsets offs) { return 5500000000LL; }
extern "C" void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	loads[0] = 2048UL << shift; // 1.0 in 11 fraction bits
	loads[1] = loads[2] = 0;
}

// Nice values are clamped; lowering needs the nice limit or privilege;
// results read back as 20 - nice.
TEST(Priority, SetpriorityClampsAndChecks)
{
	const struct {
		int which, nice;
		int start;
		bool allowed;
		long ret;
		int after;
	} cases[] = {
		{ 0, 100, 0, false, 0, 19 },
		{ 0, 5, 0, false, 0, 5 },
		{ 0, -100, 0, true, 0, -20 },
		{ 0, -5, 0, false, -EACCES, 0 },
		// Raising the value never needs permission.
		{ 0, 10, 5, false, 0, 10 },
		{ 3, 0, 0, true, -EINVAL, 0 },
		{ -1, 0, 0, true, -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		played_nice = c.start;
		nice_allowed = c.allowed;
		EXPECT_EQ(sys_setpriority(c.which, 0, c.nice), c.ret) << c.nice;
		EXPECT_EQ(played_nice, c.after) << c.nice;
		if (!c.ret)
			EXPECT_EQ(sys_getpriority(c.which, 0), 20 - c.after);
	}
	EXPECT_EQ(sys_getpriority(5, 0), -EINVAL);
}

TEST(Limits, Prlimit64Conversions)
{
	const struct {
		u64 in;
		unsigned long stored;
		u64 back;
	} cases[] = {
		{ 0, 0, 0 },
		{ 1024, 1024, 1024 },
		{ 4294967294ULL, 4294967294UL, 4294967294ULL },
		// From the largest 32-bit value up: unlimited, read back as all 64 bits.
		{ 4294967295ULL, RLIM_INFINITY, RLIM64_INFINITY },
		{ 4294967296ULL, RLIM_INFINITY, RLIM64_INFINITY },
		{ RLIM64_INFINITY, RLIM_INFINITY, RLIM64_INFINITY },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(rlim64_to_rlim(c.in), c.stored) << c.in;
		EXPECT_EQ(rlim_to_rlim64(rlim64_to_rlim(c.in)), c.back) << c.in;
	}
}

namespace {
// A process of its own, with the caller's credentials or unprivileged ones.
struct LimitTest : ::testing::Test {
	struct signal_struct sig = {};
	struct task_struct task;
	struct cred plain;
	const struct cred *saved_cred = current->cred;

	void SetUp() override
	{
		task = *current;
		task.signal = &sig;
		task.group_leader = &task;
		spin_lock_init(&task.alloc_lock);
		memcpy(sig.rlim, init_signals.rlim, sizeof(sig.rlim));
		plain = *current_cred();
		plain.cap_effective = {};
	}
	void TearDown() override { current->cred = saved_cred; }
};
} // namespace

TEST_F(LimitTest, DoPrlimitRules)
{
	const struct {
		const char *name;
		bool privileged;
		unsigned int resource;
		struct rlimit start, want;
		int err;
	} cases[] = {
		{ "soft above hard", true, RLIMIT_STACK, { 10, 100 }, { 20, 10 }, -EINVAL },
		{ "no such resource", true, RLIM_NLIMITS, { 10, 100 }, { 5, 10 }, -EINVAL },
		{ "lowering both", false, RLIMIT_STACK, { 10, 100 }, { 5, 50 }, 0 },
		{ "raising soft to hard", false, RLIMIT_STACK, { 10, 100 }, { 100, 100 }, 0 },
		{ "raising hard unprivileged", false, RLIMIT_STACK, { 10, 100 }, { 10, 101 }, -EPERM },
		{ "raising hard privileged", true, RLIMIT_STACK, { 10, 100 }, { 10, RLIM_INFINITY }, 0 },
		{ "open files above the maximum", true, RLIMIT_NOFILE, { 1024, 4096 }, { 1024, 1048577 }, -EPERM },
		{ "open files at the maximum", true, RLIMIT_NOFILE, { 1024, 4096 }, { 1024, 1048576 }, 0 },
	};
	ASSERT_EQ(sysctl_nr_open, 1048576u);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		current->cred = c.privileged ? saved_cred : &plain;
		unsigned int r = c.resource < RLIM_NLIMITS ? c.resource : 0;
		sig.rlim[r] = c.start;
		struct rlimit nw = c.want, old = { 1, 1 };
		EXPECT_EQ(do_prlimit(&task, c.resource, &nw, &old), c.err);
		// A failing change leaves the old pair in place.
		EXPECT_EQ(sig.rlim[r].rlim_cur, c.err ? c.start.rlim_cur : c.want.rlim_cur);
		EXPECT_EQ(sig.rlim[r].rlim_max, c.err ? c.start.rlim_max : c.want.rlim_max);
		if (!c.err)
			EXPECT_EQ(old.rlim_max, c.start.rlim_max);
	}
	current->cred = saved_cred;
	struct rlimit old;
	ASSERT_EQ(do_prlimit(&task, RLIMIT_CORE, nullptr, &old), 0);
	EXPECT_EQ(old.rlim_cur, 0ul);
	EXPECT_EQ(old.rlim_max, RLIM_INFINITY);
}

TEST(Sysinfo, BytesWhenTheyFitElsePages)
{
	const struct {
		const char *name;
		u32 totalram, totalswap;
		u32 unit;
		u32 total; // reported
	} cases[] = {
		{ "256 MiB", 65536, 0, 1, 268435456 },
		{ "with swap", 65536, 1024, 1, 268435456 },
		{ "just under 4 GiB", 1048575, 0, 1, 4294963200u },
		{ "4 GiB", 1048576, 0, 4096, 1048576 },
		{ "RAM and swap over 4 GiB", 786432, 262144, 4096, 786432 },
		{ "over 4 GiB", 1310720, 0, 4096, 1310720 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		mem = { c.totalram, c.totalram / 2, c.totalswap, c.totalswap, 0 };
		struct sysinfo info;
		do_sysinfo(&info);
		EXPECT_EQ(info.mem_unit, c.unit);
		EXPECT_EQ(info.totalram, c.total);
		EXPECT_EQ(info.freeram, c.totalram / 2 * (c.unit == 1 ? 4096 : 1));
		EXPECT_EQ(info.totalswap, c.unit == 1 ? c.totalswap * 4096 : c.totalswap);
		EXPECT_EQ(info.sharedram, c.unit == 1 ? 3u * 4096 : 3u);
		EXPECT_EQ(info.freehigh, c.unit == 1 ? 4096u : 1u);
		EXPECT_EQ(info.pad, 0);
		EXPECT_EQ(info.loads[0], 65536u);
		EXPECT_EQ(info.uptime, 6u);
	}
}
