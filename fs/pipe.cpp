/*
 * Pipes and FIFOs: a ring of page buffers between a read end and a write
 * end. Anonymous pipes live on the internal pipefs; FIFOs get their ring
 * on first open.
 */
#include <telvo/pipe_fs_i.h>
#include <telvo/poll.h>
#include <telvo/fcntl.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/fs.h>
#include <telvo/mount.h>
#include <telvo/pseudo_fs.h>
#include <telvo/dcache.h>
#include <telvo/mm.h>
#include <telvo/highmem.h>
#include <telvo/slab.h>
#include <telvo/uio.h>
#include <telvo/uaccess.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/user.h>
#include <telvo/signal.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/sysctl.h>
#include <telvo/init.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/pagemap.h>
#include <telvo/page-flags.h>
#include <telvo/stat.h>
#include <telvo/bitops.h>
#include <telvo/syscalls.h>
#include <telvo/bug.h>

#define PIPEFS_MAGIC 0x50495045
#define FIONREAD 0x541b
// Notification pipes are not built: asking for one fails.
#define OF_NOTIFICATION_PIPE 0x80

extern "C" {
constinit unsigned int pipe_max_size = 1048576;
constinit unsigned long pipe_user_pages_hard;
constinit unsigned long pipe_user_pages_soft = PIPE_DEF_BUFFERS * 1024;
}

namespace {

constinit struct vfsmount *pipe_mnt;

// Wakes the queue with a readiness key, passing it to one exclusive waiter.
void pipe_wake(struct wait_queue_head *wq, __poll_t key) { wake_up_interruptible_sync_poll(wq, key); }

void anon_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;

	// A page only we hold serves the next write.
	if (page_ref_count(page) == 1 && !pipe->tmp_page)
		pipe->tmp_page = page;
	else
		put_page(page);
}

bool anon_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;

	if (page_ref_count(page) != 1)
		return false;
	// TODO: uncharge from the memory control group once it charges pages.
	lock_page(page);
	return true;
}

constinit const struct pipe_buf_operations anon_pipe_buf_ops = {
	nullptr,
	anon_pipe_buf_release,
	anon_pipe_buf_try_steal,
	generic_pipe_buf_get,
};

void __pipe_lock(struct pipe_inode_info *pipe) { mutex_lock(&pipe->mutex); }
void __pipe_unlock(struct pipe_inode_info *pipe) { mutex_unlock(&pipe->mutex); }

bool pipe_is_full(struct pipe_inode_info *pipe) { return pipe_full(pipe->head, pipe->tail, pipe->max_usage); }

void put_pipe_info(struct inode *inode, struct pipe_inode_info *pipe)
{
	bool kill = false;

	spin_lock(&inode->i_lock);
	if (!--pipe->files) {
		inode->i_pipe = nullptr;
		kill = true;
	}
	spin_unlock(&inode->i_lock);
	if (kill)
		free_pipe_info(pipe);
}

