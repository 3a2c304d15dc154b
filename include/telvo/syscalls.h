#pragma once
// System-call handlers named by the architecture's table.

#include <telvo/types.h>
#include <telvo/signal.h>

#ifndef __user
#define __user
#endif

struct clone_args;
struct siginfo;
struct sigaction;
struct old_sigaction;
struct user_stack;
struct __kernel_timespec;

extern "C" {
long sys_ni_syscall(void);
long sys_fork(void);
long sys_vfork(void);
long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr, unsigned long tls,
	       int __user *child_tidptr);
long sys_clone3(struct clone_args __user *uargs, size_t size);
long sys_set_tid_address(int __user *tidptr);
long sys_unshare(unsigned long unshare_flags);
long sys_getpid(void);
long sys_gettid(void);
long sys_getppid(void);
long sys_exit(int error_code);
long sys_exit_group(int error_code);
long sys_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage __user *ru);
long sys_waitid(int which, pid_t upid, struct siginfo __user *infop, int options, struct rusage __user *ru);

// Signals.
long sys_restart_syscall(void);
long sys_kill(pid_t pid, int sig);
long sys_tkill(pid_t pid, int sig);
long sys_tgkill(pid_t tgid, pid_t pid, int sig);
long sys_rt_sigqueueinfo(pid_t pid, int sig, struct siginfo __user *uinfo);
long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, struct siginfo __user *uinfo);
long sys_pidfd_send_signal(int pidfd, int sig, struct siginfo __user *uinfo, unsigned int flags);
long sys_pidfd_open(pid_t pid, unsigned int flags);
long sys_pidfd_getfd(int pidfd, int fd, unsigned int flags);
long sys_rt_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact, size_t sigsetsize);
long sys_sigaction(int sig, const struct old_sigaction __user *act, struct old_sigaction __user *oact);
long sys_rt_sigprocmask(int how, sigset_t __user *nset, sigset_t __user *oset, size_t sigsetsize);
long sys_sigprocmask(int how, u32 __user *nset, u32 __user *oset);
long sys_rt_sigpending(sigset_t __user *uset, size_t sigsetsize);
long sys_sigpending(u32 __user *uset);
long sys_rt_sigsuspend(sigset_t __user *unewset, size_t sigsetsize);
long sys_sigsuspend(int unused1, int unused2, u32 mask);
long sys_pause(void);
long sys_rt_sigtimedwait(const sigset_t __user *uthese, struct siginfo __user *uinfo,
			 const struct __kernel_timespec __user *uts, size_t sigsetsize);
long sys_rt_sigtimedwait_time32(const sigset_t __user *uthese, struct siginfo __user *uinfo, const void __user *uts,
				size_t sigsetsize);
long sys_sigaltstack(const struct user_stack __user *uss, struct user_stack __user *uoss);

// Priorities, groups and sessions, limits and usage.
struct rlimit;
struct rlimit64;
struct rusage;
struct tms;
struct sysinfo;
long sys_setpriority(int which, int who, int niceval);
long sys_getpriority(int which, int who);
long sys_setpgid(pid_t pid, pid_t pgid);
long sys_getpgid(pid_t pid);
long sys_getpgrp(void);
long sys_getsid(pid_t pid);
long sys_setsid(void);
int ksys_setsid(void);
long sys_getrlimit(unsigned int resource, struct rlimit __user *rlim);
long sys_setrlimit(unsigned int resource, struct rlimit __user *rlim);
long sys_prlimit64(pid_t pid, unsigned int resource, const struct rlimit64 __user *new_rlim,
		   struct rlimit64 __user *old_rlim);
long sys_getrusage(int who, struct rusage __user *ru);
long sys_times(struct tms __user *tbuf);
long sys_sysinfo(struct sysinfo __user *info);
long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep, void __user *unused);
long sys_umask(int mask);
long sys_personality(unsigned int personality);
long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
long sys_rseq(void __user *rseq, u32 rseq_len, int flags, u32 sig);
// Pipes, readiness waits, file control and device control.
struct pollfd;
struct __kernel_old_timeval;
struct __kernel_timespec;
struct old_timespec32;
long sys_pipe(int __user *fildes);
long sys_pipe2(int __user *fildes, int flags);
long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_select(int n, void __user *inp, void __user *outp, void __user *exp, struct __kernel_old_timeval __user *tvp);
long sys_pselect6(int n, void __user *inp, void __user *outp, void __user *exp, struct __kernel_timespec __user *tsp,
		  void __user *sig);
