// Wait queues, simple wait queues and completions: queue order, the wake
// walk and its bookmark passes, signals, the lock-free exits, and real
// sleepers (each host thread is a task, see sched_host.h).
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>
#include "kernel_test.h"
#include "sched_host.h"
#include <telvo/wait.h>
#include <telvo/swait.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/signal.h>

namespace {

constexpr int SIGUSR1_NR = 10;

// Until p sleeps in its wait (not on a sleeping lock) and queued() holds.
void wait_asleep(struct task_struct *p, const std::function<bool()> &queued = [] { return true; })
{
	host_wait_until([&] {
		return host_task_sleeping(p) && task_state(p) != TASK_RTLOCK_WAIT && queued();
	});
}

// Entries with a scripted wake result that log the order of their calls.
struct FakeEntry {
	struct wait_queue_entry e;
	int ret = 1;
	int id = 0;
	std::vector<int> *log = nullptr;

	static int wake(struct wait_queue_entry *e, unsigned int, int, void *)
	{
		FakeEntry *f = container_of(e, FakeEntry, e);
		f->log->push_back(f->id);
		return f->ret;
	}
	FakeEntry() { init(0, nullptr); }
	void init(int id_, std::vector<int> *log_, int ret_ = 1)
	{
		id = id_;
		log = log_;
		ret = ret_;
		e.flags = 0;
		e.private_ = nullptr;
		e.func = wake;
		INIT_LIST_HEAD(&e.entry);
	}
};

struct WaitHead {
	struct wait_queue_head wq;
	WaitHead() { init_waitqueue_head(&wq); }
};

// Entries that count their calls and leave the queue when called.
struct Counting {
	struct wait_queue_entry e;
	static inline int calls = 0;
	static int wake(struct wait_queue_entry *e, unsigned int, int, void *)
	{
		calls++;
		list_del_init(&e->entry);
		return 1;
	}
};

// Tasks spinning for a raw lock, beside its holder (the host's ticket lock).
int lock_waiters(raw_spinlock_t *l)
{
	u32 word = __atomic_load_n(&l->raw_lock.slock, __ATOMIC_ACQUIRE);
	return (u16)((u16)(word >> TICKET_SHIFT) - (u16)word) - 1;
}

} // namespace

TEST(WaitQueue, EmptyQueueWakesNothing)
{
	WaitHead h;
	EXPECT_EQ(__wake_up(&h.wq, TASK_NORMAL, 1, nullptr), 0);
	EXPECT_EQ(__wake_up(&h.wq, TASK_NORMAL, 0, nullptr), 0);
	// An absent head is allowed for the synchronous wake-ups.
	__wake_up_sync_key(nullptr, TASK_NORMAL, nullptr);
	__wake_up_sync(nullptr, TASK_NORMAL);
}

// The wake walk over two plain entries followed by three exclusive ones.
TEST(WaitQueue, WakeWalkBudget)
{
	struct Case {
		const char *what;
		int budget;
		int rets[5];
		std::vector<int> called;
		int result;
	} cases[] = {
		{ "budget 1 stops at the first exclusive woken", 1, { 1, 1, 1, 1, 1 }, { 0, 1, 2 }, 1 },
		{ "budget 2", 2, { 1, 1, 1, 1, 1 }, { 0, 1, 2, 3 }, 2 },
		{ "budget 0 wakes all", 0, { 1, 1, 1, 1, 1 }, { 0, 1, 2, 3, 4 }, 3 },
		{ "an exclusive entry not woken costs nothing", 1, { 1, 1, 0, 1, 1 }, { 0, 1, 2, 3 }, 1 },
		{ "plain entries never count", 1, { 1, 1, 0, 0, 0 }, { 0, 1, 2, 3, 4 }, 0 },
		{ "budget 0 counts only the woken", 0, { 1, 1, 1, 0, 1 }, { 0, 1, 2, 3, 4 }, 2 },
		{ "a negative result stops the walk", 0, { 1, -1, 1, 1, 1 }, { 0, 1 }, 0 },
		{ "a negative exclusive result stops it too", 0, { 1, 1, 1, -5, 1 }, { 0, 1, 2, 3 }, 1 },
	};
	for (const Case &c : cases) {
		WaitHead h;
		FakeEntry f[5];
		std::vector<int> log;
		// Plain entries queue newest first: add 1, then 0.
		for (int i : { 1, 0 }) {
			f[i].init(i, &log, c.rets[i]);
			add_wait_queue(&h.wq, &f[i].e);
		}
		for (int i : { 2, 3, 4 }) {
			f[i].init(i, &log, c.rets[i]);
			add_wait_queue_exclusive(&h.wq, &f[i].e);
		}
		EXPECT_EQ(__wake_up(&h.wq, TASK_NORMAL, c.budget, nullptr), c.result) << c.what;
		EXPECT_EQ(log, c.called) << c.what;
	}
}

