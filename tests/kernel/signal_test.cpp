// Sending signals to real threads: the wake-up of a sleeper, and forced
// signals that the target blocks or ignores.
#include "ktest.h"
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/signal.h>
#include <telvo/string.h>
#include <telvo/time64.h>
#include <telvo/err.h>
#include <telvo/syscalls.h>
#include <telvo/resource.h>
#include <telvo/mm.h>
#include <telvo/kernel.h>
#include <telvo/slab.h>
#include <telvo/cred.h>
#include <telvo/rcupdate.h>
#include <telvo/time32.h>
#include "ktest_user.h"

static struct completion sleeper_ready;
static volatile bool sleeper_saw_kill;

// Sleeps interruptibly until a fatal signal arrives or it is stopped.
static int sleeper(void *arg)
{
	(void)arg;
	complete(&sleeper_ready);
	while (!kthread_should_stop()) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (fatal_signal_pending(current)) {
			__set_current_state(TASK_STATE_RUNNING);
			sleeper_saw_kill = true;
			// Nothing more to wait for: spin politely until stopped.
			while (!kthread_should_stop())
				schedule_timeout_uninterruptible(1);
			break;
		}
		schedule();
	}
	__set_current_state(TASK_STATE_RUNNING);
	return 0;
}

KTEST(signal, kill_wakes_an_interruptible_sleeper)
{
	init_completion(&sleeper_ready);
	sleeper_saw_kill = false;
	struct task_struct *k = kthread_run(sleeper, nullptr, "ktest-sleeper");
	KASSERT_TRUE(!IS_ERR(k));
	wait_for_completion(&sleeper_ready);
	KEXPECT_EQ(send_sig(SIGKILL, k, 1), 0);
	KEXPECT_TRUE(sigismember(&k->pending.signal, SIGKILL));
	for (int i = 0; i < 1000 && !sleeper_saw_kill; i++)
		schedule_timeout_uninterruptible(1);
	KEXPECT_TRUE(sleeper_saw_kill);
	// The whole process is on its way out: nothing else is taken.
	KEXPECT_TRUE(k->signal->flags & SIGNAL_GROUP_EXIT);
	KEXPECT_EQ(send_sig(SIGUSR1, k, 1), 0);
	KEXPECT_FALSE(sigismember(&k->pending.signal, SIGUSR1));
	kthread_stop(k);
}

KTEST(signal, forced_signal_unblocks_and_resets)
{
	init_completion(&sleeper_ready);
	struct task_struct *k = kthread_create(sleeper, nullptr, "ktest-forced");
	KASSERT_TRUE(!IS_ERR(k));
	// Not yet running: its table and mask are the test's to set.
	k->sighand->action[SIGSEGV - 1].sa.sa_handler = SIG_IGN;
	sigaddset(&k->blocked, SIGBUS);
	struct kernel_siginfo info = {};
	info.si_signo = SIGSEGV;
	info.si_code = SEGV_MAPERR;
	KEXPECT_EQ(force_sig_info_to_task(&info, k, HANDLER_CURRENT), 0);
	KEXPECT_TRUE(k->sighand->action[SIGSEGV - 1].sa.sa_handler == SIG_DFL);
	KEXPECT_TRUE(sigismember(&k->pending.signal, SIGSEGV));
	info.si_signo = SIGBUS;
	info.si_code = BUS_ADRERR;
	KEXPECT_EQ(force_sig_info_to_task(&info, k, HANDLER_CURRENT), 0);
	KEXPECT_FALSE(sigismember(&k->blocked, SIGBUS));
	KEXPECT_TRUE(sigismember(&k->pending.signal, SIGBUS));
	// The core-dump class is left to the thread: no group exit.
	KEXPECT_FALSE(k->signal->flags & SIGNAL_GROUP_EXIT);
	flush_signals(k);
	KEXPECT_TRUE(sigisemptyset(&k->pending.signal));
	kthread_stop(k);
}

/*
 * Delivery through get_signal in a kernel thread whose actions the test
 * sets up as a program's would be: what comes out, in which order, and
 * what the completed frame set-up leaves in the mask.
 */