ssize_t pipe_read(struct kiocb *iocb, struct iov_iter *to)
{
	size_t total_len = iov_iter_count(to);
	struct file *filp = iocb->ki_filp;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	bool was_full, wake_next_reader = false;
	ssize_t ret;

	if (unlikely(total_len == 0))
		return 0;

	ret = 0;
	__pipe_lock(pipe);
	was_full = pipe_is_full(pipe);
	for (;;) {
		unsigned int head = smp_load_acquire(&pipe->head);
		unsigned int tail = pipe->tail;

		if (!pipe_empty(head, tail)) {
			struct pipe_buffer *buf = pipe_buf(pipe, tail);
			size_t chars = buf->len;
			size_t written;
			int error;

			if (chars > total_len)
				chars = total_len;
			error = buf->ops->confirm ? buf->ops->confirm(pipe, buf) : 0;
			if (error) {
				if (!ret)
					ret = error;
				break;
			}
			written = copy_page_to_iter(buf->page, buf->offset, chars, to);
			if (unlikely(written < chars)) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += chars;
			buf->offset += chars;
			buf->len -= chars;
			// The rest of a packet is dropped.
			if (buf->flags & PIPE_BUF_FLAG_PACKET) {
				total_len = chars;
				buf->len = 0;
			}
			if (!buf->len) {
				pipe_buf_release(pipe, buf);
				spin_lock_irq(&pipe->rd_wait.lock);
				tail++;
				pipe->tail = tail;
				spin_unlock_irq(&pipe->rd_wait.lock);
			}
			total_len -= chars;
			if (!total_len)
				break;
			if (!pipe_empty(head, tail))
				continue;
		}

		if (!pipe->writers)
			break;
		if (ret)
			break;
		if (filp->f_flags & OF_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		__pipe_unlock(pipe);
		if (unlikely(was_full))
			pipe_wake(&pipe->wr_wait, EPOLLOUT | EPOLLWRNORM);
		kill_fasync(&pipe->fasync_writers, SIGPOLL, POLL_OUT);
		if (wait_event_interruptible_exclusive(pipe->rd_wait, pipe_readable(pipe)) < 0)
			return -ERESTARTSYS;
		__pipe_lock(pipe);
		was_full = pipe_is_full(pipe);
		wake_next_reader = true;
	}
	if (pipe_empty(pipe->head, pipe->tail))
		wake_next_reader = false;
	__pipe_unlock(pipe);

	if (was_full)
		pipe_wake(&pipe->wr_wait, EPOLLOUT | EPOLLWRNORM);
	if (wake_next_reader)
		pipe_wake(&pipe->rd_wait, EPOLLIN | EPOLLRDNORM);
	kill_fasync(&pipe->fasync_writers, SIGPOLL, POLL_OUT);
	if (ret > 0 && !(filp->f_flags & OF_NOATIME))
		touch_atime(&filp->f_path);
	return ret;
}

bool is_packetized(struct file *file) { return (file->f_flags & OF_DIRECT) != 0; }

ssize_t pipe_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *filp = iocb->ki_filp;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	unsigned int head;
	ssize_t ret = 0;
	size_t total_len = iov_iter_count(from);
	ssize_t chars;
	bool was_empty = false;
	bool wake_next_writer = false;

	if (unlikely(total_len == 0))
		return 0;

	__pipe_lock(pipe);
	if (!pipe->readers) {
		send_sig(SIGPIPE, current, 0);
		ret = -EPIPE;
		goto out;
	}

	// Merge a short tail into the newest page.
	head = pipe->head;
	was_empty = pipe_empty(head, pipe->tail);
	chars = total_len & (PAGE_SIZE - 1);
	if (chars && !was_empty) {
		struct pipe_buffer *buf = pipe_buf(pipe, head - 1);
		int offset = buf->offset + buf->len;

		if ((buf->flags & PIPE_BUF_FLAG_CAN_MERGE) && offset + (size_t)chars <= PAGE_SIZE) {
			ret = buf->ops->confirm ? buf->ops->confirm(pipe, buf) : 0;
			if (ret)
				goto out;
			ret = copy_page_from_iter(buf->page, offset, chars, from);
			if (unlikely(ret < chars)) {
				ret = -EFAULT;
				goto out;
			}
			buf->len += ret;
			if (!iov_iter_count(from))
				goto out;
		}
	}

	for (;;) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}

		head = pipe->head;
		if (!pipe_full(head, pipe->tail, pipe->max_usage)) {
			struct pipe_buffer *buf;
			struct page *page = pipe->tmp_page;
			size_t copied;

			if (!page) {
				page = alloc_page(GFP_HIGHUSER | __GFP_ACCOUNT);
				if (unlikely(!page)) {
					ret = ret ? ret : -ENOMEM;
					break;
				}
				pipe->tmp_page = page;
			}

			spin_lock_irq(&pipe->rd_wait.lock);
			head = pipe->head;
			if (pipe_full(head, pipe->tail, pipe->max_usage)) {
				spin_unlock_irq(&pipe->rd_wait.lock);
				continue;
			}
			pipe->head = head + 1;
			spin_unlock_irq(&pipe->rd_wait.lock);

			buf = pipe_buf(pipe, head);
			buf->page = page;
			buf->ops = &anon_pipe_buf_ops;
			buf->offset = 0;
			buf->len = 0;
			buf->flags = is_packetized(filp) ? PIPE_BUF_FLAG_PACKET : PIPE_BUF_FLAG_CAN_MERGE;
			pipe->tmp_page = nullptr;

			copied = copy_page_from_iter(page, 0, PAGE_SIZE, from);
			if (unlikely(copied < PAGE_SIZE && iov_iter_count(from))) {
				buf->len = copied;
				ret += copied;
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += copied;
			buf->len = copied;

			if (!iov_iter_count(from))
				break;
		}

		if (!pipe_full(head, pipe->tail, pipe->max_usage))
			continue;

		if (filp->f_flags & OF_NONBLOCK) {
			if (!ret)
				ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}

		__pipe_unlock(pipe);
		if (was_empty)
			pipe_wake(&pipe->rd_wait, EPOLLIN | EPOLLRDNORM);
		kill_fasync(&pipe->fasync_readers, SIGPOLL, POLL_IN);
		(void)wait_event_interruptible_exclusive(pipe->wr_wait, pipe_writable(pipe));
		__pipe_lock(pipe);
		was_empty = pipe_empty(pipe->head, pipe->tail);
		wake_next_writer = true;
	}
