// The priority-inheriting rt_mutex: waiter order, stealing, hand-over,
// signals, chains of blocked owners with boosting and deadlock detection,
// the proxy operations, and the mutex built on it. Each host thread is a
// task (sched_host.h): schedule really sleeps and wake-ups really wake.
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>
#include "kernel_test.h"
#include "sched_host.h"
#include <telvo/mutex.h>
#include <telvo/rtmutex.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/errno.h>
#include <telvo/kthread.h>
#include <telvo/printk.h>
#include "kernel/locking/rtmutex_common.h"

namespace {

constexpr int SIGUSR1_NR = 10;

using Task = HostTask;

// A task parked on a test gate counts as off the CPU.
struct Gate {
	std::atomic<bool> open{ false };
	void wait() { host_wait_until([this] { return open.load(); }); }
};

struct task_struct *lock_owner(struct rt_mutex_base *lock) { return rt_mutex_owner(lock); }
unsigned long owner_word(struct rt_mutex_base *lock) { return (unsigned long)__atomic_load_n(&lock->owner, __ATOMIC_RELAXED); }

// The lock types on the core, each with its own lock entry: the mutex and
// rt_mutex flavours, and the sleeping-spinlock flavour (lateral stealing,
// waiters in TASK_RTLOCK_WAIT).
struct Flavour {
	const char *name;
	void (*lock)(struct rt_mutex_base *);
	int (*trylock)(struct rt_mutex_base *);
	void (*unlock)(struct rt_mutex_base *);
	bool lateral;
};

struct mutex *as_mutex(struct rt_mutex_base *b) { return container_of(b, struct mutex, rtmutex); }
struct rt_mutex *as_rt_mutex(struct rt_mutex_base *b) { return container_of(b, struct rt_mutex, rtmutex); }

const Flavour flavours[] = {
	{ "mutex", [](struct rt_mutex_base *b) { mutex_lock(as_mutex(b)); },
	  [](struct rt_mutex_base *b) { return mutex_trylock(as_mutex(b)); },
	  [](struct rt_mutex_base *b) { mutex_unlock(as_mutex(b)); }, false },
	{ "rt_mutex", [](struct rt_mutex_base *b) { rt_mutex_lock(as_rt_mutex(b)); },
	  [](struct rt_mutex_base *b) { return rt_mutex_trylock(as_rt_mutex(b)); },
	  [](struct rt_mutex_base *b) { rt_mutex_unlock(as_rt_mutex(b)); }, false },
	{ "sleeping spinlock",
	  [](struct rt_mutex_base *b) {
		  if (!rt_mutex_cmpxchg_acquire(b, nullptr, current))
			  rtlock_slowlock(b);
	  },
	  [](struct rt_mutex_base *b) {
		  return rt_mutex_cmpxchg_acquire(b, nullptr, current) ? 1 : rtlock_slowtrylock(b);
	  },
	  [](struct rt_mutex_base *b) {
		  if (!rt_mutex_cmpxchg_release(b, current, nullptr))
			  rt_mutex_slowunlock(b);
	  },
	  true },
};

struct Lock {
	struct mutex m;
	Lock() { mutex_init(&m); }
	struct rt_mutex_base *base() { return &m.rtmutex; }
};

void expect_task_settled(struct task_struct *p, int prio)
{
	EXPECT_EQ(p->prio, prio);
	EXPECT_EQ(p->normal_prio, prio);
	EXPECT_EQ(p->pi_blocked_on, nullptr);
	EXPECT_TRUE(RB_EMPTY_ROOT(&p->pi_waiters.rb_root));
}

// Waiters are served by rank: nice values do not matter (first in, first
// out), real-time overtakes, earlier deadline first, equal deadlines in
// arrival order. The owner runs boosted to its top waiter meanwhile.
TEST(RtMutex, WaiterOrderPerFlavour)
{
	struct Waiter {
		int prio;
		unsigned long long deadline;
	};
	struct {
		const char *what;
		std::vector<Waiter> waiters;
		std::vector<int> order;
		int boost;
	} cases[] = {
		{ "nice values first in, first out", { { 130, 0 }, { 101, 0 }, { 139, 0 } }, { 0, 1, 2 }, DEFAULT_PRIO },
		{ "real time overtakes", { { 120, 0 }, { 120, 0 }, { 50, 0 }, { 10, 0 } }, { 3, 2, 0, 1 }, 10 },
		{ "earlier deadline first", { { -1, 300 }, { -1, 100 }, { -1, 200 }, { -1, 100 }, { 5, 0 } },
		  { 1, 3, 2, 0, 4 }, -1 },
	};
	for (const Flavour &f : flavours) {
		for (auto &c : cases) {
			SCOPED_TRACE(std::string(f.name) + ": " + c.what);
			Lock l;
			std::vector<int> order;
			std::vector<std::unique_ptr<Task>> tasks;

			f.lock(l.base());
			for (size_t i = 0; i < c.waiters.size(); i++) {
				tasks.push_back(std::make_unique<Task>(
					[&, i] {
						f.lock(l.base());
						order.push_back((int)i);
						f.unlock(l.base());
					},
					c.waiters[i].prio, c.waiters[i].deadline));
				host_wait_blocked(tasks.back()->task(), l.base());
			}
			EXPECT_EQ(current->prio, c.boost);
			host_prio_log_take();
			f.unlock(l.base());
			EXPECT_EQ(current->prio, DEFAULT_PRIO);
			for (auto &t : tasks)
				t->join();
			EXPECT_EQ(order, c.order);
			EXPECT_EQ(owner_word(l.base()), 0UL);
			expect_task_settled(current, DEFAULT_PRIO);
		}
	}
}

/*
 * After an unlock hands the lock to a woken waiter that has not run yet
 * (owner word 1), a newcomer takes it only by ranking before the waiter, or
 * laterally as a normal task on a sleeping spinlock.
 */
TEST(RtMutex, StealRulesAtOwnerWordOne)
{
	struct {
		int waiter_prio, newcomer_prio;
		bool takes, takes_lateral;
	} cases[] = {
		{ 120, 120, false, true },
		{ 120, 139, false, true },
		{ 120, 50, true, true },
		{ 50, 50, false, false },
		{ 50, 60, false, false },
		{ 50, 120, false, false },
	};
	for (const Flavour &f : flavours) {
		for (auto &c : cases) {
			SCOPED_TRACE(std::string(f.name) + ": waiter " + std::to_string(c.waiter_prio) + ", newcomer " +
				     std::to_string(c.newcomer_prio));
			Lock l;
			struct rt_mutex_base *lock = l.base();
			std::atomic<bool> waiter_got{ false };
			Gate newcomer_go, newcomer_release;
			std::atomic<int> newcomer_took{ -1 };

			f.lock(lock);
			Task waiter(
				[&] {
					f.lock(lock);
					waiter_got = true;
					f.unlock(lock);
				},
				c.waiter_prio);
			host_wait_blocked(waiter.task(), lock);
			Task newcomer(
				[&] {
					newcomer_go.wait();
					newcomer_took = f.trylock(lock);
					newcomer_release.wait();
					if (newcomer_took == 1)
						f.unlock(lock);
				},
				c.newcomer_prio);

			// Hand over without waking yet.
			DEFINE_RT_WAKE_Q(wqh);
			raw_spin_lock_irq(&lock->wait_lock);
			mark_wakeup_next_waiter(&wqh, lock);
			raw_spin_unlock_irq(&lock->wait_lock);
			EXPECT_EQ(owner_word(lock), 1UL);

			newcomer_go.open = true;
			host_wait_until([&] { return newcomer_took.load() >= 0; });
			bool expect = f.lateral ? c.takes_lateral : c.takes;
			EXPECT_EQ(newcomer_took.load(), expect ? 1 : 0);
			EXPECT_EQ(lock_owner(lock), expect ? newcomer.task() : nullptr);
			rt_mutex_wake_up_q(&wqh);
			if (expect) {
				// The waiter sleeps again behind the new owner, which
				// inherits it.
				host_wait_blocked(waiter.task(), lock, 1);
				EXPECT_FALSE(waiter_got.load());
				EXPECT_FALSE(RB_EMPTY_ROOT(&newcomer.task()->pi_waiters.rb_root));
			}
			newcomer_release.open = true;
			newcomer.join();
			waiter.join();
			EXPECT_TRUE(waiter_got.load());
			EXPECT_EQ(owner_word(lock), 0UL);
			expect_task_settled(newcomer.task(), c.newcomer_prio);
		}
	}
}

// A trylock of a lock whose word names an owner fails without taking
// wait_lock: here wait_lock is held throughout, so a trylock that took it
// could not return.
TEST(RtMutex, TrylockOfAnOwnedLockLeavesTheWaitLockAlone)
{
	for (const Flavour &f : flavours) {
		SCOPED_TRACE(f.name);
		Lock l;
		struct rt_mutex_base *lock = l.base();
		std::atomic<int> result{ -1 };

		f.lock(lock);
		raw_spin_lock(&lock->wait_lock);
		Task t([&] { result = f.trylock(lock); });
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (result.load() < 0 && std::chrono::steady_clock::now() < until)
			std::this_thread::yield();
		EXPECT_EQ(result.load(), 0) << "the trylock waited for wait_lock";
		raw_spin_unlock(&lock->wait_lock);
		t.join();
		EXPECT_EQ(result.load(), 0);
		EXPECT_EQ(owner_word(lock), (unsigned long)current);
		f.unlock(lock);
		EXPECT_EQ(owner_word(lock), 0UL);
	}
}

// Interruptible waits end on any signal, killable ones only on SIGKILL,
// uninterruptible ones never; a spurious wake-up changes nothing.
TEST(RtMutex, SleepStatesAgainstSignals)
{
	struct Op {
		const char *name;
		int (*lock)(struct rt_mutex_base *);
	} ops[] = {
		{ "mutex_lock_interruptible", [](struct rt_mutex_base *b) { return mutex_lock_interruptible(as_mutex(b)); } },
		{ "mutex_lock_killable", [](struct rt_mutex_base *b) { return mutex_lock_killable(as_mutex(b)); } },
		{ "mutex_lock", [](struct rt_mutex_base *b) { mutex_lock(as_mutex(b)); return 0; } },
		{ "rt_mutex_lock_interruptible",
		  [](struct rt_mutex_base *b) { return rt_mutex_lock_interruptible(as_rt_mutex(b)); } },
		{ "rt_mutex_lock_killable", [](struct rt_mutex_base *b) { return rt_mutex_lock_killable(as_rt_mutex(b)); } },
		{ "rt_mutex_lock", [](struct rt_mutex_base *b) { rt_mutex_lock(as_rt_mutex(b)); return 0; } },
	};
	struct {
		int op_kind; // 0 interruptible, 1 killable, 2 uninterruptible
		int sig;
		bool interrupted;
	} cases[] = {
		{ 0, SIGUSR1_NR, true }, { 0, SIGKILL, true },	{ 1, SIGUSR1_NR, false },
		{ 1, SIGKILL, true },	 { 2, SIGKILL, false }, { 2, SIGUSR1_NR, false },
	};
	for (int family = 0; family < 2; family++) {
		for (auto &c : cases) {
			const Op &op = ops[family * 3 + c.op_kind];
			SCOPED_TRACE(std::string(op.name) + " against signal " + std::to_string(c.sig));
			Lock l;
			struct rt_mutex_base *lock = l.base();
			std::atomic<int> result{ 1 };

			mutex_lock(&l.m);
			Task t([&] {
				result = op.lock(lock);
				if (!result)
					mutex_unlock(&l.m);
				host_clear_signals();
			});
			host_wait_blocked(t.task(), lock);
			host_send_signal(t.task(), c.sig);
			if (c.interrupted) {
				host_wait_until([&] { return t.done(); });
				EXPECT_EQ(result.load(), -EINTR);
				// Gone without a trace: no waiters bit, no boost.
				EXPECT_EQ(owner_word(lock), (unsigned long)current);
			} else {
				// A spurious wake-up: it looks and sleeps again.
				unsigned long sleeps = host_task_sleeps(t.task());
				wake_up_process(t.task());
				host_wait_blocked(t.task(), lock, sleeps);
				EXPECT_FALSE(t.done());
			}
			mutex_unlock(&l.m);
			t.join();
			EXPECT_EQ(result.load(), c.interrupted ? -EINTR : 0);
			EXPECT_EQ(owner_word(lock), 0UL);
		}
	}
}

// mutex_lock_io counts as waiting for I/O while it blocks, and only then.
TEST(RtMutex, MutexLockIoCountsAsIoWait)
{
	Lock l;
	mutex_lock(&l.m);
	Task t([&] {
		mutex_lock_io(&l.m);
		EXPECT_EQ(current->in_iowait, 0u);
		mutex_unlock(&l.m);
	});
	host_wait_blocked(t.task(), l.base());
	EXPECT_EQ(t.task()->in_iowait, 1u);
	mutex_unlock(&l.m);
	t.join();
}

// An unlocker that finds no waiter releases with an exchange; a locker
// that queues meanwhile makes it fail, and the unlocker must wake it.
// Lost wake-ups would hang; exclusion breaks would miscount.
TEST(RtMutex, UnlockAgainstRacingLockers)
{
	for (const Flavour &f : flavours) {
		SCOPED_TRACE(f.name);
		Lock l;
		long counter = 0;
		std::vector<std::unique_ptr<Task>> tasks;
		const int per_task = 500;

		for (int i = 0; i < 4; i++)
			tasks.push_back(std::make_unique<Task>([&] {
				for (int n = 0; n < per_task; n++) {
					f.lock(l.base());
					counter++;
					f.unlock(l.base());
				}
			}));
		for (auto &t : tasks)
			t->join();
		EXPECT_EQ(counter, 4L * per_task);
		EXPECT_EQ(owner_word(l.base()), 0UL);
	}
}

/*
 * A owns L1; B owns L2 and waits on L1; C (real time) waits on L2 with a
 * timeout. C's block boosts B and then A; when C times out, both are
 * deboosted.
 */
TEST(RtMutexChain, BoostAlongTheChainAndDeboostOnTimeout)
{
	Lock l1, l2;
	Gate b_has_l2;
	struct hrtimer_sleeper to;
	std::atomic<int> c_result{ 1 };
	std::atomic<bool> c_cleaned{ false };

	mutex_lock(&l1.m);
	Task b([&] {
		mutex_lock(&l2.m);
		b_has_l2.open = true;
		mutex_lock(&l1.m);
		mutex_unlock(&l1.m);
		mutex_unlock(&l2.m);
	});
	b_has_l2.wait();
	host_wait_blocked(b.task(), l1.base());
	host_prio_log_take();

	to.task = nullptr;
	Task c(
		[&] {
			struct rt_mutex_waiter w;
			rt_mutex_init_waiter(&w);
			__atomic_store_n(&to.task, current, __ATOMIC_RELEASE);
			EXPECT_EQ(rt_mutex_start_proxy_lock(l2.base(), &w, current), 0);
			c_result = rt_mutex_wait_proxy_lock(l2.base(), &to, &w);
			c_cleaned = rt_mutex_cleanup_proxy_lock(l2.base(), &w);
		},
		10);
	host_wait_blocked(c.task(), l2.base());
	EXPECT_EQ(b.task()->prio, 10);
	EXPECT_EQ(current->prio, 10);

	// The timer fires.
	struct task_struct *sleeper = c.task();
	__atomic_store_n(&to.task, nullptr, __ATOMIC_RELEASE);
	wake_up_process(sleeper);
	c.join();
	EXPECT_EQ(c_result.load(), -ETIMEDOUT);
	EXPECT_TRUE(c_cleaned.load());
	EXPECT_EQ(b.task()->prio, DEFAULT_PRIO);
	EXPECT_EQ(current->prio, DEFAULT_PRIO);
	auto log = host_prio_log_take();
	std::vector<std::pair<int, int>> expect = { { b.task()->pid, 10 },
						    { current->pid, 10 },
						    { b.task()->pid, DEFAULT_PRIO },
						    { current->pid, DEFAULT_PRIO } };
	EXPECT_EQ(log, expect);

	mutex_unlock(&l1.m);
	b.join();
	EXPECT_EQ(owner_word(l1.base()), 0UL);
	EXPECT_EQ(owner_word(l2.base()), 0UL);
	expect_task_settled(current, DEFAULT_PRIO);
	expect_task_settled(b.task(), DEFAULT_PRIO);
}

/*
 * AB-BA: T1 holds A and waits on B; the more urgent main task holds B and
 * blocks on A. Its walk boosts T1, reaches B (which main owns) and reports
 * -EDEADLK; the failed block leaves nothing queued or boosted.
 */
TEST(RtMutexChain, AbBaDeadlockIsDetected)
{
	Lock a, b;
	Gate t1_has_a;

	host_sched_setprio(current, 10);
	mutex_lock(&b.m);
	Task t1([&] {
		mutex_lock(&a.m);
		t1_has_a.open = true;
		mutex_lock(&b.m);
		mutex_unlock(&b.m);
		mutex_unlock(&a.m);
	});
	t1_has_a.wait();
	host_wait_blocked(t1.task(), b.base());
	host_prio_log_take();

	struct rt_mutex_waiter w;
	rt_mutex_init_waiter(&w);
	EXPECT_EQ(rt_mutex_start_proxy_lock(a.base(), &w, current), -EDEADLK);
	auto log = host_prio_log_take();
	std::vector<std::pair<int, int>> expect = { { t1.task()->pid, 10 }, { t1.task()->pid, DEFAULT_PRIO } };
	EXPECT_EQ(log, expect);
	EXPECT_EQ(current->pi_blocked_on, nullptr);
	EXPECT_FALSE(rt_mutex_has_waiters(a.base()));

	mutex_unlock(&b.m);
	t1.join();
	host_sched_setprio(current, DEFAULT_PRIO);
	expect_task_settled(current, DEFAULT_PRIO);
	EXPECT_EQ(owner_word(a.base()), 0UL);
	EXPECT_EQ(owner_word(b.base()), 0UL);
}

/*
 * The depth limit: a full walk along L1 <- T1 -> L2 <- T2 -> L3 <- T3 -> L4
 * (owned by a running T4) fails at depth 1 and 2 with -EDEADLK and warns
 * once per limit value. A failed proxy start for another task leaves that
 * task unblocked. Bad limits are refused and change nothing.
 */
TEST(RtMutexChain, DepthLimitWarnsOncePerLimit)
{
	Lock l[4];
	Gate release, t4_ready;
	std::vector<std::unique_ptr<Task>> chain;

	chain.push_back(std::make_unique<Task>([&] {
		mutex_lock(&l[3].m);
		t4_ready.open = true;
		release.wait();
		mutex_unlock(&l[3].m);
	}));
	t4_ready.wait();
	for (int i = 2; i >= 0; i--) {
		Gate has;
		chain.push_back(std::make_unique<Task>([&, i] {
			mutex_lock(&l[i].m);
			has.open = true;
			mutex_lock(&l[i + 1].m);
			mutex_unlock(&l[i + 1].m);
			mutex_unlock(&l[i].m);
		}));
		has.wait();
		host_wait_blocked(chain.back()->task(), l[i + 1].base());
	}
	Gate bystander_done;
	Task bystander([&] { bystander_done.wait(); });

	for (const char *bad : { "0", "-1", "-2147483648", "x", "" })
		EXPECT_EQ(max_lock_depth_write(bad), -EINVAL) << bad;
	EXPECT_EQ(max_lock_depth, 1024);

	ASSERT_EQ(max_lock_depth_write("1"), 0);
	host_log_take();
	struct {
		const char *limit;
		struct task_struct *task;
		int warnings;
	} steps[] = {
		{ nullptr, current, 1 },
		{ nullptr, current, 0 },
		{ nullptr, bystander.task(), 0 },
		{ "2", bystander.task(), 1 },
		{ "2", current, 0 },
	};
	for (auto &s : steps) {
		if (s.limit)
			ASSERT_EQ(max_lock_depth_write(s.limit), 0);
		struct rt_mutex_waiter w;
		rt_mutex_init_waiter(&w);
		EXPECT_EQ(rt_mutex_start_proxy_lock(l[0].base(), &w, s.task), -EDEADLK);
		EXPECT_EQ(s.task->pi_blocked_on, nullptr);
		EXPECT_FALSE(rt_mutex_has_waiters(l[0].base()));
		std::string log = host_log_take();
		std::string msg = std::string(KERN_WARNING "Maximum lock depth ") + std::to_string(max_lock_depth) +
				  " reached task: host (" + std::to_string(s.task->pid) + ")\n";
		EXPECT_EQ(log, s.warnings ? msg : "") << "limit " << max_lock_depth;
	}
	ASSERT_EQ(max_lock_depth_write("1024\n"), 0);

	bystander_done.open = true;
	release.open = true;
	for (auto &t : chain)
		t->join();
	for (auto &x : l)
		EXPECT_EQ(owner_word(x.base()), 0UL);
}

// The scheduler changing a blocked task's priority requeues it and
// adjusts the owner's boost.
TEST(RtMutexChain, AdjustPiRequeuesAndReboosts)
{
	Lock l;
	std::vector<int> order;

	mutex_lock(&l.m);
	Task t1([&] {
		mutex_lock(&l.m);
		order.push_back(1);
		mutex_unlock(&l.m);
	});
	host_wait_blocked(t1.task(), l.base());
	Task t2(
		[&] {
			mutex_lock(&l.m);
			order.push_back(2);
			mutex_unlock(&l.m);
		},
		30);
	host_wait_blocked(t2.task(), l.base());
	EXPECT_EQ(current->prio, 30);

	host_sched_setprio(t1.task(), 20);
	EXPECT_EQ(current->prio, 20);
	host_sched_setprio(t1.task(), 40);
	EXPECT_EQ(current->prio, 30);
	host_sched_setprio(t2.task(), DEFAULT_PRIO);
	EXPECT_EQ(current->prio, 40);

	mutex_unlock(&l.m);
	t1.join();
	t2.join();
	EXPECT_EQ(order, (std::vector<int>{ 1, 2 }));
	expect_task_settled(current, DEFAULT_PRIO);
}

// Proxy start for a task on a free lock makes it the owner; a cleanup
// after a timed-out wait on a lock released to no owner meanwhile finds
// the caller owning it.
TEST(RtMutexProxy, StartAndCleanup)
{
	struct rt_mutex_base lock;
	Gate parked;
	Task other([&] { parked.wait(); });

	rt_mutex_base_init(&lock);
	struct rt_mutex_waiter w0;
	rt_mutex_init_waiter(&w0);
	EXPECT_EQ(rt_mutex_start_proxy_lock(&lock, &w0, other.task()), 1);
	EXPECT_EQ(lock_owner(&lock), other.task());
	raw_spin_lock_irq(&lock.wait_lock);
	rt_mutex_proxy_unlock(&lock);
	raw_spin_unlock_irq(&lock.wait_lock);
	EXPECT_EQ(owner_word(&lock), 0UL);
	parked.open = true;
	other.join();

	// Owned by the main task as if by a futex owner.
	rt_mutex_init_proxy_locked(&lock, current);
	EXPECT_EQ(rt_mutex_futex_trylock(&lock), 0);
	struct hrtimer_sleeper to;
	__atomic_store_n(&to.task, (struct task_struct *)nullptr, __ATOMIC_RELAXED);
	Gate cleanup;
	std::atomic<int> wait_result{ 1 };
	std::atomic<int> cleaned{ -1 };
	Task waiter([&] {
		struct rt_mutex_waiter w;
		rt_mutex_init_waiter(&w);
		__atomic_store_n(&to.task, current, __ATOMIC_RELEASE);
		EXPECT_EQ(rt_mutex_start_proxy_lock(&lock, &w, current), 0);
		wait_result = rt_mutex_wait_proxy_lock(&lock, &to, &w);
		// A failed wait leaves the waiter queued.
		EXPECT_EQ(current->pi_blocked_on, &w);
		cleanup.wait();
		cleaned = rt_mutex_cleanup_proxy_lock(&lock, &w);
		EXPECT_EQ(lock_owner(&lock), current);
		rt_mutex_futex_unlock(&lock);
	});
	host_wait_blocked(waiter.task(), &lock);
	__atomic_store_n(&to.task, (struct task_struct *)nullptr, __ATOMIC_RELEASE);
	wake_up_process(waiter.task());
	host_wait_until([&] { return wait_result.load() != 1; });
	EXPECT_EQ(wait_result.load(), -ETIMEDOUT);
	// The futex owner lets go: to no owner, the waiter marked for a
	// wake-up it does not wait for.
	rt_mutex_futex_unlock(&lock);
	EXPECT_EQ(owner_word(&lock), 1UL);
	cleanup.open = true;
	waiter.join();
	EXPECT_EQ(cleaned.load(), 0);
	EXPECT_EQ(owner_word(&lock), 0UL);
	expect_task_settled(current, DEFAULT_PRIO);
}

TEST(RtMutex, AtomicDecAndMutexLock)
{
	Lock l;
	atomic_t cnt = ATOMIC_INIT(3);

	EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &l.m), 0);
	EXPECT_EQ(atomic_read(&cnt), 2);
	EXPECT_FALSE(mutex_is_locked(&l.m));
	atomic_set(&cnt, 1);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &l.m), 1);
	EXPECT_EQ(atomic_read(&cnt), 0);
	EXPECT_EQ(lock_owner(l.base()), current);
	mutex_unlock(&l.m);
}

