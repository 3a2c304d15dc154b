#pragma once
/*
 * Readiness polling: the table a file's poll operation registers its wait
 * queues through, and the per-call record of those registrations.
 */
#include <telvo/fs.h>
#include <telvo/wait.h>
#include <telvo/time64.h>

#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010
#define POLLNVAL 0x0020
#define POLLRDNORM 0x0040
#define POLLRDBAND 0x0080
#define POLLWRNORM 0x0100
#define POLLWRBAND 0x0200
#define POLLMSG 0x0400
#define POLLRDHUP 0x2000

#define EPOLLIN ((__poll_t)POLLIN)
#define EPOLLPRI ((__poll_t)POLLPRI)
#define EPOLLOUT ((__poll_t)POLLOUT)
#define EPOLLERR ((__poll_t)POLLERR)
#define EPOLLHUP ((__poll_t)POLLHUP)
#define EPOLLNVAL ((__poll_t)POLLNVAL)
#define EPOLLRDNORM ((__poll_t)POLLRDNORM)
#define EPOLLRDBAND ((__poll_t)POLLRDBAND)
#define EPOLLWRNORM ((__poll_t)POLLWRNORM)
#define EPOLLWRBAND ((__poll_t)POLLWRBAND)
#define EPOLLMSG ((__poll_t)POLLMSG)
#define EPOLLRDHUP ((__poll_t)POLLRDHUP)

// A file without a poll operation is always ready both ways.
#define DEFAULT_POLLMASK (EPOLLIN | EPOLLOUT | EPOLLRDNORM | EPOLLWRNORM)
// The bits user space may ask for.
#define POLL_USER_EVENTS 0x27ff

struct poll_table_struct;
typedef void (*poll_queue_proc)(struct file *, struct wait_queue_head *, struct poll_table_struct *);

// Null _qproc: report only, register nowhere.
typedef struct poll_table_struct {
	poll_queue_proc _qproc;
	__poll_t _key;
} poll_table;

static inline void poll_wait(struct file *filp, struct wait_queue_head *wait_address, poll_table *p)
{
	if (p && p->_qproc && wait_address)
		p->_qproc(filp, wait_address, p);
}
static inline bool poll_does_not_wait(const poll_table *p) { return p == nullptr || p->_qproc == nullptr; }
static inline __poll_t poll_requested_events(const poll_table *p) { return p ? p->_key : ~(__poll_t)0; }
static inline void init_poll_funcptr(poll_table *pt, poll_queue_proc qproc)
{
	pt->_qproc = qproc;
	pt->_key = ~(__poll_t)0;
}
static inline bool file_can_poll(struct file *file) { return file->f_op->poll != nullptr; }
static inline __poll_t vfs_poll(struct file *file, poll_table *pt)
{
	if (!file->f_op->poll)
		return DEFAULT_POLLMASK;
	return file->f_op->poll(file, pt);
}

struct poll_table_entry {
	struct file *filp;
	__poll_t key;
	struct wait_queue_entry wait;
	struct wait_queue_head *wait_address;
};

#define N_INLINE_POLL_ENTRIES 18

struct poll_table_page;

// One per select/poll call, on the caller's stack.
struct poll_wqueues {
	poll_table pt;
	struct poll_table_page *table;
	struct task_struct *polling_task;
	int triggered;
	int error;
	int inline_index;
	struct poll_table_entry inline_entries[N_INLINE_POLL_ENTRIES];
};

struct pollfd {
	int fd;
	short events;
	short revents;
};
static_assert(sizeof(struct pollfd) == 8);

extern "C" {
void poll_initwait(struct poll_wqueues *pwq);
void poll_freewait(struct poll_wqueues *pwq);
[[nodiscard]] int poll_select_set_timeout(struct timespec64 *to, time64_t sec, long nsec);
u64 select_estimate_accuracy(struct timespec64 *tv);
}

extern "C" {
[[nodiscard]] int core_sys_select(int n, void __user *inp, void __user *outp, void __user *exp,
				  struct timespec64 *end_time);
[[nodiscard]] int do_sys_poll(struct pollfd __user *ufds, unsigned int nfds, struct timespec64 *end_time);
}