out:
	if (pipe_is_full(pipe))
		wake_next_writer = false;
	__pipe_unlock(pipe);

	if (was_empty || pipe->poll_usage)
		pipe_wake(&pipe->rd_wait, EPOLLIN | EPOLLRDNORM);
	kill_fasync(&pipe->fasync_readers, SIGPOLL, POLL_IN);
	if (wake_next_writer)
		pipe_wake(&pipe->wr_wait, EPOLLOUT | EPOLLWRNORM);
	if (ret > 0 && sb_start_write_trylock(file_inode(filp)->i_sb)) {
		int err = file_update_time(filp);
		if (err)
			ret = err;
		sb_end_write(file_inode(filp)->i_sb);
	}
	return ret;
}

long pipe_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	unsigned int count, head, tail, mask;
	int n;

	switch (cmd) {
	case FIONREAD:
		__pipe_lock(pipe);
		count = 0;
		head = pipe->head;
		tail = pipe->tail;
		mask = pipe->ring_size - 1;
		while (tail != head) {
			count += pipe->bufs[tail & mask].len;
			tail++;
		}
		__pipe_unlock(pipe);
		n = (int)count;
		return copy_to_user((void __user *)arg, &n, sizeof(n)) ? -EFAULT : 0;
	default:
		return -ENOIOCTLCMD;
	}
}

__poll_t pipe_poll(struct file *filp, poll_table *wait)
{
	__poll_t mask;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	unsigned int head, tail;

	WRITE_ONCE(pipe->poll_usage, true);
	// Register first, then look: a change in between wakes us.
	if (filp->f_mode & FMODE_READ)
		poll_wait(filp, &pipe->rd_wait, wait);
	if (filp->f_mode & FMODE_WRITE)
		poll_wait(filp, &pipe->wr_wait, wait);

	head = READ_ONCE(pipe->head);
	tail = READ_ONCE(pipe->tail);

	mask = 0;
	if (filp->f_mode & FMODE_READ) {
		if (!pipe_empty(head, tail))
			mask |= EPOLLIN | EPOLLRDNORM;
		if (!pipe->writers && filp->f_version != pipe->w_counter)
			mask |= EPOLLHUP;
	}
	if (filp->f_mode & FMODE_WRITE) {
		if (!pipe_full(head, tail, pipe->max_usage))
			mask |= EPOLLOUT | EPOLLWRNORM;
		if (!pipe->readers)
			mask |= EPOLLERR;
	}
	return mask;
}