TEST(WaitQueue, QueueOrder)
{
	WaitHead h;
	FakeEntry f[7];
	std::vector<int> log;
	for (int i = 0; i < 7; i++)
		f[i].init(i, &log);
	add_wait_queue_exclusive(&h.wq, &f[5].e);
	add_wait_queue(&h.wq, &f[4].e);
	add_wait_queue_priority(&h.wq, &f[0].e);
	add_wait_queue(&h.wq, &f[3].e);
	add_wait_queue_priority(&h.wq, &f[1].e);
	add_wait_queue_exclusive(&h.wq, &f[6].e);
	add_wait_queue(&h.wq, &f[2].e);
	EXPECT_EQ(f[0].e.flags, (unsigned int)(WQ_ENTRY_PRIORITY | WQ_ENTRY_EXCLUSIVE));
	EXPECT_EQ(f[2].e.flags, 0u);
	EXPECT_EQ(f[5].e.flags, (unsigned int)WQ_ENTRY_EXCLUSIVE);
	// Priority entries in arrival order, plain ones newest first, then the
	// exclusive ones oldest first.
	EXPECT_EQ(__wake_up(&h.wq, TASK_NORMAL, 0, nullptr), 4);
	EXPECT_EQ(log, (std::vector<int>{ 0, 1, 2, 3, 4, 5, 6 }));

	// A priority waiter takes the one event ahead of everybody else.
	log.clear();
	EXPECT_EQ(__wake_up(&h.wq, TASK_NORMAL, 1, nullptr), 1);
	EXPECT_EQ(log, (std::vector<int>{ 0 }));

	for (FakeEntry &e : f)
		remove_wait_queue(&h.wq, &e.e);
	EXPECT_FALSE(waitqueue_active(&h.wq));
	// Removed entries are poisoned, not reusable as empty.
	EXPECT_EQ(f[3].e.entry.next, (struct list_head *)LIST_POISON1);
}

TEST(WaitQueue, PrepareToWaitExclusiveTellsTheFirstWaiter)
{
	WaitHead h;
	FakeEntry a, b;
	std::vector<int> log;
	a.init(0, &log);
	b.init(1, &log);
	EXPECT_TRUE(prepare_to_wait_exclusive(&h.wq, &a.e, TASK_UNINTERRUPTIBLE));
	EXPECT_EQ(task_state(current), (unsigned int)TASK_UNINTERRUPTIBLE);
	EXPECT_FALSE(prepare_to_wait_exclusive(&h.wq, &a.e, TASK_UNINTERRUPTIBLE)) << "already queued";
	EXPECT_FALSE(prepare_to_wait_exclusive(&h.wq, &b.e, TASK_UNINTERRUPTIBLE)) << "not the first";
	EXPECT_EQ(list_count_nodes(&h.wq.head), 2u);
	// A plain prepare re-files the entry as non-exclusive in front.
	finish_wait(&h.wq, &b.e);
	prepare_to_wait(&h.wq, &b.e, TASK_INTERRUPTIBLE);
	EXPECT_EQ(b.e.flags & WQ_ENTRY_EXCLUSIVE, 0u);
	EXPECT_EQ(h.wq.head.next, &b.e.entry);
	finish_wait(&h.wq, &a.e);
	finish_wait(&h.wq, &b.e);
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	EXPECT_FALSE(waitqueue_active(&h.wq));
}

/*
 * 200 entries woken with budget 0: passes of 65, 65, 65 and 5 calls, the
 * bookmark never called (its function is null) and never left behind, even
 * when every woken entry unlinks itself.
 */
