// The reader fast-path switch and per-CPU rw-semaphores on host tasks that
// really sleep (sched_host.h). Queued RCU callbacks run only when a test
// calls rcu_barrier, so the switch's states can be stepped through.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "kernel_test.h"
#include "sched_host.h"
#include <telvo/percpu-rwsem.h>
#include <telvo/rcu_sync.h>
#include <telvo/rcupdate.h>
#include <telvo/sched.h>

namespace {

using Task = HostTask;

int state_of(struct rcu_sync *rsp) { return READ_ONCE(rsp->gp_state); }

// Writers entering and leaving, with and without the grace periods queued
// by the exits having run: the state and writer count after each step.
TEST(RcuSync, Transitions)
{
	enum Op { ENTER, EXIT, GRACE_PERIODS, ENTER_START, DTOR };
	struct Step {
		Op op;
		int state;
		int count;
	};
	struct Case {
		const char *what;
		std::vector<Step> steps;
	};
	const Case cases[] = {
		{ "one writer",
		  { { ENTER, GP_PASSED, 1 }, { EXIT, GP_EXIT, 0 }, { GRACE_PERIODS, GP_IDLE, 0 } } },
		{ "nested writers",
		  { { ENTER, GP_PASSED, 1 },
		    { ENTER, GP_PASSED, 2 },
		    { EXIT, GP_PASSED, 1 },
		    { EXIT, GP_EXIT, 0 },
		    { GRACE_PERIODS, GP_IDLE, 0 } } },
		{ "a writer comes during the exit grace period and stays",
		  { { ENTER, GP_PASSED, 1 },
		    { EXIT, GP_EXIT, 0 },
		    { ENTER, GP_EXIT, 1 },
		    { GRACE_PERIODS, GP_PASSED, 1 },
		    { EXIT, GP_EXIT, 0 },
		    { GRACE_PERIODS, GP_IDLE, 0 } } },
		{ "a writer comes and goes during the exit grace period",
		  { { ENTER, GP_PASSED, 1 },
		    { EXIT, GP_EXIT, 0 },
		    { ENTER, GP_EXIT, 1 },
		    { EXIT, GP_REPLAY, 0 },
		    { ENTER, GP_REPLAY, 1 },
		    { EXIT, GP_REPLAY, 0 },
		    { GRACE_PERIODS, GP_IDLE, 0 } } },
		{ "started before use", { { ENTER_START, GP_PASSED, 1 }, { EXIT, GP_EXIT, 0 }, { DTOR, GP_IDLE, 0 } } },
		{ "destroyed while replaying",
		  { { ENTER, GP_PASSED, 1 }, { EXIT, GP_EXIT, 0 }, { ENTER, GP_EXIT, 1 }, { EXIT, GP_REPLAY, 0 },
		    { DTOR, GP_IDLE, 0 } } },
	};
	host_log_take();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		struct rcu_sync rss;
		memset(&rss, 0x5a, sizeof(rss));
		rcu_sync_init(&rss);
		ASSERT_TRUE(rcu_sync_is_idle(&rss));
		ASSERT_EQ(rss.gp_count, 0);
		int n = 0;
		for (const Step &st : c.steps) {
			switch (st.op) {
			case ENTER: rcu_sync_enter(&rss); break;
			case EXIT: rcu_sync_exit(&rss); break;
			case GRACE_PERIODS: rcu_barrier(); break;
			case ENTER_START: rcu_sync_enter_start(&rss); break;
			case DTOR: rcu_sync_dtor(&rss); break;
			}
			EXPECT_EQ(state_of(&rss), st.state) << "step " << n;
			EXPECT_EQ(rss.gp_count, st.count) << "step " << n;
			EXPECT_EQ(rcu_sync_is_idle(&rss), st.state == GP_IDLE) << "step " << n;
			n++;
		}
		rcu_sync_dtor(&rss);
	}
	EXPECT_EQ(host_log_take(), "");
}

/*
 * A second writer that enters while the first one's grace period runs
 * waits for that grace period (held back here by a reader) and starts no
 * grace period of its own.
 */