int pipe_release(struct inode *inode, struct file *file)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)file->private_data;

	__pipe_lock(pipe);
	if (file->f_mode & FMODE_READ)
		pipe->readers--;
	if (file->f_mode & FMODE_WRITE)
		pipe->writers--;
	// Exactly one side gone: the other must see it.
	if (!pipe->readers != !pipe->writers) {
		wake_up_interruptible_all(&pipe->rd_wait);
		wake_up_interruptible_all(&pipe->wr_wait);
		kill_fasync(&pipe->fasync_readers, SIGPOLL, POLL_IN);
		kill_fasync(&pipe->fasync_writers, SIGPOLL, POLL_OUT);
	}
	__pipe_unlock(pipe);
	put_pipe_info(inode, pipe);
	return 0;
}

int pipe_fasync(int fd, struct file *filp, int on)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	int retval = 0;

	__pipe_lock(pipe);
	if (filp->f_mode & FMODE_READ)
		retval = fasync_helper(fd, filp, on, &pipe->fasync_readers);
	if ((filp->f_mode & FMODE_WRITE) && retval >= 0) {
		retval = fasync_helper(fd, filp, on, &pipe->fasync_writers);
		if (retval < 0 && (filp->f_mode & FMODE_READ))
			(void)fasync_helper(-1, filp, 0, &pipe->fasync_readers);
	}
	__pipe_unlock(pipe);
	return retval;
}

char *pipefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(buffer, buflen, "pipe:[%lu]", d_inode(dentry)->i_ino);
}

constinit const struct dentry_operations pipefs_dentry_operations = {
	.d_dname = pipefs_dname,
};

struct inode *get_pipe_inode(void)
{
	struct inode *inode = new_inode_pseudo(pipe_mnt->mnt_sb);
	struct pipe_inode_info *pipe;

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	pipe = alloc_pipe_info();
	if (!pipe) {
		iput(inode);
		return nullptr;
	}
	inode->i_pipe = pipe;
	pipe->files = 2;
	pipe->readers = pipe->writers = 1;
	inode->i_fop = &pipefifo_fops;
	// Never on a dirty list: pipefs has nothing to write back.
	inode->i_state = I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES;
	inode->i_mode = S_IFIFO | S_IRUSR | S_IWUSR;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	return inode;
}

int __do_pipe_flags(int *fd, struct file **files, int flags)
{
	int error;
	int fdw, fdr;

	if (flags & ~(OF_CLOEXEC | OF_NONBLOCK | OF_DIRECT | OF_NOTIFICATION_PIPE))
		return -EINVAL;
	error = create_pipe_files(files, flags);
	if (error)
		return error;
	error = get_unused_fd_flags(flags);
	if (error < 0)
		goto err_read_pipe;
	fdr = error;
	error = get_unused_fd_flags(flags);
	if (error < 0)
		goto err_fdr;
	fdw = error;
	// TODO: audit the descriptor pair once the audit subsystem exists.
	fd[0] = fdr;
	fd[1] = fdw;
	return 0;

err_fdr:
	put_unused_fd(fdr);
err_read_pipe:
	fput(files[0]);
	fput(files[1]);
	return error;
}

int do_pipe2(int __user *fildes, int flags)
{
	struct file *files[2];
	int fd[2];
	int error;

	error = __do_pipe_flags(fd, files, flags);
	if (!error) {
		if (unlikely(copy_to_user(fildes, fd, sizeof(fd)))) {
			fput(files[0]);
			fput(files[1]);
			put_unused_fd(fd[0]);
			put_unused_fd(fd[1]);
			error = -EFAULT;
		} else {
			fd_install(fd[0], files[0]);
			fd_install(fd[1], files[1]);
		}
	}
	return error;
}

