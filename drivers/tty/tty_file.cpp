// Terminal file operations: read, write, poll, notification, the ioctl
// dispatcher, breaks and console redirection.
#include <telvo/tty.h>
#include <telvo/tty_flip.h>
#include <telvo/capability.h>
#include <telvo/delay.h>
#include <telvo/errno.h>
#include <telvo/fcntl.h>
#include <telvo/fs.h>
#include <telvo/guard.h>
#include <telvo/kdev_t.h>
#include <telvo/pid.h>
#include <telvo/poll.h>
#include <telvo/printk.h>
#include <telvo/ratelimit.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/seq_file.h>
#include <telvo/serial.h>
#include <telvo/signal.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/timekeeping.h>
#include <telvo/uaccess.h>
#include <telvo/uio.h>

#include "tty_settings.h"

namespace {
// Poll mask of a hung-up file: readable, writable, error and hangup.
constexpr __poll_t HUNG_UP_POLL = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLRDNORM | EPOLLWRNORM;
constexpr size_t TTY_READ_CHUNK = 64;
constexpr size_t WRITE_CHUNK = 2048;
constexpr size_t WRITE_CHUNK_NO_SPLIT = 65536;
constexpr size_t WRITE_BUF_MIN = 1024;
// Modem lines user space may set or clear.
constexpr unsigned int TIOCM_SETTABLE = TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP;
// Serial flags that no longer do anything.
constexpr int ASYNC_DEPRECATED = 0x8708;

DEFINE_SPINLOCK(redirect_lock);
constinit struct file *redirect = nullptr;

bool tty_paranoia_check(struct tty_struct *tty, struct inode *inode, const char *routine)
{
	if (!tty) {
		pr_warn("(%d:%d): %s: NULL tty\n", MAJOR(inode->i_rdev), MINOR(inode->i_rdev), routine);
		return true;
	}
	return false;
}

bool is_pty_master(const struct tty_struct *tty)
{
	return tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER;
}

// Time stamps move in steps of 8 seconds.
void tty_update_time(struct file *file, bool mtime)
{
	struct inode *inode = file_inode(file);
	struct timespec64 *ts = mtime ? &inode->i_mtime : &inode->i_atime;
	time64_t sec = ktime_get_real_seconds();

	if ((sec ^ ts->tv_sec) & ~7)
		ts->tv_sec = sec;
}

// ---- Hung-up files ----

ssize_t hung_up_tty_read(struct kiocb *iocb, struct iov_iter *to)
{
	return 0;
}

ssize_t hung_up_tty_write(struct kiocb *iocb, struct iov_iter *from)
{
	return -EIO;
}

__poll_t hung_up_tty_poll(struct file *filp, poll_table *wait)
{
	return HUNG_UP_POLL;
}

long hung_up_tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return cmd == TIOCSPGRP ? -ENOTTY : -EIO;
}

int hung_up_tty_fasync(int fd, struct file *file, int on)
{
	return -ENOTTY;
}

// ---- Reading ----

// Loops while the discipline leaves a cookie: it keeps its locks until the
// last call, so the loop runs to the end even after a failed copy.
ssize_t iterate_tty_read(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file, struct iov_iter *to)
{
	void *cookie = nullptr;
	unsigned long offset = 0;
	u8 kernel_buf[TTY_READ_CHUNK];
	ssize_t retval = 0;
	size_t count = iov_iter_count(to);

	do {
		ssize_t size = ld->ops->read(tty, file, kernel_buf, min(count, sizeof(kernel_buf)), &cookie, offset);
		size_t copied;

		if (!size)
			break;
		if (size < 0) {
			if (retval)
				break;
			retval = size;
			break;
		}
		copied = (size_t)size <= sizeof(kernel_buf) ? copy_to_iter(kernel_buf, size, to) : 0;
		offset += copied;
		count -= copied;
		if (copied != (size_t)size) {
			count = 0;
			retval = -EFAULT;
		}
	} while (cookie);

	// Nothing of the read lingers on the stack.
	memset(kernel_buf, 0, sizeof(kernel_buf));
	barrier();
	// The bytes already copied are not lost to an overflow report: they
	// are returned now and the error on the next read.
	if (offset && retval == -EOVERFLOW)
		WRITE_ONCE(tty->read_error, (int)retval);
	return offset ? (ssize_t)offset : retval;
}

