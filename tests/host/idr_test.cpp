// The IDA against a std::set oracle: value entries for small chunks, bitmaps
// above, range limits, exhaustion, double frees and allocation failure.
#include "kernel_test.h"
#include <random>
#include <set>
#include <telvo/idr.h>
#include <telvo/bitops.h>
#include <telvo/rcupdate.h>
#include <telvo/errno.h>

namespace {

class IdaTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		host_log_take();
	}
	void TearDown() override
	{
		host_alloc_fail(-1, 0);
		rcu_barrier();
	}
};

TEST_F(IdaTest, ValueEntryThenBitmap)
{
	DEFINE_IDA(ida);
	for (int i = 0; i <= 30; i++)
		ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), i);
	void *e = xa_load(&ida.xa, 0);
	ASSERT_TRUE(xa_is_value(e));
	EXPECT_EQ(xa_to_value(e), 0x7FFFFFFFUL);
	ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), 31);
	e = xa_load(&ida.xa, 0);
	ASSERT_FALSE(xa_is_value(e));
	auto *bm = static_cast<struct ida_bitmap *>(e);
	for (int i = 0; i < 32; i++)
		EXPECT_TRUE(test_bit(i, bm->bitmap));
	EXPECT_FALSE(test_bit(32, bm->bitmap));
	for (int i = 0; i <= 31; i++)
		ida_free(&ida, i);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(host_log_take(), "");
	// A double free warns and changes nothing.
	ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), 0);
	ida_free(&ida, 0);
	ida_free(&ida, 0);
	EXPECT_NE(host_log_take().find("ida_free called for id=0 which is not allocated.\n"), std::string::npos);
	ida_free(&ida, 5000);
	EXPECT_NE(host_log_take().find("ida_free called for id=5000 which is not allocated."), std::string::npos);
	ida_destroy(&ida);
}

TEST_F(IdaTest, RangesAndLimits)
{
	DEFINE_IDA(ida);
	EXPECT_EQ(ida_alloc_range(&ida, 0x80000000U, ~0U, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, 0x7FFFFFFFU, ~0U, GFP_KERNEL), 0x7FFFFFFF);
	EXPECT_EQ(ida_alloc_range(&ida, 0x7FFFFFFFU, ~0U, GFP_KERNEL), -ENOSPC);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(ida_alloc_range(&ida, 1020, 1022, GFP_KERNEL), 1020 + i);
	EXPECT_EQ(ida_alloc_range(&ida, 1020, 1022, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, 1020, 1025, GFP_KERNEL), 1023);
	EXPECT_EQ(ida_alloc_range(&ida, 1020, 1025, GFP_KERNEL), 1024);
	EXPECT_EQ(ida_alloc_range(&ida, 5, 4, GFP_KERNEL), -ENOSPC);
	ida_destroy(&ida);
	EXPECT_TRUE(ida_is_empty(&ida));
}

TEST_F(IdaTest, RandomAgainstOracle)
{
	DEFINE_IDA(ida);
	std::set<unsigned> used;
	std::mt19937 rng(3);
	for (int i = 0; i < 20000; i++) {
		if (!used.empty() && rng() % 3 == 0) {
			auto it = used.lower_bound(rng() % 5000);
			if (it == used.end())
				it = used.begin();
			ida_free(&ida, *it);
			used.erase(it);
			continue;
		}
		unsigned min = rng() % 4000, max = min + rng() % 2000;
		unsigned want = min;
		while (want <= max && used.count(want))
			want++;
		int got = ida_alloc_range(&ida, min, max, GFP_KERNEL);
		if (want > max) {
			ASSERT_EQ(got, -ENOSPC);
			continue;
		}
		ASSERT_EQ(got, (int)want);
		used.insert(want);
	}
	EXPECT_EQ(host_log_take(), "");
	for (unsigned id : used)
		ida_free(&ida, id);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(IdaTest, AllocationFailureAtEveryPoint)
{
	for (long after = 0; after < 4; after++) {
		DEFINE_IDA(ida);
		for (int i = 0; i < 31; i++)
			ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), i);
		host_alloc_fail(after, -1);
		int got = ida_alloc_range(&ida, 2000, 3000, GFP_KERNEL);
		host_alloc_fail(-1, 0);
		if (got == -ENOMEM) {
			EXPECT_EQ(xa_load(&ida.xa, 1), nullptr);
		} else {
			EXPECT_EQ(got, 2000);
		}
		EXPECT_EQ(ida_alloc_range(&ida, 2000, 3000, GFP_KERNEL), got == -ENOMEM ? 2000 : 2001);
		ida_destroy(&ida);
	}
}

} // namespace
