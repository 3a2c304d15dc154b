#pragma once
// How an interrupted system call continues after a signal handler ran.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/errno.h>

struct __kernel_timespec;
struct old_timespec32;

// Where nanosleep copies the remaining time.
enum timespec_type {
	TT_NONE = 0,
	TT_NATIVE = 1,
	TT_COMPAT = 2,
};

struct pollfd;

struct restart_block {
	unsigned long arch_data;
	long (*fn)(struct restart_block *);
	union {
		struct {
			int clockid;
			enum timespec_type type;
			union {
				struct __kernel_timespec __user *rmtp;
				struct old_timespec32 __user *compat_rmtp;
			};
			u64 expires;
		} nanosleep;
		// An interrupted poll carries on to the same end time.
		struct {
			struct pollfd __user *ufds;
			int nfds;
			int has_timeout;
			unsigned long tv_sec;
			unsigned long tv_nsec;
		} poll;
	};
};

extern "C" {
// Refuses the restart: the interrupted call returns -EINTR.
long do_no_restart_syscall(struct restart_block *parm);
long sys_restart_syscall(void);
}

static inline long set_restart_fn(struct restart_block *restart, long (*fn)(struct restart_block *))
{
	restart->fn = fn;
	return -ERESTART_RESTARTBLOCK;
}