int wait_for_partner(struct pipe_inode_info *pipe, unsigned int *cnt)
{
	DEFINE_WAIT(rdwait);
	unsigned int cur = *cnt;

	while (cur == *cnt) {
		prepare_to_wait(&pipe->rd_wait, &rdwait, TASK_INTERRUPTIBLE);
		__pipe_unlock(pipe);
		schedule();
		finish_wait(&pipe->rd_wait, &rdwait);
		__pipe_lock(pipe);
		if (signal_pending(current))
			break;
	}
	return cur == *cnt ? -ERESTARTSYS : 0;
}

void wake_up_partner(struct pipe_inode_info *pipe) { wake_up_interruptible_all(&pipe->rd_wait); }

int fifo_open(struct inode *inode, struct file *filp)
{
	struct pipe_inode_info *pipe;
	bool is_pipe = inode->i_sb->s_magic == PIPEFS_MAGIC;
	int ret;

	filp->f_version = 0;

	spin_lock(&inode->i_lock);
	if (inode->i_pipe) {
		pipe = inode->i_pipe;
		pipe->files++;
		spin_unlock(&inode->i_lock);
	} else {
		spin_unlock(&inode->i_lock);
		pipe = alloc_pipe_info();
		if (!pipe)
			return -ENOMEM;
		pipe->files = 1;
		spin_lock(&inode->i_lock);
		if (unlikely(inode->i_pipe)) {
			inode->i_pipe->files++;
			spin_unlock(&inode->i_lock);
			free_pipe_info(pipe);
			pipe = inode->i_pipe;
		} else {
			inode->i_pipe = pipe;
			spin_unlock(&inode->i_lock);
		}
	}
	filp->private_data = pipe;
	__pipe_lock(pipe);
	(void)stream_open(inode, filp);

	switch (filp->f_mode & (FMODE_READ | FMODE_WRITE)) {
	case FMODE_READ:
		pipe->r_counter++;
		if (pipe->readers++ == 0)
			wake_up_partner(pipe);
		if (!is_pipe && !pipe->writers) {
			if (filp->f_flags & OF_NONBLOCK) {
				// No hang-up until a writer has come.
				filp->f_version = pipe->w_counter;
			} else if (wait_for_partner(pipe, &pipe->w_counter)) {
				ret = -ERESTARTSYS;
				if (!--pipe->readers)
					wake_up_interruptible(&pipe->wr_wait);
				goto err;
			}
		}
		break;
	case FMODE_WRITE:
		ret = -ENXIO;
		if (!is_pipe && (filp->f_flags & OF_NONBLOCK) && !pipe->readers)
			goto err;
		pipe->w_counter++;
		if (!pipe->writers++)
			wake_up_partner(pipe);
		if (!is_pipe && !pipe->readers) {
			if (wait_for_partner(pipe, &pipe->r_counter)) {
				ret = -ERESTARTSYS;
				if (!--pipe->writers)
					wake_up_interruptible_all(&pipe->rd_wait);
				goto err;
			}
		}
		break;
	case FMODE_READ | FMODE_WRITE:
		pipe->readers++;
		pipe->writers++;
		pipe->r_counter++;
		pipe->w_counter++;
		if (pipe->readers == 1 || pipe->writers == 1)
			wake_up_partner(pipe);
		break;
	default:
		ret = -EINVAL;
		goto err;
	}
	__pipe_unlock(pipe);
	return 0;

err:
	__pipe_unlock(pipe);
	put_pipe_info(inode, pipe);
	return ret;
}

