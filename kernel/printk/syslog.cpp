/*
 * The syslog call: a byte stream of the log's lines with syslog priorities,
 * with one read position for the whole system and a clear position below
 * which read-all, dumpers and /dev/kmsg seeks ignore records.
 */
#include "internal.h"
#include <telvo/syslog.h>
#include <telvo/capability.h>
#include <telvo/security.h>
#include <telvo/sched.h>
#include <telvo/slab.h>
#include <telvo/errno.h>

extern "C" {
struct mutex syslog_lock = __MUTEX_INITIALIZER(syslog_lock);
u64 syslog_seq;
size_t syslog_partial;
bool syslog_time;
struct latched_seq clear_seq;
}

// The console level saved by console-off; -1 when nothing is saved.
static int saved_console_loglevel = LOGLEVEL_DEFAULT;

extern "C" u64 latched_seq_read_nolock(struct latched_seq *ls)
{
	unsigned int seq;
	u64 val;

	do {
		seq = READ_ONCE(ls->sequence);
		smp_rmb();
		val = READ_ONCE(ls->val[seq & 1]);
		smp_rmb();
	} while (READ_ONCE(ls->sequence) != seq);
	return val;
}

// Writers are serialised by syslog_lock.
extern "C" void latched_seq_write(struct latched_seq *ls, u64 val)
{
	WRITE_ONCE(ls->sequence, ls->sequence + 1);
	smp_wmb();
	WRITE_ONCE(ls->val[0], val);
	smp_wmb();
	WRITE_ONCE(ls->sequence, ls->sequence + 1);
	smp_wmb();
	WRITE_ONCE(ls->val[1], val);
}

static bool syslog_action_restricted(int type)
{
	if (dmesg_restrict)
		return true;
	// Unless restricted, anyone may read the whole log and its size.
	return type != SYSLOG_ACTION_READ_ALL && type != SYSLOG_ACTION_SIZE_BUFFER;
}

extern "C" int check_syslog_permissions(int type, int source)
{
	// /proc/kmsg was checked when it was opened.
	if (source == SYSLOG_FROM_PROC && type != SYSLOG_ACTION_OPEN)
		goto ok;

	if (syslog_action_restricted(type)) {
		if (capable(CAP_SYSLOG))
			goto ok;
		if (capable(CAP_SYS_ADMIN)) {
			pr_warn_once("printk: %s (%d): Attempt to access syslog with CAP_SYS_ADMIN but no CAP_SYSLOG (deprecated).\n",
				     current->comm, task_pid_nr(current));
			goto ok;
		}
		return -EPERM;
	}
ok:
	return security_syslog(type);
}

/*
 * The first seq from which every record up to max_seq fits into size bytes
 * in plain form. Records that arrive meanwhile are not counted.
 */
extern "C" u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time)
{
	struct printk_info info;
	unsigned int line_count;
	size_t len = 0;
	u64 seq;

	prb_for_each_info(start_seq, prb, seq, &info, &line_count) {
		if (info.seq >= max_seq)
			break;
		len += get_record_print_text_size(&info, line_count, syslog, time);
	}
	// Do not subtract lengths that were never added.
	if (seq < max_seq)
		max_seq = seq;

	prb_for_each_info(start_seq, prb, seq, &info, &line_count) {
		if (len <= size || info.seq >= max_seq)
			break;
		len -= get_record_print_text_size(&info, line_count, syslog, time);
	}
	return seq;
}

