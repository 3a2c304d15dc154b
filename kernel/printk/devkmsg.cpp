/*
 * /dev/kmsg: structured records, one per read, each reader with its own
 * position; writes inject messages with a syslog priority prefix.
 *
 * TODO: kmsg_fops (open, read, write_iter, poll, llseek, release) wraps
 * these once the file layer and the memory character devices exist; the
 * file's private data then holds the reader state and its flags are passed.
 */
#include <telvo/init.h>
#include "internal.h"
#include <telvo/ratelimit.h>
#include <telvo/syslog.h>
#include <telvo/sched.h>
#include <telvo/kstrtox.h>
#include <telvo/slab.h>
#include <telvo/errno.h>
#include <telvo/err.h>

#define O_ACCMODE 00000003
#define O_WRONLY 00000001
#define O_NONBLOCK 00004000
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define SEEK_DATA 3
#define EPOLLIN 0x00000001
#define EPOLLPRI 0x00000002
#define EPOLLERR 0x00000008
#define EPOLLNVAL 0x00000020
#define EPOLLRDNORM 0x00000040

#define DEVKMSG_LOG_MASK_ON (1 << 0)
#define DEVKMSG_LOG_MASK_OFF (1 << 1)
#define DEVKMSG_LOG_MASK_LOCK (1 << 2)
#define DEVKMSG_STR_MAX_SIZE 10

extern "C" {
int devkmsg_log;
char devkmsg_log_str[DEVKMSG_STR_MAX_SIZE] = "ratelimit";
}

struct devkmsg_user {
	atomic64_t seq;
	struct ratelimit_state rs;
	struct mutex lock;
	char buf[CONSOLE_EXT_LOG_MAX];
	struct printk_info info;
	char text_buf[CONSOLE_EXT_LOG_MAX];
	struct printk_record record;
};

static __printf(3, 4) int devkmsg_emit(int facility, int level, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int r = vprintk_emit(facility, level, nullptr, fmt, args);
	va_end(args);
	return r;
}

extern "C" int __control_devkmsg(const char *str)
{
	if (!str)
		return -EINVAL;
	if (!strncmp(str, "on", 2)) {
		devkmsg_log = DEVKMSG_LOG_MASK_ON;
		return 2;
	}
	if (!strncmp(str, "off", 3)) {
		devkmsg_log = DEVKMSG_LOG_MASK_OFF;
		return 3;
	}
	if (!strncmp(str, "ratelimit", 9)) {
		devkmsg_log = 0;
		return 9;
	}
	return -EINVAL;
}

// Boot option "printk.devkmsg=": the mode is locked from then on.
extern "C" int control_devkmsg(char *str)
{
	if (__control_devkmsg(str) < 0) {
		pr_warn("printk: printk.devkmsg: bad option string '%s'\n", str);
		return 1;
	}
	if (devkmsg_log == DEVKMSG_LOG_MASK_ON)
		memcpy(devkmsg_log_str, "on", 3);
	else if (devkmsg_log == DEVKMSG_LOG_MASK_OFF)
		memcpy(devkmsg_log_str, "off", 4);
	devkmsg_log |= DEVKMSG_LOG_MASK_LOCK;
	return 1;
}