long pipe_set_size(struct pipe_inode_info *pipe, unsigned long arg)
{
	unsigned long user_bufs;
	unsigned int nr_slots, size;
	long ret = 0;

	size = round_pipe_size(arg);
	nr_slots = size >> PAGE_SHIFT;
	if (!nr_slots)
		return -EINVAL;
	if (nr_slots > pipe->max_usage && size > pipe_max_size && !capable(CAP_SYS_RESOURCE))
		return -EPERM;

	user_bufs = account_pipe_buffers(pipe->user, pipe->nr_accounted, nr_slots);
	if (nr_slots > pipe->max_usage &&
	    (too_many_pipe_buffers_hard(user_bufs) || too_many_pipe_buffers_soft(user_bufs)) &&
	    pipe_is_unprivileged_user()) {
		ret = -EPERM;
		goto out_revert_acct;
	}
	ret = pipe_resize_ring(pipe, nr_slots);
	if (ret < 0)
		goto out_revert_acct;
	return pipe->max_usage * PAGE_SIZE;

out_revert_acct:
	(void)account_pipe_buffers(pipe->user, nr_slots, pipe->nr_accounted);
	return ret;
}

constinit const struct super_operations pipefs_ops = {
	.destroy_inode = free_inode_nonrcu,
	.statfs = simple_statfs,
};

int pipefs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, PIPEFS_MAGIC);
	if (!ctx)
		return -ENOMEM;
	ctx->ops = &pipefs_ops;
	ctx->dops = &pipefs_dentry_operations;
	return 0;
}

constinit struct file_system_type pipe_fs_type = {
	.name = "pipefs",
	.init_fs_context = pipefs_init_fs_context,
	.kill_sb = kill_anon_super,
};

int proc_dopipe_max_size(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned int old = pipe_max_size;
	unsigned long val = old;
	struct ctl_table t = *table;
	t.data = &val;
	t.maxlen = sizeof(val);
	int ret = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);

	if (ret || !write)
		return ret;
	unsigned int v = round_pipe_size(val);
	if (!v) {
		pipe_max_size = old;
		return -EINVAL;
	}
	pipe_max_size = v;
	return 0;
}

constinit struct ctl_table fs_pipe_sysctls[] = {
	{ "pipe-max-size", &pipe_max_size, sizeof(pipe_max_size), 0644, proc_dopipe_max_size, nullptr, nullptr },
	{ "pipe-user-pages-hard", &pipe_user_pages_hard, sizeof(pipe_user_pages_hard), 0644, proc_doulongvec_minmax,
	  nullptr, nullptr },
	{ "pipe-user-pages-soft", &pipe_user_pages_soft, sizeof(pipe_user_pages_soft), 0644, proc_doulongvec_minmax,
	  nullptr, nullptr },
	{},
};

int init_pipe_fs(void)
{
	int err = register_filesystem(&pipe_fs_type);

	if (!err) {
		pipe_mnt = kern_mount(&pipe_fs_type);
		if (IS_ERR(pipe_mnt)) {
			err = PTR_ERR(pipe_mnt);
			(void)unregister_filesystem(&pipe_fs_type);
		}
	}
	register_sysctl_init("fs", fs_pipe_sysctls);
	return err;
}

} // namespace

fs_initcall(init_pipe_fs);

extern "C" {

void pipe_lock(struct pipe_inode_info *pipe)
{
	if (pipe->files)
		mutex_lock(&pipe->mutex);
}

void pipe_unlock(struct pipe_inode_info *pipe)
{
	if (pipe->files)
		mutex_unlock(&pipe->mutex);
}

void pipe_double_lock(struct pipe_inode_info *pipe1, struct pipe_inode_info *pipe2)
{
	BUG_ON(pipe1 == pipe2);
	if (pipe1 < pipe2) {
		pipe_lock(pipe1);
		pipe_lock(pipe2);
	} else {
		pipe_lock(pipe2);
		pipe_lock(pipe1);
	}
}

void pipe_wait_readable(struct pipe_inode_info *pipe)
{
	pipe_unlock(pipe);
	(void)wait_event_interruptible(pipe->rd_wait, pipe_readable(pipe));
	pipe_lock(pipe);
}

void pipe_wait_writable(struct pipe_inode_info *pipe)
{
	pipe_unlock(pipe);
	(void)wait_event_interruptible(pipe->wr_wait, pipe_writable(pipe));
	pipe_lock(pipe);
}

unsigned long account_pipe_buffers(struct user_struct *user, unsigned long old, unsigned long now)
{
	return (unsigned long)atomic_long_add_return((long)(now - old), &user->pipe_bufs);
}

bool too_many_pipe_buffers_soft(unsigned long user_bufs)
{
	unsigned long soft_limit = READ_ONCE(pipe_user_pages_soft);

	return soft_limit && user_bufs > soft_limit;
}

bool too_many_pipe_buffers_hard(unsigned long user_bufs)
{
	unsigned long hard_limit = READ_ONCE(pipe_user_pages_hard);

	return hard_limit && user_bufs > hard_limit;
}

bool pipe_is_unprivileged_user(void) { return !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN); }

