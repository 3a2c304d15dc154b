// The IDA against a std::set oracle: value entries for small chunks, bitmaps
// above, range limits, exhaustion, double frees and allocation failure.
// The IDR against a std::map oracle: ranges, bases, cyclic allocation and
// wrap-around, exhaustion, reserved IDs, iteration, allocation failure with
// and without preloading.
#include "kernel_test.h"
#include <map>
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

class IdrTest : public IdaTest {};

void *ptr(unsigned long n) { return (void *)(n * 4 + 0x1000); }

// Free tags of an IDR: a leaf slot is free only when empty, a parent's bit
// says whether the child has a free slot, and counts include reserved IDs.
void check_idr_node(struct radix_tree_node *node, struct radix_tree_node *parent, unsigned int shift)
{
	ASSERT_EQ(node->parent, parent);
	ASSERT_EQ(node->shift, shift);
	unsigned int count = 0;
	for (unsigned int i = 0; i < RADIX_TREE_MAP_SIZE; i++) {
		void *e = node->slots[i];
		bool free_bit = (node->tags[IDR_FREE][i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & 1;
		if (xa_is_node(e)) {
			struct radix_tree_node *child = xa_to_node(e);
			bool any = false;
			for (unsigned int w = 0; w < RADIX_TREE_TAG_LONGS; w++)
				any |= child->tags[IDR_FREE][w] != 0;
			ASSERT_EQ(free_bit, any);
			check_idr_node(child, node, shift - RADIX_TREE_MAP_SHIFT);
		} else if (e) {
			ASSERT_FALSE(free_bit);
		}
		count += e || !free_bit;
	}
	ASSERT_EQ(node->count, count);
	ASSERT_GT(count, 0u) << "an empty node stayed in the tree";
}

void check_idr(struct idr *idr)
{
	void *head = idr->idr_rt.xa_head;
	ASSERT_FALSE(head && !xa_is_node(head)) << "an ID in the root";
	if (head)
		check_idr_node(xa_to_node(head), nullptr, xa_to_node(head)->shift);
}

TEST_F(IdrTest, AllocatesInRangeFromTheBase)
{
	DEFINE_IDR(idr);
	for (int i = 0; i < 200; i++)
		ASSERT_EQ(idr_alloc(&idr, ptr(i), 0, 0, GFP_KERNEL), i);
	check_idr(&idr);
	EXPECT_EQ(idr_alloc(&idr, ptr(1), -1, 0, GFP_KERNEL), -EINVAL);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_EQ(idr_alloc(&idr, ptr(1), 10, 200, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_alloc(&idr, ptr(1), 150, 201, GFP_KERNEL), 200);
	// The top of the ID space, then exhaustion.
	EXPECT_EQ(idr_alloc(&idr, ptr(2), INT_MAX - 1, 0, GFP_KERNEL), INT_MAX - 1);
	EXPECT_EQ(idr_alloc(&idr, ptr(3), INT_MAX - 1, 0, GFP_KERNEL), INT_MAX);
	EXPECT_EQ(idr_alloc(&idr, ptr(4), INT_MAX - 1, 0, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_find(&idr, INT_MAX), ptr(3));
	check_idr(&idr);
	idr_destroy(&idr);
	EXPECT_TRUE(idr_is_empty(&idr));
	EXPECT_EQ(idr_find(&idr, 5), nullptr);

	// An IDR whose only ID is 0 keeps it in a leaf node.
	ASSERT_EQ(idr_alloc(&idr, ptr(7), 0, 1, GFP_KERNEL), 0);
	ASSERT_TRUE(xa_is_node(idr.idr_rt.xa_head));
	EXPECT_EQ(xa_to_node(idr.idr_rt.xa_head)->shift, 0u);
	EXPECT_EQ(idr_alloc(&idr, ptr(7), 0, 1, GFP_KERNEL), -ENOSPC);
	// Removing the last ID frees every node and frees the ID space again.
	EXPECT_EQ(idr_remove(&idr, 0), ptr(7));
	EXPECT_EQ(idr.idr_rt.xa_head, nullptr);
	EXPECT_TRUE(idr_is_empty(&idr));
	EXPECT_EQ(idr_remove(&idr, 0), nullptr);

	// With a base, IDs start there; a limit below the base leaves nothing.
	struct idr based;
	idr_init_base(&based, 100);
	EXPECT_EQ(idr_alloc(&based, ptr(1), 0, 50, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_alloc(&based, ptr(1), 0, 0, GFP_KERNEL), 100);
	EXPECT_EQ(idr_alloc(&based, ptr(2), 105, 0, GFP_KERNEL), 105);
	EXPECT_EQ(idr_find(&based, 105), ptr(2));
	EXPECT_EQ(idr_find(&based, 5), nullptr);
	int id = 0;
	EXPECT_EQ(idr_get_next(&based, &id), ptr(1));
	EXPECT_EQ(id, 100);
	id = 101;
	EXPECT_EQ(idr_get_next(&based, &id), ptr(2));
	EXPECT_EQ(id, 105);
	id = 106;
	EXPECT_EQ(idr_get_next(&based, &id), nullptr);
	EXPECT_EQ(id, 106);
	idr_destroy(&based);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(IdrTest, CyclicAllocationWraps)
{
	DEFINE_IDR(idr);
	const int want[] = { 1, 2, 3, 1, 2, 3, 1 };
	for (int w : want) {
		int id = idr_alloc_cyclic(&idr, ptr(w), 1, 4, GFP_KERNEL);
		ASSERT_EQ(id, w);
		EXPECT_EQ(idr_remove(&idr, id), ptr(w));
	}
	for (int i = 0; i < 3; i++)
		ASSERT_GT(idr_alloc_cyclic(&idr, ptr(i), 1, 4, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(9), 1, 4, GFP_KERNEL), -ENOSPC);
	idr_remove(&idr, 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(9), 1, 4, GFP_KERNEL), 2);
	idr_destroy(&idr);

	// At the top of the ID space the cursor passes INT_MAX and wraps.
	idr_set_cursor(&idr, INT_MAX);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(1), 0, 0, GFP_KERNEL), INT_MAX);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(2), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(3), 0, 0, GFP_KERNEL), 1);
	check_idr(&idr);
	idr_destroy(&idr);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(IdrTest, NullReservesAnId)
{
	DEFINE_IDR(idr);
	ASSERT_EQ(idr_alloc(&idr, ptr(0), 0, 0, GFP_KERNEL), 0);
	ASSERT_EQ(idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 1);
	ASSERT_EQ(idr_alloc(&idr, ptr(2), 0, 0, GFP_KERNEL), 2);
	EXPECT_EQ(idr_find(&idr, 1), nullptr);
	check_idr(&idr);
	std::vector<int> seen;
	auto collect = [](int id, void *p, void *data) {
		static_cast<std::vector<int> *>(data)->push_back(id);
		return 0;
	};
	EXPECT_EQ(idr_for_each(&idr, collect, &seen), 0);
	EXPECT_EQ(seen, (std::vector<int>{ 0, 2 }));
	EXPECT_EQ(idr_for_each(&idr, [](int id, void *, void *) { return id == 2 ? 7 : 0; }, nullptr), 7);
	int id = 1;
	EXPECT_EQ(idr_get_next(&idr, &id), ptr(2));
	EXPECT_EQ(id, 2);

	EXPECT_EQ(idr_replace(&idr, ptr(1), 1), nullptr);
	EXPECT_EQ(idr_find(&idr, 1), ptr(1));
	EXPECT_EQ(idr_replace(&idr, nullptr, 1), ptr(1));
	EXPECT_EQ(idr_alloc(&idr, ptr(3), 0, 0, GFP_KERNEL), 3);
	EXPECT_EQ(idr_replace(&idr, ptr(5), 5), ERR_PTR(-ENOENT));
	EXPECT_EQ(idr_replace(&idr, ptr(5), 1000), ERR_PTR(-ENOENT));
	check_idr(&idr);
	// Removing a reserved ID frees it.
	EXPECT_EQ(idr_remove(&idr, 1), nullptr);
	EXPECT_EQ(idr_alloc(&idr, ptr(4), 0, 0, GFP_KERNEL), 1);
	check_idr(&idr);
	idr_destroy(&idr);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(IdrTest, RandomAgainstOracle)
{
	DEFINE_IDR(idr);
	std::map<int, void *> o;
	std::mt19937 rng(5);
	for (int op = 0; op < 20000; op++) {
		unsigned kind = rng() % 8;
		if (kind < 3) {
			int start = rng() % 3 ? rng() % 5000 : 100000 + rng() % 300;
			int end = rng() % 4 ? start + 1 + rng() % 300 : 0;
			void *p = ptr(rng() % 1000);
			int want = start;
			while (o.count(want))
				want++;
			// Now and then memory runs out part-way down.
			bool failing = rng() % 6 == 0;
			if (failing)
				host_alloc_fail(rng() % 3, -1);
			int got = idr_alloc(&idr, p, start, end, GFP_KERNEL);
			host_alloc_fail(-1, 0);
			if (failing && got == -ENOMEM) {
				ASSERT_EQ(idr_find(&idr, want), nullptr);
				continue;
			}
			if (end && want >= end) {
				ASSERT_EQ(got, -ENOSPC);
			} else {
				ASSERT_EQ(got, want);
				o[want] = p;
			}
		} else if (kind < 5) {
			auto it = o.lower_bound(rng() % 5000);
			if (it == o.end())
				continue;
			ASSERT_EQ(idr_remove(&idr, it->first), it->second);
			o.erase(it);
		} else if (kind < 7) {
			int id = rng() % 110000;
			auto it = o.lower_bound(id);
			void *got = idr_get_next(&idr, &id);
			ASSERT_EQ(got, it == o.end() ? nullptr : it->second);
			if (got)
				ASSERT_EQ(id, it->first);
		} else {
			int id = rng() % 5000;
			auto it = o.find(id);
			ASSERT_EQ(idr_find(&idr, id), it == o.end() ? nullptr : it->second);
		}
		if (op % 100 == 0) {
			check_idr(&idr);
			if (HasFatalFailure())
				return;
		}
	}
	for (auto &[id, p] : o)
		ASSERT_EQ(idr_remove(&idr, id), p);
	EXPECT_TRUE(idr_is_empty(&idr));
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(IdrTest, AllocationFailureAndPreload)
{
	DEFINE_IDR(idr);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(idr_alloc(&idr, ptr(i), 0, 0, GFP_KERNEL), i);
	// Growing to ID 64 needs two nodes: each failure point leaves the
	// IDR valid and the ID free.
	for (long after = 0; after < 2; after++) {
		host_alloc_fail(after, -1);
		EXPECT_EQ(idr_alloc(&idr, ptr(64), 0, 0, GFP_KERNEL), -ENOMEM);
		host_alloc_fail(-1, 0);
		check_idr(&idr);
		EXPECT_EQ(idr_find(&idr, 64), nullptr);
	}

	// Far from the rest, a failure part-way down keeps no empty node: once
	// every ID is gone, the IDR is empty.
	DEFINE_IDR(far);
	ASSERT_EQ(idr_alloc(&far, ptr(1), 0, 0, GFP_KERNEL), 0);
	for (long after = 0; after < 4; after++) {
		host_alloc_fail(after, -1);
		EXPECT_EQ(idr_alloc(&far, ptr(2), 1 << 24, 0, GFP_KERNEL), -ENOMEM);
		host_alloc_fail(-1, 0);
		check_idr(&far);
	}
	EXPECT_EQ(idr_remove(&far, 0), ptr(1));
	EXPECT_TRUE(idr_is_empty(&far));

	// Preloaded, an allocation that may not block takes pool nodes.
	radix_tree_cpu_dead(raw_smp_processor_id());
	idr_preload(GFP_KERNEL);
	host_alloc_fail(0, -1);
	EXPECT_EQ(idr_alloc(&idr, ptr(64), 0, 0, GFP_NOWAIT), 64);
	EXPECT_EQ(idr_alloc(&idr, ptr(9), 1 << 20, 0, GFP_NOWAIT), 1 << 20);
	host_alloc_fail(-1, 0);
	idr_preload_end();
	check_idr(&idr);

	// A failed preload still takes the lock; the allocation reports it.
	radix_tree_cpu_dead(raw_smp_processor_id());
	host_alloc_fail(0, -1);
	idr_preload(GFP_KERNEL);
	EXPECT_TRUE(spin_is_locked(&this_cpu_ptr(&radix_tree_preloads)->lock.lock));
	EXPECT_EQ(idr_alloc(&idr, ptr(9), 1 << 25, 0, GFP_NOWAIT), -ENOMEM);
	idr_preload_end();
	host_alloc_fail(-1, 0);
	check_idr(&idr);
	EXPECT_EQ(idr_find(&idr, 64), ptr(64));
	idr_destroy(&idr);
	EXPECT_TRUE(idr_is_empty(&idr));
}

} // namespace