namespace {

constexpr int MAX_TAKEN = 8;
void __user *const H_USR1 = (void __user *)0x10000;
void __user *const H_SEGV = (void __user *)0x10100;
void __user *const H_USR2 = (void __user *)0x10200;

struct taken {
	int sig;
	int code;
	void __user *handler;
	u32 blocked0;
};

struct delivery {
	struct completion done;
	struct taken t[MAX_TAKEN];
	int n;
	void __user *usr1_after;
};

int take_signals(void *arg)
{
	auto *d = (struct delivery *)arg;
	struct ksignal ksig;

	while (d->n < MAX_TAKEN && get_signal(&ksig)) {
		signal_setup_done(0, &ksig, 0);
		d->t[d->n++] = { ksig.sig, ksig.info.si_code, ksig.ka.sa.sa_handler, current->blocked.sig[0] };
	}
	d->usr1_after = current->sighand->action[SIGUSR1 - 1].sa.sa_handler;
	complete(&d->done);
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}

} // namespace

KTEST(signal, get_signal_takes_faults_first_and_applies_the_action)
{
	static struct delivery d;
	memset(&d, 0, sizeof(d));
	init_completion(&d.done);
	struct task_struct *k = kthread_create(take_signals, &d, "ktest-deliver");
	KASSERT_TRUE(!IS_ERR(k));
	struct k_sigaction *a = k->sighand->action;
	a[SIGUSR1 - 1].sa.sa_handler = H_USR1;
	a[SIGUSR1 - 1].sa.sa_flags = SA_RESETHAND;
	a[SIGSEGV - 1].sa.sa_handler = H_SEGV;
	sigaddset(&a[SIGSEGV - 1].sa.sa_mask, SIGUSR2);
	a[SIGUSR2 - 1].sa.sa_handler = H_USR2;
	a[SIGUSR2 - 1].sa.sa_flags = SA_NODEFER;
	a[SIGTERM - 1].sa.sa_handler = SIG_IGN;

	// Queued before the fault; ignored and default-ignored ones vanish.
	// Kernel threads keep no records: it plays a user thread meanwhile.
	k->flags &= ~TASKF_KTHREAD;
	KEXPECT_EQ(send_sig(SIGUSR1, k, 0), 0);
	KEXPECT_EQ(send_sig(SIGCHLD, k, 1), 0);
	KEXPECT_EQ(send_sig(SIGTERM, k, 1), 0);
	KEXPECT_EQ(send_sig_fault(SIGSEGV, SEGV_MAPERR, (void __user *)0x1234, k), 0);
	k->flags |= TASKF_KTHREAD;
	wake_up_process(k);
	wait_for_completion(&d.done);

	KASSERT_EQ(d.n, 2);
	KEXPECT_EQ(d.t[0].sig, SIGSEGV);
	KEXPECT_EQ(d.t[0].code, SEGV_MAPERR);
	KEXPECT_TRUE(d.t[0].handler == H_SEGV);
	// The handler's own signal and its mask are blocked while it runs.
	KEXPECT_EQ(d.t[0].blocked0, sigmask(SIGSEGV) | sigmask(SIGUSR2));
	KEXPECT_EQ(d.t[1].sig, SIGUSR1);
	KEXPECT_EQ(d.t[1].code, SI_USER);
	KEXPECT_TRUE(d.t[1].handler == H_USR1);
	KEXPECT_EQ(d.t[1].blocked0, sigmask(SIGSEGV) | sigmask(SIGUSR2) | sigmask(SIGUSR1));
	// Reset to default at delivery: the next one gets the default action.
	KEXPECT_TRUE(d.usr1_after == SIG_DFL);
	KEXPECT_TRUE(sigisemptyset(&k->pending.signal));
	KEXPECT_TRUE(sigisemptyset(&k->signal->shared_pending.signal));
	kthread_stop(k);
}

KTEST(signal, no_defer_handler_leaves_its_signal_unblocked)
{
	static struct delivery d;
	memset(&d, 0, sizeof(d));
	init_completion(&d.done);
	struct task_struct *k = kthread_create(take_signals, &d, "ktest-nodefer");
	KASSERT_TRUE(!IS_ERR(k));
	k->sighand->action[SIGUSR2 - 1].sa.sa_handler = H_USR2;
	k->sighand->action[SIGUSR2 - 1].sa.sa_flags = SA_NODEFER;
	KEXPECT_EQ(send_sig(SIGUSR2, k, 0), 0);
	wake_up_process(k);
	wait_for_completion(&d.done);
	KASSERT_EQ(d.n, 1);
	KEXPECT_EQ(d.t[0].sig, SIGUSR2);
	KEXPECT_EQ(d.t[0].blocked0, 0u);
	kthread_stop(k);
}

