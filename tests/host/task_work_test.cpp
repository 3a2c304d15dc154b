// Task work: order of runs, re-queueing, the exit sentinel, cancelling,
// the notification flags and adds racing with runs.
#include "kernel_test.h"
#include <atomic>
#include <future>
#include <thread>
#include <telvo/task_work.h>
#include <telvo/sched.h>
#include <telvo/spinlock.h>
#include <telvo/errno.h>

namespace {

struct Item {
	struct callback_head cb;
	char name;
	std::string *log;
	int requeue = 0;
};

void record(struct callback_head *cb)
{
	Item *it = container_of(cb, Item, cb);
	*it->log += it->name;
	if (it->requeue-- > 0)
		EXPECT_EQ(task_work_add(current, cb, TWA_NONE), 0);
}

struct TaskWork : ::testing::Test {
	std::string log;
	void TearDown() override
	{
		current->task_works = nullptr;
		current->flags &= ~TASKF_EXITING;
		clear_ti_thread_flag(&current->thread_info, TIF_NOTIFY_SIGNAL);
		clear_ti_thread_flag(&current->thread_info, TIF_NOTIFY_RESUME);
	}
	Item make(char name)
	{
		Item it;
		it.name = name;
		it.log = &log;
		init_task_work(&it.cb, record);
		return it;
	}
};

TEST_F(TaskWork, NewestFirstAndRequeuedAfterTheBatch)
{
	Item a = make('A'), b = make('B'), c = make('C');
	b.requeue = 1;
	for (Item *it : { &a, &b, &c })
		ASSERT_EQ(task_work_add(current, &it->cb, TWA_NONE), 0);
	task_work_run();
	EXPECT_EQ(log, "CBAB");
	EXPECT_EQ(current->task_works, nullptr);
}

TEST_F(TaskWork, ExitRunClosesTheQueue)
{
	Item a = make('A'), b = make('B');
	ASSERT_EQ(task_work_add(current, &a.cb, TWA_NONE), 0);
	current->flags |= TASKF_EXITING;
	task_work_run();
	EXPECT_EQ(log, "A");
	EXPECT_EQ(task_work_add(current, &b.cb, TWA_NONE), -ESRCH);
	// The sentinel is not an item to cancel.
	EXPECT_FALSE(task_work_cancel(current, &b.cb));
}

TEST_F(TaskWork, CancelFindsQueuedItemsOnly)
{
	Item a = make('A'), b = make('B'), c = make('C');
	for (Item *it : { &a, &b, &c })
		ASSERT_EQ(task_work_add(current, &it->cb, TWA_NONE), 0);
	EXPECT_TRUE(task_work_cancel(current, &b.cb));
	EXPECT_FALSE(task_work_cancel(current, &b.cb));
	EXPECT_EQ(task_work_cancel_func(current, record), &c.cb);
	// An item already taken by the run is no longer in the queue.
	static Item *other;
	static bool cancelled;
	other = &a;
	Item d = make('D');
	init_task_work(&d.cb, [](struct callback_head *) { cancelled = task_work_cancel(current, &other->cb); });
	ASSERT_EQ(task_work_add(current, &d.cb, TWA_NONE), 0);
	cancelled = true;
	task_work_run();
	EXPECT_FALSE(cancelled);
	EXPECT_EQ(log, "A");
}

TEST_F(TaskWork, CancelOnAnEmptyQueueTakesNoLock)
{
	Item a = make('A');
	raw_spin_lock_irq(&current->pi_lock);
	struct task_struct *task = current;
	auto done = std::async(std::launch::async, [&] { return task_work_cancel(task, &a.cb); });
	bool finished = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
	raw_spin_unlock_irq(&current->pi_lock);
	EXPECT_TRUE(finished);
	EXPECT_FALSE(done.get());
}

TEST_F(TaskWork, NotificationFlags)
{
	Item a = make('A'), b = make('B'), c = make('C');
	ASSERT_EQ(task_work_add(current, &a.cb, TWA_RESUME), 0);
	EXPECT_TRUE(test_ti_thread_flag(&current->thread_info, TIF_NOTIFY_RESUME));
	EXPECT_FALSE(test_ti_thread_flag(&current->thread_info, TIF_NOTIFY_SIGNAL));
	ASSERT_EQ(task_work_add(current, &b.cb, TWA_SIGNAL_NO_IPI), 0);
	EXPECT_TRUE(test_ti_thread_flag(&current->thread_info, TIF_NOTIFY_SIGNAL));
	ASSERT_EQ(task_work_add(current, &c.cb, TWA_SIGNAL), 0);
	task_work_run();
	EXPECT_EQ(log, "CBA");
}

TEST_F(TaskWork, AddsFromThreadsDuringRunsLoseNothing)
{
	constexpr int THREADS = 4, PER = 5000;
	static std::atomic<int> ran;
	ran = 0;
	std::vector<struct callback_head> items(THREADS * PER);
	struct task_struct *target = current;
	std::atomic<int> adders{ THREADS };
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < PER; i++) {
				struct callback_head *cb = &items[t * PER + i];
				init_task_work(cb, [](struct callback_head *) { ran++; });
				EXPECT_EQ(task_work_add(target, cb, TWA_NONE), 0);
			}
			adders--;
		});
	while (adders > 0)
		task_work_run();
	for (auto &th : threads)
		th.join();
	task_work_run();
	EXPECT_EQ(ran.load(), THREADS * PER);
}

} // namespace