TEST(WaitQueue, BookmarkPasses)
{
	WaitHead h;
	std::vector<Counting> entries(200);
	auto fill = [&] {
		for (Counting &c : entries) {
			c.e.flags = 0;
			c.e.func = Counting::wake;
			c.e.private_ = nullptr;
			INIT_LIST_HEAD(&c.e.entry);
			add_wait_queue_exclusive(&h.wq, &c.e);
		}
	};

	fill();
	struct wait_queue_entry bookmark = { 0, nullptr, nullptr, LIST_HEAD_INIT(bookmark.entry) };
	std::vector<int> passes;
	int budget = 0;
	do {
		Counting::calls = 0;
		spin_lock(&h.wq.lock);
		budget = __wake_up_common(&h.wq, TASK_NORMAL, budget, 0, nullptr, &bookmark);
		spin_unlock(&h.wq.lock);
		passes.push_back(Counting::calls);
	} while (bookmark.flags & WQ_ENTRY_BOOKMARK);
	EXPECT_EQ(passes, (std::vector<int>{ 65, 65, 65, 5 }));
	EXPECT_EQ(budget, -200);
	EXPECT_FALSE(waitqueue_active(&h.wq));

	fill();
	Counting::calls = 0;
	EXPECT_EQ(__wake_up(&h.wq, TASK_NORMAL, 0, nullptr), 200);
	EXPECT_EQ(Counting::calls, 200);
	EXPECT_FALSE(waitqueue_active(&h.wq));

	// A budget runs on across passes: 150 entries woken out of 200.
	fill();
	Counting::calls = 0;
	EXPECT_EQ(__wake_up(&h.wq, TASK_NORMAL, 150, nullptr), 150);
	EXPECT_EQ(list_count_nodes(&h.wq.head), 50u);
	for (Counting &c : entries)
		if (!list_empty(&c.e.entry))
			remove_wait_queue(&h.wq, &c.e);
}

// The walk skips another waker's bookmark, and a pass that ends on the last
// entry leaves no bookmark behind.
TEST(WaitQueue, ForeignBookmarkSkipped)
{
	WaitHead h;
	FakeEntry f[3];
	std::vector<int> log;
	for (int i = 0; i < 3; i++) {
		f[i].init(i, &log);
		add_wait_queue_exclusive(&h.wq, &f[i].e);
	}
	struct wait_queue_entry other = { WQ_ENTRY_BOOKMARK, nullptr, nullptr, LIST_HEAD_INIT(other.entry) };
	list_add(&other.entry, &f[0].e.entry);
	struct wait_queue_entry mine = { 0, nullptr, nullptr, LIST_HEAD_INIT(mine.entry) };
	spin_lock(&h.wq.lock);
	EXPECT_EQ(__wake_up_common(&h.wq, TASK_NORMAL, 0, 0, nullptr, &mine), -3);
	spin_unlock(&h.wq.lock);
	EXPECT_EQ(log, (std::vector<int>{ 0, 1, 2 }));
	EXPECT_EQ(mine.flags, 0u);
	list_del(&other.entry);
	for (FakeEntry &e : f)
		remove_wait_queue(&h.wq, &e.e);
}

TEST(WaitQueue, PrepareToWaitEventSignals)
{
	struct Case {
		unsigned int state;
		int sig;
		long result;
	} cases[] = {
		{ TASK_INTERRUPTIBLE, SIGUSR1_NR, -ERESTARTSYS },
		{ TASK_INTERRUPTIBLE, SIGKILL, -ERESTARTSYS },
		{ TASK_UNINTERRUPTIBLE, SIGUSR1_NR, 0 },
		{ TASK_UNINTERRUPTIBLE, SIGKILL, 0 },
		{ TASK_KILLABLE, SIGUSR1_NR, 0 },
		{ TASK_KILLABLE, SIGKILL, -ERESTARTSYS },
		{ TASK_INTERRUPTIBLE, 0, 0 },
	};
	for (const Case &c : cases) {
		WaitHead h;
		struct wait_queue_entry e;
		init_wait_entry(&e, 0);
		// Queued by an earlier round of the loop: a signal unqueues it.
		add_wait_queue(&h.wq, &e);
		if (c.sig)
			host_send_signal(current, c.sig);
		__set_current_state(TASK_RUNNING);
		EXPECT_EQ(prepare_to_wait_event(&h.wq, &e, (int)c.state), c.result) << c.state << " " << c.sig;
		if (c.result) {
			EXPECT_TRUE(list_empty(&e.entry));
			EXPECT_FALSE(waitqueue_active(&h.wq));
			EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING) << "state unchanged";
		} else {
			EXPECT_EQ(h.wq.head.next, &e.entry);
			EXPECT_EQ(task_state(current), c.state);
		}
		finish_wait(&h.wq, &e);
		host_clear_signals();
	}
}

