// Maple-tree lookups on trees laid out by hand: direct roots, single
// leaves, full leaves, trees of several levels with and without gap
// tracking; the cursor's range walk, ascending and sideways moves; retired
// nodes; and readers racing a writer that replaces leaves under RCU.
#include "kernel_test.h"
#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include "lib/maple_tree_internal.h"
#include <telvo/rcupdate.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/gfp.h>

namespace {

void *ptr(unsigned long n) { return (void *)(n * 8 + 0x10000); }

struct Range {
	unsigned long last;
	void *entry;
};

// Builds a tree over ranges that cover [0, ULONG_MAX] in order, leaf_fill
// ranges per leaf and fanout children per internal node.
class Layout {
public:
	std::vector<struct maple_node *> nodes;
	std::vector<Range> ranges;
	struct maple_tree mt;

	explicit Layout(bool gaps = false) { mt_init_flags(&mt, gaps ? MT_FLAGS_ALLOC_RANGE : 0); }
	~Layout()
	{
		for (auto *n : nodes)
			free(n);
	}

	struct maple_node *node()
	{
		void *p = aligned_alloc(256, 256);
		memset(p, 0, 256);
		nodes.push_back((struct maple_node *)p);
		return (struct maple_node *)p;
	}

	struct Built {
		struct maple_enode *enode;
		unsigned long max;
	};

	// Fills one node of the given type with entries and their upper bounds.
	void fill(struct maple_node *n, enum maple_type type, const std::vector<void *> &slots,
		  const std::vector<unsigned long> &lasts, unsigned long max)
	{
		unsigned long *pivots = ma_pivots(n, type);
		void **s = (void **)ma_slots(n, type);
		size_t count = slots.size();
		EXPECT_LE(count, (size_t)mt_slots[type]);
		for (size_t k = 0; k < count; k++) {
			s[k] = slots[k];
			if (k < mt_pivots[type])
				pivots[k] = lasts[k];
		}
		EXPECT_EQ(lasts.back(), max);
		if (type == maple_arange_64 || count < mt_slots[type])
			ma_set_meta(n, type, 0, count - 1);
	}

	std::vector<Built> build_level(const std::vector<Built> &children, enum maple_type type, size_t fanout)
	{
		std::vector<Built> out;
		for (size_t i = 0; i < children.size(); i += fanout) {
			size_t end = std::min(children.size(), i + fanout);
			struct maple_node *n = node();
			struct maple_enode *e = mt_mk_node(n, type);
			std::vector<void *> slots;
			std::vector<unsigned long> lasts;
			for (size_t k = i; k < end; k++) {
				slots.push_back(children[k].enode);
				lasts.push_back(children[k].max);
				mte_set_parent(children[k].enode, e, k - i);
			}
			fill(n, type, slots, lasts, lasts.back());
			out.push_back({ e, lasts.back() });
		}
		return out;
	}

	void build(std::vector<Range> r, size_t leaf_fill, size_t fanout)
	{
		ranges = std::move(r);
		std::vector<Built> level;
		for (size_t i = 0; i < ranges.size(); i += leaf_fill) {
			size_t end = std::min(ranges.size(), i + leaf_fill);
			struct maple_node *n = node();
			std::vector<void *> slots;
			std::vector<unsigned long> lasts;
			for (size_t k = i; k < end; k++) {
				slots.push_back(ranges[k].entry);
				lasts.push_back(ranges[k].last);
			}
			fill(n, maple_leaf_64, slots, lasts, lasts.back());
			level.push_back({ mt_mk_node(n, maple_leaf_64), lasts.back() });
		}
		unsigned int height = 1;
		enum maple_type itype = mt_is_alloc(&mt) ? maple_arange_64 : maple_range_64;
		while (level.size() > 1) {
			level = build_level(level, itype, fanout);
			height++;
		}
		struct maple_node *root = mte_to_node(level[0].enode);
		root->parent = ma_parent_ptr((void *)((unsigned long)&mt | MAPLE_PARENT_ROOT));
		mt.ma_root = mte_mk_root(level[0].enode);
		mt_set_height(&mt, height);
	}

	// The range holding index, by brute force.
	size_t find(unsigned long index) const
	{
		size_t k = 0;
		while (ranges[k].last < index)
			k++;
		return k;
	}
	unsigned long first(size_t k) const { return k ? ranges[k - 1].last + 1 : 0; }
};

std::vector<Range> random_ranges(std::mt19937_64 &rng, size_t n)
{
	std::vector<Range> r;
	unsigned long last = 0;
	for (size_t k = 0; k + 1 < n; k++) {
		last += 1 + rng() % 50;
		r.push_back({ last, rng() % 4 ? ptr(k + 1) : nullptr });
	}
	r.push_back({ ULONG_MAX, ptr(n) });
	return r;
}

void check_layout(Layout &t, std::mt19937_64 &rng)
{
	std::vector<unsigned long> probe = { 0, ULONG_MAX, ULONG_MAX - 1 };
	for (size_t k = 0; k < t.ranges.size(); k++) {
		probe.push_back(t.first(k));
		probe.push_back(t.ranges[k].last);
	}
	for (int n = 0; n < 200; n++)
		probe.push_back(rng() % (t.ranges[t.ranges.size() - 2].last + 10));

	for (unsigned long index : probe) {
		size_t k = t.find(index);
		void *want = xa_is_zero(t.ranges[k].entry) ? nullptr : t.ranges[k].entry;
		ASSERT_EQ(mtree_load(&t.mt, index), want) << "index " << index;

		MA_STATE(mas, &t.mt, index, index);
		rcu_read_lock();
		void *got = mas_walk(&mas);
		rcu_read_unlock();
		ASSERT_EQ(got, t.ranges[k].entry) << "index " << index;
		ASSERT_EQ(mas.index, t.first(k)) << "index " << index;
		ASSERT_EQ(mas.last, t.ranges[k].last) << "index " << index;
		// The leaf's bounds enclose the range found.
		ASSERT_LE(mas.min, mas.index);
		ASSERT_GE(mas.max, mas.last);
		ASSERT_TRUE(mte_is_leaf(mas.node));
	}
}

TEST(MapleTree, EmptyTreeAndDirectRoot)
{
	DEFINE_MTREE(mt);
	EXPECT_EQ(mtree_load(&mt, 0), nullptr);
	EXPECT_EQ(mtree_load(&mt, 12345), nullptr);
	MA_STATE(mas, &mt, 7, 7);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 0u);
	EXPECT_EQ(mas.last, ULONG_MAX);
	EXPECT_TRUE(mas_is_none(&mas));
	EXPECT_EQ(mas.offset, MAPLE_NODE_SLOTS);

	// Only index 0: the entry sits in the root itself.
	mt.ma_root = ptr(1);
	EXPECT_EQ(mtree_load(&mt, 0), ptr(1));
	EXPECT_EQ(mtree_load(&mt, 1), nullptr);
	mas_set(&mas, 5);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_TRUE(mas_is_ptr(&mas));
	EXPECT_EQ(mas.index, 1u);
	EXPECT_EQ(mas.last, ULONG_MAX);
	mas_set(&mas, 0);
	EXPECT_EQ(mas_walk(&mas), ptr(1));
	EXPECT_EQ(mas.index, 0u);
	EXPECT_EQ(mas.last, 0u);
	// A value at or below 4096 with the internal tag is no node.
	mt.ma_root = XA_ZERO_ENTRY;
	EXPECT_EQ(mtree_load(&mt, 0), nullptr);
}

TEST(MapleTree, SingleLeafRanges)
{
	Layout t;
	t.build({ { 9, ptr(1) }, { 19, nullptr }, { 29, ptr(2) }, { ULONG_MAX, XA_ZERO_ENTRY } }, 16, 16);
	EXPECT_EQ(mt_height(&t.mt), 1u);
	EXPECT_EQ(mtree_load(&t.mt, 0), ptr(1));
	EXPECT_EQ(mtree_load(&t.mt, 9), ptr(1));
	EXPECT_EQ(mtree_load(&t.mt, 10), nullptr);
	EXPECT_EQ(mtree_load(&t.mt, 29), ptr(2));
	EXPECT_EQ(mtree_load(&t.mt, 30), nullptr); // a stored zero entry reads as NULL
	EXPECT_EQ(mtree_load(&t.mt, ULONG_MAX), nullptr);

	MA_STATE(mas, &t.mt, 25, 25);
	EXPECT_EQ(mas_walk(&mas), ptr(2));
	EXPECT_EQ(mas.offset, 2);
	EXPECT_EQ(mas.index, 20u);
	EXPECT_EQ(mas.last, 29u);
	EXPECT_EQ(mas.min, 0u);
	EXPECT_EQ(mas.max, ULONG_MAX);
	EXPECT_EQ(mas_data_end(&mas), 3);
	// The walk resumes from the leaf it stands on.
	mas.index = mas.last = 15;
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 10u);
	EXPECT_EQ(mas.last, 19u);
	mas_pause(&mas);
	EXPECT_TRUE(mas_is_paused(&mas));
	mas.index = mas.last = 100;
	EXPECT_EQ(mas_walk(&mas), XA_ZERO_ENTRY); // the cursor sees every kind of entry
	std::mt19937_64 rng(1);
	check_layout(t, rng);
}

