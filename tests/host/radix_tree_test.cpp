// The radix tree against a std::map oracle (items and tags, with a
// structural check of every node), its growth and shrink shapes, chunked
// iteration, readers under RCU while a writer reshapes the tree, and the
// per-CPU preload pool when allocation fails.
#include "kernel_test.h"
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>
#include <telvo/radix-tree.h>
#include <telvo/rcupdate.h>
#include <telvo/errno.h>

namespace {

class RadixTreeTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		host_log_take();
		radix_tree_cpu_dead(raw_smp_processor_id());
	}
	void TearDown() override
	{
		host_alloc_fail(-1, 0);
		radix_tree_cpu_dead(raw_smp_processor_id());
		rcu_barrier();
	}
};

void *item(unsigned long n) { return (void *)(n * 4 + 0x1000); }

bool node_tag(const struct radix_tree_node *node, unsigned int tag, unsigned int i)
{
	return (node->tags[tag][i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & 1;
}

bool node_any(const struct radix_tree_node *node, unsigned int tag)
{
	for (unsigned int w = 0; w < RADIX_TREE_TAG_LONGS; w++)
		if (node->tags[tag][w])
			return true;
	return false;
}

// Counts, parents, offsets, shifts and aggregated tags of a plain tree.
void check_node(struct radix_tree_root *root, struct radix_tree_node *node, struct radix_tree_node *parent,
		unsigned int offset, unsigned int shift)
{
	ASSERT_EQ(node->parent, parent);
	ASSERT_EQ(node->shift, shift);
	if (parent)
		ASSERT_EQ(node->offset, offset);
	unsigned int count = 0, values = 0;
	for (unsigned int i = 0; i < RADIX_TREE_MAP_SIZE; i++) {
		void *e = node->slots[i];
		count += e != nullptr;
		values += xa_is_value(e);
		for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++) {
			if (!e)
				ASSERT_FALSE(node_tag(node, t, i)) << "tag on an empty slot";
			else if (xa_is_node(e))
				ASSERT_EQ(node_tag(node, t, i), node_any(xa_to_node(e), t));
		}
		if (xa_is_node(e)) {
			ASSERT_GT(shift, 0u);
			check_node(root, xa_to_node(e), node, i, shift - RADIX_TREE_MAP_SHIFT);
		}
	}
	ASSERT_EQ(node->count, count);
	ASSERT_EQ(node->nr_values, values);
	ASSERT_GT(count, 0u) << "an empty node stayed in the tree";
}

void check_tree(struct radix_tree_root *root)
{
	void *head = root->xa_head;
	if (xa_is_node(head)) {
		struct radix_tree_node *top = xa_to_node(head);
		check_node(root, top, nullptr, 0, top->shift);
		for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			ASSERT_EQ(radix_tree_tagged(root, t) != 0, node_any(top, t));
		// Shrunk as far as it goes: a top node with only slot 0 is a leaf.
		if (top->count == 1 && top->slots[0])
			ASSERT_EQ(top->shift, 0u);
	} else if (!head) {
		for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			ASSERT_FALSE(radix_tree_tagged(root, t));
	}
}

TEST_F(RadixTreeTest, GrowsFromTheRootAndShrinksBack)
{
	RADIX_TREE(root, GFP_KERNEL);
	ASSERT_EQ(radix_tree_insert(&root, 0, item(0)), 0);
	EXPECT_EQ(root.xa_head, item(0));
	radix_tree_tag_set(&root, 0, 1);
	EXPECT_TRUE(radix_tree_tagged(&root, 1));

	ASSERT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	ASSERT_TRUE(xa_is_node(root.xa_head));
	struct radix_tree_node *top = xa_to_node(root.xa_head);
	EXPECT_EQ(top->shift, 6u);
	EXPECT_EQ(top->count, 2u);
	ASSERT_TRUE(xa_is_node(top->slots[0]) && xa_is_node(top->slots[1]));
	EXPECT_EQ(xa_to_node(top->slots[0])->slots[0], item(0));
	EXPECT_EQ(xa_to_node(top->slots[1])->slots[0], item(64));
	EXPECT_EQ(radix_tree_tag_get(&root, 0, 1), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 64, 1), 0);
	check_tree(&root);

	EXPECT_EQ(radix_tree_insert(&root, 64, item(1)), -EEXIST);
	EXPECT_EQ(radix_tree_lookup(&root, 64), item(64));
	EXPECT_EQ(radix_tree_delete_item(&root, 64, item(1)), nullptr);

	// Back to an entry in the root; its old slot tells readers to retry.
	struct radix_tree_node *leaf0 = xa_to_node(top->slots[0]);
	EXPECT_EQ(radix_tree_delete(&root, 64), item(64));
	EXPECT_EQ(root.xa_head, item(0));
	EXPECT_EQ(leaf0->slots[0], RADIX_TREE_RETRY);
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	rcu_barrier();

	EXPECT_EQ(radix_tree_delete(&root, 0), item(0));
	EXPECT_TRUE(radix_tree_empty(&root));
	for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++)
		EXPECT_FALSE(radix_tree_tagged(&root, t));
	EXPECT_EQ(radix_tree_delete(&root, 0), nullptr);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(RadixTreeTest, EdgeCasesOfTheInterface)
{
	RADIX_TREE(root, GFP_KERNEL);
	void *results[4];
	ASSERT_EQ(radix_tree_insert(&root, 5, item(5)), 0);
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0u);
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 4, 0), 0u);
	EXPECT_EQ(radix_tree_tag_clear(&root, 5, 0), item(5));
	EXPECT_EQ(radix_tree_tag_clear(&root, 1UL << (BITS_PER_LONG - 24), 0), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, ULONG_MAX), nullptr);
	void __rcu **slot = (void __rcu **)1;
	struct radix_tree_node *node;
	EXPECT_EQ(__radix_tree_lookup(&root, 1UL << 20, &node, &slot), nullptr);
	EXPECT_EQ(slot, nullptr);

	// Caller errors are refused with a warning.
	EXPECT_EQ(radix_tree_insert(&root, 7, xa_mk_internal(5)), -EINVAL);
	EXPECT_EQ(radix_tree_tag_set(&root, 6, 0), nullptr);
	EXPECT_FALSE(radix_tree_tagged(&root, 0));
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);

	// Value entries count as values; a replacement adjusts counts.
	ASSERT_EQ(radix_tree_insert(&root, 6, xa_mk_value(6)), 0);
	slot = radix_tree_lookup_slot(&root, 5);
	ASSERT_NE(slot, nullptr);
	__radix_tree_lookup(&root, 5, &node, nullptr);
	__radix_tree_replace(&root, node, slot, xa_mk_value(7));
	EXPECT_EQ(radix_tree_lookup(&root, 5), xa_mk_value(7));
	check_tree(&root);
	__radix_tree_replace(&root, node, slot, nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 5), nullptr);
	check_tree(&root);
	EXPECT_EQ(radix_tree_delete(&root, 6), xa_mk_value(6));
	EXPECT_TRUE(radix_tree_empty(&root));

	// The largest index.
	ASSERT_EQ(radix_tree_insert(&root, ULONG_MAX, item(9)), 0);
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, ULONG_MAX, 4), 1u);
	EXPECT_EQ(results[0], item(9));
	EXPECT_EQ(radix_tree_delete(&root, ULONG_MAX), item(9));
	EXPECT_TRUE(radix_tree_empty(&root));
}