struct pipe_inode_info *alloc_pipe_info(void)
{
	struct pipe_inode_info *pipe;
	unsigned long pipe_bufs = PIPE_DEF_BUFFERS;
	struct user_struct *user = get_uid(current_cred()->user);
	unsigned long user_bufs;
	unsigned int max_size = READ_ONCE(pipe_max_size);

	pipe = (struct pipe_inode_info *)kzalloc(sizeof(*pipe), GFP_KERNEL_ACCOUNT);
	if (!pipe)
		goto out_free_uid;

	if (pipe_bufs * PAGE_SIZE > max_size && !capable(CAP_SYS_RESOURCE))
		pipe_bufs = max_size >> PAGE_SHIFT;

	user_bufs = account_pipe_buffers(user, 0, pipe_bufs);
	if (too_many_pipe_buffers_soft(user_bufs) && pipe_is_unprivileged_user()) {
		user_bufs = account_pipe_buffers(user, pipe_bufs, 2);
		pipe_bufs = 2;
	}
	if (too_many_pipe_buffers_hard(user_bufs) && pipe_is_unprivileged_user())
		goto out_revert_acct;

	pipe->bufs = (struct pipe_buffer *)kcalloc(pipe_bufs, sizeof(struct pipe_buffer), GFP_KERNEL_ACCOUNT);
	if (pipe->bufs) {
		init_waitqueue_head(&pipe->rd_wait);
		init_waitqueue_head(&pipe->wr_wait);
		pipe->r_counter = pipe->w_counter = 1;
		pipe->max_usage = (unsigned int)pipe_bufs;
		pipe->ring_size = (unsigned int)pipe_bufs;
		pipe->nr_accounted = (unsigned int)pipe_bufs;
		pipe->user = user;
		mutex_init(&pipe->mutex);
		return pipe;
	}

out_revert_acct:
	(void)account_pipe_buffers(user, pipe_bufs, 0);
	kfree(pipe);
out_free_uid:
	free_uid(user);
	return nullptr;
}

void free_pipe_info(struct pipe_inode_info *pipe)
{
	(void)account_pipe_buffers(pipe->user, pipe->nr_accounted, 0);
	free_uid(pipe->user);
	for (unsigned int i = 0; i < pipe->ring_size; i++) {
		struct pipe_buffer *buf = pipe->bufs + i;
		if (buf->ops)
			pipe_buf_release(pipe, buf);
	}
	if (pipe->tmp_page)
		__free_page(pipe->tmp_page);
	kfree(pipe->bufs);
	kfree(pipe);
}

int create_pipe_files(struct file **res, int flags)
{
	struct inode *inode = get_pipe_inode();
	struct file *f;
	int error;

	if (!inode)
		return -ENFILE;

	if (flags & OF_NOTIFICATION_PIPE) {
		free_pipe_info(inode->i_pipe);
		inode->i_pipe = nullptr;
		iput(inode);
		return -ENOPKG;
	}

	f = alloc_file_pseudo(inode, pipe_mnt, "", O_WRONLY | (flags & (OF_NONBLOCK | OF_DIRECT)), &pipefifo_fops);
	if (IS_ERR(f)) {
		free_pipe_info(inode->i_pipe);
		inode->i_pipe = nullptr;
		iput(inode);
		return (int)PTR_ERR(f);
	}
	f->private_data = inode->i_pipe;

	res[0] = alloc_file_clone(f, O_RDONLY | (flags & OF_NONBLOCK), &pipefifo_fops);
	if (IS_ERR(res[0])) {
		error = (int)PTR_ERR(res[0]);
		put_pipe_info(inode, inode->i_pipe);
		fput(f);
		return error;
	}
	res[0]->private_data = inode->i_pipe;
	res[1] = f;
	(void)stream_open(inode, res[0]);
	(void)stream_open(inode, res[1]);
	return 0;
}