TEST(MapleTree, FullLeafEndsWithoutPivot)
{
	std::vector<Range> r;
	unsigned int n = mt_slots[maple_leaf_64];
	for (unsigned int k = 0; k + 1 < n; k++)
		r.push_back({ (k + 1) * 10UL - 1, ptr(k) });
	r.push_back({ ULONG_MAX, ptr(n) });
	Layout t;
	t.build(r, n, n);
	struct maple_node *leaf = t.nodes[0];
	EXPECT_EQ(ma_data_end(leaf, maple_leaf_64, ma_pivots(leaf, maple_leaf_64), ULONG_MAX), n - 1);
	EXPECT_EQ(mtree_load(&t.mt, ULONG_MAX), ptr(n));
	EXPECT_EQ(mtree_load(&t.mt, (n - 1) * 10UL), ptr(n));
	EXPECT_EQ(mtree_load(&t.mt, (n - 1) * 10UL - 1), ptr(n - 2));
	MA_STATE(mas, &t.mt, ULONG_MAX, ULONG_MAX);
	EXPECT_EQ(mas_walk(&mas), ptr(n));
	EXPECT_EQ(mas.offset, n - 1);
	EXPECT_EQ(mas.index, (n - 1) * 10UL);
	EXPECT_EQ(mas.last, ULONG_MAX);

	// One slot short of full: the last pivot holds the node maximum.
	r.erase(r.end() - 2);
	Layout u;
	u.build(r, n, n);
	EXPECT_EQ(ma_data_end(u.nodes[0], maple_leaf_64, ma_pivots(u.nodes[0], maple_leaf_64), ULONG_MAX), n - 2);
	EXPECT_EQ(mtree_load(&u.mt, ULONG_MAX), ptr(n));
}

TEST(MapleTree, DeepTreesAgreeWithTheirRanges)
{
	std::mt19937_64 rng(2);
	for (bool gaps : { false, true }) {
		for (size_t n : { 40, 300, 2000 }) {
			Layout t(gaps);
			size_t leaf_fill = 3 + rng() % (mt_slots[maple_leaf_64] - 2);
			size_t fanout = 2 + rng() % (mt_slots[gaps ? maple_arange_64 : maple_range_64] - 2);
			t.build(random_ranges(rng, n), leaf_fill, fanout);
			SCOPED_TRACE(testing::Message() << "gaps " << gaps << " ranges " << n << " leaf " << leaf_fill
							<< " fanout " << fanout << " height " << mt_height(&t.mt));
			check_layout(t, rng);
			if (HasFatalFailure())
				return;
		}
	}
}

TEST(MapleTree, AscendAndSiblingsRebuildBounds)
{
	// Three levels: 2 x 2 x 3 leaves of 2 ranges each.
	std::vector<Range> r;
	for (unsigned long k = 0; k < 23; k++)
		r.push_back({ k * 100 + 99, ptr(k) });
	r.push_back({ ULONG_MAX, ptr(23) });
	Layout t;
	t.build(r, 2, 3);
	ASSERT_EQ(mt_height(&t.mt), 3u + 1);

	// Leaf of index 1250 covers [1200, 1399].
	MA_STATE(mas, &t.mt, 1250, 1250);
	EXPECT_EQ(mas_walk(&mas), ptr(12));
	EXPECT_EQ(mas.min, 1200u);
	EXPECT_EQ(mas.max, 1399u);
	struct maple_enode *leaf = mas.node;
	EXPECT_EQ(mas_parent_enum(&mas, leaf), maple_range_64);

	// Its parent holds leaves [1200,1399] [1400,1599] [1600,1799].
	EXPECT_EQ(mas_ascend(&mas), 0);
	EXPECT_EQ(mas.min, 1200u);
	EXPECT_EQ(mas.max, 1799u);
	EXPECT_EQ(mas.offset, 0);
	EXPECT_EQ(mas_data_end(&mas), 2);
	// Grandparent: [0, 1799]; the root above it covers everything.
	EXPECT_EQ(mas_ascend(&mas), 0);
	EXPECT_EQ(mas.min, 0u);
	EXPECT_EQ(mas.max, 1799u);
	EXPECT_EQ(mas.offset, 2);
	EXPECT_EQ(mas_ascend(&mas), 0);
	EXPECT_EQ(mas.min, 0u);
	EXPECT_EQ(mas.max, ULONG_MAX);
	EXPECT_TRUE(mte_is_root(mas.node));
	EXPECT_EQ(mas_ascend(&mas), 0); // at the root: stays
	EXPECT_EQ(mas.offset, 0);

	// Sideways from the first leaf of a parent: no previous sibling there.
	mas_set(&mas, 1250);
	mas_walk(&mas);
	EXPECT_FALSE(mas_prev_sibling(&mas));
	EXPECT_EQ(mas.node, leaf);
	EXPECT_TRUE(mas_next_sibling(&mas));
	EXPECT_EQ(mas.min, 1400u);
	EXPECT_EQ(mas.max, 1599u);
	EXPECT_TRUE(mas_next_sibling(&mas));
	EXPECT_EQ(mas.min, 1600u);
	EXPECT_EQ(mas.max, 1799u);
	EXPECT_FALSE(mas_next_sibling(&mas)); // last used slot of its parent
	EXPECT_TRUE(mas_prev_sibling(&mas));
	EXPECT_EQ(mas.min, 1400u);
	EXPECT_EQ(mas.max, 1599u);
	// Descending from the parent by hand gives the same bounds.
	EXPECT_EQ(mas_ascend(&mas), 0);
	mas.offset = 2;
	mas_descend(&mas);
	EXPECT_EQ(mas.min, 1600u);
	EXPECT_EQ(mas.max, 1799u);
}

TEST(MapleTree, ParentPointers)
{
	Layout t(true);
	std::vector<Range> r;
	for (unsigned long k = 0; k < 60; k++)
		r.push_back({ k * 10 + 9, ptr(k) });
	r.push_back({ ULONG_MAX, nullptr });
	t.build(r, 2, mt_slots[maple_arange_64]);
	MA_STATE(mas, &t.mt, 0, 0);
	for (unsigned long k = 0; k <= 60; k++) {
		mas_set(&mas, k * 10);
		mas_walk(&mas);
		EXPECT_EQ(mas_parent_enum(&mas, mas.node), maple_arange_64);
		unsigned int slot = mte_parent_slot(mas.node);
		struct maple_node *parent = mte_parent(mas.node);
		EXPECT_EQ(ma_slots(parent, maple_arange_64)[slot], (void *)mas.node);
	}
	EXPECT_EQ(mte_parent_slot(mte_safe_root(t.mt.ma_root)), 0u);
}

TEST(MapleTree, RetiredNodesSendReadersBack)
{
	Layout t;
	t.build({ { 9, ptr(1) }, { 99, ptr(2) }, { 999, ptr(3) }, { ULONG_MAX, ptr(4) } }, 2, 2);
	MA_STATE(mas, &t.mt, 50, 50);
	mas_walk(&mas);
	struct maple_enode *leaf = mas.node;
	mte_set_node_dead(leaf);
	EXPECT_TRUE(mte_dead_node(leaf));
	EXPECT_EQ(mas_data_end(&mas), 0);
	EXPECT_EQ(mas_ascend(&mas), 1);
	mas.node = leaf;
	EXPECT_EQ(mtree_lookup_walk(&mas), nullptr);
	EXPECT_TRUE(mas_is_start(&mas));
	mas.node = leaf;
	EXPECT_EQ(mtree_range_walk(&mas), nullptr);
	EXPECT_TRUE(mas_is_start(&mas));
}