TEST(RcuSync, LaterWriterWaitsForTheFirstGracePeriod)
{
	struct rcu_sync rss;
	rcu_sync_init(&rss);
	std::atomic<bool> first_in{ false }, second_in{ false };

	rcu_read_lock();
	Task first([&] {
		rcu_sync_enter(&rss);
		first_in = true;
	});
	host_wait_until([&] { return state_of(&rss) == GP_ENTER; });
	Task second([&] {
		rcu_sync_enter(&rss);
		second_in = true;
	});
	host_wait_sleeping(second.task());
	EXPECT_EQ(state_of(&rss), GP_ENTER);
	EXPECT_EQ(rss.gp_count, 2);
	EXPECT_FALSE(first_in.load());
	EXPECT_FALSE(second_in.load());
	rcu_read_unlock();
	first.join();
	second.join();
	EXPECT_EQ(state_of(&rss), GP_PASSED);
	rcu_sync_exit(&rss);
	rcu_sync_exit(&rss);
	rcu_sync_dtor(&rss);
	EXPECT_TRUE(rcu_sync_is_idle(&rss));
}

unsigned int read_count(struct percpu_rw_semaphore *sem)
{
	unsigned int sum = 0;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		sum += __atomic_load_n(per_cpu_ptr(sem->read_count, cpu), __ATOMIC_RELAXED);
	return sum;
}

struct PercpuRwsem : ::testing::Test {
	struct percpu_rw_semaphore sem;
	void SetUp() override { ASSERT_EQ(percpu_init_rwsem(&sem), 0); }
	void TearDown() override
	{
		percpu_free_rwsem(&sem);
		EXPECT_EQ(sem.read_count, nullptr);
	}
	bool try_read()
	{
		preempt_disable();
		bool in = __percpu_down_read(&sem, true);
		preempt_enable();
		return in;
	}
};

// Without a writer readers only count themselves: the switch stays idle
// and block clear; with a writer inside the try form fails at once.
TEST_F(PercpuRwsem, ReadersFastPathAndTryAgainstAWriter)
{
	percpu_down_read(&sem);
	percpu_down_read(&sem);
	EXPECT_EQ(read_count(&sem), 2u);
	EXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
	EXPECT_EQ(atomic_read(&sem.block), 0);
	EXPECT_TRUE(percpu_is_read_locked(&sem));
	percpu_up_read(&sem);
	percpu_up_read(&sem);
	EXPECT_EQ(read_count(&sem), 0u);
	EXPECT_FALSE(percpu_is_read_locked(&sem));

	percpu_down_write(&sem);
	EXPECT_EQ(atomic_read(&sem.block), 1);
	EXPECT_EQ(state_of(&sem.rss), GP_PASSED);
	Task reader([&] {
		unsigned long sleeps = host_task_sleeps(current);
		EXPECT_FALSE(try_read());
		EXPECT_EQ(host_task_sleeps(current), sleeps);
	});
	reader.join();
	EXPECT_EQ(read_count(&sem), 0u);
	EXPECT_FALSE(percpu_is_read_locked(&sem));
	percpu_up_write(&sem);
	EXPECT_EQ(state_of(&sem.rss), GP_EXIT);
	// Readers are back on the fast path a grace period later.
	rcu_barrier();
	EXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
	EXPECT_TRUE(try_read());
	percpu_up_read(&sem);
}

/*
 * A writer meets a reader inside: it closes the lock and waits for the
 * reader to leave; a reader arriving meanwhile queues and is admitted when
 * the writer leaves.
 */
TEST_F(PercpuRwsem, WriterWaitsForReadersAndBlocksNewOnes)
{
	std::atomic<bool> writer_in{ false }, release{ false }, reader_in{ false };

	percpu_down_read(&sem);
	Task writer([&] {
		percpu_down_write(&sem);
		writer_in = true;
		host_wait_until([&] { return release.load(); });
		percpu_up_write(&sem);
	});
	host_wait_until([&] { return atomic_read(&sem.block) == 1 && host_task_sleeping(writer.task()); });
	EXPECT_FALSE(writer_in.load());
	EXPECT_EQ(sem.writer.task, writer.task());

	Task reader([&] {
		percpu_down_read(&sem);
		reader_in = true;
		percpu_up_read(&sem);
	});
	host_wait_sleeping(reader.task());
	EXPECT_FALSE(reader_in.load());
	EXPECT_EQ(read_count(&sem), 1u);

	percpu_up_read(&sem);
	host_wait_until([&] { return writer_in.load(); });
	EXPECT_EQ(sem.writer.task, nullptr);
	EXPECT_FALSE(reader_in.load());
	EXPECT_TRUE(host_task_sleeping(reader.task()));
	release = true;
	reader.join();
	writer.join();
	EXPECT_TRUE(reader_in.load());
	EXPECT_EQ(read_count(&sem), 0u);
	EXPECT_EQ(atomic_read(&sem.block), 0);
}