TEST_F(RadixTreeTest, RandomOperationsAgreeWithOracle)
{
	std::mt19937_64 rng(11);
	auto pick = [&]() -> unsigned long {
		switch (rng() % 8) {
		case 0:
			return (1UL << 30) + rng() % 200;
		case 1:
			return ULONG_MAX - rng() % 100;
		default:
			return rng() % 3000;
		}
	};
	RADIX_TREE(root, GFP_KERNEL);
	std::map<unsigned long, std::pair<void *, unsigned>> o; // item, tags

	for (int op = 0; op < 12000; op++) {
		unsigned long index = pick();
		auto it = o.find(index);
		switch (rng() % 8) {
		case 0:
		case 1:
		case 2: {
			void *it_new = rng() % 4 ? item(rng() % 100000) : xa_mk_value(rng() % 100000);
			// Now and then memory runs out part-way down.
			bool failing = rng() % 4 == 0;
			if (failing)
				host_alloc_fail(rng() % 4, -1);
			int ret = radix_tree_insert(&root, index, it_new);
			host_alloc_fail(-1, 0);
			if (failing && ret == -ENOMEM) {
				ASSERT_EQ(it, o.end());
				ASSERT_EQ(radix_tree_lookup(&root, index), nullptr);
				check_tree(&root);
				break;
			}
			ASSERT_EQ(ret, it == o.end() ? 0 : -EEXIST);
			if (!ret)
				o[index] = { it_new, 0 };
			break;
		}
		case 3:
		case 4:
			ASSERT_EQ(radix_tree_delete(&root, index), it == o.end() ? nullptr : it->second.first);
			if (it != o.end())
				o.erase(it);
			break;
		case 5: {
			if (it == o.end())
				break;
			unsigned int tag = rng() % 3;
			ASSERT_EQ(radix_tree_tag_set(&root, index, tag), it->second.first);
			it->second.second |= 1U << tag;
			break;
		}
		case 6: {
			unsigned int tag = rng() % 3;
			ASSERT_EQ(radix_tree_tag_clear(&root, index, tag), it == o.end() ? nullptr : it->second.first);
			if (it != o.end())
				it->second.second &= ~(1U << tag);
			break;
		}
		default: {
			// Gang lookups from a random start agree with the oracle.
			void *results[16];
			unsigned int max = 1 + rng() % 16;
			unsigned int n = radix_tree_gang_lookup(&root, results, index, max);
			auto j = o.lower_bound(index);
			for (unsigned int k = 0; k < n; k++, ++j) {
				ASSERT_NE(j, o.end());
				ASSERT_EQ(results[k], j->second.first);
			}
			ASSERT_TRUE(n == max || j == o.end());
			unsigned int tag = rng() % 3;
			n = radix_tree_gang_lookup_tag(&root, results, index, max, tag);
			j = o.lower_bound(index);
			for (unsigned int k = 0; k < n; k++, ++j) {
				while (j != o.end() && !(j->second.second & (1U << tag)))
					++j;
				ASSERT_NE(j, o.end());
				ASSERT_EQ(results[k], j->second.first) << "tagged lookup " << k;
			}
			if (n < max) {
				while (j != o.end() && !(j->second.second & (1U << tag)))
					++j;
				ASSERT_EQ(j, o.end());
			}
			break;
		}
		}
		if (op % 200 == 0) {
			check_tree(&root);
			if (HasFatalFailure())
				return;
			for (auto &[i, e] : o) {
				ASSERT_EQ(radix_tree_lookup(&root, i), e.first);
				for (unsigned int t = 0; t < 3; t++)
					ASSERT_EQ(radix_tree_tag_get(&root, i, t), (int)((e.second >> t) & 1));
			}
		}
	}
	for (auto &[i, e] : o)
		ASSERT_EQ(radix_tree_delete(&root, i), e.first);
	EXPECT_TRUE(radix_tree_empty(&root));
	check_tree(&root);
}

