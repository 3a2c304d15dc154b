// Programs without the filesystem core, signals or exit: the namespace
// code's calls into them.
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
}
