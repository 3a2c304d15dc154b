// Saturating, per-CPU, lock-combined and run-once counters.
#include "kernel_test.h"
#include <map>
#include <thread>
#include <atomic>
#include <telvo/refcount.h>
#include <telvo/percpu-refcount.h>
#include <telvo/lockref.h>
#include <telvo/percpu_counter.h>
#include <telvo/once.h>
#include <telvo/workqueue.h>
#include <telvo/rcupdate.h>

namespace {

int count_of(const std::string &log, const std::string &what)
{
	int n = 0;
	for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1))
		n++;
	return n;
}

const int SAT = REFCOUNT_SATURATED;

// Every rule of the saturation table, and each warning given once only.
TEST(Refcount, SaturationTableAndOneTimeWarnings)
{
	static_assert(REFCOUNT_SATURATED == (int)0xc0000000);
	struct {
		const char *what;
		int start;
		void (*op)(refcount_t *);
		int end;
		const char *msg; // nullptr: no warning
	} cases[] = {
		{ "inc from 1", 1, [](refcount_t *r) { refcount_inc(r); }, 2, nullptr },
		{ "inc from 0", 0, [](refcount_t *r) { refcount_inc(r); }, SAT, "refcount_t: addition on 0; use-after-free.\n" },
		{ "inc at max", INT_MAX, [](refcount_t *r) { refcount_inc(r); }, SAT, "refcount_t: saturated; leaking memory.\n" },
		{ "add over max", INT_MAX - 1, [](refcount_t *r) { refcount_add(5, r); }, SAT, "refcount_t: saturated; leaking memory.\n" },
		{ "inc saturated", SAT, [](refcount_t *r) { refcount_inc(r); }, SAT, "refcount_t: saturated; leaking memory.\n" },
		{ "inc_not_zero 0", 0, [](refcount_t *r) { EXPECT_FALSE(refcount_inc_not_zero(r)); }, 0, nullptr },
		{ "inc_not_zero max", INT_MAX, [](refcount_t *r) { EXPECT_TRUE(refcount_inc_not_zero(r)); }, SAT, "refcount_t: saturated; leaking memory.\n" },
		{ "dec_and_test 1", 1, [](refcount_t *r) { EXPECT_TRUE(refcount_dec_and_test(r)); }, 0, nullptr },
		{ "dec_and_test 0", 0, [](refcount_t *r) { EXPECT_FALSE(refcount_dec_and_test(r)); }, SAT, "refcount_t: underflow; use-after-free.\n" },
		{ "sub_and_test below 0", 2, [](refcount_t *r) { EXPECT_FALSE(refcount_sub_and_test(3, r)); }, SAT, "refcount_t: underflow; use-after-free.\n" },
		{ "dec_and_test saturated", SAT, [](refcount_t *r) { EXPECT_FALSE(refcount_dec_and_test(r)); }, SAT, "refcount_t: underflow; use-after-free.\n" },
		{ "dec 2", 2, [](refcount_t *r) { refcount_dec(r); }, 1, nullptr },
		{ "dec 1", 1, [](refcount_t *r) { refcount_dec(r); }, SAT, "refcount_t: decrement hit 0; leaking memory.\n" },
		{ "dec_if_one 1", 1, [](refcount_t *r) { EXPECT_TRUE(refcount_dec_if_one(r)); }, 0, nullptr },
		{ "dec_if_one 2", 2, [](refcount_t *r) { EXPECT_FALSE(refcount_dec_if_one(r)); }, 2, nullptr },
		{ "dec_not_one 1", 1, [](refcount_t *r) { EXPECT_FALSE(refcount_dec_not_one(r)); }, 1, nullptr },
		{ "dec_not_one 5", 5, [](refcount_t *r) { EXPECT_TRUE(refcount_dec_not_one(r)); }, 4, nullptr },
		{ "dec_not_one saturated", SAT, [](refcount_t *r) { EXPECT_TRUE(refcount_dec_not_one(r)); }, SAT, nullptr },
		{ "dec_not_one 0", 0, [](refcount_t *r) { EXPECT_TRUE(refcount_dec_not_one(r)); }, 0, "refcount_t: underflow; use-after-free.\n" },
	};
	std::map<std::string, int> warned;
	for (int round = 0; round < 2; round++) {
		for (auto &c : cases) {
			refcount_t r = REFCOUNT_INIT(c.start);
			host_log_take();
			c.op(&r);
			EXPECT_EQ((int)refcount_read(&r), c.end) << c.what;
			std::string log = host_log_take();
			if (c.msg) {
				// Printed the first time this site is reached, never again.
				int n = count_of(log, c.msg);
				EXPECT_LE(n, 1) << c.what;
				warned[c.what] += n;
			} else {
				EXPECT_EQ(log, "") << c.what;
			}
		}
	}
	// Each event site warned exactly once over both rounds.
	int sites = 0;
	for (auto &w : warned)
		sites += w.second;
	EXPECT_EQ(sites, 6); // 5 events in refcount_warn_saturate + dec_not_one's own
	// A saturated count never comes back to 0.
	refcount_t r = REFCOUNT_INIT(0);
	refcount_inc(&r);
	for (int i = 0; i < 1000; i++)
		EXPECT_FALSE(refcount_dec_and_test(&r));
	EXPECT_EQ((int)refcount_read(&r), SAT);
}