TEST_F(RadixTreeTest, ChunkedIteration)
{
	RADIX_TREE(root, GFP_KERNEL);
	const unsigned long indices[] = { 0, 1, 2, 3, 10, 63, 64, 100, 4095, 4096, 1UL << 20 };
	for (unsigned long i : indices)
		ASSERT_EQ(radix_tree_insert(&root, i, item(i)), 0);
	for (unsigned long i : { 2UL, 63UL, 64UL, 4096UL })
		radix_tree_tag_set(&root, i, 2);

	struct radix_tree_iter iter;
	void __rcu **slot;
	std::vector<unsigned long> seen;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		EXPECT_EQ(*slot, item(iter.index));
		seen.push_back(iter.index);
	}
	EXPECT_EQ(seen, std::vector<unsigned long>(std::begin(indices), std::end(indices)));

	seen.clear();
	radix_tree_for_each_tagged(slot, &root, &iter, 3, 2)
		seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{ 63, 64, 4096 }));

	seen.clear();
	radix_tree_for_each_contig(slot, &root, &iter, 0)
		seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{ 0, 1, 2, 3 }));

	// Resuming after each slot, as a caller dropping its lock would.
	seen.clear();
	radix_tree_for_each_slot(slot, &root, &iter, 50) {
		seen.push_back(iter.index);
		slot = radix_tree_iter_resume(slot, &iter);
	}
	EXPECT_EQ(seen, (std::vector<unsigned long>{ 63, 64, 100, 4095, 4096, 1UL << 20 }));

	// Deleting during the walk, tags cleared through the iterator.
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 2)
		radix_tree_iter_tag_clear(&root, &iter, 2);
	EXPECT_FALSE(radix_tree_tagged(&root, 2));
	seen.clear();
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		seen.push_back(iter.index);
		radix_tree_iter_delete(&root, &iter, slot);
	}
	EXPECT_EQ(seen.size(), std::size(indices));
	EXPECT_TRUE(radix_tree_empty(&root));
}

