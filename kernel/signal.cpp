/*
 * Signal state and sending: the pending sets and their queued records,
 * information layouts, the pending-signal accounting, and the send path
 * from the permission check to the wake-up of a receiver; delivery with
 * job control; the signal system calls.
 */
#include <telvo/signal.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/slab.h>
#include <telvo/gfp.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/user_namespace.h>
#include <telvo/pid.h>
#include <telvo/ratelimit.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/uaccess.h>
#include <telvo/cmdline.h>
#include <telvo/init.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/waitflags.h>
#include <telvo/task_work.h>
#include <telvo/jiffies.h>
#include <telvo/sched/cputime.h>
#include <asm/memory.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <telvo/task_work.h>
#include <telvo/wait_bit.h>
#include <telvo/jiffies.h>
#include <telvo/hrtimer.h>
#include <telvo/posix-timers.h>
#include <telvo/pid_namespace.h>
#include <telvo/fdtable.h>
#include <telvo/err.h>
#include <telvo/time32.h>
#include <telvo/syscalls.h>
#include <telvo/sched/cputime.h>
#include <telvo/sched/coredump.h>

extern "C" {
int print_fatal_signals;
}

namespace {
struct kmem_cache *sigqueue_cachep;
DEFINE_RATELIMIT_STATE(sigpending_ratelimit, 1250, 10);

// Highest defined code and layout of the signals with codes of their own.
struct sig_sicode {
	u8 limit;
	u8 layout;
};
struct sig_sicode_table {
	struct sig_sicode e[SIGRTMIN];
	constexpr const struct sig_sicode &operator[](unsigned int sig) const { return e[sig]; }
};
constexpr struct sig_sicode_table make_sig_sicodes()
{
	struct sig_sicode_table t = {};

	t.e[SIGILL] = { 11, SIL_FAULT };
	t.e[SIGTRAP] = { 6, SIL_FAULT };
	t.e[SIGBUS] = { 5, SIL_FAULT };
	t.e[SIGFPE] = { 15, SIL_FAULT };
	t.e[SIGSEGV] = { 9, SIL_FAULT };
	t.e[SIGCHLD] = { 6, SIL_CHLD };
	t.e[SIGPOLL] = { 6, SIL_POLL };
	t.e[SIGSYS] = { 2, SIL_SYS };
	return t;
}
constexpr struct sig_sicode_table sig_sicodes = make_sig_sicodes();

inline void *sig_handler(struct task_struct *t, int sig)
{
	return t->sighand->action[sig - 1].sa.sa_handler;
}

inline bool sig_handler_ignored(void *handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

inline bool sig_fatal(struct task_struct *t, int sig)
{
	return !siginmask(sig, SIG_KERNEL_IGNORE_MASK | SIG_KERNEL_STOP_MASK) &&
	       t->sighand->action[sig - 1].sa.sa_handler == SIG_DFL;
}

inline bool is_si_special(const struct kernel_siginfo *info)
{
	return info == SEND_SIG_NOINFO || info == SEND_SIG_PRIV;
}

inline bool si_fromuser(const struct kernel_siginfo *info)
{
	return info == SEND_SIG_NOINFO || (!is_si_special(info) && info->si_code <= 0);
}

inline bool has_si_pid_and_uid(const struct kernel_siginfo *info)
{
	switch (siginfo_layout((unsigned int)info->si_signo, info->si_code)) {
	case SIL_KILL:
	case SIL_CHLD:
	case SIL_RT:
		return true;
	default:
		return false;
	}
}

/*
 * A uid as the target's user namespace sees it.
 * TODO: the id maps of user namespaces; until they exist every namespace
 * sees the kernel's own values.
 */
inline u32 uid_in_ns(struct user_namespace *ns, kuid_t uid)
{
	(void)ns;
	return uid.val;
}

inline struct user_namespace *task_user_ns(struct task_struct *t)
{
	return __task_cred(t)->user_ns;
}

// A task ignores a signal its handler drops, unless it is blocked.
bool sig_task_ignored(struct task_struct *t, int sig, bool force)
{
	void *handler = sig_handler(t, sig);

	// The global init cannot be killed or stopped by anybody.
	if (t->tgid == 1 && sig_kernel_only(sig))
		return true;
	if ((t->signal->flags & SIGNAL_UNKILLABLE) && handler == SIG_DFL && !(force && sig_kernel_only(sig)))
		return true;
	if ((t->flags & TASKF_KTHREAD) && handler == SIG_KTHREAD_KERNEL && !force)
		return true;
	return sig_handler_ignored(handler, sig);
}

bool sig_ignored(struct task_struct *t, int sig, bool force)
{
	// The handler may change before a blocked signal is unblocked.
	if (sigismember(&t->blocked, sig) || sigismember(&t->real_blocked, sig))
		return false;
	if (t->ptrace && sig != SIGKILL)
		return false;
	return sig_task_ignored(t, sig, force);
}

// Whether t may take sig now.
bool wants_signal(int sig, struct task_struct *p)
{
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & TASKF_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (task_is_stopped_or_traced(p))
		return false;
	return task_curr(p) || !(READ_ONCE(p->thread_info.flags) & _TIF_SIGPENDING);
}

void clear_siginfo(struct kernel_siginfo *info) { memset(info, 0, sizeof(*info)); }

void collect_multiprocess(struct signal_struct *signal, int sig)
{
	struct multiprocess_signals *delayed;

	hlist_for_each_entry(delayed, &signal->multiprocess, node) {
		if (sig == SIGCONT)
			sigdelsetmask(&delayed->signal, SIG_KERNEL_STOP_MASK);
		else if (sig_kernel_stop(sig))
			sigdelset(&delayed->signal, SIGCONT);
		sigaddset(&delayed->signal, sig);
	}
}

void flush_sigqueue_entry(struct sigqueue *q)
{
	list_del_init(&q->list);
	__sigqueue_free(q);
}

void __flush_itimer_signals(struct sigpending *pending)
{
	sigset_t signal, retain;
	struct sigqueue *q, *n;

	signal = pending->signal;
	sigemptyset(&retain);
	list_for_each_entry_safe(q, n, &pending->list, list) {
		int sig = q->info.si_signo;

		if (q->info.si_code != SI_TIMER) {
			sigaddset(&retain, sig);
		} else {
			sigdelset(&signal, sig);
			flush_sigqueue_entry(q);
		}
	}
	sigorsets(&pending->signal, &signal, &retain);
}

// Classic signals sent by kill or the kernel may pass the pending limit.
bool override_rlimit_for(int sig, const struct kernel_siginfo *info)
{
	if (sig >= SIGRTMIN)
		return false;
	return is_si_special(info) || info->si_code >= 0;
}

void fill_sender_record(struct kernel_siginfo *to, int sig, const struct kernel_siginfo *info,
			struct task_struct *t)
{
	if (info == SEND_SIG_NOINFO) {
		clear_siginfo(to);
		to->si_signo = sig;
		to->si_code = SI_USER;
		rcu_read_lock();
		to->si_pid = task_tgid_nr_ns(current, task_active_pid_ns(t));
		to->si_uid = uid_in_ns(task_user_ns(t), current_uid());
		rcu_read_unlock();
	} else if (info == SEND_SIG_PRIV) {
		clear_siginfo(to);
		to->si_signo = sig;
		to->si_code = SI_KERNEL;
	} else {
		*to = *info;
	}
}

void kernel_record(struct kernel_siginfo *info, int sig)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_code = SI_KERNEL;
}

void fault_record(struct kernel_siginfo *info, int sig, int code, void __user *addr)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_code = code;
	info->si_addr = addr;
}

bool kill_ok_by_cred(struct task_struct *t)
{
	const struct cred *cred = current_cred();
	const struct cred *tcred = __task_cred(t);

	return uid_eq(cred->euid, tcred->suid) || uid_eq(cred->euid, tcred->uid) || uid_eq(cred->uid, tcred->suid) ||
	       uid_eq(cred->uid, tcred->uid) || ns_capable(tcred->user_ns, CAP_KILL);
}

void flush_signals_locked(struct task_struct *t)
{
	clear_tsk_thread_flag(t, TIF_SIGPENDING);
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
}
} // namespace