// ---- Writing ----

ssize_t iterate_tty_write(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file, struct iov_iter *from)
{
	size_t chunk, count = iov_iter_count(from);
	ssize_t ret, written = 0;

	ret = tty_write_lock(tty, file->f_flags & O_NONBLOCK);
	if (ret < 0)
		return ret;

	chunk = test_bit(TTY_NO_WRITE_SPLIT, &tty->flags) ? WRITE_CHUNK_NO_SPLIT : WRITE_CHUNK;
	if (count < chunk)
		chunk = count;

	// The bounce buffer only grows.
	if (tty->write_cnt < (int)chunk) {
		u8 *buf_chunk;

		if (chunk < WRITE_BUF_MIN)
			chunk = WRITE_BUF_MIN;
		buf_chunk = static_cast<u8 *>(kvmalloc(chunk, GFP_KERNEL | __GFP_RETRY_MAYFAIL));
		if (!buf_chunk) {
			ret = -ENOMEM;
			goto out;
		}
		kvfree(tty->write_buf);
		tty->write_cnt = (int)chunk;
		tty->write_buf = buf_chunk;
	}

	for (;;) {
		size_t size = min(chunk, count);

		ret = -EFAULT;
		if (copy_from_iter(tty->write_buf, size, from) != size)
			break;

		ret = ld->ops->write(tty, file, tty->write_buf, size);
		if (ret <= 0)
			break;

		written += ret;
		if ((size_t)ret > size)
			break;

		// A partial write: the rest goes again from the source.
		if ((size_t)ret != size)
			iov_iter_revert(from, size - ret);

		count -= ret;
		if (!count)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(current))
			break;
	}
	if (written) {
		tty_update_time(file, true);
		ret = written;
	}
out:
	tty_write_unlock(tty);
	return ret;
}

ssize_t file_tty_write(struct file *file, struct kiocb *iocb, struct iov_iter *from)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	ssize_t ret;

	if (tty_paranoia_check(tty, file_inode(file), "tty_write"))
		return -EIO;
	if (!tty->ops->write || test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	if (!tty->ops->write_room)
		pr_err("%s %s: missing write_room method\n", tty_driver_name(tty), tty_name(tty));
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	if (!ld->ops->write)
		ret = -EIO;
	else
		ret = iterate_tty_write(ld, tty, file, from);
	tty_ldisc_deref(ld);
	return ret;
}

// ---- Breaks ----

int send_break(struct tty_struct *tty, unsigned int duration)
{
	int retval;

	if (tty->ops->break_ctl == nullptr)
		return 0;

	if (tty->driver->flags & TTY_DRIVER_HARDWARE_BREAK)
		return tty->ops->break_ctl(tty, (int)duration);

	if (tty_write_lock(tty, false) < 0)
		return -EINTR;

	retval = tty->ops->break_ctl(tty, -1);
	if (!retval) {
		msleep_interruptible(duration);
		retval = tty->ops->break_ctl(tty, 0);
	} else if (retval == -EOPNOTSUPP) {
		// Some drivers cannot send breaks: a timed break then succeeds.
		retval = 0;
	}
	tty_write_unlock(tty);

	if (signal_pending(current))
		retval = -EINTR;
	return retval;
}

// ---- Core ioctls ----

int tiocsti(struct tty_struct *tty, char __user *p)
{
	struct tty_ldisc *ld;
	u8 ch;

	// Typing into a terminal other than one's own needs CAP_SYS_ADMIN.
	struct tty_struct *ctty = get_current_tty();
	bool own = ctty == tty;

	tty_kref_put(ctty);
	if (!own && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (tty_get_user(&ch, p))
		return -EFAULT;
	tty_audit_tiocsti(tty, ch);
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	tty_buffer_lock_exclusive(tty->port);
	if (ld->ops->receive_buf) {
		u8 flag = TTY_NORMAL;

		ld->ops->receive_buf(tty, &ch, &flag, 1);
	}
	tty_buffer_unlock_exclusive(tty->port);
	tty_ldisc_deref(ld);
	return 0;
}

int tiocgwinsz(struct tty_struct *tty, struct winsize __user *arg)
{
	int err;

	mutex_lock(&tty->winsize_mutex);
	err = copy_to_user(arg, &tty->winsize, sizeof(*arg)) ? -EFAULT : 0;
	mutex_unlock(&tty->winsize_mutex);
	return err;
}

int tiocswinsz(struct tty_struct *tty, struct winsize __user *arg)
{
	struct winsize tmp_ws;

	if (copy_from_user(&tmp_ws, arg, sizeof(*arg)))
		return -EFAULT;
	if (tty->ops->resize)
		return tty->ops->resize(tty, &tmp_ws);
	return tty_do_resize(tty, &tmp_ws);
}

int tioccons(struct file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (file->f_op->write_iter == redirected_tty_write) {
		struct file *f;

		{
			Guard<spinlock_t> guard(&redirect_lock);
			f = redirect;
			redirect = nullptr;
		}
		if (f)
			fput(f);
		return 0;
	}
	if (file->f_op->write_iter != tty_write)
		return -ENOTTY;
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_WRITE))
		return -EINVAL;
	Guard<spinlock_t> guard(&redirect_lock);
	if (redirect)
		return -EBUSY;
	redirect = get_file(file);
	return 0;
}

