#pragma once
// System-call handlers named by the architecture's table.

#include <telvo/types.h>

#ifndef __user
#define __user
#endif

struct clone_args;
struct siginfo;
struct rusage;

extern "C" {
long sys_ni_syscall(void);
long sys_fork(void);
long sys_vfork(void);
long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr, unsigned long tls,
	       int __user *child_tidptr);
long sys_clone3(struct clone_args __user *uargs, size_t size);
long sys_set_tid_address(int __user *tidptr);
long sys_unshare(unsigned long unshare_flags);
long sys_exit(int error_code);
long sys_exit_group(int error_code);
long sys_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage __user *ru);
long sys_waitid(int which, pid_t upid, struct siginfo __user *infop, int options, struct rusage __user *ru);
}