// A writer replaces a leaf with a copy holding other entries and retires
// the old one; readers always find one version or the other, whole.
TEST(MapleTree, ReadersSurviveReplacedLeaves)
{
	Layout t;
	t.build({ { 99, ptr(1) }, { 199, ptr(2) }, { 299, ptr(3) }, { ULONG_MAX, ptr(4) } }, 2, 2);
	struct maple_node *root = mte_to_node(mte_safe_root(t.mt.ma_root));
	std::atomic<bool> stop{ false };
	std::atomic<long> bad{ 0 };
	auto reader = [&] {
		std::mt19937 rng(5);
		while (!stop) {
			unsigned long i = rng() % 400;
			void *e = mtree_load(&t.mt, i);
			unsigned long v = ((unsigned long)e - 0x10000) / 8;
			if (v % 1000 != (i < 300 ? i / 100 + 1 : 4))
				bad++;
		}
	};
	std::thread r1(reader), r2(reader);
	struct Retired {
		struct callback_head rcu;
		struct maple_node *node;
	};
	for (unsigned long gen = 1; gen < 2000; gen++) {
		unsigned int slot = gen % 2;
		struct maple_enode *old = (struct maple_enode *)root->mr64.slot[slot];
		struct maple_node *n = (struct maple_node *)aligned_alloc(256, 256);
		memcpy(n, mte_to_node(old), 256);
		for (int k = 0; k < 2; k++)
			n->mr64.slot[k] = ptr(gen * 1000 + slot * 2 + k + 1);
		struct maple_enode *e = mt_mk_node(n, maple_leaf_64);
		rcu_assign_pointer(root->mr64.slot[slot], (void *)e);
		mte_set_node_dead(old);
		auto *ret = new Retired{ {}, mte_to_node(old) };
		call_rcu(&ret->rcu, [](struct callback_head *h) {
			Retired *r = container_of(h, Retired, rcu);
			free(r->node);
			delete r;
		});
		if (gen % 64 == 0)
			rcu_barrier();
	}
	stop = true;
	r1.join();
	r2.join();
	rcu_barrier();
	EXPECT_EQ(bad.load(), 0);
	// The leaves still in the tree are the last copies; the layout's own
	// first leaves were retired and freed above.
	for (int slot = 0; slot < 2; slot++)
		free(mte_to_node((struct maple_enode *)root->mr64.slot[slot]));
	std::erase_if(t.nodes, [&](struct maple_node *n) { return n != root; });
}

TEST(MapleTree, GeometryOfThisBuild)
{
	EXPECT_EQ(sizeof(struct maple_node), 256u);
	EXPECT_EQ(mt_pivots[maple_leaf_64] + 1, mt_slots[maple_leaf_64]);
	EXPECT_EQ(mt_pivots[maple_arange_64] + 1, mt_slots[maple_arange_64]);
	EXPECT_EQ(mt_pivots[maple_dense], 0);
	// Type and slot fit in a node pointer's free low bits.
	struct maple_node *n = (struct maple_node *)aligned_alloc(256, 256);
	for (int type = 0; type < 4; type++) {
		struct maple_enode *e = mt_mk_node(n, (enum maple_type)type);
		EXPECT_EQ(mte_node_type(e), type);
		EXPECT_EQ(mte_to_node(e), n);
		EXPECT_EQ(mte_safe_root(mte_mk_root(e)), e);
		EXPECT_TRUE(xa_is_node(mte_mk_root(e)));
	}
	free(n);
}

} // namespace

// ---------------------------------------------------------------------------
// Writing: stores, erases and range stores against an interval-map oracle,
// with the tree's own validation after every operation; free-range search
// against a brute-force scan; allocation failures at every point where the
// writer obtains nodes; iteration; and RCU readers during writes.

namespace {

void *val(unsigned long n) { return (void *)(n * 8 + 0x10000); }

class MapleWrite : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!maple_node_cache)
			maple_tree_init();
		host_log_take();
	}
	void TearDown() override
	{
		host_alloc_fail(-1, 0);
		rcu_barrier();
	}
};

// Non-NULL ranges by first index: {last, entry}.
class Oracle {
public:
	std::map<unsigned long, std::pair<unsigned long, void *>> r;

	void store(unsigned long first, unsigned long last, void *entry)
	{
		auto it = r.upper_bound(first);
		if (it != r.begin()) {
			auto prev = std::prev(it);
			if (prev->second.first >= first) {
				auto [plast, pentry] = prev->second;
				prev->second.first = first - 1;
				if (prev->first == first)
					r.erase(prev);
				if (plast > last)
					r[last + 1] = { plast, pentry };
			}
		}
		it = r.lower_bound(first);
		while (it != r.end() && it->first <= last) {
			auto [ilast, ientry] = it->second;
			it = r.erase(it);
			if (ilast > last) {
				r[last + 1] = { ilast, ientry };
				break;
			}
		}
		if (entry)
			r[first] = { last, entry };
	}
	// The range holding index: {first, last, entry}; NULL ranges are maximal.
	std::tuple<unsigned long, unsigned long, void *> find(unsigned long index) const
	{
		auto it = r.upper_bound(index);
		unsigned long lo = 0;
		if (it != r.begin()) {
			auto prev = std::prev(it);
			if (prev->second.first >= index)
				return { prev->first, prev->second.first, prev->second.second };
			lo = prev->second.first + 1;
		}
		unsigned long hi = it == r.end() ? ULONG_MAX : it->first - 1;
		return { lo, hi, nullptr };
	}
	void *load(unsigned long index) const { return std::get<2>(find(index)); }
};

// The non-NULL ranges in order, as the cursor iteration reports them.
std::vector<std::tuple<unsigned long, unsigned long, void *>> tree_ranges(struct maple_tree *mt)
{
	std::vector<std::tuple<unsigned long, unsigned long, void *>> out;
	MA_STATE(mas, mt, 0, 0);
	void *entry;
	rcu_read_lock();
	mas_for_each(&mas, entry, ULONG_MAX)
	{
		out.push_back({ mas.index, mas.last, entry });
		if (mas.last == ULONG_MAX)
			break;
	}
	rcu_read_unlock();
	return out;
}

std::vector<std::tuple<unsigned long, unsigned long, void *>> oracle_ranges(const Oracle &o)
{
	std::vector<std::tuple<unsigned long, unsigned long, void *>> out;
	for (auto &[first, v] : o.r)
		out.push_back({ first, v.first, v.second });
	return out;
}

// Every leaf range, NULL ones included, as single walks report them.
std::vector<std::tuple<unsigned long, unsigned long, void *>> leaf_ranges(struct maple_tree *mt)
{
	std::vector<std::tuple<unsigned long, unsigned long, void *>> out;
	MA_STATE(mas, mt, 0, 0);
	for (;;) {
		void *entry = mas_walk(&mas);
		out.push_back({ mas.index, mas.last, entry });
		if (mas.last == ULONG_MAX)
			break;
		mas_set(&mas, mas.last + 1);
	}
	return out;
}

int store_range(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry)
{
	return mtree_store_range(mt, first, last, entry, GFP_KERNEL);
}

