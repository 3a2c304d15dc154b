// Maple-tree lookups on trees laid out by hand: direct roots, single
// leaves, full leaves, trees of several levels with and without gap
// tracking; the cursor's range walk, ascending and sideways moves; retired
// nodes; and readers racing a writer that replaces leaves under RCU.
#include "kernel_test.h"
#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>
#include <telvo/maple_tree.h>
#include <telvo/rcupdate.h>
#include <telvo/string.h>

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