int tiocgetd(struct tty_struct *tty, int __user *p)
{
	struct tty_ldisc *ld;
	int ret;

	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	ret = tty_put_user(ld->ops->num, p);
	tty_ldisc_deref(ld);
	return ret;
}

int tiocsetd(struct tty_struct *tty, int __user *p)
{
	int disc;

	if (tty_get_user(&disc, p))
		return -EFAULT;
	return tty_set_ldisc(tty, disc);
}

int tty_tiocmget(struct tty_struct *tty, int __user *p)
{
	int retval;

	if (!tty->ops->tiocmget)
		return -ENOTTY;
	retval = tty->ops->tiocmget(tty);
	if (retval >= 0)
		retval = tty_put_user(retval, p);
	return retval;
}

int tty_tiocmset(struct tty_struct *tty, unsigned int cmd, unsigned int __user *p)
{
	unsigned int set, clear, val;

	if (!tty->ops->tiocmset)
		return -ENOTTY;
	if (tty_get_user(&val, p))
		return -EFAULT;

	set = clear = 0;
	switch (cmd) {
	case TIOCMBIS:
		set = val;
		break;
	case TIOCMBIC:
		clear = val;
		break;
	case TIOCMSET:
		set = val;
		clear = ~val;
		break;
	}
	set &= TIOCM_SETTABLE;
	clear &= TIOCM_SETTABLE;
	return tty->ops->tiocmset(tty, set, clear);
}

int tty_tiocgicount(struct tty_struct *tty, void __user *arg)
{
	struct serial_icounter_struct icount;
	int retval = tty_get_icount(tty, &icount);

	if (retval != 0)
		return retval;
	if (copy_to_user(arg, &icount, sizeof(icount)))
		return -EFAULT;
	return 0;
}

int tty_set_serial(struct tty_struct *tty, struct serial_struct *ss)
{
	static DEFINE_RATELIMIT_STATE(depr_flags, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	int flags = ss->flags & ASYNC_DEPRECATED;

	if (flags && __ratelimit(&depr_flags))
		pr_warn("%s: '%s' is using deprecated serial flags (with no effect): %.8x\n", "tty_set_serial",
			current->comm, flags);
	if (!tty->ops->set_serial)
		return -ENOTTY;
	return tty->ops->set_serial(tty, ss);
}

int tty_tiocsserial(struct tty_struct *tty, struct serial_struct __user *ss)
{
	struct serial_struct v;

	if (copy_from_user(&v, ss, sizeof(*ss)))
		return -EFAULT;
	return tty_set_serial(tty, &v);
}

int tty_tiocgserial(struct tty_struct *tty, struct serial_struct __user *ss)
{
	struct serial_struct v;
	int err;

	memset(&v, 0, sizeof(v));
	if (!tty->ops->get_serial)
		return -ENOTTY;
	err = tty->ops->get_serial(tty, &v);
	if (!err && copy_to_user(ss, &v, sizeof(v)))
		err = -EFAULT;
	return err;
}

// TODO: pseudo-terminals are not built: there is never a peer to open.
int ptm_open_peer(struct file *master, struct tty_struct *tty, int flags)
{
	return -EIO;
}

} // namespace