// Random stores, NULL stores, erases and wide range stores; after each the
// tree validates and agrees with the oracle at the edges of every range
// touched and at random indices.
void random_run(unsigned int flags, unsigned long seed, int ops, unsigned long span, unsigned int *max_height)
{
	struct maple_tree mt;
	mt_init_flags(&mt, flags);
	Oracle o;
	std::mt19937_64 rng(seed);
	unsigned long n = 1;

	// Start from a bulk load of ascending ranges, adjacent or apart, on an
	// estimate that may fall short.
	{
		unsigned long count = ops / 8, first = rng() % 64;
		MA_STATE(mas, &mt, 0, 0);
		ASSERT_EQ(mas_expected_entries(&mas, rng() % 2 ? count : count / 3), 0);
		mtree_lock(&mt);
		for (unsigned long i = 0; i < count && first < span; i++) {
			unsigned long last = first + rng() % 6;
			void *e = val(n++);
			mas_set_range(&mas, first, last);
			mas_store(&mas, e);
			ASSERT_FALSE(mas_is_err(&mas)) << "bulk store " << i;
			o.store(first, last, e);
			first = last + 1 + (rng() % 3 ? rng() % 20 : 0);
		}
		mas_destroy(&mas);
		mtree_unlock(&mt);
		ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
		ASSERT_EQ(tree_ranges(&mt), oracle_ranges(o));
		// A short estimate is topped up as the load goes: no store starts
		// without its nodes.
		EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
	}

	for (int op = 0; op < ops; op++) {
		unsigned long first = rng() % span, len;
		switch (rng() % 16) {
		case 0:
			len = rng() % (span / 4); // wide: crosses many leaves
			break;
		case 1:
			first = ULONG_MAX - rng() % 1000; // the top of the index space
			len = rng() % 2000;
			break;
		default:
			len = rng() % 8;
		}
		unsigned long last = first + len < first ? ULONG_MAX : first + len;
		unsigned int kind = rng() % 10;
		SCOPED_TRACE(testing::Message() << "op " << op << " kind " << kind << " [" << first << ", " << last << "]");
		if (kind < 6) {
			void *e = val(n++);
			ASSERT_EQ(store_range(&mt, first, last, e), 0);
			o.store(first, last, e);
		} else if (kind < 8) {
			ASSERT_EQ(store_range(&mt, first, last, nullptr), 0);
			o.store(first, last, nullptr);
		} else {
			auto [f, l, e] = o.find(first);
			EXPECT_EQ(mtree_erase(&mt, first), e);
			if (e)
				o.store(f, l, nullptr);
		}
		ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
		*max_height = std::max(*max_height, mt_height(&mt));
		std::vector<unsigned long> probe = { first, last, first - 1, last + 1, 0, ULONG_MAX };
		for (int k = 0; k < 8; k++)
			probe.push_back(rng() % span);
		for (unsigned long i : probe)
			ASSERT_EQ(mtree_load(&mt, i), o.load(i)) << "index " << i;
		if (op % 64 == 0)
			ASSERT_EQ(tree_ranges(&mt), oracle_ranges(o));
	}
	ASSERT_EQ(tree_ranges(&mt), oracle_ranges(o));
	// Tear it down by erasing what is left, then destroy.
	for (auto &[f, v] : std::map(o.r))
		if (rng() % 2)
			EXPECT_EQ(mtree_erase(&mt, f), v.second);
	EXPECT_EQ(mt_validate(&mt), 0);
	mtree_destroy(&mt);
	EXPECT_EQ(mt.ma_root, nullptr);
}

TEST_F(MapleWrite, RandomOperationsAgreeWithOracle)
{
	unsigned int max_height = 0;
	for (unsigned int flags : { 0U, MT_FLAGS_ALLOC_RANGE, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU, MT_FLAGS_USE_RCU }) {
		SCOPED_TRACE(testing::Message() << "flags " << flags);
		random_run(flags, 10 + flags, 6000, 20000, &max_height);
		if (HasFatalFailure())
			return;
	}
	// Three levels with 64-bit nodes; 32-bit nodes hold twice the entries.
	EXPECT_GE(max_height, MAPLE_RANGE64_SLOTS == 16 ? 3u : 2u);
}

// Dense in-order loading and emptying: the tree grows to height 3 and
// more, then shrinks back to nothing.
TEST_F(MapleWrite, GrowAndShrink)
{
	for (unsigned int flags : { 0U, MT_FLAGS_ALLOC_RANGE }) {
		struct maple_tree mt;
		mt_init_flags(&mt, flags);
		const unsigned long n = 3000;
		for (unsigned long i = 0; i < n; i++) {
			ASSERT_EQ(store_range(&mt, i * 10, i * 10 + 5, val(i)), 0);
			if (i % 97 == 0)
				ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
		}
		ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
		EXPECT_GE(mt_height(&mt), 3u);
		for (unsigned long i = 0; i < n; i++) {
			EXPECT_EQ(mtree_load(&mt, i * 10 + 3), val(i));
			EXPECT_EQ(mtree_load(&mt, i * 10 + 7), nullptr);
		}
		// Erase from the middle outwards, then the rest.
		for (unsigned long i = n / 2; i < n; i++) {
			ASSERT_EQ(mtree_erase(&mt, i * 10 + 1), val(i));
			if (i % 53 == 0)
				ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
		}
		for (unsigned long i = 0; i < n / 2; i++)
			ASSERT_EQ(mtree_erase(&mt, i * 10), val(i));
		EXPECT_EQ(mt.ma_root, nullptr);
		EXPECT_EQ(mt_height(&mt), 0u);
		mtree_destroy(&mt);
	}
}

TEST_F(MapleWrite, SmallTrees)
{
	DEFINE_MTREE(mt);
	// [5, 10] into an empty tree: one leaf, NULL around it.
	ASSERT_EQ(store_range(&mt, 5, 10, val(1)), 0);
	EXPECT_EQ(mt_height(&mt), 1u);
	EXPECT_EQ(leaf_ranges(&mt),
		  (std::vector<std::tuple<unsigned long, unsigned long, void *>>{
			  { 0, 4, nullptr }, { 5, 10, val(1) }, { 11, ULONG_MAX, nullptr } }));
	// The whole index space: one leaf; NULL over it empties the tree.
	ASSERT_EQ(store_range(&mt, 0, ULONG_MAX, val(2)), 0);
	EXPECT_EQ(leaf_ranges(&mt).size(), 1u);
	EXPECT_EQ(mtree_load(&mt, 12345), val(2));
	ASSERT_EQ(store_range(&mt, 0, ULONG_MAX, nullptr), 0);
	EXPECT_EQ(mt.ma_root, nullptr);
	EXPECT_EQ(mt_height(&mt), 0u);

	// Index 0 alone lives in the root; index 1 expands it into a leaf.
	ASSERT_EQ(mtree_store(&mt, 0, val(3), GFP_KERNEL), 0);
	EXPECT_EQ(mt.ma_root, val(3));
	ASSERT_EQ(mtree_store(&mt, 1, val(4), GFP_KERNEL), 0);
	EXPECT_TRUE(xa_is_node(mt.ma_root));
	EXPECT_EQ(mtree_load(&mt, 0), val(3));
	EXPECT_EQ(mtree_load(&mt, 1), val(4));
	EXPECT_EQ(mtree_load(&mt, 2), nullptr);
	mtree_destroy(&mt);

	// A zero entry at 0 needs a node, and reads back as NULL.
	ASSERT_EQ(mtree_store(&mt, 0, XA_ZERO_ENTRY, GFP_KERNEL), 0);
	EXPECT_TRUE(xa_is_node(mt.ma_root));
	EXPECT_EQ(mtree_load(&mt, 0), nullptr);
	unsigned long index = 0;
	EXPECT_EQ(mt_find(&mt, &index, ULONG_MAX), nullptr);
	mtree_destroy(&mt);

	// NULL over [3, 3] of A [0,2] B [3,3] NULL [4,9] X [10, 10] merges [3, 9].
	ASSERT_EQ(store_range(&mt, 0, 2, val(1)), 0);
	ASSERT_EQ(store_range(&mt, 3, 3, val(2)), 0);
	ASSERT_EQ(store_range(&mt, 10, 10, val(3)), 0);
	ASSERT_EQ(store_range(&mt, 3, 3, nullptr), 0);
	EXPECT_EQ(leaf_ranges(&mt),
		  (std::vector<std::tuple<unsigned long, unsigned long, void *>>{
			  { 0, 2, val(1) }, { 3, 9, nullptr }, { 10, 10, val(3) }, { 11, ULONG_MAX, nullptr } }));

	// Erasing inside a range removes all of it and merges the NULLs.
	ASSERT_EQ(store_range(&mt, 20, 30, val(4)), 0);
	EXPECT_EQ(mtree_erase(&mt, 25), val(4));
	EXPECT_EQ(mtree_erase(&mt, 25), nullptr);
	EXPECT_EQ(mtree_erase(&mt, 10), val(3));
	EXPECT_EQ(leaf_ranges(&mt),
		  (std::vector<std::tuple<unsigned long, unsigned long, void *>>{ { 0, 2, val(1) },
										  { 3, ULONG_MAX, nullptr } }));
	mtree_destroy(&mt);
}