TEST(WaitEvent, SignalEndsAnInterruptibleWaitWithoutSleeping)
{
	WaitHead h;
	unsigned long sleeps = host_task_sleeps(current);
	host_send_signal(current, SIGUSR1_NR);
	bool never = false;
	EXPECT_EQ(wait_event_interruptible(h.wq, READ_ONCE(never)), -ERESTARTSYS);
	EXPECT_EQ(wait_event_interruptible_timeout(h.wq, READ_ONCE(never), 100), -ERESTARTSYS);
	EXPECT_EQ(host_task_sleeps(current), sleeps);
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	EXPECT_FALSE(waitqueue_active(&h.wq));
	// A condition that holds wins over the signal.
	EXPECT_EQ(wait_event_interruptible(h.wq, true), 0);
	host_clear_signals();
}

TEST(WaitEvent, SleepersWakeUp)
{
	WaitHead h;
	std::atomic<bool> go{ false };
	std::atomic<int> result{ 1 };
	HostTask a([&] { wait_event(h.wq, go.load()); });
	// Ordinary signals do not end a killable wait.
	HostTask b([&] {
		host_send_signal(current, SIGUSR1_NR);
		result = wait_event_killable(h.wq, go.load());
		host_clear_signals();
	});
	auto both_queued = [&] { return list_count_nodes(&h.wq.head) == 2; };
	wait_asleep(a.task(), both_queued);
	wait_asleep(b.task(), both_queued);
	// A wake-up without the condition sends them back to sleep.
	unsigned long sleeps = host_task_sleeps(a.task()) + host_task_sleeps(b.task());
	wake_up_all(&h.wq);
	EXPECT_FALSE(waitqueue_active(&h.wq)) << "both woken and taken off";
	wait_asleep(a.task(), both_queued);
	wait_asleep(b.task(), both_queued);
	EXPECT_GE(host_task_sleeps(a.task()) + host_task_sleeps(b.task()), sleeps + 2);
	go = true;
	wake_up_all(&h.wq);
	a.join();
	b.join();
	EXPECT_EQ(result, 0);
	EXPECT_FALSE(waitqueue_active(&h.wq));
}

TEST(WaitEvent, KillEndsAKillableWait)
{
	WaitHead h;
	std::atomic<int> result{ 1 };
	HostTask s([&] {
		result = wait_event_killable(h.wq, false);
		host_clear_signals();
	});
	wait_asleep(s.task(), [&] { return waitqueue_active(&h.wq); });
	host_send_signal(s.task(), SIGKILL);
	s.join();
	EXPECT_EQ(result, -ERESTARTSYS);
	EXPECT_FALSE(waitqueue_active(&h.wq));
}

TEST(WaitEvent, Timeouts)
{
	WaitHead h;
	EXPECT_EQ(wait_event_timeout(h.wq, false, 0), 0);
	EXPECT_EQ(wait_event_timeout(h.wq, true, 0), 1) << "success with no time left is not a time-out";
	EXPECT_EQ(wait_event_timeout(h.wq, true, 7), 7);
	EXPECT_EQ(wait_event_timeout(h.wq, false, 1), 0);
	EXPECT_FALSE(waitqueue_active(&h.wq));
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
}

// Only one exclusive sleeper per wake_up; the plain one always wakes.
TEST(WaitEvent, ExclusiveSleepers)
{
	WaitHead h;
	std::atomic<int> tokens{ 0 }, served{ 0 };
	auto take = [&] {
		int t = tokens.load();
		while (t > 0)
			if (tokens.compare_exchange_weak(t, t - 1))
				return true;
		return false;
	};
	auto consumer = [&] {
		if (!wait_event_interruptible_exclusive(h.wq, take()))
			served++;
	};
	HostTask x(consumer), y(consumer);
	auto both_queued = [&] { return list_count_nodes(&h.wq.head) == 2; };
	wait_asleep(x.task(), both_queued);
	wait_asleep(y.task(), both_queued);
	tokens = 1;
	EXPECT_EQ(wake_up(&h.wq), 1);
	host_wait_until([&] { return served.load() == 1; });
	// The other one was not woken.
	EXPECT_EQ(list_count_nodes(&h.wq.head), 1u);
	tokens = 1;
	wake_up(&h.wq);
	x.join();
	y.join();
	EXPECT_EQ(served, 2);
}

