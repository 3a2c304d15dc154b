/*
 * select and poll: each file's poll operation reports what is ready and
 * queues the caller on the file's wait queues; any wake-up makes the caller
 * look at every file again.
 */
#include <telvo/poll.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/fs.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/syscalls.h>
#include <telvo/signal.h>
#include <telvo/slab.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/uaccess.h>
#include <telvo/hrtimer.h>
#include <telvo/ktime.h>
#include <telvo/timekeeping.h>
#include <telvo/time32.h>
#include <telvo/time64.h>
#include <telvo/resource.h>
#include <telvo/restart_block.h>
#include <telvo/rcupdate.h>
#include <telvo/bitops.h>
#include <telvo/syscalls.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/string.h>

// Timeouts run forever on this personality bit.
#define STICKY_TIMEOUTS 0x4000000

#define MAX_SLACK (100 * NSEC_PER_MSEC)
// Stack room for small calls.
#define SELECT_STACK_ALLOC 256
#define POLL_STACK_ALLOC 256

struct poll_table_page {
	struct poll_table_page *next;
	struct poll_table_entry *entry;
	struct poll_table_entry entries[];
};

#define POLL_TABLE_FULL(table) \
	((unsigned long)((table)->entry + 1) > PAGE_SIZE + (unsigned long)(table))

enum poll_time_type {
	PT_TIMEVAL = 0,
	PT_OLD_TIMEVAL = 1,
	PT_TIMESPEC = 2,
	PT_OLD_TIMESPEC = 3,
};

namespace {

long __estimate_accuracy(struct timespec64 *tv)
{
	long slack;
	int divfactor = 1000;

	if (tv->tv_sec < 0)
		return 0;
	if (task_nice(current) > 0)
		divfactor = divfactor / 5;
	if (tv->tv_sec > MAX_SLACK / (NSEC_PER_SEC / divfactor))
		return MAX_SLACK;
	slack = tv->tv_nsec / divfactor;
	slack += tv->tv_sec * (NSEC_PER_SEC / divfactor);
	if (slack > MAX_SLACK)
		return MAX_SLACK;
	return slack;
}

struct poll_table_entry *poll_get_entry(struct poll_wqueues *p)
{
	struct poll_table_page *table = p->table;

	if (p->inline_index < N_INLINE_POLL_ENTRIES)
		return p->inline_entries + p->inline_index++;

