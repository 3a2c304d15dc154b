// Sleeping spinlocks, rwlocks and rw-semaphores on host tasks that really
// sleep (sched_host.h): the reader-writer counter through every transition,
// writers against readers, killed writers, and the sleep state a task keeps
// while it waits for a sleeping spinlock.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "kernel_test.h"
#include "host_support.h"
#include "sched_host.h"
#include <telvo/spinlock.h>
#include <telvo/rwlock.h>
#include <telvo/rwsem.h>
#include <telvo/rcupdate.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/wait.h>
#include <telvo/kthread.h>
#include <telvo/errno.h>
#include "kernel/locking/rtmutex_common.h"

namespace {

constexpr int SIGUSR1_NR = 10;

using Task = HostTask;

unsigned int readers(const struct rwbase_rt *rwb)
{
	return (unsigned int)__atomic_load_n(&rwb->readers.counter, __ATOMIC_ACQUIRE);
}

/*
 * The counter through each operation of both lock types on one task:
 * readers and writers alone, trylocks that must fail, downgrade.
 */
TEST(RwBase, Transitions)
{
	struct rw_semaphore sem;
	rwlock_t rw;
	init_rwsem(&sem);
	rwlock_init(&rw);
	struct rwbase_rt *s = &sem.rwbase, *r = &rw.rwbase;

	struct Step {
		const char *what;
		std::function<int()> op;
		int ret;
		struct rwbase_rt *base;
		unsigned int readers;
		bool rtmutex_held;
	};
	const Step steps[] = {
		{ "down_read", [&] { down_read(&sem); return 0; }, 0, s, 0x80000001, false },
		{ "down_read_interruptible", [&] { return down_read_interruptible(&sem); }, 0, s, 0x80000002, false },
		{ "down_read_killable", [&] { return down_read_killable(&sem); }, 0, s, 0x80000003, false },
		{ "down_read_trylock", [&] { return down_read_trylock(&sem); }, 1, s, 0x80000004, false },
		{ "down_write_trylock with readers", [&] { return down_write_trylock(&sem); }, 0, s, 0x80000004, false },
		{ "up_read", [&] { up_read(&sem); up_read(&sem); up_read(&sem); return 0; }, 0, s, 0x80000001, false },
		{ "down_write_trylock with one reader", [&] { return down_write_trylock(&sem); }, 0, s, 0x80000001, false },
		{ "up_read last", [&] { up_read(&sem); return 0; }, 0, s, 0x80000000, false },
		{ "down_write", [&] { down_write(&sem); return 0; }, 0, s, 0x40000000, true },
		{ "down_read_trylock under writer", [&] { return down_read_trylock(&sem); }, 0, s, 0x40000000, true },
		{ "down_write_trylock under writer", [&] { return down_write_trylock(&sem); }, 0, s, 0x40000000, true },
		{ "up_write", [&] { up_write(&sem); return 0; }, 0, s, 0x80000000, false },
		{ "down_write_killable", [&] { return down_write_killable(&sem); }, 0, s, 0x40000000, true },
		{ "downgrade_write", [&] { downgrade_write(&sem); return 0; }, 0, s, 0x80000001, false },
		{ "up_read after downgrade", [&] { up_read(&sem); return 0; }, 0, s, 0x80000000, false },
		{ "down_write_trylock", [&] { return down_write_trylock(&sem); }, 1, s, 0x40000000, true },
		{ "up_write", [&] { up_write(&sem); return 0; }, 0, s, 0x80000000, false },

		{ "read_lock", [&] { read_lock(&rw); return rcu_read_lock_held(); }, 1, r, 0x80000001, false },
		{ "read_trylock", [&] { return (int)read_trylock(&rw); }, 1, r, 0x80000002, false },
		{ "write_trylock with readers", [&] { return (int)write_trylock(&rw); }, 0, r, 0x80000002, false },
		{ "read_unlock", [&] { read_unlock(&rw); read_unlock(&rw); return rcu_read_lock_held(); }, 0, r,
		  0x80000000, false },
		{ "write_lock_bh", [&] { write_lock_bh(&rw); return rcu_read_lock_held(); }, 1, r, 0x40000000, true },
		{ "read_trylock under writer", [&] { return (int)read_trylock(&rw); }, 0, r, 0x40000000, true },
		{ "write_unlock_bh", [&] { write_unlock_bh(&rw); return rcu_read_lock_held(); }, 0, r, 0x80000000,
		  false },
		{ "write_lock_irqsave", [&] {
			  unsigned long flags = 0xdead;
			  write_lock_irqsave(&rw, flags);
			  return (int)flags + (irqs_disabled() ? 1 : 0);
		  }, 0, r, 0x40000000, true },
		{ "write_unlock_irqrestore", [&] { write_unlock_irqrestore(&rw, 0UL); return 0; }, 0, r, 0x80000000,
		  false },
		{ "write_trylock", [&] { return (int)write_trylock(&rw); }, 1, r, 0x40000000, true },
		{ "write_unlock", [&] { write_unlock(&rw); return 0; }, 0, r, 0x80000000, false },
	};
	for (const Step &st : steps) {
		EXPECT_EQ(st.op(), st.ret) << st.what;
		EXPECT_EQ(readers(st.base), st.readers) << st.what;
		EXPECT_EQ(rt_mutex_owner(&st.base->rtmutex), st.rtmutex_held ? current : nullptr) << st.what;
		EXPECT_EQ(rw_base_is_locked(st.base), st.readers != 0x80000000) << st.what;
	}
	EXPECT_FALSE(rwsem_is_locked(&sem));
	EXPECT_EQ(current->__state, TASK_RUNNING);
}

// The spinlock_t forms: interrupts stay on, saved flags are 0, and the
// holder is inside an RCU read-side section.
TEST(SleepingSpinlock, FormsLeaveInterruptsOn)
{
	DEFINE_SPINLOCK(l);
	unsigned long flags = 0xdead;

	spin_lock_irqsave(&l, flags);
	EXPECT_EQ(flags, 0UL);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_TRUE(rcu_read_lock_held());
	EXPECT_EQ(rt_mutex_owner(&l.lock), current);
	EXPECT_FALSE(spin_trylock(&l));
	spin_unlock_irqrestore(&l, flags);
	EXPECT_FALSE(rcu_read_lock_held());

	spin_lock_irq(&l);
	EXPECT_FALSE(irqs_disabled());
	spin_unlock_irq(&l);
	ASSERT_TRUE(spin_trylock_bh(&l));
	EXPECT_TRUE(rcu_read_lock_held());
	spin_unlock_bh(&l);
	rt_spin_lock_unlock(&l);
	EXPECT_FALSE(spin_is_locked(&l));
	EXPECT_FALSE(rcu_read_lock_held());
}

/*
 * Three readers inside, then a writer: it waits with the fast path closed;
 * a fourth reader queues behind it on the rt_mutex; the writer gets the
 * lock when the third reader leaves, and the fourth reader after it.
 * Readers are not tracked per task, so this task plays all three.
 */
TEST(RwSem, ReadersThenWriterThenReader)
{
	struct rw_semaphore sem;
	init_rwsem(&sem);
	std::atomic<bool> writer_in{ false }, release{ false }, reader4_in{ false };

	for (int i = 0; i < 3; i++)
		down_read(&sem);
	Task w([&] {
		down_write(&sem);
		writer_in = true;
		host_wait_until([&] { return release.load(); });
		up_write(&sem);
	});
	host_wait_until([&] { return readers(&sem.rwbase) == 3 && host_task_sleeping(w.task()); });
	EXPECT_EQ(down_read_trylock(&sem), 0);
	EXPECT_EQ(readers(&sem.rwbase), 3u);

	Task r4([&] {
		down_read(&sem);
		reader4_in = true;
		up_read(&sem);
	});
	host_wait_blocked(r4.task(), &sem.rwbase.rtmutex);
	EXPECT_EQ(readers(&sem.rwbase), 3u);

	up_read(&sem);
	up_read(&sem);
	EXPECT_FALSE(writer_in.load());
	EXPECT_EQ(readers(&sem.rwbase), 1u);
	up_read(&sem);
	host_wait_until([&] { return writer_in.load(); });
	EXPECT_EQ(readers(&sem.rwbase), WRITER_BIAS);
	EXPECT_FALSE(reader4_in.load());
	EXPECT_TRUE(host_task_sleeping(r4.task()));

	release = true;
	r4.join();
	w.join();
	EXPECT_TRUE(reader4_in.load());
	EXPECT_EQ(readers(&sem.rwbase), READER_BIAS);
	EXPECT_EQ(rt_mutex_owner(&sem.rwbase.rtmutex), nullptr);
}

// A downgrade keeps the caller inside as one reader and lets the readers
// queued behind the writer in.
TEST(RwSem, DowngradeLetsQueuedReadersIn)
{
	struct rw_semaphore sem;
	init_rwsem(&sem);
	std::atomic<bool> release{ false };

	down_write(&sem);
	Task r([&] {
		down_read(&sem);
		host_wait_until([&] { return release.load(); });
		up_read(&sem);
	});
	host_wait_blocked(r.task(), &sem.rwbase.rtmutex);
	downgrade_write(&sem);
	host_wait_until([&] { return readers(&sem.rwbase) == 0x80000002; });
	EXPECT_EQ(rt_mutex_owner(&sem.rwbase.rtmutex), nullptr);
	up_read(&sem);
	release = true;
	r.join();
	EXPECT_EQ(readers(&sem.rwbase), READER_BIAS);
}

/*
 * A killable writer waiting for a reader: another signal does not end the
 * wait; SIGKILL does, with -EINTR, the reader bias restored and the rt_mutex
 * released, so the reader queued behind the writer comes in.
 */
TEST(RwSem, KilledWriterRestoresTheBias)
{
	struct rw_semaphore sem;
	init_rwsem(&sem);
	std::atomic<int> ret{ 1 };
	std::atomic<bool> reader_in{ false };

	down_read(&sem);
	Task w([&] {
		ret = down_write_killable(&sem);
		host_clear_signals();
	});
	host_wait_until([&] { return readers(&sem.rwbase) == 1 && host_task_sleeping(w.task()); });
	Task r([&] {
		down_read(&sem);
		reader_in = true;
		up_read(&sem);
	});
	host_wait_blocked(r.task(), &sem.rwbase.rtmutex);

	// Synchronous: a wake-up that reached the writer has set it running.
	host_send_signal(w.task(), SIGUSR1_NR);
	EXPECT_EQ(w.task()->__state, TASK_STATE_KILLABLE);
	EXPECT_TRUE(host_task_sleeping(w.task()));
	EXPECT_EQ(ret.load(), 1);

	host_send_signal(w.task(), SIGKILL);
	w.join();
	EXPECT_EQ(ret.load(), -EINTR);
	r.join();
	EXPECT_TRUE(reader_in.load());
	EXPECT_EQ(readers(&sem.rwbase), 0x80000001u);
	up_read(&sem);
	EXPECT_EQ(readers(&sem.rwbase), READER_BIAS);
	EXPECT_FALSE(rt_mutex_base_is_locked(&sem.rwbase.rtmutex));
}

// An interruptible reader queued behind a writer gives up on a signal and
// leaves the counter alone.
TEST(RwSem, InterruptedReaderLeavesTheCounter)
{
	struct rw_semaphore sem;
	init_rwsem(&sem);
	std::atomic<int> ret{ 1 };

	down_write(&sem);
	Task r([&] {
		ret = down_read_interruptible(&sem);
		host_clear_signals();
	});
	host_wait_blocked(r.task(), &sem.rwbase.rtmutex);
	host_send_signal(r.task(), SIGUSR1_NR);
	r.join();
	EXPECT_EQ(ret.load(), -EINTR);
	EXPECT_EQ(readers(&sem.rwbase), WRITER_BIAS);
	up_write(&sem);
	EXPECT_EQ(readers(&sem.rwbase), READER_BIAS);
	EXPECT_FALSE(rt_mutex_base_is_locked(&sem.rwbase.rtmutex));
}

/*
 * A task that set itself to interruptible sleep waits for a contended
 * sleeping lock in TASK_RTLOCK_WAIT with that state in saved_state; a
 * signal neither wakes it nor ends the wait. It gets its state back with
 * the lock: interruptible, or running if a regular wake-up (the signal's
 * included) came meanwhile. The waits: spinlock_t, rwlock_t writer behind a
 * reader (the base's own wait) and behind a writer (the rt_mutex).
 */
TEST(SleepingSpinlock, SavedStateKeptAcrossTheWait)
{
	struct Kind {
		const char *name;
		void (*hold)(void *);
		void (*release)(void *);
		void (*lock)(void *);
		void (*unlock)(void *);
		bool queued; // waits on the rt_mutex rather than for readers
	};
	const Kind kinds[] = {
		{ "spinlock_t", [](void *l) { spin_lock((spinlock_t *)l); }, [](void *l) { spin_unlock((spinlock_t *)l); },
		  [](void *l) { spin_lock((spinlock_t *)l); }, [](void *l) { spin_unlock((spinlock_t *)l); }, true },
		{ "rwlock_t writer behind a reader", [](void *l) { read_lock((rwlock_t *)l); },
		  [](void *l) { read_unlock((rwlock_t *)l); }, [](void *l) { write_lock((rwlock_t *)l); },
		  [](void *l) { write_unlock((rwlock_t *)l); }, false },
		{ "rwlock_t writer behind a writer", [](void *l) { write_lock((rwlock_t *)l); },
		  [](void *l) { write_unlock((rwlock_t *)l); }, [](void *l) { write_lock((rwlock_t *)l); },
		  [](void *l) { write_unlock((rwlock_t *)l); }, true },
		{ "rwlock_t reader behind a writer", [](void *l) { write_lock((rwlock_t *)l); },
		  [](void *l) { write_unlock((rwlock_t *)l); }, [](void *l) { read_lock((rwlock_t *)l); },
		  [](void *l) { read_unlock((rwlock_t *)l); }, true },
	};
	enum class Poke { none, wake, signal };

	for (const Kind &k : kinds) {
		for (Poke poke : { Poke::none, Poke::wake, Poke::signal }) {
			SCOPED_TRACE(std::string(k.name) + (poke == Poke::none ? "" : poke == Poke::wake ? ", woken" : ", signalled"));
			spinlock_t sl;
			rwlock_t rw;
			spin_lock_init(&sl);
			rwlock_init(&rw);
			void *l = k.hold == kinds[0].hold ? (void *)&sl : (void *)&rw;
			struct rt_mutex_base *rtm = l == &sl ? &sl.lock : &rw.rwbase.rtmutex;
			std::atomic<long> state_after{ -1 };
			std::atomic<unsigned int> saved_after{ 99 };

			k.hold(l);
			Task t([&] {
				set_current_state(TASK_INTERRUPTIBLE);
				k.lock(l);
				state_after = current->__state;
				saved_after = current->saved_state;
				__set_current_state(TASK_RUNNING);
				k.unlock(l);
				host_clear_signals();
			});
			if (k.queued)
				host_wait_blocked(t.task(), rtm);
			else
				host_wait_sleeping(t.task());
			EXPECT_EQ(t.task()->__state, TASK_RTLOCK_WAIT);
			EXPECT_EQ(t.task()->saved_state, (unsigned int)TASK_INTERRUPTIBLE);
			if (poke == Poke::wake)
				EXPECT_EQ(wake_up_process(t.task()), 1);
			if (poke == Poke::signal)
				host_send_signal(t.task(), SIGKILL);
			// Synchronous: a wake-up that reached the task has set it running.
			EXPECT_EQ(t.task()->__state, TASK_RTLOCK_WAIT);
			EXPECT_TRUE(host_task_sleeping(t.task()));
			EXPECT_EQ(t.task()->saved_state,
				  poke == Poke::none ? (unsigned int)TASK_INTERRUPTIBLE : (unsigned int)TASK_RUNNING);
			k.release(l);
			t.join();
			EXPECT_EQ(state_after.load(), poke == Poke::none ? TASK_INTERRUPTIBLE : TASK_RUNNING);
			EXPECT_EQ(saved_after.load(), (unsigned int)TASK_RUNNING);
			EXPECT_FALSE(rt_mutex_base_is_locked(rtm));
		}
	}
}

// Tasks contending for one spinlock_t (and one rwlock_t, readers against
// writers) exclude each other, and each keeps the state it set before
// reaching for the lock however often it had to wait.
TEST(SleepingSpinlock, ContendedLockKeepsSavedState)
{
	DEFINE_SPINLOCK(l);
	DEFINE_RWLOCK(rw);
	constexpr int TASKS = 4, ROUNDS = 2000;
	long counter = 0, rw_counter = 0;
	std::atomic<int> bad_state{ 0 }, bad_read{ 0 };
	std::vector<std::unique_ptr<Task>> tasks;

	for (int i = 0; i < TASKS; i++)
		tasks.push_back(std::make_unique<Task>([&, i] {
			for (int n = 0; n < ROUNDS; n++) {
				set_current_state(TASK_UNINTERRUPTIBLE);
				spin_lock(&l);
				if (current->__state != TASK_UNINTERRUPTIBLE || current->saved_state != TASK_RUNNING)
					bad_state++;
				__set_current_state(TASK_RUNNING);
				counter++;
				spin_unlock(&l);
				if ((n + i) % 4) {
					read_lock(&rw);
					long seen = READ_ONCE(rw_counter);
					if (seen & 1)
						bad_read++;
					read_unlock(&rw);
				} else {
					write_lock(&rw);
					WRITE_ONCE(rw_counter, rw_counter + 1);
					WRITE_ONCE(rw_counter, rw_counter + 1);
					write_unlock(&rw);
				}
			}
		}));
	tasks.clear();
	EXPECT_EQ(counter, (long)TASKS * ROUNDS);
	EXPECT_EQ(rw_counter, (long)TASKS * ROUNDS / 2);
	EXPECT_EQ(bad_state.load(), 0);
	EXPECT_EQ(bad_read.load(), 0);
	EXPECT_FALSE(spin_is_locked(&l));
	EXPECT_EQ(readers(&rw.rwbase), READER_BIAS);
}

/*
 * Re-taking a held sleeping spinlock can never succeed: the task waits for
 * ever, but says so once instead of hanging without a word. The tasks stay
 * asleep until the process ends; their locks are never freed.
 */
TEST(SleepingSpinlock, RetakingAHeldLockWarnsOnce)
{
	static spinlock_t locks[2];

	host_log_take();
	for (spinlock_t &l : locks) {
		spin_lock_init(&l);
		std::atomic<struct task_struct *> task{ nullptr };
		std::thread([&l, &task] {
			// Taken without the RCU section, which would stall every
			// later grace period of the test process.
			rtlock_lock(&l.lock);
			task = current;
			spin_lock(&l);
		}).detach();
		host_wait_until([&task] { return task.load() != nullptr; });
		struct task_struct *p = task.load();
		host_wait_sleeping(p);
		EXPECT_EQ(p->__state, TASK_RTLOCK_WAIT);
		EXPECT_EQ(p->pi_blocked_on, nullptr);
		EXPECT_EQ(rt_mutex_owner(&l.lock), p);
	}
	std::string log = host_log_take();
	size_t first = log.find("waits for ever on sleeping lock &l");
	EXPECT_NE(first, std::string::npos) << log;
	EXPECT_EQ(log.find("waits for ever", first + 1), std::string::npos) << log;
}

} // namespace
