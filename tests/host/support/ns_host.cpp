// Programs without the filesystem core, signals, exit or the scheduler's
// nice and time accounting: the namespace and id code's calls into them.
// No task has a mount namespace, a pidfd or a child to kill or wait for.
// Weak: the real ones take their place where a program links them.
#include <telvo/compiler.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/mount.h>
#include <telvo/ptrace.h>
#include <telvo/pid.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/sched/syscalls.h>
#include <telvo/sched/cputime.h>
#include <telvo/sched/loadavg.h>
#include <telvo/ns_common.h>
#include "fs/mount.h"

extern "C" {
__weak extern const struct proc_ns_operations mntns_operations = {};
__weak void put_mnt_ns(struct mnt_namespace *ns) {}
__weak struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns,
					 struct user_namespace *user_ns, struct fs_struct *new_fs)
{
	return ns;
}
__weak bool current_chrooted(void) { return false; }
__weak bool ptrace_may_access(struct task_struct *task, unsigned int mode) { return true; }
__weak struct pid *pidfd_pid(const struct file *file) { return (struct pid *)ERR_PTR(-EBADF); }
__weak int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	return 0;
}
__weak long kernel_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage *ru) { return -ECHILD; }
__weak void do_exit(long code) { __builtin_trap(); }
__weak int task_nice(const struct task_struct *p) { return 0; }
__weak void set_user_nice(struct task_struct *p, long nice) {}
__weak int can_nice(const struct task_struct *p, int nice) { return 1; }
__weak void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st) { *ut = *st = 0; }
__weak void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st) { *ut = *st = 0; }
__weak void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	loads[0] = loads[1] = loads[2] = offset << shift;
}
}