	if (!table || POLL_TABLE_FULL(table)) {
		struct poll_table_page *new_table;

		new_table = (struct poll_table_page *)__get_free_page(GFP_KERNEL);
		if (!new_table) {
			p->error = -ENOMEM;
			return nullptr;
		}
		new_table->entry = new_table->entries;
		new_table->next = table;
		p->table = new_table;
		table = new_table;
	}
	return table->entry++;
}

int __pollwake(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	struct poll_wqueues *pwq = (struct poll_wqueues *)wait->private_;
	DECLARE_WAITQUEUE(dummy_wait, pwq->polling_task);

	// Whoever wakes us sees triggered set: the sleeper re-checks.
	smp_wmb();
	pwq->triggered = 1;
	return default_wake_function(&dummy_wait, mode, sync, key);
}

int pollwake(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	struct poll_table_entry *entry = container_of(wait, struct poll_table_entry, wait);

	if (key && !((unsigned long)key & entry->key))
		return 0;
	return __pollwake(wait, mode, sync, key);
}

void __pollwait(struct file *filp, struct wait_queue_head *wait_address, poll_table *p)
{
	struct poll_wqueues *pwq = container_of(p, struct poll_wqueues, pt);
	struct poll_table_entry *entry = poll_get_entry(pwq);

	if (!entry)
		return;
	entry->filp = get_file(filp);
	entry->wait_address = wait_address;
	entry->key = p->_key;
	init_wait_entry(&entry->wait, 0);
	entry->wait.func = pollwake;
	entry->wait.private_ = pwq;
	add_wait_queue(wait_address, &entry->wait);
}

void free_poll_entry(struct poll_table_entry *entry)
{
	remove_wait_queue(entry->wait_address, &entry->wait);
	fput(entry->filp);
}

int poll_schedule_timeout(struct poll_wqueues *pwq, int state, ktime_t *expires, unsigned long slack)
{
	int rc = -EINTR;

	set_current_state(state);
	if (!pwq->triggered)
		rc = schedule_hrtimeout_range(expires, slack, HRTIMER_MODE_ABS);
	__set_current_state(TASK_RUNNING);
	// The next pass must see the flag cleared before it looks at files.
	smp_store_mb(pwq->triggered, 0);
	return rc;
}

// Clears the saved mask unless a signal will be delivered with it.
void restore_saved_sigmask_unless(bool interrupted)
{
	if (interrupted) {
		WARN_ON(!signal_pending(current));
		return;
	}
	if (test_ti_thread_flag(&current->thread_info, TIF_RESTORE_SIGMASK)) {
		clear_tsk_thread_flag(current, TIF_RESTORE_SIGMASK);
		set_current_blocked(&current->saved_sigmask);
	}
}

int poll_select_finish(struct timespec64 *end_time, void __user *p, enum poll_time_type pt_type, int ret)
{
	struct timespec64 rts;

	restore_saved_sigmask_unless(ret == -ERESTARTNOHAND);

	if (!p)
		return ret;
	if (current->personality & STICKY_TIMEOUTS)
		goto sticky;
	if (!end_time->tv_sec && !end_time->tv_nsec)
		return ret;

	ktime_get_ts64(&rts);
	rts = timespec64_sub(*end_time, rts);
	if (rts.tv_sec < 0)
		rts.tv_sec = rts.tv_nsec = 0;

	switch (pt_type) {
	case PT_TIMEVAL:
	case PT_OLD_TIMEVAL: {
		struct __kernel_old_timeval rtv;
		rtv.tv_sec = (s32)rts.tv_sec;
		rtv.tv_usec = (s32)(rts.tv_nsec / NSEC_PER_USEC);
		if (!copy_to_user(p, &rtv, sizeof(rtv)))
			return ret;
		break;
	}
	case PT_TIMESPEC:
		if (!put_timespec64(&rts, (struct __kernel_timespec __user *)p))
			return ret;
		break;
	case PT_OLD_TIMESPEC:
		if (!put_old_timespec32(&rts, p))
			return ret;
		break;
	default:
		BUG();
	}
	// A stale timeout cannot be restarted.
sticky:
	if (ret == -ERESTARTNOHAND)
		ret = -EINTR;
	return ret;
}

// Six sets of n bits: three in, three out, 32-bit words each.
struct fd_set_bits {
	u32 *in, *out, *ex;
	u32 *res_in, *res_out, *res_ex;
};

inline unsigned int fds_words(unsigned int n) { return (n + 31) / 32; }

int get_fd_set(unsigned int nr, void __user *ufdset, u32 *fdset)
{
	size_t size = fds_words(nr) * sizeof(u32);

	if (ufdset)
		return copy_from_user(fdset, ufdset, size) ? -EFAULT : 0;
	memset(fdset, 0, size);
	return 0;
}

int set_fd_set(unsigned int nr, void __user *ufdset, u32 *fdset)
{
	if (ufdset)
		return copy_to_user(ufdset, fdset, fds_words(nr) * sizeof(u32)) ? -EFAULT : 0;
	return 0;
}

// The highest requested descriptor + 1, or -EBADF for one not open.
int max_select_fd(unsigned int n, struct fd_set_bits *fds)
{
	struct fdtable *fdt;
	int max = 0;

	rcu_read_lock();
	fdt = rcu_dereference(current->files->fdt);
	for (int w = (int)fds_words(n) - 1; w >= 0; w--) {
		u32 set = fds->in[w] | fds->out[w] | fds->ex[w];
		if (w == (int)fds_words(n) - 1 && (n % 32))
			set &= (1U << (n % 32)) - 1;
		if (!set)
			continue;
		for (int b = 0; b < 32; b++) {
			if (!(set & (1U << b)))
				continue;
			unsigned int fd = (unsigned int)w * 32 + (unsigned int)b;
			if (fd >= fdt->max_fds || !test_bit(fd, fdt->open_fds)) {
				rcu_read_unlock();
				return -EBADF;
			}
			if ((int)fd + 1 > max)
				max = (int)fd + 1;
		}
	}
	rcu_read_unlock();
	return max;
}

#define POLLIN_SET (EPOLLRDNORM | EPOLLRDBAND | EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLNVAL)
#define POLLOUT_SET (EPOLLWRBAND | EPOLLWRNORM | EPOLLOUT | EPOLLERR | EPOLLNVAL)
#define POLLEX_SET (EPOLLPRI | EPOLLNVAL)

__poll_t select_poll_one(int fd, poll_table *wait, __poll_t in, __poll_t out, __poll_t bit, __poll_t ll_flag)
{
	struct fd f = fdget((unsigned int)fd);

	if (!f.file)
		return EPOLLNVAL;
	wait->_key = POLLEX_SET | ll_flag;
	if (in & bit)
		wait->_key |= POLLIN_SET;
	if (out & bit)
		wait->_key |= POLLOUT_SET;
	__poll_t mask = vfs_poll(f.file, wait);
	fdput(f);
	return mask;
}

bool end_time_is_zero(const struct timespec64 *end_time)
{
	return end_time && !end_time->tv_sec && !end_time->tv_nsec;
}

int do_select(int n, struct fd_set_bits *fds, struct timespec64 *end_time)
{
	ktime_t expire, *to = nullptr;
	struct poll_wqueues table;
	poll_table *wait;
	int retval, i, timed_out = 0;
	u64 slack = 0;

	retval = max_select_fd((unsigned int)n, fds);
	if (retval < 0)
		return retval;
	n = retval;

	poll_initwait(&table);
	wait = &table.pt;
	if (end_time_is_zero(end_time)) {
		wait->_qproc = nullptr;
		timed_out = 1;
	}
	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);