TEST(Refcount, UnknownEventHasItsOwnMessage)
{
	refcount_t r = REFCOUNT_INIT(3);
	host_log_take();
	refcount_warn_saturate(&r, (enum refcount_saturation_type)9);
	EXPECT_NE(host_log_take().find("refcount_t: unknown saturation event!?.\n"), std::string::npos);
	EXPECT_EQ((int)refcount_read(&r), SAT);
}

TEST(Refcount, DecAndLockTakesTheLockOnlyForTheLastReference)
{
	static DEFINE_SPINLOCK(lock);
	static DEFINE_MUTEX(m);
	refcount_t r = REFCOUNT_INIT(2);
	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 1u);
	EXPECT_TRUE(refcount_dec_and_lock(&r, &lock));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	spin_unlock(&lock);

	unsigned long flags = 1;
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	EXPECT_EQ(flags, 0u);
	spin_unlock_irqrestore(&lock, flags);

	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_mutex_lock(&r, &m));
	EXPECT_TRUE(mutex_is_locked(&m));
	mutex_unlock(&m);

	atomic_t a = ATOMIC_INIT(2);
	EXPECT_EQ(atomic_dec_and_lock(&a, &lock), 0);
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(atomic_dec_and_lock(&a, &lock), 1);
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock(&lock);
}

TEST(Refcount, ConcurrentGetPutFreesExactlyOnce)
{
	for (int round = 0; round < 20; round++) {
		refcount_t r = REFCOUNT_INIT(1);
		std::atomic<int> frees{ 0 };
		std::vector<std::thread> ts;
		for (int t = 0; t < 4; t++)
			ts.emplace_back([&] {
				for (int i = 0; i < 2000; i++) {
					refcount_inc(&r);
					if (refcount_dec_and_test(&r))
						frees++;
				}
			});
		for (auto &t : ts)
			t.join();
		if (refcount_dec_and_test(&r))
			frees++;
		EXPECT_EQ(frees.load(), 1);
	}
}

int releases;
void count_release(struct percpu_ref *) { releases++; }
int confirms;
void count_confirm(struct percpu_ref *) { confirms++; }

TEST(PercpuRef, InitFlags)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	EXPECT_TRUE(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_TRUE(ref.data->allow_reinit);
	EXPECT_FALSE(percpu_ref_tryget_live(&ref));
	// Revived: per-CPU again with one reference.
	releases = 0;
	percpu_ref_reinit(&ref);
	EXPECT_FALSE(percpu_ref_is_dying(&ref));
	EXPECT_FALSE(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC);
	percpu_ref_kill(&ref);
	rcu_barrier();
	EXPECT_EQ(releases, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	percpu_ref_exit(&ref);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_EQ(ref.data, nullptr);
}

TEST(PercpuRef, KillFoldsTheCountersAndReleasesOnTheLastPut)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	releases = confirms = 0;
	// 3 gets on one CPU, 2 puts on another.
	std::thread([&] {
		for (int i = 0; i < 3; i++)
			percpu_ref_get(&ref);
	}).join();
	std::thread([&] {
		percpu_ref_put(&ref);
		percpu_ref_put(&ref);
	}).join();
	EXPECT_FALSE(percpu_ref_is_zero(&ref));

	host_log_take();
	percpu_ref_kill_and_confirm(&ref, count_confirm);
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	EXPECT_FALSE(percpu_ref_tryget_live(&ref));
	rcu_barrier();
	EXPECT_EQ(confirms, 1);
	// 1 + 3 - 2 - 1 (the initial reference) = 1.
	EXPECT_EQ(atomic_long_read(&ref.data->count), 1);
	EXPECT_EQ(releases, 0);
	EXPECT_TRUE(percpu_ref_tryget(&ref));
	percpu_ref_put(&ref);
	percpu_ref_put(&ref);
	EXPECT_EQ(releases, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_EQ(host_log_take(), "");

	// Killing twice warns once, naming the function.
	percpu_ref_kill(&ref);
	percpu_ref_kill(&ref);
	std::string log = host_log_take();
	EXPECT_EQ(count_of(log, "percpu_ref_kill_and_confirm called more than once on"), 1);
	// Without allow_reinit the counters are gone: back to per-CPU only warns.
	EXPECT_EQ(ref.percpu_count_ptr, (unsigned long)__PERCPU_REF_ATOMIC_DEAD);
	rcu_barrier();
	percpu_ref_exit(&ref);
}

TEST(PercpuRef, SwitchBetweenModesKeepsTheCount)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	releases = 0;
	for (int i = 0; i < 10; i++)
		percpu_ref_get(&ref);
	percpu_ref_switch_to_atomic_sync(&ref);
	EXPECT_EQ(atomic_long_read(&ref.data->count), 11);
	for (int i = 0; i < 5; i++)
		percpu_ref_put(&ref);
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_FALSE(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC);
	for (int i = 0; i < 5; i++)
		percpu_ref_put(&ref);
	percpu_ref_kill(&ref);
	rcu_barrier();
	EXPECT_EQ(releases, 1);
	percpu_ref_exit(&ref);

	// No allow_reinit: after kill the counters are gone and a switch back
	// to per-CPU leaves the ref atomic, with its count.
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_kill(&ref);
	rcu_barrier();
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_TRUE(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC);
	EXPECT_EQ(atomic_long_read(&ref.data->count), 1);
	percpu_ref_put(&ref);
	percpu_ref_exit(&ref);
}

