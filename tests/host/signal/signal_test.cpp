// The signal core over one played process: three threads sharing a handler
// table and a signal record, with every wake-up recorded.
#include "kernel_test.h"
#include <memory>
#include <vector>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/signal.h>
#include <telvo/cred.h>
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/user_namespace.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/hrtimer.h>

namespace {

struct Wake {
	struct task_struct *task;
	unsigned int state;
};
std::vector<Wake> wakes;
std::vector<struct task_struct *> kicks;

} // namespace

// The played threads sleep until woken; nothing else runs beside the test.
extern "C" int wake_up_state(struct task_struct *p, unsigned int state)
{
	if (!(READ_ONCE(p->__state) & state))
		return 0;
	wakes.push_back({ p, state });
	WRITE_ONCE(p->__state, TASK_RUNNING);
	return 1;
}

extern "C" void kick_process(struct task_struct *p) { kicks.push_back(p); }

extern "C" bool task_curr(const struct task_struct *p) { return false; }

namespace {

constexpr int NTHREADS = 3;

struct Process : ::testing::Test {
	struct signal_struct sig = {};
	struct sighand_struct sighand = {};
	std::unique_ptr<struct task_struct> thread[NTHREADS];
	// The sender: the test's own thread with a process id of its own.
	struct signal_struct sender = {};
	struct pid sender_pid = {};
	struct signal_struct *saved_signal = current->signal;
	struct sighand_struct *saved_sighand = current->sighand;
	struct pid *saved_pid = current->thread_pid;
	unsigned long saved_limit = 0;