TEST_F(MapleWrite, RefusedArguments)
{
	DEFINE_MTREE(mt);
	EXPECT_EQ(store_range(&mt, 5, 4, val(1)), -EINVAL);
	EXPECT_EQ(mtree_store(&mt, 5, xa_mk_internal(256), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_insert(&mt, 5, xa_mk_internal(3), GFP_KERNEL), -EINVAL);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_EQ(mt.ma_root, nullptr);
	// The zero entry (257) may be stored.
	EXPECT_EQ(mtree_store(&mt, 5, XA_ZERO_ENTRY, GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert(&mt, 5, val(1), GFP_KERNEL), -EEXIST);
	mtree_destroy(&mt);
}

TEST_F(MapleWrite, InsertOnlyIntoFreeRanges)
{
	DEFINE_MTREE(mt);
	ASSERT_EQ(mtree_insert(&mt, 7, val(1), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert(&mt, 7, val(2), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_load(&mt, 7), val(1));
	EXPECT_EQ(mtree_insert_range(&mt, 0, 7, val(2), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert_range(&mt, 7, 100, val(2), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert(&mt, 8, nullptr, GFP_KERNEL), 0); // changes nothing
	EXPECT_EQ(leaf_ranges(&mt).size(), 3u);
	// Occupied index 0 in a direct root.
	DEFINE_MTREE(one);
	ASSERT_EQ(mtree_insert(&one, 0, val(3), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert(&one, 0, val(4), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert_range(&one, 1, 5, val(4), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_load(&one, 0), val(3));
	EXPECT_EQ(mtree_load(&one, 5), val(4));
	// Free ranges that cross leaves take an insert.
	for (unsigned long i = 0; i < 200; i++)
		ASSERT_EQ(mtree_insert_range(&mt, 1000 + i * 10, 1000 + i * 10 + 4, val(i), GFP_KERNEL), 0);
	for (unsigned long i = 0; i < 200; i += 2)
		ASSERT_EQ(mtree_erase(&mt, 1000 + i * 10), val(i));
	EXPECT_EQ(mtree_insert_range(&mt, 1000, 1009, val(9), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert_range(&mt, 1005, 1500, val(9), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert_range(&mt, 3000, 90000, val(9), GFP_KERNEL), 0);
	EXPECT_EQ(mt_validate(&mt), 0);
	mtree_destroy(&mt);
	mtree_destroy(&one);
}

// A leaf of S ranges takes one more by splitting; the root becomes internal.
TEST_F(MapleWrite, FullLeafSplits)
{
	DEFINE_MTREE(mt);
	unsigned int s = mt_slots[maple_leaf_64];
	// Adjacent ranges [0,0] [1,1] ...: the last one ends at ULONG_MAX.
	for (unsigned long i = 0; i + 1 < s; i++)
		ASSERT_EQ(mtree_store(&mt, i, val(i), GFP_KERNEL), 0);
	ASSERT_EQ(store_range(&mt, s - 1, ULONG_MAX, val(s)), 0);
	EXPECT_EQ(mt_height(&mt), 1u);
	EXPECT_EQ(leaf_ranges(&mt).size(), (size_t)s);
	ASSERT_EQ(store_range(&mt, s + 5, s + 5, val(99)), 0); // splits the last range in three
	EXPECT_EQ(mt_height(&mt), 2u);
	EXPECT_EQ(mt_validate(&mt), 0) << host_log_take();
	EXPECT_EQ(leaf_ranges(&mt).size(), (size_t)s + 2);
	EXPECT_EQ(mtree_load(&mt, s + 5), val(99));
	EXPECT_EQ(mtree_load(&mt, s + 6), val(s));
	mtree_destroy(&mt);
}

// Free-range search against a scan of the tree's leaf ranges.
void check_empty_area(struct maple_tree *mt, std::mt19937_64 &rng, unsigned long span)
{
	auto ranges = leaf_ranges(mt);
	for (int k = 0; k < 40; k++) {
		unsigned long min = rng() % span, max = min + rng() % span, size = 1 + rng() % (span / 8);
		if (rng() % 8 == 0)
			max = ULONG_MAX;
		if (min >= max)
			continue;
		std::optional<unsigned long> want_fwd, want_rev;
		for (auto &[lo, hi, e] : ranges) {
			unsigned long from = std::max(lo, min), to = std::min(hi, max);
			if (e || from > to || to - from < size - 1)
				continue;
			if (!want_fwd)
				want_fwd = from;
			want_rev = to - size + 1;
		}
		MA_STATE(mas, mt, 0, 0);
		int ret = mas_empty_area(&mas, min, max, size);
		SCOPED_TRACE(testing::Message() << "min " << min << " max " << max << " size " << size);
		if (!want_fwd) {
			EXPECT_EQ(ret, -EBUSY);
			EXPECT_TRUE(mas_is_err(&mas));
		} else {
			ASSERT_EQ(ret, 0);
			EXPECT_EQ(mas.index, *want_fwd);
			EXPECT_EQ(mas.last, *want_fwd + size - 1);
		}
		mas_reset(&mas);
		ret = mas_empty_area_rev(&mas, min, max, size);
		if (!want_rev) {
			EXPECT_EQ(ret, -EBUSY);
		} else {
			ASSERT_EQ(ret, 0);
			EXPECT_EQ(mas.index, *want_rev);
			EXPECT_EQ(mas.last, *want_rev + size - 1);
		}
	}
}

TEST_F(MapleWrite, EmptyAreaAgreesWithScan)
{
	std::mt19937_64 rng(7);
	struct maple_tree mt;
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	const unsigned long span = 1 << 20;
	check_empty_area(&mt, rng, span); // empty tree
	ASSERT_EQ(mtree_store(&mt, 0, val(1), GFP_KERNEL), 0);
	check_empty_area(&mt, rng, span); // only index 0
	for (int round = 0; round < 60; round++) {
		for (int k = 0; k < 40; k++) {
			unsigned long first = rng() % span, len = rng() % (rng() % 4 ? 64 : 8192);
			ASSERT_EQ(store_range(&mt, first, first + len, rng() % 3 ? val(k + 2) : nullptr), 0);
		}
		ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
		check_empty_area(&mt, rng, span);
		if (HasFatalFailure())
			return;
	}
	EXPECT_GE(mt_height(&mt), 3u);
	mtree_destroy(&mt);
}

TEST_F(MapleWrite, EmptyAreaExamples)
{
	struct maple_tree mt;
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	MA_STATE(mas, &mt, 0, 0);
	EXPECT_EQ(mas_empty_area(&mas, 0x2000, ULONG_MAX, 0x1000), 0); // empty tree: min
	EXPECT_EQ(mas.index, 0x2000u);
	ASSERT_EQ(store_range(&mt, 0x1000, 0x1fff, val(1)), 0);
	ASSERT_EQ(store_range(&mt, 0x3000, 0x3fff, val(2)), 0);
	EXPECT_EQ(mas_empty_area(&mas, 0, ULONG_MAX, 0x1000), 0);
	EXPECT_EQ(mas.index, 0u);
	EXPECT_EQ(mas.last, 0xfffu);
	EXPECT_EQ(mas_empty_area(&mas, 0x1000, ULONG_MAX, 0x1000), 0);
	EXPECT_EQ(mas.index, 0x2000u);
	EXPECT_EQ(mas_empty_area_rev(&mas, 0, 0x3fff, 0x1000), 0);
	EXPECT_EQ(mas.index, 0x2000u);
	EXPECT_EQ(mas.last, 0x2fffu);
	EXPECT_EQ(mas_empty_area(&mas, 5, 5, 1), -EINVAL);
	EXPECT_EQ(mas_empty_area_rev(&mas, 5, 5, 1), -EINVAL);
	EXPECT_EQ(mas_empty_area(&mas, 0x1000, 0x3fff, 0x1001), -EBUSY);
	EXPECT_TRUE(mas_is_err(&mas));
	mtree_destroy(&mt);

	// Index 0 taken: the run starts at 1.
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	ASSERT_EQ(mtree_store(&mt, 0, val(1), GFP_KERNEL), 0);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 100, 10), 0);
	EXPECT_EQ(mas.index, 1u);
	EXPECT_EQ(mas_empty_area(&mas, 0, 5, 10), -EBUSY);
	mtree_destroy(&mt);
}

TEST_F(MapleWrite, RangeAllocation)
{
	struct maple_tree mt;
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	unsigned long start = 0;
	// Empty tree: [min, min + size - 1].
	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(1), 0x100, 0x1000, 0xffff, GFP_KERNEL), 0);
	EXPECT_EQ(start, 0x1000u);
	EXPECT_EQ(mtree_load(&mt, 0x10ff), val(1));
	EXPECT_EQ(mtree_load(&mt, 0x1100), nullptr);
	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(2), 0x100, 0x1000, 0xffff, GFP_KERNEL), 0);
	EXPECT_EQ(start, 0x1100u);
	ASSERT_EQ(mtree_alloc_rrange(&mt, &start, val(3), 0x100, 0x1000, 0xffff, GFP_KERNEL), 0);
	EXPECT_EQ(start, 0xff00u);
	// The window's last indices are usable.
	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(4), 0x100, 0xfe00, 0xfeff, GFP_KERNEL), 0);
	EXPECT_EQ(start, 0xfe00u);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(5), 0x100, 0xfe80, 0xff7f, GFP_KERNEL), -EBUSY);
	// Fill the window up, then it is busy.
	int n = 0;
	while (mtree_alloc_range(&mt, &start, val(10 + n), 0x200, 0x1000, 0xffff, GFP_KERNEL) == 0)
		n++;
	EXPECT_EQ(n, (0xfe00 - 0x1200) / 0x200);
	EXPECT_EQ(mt_validate(&mt), 0);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 1, 0x1000, 0xffff, GFP_KERNEL), -EBUSY);
	EXPECT_EQ(mtree_alloc_rrange(&mt, &start, val(1), 1, 0x1000, 0xffff, GFP_KERNEL), -EBUSY);

	// Refusals.
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 0, 0, 100, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 10, 50, 40, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_rrange(&mt, &start, val(1), 10, 50, 50, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 10, 0, 5, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, xa_mk_internal(1000), 10, 0, 1000, GFP_KERNEL), -EINVAL);
	host_log_take();
	DEFINE_MTREE(plain);
	EXPECT_EQ(mtree_alloc_range(&plain, &start, val(1), 10, 0, 1000, GFP_KERNEL), -EINVAL);
	mtree_destroy(&mt);

	// A window of one index: min equal to max is no refusal.
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(1), 1, 0x500, 0x500, GFP_KERNEL), 0);
	EXPECT_EQ(start, 0x500u);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(2), 1, 0x500, 0x500, GFP_KERNEL), -EBUSY);
	for (unsigned long i = 0; i < 100; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 0x10, i * 0x10 + 7, val(100 + i), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(3), 1, 0x308, 0x308, GFP_KERNEL), 0);
	EXPECT_EQ(start, 0x308u);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(4), 1, 0x300, 0x300, GFP_KERNEL), -EBUSY);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(4), 2, 0x30f, 0x30f, GFP_KERNEL), -EBUSY);
	EXPECT_EQ(mtree_load(&mt, 0x308), val(3));
	EXPECT_EQ(mt_validate(&mt), 0);
	mtree_destroy(&mt);

	// Index 0 taken in a direct root: allocation starts at 1.
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	ASSERT_EQ(mtree_store(&mt, 0, val(1), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(2), 4, 0, 100, GFP_KERNEL), 0);
	EXPECT_EQ(start, 1u);
	mtree_destroy(&mt);
}

