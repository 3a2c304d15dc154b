/*
 * What the terminal file operations and the default line discipline reach
 * beyond the kernel library of the host tests: group signals and
 * asynchronous notification. Weak and doing nothing; programs that link
 * the signal core get the real ones.
 */
#include <telvo/fcntl.h>
#include <telvo/fs.h>
#include <telvo/pid.h>
#include <telvo/sched/signal.h>
#include <telvo/compiler.h>

extern "C" {
__weak int kill_pgrp(struct pid *pid, int sig, int priv) { return 0; }
__weak int is_current_pgrp_orphaned(void) { return 0; }
__weak int send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type)
{
	return 0;
}
__weak void kill_fasync(struct fasync_struct **fp, int sig, int band) {}
__weak void __f_setown(struct file *filp, struct pid *pid, int type, int force) {}
}