	static void SetUpTestSuite()
	{
		static bool once;
		if (!once) {
			signals_init();
			once = true;
		}
	}
	void SetUp() override
	{
		memset(&sig, 0, sizeof(sig));
		memset(&sighand, 0, sizeof(sighand));
		refcount_set(&sig.sigcnt, 1);
		INIT_LIST_HEAD(&sig.thread_head);
		INIT_LIST_HEAD(&sig.shared_pending.list);
		INIT_LIST_HEAD(&sig.posix_timers);
		memcpy(sig.rlim, init_signals.rlim, sizeof(sig.rlim));
		sig.rlim[RLIMIT_SIGPENDING] = { 1000, 1000 };
		spin_lock_init(&sighand.siglock);
		init_waitqueue_head(&sighand.signalfd_wqh);
		refcount_set(&sighand.count, NTHREADS);
		for (int i = 0; i < NTHREADS; i++) {
			thread[i] = std::make_unique<struct task_struct>();
			struct task_struct *t = thread[i].get();
			*t = *current;
			t->pid = 100 + i;
			t->tgid = 100;
			t->flags = 0;
			t->ptrace = 0;
			t->jobctl = 0;
			t->exit_state = 0;
			t->thread_info.flags = 0;
			t->__state = TASK_STATE_INTERRUPTIBLE;
			t->signal = &sig;
			t->sighand = &sighand;
			t->thread_pid = &init_struct_pid;
			sigemptyset(&t->blocked);
			sigemptyset(&t->real_blocked);
			INIT_LIST_HEAD(&t->pending.list);
			sigemptyset(&t->pending.signal);
			list_add_tail(&t->thread_node, &sig.thread_head);
		}
		sig.nr_threads = NTHREADS;
		sig.curr_target = thread[0].get();

		sender_pid.level = 0;
		sender_pid.numbers[0] = { 42, &init_pid_ns };
		sender.pids[PIDTYPE_TGID] = &sender_pid;
		sender.rlim[RLIMIT_SIGPENDING] = { 1000, 1000 };
		current->signal = &sender;
		current->thread_pid = &sender_pid;
		wakes.clear();
		kicks.clear();
	}
	void TearDown() override
	{
		for (auto &t : thread)
			flush_sigqueue(&t->pending);
		flush_sigqueue(&sig.shared_pending);
		current->signal = saved_signal;
		current->sighand = saved_sighand;
		current->thread_pid = saved_pid;
	}
	struct task_struct *t(int i) { return thread[i].get(); }
	void handler(int s, void *h) { sighand.action[s - 1].sa.sa_handler = h; }
	int send(int s, struct kernel_siginfo *info, int to, enum pid_type type, bool force = false)
	{
		Guard<spinlock_t> guard(&sighand.siglock);
		return __send_signal_locked(s, info, t(to), type, force);
	}
	static int queued(struct sigpending *p, int s)
	{
		int n = 0;
		struct sigqueue *q;
		list_for_each_entry(q, &p->list, list)
			n += q->info.si_signo == s;
		return n;
	}
	static struct sigqueue *first(struct sigpending *p, int s)
	{
		struct sigqueue *q;
		list_for_each_entry(q, &p->list, list)
			if (q->info.si_signo == s)
				return q;
		return nullptr;
	}
	int woken(struct task_struct *p)
	{
		int n = 0;
		for (auto &w : wakes)
			n += w.task == p;
		return n;
	}
};

void *const HANDLER = (void *)0x8000;

TEST_F(Process, IgnoredQueuedOrWoken)
{
	enum Target { PLAIN, INIT, UNKILLABLE, KTHREAD };
	// A fatal signal takes the whole process down.
	constexpr int ALL = -2;
	const struct {
		const char *name;
		int sig;
		void *handler;
		bool blocked;
		Target target;
		bool force;
		bool ignored;
		int woken; // thread woken, -1 none, ALL every one
	} cases[] = {
		{ "default terminate", SIGUSR1, SIG_DFL, false, PLAIN, false, false, ALL },
		{ "default ignore", SIGCHLD, SIG_DFL, false, PLAIN, false, true, -1 },
		{ "ignored handler", SIGUSR1, SIG_IGN, false, PLAIN, false, true, -1 },
		{ "ignored but blocked", SIGUSR1, SIG_IGN, true, PLAIN, false, false, 1 },
		{ "caught", SIGUSR1, HANDLER, false, PLAIN, false, false, 0 },
		{ "kill to init", SIGKILL, SIG_DFL, false, INIT, true, true, -1 },
		{ "stop to init", SIGSTOP, SIG_DFL, false, INIT, true, true, -1 },
		{ "caught by init", SIGUSR1, HANDLER, false, INIT, false, false, 0 },
		{ "default to unkillable", SIGTERM, SIG_DFL, false, UNKILLABLE, true, true, -1 },
		{ "kill to unkillable from inside", SIGKILL, SIG_DFL, false, UNKILLABLE, false, true, -1 },
		{ "kill to unkillable from outside", SIGKILL, SIG_DFL, false, UNKILLABLE, true, false, ALL },
		{ "kernel-only handler, user sender", SIGUSR1, SIG_KTHREAD_KERNEL, false, KTHREAD, false, true, -1 },
		{ "kernel-only handler, forced", SIGUSR1, SIG_KTHREAD_KERNEL, false, KTHREAD, true, false, 0 },
		{ "all-signals kernel thread", SIGUSR1, SIG_KTHREAD, false, KTHREAD, false, false, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		handler(c.sig, c.handler);
		if (c.blocked)
			sigaddset(&t(0)->blocked, c.sig);
		for (auto &th : thread)
			th->tgid = c.target == INIT ? 1 : 100;
		if (c.target == UNKILLABLE)
			sig.flags |= SIGNAL_UNKILLABLE;
		if (c.target == KTHREAD)
			for (auto &th : thread)
				th->flags |= TASKF_KTHREAD;

		ASSERT_EQ(send(c.sig, SEND_SIG_PRIV, 0, PIDTYPE_TGID, c.force), 0);
		EXPECT_EQ(sigismember(&sig.shared_pending.signal, c.sig), !c.ignored);
		// Kernel threads and SIGKILL carry no record.
		bool record = !c.ignored && c.sig != SIGKILL && c.target != KTHREAD;
		EXPECT_EQ(queued(&sig.shared_pending, c.sig), record ? 1 : 0);
		for (int i = 0; i < NTHREADS; i++)
			EXPECT_EQ(woken(t(i)) > 0, c.woken == ALL || i == c.woken) << "thread " << i;
		handler(c.sig, SIG_DFL);
		sig.flags = 0;
	}
}

TEST_F(Process, ClassicOnceWithFirstRecordRealTimeInOrder)
{
	handler(SIGUSR1, HANDLER);
	handler(SIGRTMIN + 1, HANDLER);
	struct kernel_siginfo info = {};
	info.si_signo = SIGUSR1;
	info.si_code = SI_QUEUE;
	info.si_pid = 7;
	ASSERT_EQ(send(SIGUSR1, &info, 1, PIDTYPE_PID), 0);
	ASSERT_EQ(send(SIGUSR1, SEND_SIG_NOINFO, 1, PIDTYPE_PID), 0);
	EXPECT_EQ(queued(&t(1)->pending, SIGUSR1), 1);
	EXPECT_EQ(first(&t(1)->pending, SIGUSR1)->info.si_pid, 7);

	// A kill from the played sender names it.
	ASSERT_EQ(send(SIGUSR2, SEND_SIG_NOINFO, 1, PIDTYPE_PID), 0);
	struct sigqueue *q = first(&t(1)->pending, SIGUSR2);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(q->info.si_code, SI_USER);
	EXPECT_EQ(q->info.si_pid, 42);

	for (int v : { 1, 2 }) {
		struct kernel_siginfo rt = {};
		rt.si_signo = SIGRTMIN + 1;
		rt.si_code = SI_QUEUE;
		rt.si_value.sival_int = v;
		ASSERT_EQ(send(SIGRTMIN + 1, &rt, 1, PIDTYPE_PID), 0);
	}
	std::vector<int> values;
	list_for_each_entry(q, &t(1)->pending.list, list)
		if (q->info.si_signo == SIGRTMIN + 1)
			values.push_back(q->info.si_value.sival_int);
	EXPECT_EQ(values, (std::vector<int>{ 1, 2 }));
}

TEST_F(Process, ContinueAndStopCancelEachOther)
{
	handler(SIGCONT, HANDLER);
	ASSERT_EQ(send(SIGTSTP, SEND_SIG_PRIV, 0, PIDTYPE_PID), 0);
	ASSERT_EQ(send(SIGTTIN, SEND_SIG_PRIV, 1, PIDTYPE_TGID), 0);
	// A stopped process: every stop signal goes, all threads wake.
	sig.flags = SIGNAL_STOP_STOPPED;
	for (auto &th : thread) {
		th->jobctl = JOBCTL_STOPPED | JOBCTL_STOP_PENDING;
		th->__state = TASK_STATE_STOPPED;
	}
	wakes.clear();
	ASSERT_EQ(send(SIGCONT, SEND_SIG_PRIV, 0, PIDTYPE_TGID), 0);
	EXPECT_FALSE(sigismember(&t(0)->pending.signal, SIGTSTP));
	EXPECT_FALSE(sigismember(&sig.shared_pending.signal, SIGTTIN));
	EXPECT_EQ(queued(&sig.shared_pending, SIGTTIN), 0);
	EXPECT_EQ(sig.flags, (unsigned int)(SIGNAL_STOP_CONTINUED | SIGNAL_CLD_CONTINUED));
	for (auto &th : thread) {
		EXPECT_EQ(th->jobctl, 0u);
		EXPECT_EQ(woken(th.get()), 1);
	}

	// A stop signal removes the pending continue.
	ASSERT_TRUE(sigismember(&sig.shared_pending.signal, SIGCONT));
	ASSERT_EQ(send(SIGSTOP, SEND_SIG_PRIV, 2, PIDTYPE_PID), 0);
	EXPECT_FALSE(sigismember(&sig.shared_pending.signal, SIGCONT));
	EXPECT_EQ(queued(&sig.shared_pending, SIGCONT), 0);

	// During an incomplete group stop the parent is told of the stop.
	sig.flags = 0;
	sig.group_stop_count = 2;
	sig.group_exit_code = SIGSTOP;
	ASSERT_EQ(send(SIGCONT, SEND_SIG_PRIV, 0, PIDTYPE_TGID), 0);
	EXPECT_EQ(sig.flags, (unsigned int)(SIGNAL_STOP_CONTINUED | SIGNAL_CLD_STOPPED));
	EXPECT_EQ(sig.group_stop_count, 0);
	EXPECT_EQ(sig.group_exit_code, 0);
}

TEST_F(Process, PendingLimit)
{
	handler(SIGRTMIN, HANDLER);
	handler(SIGUSR1, HANDLER);
	long base = get_rlimit_value(task_ucounts(t(0)), UCOUNT_RLIMIT_SIGPENDING);
	sig.rlim[RLIMIT_SIGPENDING] = { (unsigned long)base + 1, (unsigned long)base + 1 };
	struct kernel_siginfo info = {};
	info.si_signo = SIGRTMIN;
	info.si_code = SI_QUEUE;
	ASSERT_EQ(send(SIGRTMIN, &info, 0, PIDTYPE_PID), 0);
	EXPECT_EQ(get_rlimit_value(task_ucounts(t(0)), UCOUNT_RLIMIT_SIGPENDING), base + 1);

	// At the limit: a queued record is refused and leaves nothing.
	EXPECT_EQ(send(SIGRTMIN, &info, 1, PIDTYPE_PID), -EAGAIN);
	EXPECT_FALSE(sigismember(&t(1)->pending.signal, SIGRTMIN));
	EXPECT_TRUE(list_empty(&t(1)->pending.list));
	// A kill goes pending without its record.
	ASSERT_EQ(send(SIGRTMIN, SEND_SIG_NOINFO, 1, PIDTYPE_PID), 0);
	EXPECT_TRUE(sigismember(&t(1)->pending.signal, SIGRTMIN));
	EXPECT_TRUE(list_empty(&t(1)->pending.list));
	// Classic signals from the kernel pass over the limit.
	ASSERT_EQ(send(SIGUSR1, SEND_SIG_PRIV, 2, PIDTYPE_PID), 0);
	EXPECT_EQ(queued(&t(2)->pending, SIGUSR1), 1);

	// Flushing gives the counts back.
	flush_sigqueue(&t(0)->pending);
	flush_sigqueue(&t(2)->pending);
	EXPECT_EQ(get_rlimit_value(task_ucounts(t(0)), UCOUNT_RLIMIT_SIGPENDING), base);
}

TEST_F(Process, FatalSignalKillsEveryThreadButCoreDumpsWait)
{
	ASSERT_EQ(send(SIGTERM, SEND_SIG_PRIV, 1, PIDTYPE_TGID), 0);
	EXPECT_EQ(sig.flags, (unsigned int)SIGNAL_GROUP_EXIT);
	EXPECT_EQ(sig.group_exit_code, SIGTERM);
	for (auto &th : thread) {
		EXPECT_TRUE(sigismember(&th->pending.signal, SIGKILL));
		EXPECT_EQ(woken(th.get()), 1);
	}
	for (auto &w : wakes)
		EXPECT_EQ(w.state, (unsigned int)(TASK_STATE_WAKEKILL | TASK_STATE_TRACED | TASK_STATE_INTERRUPTIBLE));
	// Nothing more reaches a dying process.
	EXPECT_EQ(send(SIGUSR1, SEND_SIG_PRIV, 1, PIDTYPE_TGID), 0);
	EXPECT_FALSE(sigismember(&sig.shared_pending.signal, SIGUSR1));

	TearDown();
	SetUp();
	ASSERT_EQ(send(SIGSEGV, SEND_SIG_PRIV, 1, PIDTYPE_TGID), 0);
	EXPECT_EQ(sig.flags, 0u);
	for (auto &th : thread)
		EXPECT_FALSE(sigismember(&th->pending.signal, SIGKILL));
	EXPECT_EQ(wakes.size(), 1u);
}

TEST_F(Process, GroupSignalSkipsThreadsThatBlockIt)
{
	handler(SIGUSR1, HANDLER);
	sigaddset(&t(0)->blocked, SIGUSR1);
	sigaddset(&t(1)->blocked, SIGUSR1);
	ASSERT_EQ(send(SIGUSR1, SEND_SIG_PRIV, 0, PIDTYPE_TGID), 0);
	EXPECT_EQ(woken(t(2)), 1);
	EXPECT_EQ(sig.curr_target, t(2));
	// To one thread that blocks it: pending there, nobody woken.
	wakes.clear();
	handler(SIGUSR2, HANDLER);
	sigaddset(&t(0)->blocked, SIGUSR2);
	ASSERT_EQ(send(SIGUSR2, SEND_SIG_PRIV, 0, PIDTYPE_PID), 0);
	EXPECT_TRUE(sigismember(&t(0)->pending.signal, SIGUSR2));
	EXPECT_TRUE(wakes.empty());
	EXPECT_TRUE(kicks.empty());
}

TEST_F(Process, ForcedSignalUnblocksAndResets)
{
	handler(SIGSEGV, SIG_IGN);
	sigaddset(&t(1)->blocked, SIGBUS);
	handler(SIGBUS, HANDLER);
	sig.flags = SIGNAL_UNKILLABLE;
	struct kernel_siginfo info = {};
	info.si_signo = SIGSEGV;
	info.si_code = SEGV_MAPERR;
	ASSERT_EQ(force_sig_info_to_task(&info, t(1), HANDLER_CURRENT), 0);
	EXPECT_EQ(sighand.action[SIGSEGV - 1].sa.sa_handler, SIG_DFL);
	EXPECT_TRUE(sigismember(&t(1)->pending.signal, SIGSEGV));
	EXPECT_EQ(sig.flags & SIGNAL_UNKILLABLE, 0u);

	info.si_signo = SIGBUS;
	info.si_code = BUS_ADRERR;
	ASSERT_EQ(force_sig_info_to_task(&info, t(1), HANDLER_CURRENT), 0);
	EXPECT_FALSE(sigismember(&t(1)->blocked, SIGBUS));
	EXPECT_EQ(sighand.action[SIGBUS - 1].sa.sa_handler, SIG_DFL);

	// A caught, unblocked signal keeps its handler; the exit variant pins it.
	handler(SIGILL, HANDLER);
	info.si_signo = SIGILL;
	ASSERT_EQ(force_sig_info_to_task(&info, t(1), HANDLER_CURRENT), 0);
	EXPECT_EQ(sighand.action[SIGILL - 1].sa.sa_handler, HANDLER);
	info.si_signo = SIGFPE;
	handler(SIGFPE, HANDLER);
	ASSERT_EQ(force_sig_info_to_task(&info, t(1), HANDLER_EXIT), 0);
	EXPECT_EQ(sighand.action[SIGFPE - 1].sa.sa_handler, SIG_DFL);
	EXPECT_TRUE(sighand.action[SIGFPE - 1].sa.sa_flags & SA_IMMUTABLE);
	handler(SIGFPE, SIG_DFL);
	sighand.action[SIGFPE - 1].sa.sa_flags = 0;
}

TEST_F(Process, TimerEntriesFlushedOthersKept)
{
	current->signal = &sig;
	current->sighand = &sighand;
	INIT_LIST_HEAD(&current->pending.list);
	sigemptyset(&current->pending.signal);
	handler(SIGALRM, HANDLER);
	handler(SIGRTMIN, HANDLER);
	struct kernel_siginfo info = {};
	info.si_signo = SIGALRM;
	info.si_code = SI_TIMER;
	{
		Guard<spinlock_t> guard(&sighand.siglock);
		ASSERT_EQ(__send_signal_locked(SIGALRM, &info, t(0), PIDTYPE_TGID, false), 0);
		info.si_signo = SIGRTMIN;
		ASSERT_EQ(__send_signal_locked(SIGRTMIN, &info, t(0), PIDTYPE_TGID, false), 0);
		info.si_code = SI_QUEUE;
		ASSERT_EQ(__send_signal_locked(SIGRTMIN, &info, t(0), PIDTYPE_TGID, false), 0);
	}
	flush_itimer_signals();
	EXPECT_FALSE(sigismember(&sig.shared_pending.signal, SIGALRM));
	EXPECT_TRUE(sigismember(&sig.shared_pending.signal, SIGRTMIN));
	EXPECT_EQ(queued(&sig.shared_pending, SIGRTMIN), 1);
	EXPECT_EQ(first(&sig.shared_pending, SIGRTMIN)->info.si_code, SI_QUEUE);
}

TEST_F(Process, TimerEntryQueuedOnceCountsOverruns)
{
	struct pid target = {};
	target.level = 0;
	target.numbers[0] = { 100, &init_pid_ns };
	hlist_add_head(&t(0)->pid_links[PIDTYPE_PID], &target.tasks[PIDTYPE_PID]);
	current->sighand = &sighand;
	handler(SIGALRM, HANDLER);
	struct sigqueue *q = sigqueue_alloc();
	ASSERT_NE(q, nullptr);
	q->info.si_signo = SIGALRM;
	q->info.si_code = SI_TIMER;
	EXPECT_EQ(send_sigqueue(q, &target, PIDTYPE_PID), 0);
	EXPECT_EQ(send_sigqueue(q, &target, PIDTYPE_PID), 0);
	EXPECT_EQ(send_sigqueue(q, &target, PIDTYPE_PID), 0);
	EXPECT_EQ(q->info.si_overrun, 2);
	EXPECT_EQ(queued(&t(0)->pending, SIGALRM), 1);
	// Ignored: left unqueued.
	list_del_init(&q->list);
	sigemptyset(&t(0)->pending.signal);
	handler(SIGALRM, SIG_IGN);
	EXPECT_EQ(send_sigqueue(q, &target, PIDTYPE_PID), 1);
	EXPECT_TRUE(list_empty(&q->list));
	sigqueue_free(q);
}

TEST(SigInfo, LayoutsOfSignalsAndCodes)
{
	const struct {
		int sig;
		int code;
		enum siginfo_layout layout;
		bool known;
	} cases[] = {
		{ SIGILL, 1, SIL_FAULT, true },
		{ SIGILL, 11, SIL_FAULT, true },
		{ SIGILL, 12, SIL_KILL, false },
		{ SIGFPE, 15, SIL_FAULT, true },
		{ SIGFPE, 16, SIL_KILL, false },
		{ SIGSEGV, 2, SIL_FAULT, true },
		{ SIGSEGV, 3, SIL_FAULT_BNDERR, true },
		{ SIGSEGV, 4, SIL_FAULT_PKUERR, true },
		{ SIGSEGV, 9, SIL_FAULT, true },
		{ SIGSEGV, 10, SIL_KILL, false },
		{ SIGBUS, 3, SIL_FAULT, true },
		{ SIGBUS, 4, SIL_FAULT_MCEERR, true },
		{ SIGBUS, 5, SIL_FAULT_MCEERR, true },
		{ SIGBUS, 6, SIL_POLL, false },
		{ SIGTRAP, 5, SIL_FAULT, true },
		{ SIGTRAP, 6, SIL_FAULT_PERF_EVENT, true },
		{ SIGTRAP, 7, SIL_KILL, false },
		{ SIGCHLD, 1, SIL_CHLD, true },
		{ SIGCHLD, 6, SIL_CHLD, true },
		{ SIGCHLD, 7, SIL_KILL, false },
		{ SIGPOLL, 6, SIL_POLL, true },
		{ SIGPOLL, 7, SIL_KILL, false },
		{ SIGSYS, 1, SIL_SYS, true },
		{ SIGSYS, 2, SIL_SYS, true },
		{ SIGSYS, 3, SIL_POLL, false },
		{ SIGUSR1, 1, SIL_POLL, true },
		{ SIGUSR1, 6, SIL_POLL, true },
		{ SIGUSR1, 7, SIL_KILL, false },
		{ SIGUSR1, 0x7f, SIL_KILL, false },
		{ SIGRTMIN, 3, SIL_POLL, true },
		{ 64, 7, SIL_KILL, false },
		{ SIGUSR1, SI_USER, SIL_KILL, true },
		{ SIGUSR1, SI_KERNEL, SIL_KILL, true },
		{ SIGUSR1, 0x81, SIL_KILL, false },
		{ SIGUSR1, SI_QUEUE, SIL_RT, true },
		{ SIGUSR1, SI_TIMER, SIL_TIMER, true },
		{ SIGUSR1, -3, SIL_RT, true },
		{ SIGUSR1, SI_ASYNCIO, SIL_RT, true },
		{ SIGUSR1, SI_SIGIO, SIL_POLL, true },
		{ SIGUSR1, SI_TKILL, SIL_RT, true },
		{ SIGUSR1, SI_DETHREAD, SIL_RT, true },
		{ SIGUSR1, -8, SIL_RT, false },
		{ SIGUSR1, SI_ASYNCNL, SIL_RT, true },
		{ SIGUSR1, -61, SIL_RT, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.sig << "/" << c.code);
		EXPECT_EQ(siginfo_layout(c.sig, c.code), c.layout);
		EXPECT_EQ(known_siginfo_layout(c.sig, c.code), c.known);
	}
	// Over every signal: the generic codes read the same everywhere.
	for (unsigned int s = 1; s <= _NSIG; s++) {
		SCOPED_TRACE(s);
		for (int code = SI_DETHREAD; code <= SI_USER; code++)
			EXPECT_TRUE(known_siginfo_layout(s, code));
		EXPECT_TRUE(known_siginfo_layout(s, SI_KERNEL));
		EXPECT_EQ(siginfo_layout(s, SI_KERNEL), SIL_KILL);
		EXPECT_EQ(siginfo_layout(s, SI_TIMER), SIL_TIMER);
		for (int code = 1; code < SI_KERNEL; code++) {
			if (known_siginfo_layout(s, code))
				EXPECT_LE(code, 15);
		}
	}
}

TEST(SigInfo, FromUserChecksTheTailOfUnknownLayouts)
{
	siginfo_t user = {};
	kernel_siginfo_t k;
	user.kinfo.si_signo = SIGUSR1;
	user.kinfo.si_code = SI_QUEUE;
	user._si_pad[31] = 5;
	// Known: the tail is not looked at.
	EXPECT_EQ(copy_siginfo_from_user(&k, &user), 0);
	user.kinfo.si_code = -8;
	EXPECT_EQ(copy_siginfo_from_user(&k, &user), -E2BIG);
	user._si_pad[31] = 0;
	EXPECT_EQ(copy_siginfo_from_user(&k, &user), 0);
	// The signal given replaces the one in the record before the test.
	user.kinfo.si_code = 7;
	user._si_pad[20] = 1;
	EXPECT_EQ(__copy_siginfo_from_user(SIGUSR1, &k, &user), -E2BIG);
	EXPECT_EQ(__copy_siginfo_from_user(SIGSEGV, &k, &user), 0);
	EXPECT_EQ(k.si_signo, SIGSEGV);
	EXPECT_EQ(copy_siginfo_from_user(&k, (siginfo_t *)16), -EFAULT);
}

} // namespace

// What the delivery code calls beside the signal core.
extern "C" u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval) { return 0; }
extern "C" bool task_cputime(struct task_struct *t, u64 *utime, u64 *stime)
{
	*utime = 30000000; // 3 ticks
	*stime = 10000000;
	return false;
}
extern "C" void show_regs(struct pt_regs *regs) {}
extern "C" void do_coredump(const struct kernel_siginfo *info) {}
extern "C" int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode) { return 0; }
extern "C" void do_exit(long code) { abort(); }
// The exit core is not part of this program: a group exit is a plain exit,
// no group counts as orphaned, and the parent is woken on its wait queue.
extern "C" void do_group_exit(int exit_code) { do_exit(exit_code); }
extern "C" int is_current_pgrp_orphaned(void) { return 0; }
extern "C" void __wake_up_parent(struct task_struct *p, struct task_struct *parent)
{
	wake_up_interruptible(&parent->signal->wait_chldexit);
}