// Returns the reader state or an error pointer.
extern "C" struct devkmsg_user *devkmsg_open(unsigned int f_flags)
{
	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return (struct devkmsg_user *)ERR_PTR(-EPERM);

	// Writers need no right to read the log.
	if ((f_flags & O_ACCMODE) != O_WRONLY) {
		int err = check_syslog_permissions(SYSLOG_ACTION_READ_ALL, SYSLOG_FROM_READER);
		if (err)
			return (struct devkmsg_user *)ERR_PTR(err);
	}

	auto *user = (struct devkmsg_user *)kvmalloc(sizeof(struct devkmsg_user), GFP_KERNEL);
	if (!user)
		return (struct devkmsg_user *)ERR_PTR(-ENOMEM);

	ratelimit_state_init(&user->rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	ratelimit_set_flags(&user->rs, RATELIMIT_MSG_ON_RELEASE);
	mutex_init(&user->lock);
	prb_rec_init_rd(&user->record, &user->info, &user->text_buf[0], sizeof(user->text_buf));
	atomic64_set(&user->seq, (s64)prb_first_valid_seq(prb));
	return user;
}

extern "C" int devkmsg_release(struct devkmsg_user *user)
{
	if (!user)
		return 0;
	if (user->rs.missed)
		pr_warn("printk: %s: %d output lines suppressed due to ratelimiting\n", current->comm,
			user->rs.missed);
	kvfree(user);
	return 0;
}

extern "C" ssize_t devkmsg_read(struct devkmsg_user *user, unsigned int f_flags, char __user *buf, size_t count)
{
	struct printk_record *r = &user->record;
	size_t len;
	ssize_t ret;

	if (!user)
		return -EBADF;

	// TODO: an interruptible lock once signals exist.
	Guard<mutex> guard(&user->lock);

	if (!prb_read_valid(prb, (u64)atomic64_read(&user->seq), r)) {
		if (f_flags & O_NONBLOCK)
			return -EAGAIN;
		// Any record from the position on will do.
		ret = wait_event_interruptible(log_wait,
					       prb_read_valid(prb, (u64)atomic64_read(&user->seq), r));
		if (ret)
			return ret;
	}

	if (r->info->seq != (u64)atomic64_read(&user->seq)) {
		// Our last position was overwritten: report it once, resume there.
		atomic64_set(&user->seq, (s64)r->info->seq);
		return -EPIPE;
	}

	len = info_print_ext_header(user->buf, sizeof(user->buf), r->info);
	len += msg_print_ext_body(user->buf + len, sizeof(user->buf) - len, &r->text_buf[0], r->info->text_len,
				  &r->info->dev_info);
	atomic64_set(&user->seq, (s64)r->info->seq + 1);

	if (len > count)
		return -EINVAL;
	if (printk_copy_to_user(buf, user->buf, len))
		return -EFAULT;
	return (ssize_t)len;
}


// Logs a text written by user space; "<N>" sets facility and level.
extern "C" ssize_t devkmsg_write(struct devkmsg_user *user, const char *data, size_t len)
{
	int level = default_message_loglevel;
	int facility = 1; // LOG_USER

	if (!user || len > PRINTK_MESSAGE_MAX)
		return -EINVAL;

	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return (ssize_t)len;
	if (!(devkmsg_log & DEVKMSG_LOG_MASK_ON)) {
		if (!___ratelimit(&user->rs, current->comm))
			return (ssize_t)len;
	}

	// TODO: copied from the write iterator (iov_iter) once files exist;
	// a short copy then undoes the advance and fails with -EFAULT.
	char *buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	memcpy(buf, data, len);
	buf[len] = '\0';

	// User space can never log as the kernel: facility 0 becomes 1.
	// "<>" reads as 0: level 0 of the user facility.
	char *line = buf;
	if (line[0] == '<') {
		char *endp = nullptr;
		unsigned long u = simple_strtoul(line + 1, &endp, 10);
		if (endp && endp[0] == '>') {
			level = (int)(u & 7);
			if (u & 0x7f8)
				facility = (int)((u & 0x7f8) >> 3);
			line = endp + 1;
		}
	}

	devkmsg_emit(facility, level, "%s", line);
	kfree(buf);
	return (ssize_t)len;
}

extern "C" loff_t devkmsg_llseek(struct devkmsg_user *user, loff_t offset, int whence)
{
	if (!user)
		return -EBADF;
	if (offset)
		return -ESPIPE;

	switch (whence) {
	case SEEK_SET:
		atomic64_set(&user->seq, (s64)prb_first_valid_seq(prb));
		break;
	case SEEK_DATA:
		// The first record after the last syslog clear.
		atomic64_set(&user->seq, (s64)latched_seq_read_nolock(&clear_seq));
		break;
	case SEEK_END:
		atomic64_set(&user->seq, (s64)prb_next_seq(prb));
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

extern "C" unsigned int devkmsg_poll(struct devkmsg_user *user)
{
	struct printk_info info;
	unsigned int ret = 0;

	if (!user)
		return EPOLLERR | EPOLLNVAL;

	// TODO: poll_wait on log_wait once the poll tables exist.
	if (prb_read_valid_info(prb, (u64)atomic64_read(&user->seq), &info, nullptr)) {
		ret = EPOLLIN | EPOLLRDNORM;
		if (info.seq != (u64)atomic64_read(&user->seq))
			ret |= EPOLLERR | EPOLLPRI; // records were lost
	}
	return ret;
}

__setup("printk.devkmsg=", control_devkmsg);