extern "C" {

enum siginfo_layout siginfo_layout(unsigned int sig, int si_code)
{
	if (si_code > SI_USER && si_code < SI_KERNEL) {
		if (sig < SIGRTMIN && si_code <= sig_sicodes[sig].limit) {
			if (sig == SIGBUS && (si_code == BUS_MCEERR_AR || si_code == BUS_MCEERR_AO))
				return SIL_FAULT_MCEERR;
			if (sig == SIGSEGV && si_code == SEGV_BNDERR)
				return SIL_FAULT_BNDERR;
			if (sig == SIGSEGV && si_code == SEGV_PKUERR)
				return SIL_FAULT_PKUERR;
			if (sig == SIGTRAP && si_code == TRAP_PERF)
				return SIL_FAULT_PERF_EVENT;
			return (enum siginfo_layout)sig_sicodes[sig].layout;
		}
		return si_code <= NSIGPOLL ? SIL_POLL : SIL_KILL;
	}
	if (si_code == SI_TIMER)
		return SIL_TIMER;
	if (si_code == SI_SIGIO)
		return SIL_POLL;
	if (si_code < 0)
		return SIL_RT;
	return SIL_KILL;
}

bool known_siginfo_layout(unsigned int sig, int si_code)
{
	if (si_code == SI_KERNEL)
		return true;
	if (si_code > SI_USER && si_code < SI_KERNEL) {
		if (sig_specific_sicodes((int)sig))
			return si_code <= sig_sicodes[sig].limit;
		return si_code <= NSIGPOLL;
	}
	if (si_code > 0)
		return false;
	return si_code >= SI_DETHREAD || si_code == SI_ASYNCNL;
}

int copy_siginfo_to_user(siginfo_t __user *to, const kernel_siginfo_t *from)
{
	char __user *expansion = (char __user *)to + sizeof(*from);

	if (copy_to_user(to, from, sizeof(*from)))
		return -EFAULT;
	// Whatever the kernel never filled reads as zero.
	static constexpr char zeros[SI_MAX_SIZE - sizeof(kernel_siginfo_t)] = {};
	if (copy_to_user(expansion, zeros, sizeof(zeros)))
		return -EFAULT;
	return 0;
}

namespace {
int post_copy_siginfo_from_user(kernel_siginfo_t *info, const siginfo_t __user *from)
{
	if (known_siginfo_layout((unsigned int)info->si_signo, info->si_code))
		return 0;
	// An unknown layout passes only if it could be returned unchanged.
	char tail[SI_MAX_SIZE - sizeof(kernel_siginfo_t)];
	if (copy_from_user(tail, (const char __user *)from + sizeof(kernel_siginfo_t), sizeof(tail)))
		return -EFAULT;
	for (char c : tail)
		if (c)
			return -E2BIG;
	return 0;
}
} // namespace

int __copy_siginfo_from_user(int signo, kernel_siginfo_t *to, const siginfo_t __user *from)
{
	if (copy_from_user(to, from, sizeof(*to)))
		return -EFAULT;
	to->si_signo = signo;
	return post_copy_siginfo_from_user(to, from);
}

int copy_siginfo_from_user(kernel_siginfo_t *to, const siginfo_t __user *from)
{
	if (copy_from_user(to, from, sizeof(*to)))
		return -EFAULT;
	return post_copy_siginfo_from_user(to, from);
}

struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp, int override_rlimit,
				  unsigned int sigqueue_flags)
{
	struct sigqueue *q = nullptr;
	struct ucounts *ucounts;
	long count;

	rcu_read_lock();
	ucounts = task_ucounts(t);
	count = inc_rlimit_get_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING, override_rlimit != 0);
	rcu_read_unlock();
	if (!count)
		return nullptr;
	if (override_rlimit || (unsigned long)count <= task_rlimit(t, RLIMIT_SIGPENDING)) {
		q = (struct sigqueue *)kmem_cache_alloc(sigqueue_cachep, gfp);
	} else if (print_fatal_signals && __ratelimit(&sigpending_ratelimit)) {
		pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm, current->pid, sig);
	}
	if (!q) {
		dec_rlimit_put_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = (int)sigqueue_flags;
	q->ucounts = ucounts;
	return q;
}

void __sigqueue_free(struct sigqueue *q)
{
	if (q->flags & SIGQUEUE_PREALLOC)
		return;
	if (q->ucounts) {
		dec_rlimit_put_ucounts(q->ucounts, UCOUNT_RLIMIT_SIGPENDING);
		q->ucounts = nullptr;
	}
	kmem_cache_free(sigqueue_cachep, q);
}

void flush_sigqueue(struct sigpending *queue)
{
	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list))
		flush_sigqueue_entry(list_first_entry(&queue->list, struct sigqueue, list));
}

void flush_sigqueue_mask(sigset_t *mask, struct sigpending *s)
{
	struct sigqueue *q, *n;
	sigset_t m;

	sigandsets(&m, mask, &s->signal);
	if (sigisemptyset(&m))
		return;
	sigandnsets(&s->signal, &s->signal, mask);
	list_for_each_entry_safe(q, n, &s->list, list) {
		if (sigismember(mask, q->info.si_signo))
			flush_sigqueue_entry(q);
	}
}

void flush_signals(struct task_struct *t)
{
	Guard<spinlock_t> guard(&t->sighand->siglock);
	flush_signals_locked(t);
}

void flush_itimer_signals(void)
{
	struct task_struct *tsk = current;
	Guard<spinlock_t> guard(&tsk->sighand->siglock);

	__flush_itimer_signals(&tsk->pending);
	__flush_itimer_signals(&tsk->signal->shared_pending);
}

void ignore_signals(struct task_struct *t)
{
	for (int i = 0; i < _NSIG; i++)
		t->sighand->action[i].sa.sa_handler = SIG_IGN;
	flush_signals(t);
}

void flush_signal_handlers(struct task_struct *t, int force_default)
{
	struct k_sigaction *ka = &t->sighand->action[0];

	for (int i = _NSIG; i != 0; i--, ka++) {
		if (force_default || ka->sa.sa_handler != SIG_IGN)
			ka->sa.sa_handler = SIG_DFL;
		ka->sa.sa_flags = 0;
		ka->sa.sa_restorer = nullptr;
		sigemptyset(&ka->sa.sa_mask);
	}
}

bool unhandled_signal(struct task_struct *tsk, int sig)
{
	void *handler = tsk->sighand->action[sig - 1].sa.sa_handler;

	if (tsk->tgid == 1)
		return true;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return false;
	if (fatal_signal_pending(tsk))
		return false;
	return !tsk->ptrace;
}

struct sighand_struct *__lock_task_sighand(struct task_struct *tsk, unsigned long *flags)
{
	struct sighand_struct *sighand;

	*flags = 0;
	for (;;) {
		rcu_read_lock();
		sighand = rcu_dereference(tsk->sighand);
		if (!sighand) {
			rcu_read_unlock();
			return nullptr;
		}
		// The table is type-safe by RCU: its lock stays a lock.
		spin_lock(&sighand->siglock);
		if (likely(sighand == rcu_access_pointer(tsk->sighand))) {
			rcu_read_unlock();
			return sighand;
		}
		spin_unlock(&sighand->siglock);
		rcu_read_unlock();
	}
}

void unlock_task_sighand(struct task_struct *tsk, unsigned long *flags)
{
	(void)flags;
	spin_unlock(&tsk->sighand->siglock);
}

bool recalc_sigpending_tsk(struct task_struct *t)
{
	sigset_t pend;

	// TODO: a task marked frozen by the cgroup freezer counts too, with the freezer.
	sigorsets(&pend, &t->pending.signal, &t->signal->shared_pending.signal);
	sigandnsets(&pend, &pend, &t->blocked);
	if ((t->jobctl & (JOBCTL_PENDING_MASK | JOBCTL_TRAP_FREEZE)) || !sigisemptyset(&pend)) {
		set_tsk_thread_flag(t, TIF_SIGPENDING);
		return true;
	}
	// Only the thread itself clears its flag: its system call may be
	// returning a restart code that relies on it.
	return false;
}

// TODO: the freezer; nothing is ever being frozen yet.
void recalc_sigpending(void)
{
	if (!recalc_sigpending_tsk(current))
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
}

void recalc_sigpending_and_wake(struct task_struct *t)
{
	if (recalc_sigpending_tsk(t))
		signal_wake_up(t, false);
}

void calculate_sigpending(void)
{
	Guard<spinlock_t> guard(&current->sighand->siglock);

	set_tsk_thread_flag(current, TIF_SIGPENDING);
	recalc_sigpending();
}

void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	set_tsk_thread_flag(t, TIF_SIGPENDING);
	if (!wake_up_state(t, state | TASK_STATE_INTERRUPTIBLE))
		kick_process(t);
}

bool prepare_signal(int sig, struct task_struct *p, bool force)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;
	sigset_t flush;

	if (signal->flags & SIGNAL_GROUP_EXIT) {
		if (signal->core_state)
			return sig == SIGKILL;
		// The process is dying: nothing else matters to it.
		return false;
	}
	if (sig_kernel_stop(sig)) {
		sigemptyset(&flush);
		sigaddset(&flush, SIGCONT);
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t)
			flush_sigqueue_mask(&flush, &t->pending);
	} else if (sig == SIGCONT) {
		unsigned int why = 0;

		sigemptyset(&flush);
		sigaddsetmask(&flush, SIG_KERNEL_STOP_MASK);
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t) {
			flush_sigqueue_mask(&flush, &t->pending);
			task_clear_jobctl_pending(t, JOBCTL_STOP_PENDING);
			if (likely(!(t->ptrace & PT_SEIZED))) {
				t->jobctl &= ~JOBCTL_STOPPED;
				wake_up_state(t, TASK_STATE_STOPPED);
			}
			// TODO: ptrace_trap_notify for seized threads; nothing is traced yet.
		}
		// A stop under way counts as completed and then lost to this continue.
		if (signal->flags & SIGNAL_STOP_STOPPED)
			why |= SIGNAL_CLD_CONTINUED;
		else if (signal->group_stop_count)
			why |= SIGNAL_CLD_STOPPED;
		if (why) {
			WARN_ON_ONCE(signal->flags & SIGNAL_GROUP_EXIT);
			signal->flags = (signal->flags & ~SIGNAL_STOP_MASK) | why | SIGNAL_STOP_CONTINUED;
			signal->group_stop_count = 0;
			signal->group_exit_code = 0;
		}
	}
	return !sig_ignored(p, sig, force);
}

void complete_signal(int sig, struct task_struct *p, enum pid_type type)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;

	if (wants_signal(sig, p)) {
		t = p;
	} else if (type == PIDTYPE_PID || thread_group_empty(p)) {
		// The thread sees it when it next runs.
		return;
	} else {
		t = signal->curr_target;
		while (!wants_signal(sig, t)) {
			t = list_next_entry(t, thread_node);
			if (&t->thread_node == &signal->thread_head)
				t = list_first_entry(&signal->thread_head, struct task_struct, thread_node);
			if (t == signal->curr_target)
				return;
		}
		signal->curr_target = t;
	}

	if (sig_fatal(p, sig) && (signal->core_state || !(signal->flags & SIGNAL_GROUP_EXIT)) &&
	    !sigismember(&t->real_blocked, sig) && (sig == SIGKILL || !p->ptrace) && !sig_kernel_coredump(sig)) {
		// The whole process dies at once.
		signal->flags = SIGNAL_GROUP_EXIT;
		signal->group_exit_code = sig;
		signal->group_stop_count = 0;
		struct task_struct *start = p;
		t = p;
		do {
			task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
			sigaddset(&t->pending.signal, SIGKILL);
			signal_wake_up(t, true);
			t = list_next_entry(t, thread_node);
			if (&t->thread_node == &signal->thread_head)
				t = list_first_entry(&signal->thread_head, struct task_struct, thread_node);
		} while (t != start);
		return;
	}
	signal_wake_up(t, sig == SIGKILL);
}