namespace {

// A parent process that records the SIGCHLD records it gets.
struct Parent {
	struct signal_struct sig = {};
	struct sighand_struct sighand = {};
	std::unique_ptr<struct task_struct> task = std::make_unique<struct task_struct>();

	Parent()
	{
		refcount_set(&sig.sigcnt, 1);
		INIT_LIST_HEAD(&sig.thread_head);
		INIT_LIST_HEAD(&sig.shared_pending.list);
		INIT_LIST_HEAD(&sig.posix_timers);
		init_waitqueue_head(&sig.wait_chldexit);
		sig.rlim[RLIMIT_SIGPENDING] = { 1000, 1000 };
		spin_lock_init(&sighand.siglock);
		init_waitqueue_head(&sighand.signalfd_wqh);
		refcount_set(&sighand.count, 1);
		struct task_struct *t = task.get();
		*t = *current;
		t->pid = t->tgid = 50;
		t->flags = 0;
		t->jobctl = 0;
		t->thread_info.flags = 0;
		t->signal = &sig;
		t->sighand = &sighand;
		t->thread_pid = &init_struct_pid;
		sigemptyset(&t->blocked);
		sigemptyset(&t->real_blocked);
		INIT_LIST_HEAD(&t->pending.list);
		sigemptyset(&t->pending.signal);
		list_add_tail(&t->thread_node, &sig.thread_head);
		sig.nr_threads = 1;
		sig.curr_target = t;
		sighand.action[SIGCHLD - 1].sa.sa_handler = HANDLER;
	}
	~Parent() { flush_sigqueue(&sig.shared_pending); }
	// The si_code of each queued SIGCHLD, in order.
	std::vector<int> codes()
	{
		std::vector<int> v;
		struct sigqueue *q;
		list_for_each_entry(q, &sig.shared_pending.list, list)
			if (q->info.si_signo == SIGCHLD)
				v.push_back(q->info.si_code);
		return v;
	}
};

} // namespace