// Many allocations and frees, as an address space does; every result is
// the lowest (highest) free run by a scan.
TEST_F(MapleWrite, AllocationChurn)
{
	struct maple_tree mt;
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	std::mt19937_64 rng(11);
	std::vector<unsigned long> starts;
	for (int k = 0; k < 3000; k++) {
		if (starts.empty() || rng() % 3) {
			unsigned long size = 1 + rng() % 40, min = rng() % 5000, max = 100000, start;
			bool rev = rng() % 2;
			long want = -1;
			for (auto &[lo, hi, e] : leaf_ranges(&mt)) {
				unsigned long from = std::max(lo, min), to = std::min(hi, max);
				if (e || from > to || to - from < size - 1)
					continue;
				if (!rev && want < 0)
					want = from;
				if (rev)
					want = to - size + 1;
			}
			int ret = rev ? mtree_alloc_rrange(&mt, &start, val(k + 1), size, min, max, GFP_KERNEL)
				      : mtree_alloc_range(&mt, &start, val(k + 1), size, min, max, GFP_KERNEL);
			ASSERT_EQ(ret, want < 0 ? -EBUSY : 0);
			if (!ret) {
				ASSERT_EQ(start, (unsigned long)want);
				starts.push_back(start);
			}
		} else {
			size_t i = rng() % starts.size();
			ASSERT_NE(mtree_erase(&mt, starts[i]), nullptr);
			starts.erase(starts.begin() + i);
		}
		ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
	}
	mtree_destroy(&mt);
}

TEST_F(MapleWrite, Iteration)
{
	DEFINE_MTREE(mt);
	for (unsigned long i = 1; i <= 300; i++)
		ASSERT_EQ(store_range(&mt, i * 100, i * 100 + 9, val(i)), 0);
	ASSERT_EQ(store_range(&mt, ULONG_MAX - 9, ULONG_MAX, val(1000)), 0);

	// Forward with pauses between steps.
	MA_STATE(mas, &mt, 0, 0);
	unsigned long expect = 1;
	void *entry;
	rcu_read_lock();
	mas_for_each(&mas, entry, 30000)
	{
		ASSERT_EQ(entry, val(expect));
		ASSERT_EQ(mas.index, expect * 100);
		ASSERT_EQ(mas.last, expect * 100 + 9);
		expect++;
		if (expect % 7 == 0)
			mas_pause(&mas);
	}
	EXPECT_EQ(expect, 301u);
	// Backwards from the end.
	mas_set(&mas, ULONG_MAX);
	EXPECT_EQ(mas_find_rev(&mas, 0), val(1000));
	for (unsigned long i = 300; i >= 1; i--) {
		ASSERT_EQ(mas_find_rev(&mas, 0), val(i));
		ASSERT_EQ(mas.index, i * 100);
		if (i % 5 == 0)
			mas_pause(&mas);
	}
	EXPECT_EQ(mas_find_rev(&mas, 0), nullptr);
	// next and prev.
	mas_set(&mas, 1505);
	EXPECT_EQ(mas_next(&mas, ULONG_MAX), val(16));
	EXPECT_EQ(mas_next(&mas, ULONG_MAX), val(17));
	EXPECT_EQ(mas_prev(&mas, 0), val(16));
	EXPECT_EQ(mas_prev(&mas, 0), val(15));
	EXPECT_EQ(mas_prev(&mas, 1505), nullptr);
	EXPECT_EQ(mas.index, 1505u);
	mas_set(&mas, 1500);
	EXPECT_EQ(mas_next(&mas, 1600), val(16));
	EXPECT_EQ(mas_next(&mas, 1650), nullptr); // 1700 begins above the limit
	mas_set(&mas, 0);
	EXPECT_EQ(mas_prev(&mas, 0), nullptr);
	EXPECT_TRUE(mas_is_none(&mas));
	// A paused cursor at the end of the index space.
	mas_set(&mas, ULONG_MAX);
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), val(1000));
	mas_pause(&mas);
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), nullptr);
	// A paused cursor whose range begins at 0 finds nothing before it.
	mas_set_range(&mas, 0, 5);
	mas_pause(&mas);
	EXPECT_EQ(mas_find_rev(&mas, 0), nullptr);
	rcu_read_unlock();

	// mt_find and mt_for_each.
	unsigned long index = 0, count = 0;
	mt_for_each(&mt, entry, index, ULONG_MAX)
		count++;
	EXPECT_EQ(count, 301u);
	index = 1505;
	EXPECT_EQ(mt_find(&mt, &index, ULONG_MAX), val(15));
	EXPECT_EQ(index, 1510u);
	index = ULONG_MAX - 100;
	EXPECT_EQ(mt_find(&mt, &index, ULONG_MAX), val(1000));
	EXPECT_EQ(index, 0u); // wrapped past the end
	EXPECT_EQ(mt_find_after(&mt, &index, ULONG_MAX), nullptr);
	index = 1511;
	EXPECT_EQ(mt_find(&mt, &index, 1599), nullptr);
	EXPECT_EQ(mt_next(&mt, 1505, ULONG_MAX), val(16));
	EXPECT_EQ(mt_prev(&mt, 1505, 0), val(14));
	mtree_destroy(&mt);

	// Single-entry and empty trees.
	ASSERT_EQ(mtree_store(&mt, 0, val(5), GFP_KERNEL), 0);
	mas_set(&mas, 0);
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), val(5));
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), nullptr);
	mas_set(&mas, 10);
	EXPECT_EQ(mas_prev(&mas, 0), val(5));
	EXPECT_EQ(mas.index, 0u);
	mas_set(&mas, 10);
	EXPECT_EQ(mas_find_rev(&mas, 0), val(5));
	mtree_destroy(&mt);
	mas_set(&mas, 10);
	EXPECT_EQ(mas_find(&mas, ULONG_MAX), nullptr);
}

// Snapshot of the whole tree: its ranges and structure-independent content.
struct Snapshot {
	std::vector<std::tuple<unsigned long, unsigned long, void *>> ranges;
	unsigned int height;
	void *root;
	bool operator==(const Snapshot &) const = default;
};
Snapshot snap(struct maple_tree *mt) { return { leaf_ranges(mt), mt_height(mt), mt->ma_root }; }