extern "C" {

// The writer lock is taken here and dropped by tty_write_unlock.
int tty_write_lock(struct tty_struct *tty, bool ndelay) __no_thread_safety_analysis
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

void tty_write_unlock(struct tty_struct *tty) __no_thread_safety_analysis
{
	mutex_unlock(&tty->atomic_write_lock);
	wake_up_interruptible_poll(&tty->write_wait, EPOLLOUT);
}

ssize_t tty_read(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file_inode(file);
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	ssize_t ret;

	if (tty_paranoia_check(tty, inode, "tty_read"))
		return -EIO;
	if (!tty || test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;

	ret = xchg(&tty->read_error, 0);
	if (ret)
		return ret;

	// A hung-up tty has no discipline: the end of the file.
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return 0;
	ret = -EIO;
	if (ld->ops->read)
		ret = iterate_tty_read(ld, tty, file, to);
	tty_ldisc_deref(ld);

	if (ret > 0)
		tty_update_time(file, false);
	return ret;
}

ssize_t tty_write(struct kiocb *iocb, struct iov_iter *from)
{
	return file_tty_write(iocb->ki_filp, iocb, from);
}

ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *iter)
{
	struct file *p = nullptr;

	{
		Guard<spinlock_t> guard(&redirect_lock);
		if (redirect)
			p = get_file(redirect);
	}
	if (p) {
		ssize_t res = file_tty_write(p, iocb, iter);

		fput(p);
		return res;
	}
	return tty_write(iocb, iter);
}

void tty_drop_redirect(struct tty_struct *tty)
{
	struct file *f = nullptr;

	{
		Guard<spinlock_t> guard(&redirect_lock);
		if (redirect && file_tty(redirect) == tty) {
			f = redirect;
			redirect = nullptr;
		}
	}
	if (f)
		fput(f);
}

__poll_t tty_poll(struct file *filp, poll_table *wait)
{
	struct tty_struct *tty = file_tty(filp);
	struct tty_ldisc *ld;
	__poll_t ret = 0;

	if (tty_paranoia_check(tty, file_inode(filp), "tty_poll"))
		return 0;

	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return HUNG_UP_POLL;
	if (ld->ops->poll)
		ret = ld->ops->poll(tty, filp, wait);
	tty_ldisc_deref(ld);
	return ret;
}

int tty_fasync(int fd, struct file *filp, int on)
{
	struct tty_struct *tty = file_tty(filp);
	int retval = -ENOTTY;

	tty_lock(tty);
	if (!tty_hung_up_p(filp)) {
		if (tty_paranoia_check(tty, file_inode(filp), "tty_fasync")) {
			retval = 0;
		} else {
			retval = fasync_helper(fd, filp, on, &tty->fasync);
			if (retval > 0 && on) {
				struct pid *pid;
				enum pid_type type;

				{
					Guard<spinlock_t, IrqSave> guard(&tty->ctrl.lock);
					if (tty->ctrl.pgrp) {
						pid = tty->ctrl.pgrp;
						type = PIDTYPE_PGID;
					} else {
						pid = task_pid(current);
						type = PIDTYPE_TGID;
					}
					get_pid(pid);
				}
				__f_setown(filp, pid, type, 0);
				put_pid(pid);
				retval = 0;
			}
		}
	}
	tty_unlock(tty);
	return retval;
}

void tty_show_fdinfo(struct seq_file *m, struct file *file)
{
	struct tty_struct *tty = file_tty(file);

	if (tty && tty->ops && tty->ops->show_fdinfo)
		tty->ops->show_fdinfo(tty, m);
}

int tty_do_resize(struct tty_struct *tty, struct winsize *ws)
{
	struct pid *pgrp;

	Guard<struct mutex> guard(&tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof(*ws)))
		return 0;

	pgrp = tty_get_pgrp(tty);
	if (pgrp)
		kill_pgrp(pgrp, SIGWINCH, 1);
	put_pid(pgrp);

	tty->winsize = *ws;
	return 0;
}

int tty_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount)
{
	memset(icount, 0, sizeof(*icount));
	if (tty->ops->get_icount)
		return tty->ops->get_icount(tty, icount);
	return -ENOTTY;
}

void tty_write_message(struct tty_struct *tty, char *msg) __no_thread_safety_analysis
{
	if (!tty)
		return;
	mutex_lock(&tty->atomic_write_lock);
	tty_lock(tty);
	if (tty->ops->write && tty->count > 0)
		tty->ops->write(tty, (const u8 *)msg, (int)strlen(msg));
	tty_unlock(tty);
	tty_write_unlock(tty);
}

