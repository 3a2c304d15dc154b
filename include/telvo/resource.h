#pragma once
// Resource limits and usage as user space sees them.
#include <telvo/types.h>
#include <telvo/sched/signal.h>

#define RLIMIT_FSIZE 1
#define RLIMIT_CORE 4
#define RLIMIT_RSS 5
#define RLIMIT_NOFILE 7
#define RLIMIT_LOCKS 10
#define RLIMIT_MSGQUEUE 12
#define RLIM64_INFINITY (~0ULL)

// prlimit64's form: unlimited is all 64 bits.
struct rlimit64 {
	u64 rlim_cur;
	u64 rlim_max;
};

// getrusage's record: every field 32 bits on this architecture.
struct rusage {
	s32 ru_utime[2];
	s32 ru_stime[2];
	s32 ru_maxrss, ru_ixrss, ru_idrss, ru_isrss, ru_minflt, ru_majflt, ru_nswap, ru_inblock, ru_oublock,
		ru_msgsnd, ru_msgrcv, ru_nsignals, ru_nvcsw, ru_nivcsw;
};

#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_BOTH (-2)
#define RUSAGE_THREAD 1

// times' record in clock ticks.
struct tms {
	s32 tms_utime, tms_stime, tms_cutime, tms_cstime;
};

struct sysinfo {
	u32 uptime;
	u32 loads[3];
	u32 totalram, freeram, sharedram, bufferram, totalswap, freeswap;
	u16 procs;
	u16 pad;
	u32 totalhigh, freehigh;
	u32 mem_unit;
	char _f[8];
};

static_assert(sizeof(struct rusage) == 72);
static_assert(sizeof(struct sysinfo) == 64);
static_assert(sizeof(struct rlimit64) == 16);

// The stored form of a 64-bit limit, and back.
static inline unsigned long rlim64_to_rlim(u64 v) { return v >= 0xffffffffULL ? RLIM_INFINITY : (unsigned long)(u32)v; }
static inline u64 rlim_to_rlim64(unsigned long v) { return v == RLIM_INFINITY ? RLIM64_INFINITY : (u64)(u32)v; }

extern "C" {
[[nodiscard]] int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit *new_rlim,
			     struct rlimit *old_rlim);
void getrusage(struct task_struct *p, int who, struct rusage *r);
// Fills the system record, figures in bytes when they fit 32 bits.
void do_sysinfo(struct sysinfo *info);
// Memory figures of the page allocator and the swap subsystem.
void si_meminfo(struct sysinfo *val);
void si_swapinfo(struct sysinfo *val);
}