// After autoremove took the entry off, finish_wait leaves without the lock.
TEST(WaitQueue, FinishWaitAfterAutoremoveTakesNoLock)
{
	WaitHead h;
	struct wait_queue_entry e;
	init_wait_entry(&e, 0);
	prepare_to_wait(&h.wq, &e, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(__wake_up(&h.wq, TASK_NORMAL, 1, nullptr), 0);
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING) << "woken";
	EXPECT_TRUE(list_empty_careful(&e.entry));

	spin_lock(&h.wq.lock);
	std::atomic<bool> done{ false };
	std::thread t([&] {
		finish_wait(&h.wq, &e);
		done = true;
	});
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!done && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	bool without_lock = done;
	spin_unlock(&h.wq.lock);
	t.join();
	EXPECT_TRUE(without_lock);

	// A mode that does not match leaves the entry queued.
	prepare_to_wait(&h.wq, &e, TASK_UNINTERRUPTIBLE);
	__wake_up(&h.wq, TASK_INTERRUPTIBLE, 1, nullptr);
	EXPECT_EQ(task_state(current), (unsigned int)TASK_UNINTERRUPTIBLE);
	EXPECT_FALSE(list_empty(&e.entry));
	finish_wait(&h.wq, &e);
	EXPECT_FALSE(waitqueue_active(&h.wq));
}

TEST(WaitQueue, WaitWokenAfterTheWakeUpDoesNotSleep)
{
	WaitHead h;
	DEFINE_WAIT_FUNC(e, woken_wake_function);
	add_wait_queue(&h.wq, &e);
	__wake_up(&h.wq, TASK_NORMAL, 1, nullptr);
	EXPECT_TRUE(e.flags & WQ_ENTRY_WOKEN);
	EXPECT_FALSE(list_empty(&e.entry)) << "stays queued";
	unsigned long sleeps = host_task_sleeps(current);
	EXPECT_EQ(wait_woken(&e, TASK_INTERRUPTIBLE, 5), 5);
	EXPECT_EQ(host_task_sleeps(current), sleeps);
	EXPECT_FALSE(e.flags & WQ_ENTRY_WOKEN);
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	remove_wait_queue(&h.wq, &e);
}

TEST(WaitQueue, PollFreeEmptiesTheHead)
{
	struct PollEntry {
		struct wait_queue_entry e;
		unsigned long key = 0;
		unsigned int mode = 0;
		static int wake(struct wait_queue_entry *e, unsigned int mode, int, void *key)
		{
			PollEntry *p = container_of(e, PollEntry, e);
			p->key = (unsigned long)key;
			p->mode = mode;
			if ((unsigned long)key & 0x4000)
				list_del_init(&e->entry);
			return 1;
		}
	};
	WaitHead h;
	PollEntry p[3];
	for (PollEntry &e : p) {
		e.e = { WQ_ENTRY_EXCLUSIVE, nullptr, PollEntry::wake, LIST_HEAD_INIT(e.e.entry) };
		add_wait_queue_exclusive(&h.wq, &e.e);
	}
	__wake_up_pollfree(&h.wq);
	for (PollEntry &e : p) {
		EXPECT_EQ(e.key, 0x4010ul);
		EXPECT_EQ(e.mode, (unsigned int)TASK_NORMAL);
	}
	EXPECT_FALSE(waitqueue_active(&h.wq));
}

// Simple wait queues.