long sys_pselect6_time32(int n, void __user *inp, void __user *outp, void __user *exp,
			 struct old_timespec32 __user *tsp, void __user *sig);
long sys_poll(struct pollfd __user *ufds, unsigned int nfds, int timeout_msecs);
long sys_ppoll(struct pollfd __user *ufds, unsigned int nfds, struct __kernel_timespec __user *tsp,
	       const void __user *sigmask, size_t sigsetsize);
long sys_ppoll_time32(struct pollfd __user *ufds, unsigned int nfds, struct old_timespec32 __user *tsp,
		      const void __user *sigmask, size_t sigsetsize);

// User and group ids, groups and their 16-bit forms; namespaces; uname.
struct new_utsname;
long sys_getuid(void);
long sys_geteuid(void);
long sys_getgid(void);
long sys_getegid(void);
long sys_setuid(unsigned int uid);
long sys_setgid(unsigned int gid);
long sys_setreuid(unsigned int ruid, unsigned int euid);
long sys_setregid(unsigned int rgid, unsigned int egid);
long sys_setresuid(unsigned int ruid, unsigned int euid, unsigned int suid);
long sys_setresgid(unsigned int rgid, unsigned int egid, unsigned int sgid);
long sys_getresuid(unsigned int __user *ruid, unsigned int __user *euid, unsigned int __user *suid);
long sys_getresgid(unsigned int __user *rgid, unsigned int __user *egid, unsigned int __user *sgid);
long sys_setfsuid(unsigned int uid);
long sys_setfsgid(unsigned int gid);
long sys_getgroups(int gidsetsize, unsigned int __user *grouplist);
long sys_setgroups(int gidsetsize, unsigned int __user *grouplist);
// The set calls without the system-call entry, shared with the 16-bit forms.
long __sys_setuid(unsigned int uid);
long __sys_setgid(unsigned int gid);
long __sys_setreuid(unsigned int ruid, unsigned int euid);
long __sys_setregid(unsigned int rgid, unsigned int egid);
long __sys_setresuid(unsigned int ruid, unsigned int euid, unsigned int suid);
long __sys_setresgid(unsigned int rgid, unsigned int egid, unsigned int sgid);
long __sys_setfsuid(unsigned int uid);
long __sys_setfsgid(unsigned int gid);
long sys_getuid16(void);
long sys_geteuid16(void);
long sys_getgid16(void);
long sys_getegid16(void);
long sys_setuid16(u16 uid);
long sys_setgid16(u16 gid);
long sys_setreuid16(u16 ruid, u16 euid);
long sys_setregid16(u16 rgid, u16 egid);
long sys_setresuid16(u16 ruid, u16 euid, u16 suid);
long sys_setresgid16(u16 rgid, u16 egid, u16 sgid);
long sys_getresuid16(u16 __user *ruid, u16 __user *euid, u16 __user *suid);
long sys_getresgid16(u16 __user *rgid, u16 __user *egid, u16 __user *sgid);
long sys_setfsuid16(u16 uid);
long sys_setfsgid16(u16 gid);
long sys_getgroups16(int gidsetsize, u16 __user *grouplist);
long sys_setgroups16(int gidsetsize, u16 __user *grouplist);
long sys_chown(const char __user *filename, unsigned int user, unsigned int group);
long sys_lchown(const char __user *filename, unsigned int user, unsigned int group);
long sys_fchown(unsigned int fd, unsigned int user, unsigned int group);
long sys_chown16(const char __user *filename, u16 user, u16 group);
long sys_lchown16(const char __user *filename, u16 user, u16 group);
long sys_fchown16(unsigned int fd, u16 user, u16 group);
long sys_setns(int fd, int flags);
long sys_newuname(struct new_utsname __user *name);
long sys_sethostname(char __user *name, int len);
long sys_setdomainname(char __user *name, int len);
long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg);
}