int __send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type,
			 bool force)
{
	struct sigpending *pending;
	struct sigqueue *q;

	if (!prepare_signal(sig, t, force))
		return 0;
	pending = type != PIDTYPE_PID ? &t->signal->shared_pending : &t->pending;
	// Classic signals do not queue twice: the first record stands.
	if (sig < SIGRTMIN && sigismember(&pending->signal, sig))
		return 0;
	if (sig == SIGKILL || (t->flags & TASKF_KTHREAD))
		goto out_set;

	q = __sigqueue_alloc(sig, t, GFP_ATOMIC, override_rlimit_for(sig, info), 0);
	if (q) {
		list_add_tail(&q->list, &pending->list);
		fill_sender_record(&q->info, sig, info, t);
	} else if (!is_si_special(info) && sig >= SIGRTMIN && info->si_code != SI_USER) {
		// A queued record cannot be given up silently.
		return -EAGAIN;
	}

out_set:
	if (waitqueue_active(&t->sighand->signalfd_wqh))
		wake_up_interruptible(&t->sighand->signalfd_wqh);
	sigaddset(&pending->signal, sig);
	// Signals to many processes reach forks in progress too.
	if ((int)type > PIDTYPE_TGID)
		collect_multiprocess(t->signal, sig);
	complete_signal(sig, t, type);
	return 0;
}

int send_signal_locked(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type)
{
	bool force = false;

	if (info == SEND_SIG_NOINFO) {
		// A sender from an ancestor namespace is not seen by the target.
		force = !task_pid_nr_ns(current, task_active_pid_ns(t));
	} else if (info == SEND_SIG_PRIV) {
		force = true;
	} else if (has_si_pid_and_uid(info)) {
		struct user_namespace *t_user_ns;

		rcu_read_lock();
		t_user_ns = task_user_ns(t);
		if (current_user_ns() != t_user_ns)
			info->si_uid = uid_in_ns(t_user_ns, kuid_t{ info->si_uid });
		rcu_read_unlock();
		force = info->si_code == SI_KERNEL;
		if (!task_pid_nr_ns(current, task_active_pid_ns(t))) {
			info->si_pid = 0;
			force = true;
		}
	}
	return __send_signal_locked(sig, info, t, type, force);
}

int zap_other_threads(struct task_struct *p)
{
	struct task_struct *t;
	int count = 0;

	p->signal->group_stop_count = 0;
	for_each_thread(p, t) {
		if (t == p)
			continue;
		task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
		count++;
		if (t->exit_state)
			continue;
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

int check_kill_permission(int sig, struct kernel_siginfo *info, struct task_struct *t)
{
	if (!valid_signal((unsigned long)sig) || sig < 0)
		return -EINVAL;
	if (!si_fromuser(info))
		return 0;
	// TODO: audit_signal_info once there is an audit subsystem.
	if (t->group_leader != current->group_leader && !kill_ok_by_cred(t)) {
		if (sig != SIGCONT)
			return -EPERM;
		struct pid *sid = task_session(t);
		// SIGCONT still reaches the caller's own session.
		if (sid && sid != task_session(current))
			return -EPERM;
	}
	// TODO: security_task_kill with the security modules.
	return 0;
}

int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	unsigned long flags;
	int ret = -ESRCH;

	if (lock_task_sighand(p, &flags)) {
		ret = send_signal_locked(sig, info, p, type);
		unlock_task_sighand(p, &flags);
	}
	return ret;
}

int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	int ret;

	rcu_read_lock();
	ret = check_kill_permission(sig, info, p);
	rcu_read_unlock();
	if (!ret && sig)
		ret = do_send_sig_info(sig, info, p, type);
	return ret;
}

int __kill_pgrp_info(int sig, struct kernel_siginfo *info, struct pid *pgrp)
{
	struct task_struct *p;
	int ret = -ESRCH;
	bool success = false;

	for (struct hlist_node *node = pgrp->tasks[PIDTYPE_PGID].first; node; node = node->next) {
		p = (struct task_struct *)((char *)(node - PIDTYPE_PGID) - offsetof(struct task_struct, pid_links));
		int err = group_send_sig_info(sig, info, p, PIDTYPE_PGID);

		success |= !err;
		ret = err;
	}
	return success ? 0 : ret;
}

int kill_pgrp(struct pid *pid, int sig, int priv)
{
	Guard<spinlock_t> guard(&tasklist_lock);

	return __kill_pgrp_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pid);
}

int kill_pid_info(int sig, struct kernel_siginfo *info, struct pid *pid)
{
	for (;;) {
		struct task_struct *p;
		int error;

		rcu_read_lock();
		p = pid_task(pid, PIDTYPE_PID);
		error = p ? group_send_sig_info(sig, info, p, PIDTYPE_TGID) : -ESRCH;
		rcu_read_unlock();
		// An exec in progress may have swapped the task behind the pid.
		if (likely(!p || error != -ESRCH))
			return error;
	}
}

int kill_pid(struct pid *pid, int sig, int priv)
{
	return kill_pid_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pid);
}

int kill_pid_usb_asyncio(int sig, int errno_val, sigval_t addr, struct pid *pid, const struct cred *cred)
{
	struct kernel_siginfo info;
	struct task_struct *p;
	unsigned long flags;
	int ret = -EINVAL;

	if (!valid_signal((unsigned long)sig))
		return ret;
	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = errno_val;
	info.si_code = SI_ASYNCIO;
	*((sigval_t *)&info.si_pid) = addr;

	rcu_read_lock();
	p = pid_task(pid, PIDTYPE_PID);
	if (!p) {
		ret = -ESRCH;
		goto out_unlock;
	}
	{
		const struct cred *pcred = __task_cred(p);
		if (!uid_eq(cred->euid, pcred->suid) && !uid_eq(cred->euid, pcred->uid) &&
		    !uid_eq(cred->uid, pcred->suid) && !uid_eq(cred->uid, pcred->uid)) {
			ret = -EPERM;
			goto out_unlock;
		}
	}
	// TODO: security_task_kill with the security modules.
	ret = 0;
	if (sig) {
		if (lock_task_sighand(p, &flags)) {
			ret = __send_signal_locked(sig, &info, p, PIDTYPE_TGID, false);
			unlock_task_sighand(p, &flags);
		} else {
			ret = -ESRCH;
		}
	}
out_unlock:
	rcu_read_unlock();
	return ret;
}

int send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p)
{
	if (!valid_signal((unsigned long)sig))
		return -EINVAL;
	return do_send_sig_info(sig, info, p, PIDTYPE_PID);
}

int send_sig(int sig, struct task_struct *p, int priv)
{
	return send_sig_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, p);
}

int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct kernel_siginfo info;

	fault_record(&info, sig, code, addr);
	return send_sig_info(sig, &info, t);
}

int send_sig_fault_trapno(int sig, int code, void __user *addr, int trapno, struct task_struct *t)
{
	struct kernel_siginfo info;

	fault_record(&info, sig, code, addr);
	info.si_trapno = trapno;
	return send_sig_info(sig, &info, t);
}

int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t)
{
	struct kernel_siginfo info;

	WARN_ON(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	fault_record(&info, SIGBUS, code, addr);
	info.si_addr_lsb = lsb;
	return send_sig_info(info.si_signo, &info, t);
}

int send_sig_perf(void __user *addr, u32 type, u64 data)
{
	struct kernel_siginfo info;

	fault_record(&info, SIGTRAP, TRAP_PERF, addr);
	info.si_perf_data = (unsigned long)data;
	info.si_perf_type = type;
	// A blocked SIGTRAP makes the event asynchronous to the program.
	info.si_perf_flags = sigismember(&current->blocked, SIGTRAP) ? 1 : 0;
	return send_sig_info(info.si_signo, &info, current);
}

int force_sig_info_to_task(struct kernel_siginfo *info, struct task_struct *t, enum sig_handler handler)
{
	int sig = info->si_signo;
	Guard<spinlock_t> guard(&t->sighand->siglock);
	struct k_sigaction *action = &t->sighand->action[sig - 1];
	bool ignored = action->sa.sa_handler == SIG_IGN;
	bool blocked = sigismember(&t->blocked, sig);

	if (blocked || ignored || handler != HANDLER_CURRENT) {
		action->sa.sa_handler = SIG_DFL;
		if (handler == HANDLER_EXIT)
			action->sa.sa_flags |= SA_IMMUTABLE;
		if (blocked) {
			sigdelset(&t->blocked, sig);
			recalc_sigpending_and_wake(t);
		}
	}
	// A traced init stays unkillable unless the exit variant is used.
	if (action->sa.sa_handler == SIG_DFL && (!t->ptrace || handler == HANDLER_EXIT))
		t->signal->flags &= ~SIGNAL_UNKILLABLE;
	return send_signal_locked(sig, info, t, PIDTYPE_PID);
}

int force_sig_info(struct kernel_siginfo *info)
{
	return force_sig_info_to_task(info, current, HANDLER_CURRENT);
}

void force_sig(int sig)
{
	struct kernel_siginfo info;

	kernel_record(&info, sig);
	(void)force_sig_info_to_task(&info, current, HANDLER_CURRENT);
}

void force_fatal_sig(int sig)
{
	struct kernel_siginfo info;

	kernel_record(&info, sig);
	(void)force_sig_info_to_task(&info, current, HANDLER_SIG_DFL);
}

void force_exit_sig(int sig)
{
	struct kernel_siginfo info;

	kernel_record(&info, sig);
	(void)force_sig_info_to_task(&info, current, HANDLER_EXIT);
}

void force_sigsegv(int sig)
{
	// A failed SIGSEGV delivery cannot be caught a second time.
	if (sig == SIGSEGV)
		force_fatal_sig(SIGSEGV);
	else
		force_sig(SIGSEGV);
}

int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct kernel_siginfo info;

	fault_record(&info, sig, code, addr);
	return force_sig_info_to_task(&info, t, HANDLER_CURRENT);
}

