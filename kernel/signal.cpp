/*
 * Signal state and sending: the pending sets and their queued records,
 * information layouts, the pending-signal accounting, and the send path
 * from the permission check to the wake-up of a receiver.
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

/*
 * Stand-ins until delivery and job control: the pending flag follows the
 * pending sets against the mask; nothing is traced.
 */
bool recalc_sigpending_tsk(struct task_struct *t)
{
	sigset_t pend;

	sigorsets(&pend, &t->pending.signal, &t->signal->shared_pending.signal);
	sigandnsets(&pend, &pend, &t->blocked);
	if ((t->jobctl & JOBCTL_PENDING_MASK) || !sigisemptyset(&pend)) {
		set_tsk_thread_flag(t, TIF_SIGPENDING);
		return true;
	}
	return false;
}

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
 * TODO: signal delivery with job control and handlers. Until it exists
 * task work runs, then each pending unblocked signal is taken: a fatal
 * default action ends the process, anything else is dropped, so the
 * return path never spins on a set pending flag.
 */
bool get_signal(struct ksignal *ksig)
{
	struct task_struct *t = current;
	struct sighand_struct *sighand = t->sighand;

	clear_tsk_thread_flag(t, TIF_NOTIFY_SIGNAL);
	if (READ_ONCE(t->task_works))
		task_work_run();
	ksig->sig = 0;
	spin_lock_irq(&sighand->siglock);
	for (;;) {
		int signr = 0;

		if ((t->signal->flags & SIGNAL_GROUP_EXIT) || t->signal->group_exec_task) {
			signr = SIGKILL;
			sigdelset(&t->pending.signal, SIGKILL);
		} else {
			struct sigpending *queues[2] = { &t->pending, &t->signal->shared_pending };
			for (struct sigpending *q : queues) {
				sigset_t pend;
				sigandnsets(&pend, &q->signal, &t->blocked);
				for (int sig = 1; sig <= _NSIG && !signr; sig++) {
					if (sigismember(&pend, sig))
						signr = sig;
				}
				if (signr) {
					sigset_t one = {};
					sigaddset(&one, signr);
					flush_sigqueue_mask(&one, q);
					break;
				}
			}
		}
		recalc_sigpending();
		if (!signr)
			break;
		if (signr != SIGKILL && (sighand->action[signr - 1].sa.sa_handler != SIG_DFL || sig_kernel_ignore(signr) ||
					 sig_kernel_stop(signr) ||
					 ((t->signal->flags & SIGNAL_UNKILLABLE) && !sig_kernel_only(signr))))
			continue;
		spin_unlock_irq(&sighand->siglock);
		t->flags |= TASKF_SIGNALED;
		// TODO: do_coredump with core dumps.
		do_group_exit(signr);
	}
	spin_unlock_irq(&sighand->siglock);
	return false;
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

extern "C" long do_no_restart_syscall(struct restart_block *parm) { return -EINTR; }

// Re-entered after a signal when the call returned -ERESTART_RESTARTBLOCK.
extern "C" long sys_restart_syscall(void)
{
	struct restart_block *restart = &current->restart_block;

	return restart->fn ? restart->fn(restart) : -EINTR;
}

/*
 * TODO: the signal core's masks and alternate stacks (recalculation of
 * pending signals, stop handling, tracer notification). What the
 * architecture's frame code needs is below in its simplest form.
 */
extern "C" void set_current_blocked(sigset_t *newset)
{
	// SIGKILL and SIGSTOP are never blocked.
	newset->sig[0] &= ~((1u << (SIGKILL - 1)) | (1u << (SIGSTOP - 1)));
	current->blocked = *newset;
}

namespace {
struct user_stack_t {
	u32 ss_sp;
	int ss_flags;
	u32 ss_size;
};

bool on_sig_stack(unsigned long sp)
{
	return sp - current->sas_ss_sp < current->sas_ss_size;
}
} // namespace

extern "C" int __save_altstack(void __user *uss, unsigned long sp)
{
	struct task_struct *t = current;
	user_stack_t st = { (u32)t->sas_ss_sp, (int)t->sas_ss_flags, (u32)t->sas_ss_size };

	if (t->sas_ss_size == 0)
		st.ss_flags = SS_DISABLE;
	else if (on_sig_stack(sp))
		st.ss_flags |= SS_ONSTACK;
	if (copy_to_user(uss, &st, sizeof(st)))
		return -EFAULT;
	if (t->sas_ss_flags & SS_AUTODISARM) {
		t->sas_ss_sp = 0;
		t->sas_ss_size = 0;
	}
	return 0;
}

extern "C" int restore_altstack(const void __user *uss)
{
	user_stack_t st;

	if (copy_from_user(&st, uss, sizeof(st)))
		return -EFAULT;
	// Changing the stack while running on it is refused, silently here.
	if (on_sig_stack(current_user_stack_pointer()))
		return 0;
	if (st.ss_flags & SS_DISABLE) {
		current->sas_ss_sp = 0;
		current->sas_ss_size = 0;
	} else {
		current->sas_ss_sp = st.ss_sp;
		current->sas_ss_size = st.ss_size;
	}
	current->sas_ss_flags = (unsigned int)st.ss_flags & SS_AUTODISARM;
	return 0;
}

extern "C" void signal_setup_done(int failed, struct ksignal *ksig, int stepping)
{
	(void)stepping;
	if (failed) {
		force_sig(SIGSEGV);
		return;
	}
	sigset_t blocked = current->blocked;
	for (int i = 0; i < 2; i++)
		blocked.sig[i] |= ksig->ka.sa.sa_mask.sig[i];
	if (!(ksig->ka.sa.sa_flags & SA_NODEFER))
		blocked.sig[(ksig->sig - 1) / 32] |= 1u << ((ksig->sig - 1) % 32);
	clear_tsk_thread_flag(current, TIF_RESTORE_SIGMASK);
	set_current_blocked(&blocked);
}
