// The XArray against an interval oracle over random stores, erases and
// marks (multi-index entries and allocation failures included), with a
// structural check of every node; the allocating-array rules; and readers
// under RCU while a writer reshapes the tree.
#include "kernel_test.h"
#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <telvo/xarray.h>
#include <telvo/rcupdate.h>
#include <telvo/slab.h>
#include <telvo/errno.h>

namespace {

class XArrayTest : public ::testing::Test {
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

void *ptr(unsigned long n) { return (void *)(n * 4 + 0x1000); }

// Stores entry over the 2^order indices around index, retrying on memory shortage.
void *store_order(struct xarray *xa, unsigned long index, unsigned int order, void *entry, gfp_t gfp = GFP_KERNEL)
{
	XA_STATE(xas, xa, index);
	void *old;
	xas_set_order(&xas, index, order);
	do {
		xas_lock(&xas);
		old = xas_store(&xas, entry);
		xas_unlock(&xas);
	} while (xas_nomem(&xas, gfp));
	return xas_error(&xas) ? (void *)xas.xa_node : old;
}

// The oracle: entries by first index, each covering 2^order indices.
struct Ent {
	void *entry;
	unsigned int order;
	unsigned int marks;
};
struct Oracle {
	std::map<unsigned long, Ent> m;

	std::map<unsigned long, Ent>::iterator find(unsigned long index)
	{
		auto it = m.upper_bound(index);
		if (it == m.begin())
			return m.end();
		--it;
		unsigned long last = it->first + ((1UL << it->second.order) - 1);
		return index <= last ? it : m.end();
	}
	void *load(unsigned long index)
	{
		auto it = find(index);
		return it == m.end() ? nullptr : it->second.entry;
	}
	// A store lands in the slot of any larger entry around it and then
	// covers that entry's range; everything inside the range is replaced
	// and its marks move to the new entry.
	void store(unsigned long index, unsigned int order, void *entry)
	{
		unsigned long base = index & ~((1UL << order) - 1);
		auto it = find(base);
		if (it != m.end() && it->second.order > order) {
			base = it->first;
			order = it->second.order;
		}
		unsigned long last = base + ((1UL << order) - 1);
		unsigned int marks = 0;
		for (auto j = m.lower_bound(base); j != m.end() && j->first <= last;) {
			marks |= j->second.marks;
			j = m.erase(j);
		}
		if (entry)
			m[base] = { entry, order, marks };
	}
};

// Counts, value counts, parents, offsets, shifts and aggregated marks of
// every node; returns the number of entries reached.
void check_node(struct xarray *xa, struct xa_node *node, struct xa_node *parent, unsigned int offset,
		unsigned int shift, bool allow_empty)
{
	ASSERT_EQ(node->parent, parent);
	ASSERT_EQ(node->array, xa);
	ASSERT_EQ(node->shift, shift);
	if (parent)
		ASSERT_EQ(node->offset, offset);
	unsigned int count = 0, values = 0;
	void *canonical = nullptr;
	for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
		void *e = node->slots[i];
		if (!xa_is_sibling(e))
			canonical = e;
		if (e)
			count++;
		if (e && xa_is_value(canonical))
			values++;
		for (xa_mark_t m = 0; m <= XA_MARK_MAX; m++) {
			bool bit = (node->marks[m][i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & 1;
			if (!e || xa_is_sibling(e)) {
				ASSERT_FALSE(bit) << "mark " << m << " on an empty or sibling slot " << i;
			} else if (xa_is_node(e)) {
				struct xa_node *child = xa_to_node(e);
				bool any = false;
				for (unsigned int w = 0; w < XA_MARK_LONGS; w++)
					any |= child->marks[m][w] != 0;
				ASSERT_EQ(bit, any) << "aggregated mark " << m << " at slot " << i;
			}
		}
		if (xa_is_node(e)) {
			ASSERT_GT(shift, 0u);
			check_node(xa, xa_to_node(e), node, i, shift - XA_CHUNK_SHIFT, allow_empty);
		}
	}
	ASSERT_EQ(node->count, count);
	ASSERT_EQ(node->nr_values, values);
	if (!allow_empty)
		ASSERT_GT(count, 0u);
}

void check_tree(struct xarray *xa, bool allow_empty)
{
	void *head = xa->xa_head;
	if (xa_is_node(head))
		check_node(xa, xa_to_node(head), nullptr, 0, xa_to_node(head)->shift, allow_empty);
}

void check_against(struct xarray *xa, Oracle &o, const std::vector<unsigned long> &probe)
{
	for (unsigned long i : probe) {
		ASSERT_EQ(xa_load(xa, i), o.load(i)) << "index " << i;
		auto it = o.find(i);
		for (xa_mark_t m = 0; m <= XA_MARK_MAX; m++) {
			bool want = it != o.m.end() && (it->second.marks >> m) & 1;
			ASSERT_EQ(xa_get_mark(xa, i, m), want) << "index " << i << " mark " << m;
		}
	}
	// A walk finds every entry once, in index order.
	XA_STATE(xas, xa, 0);
	void *entry;
	auto it = o.m.begin();
	rcu_read_lock();
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (it == o.m.end()) {
			ADD_FAILURE() << "walk found an extra entry at " << xas.xa_index;
			break;
		}
		EXPECT_EQ(entry, it->second.entry);
		EXPECT_EQ(xas.xa_index, it->first);
		++it;
	}
	rcu_read_unlock();
	EXPECT_EQ(it, o.m.end());
}

TEST_F(XArrayTest, OnlyIndexZeroLivesInTheHead)
{
	DEFINE_XARRAY(xa);
	EXPECT_EQ(xa_store(&xa, 0, ptr(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.xa_head, ptr(1));
	EXPECT_EQ(xa_store(&xa, 1, ptr(2), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	struct xa_node *node = xa_to_node(xa.xa_head);
	EXPECT_EQ(node->shift, 0);
	EXPECT_EQ(node->count, 2);
	EXPECT_EQ(node->slots[0], ptr(1));
	EXPECT_EQ(xa_erase(&xa, 1), ptr(2));
	EXPECT_EQ(xa.xa_head, ptr(1));
	EXPECT_EQ(node->array, XA_RCU_FREE);
	EXPECT_EQ(node->slots[0], XA_RETRY_ENTRY); // late readers start again
	// Storing NULL where nothing is allocates nothing.
	long calls = host_alloc_calls();
	EXPECT_EQ(xa_store(&xa, 12345, nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(host_alloc_calls(), calls);
	EXPECT_EQ(xa_erase(&xa, 0), ptr(1));
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArrayTest, TreeGrowsAndShrinksByLevels)
{
	DEFINE_XARRAY(xa);
	const unsigned long indices[] = { 5, 64, 4096, 1UL << 24, ULONG_MAX };
	unsigned int n = 0;
	for (unsigned long i : indices) {
		EXPECT_EQ(xa_store(&xa, i, xa_mk_value(n++), GFP_KERNEL), nullptr);
		check_tree(&xa, false);
	}
	// The top node covers the largest index with the fewest levels.
	EXPECT_EQ(xa_to_node(xa.xa_head)->shift, (BITS_PER_LONG - 1) / XA_CHUNK_SHIFT * XA_CHUNK_SHIFT);
	n = 0;
	for (unsigned long i : indices)
		EXPECT_EQ(xa_load(&xa, i), xa_mk_value(n++));
	for (unsigned long i : { ULONG_MAX, 1UL << 24, 4096UL }) {
		xa_erase(&xa, i);
		check_tree(&xa, false);
	}
	EXPECT_EQ(xa_to_node(xa.xa_head)->shift, 6);
	xa_erase(&xa, 64);
	EXPECT_EQ(xa_to_node(xa.xa_head)->shift, 0);
	xa_erase(&xa, 5);
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArrayTest, RandomOperationsAgreeWithOracle)
{
	std::mt19937_64 rng(7);
	// Dense low indices, a few far ones to force tall trees.
	auto pick = [&]() -> unsigned long {
		switch (rng() % 8) {
		case 0:
			return (1UL << 20) + rng() % 300;
		case 1:
			return ULONG_MAX - rng() % 70;
		default:
			return rng() % 1200;
		}
	};
	std::vector<unsigned long> probe;
	for (unsigned long i = 0; i < 1300; i++)
		probe.push_back(i);
	for (unsigned long i = 0; i < 300; i += 7)
		probe.push_back((1UL << 20) + i);
	for (unsigned long i = 0; i < 70; i += 3)
		probe.push_back(ULONG_MAX - i);

	for (int round = 0; round < 4; round++) {
		DEFINE_XARRAY(xa);
		Oracle o;
		bool failed_before = false;
		for (int op = 0; op < 1500; op++) {
			unsigned long index = pick();
			unsigned int kind = rng() % 16;
			if (kind < 6) {
				void *entry = rng() % 3 ? ptr(rng() % 100000) : xa_mk_value(rng() % 100000);
				void *old = xa_store(&xa, index, entry, GFP_KERNEL);
				ASSERT_EQ(old, o.load(index));
				o.store(index, 0, entry);
			} else if (kind < 9) {
				ASSERT_EQ(xa_erase(&xa, index), o.load(index));
				o.store(index, 0, nullptr);
			} else if (kind < 11) {
				unsigned int order = 1 + rng() % 8;
				void *entry = rng() % 4 ? ptr(rng() % 100000) : nullptr;
				store_order(&xa, index, order, entry);
				o.store(index, order, entry);
			} else if (kind < 14) {
				xa_mark_t mark = rng() % 3;
				auto it = o.find(index);
				if (rng() % 2) {
					xa_set_mark(&xa, index, mark);
					if (it != o.m.end())
						it->second.marks |= 1U << mark;
				} else {
					xa_clear_mark(&xa, index, mark);
					if (it != o.m.end())
						it->second.marks &= ~(1U << mark);
				}
			} else {
				// Every allocation after the first few fails: a failed store
				// leaves every entry and mark as it was.
				void *entry = ptr(rng() % 100000);
				unsigned int order = rng() % 2 ? 0 : 1 + rng() % 7;
				host_alloc_fail(rng() % 3, -1);
				void *res = order ? store_order(&xa, index, order, entry) : xa_store(&xa, index, entry, GFP_KERNEL);
				host_alloc_fail(-1, 0);
				if (xa_is_err(res)) {
					ASSERT_EQ(xa_err(res), -ENOMEM);
					failed_before = true;
				} else {
					o.store(index, order, entry);
				}
			}
			if (op % 50 == 0 || kind >= 14) {
				check_tree(&xa, failed_before);
				check_against(&xa, o, probe);
				if (HasFatalFailure())
					return;
			}
		}
		check_tree(&xa, failed_before);
		check_against(&xa, o, probe);
		// Erasing everything the oracle holds empties the array again.
		for (auto &[base, e] : o.m)
			xa_erase(&xa, base);
		if (!failed_before)
			EXPECT_TRUE(xa_empty(&xa));
		xa_destroy(&xa);
		EXPECT_TRUE(xa_empty(&xa));
		rcu_barrier();
	}
}

TEST_F(XArrayTest, MultiIndexEntryCoversItsRange)
{
	DEFINE_XARRAY(xa);
	store_order(&xa, 130, 6, ptr(9)); // [128, 191]
	for (unsigned long i = 120; i < 200; i++)
		EXPECT_EQ(xa_load(&xa, i), i >= 128 && i <= 191 ? ptr(9) : nullptr) << i;
	xa_set_mark(&xa, 190, XA_MARK_1);
	EXPECT_TRUE(xa_get_mark(&xa, 128, XA_MARK_1));
	// An entry of two slots: the marks are kept on the first.
	store_order(&xa, 256, 7, ptr(10));
	XA_STATE(xas, &xa, 300);
	EXPECT_EQ(xas_load(&xas), ptr(10));
	EXPECT_EQ(xas.xa_offset, 4u);
	EXPECT_TRUE(xa_is_sibling(xas.xa_node->slots[5]));
	xa_set_mark(&xa, 383, XA_MARK_2);
	EXPECT_TRUE(xa_get_mark(&xa, 256, XA_MARK_2));
	// Erasing any index erases the whole entry.
	EXPECT_EQ(xa_erase(&xa, 333), ptr(10));
	EXPECT_EQ(xa_load(&xa, 256), nullptr);
	EXPECT_EQ(xa_load(&xa, 383), nullptr);
	check_tree(&xa, false);
	// An entry covering every index.
	store_order(&xa, 0, BITS_PER_LONG, ptr(11));
	EXPECT_EQ(xa_load(&xa, 0), ptr(11));
	EXPECT_EQ(xa_load(&xa, ULONG_MAX), ptr(11));
	EXPECT_EQ(xa_load(&xa, 1UL << (BITS_PER_LONG - 1)), ptr(11));
	check_tree(&xa, false);
	xa_destroy(&xa);
}

TEST_F(XArrayTest, AllocatingArrayReservesAndFrees)
{
	DEFINE_XARRAY_ALLOC(xa);
	EXPECT_EQ(xa.xa_flags, 0x8000004u);
	xa_lock(&xa);
	EXPECT_EQ(__xa_store(&xa, 5, nullptr, GFP_KERNEL), nullptr); // reserves
	xa_unlock(&xa);
	EXPECT_EQ(xa_load(&xa, 5), nullptr);
	EXPECT_FALSE(xa_get_mark(&xa, 5, XA_FREE_MARK));
	EXPECT_TRUE(xa_get_mark(&xa, 4, XA_FREE_MARK));
	EXPECT_EQ(xa_insert(&xa, 5, ptr(1), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_insert(&xa, 6, nullptr, GFP_KERNEL), 0); // a zero entry
	EXPECT_EQ(xa_insert(&xa, 6, ptr(2), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_erase(&xa, 5), nullptr);
	EXPECT_TRUE(xa_get_mark(&xa, 5, XA_FREE_MARK));
	EXPECT_EQ(xa_insert(&xa, 5, ptr(1), GFP_KERNEL), 0);
	EXPECT_EQ(xa_load(&xa, 5), ptr(1));
	// cmpxchg against NULL does not take a reserved index.
	EXPECT_EQ(xa_cmpxchg(&xa, 6, nullptr, ptr(3), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 6), nullptr);
	xa_release(&xa, 6);
	EXPECT_EQ(xa_cmpxchg(&xa, 6, nullptr, ptr(3), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 6), ptr(3));
	xa_destroy(&xa);
	EXPECT_TRUE(xa_marked(&xa, XA_FREE_MARK));

	// Zero busy: index 0 is never free and stays out of the head.
	DEFINE_XARRAY_ALLOC1(xa1);
	EXPECT_EQ(xa1.xa_flags, 0xCu);
	EXPECT_EQ(xa_store(&xa1, 1, ptr(4), GFP_KERNEL), nullptr);
	EXPECT_FALSE(xa_get_mark(&xa1, 0, XA_FREE_MARK));
	EXPECT_TRUE(xa_get_mark(&xa1, 2, XA_FREE_MARK));
	EXPECT_EQ(xa_erase(&xa1, 1), ptr(4));
	EXPECT_TRUE(xa_empty(&xa1));
}

TEST_F(XArrayTest, RefusesInternalEntriesAndReportsNoMemory)
{
	DEFINE_XARRAY(xa);
	void *res = xa_store(&xa, 1, xa_mk_sibling(3), GFP_KERNEL);
	EXPECT_EQ(xa_err(res), -EINVAL);
	EXPECT_NE(host_log_take().find("WARNING: at "), std::string::npos);
	EXPECT_EQ(xa_err(xa_store(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_err(xa_cmpxchg(&xa, 1, nullptr, XA_RETRY_ENTRY, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_insert(&xa, 1, xa_mk_sibling(0), GFP_KERNEL), -EINVAL);
	// A zero entry is no advanced entry: it may be stored.
	EXPECT_FALSE(xa_is_err(xa_store(&xa, 1, XA_ZERO_ENTRY, GFP_KERNEL)));
	EXPECT_EQ(xa_load(&xa, 1), nullptr);
	EXPECT_EQ(xa_insert(&xa, 1, ptr(1), GFP_KERNEL), -EBUSY);

	// Without blocking the retry allocates once more; both attempts fail.
	host_alloc_fail(0, -1);
	EXPECT_EQ(xa_err(xa_store(&xa, 100000, ptr(2), GFP_NOWAIT)), -ENOMEM);
	EXPECT_EQ(xa_err(xa_store(&xa, 100000, ptr(2), GFP_KERNEL)), -ENOMEM);
	EXPECT_EQ(xa_insert(&xa, 100000, ptr(2), GFP_KERNEL), -ENOMEM);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(xa_load(&xa, 100000), nullptr);
	// One failure: the blocking retry supplies the node and the store succeeds.
	host_alloc_fail(0, 1);
	EXPECT_EQ(xa_store(&xa, 100000, ptr(2), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 100000), ptr(2));
	xa_destroy(&xa);
}

TEST_F(XArrayTest, DeleteNodeClearsItsRange)
{
	DEFINE_XARRAY(xa);
	xa_store(&xa, 3, ptr(1), GFP_KERNEL);
	for (unsigned long i = 64; i < 70; i++)
		xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
	std::vector<struct xa_node *> updated;
	static std::vector<struct xa_node *> *seen;
	seen = &updated;
	XA_STATE(xas, &xa, 65);
	xa_lock(&xa);
	xas_load(&xas);
	struct xa_node *leaf = xas.xa_node;
	EXPECT_EQ(leaf->nr_values, 6);
	xa_delete_node(leaf, [](struct xa_node *n) { seen->push_back(n); });
	xa_unlock(&xa);
	for (unsigned long i = 64; i < 70; i++)
		EXPECT_EQ(xa_load(&xa, i), nullptr);
	EXPECT_EQ(xa_load(&xa, 3), ptr(1));
	EXPECT_NE(std::find(updated.begin(), updated.end(), leaf), updated.end());
	EXPECT_EQ(leaf->array, XA_RCU_FREE);
	xa_destroy(&xa);
}

TEST_F(XArrayTest, ReadersUnderRcuSeeWholeEntries)
{
	DEFINE_XARRAY(xa);
	std::atomic<bool> stop{ false };
	std::atomic<long> bad{ 0 }, reads{ 0 };
	auto reader = [&](unsigned seed) {
		std::mt19937 rng(seed);
		while (!stop.load(std::memory_order_relaxed)) {
			unsigned long i = rng() % 5000;
			void *e = xa_load(&xa, i);
			if (e && e != xa_mk_value(i))
				bad++;
			reads++;
		}
	};
	std::thread r1(reader, 1), r2(reader, 2);
	std::mt19937 rng(3);
	for (int round = 0; round < 60; round++) {
		for (int k = 0; k < 400; k++) {
			unsigned long i = rng() % 5000;
			if (rng() % 2)
				xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
			else
				xa_erase(&xa, i);
		}
		// Far indices add and remove whole levels above the readers.
		xa_store(&xa, 1UL << 28, xa_mk_value(1UL << 28), GFP_KERNEL);
		xa_erase(&xa, 1UL << 28);
		rcu_barrier();
	}
	stop = true;
	r1.join();
	r2.join();
	EXPECT_EQ(bad.load(), 0);
	EXPECT_GT(reads.load(), 0);
	xa_destroy(&xa);
}

} // namespace