int force_sig_fault(int sig, int code, void __user *addr)
{
	return force_sig_fault_to_task(sig, code, addr, current);
}

int force_sig_fault_trapno(int sig, int code, void __user *addr, int trapno)
{
	struct kernel_siginfo info;

	fault_record(&info, sig, code, addr);
	info.si_trapno = trapno;
	return force_sig_info(&info);
}

int force_sig_mceerr(int code, void __user *addr, short lsb)
{
	struct kernel_siginfo info;

	WARN_ON(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	fault_record(&info, SIGBUS, code, addr);
	info.si_addr_lsb = lsb;
	return force_sig_info(&info);
}

int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper)
{
	struct kernel_siginfo info;

	fault_record(&info, SIGSEGV, SEGV_BNDERR, addr);
	info.si_lower = lower;
	info.si_upper = upper;
	return force_sig_info(&info);
}

int force_sig_pkuerr(void __user *addr, u32 pkey)
{
	struct kernel_siginfo info;

	fault_record(&info, SIGSEGV, SEGV_PKUERR, addr);
	info.si_pkey = pkey;
	return force_sig_info(&info);
}

int force_sig_ptrace_errno_trap(int errno_val, void __user *addr)
{
	struct kernel_siginfo info;

	fault_record(&info, SIGTRAP, TRAP_HWBKPT, addr);
	info.si_errno = errno_val;
	return force_sig_info(&info);
}

/*
 * TODO: the user instruction address and the audit architecture come with
 * seccomp; until then both are 0.
 */
int force_sig_seccomp(int syscall, int reason, bool force_coredump)
{
	struct kernel_siginfo info;

	fault_record(&info, SIGSYS, SYS_SECCOMP, nullptr);
	info.si_call_addr = nullptr;
	info.si_errno = reason;
	info.si_arch = 0;
	info.si_syscall = syscall;
	return force_sig_info_to_task(&info, current, force_coredump ? HANDLER_EXIT : HANDLER_CURRENT);
}

struct sigqueue *sigqueue_alloc(void)
{
	return __sigqueue_alloc(-1, current, GFP_KERNEL, 0, SIGQUEUE_PREALLOC);
}

void sigqueue_free(struct sigqueue *q)
{
	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	spinlock_t *lock = &current->sighand->siglock;
	bool queued;
	{
		Guard<spinlock_t> guard(lock);
		q->flags &= ~SIGQUEUE_PREALLOC;
		// A queued entry is freed by whoever takes it off the queue.
		queued = !list_empty(&q->list);
	}
	if (!queued)
		__sigqueue_free(q);
}

int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type)
{
	int sig = q->info.si_signo;
	struct sigpending *pending;
	struct task_struct *t;
	unsigned long flags;
	int ret = -1;

	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	rcu_read_lock();
	t = pid_task(pid, type);
	if (!t || !lock_task_sighand(t, &flags))
		goto out_rcu;
	ret = 1;
	if (!prepare_signal(sig, t, false))
		goto out;
	ret = 0;
	if (unlikely(!list_empty(&q->list))) {
		// Still queued: the timer fired again before it was taken.
		BUG_ON(q->info.si_code != SI_TIMER);
		q->info.si_overrun++;
		goto out;
	}
	q->info.si_overrun = 0;
	if (waitqueue_active(&t->sighand->signalfd_wqh))
		wake_up_interruptible(&t->sighand->signalfd_wqh);
	pending = type != PIDTYPE_PID ? &t->signal->shared_pending : &t->pending;
	list_add_tail(&q->list, &pending->list);
	sigaddset(&pending->signal, sig);
	complete_signal(sig, t, type);
out:
	unlock_task_sighand(t, &flags);
out_rcu:
	rcu_read_unlock();
	return ret;
}

bool signal_pending(struct task_struct *p)
{
	return READ_ONCE(p->thread_info.flags) & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL);
}

bool fatal_signal_pending(struct task_struct *p)
{
	return (READ_ONCE(p->thread_info.flags) & _TIF_SIGPENDING) && sigismember(&p->pending.signal, SIGKILL);
}

/*
 * The exit notice: SIGCHLD-type record to the parent, whose waiters are
 * woken. True when nobody will wait for tsk (the parent ignores it).
 */
bool do_notify_parent(struct task_struct *tsk, int sig)
{
	struct kernel_siginfo info;
	struct sighand_struct *psig;
	struct task_struct *parent = rcu_access_pointer(tsk->parent);
	bool autoreap = false;
	u64 utime, stime;

	WARN_ON_ONCE(sig == -1);
	WARN_ON_ONCE(task_is_stopped_or_traced(tsk));
	WARN_ON_ONCE(!tsk->ptrace && (tsk->group_leader != tsk || tsk->signal->nr_threads > 1));

	// pidfd pollers learn of the exit as well.
	WARN_ON(tsk->exit_state == 0);
	wake_up_all(&task_pid(tsk)->wait_pidfd);

	// A parent that ran a new program asked for no other exit signal.
	if (sig != SIGCHLD && tsk->parent_exec_id != READ_ONCE(parent->self_exec_id))
		sig = SIGCHLD;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = 0;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(parent));
	info.si_uid = uid_in_ns(task_user_ns(parent), task_uid(tsk));
	rcu_read_unlock();
	(void)task_cputime(tsk, &utime, &stime);
	info._sifields._sigchld._utime = (s32)nsec_to_clock_t(utime + tsk->signal->utime);
	info._sifields._sigchld._stime = (s32)nsec_to_clock_t(stime + tsk->signal->stime);
	if (tsk->exit_code & 0x80) {
		info.si_code = CLD_DUMPED;
		info.si_status = tsk->exit_code & 0x7f;
	} else if (tsk->exit_code & 0x7f) {
		info.si_code = CLD_KILLED;
		info.si_status = tsk->exit_code & 0x7f;
	} else {
		info.si_code = CLD_EXITED;
		info.si_status = tsk->exit_code >> 8;
	}

	psig = parent->sighand;
	unsigned long flags;
	spin_lock_irqsave(&psig->siglock, flags);
	if (!tsk->ptrace && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN ||
	     (psig->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDWAIT))) {
		// Nobody will wait: the child reaps itself, and for an ignored
		// SIGCHLD nothing is sent.
		autoreap = true;
		if (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN)
			sig = 0;
	}
	if (valid_signal((unsigned long)sig) && sig)
		(void)__send_signal_locked(sig, &info, parent, PIDTYPE_TGID, false);
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&psig->siglock, flags);
	return autoreap;
}

void signals_init(void)
{
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(struct sigqueue), alignof(struct sigqueue),
					    SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

int setup_print_fatal_signals(char *str)
{
	(void)get_option(&str, &print_fatal_signals);
	return 1;
}
}

__setup("print-fatal-signals=", setup_print_fatal_signals);


/*
 * Delivery and job control: what the return path takes off the queues,
 * the group stop, the mask changes and the parent's notifications.
 */
namespace {

void clear_siginfo_user(struct kernel_siginfo *info, int sig)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_code = SI_USER;
}

// Takes sig's first record off list; without one the record is a bare SI_USER.
void collect_signal(int sig, struct sigpending *list, kernel_siginfo_t *info, bool *resched_timer)
{
	struct sigqueue *q, *first = nullptr;
	bool second = false;

	list_for_each_entry(q, &list->list, list) {
		if (q->info.si_signo != sig)
			continue;
		if (first) {
			second = true;
			break;
		}
		first = q;
	}
	if (!second)
		sigdelset(&list->signal, sig);
	if (first) {
		list_del_init(&first->list);
		*info = first->info;
		*resched_timer = (first->flags & SIGQUEUE_PREALLOC) && info->si_code == SI_TIMER &&
				 info->si_sys_private;
		__sigqueue_free(first);
	} else {
		clear_siginfo_user(info, sig);
	}
}

int __dequeue_signal(struct sigpending *pending, sigset_t *mask, kernel_siginfo_t *info, bool *resched_timer)
{
	int sig = next_signal(pending, mask);

	if (sig)
		collect_signal(sig, pending, info, resched_timer);
	return sig;
}

// A fault taken before anything else: the program cannot go on without it.
int dequeue_synchronous_signal(kernel_siginfo_t *info)
{
	struct task_struct *tsk = current;
	struct sigpending *pending = &tsk->pending;
	struct sigqueue *q, *sync = nullptr;

	if (!((pending->signal.sig[0] & ~tsk->blocked.sig[0]) & SYNCHRONOUS_MASK))
		return 0;
	list_for_each_entry(q, &pending->list, list) {
		if (q->info.si_code > SI_USER && q->info.si_signo < SIGRTMIN &&
		    (sigmask(q->info.si_signo) & SYNCHRONOUS_MASK)) {
			sync = q;
			goto next;
		}
	}
	return 0;
next:
	// Another queued entry of the same signal keeps its bit.
	for (q = list_next_entry(sync, list); &q->list != &pending->list; q = list_next_entry(q, list)) {
		if (q->info.si_signo == sync->info.si_signo)
			goto still_pending;
	}
	sigdelset(&pending->signal, sync->info.si_signo);
	recalc_sigpending();
still_pending:
	list_del_init(&sync->list);
	*info = sync->info;
	__sigqueue_free(sync);
	return info->si_signo;
}

