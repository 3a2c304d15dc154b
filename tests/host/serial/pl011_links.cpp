// Weak stand-ins for services the kernel library's terminal and process
// code refers to but the library does not hold; none is reached by the
// PL011 tests. They give way to real definitions.
#include <telvo/cdev.h>
#include <telvo/fs.h>
#include <telvo/anon_inodes.h>
#include <telvo/suspend.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/err.h>
#include <telvo/errno.h>

extern "C" {
__attribute__((weak)) void cdev_init(struct cdev *cdev, const struct file_operations *fops) {}
__attribute__((weak)) int send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t,
					     enum pid_type type)
{
	return -ENOSYS;
}
__attribute__((weak)) int is_current_pgrp_orphaned(void) { return 0; }
__attribute__((weak)) unsigned int get_next_ino(void) { return 1; }
__attribute__((weak)) struct timespec64 current_time(struct inode *inode) { return {}; }
__attribute__((weak)) struct inode *new_inode_pseudo(struct super_block *sb) { return nullptr; }
__attribute__((weak)) bool pm_wakeup_pending(void) { return false; }
__attribute__((weak)) bool thread_group_exited(struct pid *pid) { return true; }
__attribute__((weak)) struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv,
						      int flags)
{
	return (struct file *)ERR_PTR(-ENOSYS);
}
}