// A blocking, consuming read; a record cut by a short buffer is continued
// by the next read.
extern "C" int syslog_print(char __user *buf, int size)
{
	struct printk_info info;
	struct printk_record r;
	int len = 0;
	u64 seq;

	char *text = (char *)kmalloc(CONSOLE_LOG_MAX, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	prb_rec_init_rd(&r, &info, text, CONSOLE_LOG_MAX);

	Guard<mutex> guard(&syslog_lock);
	// Another reader may move syslog_seq while this one waits.
	do {
		seq = syslog_seq;
		guard.unlock();
		len = wait_event_interruptible(log_wait, prb_read_valid(prb, seq, nullptr));
		guard.lock();
		if (len)
			goto out;
	} while (syslog_seq != seq);

	do {
		size_t n, skip;

		if (!prb_read_valid(prb, syslog_seq, &r))
			break;
		if (r.info->seq != syslog_seq) {
			// Records were lost.
			syslog_seq = r.info->seq;
			syslog_partial = 0;
		}
		// The time stamp setting stays the same for a whole record.
		if (!syslog_partial)
			syslog_time = printk_time;

		skip = syslog_partial;
		n = record_print_text(&r, true, syslog_time);
		if (n - syslog_partial <= (size_t)size) {
			syslog_seq = r.info->seq + 1;
			n -= syslog_partial;
			syslog_partial = 0;
		} else if (!len) {
			n = (size_t)size;
			syslog_partial += n;
		} else {
			n = 0;
		}
		if (!n)
			break;

		guard.unlock();
		unsigned long err = printk_copy_to_user(buf, text + skip, n);
		guard.lock();
		if (err) {
			if (!len)
				len = -EFAULT;
			break;
		}
		len += (int)n;
		size -= (int)n;
		buf += n;
	} while (size);
out:
	guard.unlock();
	kfree(text);
	return len;
}

extern "C" int syslog_print_all(char __user *buf, int size, bool clear)
{
	struct printk_info info;
	struct printk_record r;
	int len = 0;
	u64 seq;

	char *text = (char *)kmalloc(CONSOLE_LOG_MAX, GFP_KERNEL);
	if (!text)
		return -ENOMEM;

	bool time = printk_time;
	seq = find_first_fitting_seq(latched_seq_read_nolock(&clear_seq), (u64)-1, (size_t)size, true, time);

	prb_rec_init_rd(&r, &info, text, CONSOLE_LOG_MAX);
	prb_for_each_record(seq, prb, seq, &r) {
		int textlen = (int)record_print_text(&r, true, time);
		// Records that arrived meanwhile end the read.
		if (len + textlen > size) {
			seq--;
			break;
		}
		if (printk_copy_to_user(buf + len, text, (unsigned long)textlen))
			len = -EFAULT;
		else
			len += textlen;
		if (len < 0)
			break;
	}

	if (clear) {
		Guard<mutex> guard(&syslog_lock);
		latched_seq_write(&clear_seq, seq);
	}
	kfree(text);
	return len;
}

static void syslog_clear(void)
{
	Guard<mutex> guard(&syslog_lock);

	latched_seq_write(&clear_seq, prb_next_seq(prb));
}

extern "C" int do_syslog(int type, char __user *buf, int len, int source)
{
	struct printk_info info;
	bool clear = false;
	int error;

	error = check_syslog_permissions(type, source);
	if (error)
		return error;

	switch (type) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		break;
	case SYSLOG_ACTION_READ:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		if (!printk_user_range_ok(buf, (unsigned long)len))
			return -EFAULT;
		error = syslog_print(buf, len);
		break;
	case SYSLOG_ACTION_READ_CLEAR:
		clear = true;
		[[fallthrough]];
	case SYSLOG_ACTION_READ_ALL:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		if (!printk_user_range_ok(buf, (unsigned long)len))
			return -EFAULT;
		error = syslog_print_all(buf, len, clear);
		break;
	case SYSLOG_ACTION_CLEAR:
		syslog_clear();
		break;
	case SYSLOG_ACTION_CONSOLE_OFF:
		if (saved_console_loglevel == LOGLEVEL_DEFAULT)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		break;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != LOGLEVEL_DEFAULT) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = LOGLEVEL_DEFAULT;
		}
		break;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		if (len < 1 || len > 8)
			return -EINVAL;
		if (len < minimum_console_loglevel)
			len = minimum_console_loglevel;
		console_loglevel = len;
		// An explicit level replaces any saved one.
		saved_console_loglevel = LOGLEVEL_DEFAULT;
		error = 0;
		break;
	case SYSLOG_ACTION_SIZE_UNREAD: {
		Guard<mutex> guard(&syslog_lock);
		if (!prb_read_valid_info(prb, syslog_seq, &info, nullptr))
			return 0;
		if (info.seq != syslog_seq) {
			syslog_seq = info.seq;
			syslog_partial = 0;
		}
		if (source == SYSLOG_FROM_PROC) {
			// /proc/kmsg counts records.
			error = (int)(prb_next_seq(prb) - syslog_seq);
		} else {
			bool time = syslog_partial ? syslog_time : printk_time;
			unsigned int line_count;
			u64 seq;

			prb_for_each_info(syslog_seq, prb, seq, &info, &line_count) {
				error += (int)get_record_print_text_size(&info, line_count, true, time);
				time = printk_time;
			}
			error -= (int)syslog_partial;
		}
		break;
	}

	case SYSLOG_ACTION_SIZE_BUFFER:
		error = (int)log_buf_len;
		break;
	default:
		error = -EINVAL;
		break;
	}
	return error;
}

extern "C" long sys_syslog(int type, char __user *buf, int len)
{
	return do_syslog(type, buf, len, SYSLOG_FROM_READER);
}