/*
 * Notes the stop consume of task: true when it completed a fresh group
 * stop and must tell the parent.
 */
bool task_participate_group_stop(struct task_struct *task)
{
	struct signal_struct *sig = task->signal;
	bool consume = task->jobctl & JOBCTL_STOP_CONSUME;

	WARN_ON_ONCE(!(task->jobctl & JOBCTL_STOP_PENDING));
	task_clear_jobctl_pending(task, JOBCTL_STOP_PENDING);
	if (!consume)
		return false;
	if (!WARN_ON_ONCE(sig->group_stop_count == 0))
		sig->group_stop_count--;
	if (!sig->group_stop_count && !(sig->flags & SIGNAL_STOP_STOPPED)) {
		WARN_ON_ONCE(sig->flags & SIGNAL_GROUP_EXIT);
		sig->flags = (sig->flags & ~SIGNAL_STOP_MASK) | SIGNAL_STOP_STOPPED;
		return true;
	}
	return false;
}

void notify_parent_cldstop_locked(struct task_struct *tsk, int why)
{
	Guard<spinlock_t> guard(&tasklist_lock);

	do_notify_parent_cldstop(tsk, false, why);
}

// The stopped state is set under pi_lock so that no wake-up is lost.
void set_special_state(unsigned int state)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&current->pi_lock, flags);
	WRITE_ONCE(current->__state, state);
	raw_spin_unlock_irqrestore(&current->pi_lock, flags);
}

/*
 * Joins or starts a group stop; siglock held. True after having slept
 * (siglock released), false with siglock still held.
 */
bool do_signal_stop(int signr)
{
	struct signal_struct *sig = current->signal;

	if (!(current->jobctl & JOBCTL_STOP_PENDING)) {
		unsigned long gstop = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME;
		struct task_struct *t;

		WARN_ON_ONCE(signr & ~(int)JOBCTL_STOP_SIGMASK);
		if (!(current->jobctl & JOBCTL_STOP_DEQUEUED) || (sig->flags & SIGNAL_GROUP_EXIT) ||
		    sig->group_exec_task)
			return false;
		// A stop already complete keeps the signal that made it.
		if (!(sig->flags & SIGNAL_STOP_STOPPED))
			sig->group_exit_code = signr;
		sig->group_stop_count = 0;
		if (task_set_jobctl_pending(current, (unsigned long)signr | gstop))
			sig->group_stop_count++;
		for_each_thread(current, t) {
			if (t == current || task_is_stopped_or_traced(t))
				continue;
			if (!task_set_jobctl_pending(t, (unsigned long)signr | gstop))
				continue;
			sig->group_stop_count++;
			// TODO: ptrace_trap_notify for a seized thread, with tracing.
			if (likely(!(t->ptrace & PT_SEIZED)))
				signal_wake_up(t, false);
		}
	}

	if (likely(!current->ptrace)) {
		int notify = 0;

		if (task_participate_group_stop(current))
			notify = CLD_STOPPED;
		current->jobctl |= JOBCTL_STOPPED;
		set_special_state(TASK_STATE_WAKEKILL | TASK_STATE_STOPPED);
		spin_unlock(&current->sighand->siglock);
		if (notify)
			notify_parent_cldstop_locked(current, notify);
		// TODO: cgroup_enter_frozen with the cgroup freezer.
		schedule();
		return true;
	}
	// A traced thread stops as a trap, reported to its tracer.
	task_set_jobctl_pending(current, JOBCTL_TRAP_STOP);
	return false;
}

/*
 * TODO: the job-control trap (ptrace_do_notify, ptrace_stop) comes with
 * process tracing; nothing is traced yet, so the trap only ends.
 */
void do_jobctl_trap(void)
{
	task_clear_jobctl_pending(current, JOBCTL_TRAP_MASK);
}

/*
 * TODO: the cgroup freezer; until it exists nothing asks for a freeze and
 * the bit is only dropped.
 */
void do_freezer_trap(void)
{
	current->jobctl &= ~JOBCTL_TRAP_FREEZE;
	spin_unlock(&current->sighand->siglock);
}

void print_fatal_signal(int signr)
{
	pr_info("potentially unexpected fatal signal %d.\n", signr);
	show_regs(task_pt_regs(current));
}

// Hands the shared signals in which to threads that do not block them.
void retarget_shared_pending(struct task_struct *tsk, sigset_t *which)
{
	sigset_t retarget;
	struct task_struct *t;

	sigandsets(&retarget, &tsk->signal->shared_pending.signal, which);
	if (sigisemptyset(&retarget))
		return;
	for_each_thread(tsk, t) {
		if (t == tsk || (t->flags & TASKF_EXITING))
			continue;
		if (!((retarget.sig[0] & ~t->blocked.sig[0]) | (retarget.sig[1] & ~t->blocked.sig[1])))
			continue;
		// What t does not block it can take; the rest goes on.
		sigandsets(&retarget, &retarget, &t->blocked);
		if (!(READ_ONCE(t->thread_info.flags) & _TIF_SIGPENDING))
			signal_wake_up(t, false);
		if (sigisemptyset(&retarget))
			break;
	}
}

inline bool sigsetequal(const sigset_t *a, const sigset_t *b)
{
	return a->sig[0] == b->sig[0] && a->sig[1] == b->sig[1];
}

inline void sigdelset_unblockable(sigset_t *set)
{
	sigdelsetmask(set, sigmask(SIGKILL) | sigmask(SIGSTOP));
}

} // namespace

extern "C" {

int next_signal(struct sigpending *pending, sigset_t *mask)
{
	u32 x = pending->signal.sig[0] & ~mask->sig[0];

	if (x) {
		// Synchronous signals first: the program cannot go on without them.
		if (x & SYNCHRONOUS_MASK)
			x &= SYNCHRONOUS_MASK;
		return __builtin_ctz(x) + 1;
	}
	x = pending->signal.sig[1] & ~mask->sig[1];
	if (x)
		return __builtin_ctz(x) + 33;
	return 0;
}

/*
 * TODO: POSIX timers' re-arm on dequeue (posixtimer_rearm) comes with the
 * timers' signal delivery; until then no queued record asks for it.
 */
__attribute__((weak)) void posixtimer_rearm(struct kernel_siginfo *info) {}

int dequeue_signal(struct task_struct *tsk, sigset_t *mask, kernel_siginfo_t *info, enum pid_type *type)
{
	bool resched_timer = false;
	int signr;

	*type = PIDTYPE_PID;
	signr = __dequeue_signal(&tsk->pending, mask, info, &resched_timer);
	if (!signr) {
		*type = PIDTYPE_TGID;
		signr = __dequeue_signal(&tsk->signal->shared_pending, mask, info, &resched_timer);
		// Periodic real timers are re-armed when their signal is taken.
		if (unlikely(signr == SIGALRM)) {
			struct hrtimer *tmr = &tsk->signal->real_timer;

			if (!hrtimer_is_queued(tmr) && tsk->signal->it_real_incr != 0) {
				hrtimer_forward(tmr, hrtimer_cb_get_time(tmr), tsk->signal->it_real_incr);
				hrtimer_start_expires(tmr, HRTIMER_MODE_ABS);
			}
		}
	}
	recalc_sigpending();
	if (!signr)
		return 0;
	if (unlikely(sig_kernel_stop(signr)))
		current->jobctl |= JOBCTL_STOP_DEQUEUED;
	if (resched_timer) {
		// Timer locks are never taken inside siglock.
		spin_unlock(&tsk->sighand->siglock);
		posixtimer_rearm(info);
		spin_lock(&tsk->sighand->siglock);
		info->si_sys_private = 0;
	}
	return signr;
}

bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	BUG_ON(mask & ~(JOBCTL_PENDING_MASK | JOBCTL_STOP_CONSUME | JOBCTL_STOP_SIGMASK | JOBCTL_TRAPPING));
	BUG_ON((mask & JOBCTL_TRAPPING) && !(mask & JOBCTL_PENDING_MASK));
	if (unlikely(fatal_signal_pending(task) || (task->flags & TASKF_EXITING)))
		return false;
	if (mask & JOBCTL_STOP_SIGMASK)
		task->jobctl &= ~JOBCTL_STOP_SIGMASK;
	task->jobctl |= mask;
	return true;
}

void task_clear_jobctl_trapping(struct task_struct *task)
{
	if (unlikely(task->jobctl & JOBCTL_TRAPPING)) {
		task->jobctl &= ~JOBCTL_TRAPPING;
		smp_mb();
		wake_up_bit(&task->jobctl, 21);
	}
}

void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	BUG_ON(mask & ~JOBCTL_PENDING_MASK);
	if (mask & JOBCTL_STOP_PENDING)
		mask |= JOBCTL_STOP_CONSUME | JOBCTL_STOP_DEQUEUED;
	task->jobctl &= ~mask;
	if (!(task->jobctl & JOBCTL_PENDING_MASK))
		task_clear_jobctl_trapping(task);
}

void task_join_group_stop(struct task_struct *task)
{
	unsigned long mask = current->jobctl & JOBCTL_STOP_SIGMASK;
	struct signal_struct *sig = current->signal;

	if (sig->group_stop_count) {
		sig->group_stop_count++;
		mask |= JOBCTL_STOP_CONSUME;
	} else if (!(sig->flags & SIGNAL_STOP_STOPPED)) {
		return;
	}
	// A new thread of a stopping or stopped group stops too.
	task_set_jobctl_pending(task, mask | JOBCTL_STOP_PENDING);
}