// Every store that needs nodes fails cleanly at each allocation: -ENOMEM,
// the tree unchanged and valid; with enough allocations it succeeds.
TEST_F(MapleWrite, AllocationFailureLeavesTreeUnchanged)
{
	std::mt19937_64 rng(21);
	for (unsigned int flags : { 0U, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU }) {
		struct maple_tree mt;
		mt_init_flags(&mt, flags);
		for (int op = 0; op < 1500; op++) {
			unsigned long first = rng() % 50000, len = rng() % 16 ? rng() % 10 : rng() % 20000;
			void *e = rng() % 4 ? val(op + 1) : nullptr;
			Snapshot before = snap(&mt);
			for (long after = 0;; after++) {
				MA_STATE(mas, &mt, first, first + len);
				host_alloc_fail(after, -1);
				mtree_lock(&mt);
				int ret = mas_store_gfp(&mas, e, GFP_NOWAIT);
				mtree_unlock(&mt);
				host_alloc_fail(-1, 0);
				ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
				if (ret == 0)
					break;
				ASSERT_EQ(ret, -ENOMEM);
				ASSERT_TRUE(snap(&mt) == before) << "op " << op << " after " << after;
				ASSERT_LT(after, 200);
			}
			ASSERT_EQ(mtree_load(&mt, first), e);
			rcu_barrier();
		}
		EXPECT_GE(mt_height(&mt), MAPLE_RANGE64_SLOTS == 16 ? 3u : 2u);
		host_log_take();

		// Preallocation fails cleanly; once it succeeds the store cannot.
		for (int op = 0; op < 200; op++) {
			unsigned long first = rng() % 50000, len = rng() % 2 ? rng() % 10 : rng() % 20000;
			void *e = rng() % 3 ? val(op + 1) : nullptr;
			MA_STATE(mas, &mt, first, first + len);
			Snapshot before = snap(&mt);
			host_alloc_fail(rng() % 4, -1);
			int ret = mas_preallocate(&mas, e, GFP_KERNEL);
			host_alloc_fail(-1, 0);
			if (ret) {
				EXPECT_EQ(ret, -ENOMEM);
				EXPECT_EQ(mas_allocated(&mas), 0u);
				EXPECT_TRUE(snap(&mt) == before);
				continue;
			}
			host_alloc_fail(0, -1); // nothing more may be needed
			mtree_lock(&mt);
			mas_store_prealloc(&mas, e);
			mtree_unlock(&mt);
			host_alloc_fail(-1, 0);
			EXPECT_EQ(mas_allocated(&mas), 0u);
			ASSERT_EQ(mtree_load(&mt, first + len), e);
			ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
		}
		EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
		mtree_destroy(&mt);
	}
}

TEST_F(MapleWrite, SpareNodeList)
{
	DEFINE_MTREE(mt);
	MA_STATE(mas, &mt, 0, 0);
	// More spares than one list node holds.
	host_alloc_fail(-1, 0);
	ASSERT_EQ(mas_expected_entries(&mas, 2000), 0);
	unsigned long held = mas_allocated(&mas);
	EXPECT_GT(held, (unsigned long)MAPLE_ALLOC_SLOTS);
	// Bulk loading in ascending order takes its nodes from the spares.
	long calls = host_alloc_calls();
	mtree_lock(&mt);
	for (unsigned long i = 0; i < 2000; i++) {
		mas_set_range(&mas, i * 4, i * 4 + 1);
		mas_store(&mas, val(i));
		ASSERT_FALSE(mas_is_err(&mas));
	}
	mas_destroy(&mas);
	mtree_unlock(&mt);
	EXPECT_LT(host_alloc_calls() - calls, (long)held / 2);
	EXPECT_EQ(mas_allocated(&mas), 0u);
	EXPECT_EQ(mt_validate(&mt), 0) << host_log_take();
	for (unsigned long i = 0; i < 2000; i++)
		ASSERT_EQ(mtree_load(&mt, i * 4 + 1), val(i));
	// A failed expectation frees what it got.
	MA_STATE(m2, &mt, 0, 0);
	host_alloc_fail(70, -1);
	EXPECT_EQ(mas_expected_entries(&m2, 5000), -ENOMEM);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(mas_allocated(&m2), 0u);
	mtree_destroy(&mt);
}

// Readers of untouched indices see their entries while a writer in RCU
// mode splits, rebalances and rebuilds the tree around them.
TEST_F(MapleWrite, ReadersDuringRcuWrites)
{
	struct maple_tree mt;
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU);
	const unsigned long anchors = 200, gap = 1000;
	for (unsigned long i = 0; i < anchors; i++)
		ASSERT_EQ(store_range(&mt, i * gap, i * gap, val(i)), 0);
	std::atomic<bool> stop{ false };
	std::atomic<long> bad{ 0 }, reads{ 0 };
	auto reader = [&](unsigned int seed) {
		std::mt19937 rng(seed);
		while (!stop) {
			unsigned long i = rng() % anchors;
			if (mtree_load(&mt, i * gap) != val(i))
				bad++;
			reads++;
		}
	};
	std::thread r1(reader, 1), r2(reader, 2);
	std::mt19937_64 rng(3);
	for (int op = 0; op < 20000; op++) {
		unsigned long a = rng() % anchors, first = a * gap + 1 + rng() % (gap - 10);
		unsigned long last = first + rng() % (gap - 1 - first % gap);
		ASSERT_EQ(store_range(&mt, first, last, rng() % 3 ? val(10000 + op) : nullptr), 0);
		if (op % 1024 == 0)
			rcu_barrier();
	}
	stop = true;
	r1.join();
	r2.join();
	EXPECT_EQ(bad.load(), 0);
	EXPECT_GT(reads.load(), 0);
	EXPECT_EQ(mt_validate(&mt), 0) << host_log_take();
	mtree_destroy(&mt);
}

TEST_F(MapleWrite, MemcatP)
{
	void *a[] = { val(1), val(2), nullptr }, *b[] = { val(3), nullptr }, *none[] = { nullptr };
	void **c = __memcat_p(a, b);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c[0], val(1));
	EXPECT_EQ(c[1], val(2));
	EXPECT_EQ(c[2], val(3));
	EXPECT_EQ(c[3], nullptr);
	kfree(c);
	c = __memcat_p(none, none);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c[0], nullptr);
	kfree(c);
	host_alloc_fail(0, 1);
	EXPECT_EQ(__memcat_p(a, b), nullptr);
}

} // namespace

namespace {
unsigned long count_nodes(struct maple_enode *enode, unsigned long max)
{
	enum maple_type type = mte_node_type(enode);
	if (ma_is_leaf(type))
		return 1;
	struct maple_node *node = mte_to_node(enode);
	unsigned long *pivots = ma_pivots(node, type);
	unsigned char end = ma_data_end(node, type, pivots, max);
	unsigned long n = 1;
	for (unsigned char i = 0; i <= end; i++)
		n += count_nodes(static_cast<struct maple_enode *>(rcu_dereference_raw(ma_slots(node, type)[i])),
				 i < end ? pivots[i] : max);
	return n;
}

unsigned long tree_nodes(struct maple_tree *mt)
{
	void *root = rcu_dereference_raw(mt->ma_root);
	return xa_is_node(root) ? count_nodes(mte_safe_root(root), ULONG_MAX) : 0;
}
} // namespace

// Bulk loading in ascending order lives on the estimate alone, also in RCU
// mode where every store builds its leaf anew, and the final rebalance
// leaves every leaf at its minimum fill or above.
TEST_F(MapleWrite, BulkLoadFitsItsEstimate)
{
	for (unsigned int flags :
	     { 0U, MT_FLAGS_ALLOC_RANGE, MT_FLAGS_USE_RCU, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU })
		for (unsigned long n : { 1UL, 2UL, 31UL, 100UL, 333UL, 1000UL, 4000UL })
			for (unsigned long stride : { 1UL, 2UL, 7UL }) {
				SCOPED_TRACE(testing::Message() << "flags " << flags << " n " << n << " stride " << stride);
				struct maple_tree mt;
				mt_init_flags(&mt, flags);
				MA_STATE(mas, &mt, 0, 0);
				ASSERT_EQ(mas_expected_entries(&mas, n), 0);
				unsigned long held = mas_allocated(&mas);
				host_alloc_fail(0, -1); // nothing beyond the estimate
				mtree_lock(&mt);
				for (unsigned long i = 0; i < n; i++) {
					mas_set_range(&mas, i * stride, i * stride + (stride > 2));
					mas_store(&mas, val(i));
					ASSERT_FALSE(mas_is_err(&mas)) << i;
				}
				mas_destroy(&mas);
				mtree_unlock(&mt);
				host_alloc_fail(-1, 0);
				EXPECT_EQ(mas_allocated(&mas), 0u);
				EXPECT_EQ(mas.mas_flags, 0u);
				ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
				EXPECT_LE(tree_nodes(&mt), held);
				for (unsigned long i = 0; i < n; i++)
					ASSERT_EQ(mtree_load(&mt, i * stride), val(i));
				EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
				mtree_destroy(&mt);
				rcu_barrier();
			}
}