// Deleting in the last chunk of the index space frees the chunk's node:
// the walk ends there instead of starting again at 0.
TEST_F(RadixTreeTest, IterDeleteInTheLastChunkEndsTheWalk)
{
	for (bool tagged : { false, true }) {
		RADIX_TREE(root, GFP_KERNEL);
		for (unsigned long i : { 5UL, 70UL, ULONG_MAX - 1, ULONG_MAX }) {
			ASSERT_EQ(radix_tree_insert(&root, i, item(i)), 0);
			radix_tree_tag_set(&root, i, 1);
		}
		struct radix_tree_iter iter;
		void __rcu **slot;
		std::vector<unsigned long> seen;
		if (tagged) {
			radix_tree_for_each_tagged(slot, &root, &iter, ULONG_MAX - 100, 1) {
				seen.push_back(iter.index);
				radix_tree_iter_delete(&root, &iter, slot);
				if (seen.size() > 8)
					break;
			}
		} else {
			radix_tree_for_each_slot(slot, &root, &iter, ULONG_MAX - 100) {
				seen.push_back(iter.index);
				radix_tree_iter_delete(&root, &iter, slot);
				if (seen.size() > 8)
					break;
			}
		}
		EXPECT_EQ(seen, (std::vector<unsigned long>{ ULONG_MAX - 1, ULONG_MAX })) << "tagged " << tagged;
		EXPECT_EQ(radix_tree_lookup(&root, 5), item(5));
		EXPECT_EQ(radix_tree_lookup(&root, 70), item(70));
		check_tree(&root);
		EXPECT_EQ(radix_tree_delete(&root, 5), item(5));
		EXPECT_EQ(radix_tree_delete(&root, 70), item(70));
		EXPECT_TRUE(radix_tree_empty(&root));
	}
}

// An insertion that runs out of memory part-way keeps no node it built:
// neither the levels put on top nor the path down.
TEST_F(RadixTreeTest, FailedInsertKeepsNoEmptyNodes)
{
	RADIX_TREE(root, GFP_KERNEL);
	ASSERT_EQ(radix_tree_insert(&root, 1, item(1)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 3 << 12, item(2)), 0);
	for (unsigned long index : { 1UL << 30, (1UL << 30) + (5 << 12), 7UL << 12, ULONG_MAX }) {
		for (long after = 0;; after++) {
			host_alloc_fail(after, -1);
			int ret = radix_tree_insert(&root, index, item(3));
			host_alloc_fail(-1, 0);
			check_tree(&root);
			if (HasFatalFailure())
				return;
			if (!ret)
				break;
			ASSERT_EQ(ret, -ENOMEM);
			ASSERT_EQ(radix_tree_lookup(&root, index), nullptr);
			ASSERT_LT(after, 20);
		}
		EXPECT_EQ(radix_tree_delete(&root, index), item(3));
		check_tree(&root);
	}
	EXPECT_EQ(radix_tree_delete(&root, 1), item(1));
	EXPECT_EQ(radix_tree_delete(&root, 3 << 12), item(2));
	EXPECT_TRUE(radix_tree_empty(&root));
}