void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why)
{
	struct kernel_siginfo info;
	struct task_struct *parent;
	struct sighand_struct *sighand;
	u64 utime, stime;

	if (for_ptracer) {
		parent = tsk->parent;
	} else {
		tsk = tsk->group_leader;
		parent = tsk->real_parent;
	}
	clear_siginfo(&info);
	info.si_signo = SIGCHLD;
	info.si_errno = 0;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(parent));
	info.si_uid = uid_in_ns(task_user_ns(parent), task_uid(tsk));
	rcu_read_unlock();
	task_cputime(tsk, &utime, &stime);
	info._sifields._sigchld._utime = (s32)nsec_to_clock_t(utime);
	info._sifields._sigchld._stime = (s32)nsec_to_clock_t(stime);
	info.si_code = why;
	switch (why) {
	case CLD_CONTINUED:
		info.si_status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.si_status = tsk->signal->group_exit_code & 0x7f;
		break;
	case CLD_TRAPPED:
		info.si_status = tsk->exit_code & 0x7f;
		break;
	default:
		BUG();
	}

	sighand = parent->sighand;
	// A parent past its exit has handed its children on already.
	if (WARN_ON_ONCE(!sighand))
		return;
	Guard<spinlock_t> guard(&sighand->siglock);
	if (sighand->action[SIGCHLD - 1].sa.sa_handler != SIG_IGN &&
	    !(sighand->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDSTOP))
		(void)send_signal_locked(SIGCHLD, &info, parent, PIDTYPE_TGID);
	// A waiting parent looks again whether or not it was signalled.
	__wake_up_parent(tsk, parent);
}

void exit_signals(struct task_struct *tsk)
{
	int group_stop = 0;
	sigset_t unblocked;

	// TODO: the cgroup thread-group change section, with cgroups.
	if (thread_group_empty(tsk) || (tsk->signal->flags & SIGNAL_GROUP_EXIT)) {
		tsk->flags |= TASKF_EXITING;
		return;
	}
	spin_lock(&tsk->sighand->siglock);
	// From now on complete_signal and do_signal_stop pass this thread by.
	tsk->flags |= TASKF_EXITING;
	if (READ_ONCE(tsk->thread_info.flags) & _TIF_SIGPENDING) {
		unblocked.sig[0] = ~tsk->blocked.sig[0];
		unblocked.sig[1] = ~tsk->blocked.sig[1];
		retarget_shared_pending(tsk, &unblocked);
		if ((tsk->jobctl & JOBCTL_STOP_PENDING) && task_participate_group_stop(tsk))
			group_stop = CLD_STOPPED;
	}
	spin_unlock(&tsk->sighand->siglock);
	// The last thread to stop may be one that exits.
	if (unlikely(group_stop))
		notify_parent_cldstop_locked(tsk, group_stop);
}

bool get_signal(struct ksignal *ksig)
{
	struct sighand_struct *sighand = current->sighand;
	struct signal_struct *signal = current->signal;
	int signr;

	clear_tsk_thread_flag(current, TIF_NOTIFY_SIGNAL);
	if (unlikely(READ_ONCE(current->task_works)))
		task_work_run();
	if (!(READ_ONCE(current->thread_info.flags) & _TIF_SIGPENDING))
		return false;
	// TODO: uprobe_deny_signal and try_to_freeze, with user probes and the freezer.

relock:
	spin_lock(&sighand->siglock);
	// The parent learns of a continue, or of a stop a continue cut short.
	if (unlikely(signal->flags & SIGNAL_CLD_MASK)) {
		int why = (signal->flags & SIGNAL_CLD_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;

		signal->flags &= ~SIGNAL_CLD_MASK;
		spin_unlock(&sighand->siglock);
		// TODO: the traced group leader's tracer is told too, with tracing.
		notify_parent_cldstop_locked(current, why);
		goto relock;
	}

	for (;;) {
		struct k_sigaction *ka;
		enum pid_type type;

		if ((signal->flags & SIGNAL_GROUP_EXIT) || signal->group_exec_task) {
			signr = SIGKILL;
			clear_siginfo(&ksig->info);
			ksig->info.si_signo = signr;
			sigdelset(&current->pending.signal, SIGKILL);
			recalc_sigpending();
			goto fatal;
		}
		if (unlikely(current->jobctl & JOBCTL_STOP_PENDING) && do_signal_stop(0))
			goto relock;
		if (unlikely(current->jobctl & (JOBCTL_TRAP_MASK | JOBCTL_TRAP_FREEZE))) {
			if (current->jobctl & JOBCTL_TRAP_MASK) {
				do_jobctl_trap();
				spin_unlock(&sighand->siglock);
			} else {
				do_freezer_trap();
			}
			goto relock;
		}

		type = PIDTYPE_PID;
		signr = dequeue_synchronous_signal(&ksig->info);
		if (!signr)
			signr = dequeue_signal(current, &current->blocked, &ksig->info, &type);
		if (!signr)
			break;
		// TODO: a tracer's interception (ptrace_stop), with process tracing.

		ka = &sighand->action[signr - 1];
		if (ka->sa.sa_handler == SIG_IGN)
			continue;
		if (ka->sa.sa_handler != SIG_DFL) {
			ksig->ka = *ka;
			if (ka->sa.sa_flags & SA_RESETHAND)
				ka->sa.sa_handler = SIG_DFL;
			break;
		}

		if (sig_kernel_ignore(signr))
			continue;
		// Init drops what the kernel or an ancestor namespace did not send.
		if (unlikely(signal->flags & SIGNAL_UNKILLABLE) && !sig_kernel_only(signr))
			continue;
		if (sig_kernel_stop(signr)) {
			if (signr != SIGSTOP) {
				// tasklist_lock comes before siglock: ask with it released.
				spin_unlock(&sighand->siglock);
				if (is_current_pgrp_orphaned())
					goto relock;
				spin_lock(&sighand->siglock);
			}
			if (likely(do_signal_stop(ksig->info.si_signo)))
				goto relock;
			continue;
		}

	fatal:
		spin_unlock(&sighand->siglock);
		// TODO: cgroup_leave_frozen, with the cgroup freezer.
		current->flags |= TASKF_SIGNALED;
		if (sig_kernel_coredump(signr)) {
			if (print_fatal_signals)
				print_fatal_signal(ksig->info.si_signo);
			// TODO: proc_coredump_connector, with the process-event connector.
			do_coredump(&ksig->info);
		}
		// An I/O worker ends by itself.
		if (current->flags & TASKF_IO_WORKER)
			goto out;
		do_group_exit(ksig->info.si_signo);
	}
	spin_unlock(&sighand->siglock);
out:
	ksig->sig = signr;
	return ksig->sig > 0;
}

void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset)
{
	// Shared signals this thread now blocks go to the others.
	if ((READ_ONCE(tsk->thread_info.flags) & _TIF_SIGPENDING) && !thread_group_empty(tsk)) {
		sigset_t newblocked;

		sigandnsets(&newblocked, newset, &current->blocked);
		retarget_shared_pending(tsk, &newblocked);
	}
	tsk->blocked = *newset;
	recalc_sigpending();
}

void __set_current_blocked(const sigset_t *newset)
{
	struct task_struct *tsk = current;

	// The owner reads its mask without the lock.
	if (sigsetequal(&tsk->blocked, newset))
		return;
	Guard<spinlock_t> guard(&tsk->sighand->siglock);
	__set_task_blocked(tsk, newset);
}

void set_current_blocked(sigset_t *newset)
{
	sigdelset_unblockable(newset);
	__set_current_blocked(newset);
}

void signal_setup_done(int failed, struct ksignal *ksig, int stepping)
{
	sigset_t blocked;

	if (failed) {
		force_sigsegv(ksig->sig);
		return;
	}
	// The saved mask is in the frame now and comes back through sigreturn.
	clear_tsk_thread_flag(current, TIF_RESTORE_SIGMASK);
	sigorsets(&blocked, &current->blocked, &ksig->ka.sa.sa_mask);
	if (!(ksig->ka.sa.sa_flags & SA_NODEFER))
		sigaddset(&blocked, ksig->sig);
	set_current_blocked(&blocked);
	if (current->sas_ss_flags & SS_AUTODISARM) {
		current->sas_ss_sp = 0;
		current->sas_ss_size = 0;
		current->sas_ss_flags = SS_DISABLE;
	}
	// TODO: ptrace_notify(SIGTRAP) when stepping, with process tracing.
	(void)stepping;
}
}

/*
 * The signal system calls: sending, actions, masks, pending sets, waiting
 * and the alternate stack.
 */
namespace {

inline void sigdelset_kill_stop(sigset_t *set)
{
	sigdelsetmask(set, sigmask(SIGKILL) | sigmask(SIGSTOP));
}

// The record of kill and of pidfd_send_signal without one of its own.
void prepare_kill_siginfo(int sig, struct kernel_siginfo *info)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_errno = 0;
	info->si_code = SI_USER;
	info->si_pid = task_tgid_vnr(current);
	info->si_uid = uid_in_ns(current_user_ns(), current_uid());
}

void prepare_tkill_siginfo(int sig, struct kernel_siginfo *info)
{
	prepare_kill_siginfo(sig, info);
	info->si_code = SI_TKILL;
}

// Records that would pass for the kernel's, kill's or tkill's.
inline bool impersonates(const struct kernel_siginfo *info)
{
	return info->si_code >= 0 || info->si_code == SI_TKILL;
}