TEST(Delivery, NextSignalOrder)
{
	const struct {
		u32 pending0, pending1, mask0, mask1;
		int want;
	} cases[] = {
		{ 0, 0, 0, 0, 0 },
		{ sigmask(SIGUSR1) | sigmask(SIGTERM), 0, 0, 0, SIGUSR1 },
		// Synchronous signals come first, whatever their number.
		{ sigmask(SIGHUP) | sigmask(SIGSEGV), 0, 0, 0, SIGSEGV },
		{ sigmask(SIGINT) | sigmask(SIGSYS) | sigmask(SIGBUS), 0, 0, 0, SIGBUS },
		{ sigmask(SIGILL) | sigmask(SIGTRAP), 0, 0, 0, SIGILL },
		// Blocked ones do not count.
		{ sigmask(SIGHUP) | sigmask(SIGSEGV), 0, sigmask(SIGSEGV), 0, SIGHUP },
		// Real-time word only when the classic one has nothing.
		{ 0, 0x6, 0, 0, 34 },
		{ sigmask(SIGUSR2), 0x1, 0, 0, SIGUSR2 },
		{ sigmask(SIGUSR2), 0x5, sigmask(SIGUSR2), 0x1, 35 },
		{ 0, 0x80000000u, 0, 0, 64 },
	};
	for (const auto &c : cases) {
		struct sigpending p = {};
		sigset_t mask = { { c.mask0, c.mask1 } };
		p.signal.sig[0] = c.pending0;
		p.signal.sig[1] = c.pending1;
		EXPECT_EQ(next_signal(&p, &mask), c.want) << std::hex << c.pending0 << " " << c.pending1;
	}
}