/*
 * Queued behind a writer: two readers, a writer, a reader. The unlock
 * admits the two readers and hands block to the queued writer, which then
 * waits for them; the last reader stays queued until that writer leaves.
 * The second writer's enter found the switch past its grace period.
 */
TEST_F(PercpuRwsem, UnlockAdmitsReadersUpToAWriter)
{
	enum { R1, R2, W2, R3, N };
	std::atomic<bool> in[N] = {}, leave[N] = {};
	std::vector<std::unique_ptr<Task>> tasks;

	percpu_down_write(&sem);
	for (int i = 0; i < N; i++) {
		bool writer = i == W2;
		tasks.push_back(std::make_unique<Task>([&, i, writer] {
			if (writer)
				percpu_down_write(&sem);
			else
				percpu_down_read(&sem);
			in[i] = true;
			host_wait_until([&] { return leave[i].load(); });
			if (writer)
				percpu_up_write(&sem);
			else
				percpu_up_read(&sem);
		}));
		host_wait_sleeping(tasks.back()->task());
	}
	EXPECT_EQ(sem.rss.gp_count, 2);
	EXPECT_EQ(state_of(&sem.rss), GP_PASSED);

	percpu_up_write(&sem);
	host_wait_until([&] { return in[R1].load() && in[R2].load(); });
	// block went to the second writer, which now waits for the readers.
	EXPECT_EQ(atomic_read(&sem.block), 1);
	host_wait_until([&] { return sem.writer.task == tasks[W2]->task() && host_task_sleeping(tasks[W2]->task()); });
	EXPECT_FALSE(in[W2].load());
	EXPECT_FALSE(in[R3].load());
	EXPECT_TRUE(host_task_sleeping(tasks[R3]->task()));
	EXPECT_EQ(state_of(&sem.rss), GP_PASSED);

	leave[R1] = true;
	leave[R2] = true;
	host_wait_until([&] { return in[W2].load(); });
	EXPECT_FALSE(in[R3].load());
	leave[W2] = true;
	host_wait_until([&] { return in[R3].load(); });
	leave[R3] = true;
	tasks.clear();
	EXPECT_EQ(read_count(&sem), 0u);
	EXPECT_EQ(atomic_read(&sem.block), 0);
	EXPECT_EQ(sem.rss.gp_count, 0);
}

// Readers and writers at once, with the switch going back to idle after
// each writer: a writer never sees a reader inside, and a reader never
// sees a writer's half-done update.
TEST_F(PercpuRwsem, ReadersAndWritersExclude)
{
	constexpr int TASKS = 4, ROUNDS = 304;
	std::atomic<int> readers_inside{ 0 }, bad{ 0 };
	long value = 0;
	std::vector<std::unique_ptr<Task>> tasks;

	for (int i = 0; i < TASKS; i++)
		tasks.push_back(std::make_unique<Task>([&, i] {
			for (int n = 0; n < ROUNDS; n++) {
				if ((n + i) % 8) {
					percpu_down_read(&sem);
					readers_inside++;
					if (READ_ONCE(value) & 1)
						bad++;
					readers_inside--;
					percpu_up_read(&sem);
				} else {
					percpu_down_write(&sem);
					if (readers_inside.load())
						bad++;
					WRITE_ONCE(value, value + 1);
					WRITE_ONCE(value, value + 1);
					percpu_up_write(&sem);
					// Readers back on the fast path.
					rcu_barrier();
				}
			}
		}));
	tasks.clear();
	EXPECT_EQ(bad.load(), 0);
	EXPECT_EQ(value, 2L * TASKS * ROUNDS / 8);
	EXPECT_EQ(read_count(&sem), 0u);
}

// Freeing a record that was never set up (or twice) does nothing.
TEST(PercpuRwsemFree, ZeroedRecord)
{
	struct percpu_rw_semaphore sem;
	memset(&sem, 0, sizeof(sem));
	percpu_free_rwsem(&sem);
	EXPECT_EQ(sem.read_count, nullptr);
	ASSERT_EQ(percpu_init_rwsem(&sem), 0);
	percpu_free_rwsem(&sem);
	percpu_free_rwsem(&sem);
	EXPECT_EQ(sem.read_count, nullptr);
}

} // namespace