int kill_something_info(int sig, struct kernel_siginfo *info, pid_t pid)
{
	int ret;

	if (pid > 0) {
		rcu_read_lock();
		struct pid *p = find_vpid(pid);
		ret = p ? kill_pid_info(sig, info, p) : -ESRCH;
		rcu_read_unlock();
		return ret;
	}
	// The most negative pid has no group to name.
	if (pid == INT_MIN)
		return -ESRCH;

	Guard<spinlock_t> guard(&tasklist_lock);
	if (pid != -1) {
		struct pid *pgrp = pid ? find_vpid(-pid) : current->signal->pids[PIDTYPE_PGID];

		return pgrp ? __kill_pgrp_info(sig, info, pgrp) : -ESRCH;
	}

	int retval = 0, count = 0, refused = 0;
	struct task_struct *p;
	struct pid_namespace *ns = task_active_pid_ns(current);

	// Every visible process but init and the caller's own.
	list_for_each_entry(p, &init_task.tasks, tasks) {
		if (task_pid_nr_ns(p, ns) <= 1 || p->tgid == current->tgid)
			continue;
		int err = group_send_sig_info(sig, info, p, (enum pid_type)PIDTYPE_MAX);

		count++;
		if (err == -EPERM)
			refused++;
		else
			retval = err;
	}
	if (!count)
		return -ESRCH;
	// Refused by every target is no success.
	return refused == count ? -EPERM : retval;
}

int do_send_specific(pid_t tgid, pid_t pid, int sig, struct kernel_siginfo *info)
{
	struct task_struct *p;
	int error = -ESRCH;

	rcu_read_lock();
	p = find_task_by_vpid(pid);
	if (p && (tgid <= 0 || task_tgid_vnr(p) == tgid)) {
		error = check_kill_permission(sig, info, p);
		if (!error && sig) {
			error = do_send_sig_info(sig, info, p, PIDTYPE_PID);
			// The thread lost its handler table meanwhile: it is dying anyway.
			if (unlikely(error == -ESRCH))
				error = 0;
		}
	}
	rcu_read_unlock();
	return error;
}

int do_tkill(pid_t tgid, pid_t pid, int sig)
{
	struct kernel_siginfo info;

	prepare_tkill_siginfo(sig, &info);
	return do_send_specific(tgid, pid, sig, &info);
}

bool on_sig_stack(unsigned long sp)
{
	struct task_struct *t = current;

	// An auto-disarming stack may be left and re-entered by a nested handler.
	if (t->sas_ss_flags & SS_AUTODISARM)
		return false;
	return sp > t->sas_ss_sp && sp - t->sas_ss_sp <= t->sas_ss_size;
}

int sas_ss_flags(unsigned long sp)
{
	if (!current->sas_ss_size)
		return SS_DISABLE;
	return on_sig_stack(sp) ? SS_ONSTACK : 0;
}

// The state is set before the check: a wake-up in between is kept.
void sleep_until_signal(void)
{
	for (;;) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (signal_pending(current))
			break;
		schedule();
	}
	__set_current_state(TASK_STATE_RUNNING);
}

} // namespace

extern "C" {

int do_sigaltstack(const struct user_stack *ss, struct user_stack *oss, unsigned long sp, size_t min_ss_size)
{
	struct task_struct *t = current;

	if (oss) {
		memset(oss, 0, sizeof(*oss));
		oss->ss_sp = (u32)t->sas_ss_sp;
		oss->ss_size = (u32)t->sas_ss_size;
		oss->ss_flags = (int)((unsigned int)sas_ss_flags(sp) | (t->sas_ss_flags & SS_AUTODISARM));
	}
	if (ss) {
		unsigned long ss_sp = ss->ss_sp;
		size_t ss_size = ss->ss_size;
		unsigned int ss_flags = (unsigned int)ss->ss_flags;
		unsigned int ss_mode = ss_flags & ~SS_AUTODISARM;

		if (unlikely(on_sig_stack(sp)))
			return -EPERM;
		if (ss_mode != SS_DISABLE && ss_mode != SS_ONSTACK && ss_mode != 0)
			return -EINVAL;
		if (t->sas_ss_sp == ss_sp && t->sas_ss_size == ss_size && t->sas_ss_flags == ss_flags)
			return 0;
		if (ss_mode == SS_DISABLE) {
			ss_size = 0;
			ss_sp = 0;
		} else if (unlikely(ss_size < min_ss_size)) {
			return -ENOMEM;
		}
		t->sas_ss_sp = ss_sp;
		t->sas_ss_size = ss_size;
		t->sas_ss_flags = ss_flags;
	}
	return 0;
}

int restore_altstack(const void __user *uss)
{
	struct user_stack new_ss;

	if (copy_from_user(&new_ss, uss, sizeof(new_ss)))
		return -EFAULT;
	(void)do_sigaltstack(&new_ss, nullptr, current_user_stack_pointer(), MINSIGSTKSZ);
	return 0;
}

int __save_altstack(void __user *uss, unsigned long sp)
{
	struct task_struct *t = current;
	struct user_stack st = { (u32)t->sas_ss_sp, (int)t->sas_ss_flags, (u32)t->sas_ss_size };

	(void)sp;
	return copy_to_user(uss, &st, sizeof(st)) ? -EFAULT : 0;
}

void kernel_sigaction(int sig, void __user *action)
{
	Guard<spinlock_t> guard(&current->sighand->siglock);

	current->sighand->action[sig - 1].sa.sa_handler = action;
	if (action == SIG_IGN) {
		sigset_t mask;

		sigemptyset(&mask);
		sigaddset(&mask, sig);
		flush_sigqueue_mask(&mask, &current->signal->shared_pending);
		flush_sigqueue_mask(&mask, &current->pending);
		recalc_sigpending();
	}
}

// Nothing to adapt on this architecture.
void sigaction_compat_abi(struct k_sigaction *act, struct k_sigaction *oact) {}

int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact)
{
	struct task_struct *p = current, *t;
	struct k_sigaction *k;
	sigset_t mask;

	if (!valid_signal((unsigned long)sig) || sig < 1 || (act && sig_kernel_only(sig)))
		return -EINVAL;
	k = &p->sighand->action[sig - 1];
	Guard<spinlock_t> guard(&p->sighand->siglock);
	if (k->sa.sa_flags & SA_IMMUTABLE)
		return -EINVAL;
	if (oact)
		*oact = *k;
	// Flags user space cannot set never go in nor come back.
	if (act)
		act->sa.sa_flags &= UAPI_SA_FLAGS;
	if (oact)
		oact->sa.sa_flags &= UAPI_SA_FLAGS;
	sigaction_compat_abi(act, oact);

	if (act) {
		sigdelset_kill_stop(&act->sa.sa_mask);
		*k = *act;
		// A newly ignored signal goes from every queue, blocked or not.
		if (sig_handler_ignored(k->sa.sa_handler, sig)) {
			sigemptyset(&mask);
			sigaddset(&mask, sig);
			flush_sigqueue_mask(&mask, &p->signal->shared_pending);
			for_each_thread(p, t)
				flush_sigqueue_mask(&mask, &t->pending);
		}
	}
	return 0;
}

int sigprocmask(int how, sigset_t *set, sigset_t *oldset)
{
	struct task_struct *tsk = current;
	sigset_t newset;

	if (oldset)
		*oldset = tsk->blocked;
	switch (how) {
	case SIG_BLOCK:
		sigorsets(&newset, &tsk->blocked, set);
		break;
	case SIG_UNBLOCK:
		sigandnsets(&newset, &tsk->blocked, set);
		break;
	case SIG_SETMASK:
		newset = *set;
		break;
	default:
		return -EINVAL;
	}
	__set_current_blocked(&newset);
	return 0;
}

int set_user_sigmask(const sigset_t __user *umask, size_t sigsetsize)
{
	sigset_t kmask;

	if (!umask)
		return 0;
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&kmask, umask, sizeof(sigset_t)))
		return -EFAULT;
	set_tsk_thread_flag(current, TIF_RESTORE_SIGMASK);
	current->saved_sigmask = current->blocked;
	set_current_blocked(&kmask);
	return 0;
}

void do_sigpending(sigset_t *set)
{
	Guard<spinlock_t> guard(&current->sighand->siglock);

	sigorsets(set, &current->pending.signal, &current->signal->shared_pending.signal);
	// Only blocked pending signals are reported.
	sigandsets(set, &current->blocked, set);
}

int sigsuspend(sigset_t *set)
{
	current->saved_sigmask = current->blocked;
	set_current_blocked(set);
	sleep_until_signal();
	set_tsk_thread_flag(current, TIF_RESTORE_SIGMASK);
	return -ERESTARTNOHAND;
}

int do_sigtimedwait(const sigset_t *which, kernel_siginfo_t *info, const struct timespec64 *ts)
{
	ktime_t *to = nullptr, timeout = KTIME_MAX;
	struct task_struct *tsk = current;
	sigset_t mask = *which;
	enum pid_type type;
	int sig, ret = 0;

	if (ts) {
		if (!timespec64_valid(ts))
			return -EINVAL;
		timeout = timespec64_to_ktime(*ts);
		to = &timeout;
	}
	// The signals not waited for.
	sigdelset_kill_stop(&mask);
	mask.sig[0] = ~mask.sig[0];
	mask.sig[1] = ~mask.sig[1];

	spin_lock(&tsk->sighand->siglock);
	sig = dequeue_signal(tsk, &mask, info, &type);
	if (!sig && timeout) {
		// Unblocked for the wait, so that their arrival wakes the thread.
		tsk->real_blocked = tsk->blocked;
		sigandsets(&tsk->blocked, &tsk->blocked, &mask);
		recalc_sigpending();
		spin_unlock(&tsk->sighand->siglock);

		__set_current_state(TASK_STATE_INTERRUPTIBLE | TASK_STATE_FREEZABLE);
		ret = schedule_hrtimeout_range(to, tsk->timer_slack_ns, HRTIMER_MODE_REL);
		spin_lock(&tsk->sighand->siglock);
		__set_task_blocked(tsk, &tsk->real_blocked);
		sigemptyset(&tsk->real_blocked);
		sig = dequeue_signal(tsk, &mask, info, &type);
	}
	spin_unlock(&tsk->sighand->siglock);
	if (sig)
		return sig;
	return ret ? -EINTR : -EAGAIN;
}