long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_struct *real_tty;
	void __user *p = (void __user *)arg;
	int retval;
	struct tty_ldisc *ld;

	if (tty_paranoia_check(tty, file_inode(file), "tty_ioctl"))
		return -EINVAL;

	real_tty = is_pty_master(tty) ? tty->link : tty;

	// Requests that act on the output first wait for it to drain.
	switch (cmd) {
	case TIOCSETD:
	case TIOCSBRK:
	case TIOCCBRK:
	case TCSBRK:
	case TCSBRKP:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		if (cmd != TIOCCBRK) {
			tty_wait_until_sent(tty, 0);
			if (signal_pending(current))
				return -EINTR;
		}
		break;
	}

	switch (cmd) {
	case TIOCSTI:
		return tiocsti(tty, (char __user *)p);
	case TIOCGWINSZ:
		return tiocgwinsz(real_tty, (struct winsize __user *)p);
	case TIOCSWINSZ:
		return tiocswinsz(real_tty, (struct winsize __user *)p);
	case TIOCCONS:
		return real_tty != tty ? -EINVAL : tioccons(file);
	case TIOCEXCL:
		set_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCNXCL:
		clear_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCGEXCL: {
		int excl = test_bit(TTY_EXCLUSIVE, &tty->flags);

		return tty_put_user(excl, (void __user *)p);
	}
	case TIOCGETD:
		return tiocgetd(tty, (int __user *)p);
	case TIOCSETD:
		return tiocsetd(tty, (int __user *)p);
	case TIOCVHANGUP:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		tty_vhangup(tty);
		return 0;
	case TIOCGDEV: {
		unsigned int ret = new_encode_dev(tty_devnum(real_tty));

		return tty_put_user(ret, (void __user *)p);
	}
	case TIOCSBRK:
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, -1);
		return 0;
	case TIOCCBRK:
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, 0);
		return 0;
	case TCSBRK:
		// Argument 0: a quarter-second break; otherwise only the drain.
		if (!arg)
			return send_break(tty, 250);
		return 0;
	case TCSBRKP:
		return send_break(tty, arg ? arg * 100 : 250);
	case TIOCMGET:
		return tty_tiocmget(tty, (int __user *)p);
	case TIOCMSET:
	case TIOCMBIC:
	case TIOCMBIS:
		return tty_tiocmset(tty, cmd, (unsigned int __user *)p);
	case TIOCGICOUNT:
		return tty_tiocgicount(tty, p);
	case TCFLSH:
		switch (arg) {
		case TCIFLUSH:
		case TCIOFLUSH:
			// The flip buffer first, the discipline's queue below.
			tty_buffer_flush(tty, nullptr);
			break;
		}
		break;
	case TIOCSSERIAL:
		return tty_tiocsserial(tty, (struct serial_struct __user *)p);
	case TIOCGSERIAL:
		return tty_tiocgserial(tty, (struct serial_struct __user *)p);
	case TIOCGPTPEER:
		return ptm_open_peer(file, tty, (int)arg);
	default:
		retval = (int)tty_jobctrl_ioctl(tty, real_tty, file, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	if (tty->ops->ioctl) {
		retval = tty->ops->ioctl(tty, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return hung_up_tty_ioctl(file, cmd, arg);
	retval = -EINVAL;
	if (ld->ops->ioctl) {
		retval = ld->ops->ioctl(tty, cmd, arg);
		if (retval == -ENOIOCTLCMD)
			retval = -ENOTTY;
	}
	tty_ldisc_deref(ld);
	return retval;
}

// TODO: the generic splice slots once splicing exists.
constinit const struct file_operations tty_fops = {
	.read_iter = tty_read,
	.write_iter = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
	.show_fdinfo = tty_show_fdinfo,
};

constinit const struct file_operations console_fops = {
	.read_iter = tty_read,
	.write_iter = redirected_tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

constinit const struct file_operations hung_up_tty_fops = {
	.read_iter = hung_up_tty_read,
	.write_iter = hung_up_tty_write,
	.poll = hung_up_tty_poll,
	.unlocked_ioctl = hung_up_tty_ioctl,
	.compat_ioctl = hung_up_tty_ioctl,
	.release = tty_release,
	.fasync = hung_up_tty_fasync,
};
}