// Flags user space cannot set never go in nor come back; KILL and STOP
// are never caught nor blocked by a handler's mask.
TEST_F(Process, SigactionFlagsAndRules)
{
	struct sighand_struct *saved = current->sighand;
	current->sighand = &sighand;
	INIT_LIST_HEAD(&current->pending.list);
	const struct {
		unsigned long in, back;
	} cases[] = {
		{ SA_SIGINFO | SA_UNSUPPORTED, SA_SIGINFO },
		{ SA_IMMUTABLE | SA_RESTART, SA_RESTART },
		{ 0xffffffffUL, 0xde000807UL },
		{ SA_THIRTYTWO | SA_NOCLDSTOP, SA_THIRTYTWO | SA_NOCLDSTOP },
	};
	for (const auto &c : cases) {
		struct k_sigaction act = {}, old = {};
		act.sa.sa_handler = HANDLER;
		act.sa.sa_flags = c.in;
		sigfillset(&act.sa.sa_mask);
		ASSERT_EQ(do_sigaction(SIGUSR1, &act, nullptr), 0);
		EXPECT_EQ(sighand.action[SIGUSR1 - 1].sa.sa_flags, c.back);
		EXPECT_FALSE(sigismember(&sighand.action[SIGUSR1 - 1].sa.sa_mask, SIGKILL));
		EXPECT_FALSE(sigismember(&sighand.action[SIGUSR1 - 1].sa.sa_mask, SIGSTOP));
		// Even a flag stored by the kernel does not come back.
		sighand.action[SIGUSR1 - 1].sa.sa_flags |= SA_UNSUPPORTED;
		ASSERT_EQ(do_sigaction(SIGUSR1, nullptr, &old), 0);
		EXPECT_EQ(old.sa.sa_flags, c.back);
	}
	struct k_sigaction act = {};
	EXPECT_EQ(do_sigaction(SIGKILL, &act, nullptr), -EINVAL);
	EXPECT_EQ(do_sigaction(SIGSTOP, &act, nullptr), -EINVAL);
	EXPECT_EQ(do_sigaction(0, nullptr, nullptr), -EINVAL);
	EXPECT_EQ(do_sigaction(65, nullptr, nullptr), -EINVAL);
	sighand.action[SIGUSR2 - 1].sa.sa_flags = SA_IMMUTABLE;
	EXPECT_EQ(do_sigaction(SIGUSR2, &act, nullptr), -EINVAL);

	// A newly ignored signal is discarded from every queue, blocked or not.
	sigaddset(&t(1)->blocked, SIGUSR1);
	ASSERT_EQ(send(SIGUSR1, SEND_SIG_PRIV, 1, PIDTYPE_PID), 0);
	ASSERT_EQ(send(SIGUSR1, SEND_SIG_PRIV, 0, PIDTYPE_TGID), 0);
	ASSERT_EQ(queued(&t(1)->pending, SIGUSR1), 1);
	act.sa.sa_handler = SIG_IGN;
	current->signal = &sig;
	ASSERT_EQ(do_sigaction(SIGUSR1, &act, nullptr), 0);
	EXPECT_EQ(queued(&t(1)->pending, SIGUSR1), 0);
	EXPECT_FALSE(sigismember(&t(1)->pending.signal, SIGUSR1));
	EXPECT_FALSE(sigismember(&sig.shared_pending.signal, SIGUSR1));
	current->sighand = saved;
}