	retval = 0;
	for (;;) {
		u32 *rinp, *routp, *rexp, *inp, *outp, *exp;

		inp = fds->in;
		outp = fds->out;
		exp = fds->ex;
		rinp = fds->res_in;
		routp = fds->res_out;
		rexp = fds->res_ex;

		for (i = 0; i < n; ++rinp, ++routp, ++rexp) {
			u32 in, out, ex, all_bits, bit = 1;
			u32 res_in = 0, res_out = 0, res_ex = 0;

			in = *inp++;
			out = *outp++;
			ex = *exp++;
			all_bits = in | out | ex;
			if (all_bits == 0) {
				i += 32;
				continue;
			}
			for (int j = 0; j < 32; ++j, ++i, bit <<= 1) {
				if (i >= n)
					break;
				if (!(bit & all_bits))
					continue;
				__poll_t mask = select_poll_one(i, wait, in, out, bit, 0);
				if ((mask & POLLIN_SET) && (in & bit)) {
					res_in |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				if ((mask & POLLOUT_SET) && (out & bit)) {
					res_out |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				if ((mask & POLLEX_SET) && (ex & bit)) {
					res_ex |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
			}
			if (res_in)
				*rinp = res_in;
			if (res_out)
				*routp = res_out;
			if (res_ex)
				*rexp = res_ex;
		}
		wait->_qproc = nullptr;
		if (retval || timed_out || signal_pending(current))
			break;
		if (table.error) {
			retval = table.error;
			break;
		}
		// Relative to absolute once, on the first sleep.
		if (end_time && !to) {
			expire = timespec64_to_ktime(*end_time);
			to = &expire;
		}
		if (!poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, to, (unsigned long)slack))
			timed_out = 1;
	}
	poll_freewait(&table);
	return retval;
}

struct poll_list {
	struct poll_list *next;
	int len;
	struct pollfd entries[];
};

#define POLLFD_PER_PAGE ((PAGE_SIZE - sizeof(struct poll_list)) / sizeof(struct pollfd))
#define N_STACK_PPS ((POLL_STACK_ALLOC - sizeof(struct poll_list)) / sizeof(struct pollfd))

__poll_t do_pollfd(struct pollfd *pollfd, poll_table *pwait)
{
	int fd = pollfd->fd;
	__poll_t mask = 0, filter;
	struct fd f;

	if (fd < 0)
		goto out;
	mask = EPOLLNVAL;
	f = fdget((unsigned int)fd);
	if (!f.file)
		goto out;

	filter = ((__poll_t)(u16)pollfd->events & POLL_USER_EVENTS) | EPOLLERR | EPOLLHUP;
	pwait->_key = filter;
	mask = vfs_poll(f.file, pwait);
	mask &= filter;
	fdput(f);
out:
	pollfd->revents = (short)mask;
	return mask;
}

int do_poll(struct poll_list *list, struct poll_wqueues *wait, struct timespec64 *end_time)
{
	poll_table *pt = &wait->pt;
	ktime_t expire, *to = nullptr;
	int timed_out = 0, count = 0;
	u64 slack = 0;

	if (end_time_is_zero(end_time)) {
		pt->_qproc = nullptr;
		timed_out = 1;
	}
	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);

	for (;;) {
		for (struct poll_list *walk = list; walk != nullptr; walk = walk->next) {
			struct pollfd *pfd = walk->entries, *pfd_end = pfd + walk->len;
			for (; pfd != pfd_end; pfd++) {
				if (do_pollfd(pfd, pt)) {
					count++;
					pt->_qproc = nullptr;
				}
			}
		}
		pt->_qproc = nullptr;
		if (!count) {
			count = wait->error;
			if (signal_pending(current))
				count = -ERESTARTNOHAND;
		}
		if (count || timed_out)
			break;
		if (end_time && !to) {
			expire = timespec64_to_ktime(*end_time);
			to = &expire;
		}
		if (!poll_schedule_timeout(wait, TASK_INTERRUPTIBLE, to, (unsigned long)slack))
			timed_out = 1;
	}
	return count;
}

long do_restart_poll(struct restart_block *restart_block);

int set_poll_restart(struct pollfd __user *ufds, unsigned int nfds, struct timespec64 *to)
{
	struct restart_block *restart_block = &current->restart_block;

	restart_block->poll.ufds = ufds;
	restart_block->poll.nfds = (int)nfds;
	if (to) {
		restart_block->poll.tv_sec = (unsigned long)to->tv_sec;
		restart_block->poll.tv_nsec = (unsigned long)to->tv_nsec;
		restart_block->poll.has_timeout = 1;
	} else {
		restart_block->poll.has_timeout = 0;
	}
	return (int)set_restart_fn(restart_block, do_restart_poll);
}

long do_restart_poll(struct restart_block *restart_block)
{
	struct pollfd __user *ufds = restart_block->poll.ufds;
	int nfds = restart_block->poll.nfds;
	struct timespec64 *to = nullptr, end_time;
	int ret;

	if (restart_block->poll.has_timeout) {
		end_time.tv_sec = (time64_t)restart_block->poll.tv_sec;
		end_time.tv_nsec = (long)restart_block->poll.tv_nsec;
		to = &end_time;
	}
	ret = do_sys_poll(ufds, (unsigned int)nfds, to);
	if (ret == -ERESTARTNOHAND)
		ret = set_poll_restart(ufds, (unsigned int)nfds, to);
	return ret;
}

struct sigset_argpack {
	sigset_t __user *p;
	size_t size;
};

int get_sigset_argpack(struct sigset_argpack *to, void __user *from)
{
	u32 words[2];

	if (from) {
		if (copy_from_user(words, from, sizeof(words)))
			return -EFAULT;
		to->p = (sigset_t __user *)(unsigned long)words[0];
		to->size = words[1];
	}
	return 0;
}

// A user timespec (64- or 32-bit seconds) as an end time; none: no limit.
int user_end_time(void __user *tsp, enum poll_time_type type, struct timespec64 *end_time, struct timespec64 **to)
{
	struct timespec64 ts;

	if (!tsp)
		return 0;
	if (type == PT_TIMESPEC) {
		if (get_timespec64(&ts, (const struct __kernel_timespec __user *)tsp))
			return -EFAULT;
	} else if (get_old_timespec32(&ts, tsp)) {
		return -EFAULT;
	}
	*to = end_time;
	return poll_select_set_timeout(end_time, ts.tv_sec, ts.tv_nsec) ? -EINVAL : 0;
}

int do_pselect(int n, void __user *inp, void __user *outp, void __user *exp, void __user *tsp,
	       const sigset_t __user *sigmask, size_t sigsetsize, enum poll_time_type type)
{
	struct timespec64 end_time, *to = nullptr;
	int ret = user_end_time(tsp, type, &end_time, &to);

	if (ret)
		return ret;
	ret = set_user_sigmask(sigmask, sigsetsize);
	if (ret)
		return ret;
	ret = core_sys_select(n, inp, outp, exp, to);
	return poll_select_finish(&end_time, tsp, type, ret);
}

int do_ppoll(struct pollfd __user *ufds, unsigned int nfds, void __user *tsp, const sigset_t __user *sigmask,
	     size_t sigsetsize, enum poll_time_type type)
{
	struct timespec64 end_time, *to = nullptr;
	int ret = user_end_time(tsp, type, &end_time, &to);

	if (ret)
		return ret;
	ret = set_user_sigmask(sigmask, sigsetsize);
	if (ret)
		return ret;
	ret = do_sys_poll(ufds, nfds, to);
	return poll_select_finish(&end_time, tsp, type, ret);
}

} // namespace