/*
 * A group stop and the continue after it reach the parent once each; a
 * job-control stop other than SIGSTOP does nothing in an orphaned group
 * (every kernel thread's group is one).
 */
namespace {

int take_until_stopped(void *arg)
{
	struct ksignal ksig;

	while (!kthread_should_stop()) {
		set_current_state(TASK_STATE_INTERRUPTIBLE);
		if (signal_pending(current)) {
			__set_current_state(TASK_STATE_RUNNING);
			(void)get_signal(&ksig);
			continue;
		}
		schedule();
	}
	__set_current_state(TASK_STATE_RUNNING);
	return 0;
}

template <typename Cond> bool wait_until(Cond cond)
{
	for (int i = 0; i < 2000; i++) {
		if (cond())
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return cond();
}

// The SIGCHLD codes queued for p's process, then dropped.
int take_sigchld_codes(struct task_struct *p, int *codes, int max)
{
	struct sigpending *pending = &p->signal->shared_pending;
	struct sigqueue *q;
	int n = 0;

	spin_lock(&p->sighand->siglock);
	list_for_each_entry(q, &pending->list, list) {
		if (q->info.si_signo == SIGCHLD && n < max)
			codes[n++] = q->info.si_code;
	}
	spin_unlock(&p->sighand->siglock);
	flush_signals(p);
	return n;
}

int never_runs(void *arg) { return 0; }

} // namespace

KTEST(signal, group_stop_and_continue_reach_the_parent_once)
{
	struct task_struct *k = kthread_create(take_until_stopped, nullptr, "ktest-stop");
	KASSERT_TRUE(!IS_ERR(k));
	// The parent: a thread that never runs and plays a user process that
	// catches SIGCHLD (so that its records are kept).
	struct task_struct *parent = kthread_create(never_runs, nullptr, "ktest-parent");
	KASSERT_TRUE(!IS_ERR(parent));
	parent->flags &= ~TASKF_KTHREAD;
	parent->sighand->action[SIGCHLD - 1].sa.sa_handler = H_USR1;
	struct task_struct *real_parent = k->real_parent;
	spin_lock(&tasklist_lock);
	k->real_parent = parent;
	spin_unlock(&tasklist_lock);
	wake_up_process(k);

	int codes[4], n;
	// A stop of the orphaned group's kind: discarded.
	KEXPECT_EQ(group_send_sig_info(SIGTSTP, SEND_SIG_PRIV, k, PIDTYPE_TGID), 0);
	KEXPECT_TRUE(wait_until([&] { return !sigismember(&k->signal->shared_pending.signal, SIGTSTP); }));
	KEXPECT_FALSE(READ_ONCE(k->jobctl) & JOBCTL_STOPPED);

	KEXPECT_EQ(group_send_sig_info(SIGSTOP, SEND_SIG_PRIV, k, PIDTYPE_TGID), 0);
	KEXPECT_TRUE(wait_until([&] {
		return (READ_ONCE(k->jobctl) & JOBCTL_STOPPED) && READ_ONCE(k->__state) == 0x104 &&
		       sigismember(&parent->signal->shared_pending.signal, SIGCHLD);
	}));
	KEXPECT_TRUE(k->signal->flags & SIGNAL_STOP_STOPPED);
	KEXPECT_EQ(k->signal->group_exit_code, SIGSTOP);
	n = take_sigchld_codes(parent, codes, 4);
	KEXPECT_EQ(n, 1);
	KEXPECT_EQ(codes[0], CLD_STOPPED);

	KEXPECT_EQ(group_send_sig_info(SIGCONT, SEND_SIG_PRIV, k, PIDTYPE_TGID), 0);
	KEXPECT_TRUE(wait_until([&] { return sigismember(&parent->signal->shared_pending.signal, SIGCHLD); }));
	KEXPECT_FALSE(READ_ONCE(k->jobctl) & JOBCTL_STOPPED);
	KEXPECT_TRUE(wait_until([&] { return !(READ_ONCE(k->signal->flags) & SIGNAL_CLD_MASK); }));
	n = take_sigchld_codes(parent, codes, 4);
	KEXPECT_EQ(n, 1);
	KEXPECT_EQ(codes[0], CLD_CONTINUED);

	spin_lock(&tasklist_lock);
	k->real_parent = real_parent;
	spin_unlock(&tasklist_lock);
	kthread_stop(k);
	parent->flags |= TASKF_KTHREAD;
	kthread_stop(parent);
}

// sigtimedwait takes what is pending without sleeping, and a zero timeout
// with nothing pending says -EAGAIN at once.
KTEST(signal, sigtimedwait_takes_pending_or_says_again)
{
	sigset_t blocked = current->blocked, these;
	sigemptyset(&these);
	sigaddset(&these, SIGUSR1);
	sigaddset(&these, SIGRTMIN + 1);
	sigset_t b = these;
	set_current_blocked(&b);
	struct kernel_siginfo info = {};
	info.si_signo = SIGRTMIN + 1;
	info.si_code = SI_QUEUE;
	info.si_pid = 77;
	info.si_value.sival_int = 5;
	// Kernel threads keep no records: the test thread plays a user one.
	current->flags &= ~TASKF_KTHREAD;
	KEXPECT_EQ(send_sig_info(SIGRTMIN + 1, &info, current), 0);
	KEXPECT_EQ(send_sig(SIGUSR1, current, 0), 0);
	current->flags |= TASKF_KTHREAD;
	const struct timespec64 zero = { 0, 0 }, bad = { 0, 1000000000 };
	struct kernel_siginfo got = {};

	KEXPECT_EQ(do_sigtimedwait(&these, &got, &bad), -EINVAL);
	KEXPECT_EQ(do_sigtimedwait(&these, &got, &zero), SIGUSR1);
	KEXPECT_EQ(got.si_code, SI_USER);
	KEXPECT_EQ(do_sigtimedwait(&these, &got, &zero), SIGRTMIN + 1);
	KEXPECT_EQ(got.si_code, SI_QUEUE);
	// A sender without a pid in the target's namespace shows pid 0.
	KEXPECT_EQ(got.si_pid, task_pid_vnr(current) ? 77 : 0);
	KEXPECT_EQ(got.si_value.sival_int, 5);
	KEXPECT_EQ(do_sigtimedwait(&these, &got, &zero), -EAGAIN);
	KEXPECT_TRUE(sigisemptyset(&current->real_blocked));
	set_current_blocked(&blocked);
}

// Changing the mask to what it is takes no lock and changes nothing;
// KILL and STOP are never blocked.
KTEST(signal, masks_never_hold_kill_or_stop)
{
	sigset_t blocked = current->blocked, all, old;
	sigfillset(&all);
	KEXPECT_EQ(sigprocmask(SIG_SETMASK, &all, &old), 0);
	KEXPECT_TRUE(sigismember(&current->blocked, SIGKILL));
	sigset_t set = all;
	set_current_blocked(&set);
	KEXPECT_FALSE(sigismember(&current->blocked, SIGKILL));
	KEXPECT_FALSE(sigismember(&current->blocked, SIGSTOP));
	KEXPECT_TRUE(sigismember(&current->blocked, SIGUSR1));
	KEXPECT_EQ(sigprocmask(3, &all, nullptr), -EINVAL);
	sigset_t back = blocked;
	set_current_blocked(&back);
	KEXPECT_EQ(current->blocked.sig[0], blocked.sig[0]);
}

/*
 * Process groups and sessions, played by kernel threads: each is a
 * process, and the test hands children to them by resetting parents.
 */
namespace {

struct group_steps {
	struct completion done;
	struct task_struct *child;   // a child in the same session
	struct task_struct *foreign; // a child in another session
	long r[16];
};

int session_leader_steps(void *arg)
{
	auto *g = (struct group_steps *)arg;

	g->r[0] = ksys_setsid();
	g->r[1] = sys_getsid(0);
	g->r[2] = sys_getpgrp();
	g->r[3] = ksys_setsid();
	g->r[4] = sys_setpgid(0, 0);
	complete(&g->done);
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}

int group_steps(void *arg)
{
	auto *g = (struct group_steps *)arg;
	pid_t child = task_pid_vnr(g->child);

	g->r[0] = sys_setpgid(0, -1);
	g->r[1] = sys_setpgid(INT_MAX, 0);
	// Neither a child nor the caller.
	g->r[2] = sys_setpgid(task_pid_vnr(current->real_parent), 0);
	g->r[3] = sys_setpgid(child, 0);
	g->r[4] = sys_getpgid(child) == child;
	g->child->flags &= ~TASKF_FORKNOEXEC;
	g->r[5] = sys_setpgid(child, 0);
	g->child->flags |= TASKF_FORKNOEXEC;
	g->r[6] = sys_setpgid(task_pid_vnr(g->foreign), 0);
	g->r[7] = sys_setpgid(0, 0);
	g->r[8] = sys_getpgrp() == task_pid_vnr(current);
	// Leading a group with its own id: no new session.
	g->r[9] = ksys_setsid();
	g->r[10] = sys_getpgid(INT_MAX);
	complete(&g->done);
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}

void set_real_parent(struct task_struct *t, struct task_struct *parent)
{
	spin_lock(&tasklist_lock);
	t->real_parent = parent;
	spin_unlock(&tasklist_lock);
}

} // namespace

KTEST(signal, setsid_and_setpgid_rules)
{
	static struct group_steps leader, member;
	memset(&leader, 0, sizeof(leader));
	memset(&member, 0, sizeof(member));
	init_completion(&leader.done);
	init_completion(&member.done);

	struct task_struct *y = kthread_run(session_leader_steps, &leader, "ktest-sid");
	KASSERT_TRUE(!IS_ERR(y));
	wait_for_completion(&leader.done);
	pid_t ypid = task_pid_vnr(y);
	KEXPECT_EQ(leader.r[0], (long)ypid);
	KEXPECT_EQ(leader.r[1], (long)ypid);
	KEXPECT_EQ(leader.r[2], (long)ypid);
	KEXPECT_EQ(leader.r[3], (long)-EPERM);
	KEXPECT_EQ(leader.r[4], (long)-EPERM);

	struct task_struct *x = kthread_create(never_runs, nullptr, "ktest-child");
	KASSERT_TRUE(!IS_ERR(x));
	struct task_struct *w = kthread_create(group_steps, &member, "ktest-pgid");
	KASSERT_TRUE(!IS_ERR(w));
	struct task_struct *xparent = x->real_parent, *yparent = y->real_parent;
	member.child = x;
	member.foreign = y;
	set_real_parent(x, w);
	set_real_parent(y, w);
	wake_up_process(w);
	wait_for_completion(&member.done);
	const long want[] = { -EINVAL, -ESRCH, -ESRCH, 0, 1, -EACCES, -EPERM, 0, 1, -EPERM, -ESRCH };
	for (unsigned int i = 0; i < ARRAY_SIZE(want); i++)
		KEXPECT_EQ(member.r[i], want[i]);
	set_real_parent(x, xparent);
	set_real_parent(y, yparent);
	kthread_stop(w);
	kthread_stop(x);
	kthread_stop(y);
}

// Limits as the calls see them, and the system record in bytes.
KTEST(signal, limits_and_system_record)
{
	struct rlimit old, nw = { 10, 5 };
	KEXPECT_EQ(do_prlimit(current, RLIMIT_STACK, &nw, nullptr), -EINVAL);
	nw = { 64, 4096 };
	KEXPECT_EQ(do_prlimit(current, RLIMIT_NOFILE, &nw, &old), 0);
	KEXPECT_EQ(task_rlimit(current, RLIMIT_NOFILE), 64ul);
	nw = { 1024, 1048577 };
	KEXPECT_EQ(do_prlimit(current, RLIMIT_NOFILE, &nw, nullptr), -EPERM);
	KEXPECT_EQ(do_prlimit(current, RLIMIT_NOFILE, &old, nullptr), 0);
	KEXPECT_EQ(do_prlimit(current, 16, nullptr, &old), -EINVAL);

	struct sysinfo info;
	do_sysinfo(&info);
	// Under 4 GiB of RAM and no swap: bytes.
	if ((u64)totalram_pages() * PAGE_SIZE < 0x100000000ULL) {
		KEXPECT_EQ(info.mem_unit, 1u);
		KEXPECT_EQ((unsigned long)info.totalram, totalram_pages() * PAGE_SIZE);
	} else {
		KEXPECT_EQ(info.mem_unit, (u32)PAGE_SIZE);
	}
	KEXPECT_GE(info.procs, 2);
	KEXPECT_EQ(info.totalswap, 0u);
	KEXPECT_EQ(sys_getcpu(nullptr, nullptr, nullptr), 0l);
	KEXPECT_EQ(sys_personality(0xffffffff), (long)current->personality);
}

/*
 * kill's forms with signal 0 (nothing is sent): missing targets, the
 * group forms, and every process refusing an unprivileged caller.
 */
KTEST(signal, kill_forms_and_refusals)
{
	KEXPECT_EQ(sys_kill(INT_MIN, 0), -ESRCH);
	KEXPECT_EQ(sys_kill(INT_MAX, 0), -ESRCH);
	KEXPECT_EQ(sys_kill(-INT_MAX, 0), -ESRCH);
	KEXPECT_EQ(sys_kill(0, 0), 0);
	KEXPECT_EQ(sys_kill(-1, 0), 0);
	KEXPECT_EQ(sys_kill(INT_MAX, 65), -ESRCH);
	KEXPECT_EQ(sys_tkill(0, 0), -EINVAL);
	KEXPECT_EQ(sys_tgkill(1, 0, 0), -EINVAL);
	KEXPECT_EQ(sys_tgkill(0, 1, 0), -EINVAL);

	struct task_struct *a = kthread_create(never_runs, nullptr, "ktest-kill-a");
	KASSERT_TRUE(!IS_ERR(a));
	struct task_struct *b = kthread_create(never_runs, nullptr, "ktest-kill-b");
	KASSERT_TRUE(!IS_ERR(b));
	// A thread id of another group: no such thread in that group.
	KEXPECT_EQ(sys_tgkill(task_tgid_vnr(a), task_pid_vnr(b), 0), -ESRCH);
	KEXPECT_EQ(sys_tgkill(task_tgid_vnr(b), task_pid_vnr(b), 0), 0);
	KEXPECT_EQ(sys_kill(task_pid_vnr(a), 65), -EINVAL);

	// An unprivileged stranger: every target refuses, and kill(-1) says so.
	struct cred *plain = (struct cred *)kmalloc(sizeof(*plain), GFP_KERNEL);
	KASSERT_TRUE(plain != nullptr);
	*plain = *current_cred();
	plain->uid = plain->euid = plain->suid = plain->fsuid = kuid_t{ 4242 };
	plain->cap_effective = {};
	const struct cred *saved = current->cred;
	rcu_assign_pointer(current->cred, plain);
	long all = sys_kill(-1, 0), one = sys_kill(task_pid_vnr(a), 0);
	rcu_assign_pointer(current->cred, saved);
	synchronize_rcu();
	kfree(plain);
	KEXPECT_EQ(all, -EPERM);
	KEXPECT_EQ(one, -EPERM);
	kthread_stop(a);
	kthread_stop(b);
}

// A signal taken by sigtimedwait whose record cannot be stored goes back.
KTEST(signal, sigtimedwait_puts_back_what_it_cannot_report)
{
	user_pages u;
	KASSERT_EQ(u.map(0x1), true); // the second page is unmapped
	const unsigned long uset = user_pages::base, uts = user_pages::base + 64;
	const unsigned long unmapped = user_pages::base + PAGE_SIZE;
	sigset_t blocked = current->blocked, these;
	sigemptyset(&these);
	sigaddset(&these, SIGUSR2);
	*(sigset_t *)u.alias(uset) = these;
	*(struct __kernel_timespec *)u.alias(uts) = { 0, 0 };
	sigset_t b = these;
	set_current_blocked(&b);
	KEXPECT_EQ(send_sig(SIGUSR2, current, 0), 0);

	KEXPECT_EQ(sys_rt_sigtimedwait((const sigset_t __user *)uset, (siginfo_t __user *)unmapped,
				       (const struct __kernel_timespec __user *)uts, 8),
		   -EFAULT);
	KEXPECT_TRUE(sigismember(&current->pending.signal, SIGUSR2));
	KEXPECT_EQ(sys_rt_sigtimedwait((const sigset_t __user *)uset, nullptr, (const struct __kernel_timespec __user *)uts,
				       8),
		   (long)SIGUSR2);
	KEXPECT_EQ(sys_rt_sigtimedwait((const sigset_t __user *)uset, nullptr, (const struct __kernel_timespec __user *)uts,
				       8),
		   (long)-EAGAIN);
	KEXPECT_EQ(sys_rt_sigtimedwait((const sigset_t __user *)uset, nullptr, nullptr, 4), (long)-EINVAL);
	set_current_blocked(&blocked);
}
