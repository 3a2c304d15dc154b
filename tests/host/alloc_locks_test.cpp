#include "kernel_test.h"
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/percpu.h>
#include <telvo/atomic.h>
#include <thread>

TEST(SpinLock, SerialisesThreads)
{
	static DEFINE_SPINLOCK(lock);
	static long counter;
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([] {
			for (int i = 0; i < 20000; i++) {
				Guard<spinlock_t> g(&lock);
				counter++;
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(counter, 80000);
}

TEST(Atomic, ReturningOpsAndConditionalAdd)
{
	atomic_t v = ATOMIC_INIT(1);
	EXPECT_TRUE(atomic_dec_and_test(&v));
	EXPECT_FALSE(atomic_inc_not_zero(&v));
	atomic_set(&v, 5);
	EXPECT_EQ(atomic_cmpxchg(&v, 5, 7), 5);
	EXPECT_EQ(atomic_read(&v), 7);
	EXPECT_EQ(atomic_cmpxchg(&v, 5, 9), 7);
}

TEST(Kmalloc, ArrayOverflowAndZeroSize)
{
	EXPECT_EQ(kmalloc_array(SIZE_MAX / 2, 4, GFP_KERNEL), nullptr);
	void *z = krealloc(nullptr, 0, GFP_KERNEL);
	EXPECT_TRUE(ZERO_OR_NULL_PTR(z));
	kfree(z);
}