int do_pipe_flags(int *fd, int flags)
{
	struct file *files[2];
	int error = __do_pipe_flags(fd, files, flags);

	if (!error) {
		fd_install(fd[0], files[0]);
		fd_install(fd[1], files[1]);
	}
	return error;
}

long sys_pipe2(int __user *fildes, int flags) { return do_pipe2(fildes, flags); }
long sys_pipe(int __user *fildes) { return do_pipe2(fildes, 0); }

struct pipe_inode_info *get_pipe_info(struct file *file, bool for_splice)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)file->private_data;

	if (file->f_op != &pipefifo_fops || !pipe)
		return nullptr;
	return pipe;
}

int pipe_resize_ring(struct pipe_inode_info *pipe, unsigned int nr_slots)
{
	struct pipe_buffer *bufs;
	unsigned int head, tail, mask, n;

	bufs = (struct pipe_buffer *)kcalloc(nr_slots, sizeof(*bufs), GFP_KERNEL_ACCOUNT | __GFP_NOWARN);
	if (unlikely(!bufs))
		return -ENOMEM;

	spin_lock_irq(&pipe->rd_wait.lock);
	mask = pipe->ring_size - 1;
	head = pipe->head;
	tail = pipe->tail;
	n = pipe_occupancy(head, tail);
	if (nr_slots < n) {
		spin_unlock_irq(&pipe->rd_wait.lock);
		kfree(bufs);
		return -EBUSY;
	}
	// Oldest first at the start of the new ring.
	if (n > 0) {
		unsigned int h = head & mask;
		unsigned int t = tail & mask;
		if (h > t) {
			memcpy(bufs, pipe->bufs + t, n * sizeof(struct pipe_buffer));
		} else {
			unsigned int tsize = pipe->ring_size - t;
			if (h > 0)
				memcpy(bufs + tsize, pipe->bufs, h * sizeof(struct pipe_buffer));
			memcpy(bufs, pipe->bufs + t, tsize * sizeof(struct pipe_buffer));
		}
	}
	head = n;
	tail = 0;
	kfree(pipe->bufs);
	pipe->bufs = bufs;
	pipe->ring_size = nr_slots;
	pipe->tail = tail;
	pipe->head = head;
	pipe->max_usage = nr_slots;
	pipe->nr_accounted = nr_slots;
	spin_unlock_irq(&pipe->rd_wait.lock);

	wake_up_interruptible(&pipe->wr_wait);
	return 0;
}

long pipe_fcntl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct pipe_inode_info *pipe = get_pipe_info(file, false);
	long ret;

	if (!pipe)
		return -EBADF;
	__pipe_lock(pipe);
	switch (cmd) {
	case F_SETPIPE_SZ:
		ret = pipe_set_size(pipe, arg);
		break;
	case F_GETPIPE_SZ:
		ret = pipe->max_usage * PAGE_SIZE;
		break;
	default:
		ret = -EINVAL;
		break;
	}
	__pipe_unlock(pipe);
	return ret;
}

// TODO: splice_write (iter_file_splice_write) once splicing exists.
constinit const struct file_operations pipefifo_fops = {
	.owner = nullptr,
	.read_iter = pipe_read,
	.write_iter = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = fifo_open,
	.release = pipe_release,
	.fasync = pipe_fasync,
};

} // extern "C"