long sys_restart_syscall(void)
{
	struct restart_block *restart = &current->restart_block;

	// A task that never set one refuses the restart.
	return restart->fn ? restart->fn(restart) : do_no_restart_syscall(restart);
}

long do_no_restart_syscall(struct restart_block *parm)
{
	return -EINTR;
}

long sys_kill(pid_t pid, int sig)
{
	struct kernel_siginfo info;

	prepare_kill_siginfo(sig, &info);
	return kill_something_info(sig, &info, pid);
}

long sys_tkill(pid_t pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	return do_tkill(0, pid, sig);
}

long sys_tgkill(pid_t tgid, pid_t pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return do_tkill(tgid, pid, sig);
}

long sys_rt_sigqueueinfo(pid_t pid, int sig, siginfo_t __user *uinfo)
{
	struct kernel_siginfo info;
	int ret = __copy_siginfo_from_user(sig, &info, uinfo);

	if (unlikely(ret))
		return ret;
	if (impersonates(&info) && task_pid_vnr(current) != pid)
		return -EPERM;
	rcu_read_lock();
	struct pid *p = find_vpid(pid);
	ret = p ? kill_pid_info(sig, &info, p) : -ESRCH;
	rcu_read_unlock();
	return ret;
}

long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, siginfo_t __user *uinfo)
{
	struct kernel_siginfo info;
	int ret = __copy_siginfo_from_user(sig, &info, uinfo);

	if (unlikely(ret))
		return ret;
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	if (impersonates(&info) && task_pid_vnr(current) != pid)
		return -EPERM;
	return do_send_specific(tgid, pid, sig, &info);
}

long sys_pidfd_send_signal(int pidfd, int sig, siginfo_t __user *uinfo, unsigned int flags)
{
	struct kernel_siginfo info;
	struct pid *pid;
	int ret;

	if (flags)
		return -EINVAL;
	struct fd f = fdget((unsigned int)pidfd);
	if (!f.file)
		return -EBADF;
	pid = pidfd_pid(f.file);
	if (IS_ERR(pid))
		pid = tgid_pidfd_to_pid(f.file);
	if (IS_ERR(pid)) {
		ret = (int)PTR_ERR(pid);
		goto err;
	}
	// The pid must be in the caller's namespace or one below it.
	{
		struct pid_namespace *active = task_active_pid_ns(current), *ns = ns_of_pid(pid);

		while (ns && ns != active)
			ns = ns->parent;
		ret = -EINVAL;
		if (!ns)
			goto err;
	}
	if (uinfo) {
		ret = copy_siginfo_from_user(&info, uinfo);
		if (unlikely(ret))
			goto err;
		ret = -EINVAL;
		if (unlikely(sig != info.si_signo))
			goto err;
		ret = -EPERM;
		if (task_pid(current) != pid && impersonates(&info))
			goto err;
	} else {
		prepare_kill_siginfo(sig, &info);
	}
	ret = kill_pid_info(sig, &info, pid);
err:
	fdput(f);
	return ret;
}

long sys_rt_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact, size_t sigsetsize)
{
	struct k_sigaction new_sa, old_sa;
	int ret;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (act && copy_from_user(&new_sa.sa, act, sizeof(new_sa.sa)))
		return -EFAULT;
	ret = do_sigaction(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr);
	if (ret)
		return ret;
	if (oact && copy_to_user(oact, &old_sa.sa, sizeof(old_sa.sa)))
		return -EFAULT;
	return 0;
}

long sys_sigaction(int sig, const struct old_sigaction __user *act, struct old_sigaction __user *oact)
{
	struct k_sigaction new_ka, old_ka;
	struct old_sigaction o;
	int ret;

	if (act) {
		if (copy_from_user(&o, act, sizeof(o)))
			return -EFAULT;
		memset(&new_ka, 0, sizeof(new_ka));
		new_ka.sa.sa_handler = (void __user *)(unsigned long)o.sa_handler;
		new_ka.sa.sa_restorer = (void __user *)(unsigned long)o.sa_restorer;
		new_ka.sa.sa_flags = o.sa_flags;
		new_ka.sa.sa_mask.sig[0] = o.sa_mask;
		new_ka.sa.sa_mask.sig[1] = 0;
	}
	ret = do_sigaction(sig, act ? &new_ka : nullptr, oact ? &old_ka : nullptr);
	if (!ret && oact) {
		o.sa_handler = (u32)(unsigned long)old_ka.sa.sa_handler;
		o.sa_restorer = (u32)(unsigned long)old_ka.sa.sa_restorer;
		o.sa_flags = (u32)old_ka.sa.sa_flags;
		o.sa_mask = old_ka.sa.sa_mask.sig[0];
		if (copy_to_user(oact, &o, sizeof(o)))
			return -EFAULT;
	}
	return ret;
}

long sys_rt_sigprocmask(int how, sigset_t __user *nset, sigset_t __user *oset, size_t sigsetsize)
{
	sigset_t old_set, new_set;
	int error;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	old_set = current->blocked;
	if (nset) {
		if (copy_from_user(&new_set, nset, sizeof(sigset_t)))
			return -EFAULT;
		sigdelset_kill_stop(&new_set);
		error = sigprocmask(how, &new_set, nullptr);
		if (error)
			return error;
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(sigset_t)))
		return -EFAULT;
	return 0;
}

long sys_sigprocmask(int how, u32 __user *nset, u32 __user *oset)
{
	u32 old_set = current->blocked.sig[0];
	sigset_t new_blocked;

	if (nset) {
		u32 new_set;

		if (copy_from_user(&new_set, nset, sizeof(new_set)))
			return -EFAULT;
		new_blocked = current->blocked;
		switch (how) {
		case SIG_BLOCK:
			sigaddsetmask(&new_blocked, new_set);
			break;
		case SIG_UNBLOCK:
			sigdelsetmask(&new_blocked, new_set);
			break;
		case SIG_SETMASK:
			new_blocked.sig[0] = new_set;
			break;
		default:
			return -EINVAL;
		}
		set_current_blocked(&new_blocked);
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(old_set)))
		return -EFAULT;
	return 0;
}

long sys_rt_sigpending(sigset_t __user *uset, size_t sigsetsize)
{
	sigset_t set;

	if (sigsetsize > sizeof(set))
		return -EINVAL;
	do_sigpending(&set);
	if (copy_to_user(uset, &set, sigsetsize))
		return -EFAULT;
	return 0;
}

long sys_sigpending(u32 __user *uset)
{
	sigset_t set;

	do_sigpending(&set);
	if (copy_to_user(uset, &set.sig[0], sizeof(u32)))
		return -EFAULT;
	return 0;
}

long sys_rt_sigsuspend(sigset_t __user *unewset, size_t sigsetsize)
{
	sigset_t newset;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&newset, unewset, sizeof(newset)))
		return -EFAULT;
	return sigsuspend(&newset);
}

long sys_sigsuspend(int unused1, int unused2, u32 mask)
{
	sigset_t blocked = { { mask, 0 } };

	return sigsuspend(&blocked);
}

long sys_pause(void)
{
	sleep_until_signal();
	return -ERESTARTNOHAND;
}

namespace {
long rt_sigtimedwait_common(const sigset_t __user *uthese, siginfo_t __user *uinfo, const struct timespec64 *ts,
			    size_t sigsetsize)
{
	sigset_t these;
	kernel_siginfo_t info;
	int ret;

	if (copy_from_user(&these, uthese, sizeof(these)))
		return -EFAULT;
	ret = do_sigtimedwait(&these, &info, ts);
	if (ret > 0 && uinfo && copy_siginfo_to_user(uinfo, &info)) {
		// The record cannot be stored: the signal goes back rather than be lost.
		Guard<spinlock_t> guard(&current->sighand->siglock);
		(void)send_signal_locked(ret, &info, current, PIDTYPE_PID);
		return -EFAULT;
	}
	return ret;
}
} // namespace

long sys_rt_sigtimedwait(const sigset_t __user *uthese, siginfo_t __user *uinfo,
			 const struct __kernel_timespec __user *uts, size_t sigsetsize)
{
	struct timespec64 ts;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (uts && get_timespec64(&ts, uts))
		return -EFAULT;
	return rt_sigtimedwait_common(uthese, uinfo, uts ? &ts : nullptr, sigsetsize);
}

long sys_rt_sigtimedwait_time32(const sigset_t __user *uthese, siginfo_t __user *uinfo, const void __user *uts,
				size_t sigsetsize)
{
	struct timespec64 ts;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (uts && get_old_timespec32(&ts, uts))
		return -EFAULT;
	return rt_sigtimedwait_common(uthese, uinfo, uts ? &ts : nullptr, sigsetsize);
}

long sys_sigaltstack(const struct user_stack __user *uss, struct user_stack __user *uoss)
{
	struct user_stack new_ss, old_ss;
	int err;

	if (uss && copy_from_user(&new_ss, uss, sizeof(new_ss)))
		return -EFAULT;
	err = do_sigaltstack(uss ? &new_ss : nullptr, uoss ? &old_ss : nullptr, current_user_stack_pointer(),
			     MINSIGSTKSZ);
	if (!err && uoss && copy_to_user(uoss, &old_ss, sizeof(old_ss)))
		err = -EFAULT;
	return err;
}
}