// A tree that may not block: nodes come from the pool filled beforehand.
TEST_F(RadixTreeTest, PreloadPoolServesNonBlockingInsertions)
{
	RADIX_TREE(root, GFP_ATOMIC);
	struct radix_tree_preload *rtp = this_cpu_ptr(&radix_tree_preloads);
	ASSERT_EQ(rtp->nr, 0u);

	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(rtp->nr, (unsigned)RADIX_TREE_PRELOAD_SIZE);
	EXPECT_TRUE(spin_is_locked(&rtp->lock.lock));
	host_alloc_fail(0, -1);
	// Index 1 << 30 needs a path of several nodes, all from the pool.
	ASSERT_EQ(radix_tree_insert(&root, 1UL << 30, item(1)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 1, item(2)), 0);
	unsigned int used = RADIX_TREE_PRELOAD_SIZE - rtp->nr;
	EXPECT_GE(used, 6u);
	int ret = 0;
	unsigned long i;
	for (i = 2; rtp->nr && !ret; i++)
		ret = radix_tree_insert(&root, i << 12, item(i));
	EXPECT_EQ(ret, 0);
	// Pool and allocator both dry: -ENOMEM, the tree still valid.
	EXPECT_EQ(radix_tree_insert(&root, i << 12, item(i)), -ENOMEM);
	host_alloc_fail(-1, 0);
	radix_tree_preload_end();
	EXPECT_FALSE(spin_is_locked(&rtp->lock.lock));
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 30), item(1));
	EXPECT_EQ(radix_tree_lookup(&root, i << 12), nullptr);
	EXPECT_EQ(host_log_take(), "");

	// A failing preload returns without the lock and keeps what it got.
	host_alloc_fail(3, -1);
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), -ENOMEM);
	host_alloc_fail(-1, 0);
	EXPECT_FALSE(spin_is_locked(&rtp->lock.lock));
	EXPECT_EQ(rtp->nr, 3u);

	// Without blocking, maybe_preload only takes the lock; preload warns.
	ASSERT_EQ(radix_tree_maybe_preload(GFP_NOWAIT), 0);
	EXPECT_TRUE(spin_is_locked(&rtp->lock.lock));
	EXPECT_EQ(rtp->nr, 3u);
	radix_tree_preload_end();
	ASSERT_EQ(radix_tree_preload(GFP_NOWAIT), 0);
	radix_tree_preload_end();
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);

	// A dead CPU's pool goes back to the cache.
	EXPECT_EQ(rtp->nr, (unsigned)RADIX_TREE_PRELOAD_SIZE);
	radix_tree_cpu_dead(raw_smp_processor_id());
	EXPECT_EQ(rtp->nr, 0u);
	EXPECT_EQ(rtp->nodes, nullptr);

	struct radix_tree_iter iter;
	void __rcu **slot;
	radix_tree_for_each_slot(slot, &root, &iter, 0)
		radix_tree_iter_delete(&root, &iter, slot);
	EXPECT_TRUE(radix_tree_empty(&root));
}

TEST_F(RadixTreeTest, ReadersUnderRcuSeeWholeItems)
{
	RADIX_TREE(root, GFP_KERNEL);
	std::atomic<bool> stop{ false };
	std::atomic<long> bad{ 0 }, reads{ 0 };
	auto reader = [&](unsigned seed) {
		std::mt19937 rng(seed);
		void *results[8];
		while (!stop.load(std::memory_order_relaxed)) {
			unsigned long i = rng() % 300;
			rcu_read_lock();
			void *e = radix_tree_lookup(&root, i);
			if (e && e != xa_mk_value(i))
				bad++;
			unsigned int n = radix_tree_gang_lookup(&root, results, i, 8);
			unsigned long prev = i;
			for (unsigned int k = 0; k < n; k++) {
				if (!xa_is_value(results[k]) || xa_to_value(results[k]) < prev)
					bad++;
				else
					prev = xa_to_value(results[k]) + 1;
			}
			rcu_read_unlock();
			reads++;
		}
	};
	std::thread r1(reader, 1), r2(reader, 2);
	while (reads.load() < 2)
		std::this_thread::yield();
	std::mt19937 rng(3);
	for (int round = 0; round < 200; round++) {
		for (int k = 0; k < 200; k++) {
			unsigned long i = rng() % 300;
			if (rng() % 2)
				(void)radix_tree_insert(&root, i, xa_mk_value(i));
			else
				radix_tree_delete(&root, i);
		}
		// Far indices add levels; emptying all but index 0 shrinks the
		// tree into the root while readers stand in its nodes.
		(void)radix_tree_insert(&root, 1UL << 28, xa_mk_value(1UL << 28));
		radix_tree_delete(&root, 1UL << 28);
		if (round % 4 == 0) {
			(void)radix_tree_insert(&root, 0, xa_mk_value(0));
			for (unsigned long i = 1; i < 300; i++)
				radix_tree_delete(&root, i);
		}
		rcu_barrier();
	}
	stop = true;
	r1.join();
	r2.join();
	EXPECT_EQ(bad.load(), 0);
	EXPECT_GT(reads.load(), 0);
	for (unsigned long i = 0; i < 300; i++)
		radix_tree_delete(&root, i);
	EXPECT_TRUE(radix_tree_empty(&root));
}

} // namespace
