#pragma once
// Resource usage as the wait calls and getrusage report it.
#include <telvo/types.h>
#include <telvo/time32.h>

#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_BOTH (-2)
#define RUSAGE_THREAD 1

struct rusage {
	struct __kernel_old_timeval ru_utime;
	struct __kernel_old_timeval ru_stime;
	long ru_maxrss;
	long ru_ixrss;
	long ru_idrss;
	long ru_isrss;
	long ru_minflt;
	long ru_majflt;
	long ru_nswap;
	long ru_inblock;
	long ru_oublock;
	long ru_msgsnd;
	long ru_msgrcv;
	long ru_nsignals;
	long ru_nvcsw;
	long ru_nivcsw;
};
#if defined(__arm__)
static_assert(sizeof(struct rusage) == 72);
#endif

struct task_struct;
extern "C" void getrusage(struct task_struct *p, int who, struct rusage *r);
