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

// The oracle: entries by first index, each covering [first, last] from
// slots of one level (gran: the shift of the node holding them).
struct Ent {
	void *entry;
	unsigned long last;
	unsigned int gran;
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
		return index <= it->second.last ? it : m.end();
	}
	void *load(unsigned long index)
	{
		auto it = find(index);
		return it == m.end() ? nullptr : it->second.entry;
	}
	// A store over [base, last] from slots of level gran. It lands in the
	// slot of an entry of a higher level around it and takes that entry's
	// range; entries of its own level that it touches are replaced whole;
	// everything inside is replaced, and marks move to the new entry.
	void store_slots(unsigned long base, unsigned long last, unsigned int gran, void *entry)
	{
		auto it = find(base);
		if (it != m.end() && it->second.gran > gran) {
			base = it->first;
			last = it->second.last;
			gran = it->second.gran;
		} else {
			if (it != m.end())
				base = it->first;
			auto tail = find(last);
			if (tail != m.end() && tail->second.gran == gran)
				last = tail->second.last;
		}
		unsigned int marks = 0;
		for (auto j = m.lower_bound(base); j != m.end() && j->first <= last;) {
			marks |= j->second.marks;
			j = m.erase(j);
		}
		if (entry)
			m[base] = { entry, last, gran, marks };
	}
	void store(unsigned long index, unsigned int order, void *entry)
	{
		unsigned long mask = order < BITS_PER_LONG ? (1UL << order) - 1 : ULONG_MAX;
		unsigned long base = index & ~mask;
		store_slots(base, base + mask, order - order % XA_CHUNK_SHIFT, entry);
	}
	// A range store: the largest aligned pieces of whole slots, each within
	// one node.
	void store_range(unsigned long first, unsigned long last, void *entry)
	{
		for (;;) {
			unsigned int shift = 0;
			while (shift + XA_CHUNK_SHIFT < BITS_PER_LONG) {
				unsigned long size = 1UL << (shift + XA_CHUNK_SHIFT);
				if (first % size || last - first < size - 1)
					break;
				shift += XA_CHUNK_SHIFT;
			}
			unsigned int level_slots = shift + XA_CHUNK_SHIFT < BITS_PER_LONG ? XA_CHUNK_SIZE
											 : 1U << (BITS_PER_LONG - shift);
			unsigned long piece_last = first;
			unsigned int offset = (first >> shift) % level_slots;
			for (unsigned int n = 1; offset + n <= level_slots; n++) {
				unsigned long end = first + ((unsigned long)n << shift) - 1;
				if (end < first || end > last)
					break;
				piece_last = end;
				if (end == last)
					break;
			}
			store_slots(first, piece_last, shift, entry);
			if (piece_last == last)
				return;
			first = piece_last + 1;
		}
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

// Walks from random starts against the oracle: paused cursor walks over
// present and marked entries, xa_find_after chains, and single steps both
// ways. Each entry is reported once (at its first index, or at the start
// when the start lies inside it), and every walk ends.
void check_walks(struct xarray *xa, Oracle &o, std::mt19937_64 &rng, const std::vector<unsigned long> &probe)
{
	Guard<RcuRead> rcu;
	for (int round = 0; round < 6; round++) {
		unsigned long start = probe[rng() % probe.size()];
		xa_mark_t filter = round < 3 ? round : XA_PRESENT;
		// The entries a walk from start reports.
		std::vector<unsigned long> want;
		for (auto &[first, e] : o.m)
			if (e.last >= start && (filter > XA_MARK_MAX || (e.marks >> filter) & 1))
				want.push_back(first);
		std::vector<unsigned long> got;
		XA_STATE(xas, xa, start);
		for (;;) {
			void *entry = filter <= XA_MARK_MAX ? xas_find_marked(&xas, ULONG_MAX, filter)
							   : xas_find(&xas, ULONG_MAX);
			if (!entry)
				break;
			auto it = o.find(xas.xa_index);
			ASSERT_NE(it, o.m.end()) << "walk from " << start << " found " << xas.xa_index;
			ASSERT_EQ(entry, it->second.entry);
			got.push_back(it->first);
			ASSERT_LE(got.size(), want.size()) << "walk from " << start << " filter " << filter;
			xas_pause(&xas);
		}
		ASSERT_EQ(got, want) << "paused walk from " << start << " filter " << filter;

		// xa_find_after: the next entry that begins after the index.
		unsigned long index = start;
		size_t k = 0;
		while (k < want.size() && want[k] <= start)
			k++;
		while (xa_find_after(xa, &index, ULONG_MAX, filter)) {
			ASSERT_LT(k, want.size()) << "find_after from " << start << " found " << index;
			ASSERT_EQ(o.find(index)->first, want[k]) << "find_after from " << start;
			k++;
		}
		ASSERT_EQ(k, want.size()) << "find_after from " << start << " filter " << filter;

		// Single steps agree with loads, across entries and nodes (a step
		// past either end of the index space runs off the tree).
		xas_set(&xas, start);
		ASSERT_EQ(xas_load(&xas), o.load(start));
		bool fwd = rng() % 2;
		for (unsigned long i = start, n = 0; n < 140 && i != (fwd ? ULONG_MAX : 0); n++) {
			void *entry = fwd ? __xas_next(&xas) : __xas_prev(&xas);
			i += fwd ? 1 : -1;
			ASSERT_EQ(xas.xa_index, i);
			ASSERT_EQ(entry, o.load(i)) << (fwd ? "next" : "prev") << " from " << start << " at " << i;
		}
	}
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

// Splits the entry around index (an aligned power-of-two entry) into
// entries of a smaller order; with allocation failing half the time, when
// the split then cannot go ahead the array stays as it was.
void split_random(struct xarray *xa, Oracle &o, unsigned long index, std::mt19937_64 &rng)
{
	auto it = o.find(index);
	if (it == o.m.end())
		return;
	unsigned long base = it->first, size = it->second.last - base + 1;
	if (!size || (size & (size - 1)) || base % size)
		return;
	unsigned int order = __builtin_ctzl(size);
	if (!order || it->second.gran != order - order % XA_CHUNK_SHIFT)
		return;
	// The new entries' level at most one below the old entry's.
	std::vector<unsigned int> orders;
	for (unsigned int n = 0; n < order; n++)
		if (n - n % XA_CHUNK_SHIFT + 2 * XA_CHUNK_SHIFT > order)
			orders.push_back(n);
	if (orders.empty())
		return;
	unsigned int new_order = orders[rng() % orders.size()];
	void *entry = it->second.entry;

	XA_STATE(xas, xa, base);
	xas_set_order(&xas, base, new_order);
	bool fail = rng() % 2;
	if (fail)
		host_alloc_fail(0, -1);
	xas_split_alloc(&xas, entry, order, GFP_KERNEL);
	host_alloc_fail(-1, 0);
	if (xas_error(&xas)) {
		ASSERT_TRUE(fail);
		ASSERT_EQ(xas_error(&xas), -ENOMEM);
		return;
	}
	xas_lock(&xas);
	xas_split(&xas, entry, order);
	xas_unlock(&xas);
	ASSERT_EQ(xas.xa_alloc, nullptr) << "split left nodes unused";

	Ent old = it->second;
	o.m.erase(it);
	unsigned long piece = 1UL << new_order;
	for (unsigned long b = base; b - base < size; b += piece)
		o.m[b] = { entry, b + piece - 1, new_order - new_order % XA_CHUNK_SHIFT, old.marks };
	for (unsigned long b = base; b - base < size; b += piece)
		ASSERT_EQ(xa_get_order(xa, b), (int)new_order);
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
			unsigned int kind = rng() % 19;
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
			} else if (kind == 16) {
				unsigned long last = index + (rng() % 2 ? rng() % 300 : rng() % 5000);
				if (last < index)
					last = ULONG_MAX;
				void *entry = rng() % 4 ? ptr(rng() % 100000) : nullptr;
				if (xa_store_range(&xa, index, last, entry, GFP_KERNEL) != nullptr)
					FAIL() << "store_range " << index << ".." << last;
				o.store_range(index, last, entry);
			} else if (kind == 17) {
				// A range store that runs out of memory may have stored some
				// pieces; done again it gives what one clean store gives.
				unsigned long last = index + rng() % 3000;
				if (last < index)
					last = ULONG_MAX;
				void *entry = ptr(rng() % 100000);
				host_alloc_fail(rng() % 3, -1);
				void *res = xa_store_range(&xa, index, last, entry, GFP_KERNEL);
				host_alloc_fail(-1, 0);
				if (res) {
					ASSERT_EQ(xa_err(res), -ENOMEM);
					failed_before = true;
					ASSERT_EQ(xa_store_range(&xa, index, last, entry, GFP_KERNEL), nullptr);
				}
				o.store_range(index, last, entry);
			} else if (kind == 18) {
				split_random(&xa, o, index, rng);
				if (HasFatalFailure())
					return;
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
				check_walks(&xa, o, rng, probe);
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
	// Under load the readers may not have been scheduled yet: let them read
	// before stopping them, so the check below never depends on timing.
	while (reads.load() < 2)
		std::this_thread::yield();
	stop = true;
	r1.join();
	r2.join();
	EXPECT_EQ(bad.load(), 0);
	EXPECT_GT(reads.load(), 0);
	xa_destroy(&xa);
}

TEST_F(XArrayTest, StoreRangeShapes)
{
	DEFINE_XARRAY(xa);
	// The whole index space: one entry in the top node's slot 0 and
	// siblings after it.
	const unsigned int top_shift = (BITS_PER_LONG - 1) / XA_CHUNK_SHIFT * XA_CHUNK_SHIFT;
	const unsigned int top_slots = 1U << (BITS_PER_LONG - top_shift);
	EXPECT_EQ(xa_store_range(&xa, 0, ULONG_MAX, ptr(1), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	struct xa_node *top = xa_to_node(xa.xa_head);
	EXPECT_EQ(top->shift, top_shift);
	EXPECT_EQ(top->slots[0], ptr(1));
	for (unsigned int i = 1; i < top_slots; i++)
		EXPECT_EQ(top->slots[i], xa_mk_sibling(0));
	for (unsigned long i : { 0UL, 1UL, 12345UL, 1UL << (BITS_PER_LONG - 1), ULONG_MAX })
		EXPECT_EQ(xa_load(&xa, i), ptr(1));
	check_tree(&xa, false);
	EXPECT_EQ(xa_store_range(&xa, 0, ULONG_MAX, nullptr, GFP_KERNEL), nullptr);
	EXPECT_TRUE(xa_empty(&xa));

	// The upper half: the top level's upper slots, nothing below.
	EXPECT_EQ(xa_store_range(&xa, 1UL << (BITS_PER_LONG - 1), ULONG_MAX, ptr(2), GFP_KERNEL), nullptr);
	top = xa_to_node(xa.xa_head);
	EXPECT_EQ(top->slots[top_slots / 2], ptr(2));
	EXPECT_EQ(top->slots[0], nullptr);
	EXPECT_EQ(xa_load(&xa, (1UL << (BITS_PER_LONG - 1)) - 1), nullptr);
	EXPECT_EQ(xa_load(&xa, 1UL << (BITS_PER_LONG - 1)), ptr(2));
	xa_destroy(&xa);

	// An unaligned range: each index inside loads the entry, none outside.
	EXPECT_EQ(xa_store_range(&xa, 3, 4100, xa_mk_value(7), GFP_KERNEL), nullptr);
	check_tree(&xa, false);
	for (unsigned long i = 0; i < 4200; i++)
		ASSERT_EQ(xa_load(&xa, i), i >= 3 && i <= 4100 ? xa_mk_value(7) : nullptr) << i;
	// Erasing part of the entry that covers [64, 4095] erases all of it.
	EXPECT_EQ(xa_store_range(&xa, 100, 4000, nullptr, GFP_KERNEL), nullptr);
	check_tree(&xa, false);
	EXPECT_EQ(xa_load(&xa, 63), xa_mk_value(7));
	EXPECT_EQ(xa_load(&xa, 64), nullptr);
	EXPECT_EQ(xa_load(&xa, 4095), nullptr);
	EXPECT_EQ(xa_load(&xa, 4096), xa_mk_value(7));
	xa_destroy(&xa);

	EXPECT_EQ(xa_err(xa_store_range(&xa, 5, 4, ptr(1), GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(host_log_take(), "");
	EXPECT_EQ(xa_err(xa_store_range(&xa, 1, 4, xa_mk_sibling(0), GFP_KERNEL)), -EINVAL);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_TRUE(xa_empty(&xa));
}

// A range store over part of a multi-slot entry replaces that entry whole.
TEST_F(XArrayTest, StoreOverPartOfAnEntryReplacesIt)
{
	DEFINE_XARRAY(xa);
	EXPECT_EQ(xa_store_range(&xa, 0, 127, xa_mk_value(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_store_range(&xa, 192, 319, ptr(3), GFP_KERNEL), nullptr);
	xa_set_mark(&xa, 0, XA_MARK_1);
	EXPECT_EQ(xa_store_range(&xa, 64, 255, ptr(2), GFP_KERNEL), nullptr);
	check_tree(&xa, false);
	for (unsigned long i = 0; i < 320; i++)
		ASSERT_EQ(xa_load(&xa, i), ptr(2)) << i;
	EXPECT_TRUE(xa_get_mark(&xa, 300, XA_MARK_1));
	EXPECT_EQ(xa_erase(&xa, 5), ptr(2));
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArrayTest, ConflictsAndCreatingARange)
{
	DEFINE_XARRAY(xa);
	xa_store(&xa, 70, ptr(1), GFP_KERNEL);
	xa_store(&xa, 100, ptr(2), GFP_KERNEL);
	xa_store(&xa, 300, ptr(3), GFP_KERNEL);
	{
		XA_STATE(xas, &xa, 64);
		xas_set_order(&xas, 64, 7); // [0, 127]
		std::vector<void *> found;
		void *entry;
		xas_lock(&xas);
		xas_for_each_conflict(&xas, entry) found.push_back(entry);
		xas_unlock(&xas);
		EXPECT_EQ(found, (std::vector<void *>{ ptr(1), ptr(2) }));
	}
	{
		XA_STATE(xas, &xa, 512);
		xas_set_order(&xas, 512, 8);
		xas_lock(&xas);
		EXPECT_EQ(xas_find_conflict(&xas), nullptr);
		// The store goes where the search left the cursor.
		xas_store(&xas, ptr(4));
		xas_unlock(&xas);
		EXPECT_EQ(xa_load(&xa, 767), ptr(4));
		check_tree(&xa, false);
	}
	xa_destroy(&xa);

	// Creating the nodes of a range first: the stores then allocate nothing.
	XA_STATE(xas, &xa, 1UL << 20);
	xas_set_order(&xas, 1UL << 20, 9);
	do {
		xas_lock(&xas);
		xas_create_range(&xas);
		xas_unlock(&xas);
	} while (xas_nomem(&xas, GFP_KERNEL));
	ASSERT_EQ(xas_error(&xas), 0);
	EXPECT_EQ(xas.xa_index, 1UL << 20);
	long calls = host_alloc_calls();
	for (unsigned long i = 0; i < 512; i += 7) {
		XA_STATE(one, &xa, (1UL << 20) + i);
		xas_lock(&one);
		xas_store(&one, xa_mk_value(i));
		xas_unlock(&one);
		ASSERT_EQ(xas_error(&one), 0);
	}
	EXPECT_EQ(host_alloc_calls(), calls);
	check_tree(&xa, true);
	EXPECT_EQ(xa_load(&xa, (1UL << 20) + 511), xa_mk_value(511));
	xa_destroy(&xa);

	// A failure half-way keeps the error and the cursor's range.
	XA_STATE(failing, &xa, 4096);
	xas_set_order(&failing, 4096, 12);
	host_alloc_fail(3, -1);
	xas_lock(&failing);
	xas_create_range(&failing);
	xas_unlock(&failing);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(xas_error(&failing), -ENOMEM);
	EXPECT_EQ(failing.xa_index, 4096u);
	EXPECT_EQ(failing.xa_shift, 12u);
	xas_destroy(&failing);
	check_tree(&xa, true);
	xa_destroy(&xa);
}

TEST_F(XArrayTest, SplitKeepsMarksAndValues)
{
	DEFINE_XARRAY(xa);
	store_order(&xa, 256, 8, xa_mk_value(5)); // [256, 511]: 4 slots at shift 6
	xa_set_mark(&xa, 256, XA_MARK_2);

	XA_STATE(xas, &xa, 256);
	xas_set_order(&xas, 256, 2);
	xas_split_alloc(&xas, xa_mk_value(5), 8, GFP_KERNEL);
	ASSERT_EQ(xas_error(&xas), 0);
	xas_lock(&xas);
	xas_split(&xas, xa_mk_value(5), 8);
	xas_unlock(&xas);
	check_tree(&xa, false);
	for (unsigned long i = 256; i < 512; i += 4) {
		ASSERT_EQ(xa_load(&xa, i + 3), xa_mk_value(5));
		ASSERT_EQ(xa_get_order(&xa, i), 2);
		ASSERT_TRUE(xa_get_mark(&xa, i, XA_MARK_2));
	}
	// Erasing one piece leaves the others.
	EXPECT_EQ(xa_erase(&xa, 300), xa_mk_value(5));
	EXPECT_EQ(xa_load(&xa, 301), nullptr);
	EXPECT_EQ(xa_load(&xa, 304), xa_mk_value(5));
	check_tree(&xa, false);

	// Within one level no node is needed; two levels down is refused.
	XA_STATE(same, &xa, 0);
	store_order(&xa, 0, 5, ptr(1));
	xas_set_order(&same, 0, 3);
	xas_split_alloc(&same, ptr(1), 5, GFP_KERNEL);
	EXPECT_EQ(same.xa_alloc, nullptr);
	xas_lock(&same);
	xas_split(&same, ptr(1), 5);
	xas_unlock(&same);
	EXPECT_EQ(xa_get_order(&xa, 8), 3);
	check_tree(&xa, false);

	XA_STATE(deep, &xa, 1UL << 13);
	xas_set_order(&deep, 1UL << 13, 0);
	xas_split_alloc(&deep, ptr(2), 13, GFP_KERNEL);
	EXPECT_EQ(xas_error(&deep), -ENOMEM);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	xa_destroy(&xa);
}

// In an allocating array, erasing a multi-index entry frees all its indices.
TEST_F(XArrayTest, ErasedRangeIsFreeForAllocation)
{
	DEFINE_XARRAY_ALLOC(xa);
	EXPECT_EQ(xa_store_range(&xa, 64, 127, ptr(1), GFP_KERNEL), nullptr);
	u32 id;
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(2), XA_LIMIT(64, 200), GFP_KERNEL), 0);
	EXPECT_EQ(id, 128u);
	EXPECT_EQ(xa_erase(&xa, 100), ptr(1));
	EXPECT_EQ(xa_store_range(&xa, 130, 140, nullptr, GFP_KERNEL), nullptr);
	for (u32 want = 64; want < 128; want++) {
		ASSERT_EQ(xa_alloc(&xa, &id, ptr(3), XA_LIMIT(64, 200), GFP_KERNEL), 0);
		ASSERT_EQ(id, want);
	}
	ASSERT_EQ(xa_alloc(&xa, &id, ptr(3), XA_LIMIT(64, 200), GFP_KERNEL), 0);
	EXPECT_EQ(id, 129u);
	xa_destroy(&xa);
}

} // namespace