TEST(Swait, WakeOneTakesTheOldest)
{
	struct swait_queue_head q;
	init_swait_queue_head(&q);
	swake_up_one(&q);
	EXPECT_FALSE(swait_active(&q));

	DECLARE_SWAITQUEUE(a);
	DECLARE_SWAITQUEUE(b);
	DECLARE_SWAITQUEUE(c);
	prepare_to_swait_exclusive(&q, &a, TASK_UNINTERRUPTIBLE);
	prepare_to_swait_exclusive(&q, &a, TASK_UNINTERRUPTIBLE);
	prepare_to_swait_exclusive(&q, &b, TASK_UNINTERRUPTIBLE);
	prepare_to_swait_exclusive(&q, &c, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(list_count_nodes(&q.task_list), 3u);
	swake_up_one(&q);
	EXPECT_TRUE(list_empty(&a.task_list));
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	EXPECT_EQ(q.task_list.next, &b.task_list);
	finish_swait(&q, &a);
	finish_swait(&q, &c);
	EXPECT_EQ(q.task_list.next, &b.task_list);
	finish_swait(&q, &b);
	EXPECT_FALSE(swait_active(&q));
}

TEST(Swait, PrepareToSwaitEventSignals)
{
	struct swait_queue_head q;
	init_swait_queue_head(&q);
	DECLARE_SWAITQUEUE(w);
	host_send_signal(current, SIGUSR1_NR);
	prepare_to_swait_exclusive(&q, &w, TASK_UNINTERRUPTIBLE);
	__set_current_state(TASK_RUNNING);
	EXPECT_EQ(prepare_to_swait_event(&q, &w, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	EXPECT_FALSE(swait_active(&q));
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	EXPECT_EQ(prepare_to_swait_event(&q, &w, TASK_KILLABLE), 0);
	EXPECT_EQ(task_state(current), (unsigned int)TASK_KILLABLE);
	finish_swait(&q, &w);
	EXPECT_EQ(swait_event_interruptible_exclusive(q, false), -ERESTARTSYS);
	host_clear_signals();
	EXPECT_FALSE(swait_active(&q));
}

/*
 * swake_up_all wakes the waiters queued when it was called, even when new
 * ones arrive between two of them; the new ones stay queued. The first
 * waiter's wake-up is held up on its task lock until a new waiter waits
 * for the queue's lock, which it gets as soon as the waker drops it.
 */
TEST(Swait, WakeAllLeavesLaterArrivalsQueued)
{
	struct swait_queue_head q;
	init_swait_queue_head(&q);
	std::atomic<bool> go{ false }, late_go{ false };
	auto waiter = [&] { swait_event_exclusive(q, go.load()); };
	HostTask a(waiter), b(waiter), c(waiter);
	wait_asleep(a.task());
	wait_asleep(b.task());
	wait_asleep(c.task());
	go = true;

	unsigned long flags;
	raw_spin_lock_irqsave(&a.task()->pi_lock, flags);
	HostTask waker([&] { swake_up_all(&q); });
	// The waker holds the queue's lock and waits for a's task lock.
	host_wait_until([&] { return lock_waiters(&a.task()->pi_lock) == 1; });
	std::atomic<bool> late_queued{ false };
	HostTask late([&] {
		DECLARE_SWAITQUEUE(w);
		prepare_to_swait_exclusive(&q, &w, TASK_UNINTERRUPTIBLE);
		late_queued = true;
		host_wait_until([&] { return late_go.load(); });
		finish_swait(&q, &w);
	});
	// Its ticket is behind the waker's hold, ahead of the waker's next.
	host_wait_until([&] { return lock_waiters(&q.lock) == 1; });
	raw_spin_unlock_irqrestore(&a.task()->pi_lock, flags);
	waker.join();
	a.join();
	b.join();
	c.join();
	host_wait_until([&] { return late_queued.load(); });
	EXPECT_EQ(list_count_nodes(&q.task_list), 1u);
	EXPECT_EQ(task_state(late.task()), (unsigned int)TASK_UNINTERRUPTIBLE) << "not woken";
	late_go = true;
	late.join();
	EXPECT_FALSE(swait_active(&q));
}

// Completions.

struct Completion : ::testing::Test {
	struct completion x;
	void SetUp() override { init_completion(&x); }
	void TearDown() override
	{
		EXPECT_FALSE(swait_active(&x.wait));
		host_clear_signals();
	}
};

TEST_F(Completion, CountsEvents)
{
	complete(&x);
	wait_for_completion(&x);
	EXPECT_EQ(x.done, 0u);
	EXPECT_FALSE(completion_done(&x));
	for (int i = 0; i < 3; i++)
		complete(&x);
	EXPECT_TRUE(completion_done(&x));
	EXPECT_EQ(x.done, 3u);
	EXPECT_TRUE(try_wait_for_completion(&x));
	EXPECT_TRUE(try_wait_for_completion(&x));
	EXPECT_TRUE(try_wait_for_completion(&x));
	EXPECT_FALSE(try_wait_for_completion(&x));
}

TEST_F(Completion, CompleteAllSaturates)
{
	complete(&x);
	complete_all(&x);
	EXPECT_EQ(x.done, COMPLETION_ALL);
	for (int i = 0; i < 3; i++) {
		wait_for_completion(&x);
		EXPECT_EQ(wait_for_completion_timeout(&x, 0), 1ul);
		EXPECT_EQ(wait_for_completion_interruptible(&x), 0);
		EXPECT_EQ(wait_for_completion_killable_timeout(&x, 9), 9);
		EXPECT_TRUE(try_wait_for_completion(&x));
		EXPECT_TRUE(completion_done(&x));
	}
	complete(&x);
	EXPECT_EQ(x.done, COMPLETION_ALL);
	reinit_completion(&x);
	EXPECT_FALSE(try_wait_for_completion(&x));
}

TEST_F(Completion, TimeoutZero)
{
	EXPECT_EQ(wait_for_completion_timeout(&x, 0), 0ul);
	EXPECT_EQ(wait_for_completion_io_timeout(&x, 0), 0ul);
	EXPECT_EQ(wait_for_completion_interruptible_timeout(&x, 0), 0);
	EXPECT_EQ(x.done, 0u);
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	complete(&x);
	complete(&x);
	EXPECT_EQ(wait_for_completion_timeout(&x, 0), 1ul) << "success is never reported as 0";
	EXPECT_EQ(x.done, 1u);
	EXPECT_EQ(wait_for_completion_timeout(&x, 1), 1ul);
	EXPECT_EQ(x.done, 0u);
	// A real time-out consumes nothing either.
	EXPECT_EQ(wait_for_completion_killable_timeout(&x, 1), 0);
	EXPECT_EQ(x.done, 0u);
}

TEST_F(Completion, Signals)
{
	unsigned long sleeps = host_task_sleeps(current);
	host_send_signal(current, SIGUSR1_NR);
	EXPECT_EQ(wait_for_completion_interruptible(&x), -ERESTARTSYS);
	EXPECT_EQ(wait_for_completion_interruptible_timeout(&x, 100), -ERESTARTSYS);
	EXPECT_EQ(wait_for_completion_state(&x, TASK_INTERRUPTIBLE), -ERESTARTSYS);
	EXPECT_EQ(host_task_sleeps(current), sleeps) << "never slept";
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	// An event that is there is taken whatever signals are pending.
	complete(&x);
	EXPECT_EQ(wait_for_completion_interruptible(&x), 0);
	EXPECT_EQ(x.done, 0u);
	complete(&x);
	EXPECT_EQ(wait_for_completion_interruptible_timeout(&x, 5), 5);
	EXPECT_EQ(x.done, 0u);
}

TEST_F(Completion, KillableIgnoresOrdinarySignals)
{
	std::atomic<int> ordinary{ 1 }, killed{ 1 };
	HostTask s([&] {
		host_send_signal(current, SIGUSR1_NR);
		ordinary = wait_for_completion_killable(&x);
		killed = wait_for_completion_killable(&x);
		host_clear_signals();
	});
	auto queued = [&] { return swait_active(&x.wait); };
	wait_asleep(s.task(), queued);
	complete(&x);
	EXPECT_FALSE(swait_active(&x.wait));
	// Back asleep in the second wait.
	wait_asleep(s.task(), queued);
	EXPECT_EQ(ordinary, 0);
	host_send_signal(s.task(), SIGKILL);
	s.join();
	EXPECT_EQ(killed, -ERESTARTSYS);
	EXPECT_EQ(x.done, 0u);
}

// complete wakes one sleeper, the oldest; complete_all wakes the rest.
TEST_F(Completion, SleepersWakeOneByOne)
{
	std::atomic<int> woken{ 0 };
	auto waiter = [&] {
		wait_for_completion(&x);
		woken++;
	};
	HostTask a(waiter);
	wait_asleep(a.task());
	HostTask b(waiter);
	wait_asleep(b.task());
	HostTask c(waiter);
	wait_asleep(c.task());
	complete(&x);
	a.join();
	EXPECT_EQ(woken, 1);
	EXPECT_EQ(list_count_nodes(&x.wait.task_list), 2u);
	complete_all(&x);
	b.join();
	c.join();
	EXPECT_EQ(woken, 3);
	EXPECT_EQ(x.done, COMPLETION_ALL);
}

TEST_F(Completion, TimedWaitExpires)
{
	EXPECT_EQ(wait_for_completion_timeout(&x, 2), 0ul);
	std::atomic<long> left{ -1 };
	HostTask s([&] { left = (long)wait_for_completion_timeout(&x, 100000); });
	wait_asleep(s.task());
	complete(&x);
	s.join();
	EXPECT_GE(left, 1);
	EXPECT_LE(left, 100000);
	EXPECT_EQ(x.done, 0u);
}