// A bulk load whose estimate falls short runs out of memory part-way: the
// failed store changes nothing, and ending the load leaves a valid tree
// holding what was stored before.
TEST_F(MapleWrite, FailedBulkStoreLeavesValidTree)
{
	for (unsigned int flags : { 0U, MT_FLAGS_ALLOC_RANGE, MT_FLAGS_USE_RCU, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU })
		for (unsigned long expect : { 1UL, 20UL, 100UL })
		for (long after = 0; after < 60; after++)
		for (unsigned long stride : { 1UL, 2UL, 3UL })
			for (bool gfp : { false, true }) {
				SCOPED_TRACE(testing::Message() << "flags " << flags << " expect " << expect << " after " << after
								<< " stride " << stride << " gfp " << gfp);
				struct maple_tree mt;
				mt_init_flags(&mt, flags);
				MA_STATE(mas, &mt, 0, 0);
				const unsigned long n = 4000;
				ASSERT_EQ(mas_expected_entries(&mas, expect), 0);
				host_alloc_fail(after, -1);
				mtree_lock(&mt);
				unsigned long stored = 0;
				for (; stored < n; stored++) {
					mas_set_range(&mas, stored * stride, stored * stride + (stride > 2));
					if (gfp) {
						if (mas_store_gfp(&mas, val(stored), GFP_KERNEL))
							break;
					} else {
						mas_store(&mas, val(stored));
						if (mas_is_err(&mas))
							break;
					}
				}
				mas_destroy(&mas);
				mtree_unlock(&mt);
				host_alloc_fail(-1, 0);
				ASSERT_LT(stored, n);
				EXPECT_EQ(mas_allocated(&mas), 0u);
				EXPECT_EQ(mas.mas_flags, 0u);
				ASSERT_EQ(mt_validate(&mt), 0) << "stored " << stored << " " << host_log_take();
				for (unsigned long i = 0; i < stored; i++)
					ASSERT_EQ(mtree_load(&mt, i * stride), val(i)) << i;
				EXPECT_EQ(mtree_load(&mt, stored * stride), nullptr);
				host_log_take();
				mtree_destroy(&mt);
				rcu_barrier();
			}
}

// An erase that cannot get the nodes it needs leaves the entry in place
// and says so: NULL from mtree_erase, the error in the cursor.
TEST_F(MapleWrite, EraseWithoutMemoryKeepsTheEntry)
{
	for (unsigned int flags : { 0U, MT_FLAGS_USE_RCU }) {
		SCOPED_TRACE(testing::Message() << "flags " << flags);
		struct maple_tree mt;
		mt_init_flags(&mt, flags);
		for (unsigned long i = 0; i < 400; i++)
			ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 3, val(i), GFP_KERNEL), 0);
		ASSERT_GE(mt_height(&mt), 2u);
		// Erase until one needs nodes (a rebalance, or any leaf change in
		// RCU mode).
		unsigned long i = 0;
		for (; i < 400; i++) {
			host_alloc_fail(0, -1);
			void *e = mtree_erase(&mt, i * 10 + 1);
			host_alloc_fail(-1, 0);
			if (!e)
				break;
			ASSERT_EQ(e, val(i));
			ASSERT_EQ(mtree_load(&mt, i * 10 + 1), nullptr);
		}
		ASSERT_LT(i, 400u);
		EXPECT_EQ(mtree_load(&mt, i * 10 + 1), val(i));
		ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
		MA_STATE(mas, &mt, i * 10 + 2, i * 10 + 2);
		host_alloc_fail(0, -1);
		mtree_lock(&mt);
		EXPECT_EQ(mas_erase(&mas), nullptr);
		mtree_unlock(&mt);
		host_alloc_fail(-1, 0);
		EXPECT_EQ(xa_err(mas.node), -ENOMEM);
		EXPECT_EQ(mtree_load(&mt, i * 10 + 1), val(i));
		// With memory it goes.
		EXPECT_EQ(mtree_erase(&mt, i * 10 + 1), val(i));
		EXPECT_EQ(mtree_load(&mt, i * 10 + 1), nullptr);
		ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
		mtree_destroy(&mt);
		rcu_barrier();
	}
}

// A full leaf whose sibling has room shares its entries instead of
// splitting: the tree keeps its two leaves.
TEST_F(MapleWrite, FullLeafPushesIntoSibling)
{
	DEFINE_MTREE(mt);
	unsigned long s = mt_slots[maple_leaf_64], i = 0;
	for (; tree_nodes(&mt) < 3; i++)
		ASSERT_EQ(mtree_store(&mt, i, val(i), GFP_KERNEL), 0);
	// Root split: two half-full leaves under a new root.
	EXPECT_EQ(mt_height(&mt), 2u);
	unsigned long first_split = i;
	// Fill on: the right leaf overflows after about s / 2 more, and pushes
	// into the left one rather than adding a third leaf.
	for (; i < first_split + s / 2 + 2; i++)
		ASSERT_EQ(mtree_store(&mt, i, val(i), GFP_KERNEL), 0);
	EXPECT_EQ(mt_height(&mt), 2u);
	EXPECT_EQ(tree_nodes(&mt), 3u);
	ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
	// Only when both are full does a third leaf appear.
	for (; tree_nodes(&mt) == 3; i++)
		ASSERT_EQ(mtree_store(&mt, i, val(i), GFP_KERNEL), 0);
	EXPECT_GE(i, 2 * s - 4);
	EXPECT_EQ(tree_nodes(&mt), 4u);
	EXPECT_EQ(mt_height(&mt), 2u);
	ASSERT_EQ(mt_validate(&mt), 0) << host_log_take();
	for (unsigned long k = 0; k < i; k++)
		ASSERT_EQ(mtree_load(&mt, k), val(k));
	mtree_destroy(&mt);
}

// Iteration crosses every leaf boundary of trees of several heights, both
// ways, and agrees with the leaf ranges.
TEST_F(MapleWrite, IterationCrossesLeaves)
{
	std::mt19937_64 rng(5);
	for (unsigned long n : { 10UL, 100UL, 1000UL, 5000UL }) {
		DEFINE_MTREE(mt);
		for (unsigned long i = 0; i < n; i++) {
			unsigned long first = i * 8, last = first + rng() % 8;
			ASSERT_EQ(store_range(&mt, first, last, rng() % 5 ? val(i + 1) : nullptr), 0);
		}
		std::vector<std::tuple<unsigned long, unsigned long, void *>> want;
		for (auto &[lo, hi, e] : leaf_ranges(&mt))
			if (e)
				want.emplace_back(lo, hi, e);
		MA_STATE(mas, &mt, 0, 0);
		void *entry;
		size_t k = 0;
		rcu_read_lock();
		mas_for_each(&mas, entry, ULONG_MAX)
		{
			ASSERT_LT(k, want.size());
			ASSERT_EQ(std::make_tuple(mas.index, mas.last, entry), want[k]) << k;
			k++;
		}
		EXPECT_EQ(k, want.size());
		mas_set(&mas, ULONG_MAX);
		while ((entry = mas_find_rev(&mas, 0))) {
			ASSERT_GT(k, 0u);
			k--;
			ASSERT_EQ(std::make_tuple(mas.index, mas.last, entry), want[k]) << k;
		}
		EXPECT_EQ(k, 0u);
		// next/prev from the middle.
		size_t mid = want.size() / 2;
		mas_set(&mas, std::get<0>(want[mid]));
		ASSERT_EQ(mas_walk(&mas), std::get<2>(want[mid]));
		for (size_t j = mid + 1; j < want.size(); j++)
			ASSERT_EQ(mas_next(&mas, ULONG_MAX), std::get<2>(want[j])) << j;
		for (size_t j = want.size() - 1; j-- > 0;)
			ASSERT_EQ(mas_prev(&mas, 0), std::get<2>(want[j])) << j;
		rcu_read_unlock();
		mtree_destroy(&mt);
	}
}
