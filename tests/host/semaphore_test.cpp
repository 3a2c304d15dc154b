// Counting semaphores on host tasks that really sleep (sched_host.h):
// first-in first-out hand-over with the count held at 0, the signal and
// timeout results of each form, and the answers that never sleep.
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "kernel_test.h"
#include "sched_host.h"
#include <telvo/semaphore.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/errno.h>
#include <telvo/wait.h>

namespace {

using Task = HostTask;

constexpr int SIGUSR1_NR = 10;

unsigned int count_of(struct semaphore *sem) { return READ_ONCE(sem->count); }

// What the caller gets without sleeping: trylock, a zero or negative
// timeout, a pending signal, free units; up raises count with nobody
// waiting.
TEST(Semaphore, AnswersWithoutSleeping)
{
	struct Case {
		const char *what;
		int val;     // initial count
		int signal;  // pending for the caller, 0 for none
		int (*op)(struct semaphore *);
		int ret;
		unsigned int count; // afterwards
	};
	const Case cases[] = {
		{ "trylock, none free", 0, 0, [](struct semaphore *s) { return down_trylock(s); }, 1, 0 },
		{ "trylock, two free", 2, 0, [](struct semaphore *s) { return down_trylock(s); }, 0, 1 },
		{ "timeout 0, none free", 0, 0, [](struct semaphore *s) { return down_timeout(s, 0); }, -ETIME, 0 },
		{ "negative timeout", 0, 0, [](struct semaphore *s) { return down_timeout(s, -5); }, -ETIME, 0 },
		{ "timeout 0, one free", 1, 0, [](struct semaphore *s) { return down_timeout(s, 0); }, 0, 0 },
		{ "interruptible, signal, none free", 0, SIGUSR1_NR,
		  [](struct semaphore *s) { return down_interruptible(s); }, -EINTR, 0 },
		{ "interruptible, signal, one free", 1, SIGUSR1_NR,
		  [](struct semaphore *s) { return down_interruptible(s); }, 0, 0 },
		{ "killable, SIGKILL, none free", 0, SIGKILL, [](struct semaphore *s) { return down_killable(s); },
		  -EINTR, 0 },
		{ "down, one free", 1, 0, [](struct semaphore *s) { down(s); return 0; }, 0, 0 },
		{ "up, nobody waits", 0, 0, [](struct semaphore *s) { up(s); up(s); return 0; }, 0, 2 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		struct semaphore sem;
		sema_init(&sem, c.val);
		Task t([&] {
			unsigned long sleeps = host_task_sleeps(current);
			if (c.signal)
				host_send_signal(current, c.signal);
			EXPECT_EQ(c.op(&sem), c.ret);
			EXPECT_EQ(host_task_sleeps(current), sleeps);
			EXPECT_EQ(current->__state, TASK_RUNNING);
			host_clear_signals();
		});
		t.join();
		EXPECT_EQ(count_of(&sem), c.count);
		EXPECT_TRUE(list_empty(&sem.wait_list));
	}
}

/*
 * Three sleepers: each up wakes the one that queued first and hands it the
 * unit directly, so count stays 0 and a newcomer's trylock fails even
 * before the chosen waiter has run.
 */
TEST(Semaphore, UpHandsOverInQueueOrder)
{
	struct semaphore sem;
	sema_init(&sem, 0);
	std::vector<int> order;
	std::atomic<int> got{ 0 };
	std::vector<std::unique_ptr<Task>> tasks;

	for (int i = 0; i < 3; i++) {
		tasks.push_back(std::make_unique<Task>([&, i] {
			down(&sem);
			order.push_back(i); // one at a time: each holds the only unit
			got++;
		}));
		host_wait_sleeping(tasks.back()->task());
	}
	for (int i = 0; i < 3; i++) {
		up(&sem);
		EXPECT_EQ(count_of(&sem), 0u);
		EXPECT_EQ(down_trylock(&sem), 1);
		host_wait_until([&] { return got.load() == i + 1; });
		EXPECT_EQ(order.back(), i);
		for (int j = i + 1; j < 3; j++)
			EXPECT_TRUE(host_task_sleeping(tasks[j]->task())) << j;
	}
	tasks.clear();
	EXPECT_EQ(order, (std::vector<int>{ 0, 1, 2 }));
	EXPECT_EQ(count_of(&sem), 0u);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	up(&sem);
	EXPECT_EQ(count_of(&sem), 1u);
}

/*
 * A sleeper receives a signal: the interruptible form gives up on any, the
 * killable one on SIGKILL only, down on none. One that gives up leaves the
 * queue without a unit; one that stays gets the next up's.
 */
TEST(Semaphore, SignalsEndTheWaitsThatAdmitThem)
{
	struct Form {
		const char *name;
		int (*down)(struct semaphore *);
		unsigned int state;
	};
	const Form forms[] = {
		{ "down", [](struct semaphore *s) { down(s); return 0; }, TASK_UNINTERRUPTIBLE },
		{ "down_interruptible", [](struct semaphore *s) { return down_interruptible(s); }, TASK_INTERRUPTIBLE },
		{ "down_killable", [](struct semaphore *s) { return down_killable(s); }, TASK_STATE_KILLABLE },
	};
	struct Case {
		int form;
		int signal;
		bool ends; // with -EINTR
	};
	const Case cases[] = {
		{ 0, SIGUSR1_NR, false }, { 0, SIGKILL, false },
		{ 1, SIGUSR1_NR, true },  { 1, SIGKILL, true },
		{ 2, SIGUSR1_NR, false }, { 2, SIGKILL, true },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(forms[c.form].name) + (c.signal == SIGKILL ? ", SIGKILL" : ", SIGUSR1"));
		struct semaphore sem;
		sema_init(&sem, 0);
		std::atomic<int> ret{ 1 };
		Task t([&] {
			ret = forms[c.form].down(&sem);
			host_clear_signals();
		});
		host_wait_sleeping(t.task());
		host_send_signal(t.task(), c.signal);
		if (c.ends) {
			t.join();
			EXPECT_EQ(ret.load(), -EINTR);
			EXPECT_TRUE(list_empty(&sem.wait_list));
			EXPECT_EQ(count_of(&sem), 0u);
			continue;
		}
		// Synchronous: a wake-up that reached the task has set it running.
		EXPECT_EQ(t.task()->__state, forms[c.form].state);
		EXPECT_TRUE(host_task_sleeping(t.task()));
		EXPECT_EQ(ret.load(), 1);
		EXPECT_FALSE(list_empty(&sem.wait_list));
		up(&sem);
		t.join();
		EXPECT_EQ(ret.load(), 0);
		EXPECT_EQ(count_of(&sem), 0u);
	}
}

// A waiter chosen by up keeps its unit even if a signal comes before it
// runs again: the hand-over is tested before the signals.
TEST(Semaphore, HandedOverUnitBeatsALateSignal)
{
	for (int round = 0; round < 20; round++) {
		struct semaphore sem;
		sema_init(&sem, 0);
		std::atomic<int> ret{ 1 };
		Task t([&] {
			ret = down_interruptible(&sem);
			host_clear_signals();
		});
		host_wait_sleeping(t.task());
		up(&sem);
		host_send_signal(t.task(), SIGUSR1_NR);
		t.join();
		ASSERT_EQ(ret.load(), 0) << "round " << round;
		EXPECT_EQ(count_of(&sem), 0u);
		EXPECT_TRUE(list_empty(&sem.wait_list));
	}
}

// down_timeout: the time runs out with -ETIME and the waiter gone, or an up
// within the time gives the unit.
TEST(Semaphore, TimeoutExpiresOrUpComesFirst)
{
	struct semaphore sem;
	sema_init(&sem, 0);
	std::atomic<int> ret{ 1 };

	Task expires([&] { ret = down_timeout(&sem, 2); });
	expires.join();
	EXPECT_EQ(ret.load(), -ETIME);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	EXPECT_EQ(count_of(&sem), 0u);

	ret = 1;
	Task served([&] { ret = down_timeout(&sem, 100000); });
	host_wait_sleeping(served.task());
	up(&sem);
	served.join();
	EXPECT_EQ(ret.load(), 0);
	EXPECT_EQ(count_of(&sem), 0u);
	EXPECT_TRUE(list_empty(&sem.wait_list));
}

} // namespace
