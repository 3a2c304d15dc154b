/*
 * Pipes and asynchronous-notification lists from inside the kernel: a pipe
 * pair moved through kernel reads and writes, readiness before and after a
 * hang-up, ring resizing, fasync list entries, and the refusal of kernel
 * reads through a plain read operation.
 */
#include "ktest.h"
#include <telvo/pipe_fs_i.h>
#include <telvo/poll.h>
#include <telvo/fcntl.h>
#include <telvo/file.h>
#include <telvo/fs.h>
#include <telvo/cred.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/sched.h>
#include <telvo/spinlock.h>
#include <telvo/time64.h>

namespace {

alignas(struct inode) unsigned char fake_inode_bytes[sizeof(struct inode)];
#define fake_inode (*reinterpret_cast<struct inode *>(fake_inode_bytes))

ssize_t plain_read(struct file *file, char __user *buf, size_t count, loff_t *pos) { return 0; }
constinit const struct file_operations plain_read_fops = { .owner = nullptr, .read = plain_read };
constinit const struct file_operations bare_fops = { .owner = nullptr };

struct file *bare_file(const struct file_operations *fops, fmode_t mode)
{
	// Access field 3: neither side, then only the modes asked for.
	struct file *f = alloc_empty_file(3, current_cred());
	if (IS_ERR(f))
		return f;
	fake_inode.i_mode = 0100000;
	f->f_inode = &fake_inode;
	f->f_op = fops;
	f->f_mode = (f->f_mode & ~(FMODE_READ | FMODE_WRITE)) | FMODE_OPENED | mode;
	// The last put of a read-only file drops a reader count.
	if ((f->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ)
		atomic_inc(&fake_inode.i_readcount);
	return f;
}
} // namespace

KTEST(pipe, kernel_pair_moves_data_and_reports_readiness)
{
	struct file *res[2];
	KASSERT_EQ(create_pipe_files(res, 0), 0);
	loff_t pos = 0;

	KEXPECT_EQ(vfs_poll(res[0], nullptr), 0u);
	KEXPECT_EQ(vfs_poll(res[1], nullptr), (__poll_t)(EPOLLOUT | EPOLLWRNORM));
	KEXPECT_EQ(kernel_write(res[1], "pipe data", 9, &pos), 9);
	KEXPECT_EQ(vfs_poll(res[0], nullptr), (__poll_t)(EPOLLIN | EPOLLRDNORM));
	char buf[16] = {};
	KEXPECT_EQ(kernel_read(res[0], buf, 4, &pos), 4);
	KEXPECT_EQ(memcmp(buf, "pipe", 4), 0);
	KEXPECT_EQ(pipe_fcntl(res[0], F_GETPIPE_SZ, 0), 65536);
	KEXPECT_EQ(pipe_fcntl(res[0], F_SETPIPE_SZ, 4096), 4096);
	KEXPECT_EQ(kernel_read(res[0], buf, sizeof(buf), &pos), 5);
	KEXPECT_EQ(memcmp(buf, " data", 5), 0);
	KEXPECT_TRUE(get_pipe_info(res[0], false) == get_pipe_info(res[1], false));
	KEXPECT_TRUE(get_pipe_info(res[0], false) != nullptr);

	// The write end goes: the reader sees a hang-up and end of file.
	fput(res[1]);
	flush_delayed_fput();
	KEXPECT_EQ(vfs_poll(res[0], nullptr), (__poll_t)EPOLLHUP);
	KEXPECT_EQ(kernel_read(res[0], buf, sizeof(buf), &pos), 0);
	fput(res[0]);
	flush_delayed_fput();
}

KTEST(pipe, notification_pipe_and_non_pipe_refused)
{
	struct file *res[2];
	KEXPECT_EQ(create_pipe_files(res, 0x80), -ENOPKG);
	struct file *f = bare_file(&bare_fops, FMODE_READ);
	KASSERT_TRUE(!IS_ERR(f));
	KEXPECT_EQ(pipe_fcntl(f, F_GETPIPE_SZ, 0), -EBADF);
	KEXPECT_TRUE(get_pipe_info(f, false) == nullptr);
	fput(f);
	flush_delayed_fput();
}

// One entry per file and list; a second "on" only updates the descriptor.
KTEST(pipe, fasync_helper_keeps_one_entry)
{
	struct file *f = bare_file(&bare_fops, FMODE_READ);
	KASSERT_TRUE(!IS_ERR(f));
	struct fasync_struct *list = nullptr;

	KEXPECT_EQ(fasync_helper(3, f, 1, &list), 1);
	KASSERT_TRUE(list != nullptr);
	KEXPECT_EQ(list->fa_fd, 3);
	KEXPECT_EQ(list->magic, FASYNC_MAGIC);
	KEXPECT_TRUE(f->f_flags & OF_FASYNC);
	KEXPECT_EQ(fasync_helper(4, f, 1, &list), 0);
	KEXPECT_TRUE(list->fa_next == nullptr);
	KEXPECT_EQ(list->fa_fd, 4);
	// Nobody owns the file: notifying sends nothing and must not fault.
	kill_fasync(&list, SIGPOLL, POLL_IN);
	KEXPECT_EQ(fasync_helper(-1, f, 0, &list), 1);
	KEXPECT_TRUE(list == nullptr);
	KEXPECT_FALSE(f->f_flags & OF_FASYNC);
	KEXPECT_EQ(fasync_helper(-1, f, 0, &list), 0);
	fput(f);
	flush_delayed_fput();
}

// Kernel buffers cannot pass a plain read: refused once, with a warning.
KTEST(pipe, kernel_read_of_plain_read_warns)
{
	struct file *f = bare_file(&plain_read_fops, FMODE_READ | FMODE_CAN_READ);
	KASSERT_TRUE(!IS_ERR(f));
	int before = ktest_log_count("kernel read not supported");
	char c;
	loff_t pos = 0;
	KEXPECT_EQ(kernel_read(f, &c, 1, &pos), -EINVAL);
	KEXPECT_EQ(ktest_log_count("kernel read not supported") - before, 1);
	fput(f);
	flush_delayed_fput();
}

namespace {
alignas(struct inode) unsigned char fifo_inode_bytes[sizeof(struct inode)];
alignas(struct super_block) unsigned char fifo_sb_bytes[sizeof(struct super_block)];

struct file *fifo_file(struct inode *inode, unsigned int flags)
{
	struct file *f = alloc_empty_file((int)flags, current_cred());
	if (IS_ERR(f))
		return f;
	f->f_inode = inode;
	f->f_op = &pipefifo_fops;
	return f;
}

// An opened end: its last put runs the pipe's release.
int open_end(struct inode *inode, struct file *f)
{
	int err = f->f_op->open(inode, f);
	if (err) {
		f->f_op = &bare_fops;
		return err;
	}
	f->f_mode |= FMODE_OPENED;
	if ((f->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ)
		atomic_inc(&inode->i_readcount);
	return 0;
}
} // namespace

// A FIFO's ring lives while it is open; the hang-up shows only once a
// writer has come.
KTEST(pipe, fifo_open_partners_and_hangup)
{
	memset(fifo_inode_bytes, 0, sizeof(fifo_inode_bytes));
	memset(fifo_sb_bytes, 0, sizeof(fifo_sb_bytes));
	struct inode *inode = reinterpret_cast<struct inode *>(fifo_inode_bytes);
	inode->i_sb = reinterpret_cast<struct super_block *>(fifo_sb_bytes);
	inode->i_mode = 0010600;
	spin_lock_init(&inode->i_lock);

	struct file *w = fifo_file(inode, O_WRONLY | OF_NONBLOCK);
	KASSERT_TRUE(!IS_ERR(w));
	KEXPECT_EQ(open_end(inode, w), -ENXIO);
	KEXPECT_TRUE(inode->i_pipe == nullptr);
	fput(w);

	struct file *r = fifo_file(inode, O_RDONLY | OF_NONBLOCK);
	KASSERT_TRUE(!IS_ERR(r));
	KASSERT_EQ(open_end(inode, r), 0);
	KASSERT_TRUE(inode->i_pipe != nullptr);
	KEXPECT_EQ(vfs_poll(r, nullptr), 0u);

	w = fifo_file(inode, O_WRONLY);
	KASSERT_TRUE(!IS_ERR(w));
	KEXPECT_EQ(open_end(inode, w), 0);
	KEXPECT_EQ(inode->i_pipe->readers, 1u);
	KEXPECT_EQ(inode->i_pipe->writers, 1u);
	KEXPECT_EQ(vfs_poll(w, nullptr), (__poll_t)(EPOLLOUT | EPOLLWRNORM));
	fput(w);
	flush_delayed_fput();
	KEXPECT_EQ(vfs_poll(r, nullptr), (__poll_t)EPOLLHUP);

	fput(r);
	flush_delayed_fput();
	KEXPECT_TRUE(inode->i_pipe == nullptr);
}

// Slack: 0.1 % of the wait (0.5 % when niced), at most 100 ms, never
// below the task's own slack, none at slack 0.
KTEST(pipe, select_slack_estimate)
{
	u64 saved = current->timer_slack_ns;
	struct timespec64 end;

	current->timer_slack_ns = 50000;
	KEXPECT_EQ(poll_select_set_timeout(&end, 10, 0), 0);
	u64 slack = select_estimate_accuracy(&end);
	KEXPECT_LE(slack, 10000000ull);
	KEXPECT_GT(slack, 9000000ull);
	KEXPECT_EQ(poll_select_set_timeout(&end, 101, 0), 0);
	KEXPECT_EQ(select_estimate_accuracy(&end), 100000000ull);
	KEXPECT_EQ(poll_select_set_timeout(&end, 0, 1000), 0);
	KEXPECT_EQ(select_estimate_accuracy(&end), 50000ull);
	current->timer_slack_ns = 0;
	KEXPECT_EQ(poll_select_set_timeout(&end, 10, 0), 0);
	KEXPECT_EQ(select_estimate_accuracy(&end), 0ull);
	current->timer_slack_ns = saved;

	KEXPECT_EQ(poll_select_set_timeout(&end, 0, 0), 0);
	KEXPECT_EQ(end.tv_sec, 0);
	KEXPECT_EQ(end.tv_nsec, 0);
	KEXPECT_EQ(poll_select_set_timeout(&end, -1, 0), -EINVAL);
	KEXPECT_EQ(poll_select_set_timeout(&end, 0, 1000000000), -EINVAL);
	KEXPECT_EQ(poll_select_set_timeout(&end, 0, -1), -EINVAL);
	KEXPECT_EQ(poll_select_set_timeout(&end, 0x7fffffffffffffffLL, 999999999), 0);
	KEXPECT_GT(end.tv_sec, 0);
}
