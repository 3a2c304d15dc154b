/*
 * What the process file descriptors of fork and pidfd_send_signal reach
 * beyond the kernel library of the host tests: the exit state of a thread
 * group, /proc directories as pidfds, anonymous inodes and pseudo inodes. Weak and failing; programs that link the real files get
 * those.
 */
#include <telvo/fs.h>
#include <telvo/pid.h>
#include <telvo/anon_inodes.h>
#include <telvo/sched/signal.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/compiler.h>

extern "C" {
__weak bool thread_group_exited(struct pid *pid) { return false; }
__weak struct pid *tgid_pidfd_to_pid(const struct file *file) { return static_cast<struct pid *>(ERR_PTR(-EBADF)); }
__weak struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	return static_cast<struct file *>(ERR_PTR(-ENOMEM));
}
__weak struct inode *new_inode_pseudo(struct super_block *sb) { return nullptr; }
__weak unsigned int get_next_ino(void) { return 1; }
__weak struct timespec64 current_time(struct inode *inode) { return {}; }
}