TEST(Lockref, Operations)
{
	struct lockref l = { __SPIN_LOCK_UNLOCKED(l.lock), 1 };
	lockref_get(&l);
	EXPECT_EQ(l.count, 2);
	EXPECT_EQ(lockref_put_return(&l), -1);
	EXPECT_EQ(lockref_put_not_zero(&l), 1);
	EXPECT_EQ(lockref_put_not_zero(&l), 0); // never the last one
	EXPECT_EQ(l.count, 1);
	EXPECT_EQ(lockref_put_or_lock(&l), 0);
	EXPECT_TRUE(spin_is_locked(&l.lock));
	lockref_mark_dead(&l);
	spin_unlock(&l.lock);
	EXPECT_EQ(l.count, -128);
	EXPECT_EQ(lockref_get_not_dead(&l), 0);
	EXPECT_EQ(lockref_get_not_zero(&l), 0);
	l.count = 0;
	EXPECT_EQ(lockref_get_not_zero(&l), 0);
	EXPECT_EQ(lockref_get_not_dead(&l), 1);
	l.count = 3;
	EXPECT_EQ(lockref_put_or_lock(&l), 1);
	EXPECT_FALSE(spin_is_locked(&l.lock));
	EXPECT_EQ(l.count, 2);
}

TEST(PercpuCounter, BatchFoldSumCompareAndDeadCpu)
{
	struct percpu_counter c;
	ASSERT_EQ(percpu_counter_init(&c, 100, GFP_KERNEL), 0);
	for (int i = 0; i < 31; i++)
		percpu_counter_add_batch(&c, 1, 32);
	EXPECT_EQ(percpu_counter_read(&c), 100);
	EXPECT_EQ(percpu_counter_sum(&c), 131);
	percpu_counter_add_batch(&c, 1, 32);
	EXPECT_EQ(percpu_counter_read(&c), 132);
	percpu_counter_add_batch(&c, -40, 32);
	EXPECT_EQ(percpu_counter_read(&c), 92);

	// Deltas on other CPUs: a dead CPU's delta is folded into the total.
	unsigned int other;
	std::thread([&] {
		other = raw_smp_processor_id();
		percpu_counter_add_batch(&c, 7, 32);
	}).join();
	EXPECT_EQ(percpu_counter_read(&c), 92);
	EXPECT_EQ(percpu_counter_sum(&c), 99);
	percpu_counter_cpu_dead(other);
	EXPECT_EQ(percpu_counter_read(&c), 99);
	EXPECT_EQ(percpu_counter_sum(&c), 99);

	// Compare: far away decides on the read alone; close sums exactly.
	EXPECT_EQ(__percpu_counter_compare(&c, 99, 32), 0);
	EXPECT_EQ(__percpu_counter_compare(&c, 98, 32), 1);
	EXPECT_EQ(__percpu_counter_compare(&c, 100000, 32), -1);
	percpu_counter_add_batch(&c, 5, 32);
	EXPECT_EQ(__percpu_counter_compare(&c, 104, 32), 0);
	percpu_counter_sync(&c);
	EXPECT_EQ(percpu_counter_read(&c), 104);

	percpu_counter_set(&c, -5);
	EXPECT_EQ(percpu_counter_sum(&c), -5);
	EXPECT_EQ(percpu_counter_sum_positive(&c), 0);
	percpu_counter_destroy(&c);
	EXPECT_FALSE(percpu_counter_initialized(&c));
	percpu_counter_destroy(&c);

	// Registration sets the batch from the CPU count.
	EXPECT_EQ(percpu_counter_startup(), 0);
	EXPECT_EQ(percpu_counter_batch, (int)std::max(32u, 2 * nr_cpu_ids));
}

int once_calls;
void once_body(int add) { once_calls += add; }

bool run_site()
{
	return DO_ONCE(once_body, 5);
}

TEST(Once, BodyRunsOnceAndTheKeyIsSwitchedOffLater)
{
	jump_label_init();
	once_calls = 0;
	EXPECT_TRUE(run_site());
	EXPECT_FALSE(run_site());
	EXPECT_EQ(once_calls, 5);
	host_log_take();
	flush_workqueue(system_wq);
	EXPECT_FALSE(run_site());
	EXPECT_EQ(once_calls, 5);
	EXPECT_EQ(host_log_take(), "");
	EXPECT_TRUE(DO_ONCE_SLEEPABLE(once_body, 1));
	flush_workqueue(system_wq);
	EXPECT_EQ(once_calls, 6);
}

} // namespace