/*
 * Tasks of random priorities take ordered subsets of three mutexes, some
 * interruptibly with signals flying. Exclusion holds, every lock ends
 * free, and every task is back at its own priority.
 */
TEST(RtMutex, StressOrderedLocksAtRandomPriorities)
{
	Lock l[3];
	std::atomic<struct task_struct *> holder[3] = {};
	std::atomic<int> breaches{ 0 };
	std::vector<std::unique_ptr<Task>> tasks;
	std::vector<int> prios;
	std::mt19937 rng(1234);
	const int n_tasks = 6, rounds = 1000;

	for (int i = 0; i < n_tasks; i++) {
		int kind = (int)(rng() % 3);
		prios.push_back(kind == 0 ? 100 + (int)(rng() % 40) : kind == 1 ? 1 + (int)(rng() % 98) : DEFAULT_PRIO);
	}
	for (int i = 0; i < n_tasks; i++) {
		unsigned seed = rng();
		tasks.push_back(std::make_unique<Task>(
			[&, seed] {
				std::mt19937 r(seed);
				for (int n = 0; n < rounds; n++) {
					unsigned mask = 1 + r() % 7;
					int held = 0;
					for (int k = 0; k < 3; k++) {
						if (!(mask & (1u << k)))
							continue;
						if (r() % 4 == 0) {
							if (mutex_lock_interruptible(&l[k].m))
								break;
						} else {
							mutex_lock(&l[k].m);
						}
						if (holder[k].exchange(current))
							breaches++;
						held |= 1 << k;
					}
					for (int k = 2; k >= 0; k--) {
						if (!(held & (1 << k)))
							continue;
						if (holder[k].exchange(nullptr) != current)
							breaches++;
						mutex_unlock(&l[k].m);
					}
					host_clear_signals();
				}
			},
			prios[i]));
	}
	std::vector<struct task_struct *> ts;
	for (auto &t : tasks)
		ts.push_back(t->task());
	for (int n = 0; n < 200; n++) {
		host_send_signal(ts[n % n_tasks], SIGUSR1_NR);
		std::this_thread::yield();
	}
	for (auto &t : tasks)
		t->join();
	EXPECT_EQ(breaches.load(), 0);
	for (auto &x : l)
		EXPECT_EQ(owner_word(x.base()), 0UL);
	for (int i = 0; i < n_tasks; i++) {
		SCOPED_TRACE(i);
		expect_task_settled(ts[i], prios[i]);
	}
}

} // namespace