extern "C" {

u64 select_estimate_accuracy(struct timespec64 *tv)
{
	u64 ret;
	struct timespec64 now;

	// Real-time tasks run without slack.
	if (current->timer_slack_ns == 0)
		return 0;
	ktime_get_ts64(&now);
	now = timespec64_sub(*tv, now);
	ret = (u64)__estimate_accuracy(&now);
	if (ret < current->timer_slack_ns)
		return current->timer_slack_ns;
	return ret;
}

void poll_initwait(struct poll_wqueues *pwq)
{
	init_poll_funcptr(&pwq->pt, __pollwait);
	pwq->polling_task = current;
	pwq->triggered = 0;
	pwq->error = 0;
	pwq->table = nullptr;
	pwq->inline_index = 0;
}

void poll_freewait(struct poll_wqueues *pwq)
{
	struct poll_table_page *p = pwq->table;

	for (int i = 0; i < pwq->inline_index; i++)
		free_poll_entry(pwq->inline_entries + i);
	while (p) {
		struct poll_table_entry *entry = p->entry;
		do {
			entry--;
			free_poll_entry(entry);
		} while (entry > p->entries);
		struct poll_table_page *old = p;
		p = p->next;
		free_page((unsigned long)old);
	}
}

int poll_select_set_timeout(struct timespec64 *to, time64_t sec, long nsec)
{
	struct timespec64 ts = { .tv_sec = sec, .tv_nsec = nsec };

	if (!timespec64_valid(&ts))
		return -EINVAL;
	if (!sec && !nsec) {
		to->tv_sec = to->tv_nsec = 0;
	} else {
		ktime_get_ts64(to);
		*to = timespec64_add_safe(*to, ts);
	}
	return 0;
}

int core_sys_select(int n, void __user *inp, void __user *outp, void __user *exp, struct timespec64 *end_time)
{
	struct fd_set_bits fds;
	struct fdtable *fdt;
	unsigned int size, max_fds;
	u32 stack_fds[SELECT_STACK_ALLOC / sizeof(u32)];
	u32 *bits = stack_fds;
	int ret = -EINVAL;

	if (n < 0)
		goto out_nofds;

	rcu_read_lock();
	fdt = rcu_dereference(current->files->fdt);
	max_fds = fdt->max_fds;
	rcu_read_unlock();
	if ((unsigned int)n > max_fds)
		n = (int)max_fds;

	size = fds_words((unsigned int)n);
	if (size > sizeof(stack_fds) / 6 / sizeof(u32)) {
		ret = -ENOMEM;
		bits = (u32 *)kvmalloc_array(6 * size, sizeof(u32), GFP_KERNEL);
		if (!bits)
			goto out_nofds;
	}
	fds.in = bits;
	fds.out = bits + size;
	fds.ex = bits + 2 * size;
	fds.res_in = bits + 3 * size;
	fds.res_out = bits + 4 * size;
	fds.res_ex = bits + 5 * size;

	if ((ret = get_fd_set((unsigned int)n, inp, fds.in)) || (ret = get_fd_set((unsigned int)n, outp, fds.out)) ||
	    (ret = get_fd_set((unsigned int)n, exp, fds.ex)))
		goto out;
	memset(fds.res_in, 0, 3 * size * sizeof(u32));

	ret = do_select(n, &fds, end_time);
	if (ret < 0)
		goto out;
	if (!ret) {
		ret = -ERESTARTNOHAND;
		if (signal_pending(current))
			goto out;
		ret = 0;
	}
	if (set_fd_set((unsigned int)n, inp, fds.res_in) || set_fd_set((unsigned int)n, outp, fds.res_out) ||
	    set_fd_set((unsigned int)n, exp, fds.res_ex))
		ret = -EFAULT;
out:
	if (bits != stack_fds)
		kvfree(bits);
out_nofds:
	return ret;
}

int do_sys_poll(struct pollfd __user *ufds, unsigned int nfds, struct timespec64 *end_time)
{
	struct poll_wqueues table;
	int err = -EFAULT, fdcount;
	long stack_pps[POLL_STACK_ALLOC / sizeof(long)];
	struct poll_list *const head = (struct poll_list *)stack_pps;
	struct poll_list *walk = head;
	unsigned int todo = nfds;
	unsigned int len;

	if (nfds > task_rlimit(current, RLIMIT_NOFILE))
		return -EINVAL;

	len = todo < N_STACK_PPS ? todo : (unsigned int)N_STACK_PPS;
	for (;;) {
		walk->next = nullptr;
		walk->len = (int)len;
		if (!len)
			break;
		if (copy_from_user(walk->entries, ufds + nfds - todo, sizeof(struct pollfd) * walk->len))
			goto out_fds;
		todo -= walk->len;
		if (!todo)
			break;
		len = todo < POLLFD_PER_PAGE ? todo : (unsigned int)POLLFD_PER_PAGE;
		walk = walk->next =
			(struct poll_list *)kmalloc(sizeof(struct poll_list) + sizeof(struct pollfd) * len, GFP_KERNEL);
		if (!walk) {
			err = -ENOMEM;
			goto out_fds;
		}
	}

	poll_initwait(&table);
	fdcount = do_poll(head, &table, end_time);
	poll_freewait(&table);

	// The results go back even for an error.
	for (walk = head; walk; walk = walk->next) {
		struct pollfd *fds = walk->entries;
		for (int j = 0; j < walk->len; j++, ufds++)
			if (copy_to_user(&ufds->revents, &fds[j].revents, sizeof(short)))
				goto out_fds;
	}
	err = fdcount;
out_fds:
	walk = head->next;
	while (walk) {
		struct poll_list *pos = walk;
		walk = walk->next;
		kfree(pos);
	}
	return err;
}

long sys_select(int n, void __user *inp, void __user *outp, void __user *exp, struct __kernel_old_timeval __user *tvp)
{
	struct timespec64 end_time, *to = nullptr;
	struct __kernel_old_timeval tv;
	int ret;

	if (tvp) {
		if (copy_from_user(&tv, tvp, sizeof(tv)))
			return -EFAULT;
		to = &end_time;
		if (poll_select_set_timeout(to, tv.tv_sec + (tv.tv_usec / USEC_PER_SEC),
					    (tv.tv_usec % USEC_PER_SEC) * NSEC_PER_USEC))
			return -EINVAL;
	}
	ret = core_sys_select(n, inp, outp, exp, to);
	return poll_select_finish(&end_time, tvp, PT_TIMEVAL, ret);
}

long sys_pselect6(int n, void __user *inp, void __user *outp, void __user *exp, struct __kernel_timespec __user *tsp,
		  void __user *sig)
{
	struct sigset_argpack x = { nullptr, 0 };

	if (get_sigset_argpack(&x, sig))
		return -EFAULT;
	return do_pselect(n, inp, outp, exp, tsp, x.p, x.size, PT_TIMESPEC);
}

long sys_pselect6_time32(int n, void __user *inp, void __user *outp, void __user *exp,
			 struct old_timespec32 __user *tsp, void __user *sig)
{
	struct sigset_argpack x = { nullptr, 0 };

	if (get_sigset_argpack(&x, sig))
		return -EFAULT;
	return do_pselect(n, inp, outp, exp, tsp, x.p, x.size, PT_OLD_TIMESPEC);
}

long sys_poll(struct pollfd __user *ufds, unsigned int nfds, int timeout_msecs)
{
	struct timespec64 end_time, *to = nullptr;
	int ret;

	if (timeout_msecs >= 0) {
		to = &end_time;
		(void)poll_select_set_timeout(to, timeout_msecs / MSEC_PER_SEC,
					      NSEC_PER_MSEC * (timeout_msecs % MSEC_PER_SEC));
	}
	ret = do_sys_poll(ufds, nfds, to);
	if (ret == -ERESTARTNOHAND)
		ret = set_poll_restart(ufds, nfds, to);
	return ret;
}

long sys_ppoll(struct pollfd __user *ufds, unsigned int nfds, struct __kernel_timespec __user *tsp,
	       const void __user *sigmask, size_t sigsetsize)
{
	return do_ppoll(ufds, nfds, tsp, (const sigset_t __user *)sigmask, sigsetsize, PT_TIMESPEC);
}

long sys_ppoll_time32(struct pollfd __user *ufds, unsigned int nfds, struct old_timespec32 __user *tsp,
		      const void __user *sigmask, size_t sigsetsize)
{
	return do_ppoll(ufds, nfds, tsp, (const sigset_t __user *)sigmask, sigsetsize, PT_OLD_TIMESPEC);
}

} // extern "C"