TEST(Delivery, SigaltstackRules)
{
	struct task_struct *t = current;
	const unsigned long saved_sp = t->sas_ss_sp, saved_size = t->sas_ss_size;
	const unsigned int saved_flags = t->sas_ss_flags;
	const struct {
		const char *name;
		unsigned long sp, size;
		unsigned int flags;      // current stack
		unsigned long user_sp;   // where the thread runs
		struct user_stack ss;    // new stack
		int err;
		int old_flags;
		unsigned long new_sp;    // stored afterwards
	} cases[] = {
		{ "none yet", 0, 0, 0, 0x5000, { 0x10000, 0, 4096 }, 0, SS_DISABLE, 0x10000 },
		{ "too small", 0, 0, 0, 0x5000, { 0x10000, 0, 2047 }, -ENOMEM, SS_DISABLE, 0 },
		{ "minimum", 0, 0, 0, 0x5000, { 0x10000, 0, 2048 }, 0, SS_DISABLE, 0x10000 },
		{ "disable ignores size", 0x10000, 4096, 0, 0x5000, { 0x20000, SS_DISABLE, 1 }, 0, 0, 0 },
		{ "bad mode", 0x10000, 4096, 0, 0x5000, { 0x20000, 4, 4096 }, -EINVAL, 0, 0x10000 },
		{ "on it", 0x10000, 4096, 0, 0x10800, { 0x20000, 0, 4096 }, -EPERM, SS_ONSTACK, 0x10000 },
		{ "top is on it", 0x10000, 4096, 0, 0x11000, { 0x20000, 0, 4096 }, -EPERM, SS_ONSTACK, 0x10000 },
		{ "bottom is not", 0x10000, 4096, 0, 0x10000, { 0x20000, 0, 4096 }, 0, 0, 0x20000 },
		{ "auto-disarm is never on it", 0x10000, 4096, SS_AUTODISARM, 0x10800, { 0x20000, 0, 4096 }, 0,
		  (int)SS_AUTODISARM, 0x20000 },
		{ "on-stack mode stored", 0, 0, 0, 0x5000, { 0x10000, SS_ONSTACK, 4096 }, 0, SS_DISABLE, 0x10000 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		t->sas_ss_sp = c.sp;
		t->sas_ss_size = c.size;
		t->sas_ss_flags = c.flags;
		struct user_stack old;
		EXPECT_EQ(do_sigaltstack(&c.ss, &old, c.user_sp, MINSIGSTKSZ), c.err);
		EXPECT_EQ(old.ss_flags, c.old_flags);
		EXPECT_EQ(old.ss_sp, (u32)c.sp);
		EXPECT_EQ(t->sas_ss_sp, c.new_sp);
		if (!c.err)
			EXPECT_EQ(t->sas_ss_flags, (unsigned int)c.ss.ss_flags);
	}
	t->sas_ss_sp = saved_sp;
	t->sas_ss_size = saved_size;
	t->sas_ss_flags = saved_flags;
}

// One CLD_STOPPED from the thread that completes the stop, whether it stops
// or exits; a thread created mid-stop joins and is waited for.
TEST_F(Process, GroupStopNotifiesTheParentOnce)
{
	enum Step { EXIT0, EXIT1, EXIT2, JOIN, EXITNEW };
	const struct {
		const char *name;
		std::vector<Step> steps;
		std::vector<int> codes;
	} cases[] = {
		{ "all three", { EXIT0, EXIT1, EXIT2 }, { CLD_STOPPED } },
		{ "two of three", { EXIT0, EXIT2 }, {} },
		{ "a new thread joins", { EXIT0, JOIN, EXIT1, EXIT2 }, {} },
		{ "the new thread completes it", { EXIT0, JOIN, EXIT1, EXIT2, EXITNEW }, { CLD_STOPPED } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		Parent parent;
		struct task_struct fresh = *t(0);
		fresh.pid = 110;
		fresh.jobctl = 0;
		fresh.group_leader = t(0);
		for (auto &th : thread) {
			th->real_parent = parent.task.get();
			th->group_leader = t(0);
			th->jobctl = SIGSTOP | JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME;
			// Woken by the thread that started the stop.
			th->thread_info.flags = _TIF_SIGPENDING;
		}
		// A new thread looks at its pending state first thing.
		fresh.thread_info.flags = _TIF_SIGPENDING;
		sig.group_stop_count = NTHREADS;
		sig.group_exit_code = SIGSTOP;
		struct signal_struct *saved_sig = current->signal;
		unsigned long saved_jobctl = current->jobctl;
		for (Step s : c.steps) {
			if (s == JOIN) {
				// The forking thread is one of the stopping process.
				current->signal = &sig;
				current->jobctl = t(0)->jobctl;
				task_join_group_stop(&fresh);
				current->signal = saved_sig;
				current->jobctl = saved_jobctl;
				EXPECT_TRUE(fresh.jobctl & JOBCTL_STOP_CONSUME);
				EXPECT_EQ(fresh.jobctl & JOBCTL_STOP_SIGMASK, (unsigned long)SIGSTOP);
			} else {
				exit_signals(s == EXITNEW ? &fresh : t(s));
			}
		}
		EXPECT_EQ(parent.codes(), c.codes);
		EXPECT_EQ(!!(sig.flags & SIGNAL_STOP_STOPPED), !c.codes.empty());
		for (auto &th : thread)
			th->flags &= ~TASKF_EXITING;
	}
}

// The parent's SIGCHLD action decides whether a stop is reported.
TEST_F(Process, StopReportFollowsTheParentsAction)
{
	const struct {
		void *handler;
		unsigned long flags;
		int why;
		int status;
		bool sent;
	} cases[] = {
		{ HANDLER, 0, CLD_STOPPED, SIGTSTP, true },
		{ HANDLER, 0, CLD_CONTINUED, SIGCONT, true },
		// Sent, but the default action drops it on the way.
		{ SIG_DFL, 0, CLD_STOPPED, SIGTSTP, false },
		{ SIG_IGN, 0, CLD_STOPPED, SIGTSTP, false },
		{ HANDLER, SA_NOCLDSTOP, CLD_CONTINUED, SIGCONT, false },
	};
	for (const auto &c : cases) {
		Parent parent;
		parent.sighand.action[SIGCHLD - 1].sa.sa_handler = c.handler;
		parent.sighand.action[SIGCHLD - 1].sa.sa_flags = c.flags;
		t(1)->group_leader = t(0);
		t(0)->real_parent = parent.task.get();
		sig.group_exit_code = SIGTSTP;
		do_notify_parent_cldstop(t(1), false, c.why);
		struct sigqueue *q = first(&parent.sig.shared_pending, SIGCHLD);
		ASSERT_EQ(q != nullptr, c.sent);
		if (q) {
			EXPECT_EQ(q->info.si_code, c.why);
			EXPECT_EQ(q->info.si_status, c.status);
			EXPECT_EQ(q->info._sifields._sigchld._utime, 3);
			EXPECT_EQ(q->info._sifields._sigchld._stime, 1);
		}
	}
}
