// The interval trees of mappings against brute force.
#include "mm_fixture.h"

namespace {

unsigned long key_last(struct vm_area_struct *v) { return v->vm_pgoff + vma_pages(v) - 1; }

// Every node's augmented value is the largest last of its subtree; returns
// that value (0 for an empty subtree) and counts the nodes.
unsigned long check_subtree(struct rb_node *rb, size_t *count, unsigned long (*last)(struct rb_node *),
			    unsigned long (*sub)(struct rb_node *))
{
	if (!rb)
		return 0;
	++*count;
	unsigned long m = last(rb);
	m = std::max(m, check_subtree(rb->rb_left, count, last, sub));
	m = std::max(m, check_subtree(rb->rb_right, count, last, sub));
	EXPECT_EQ(sub(rb), m);
	return m;
}

struct vm_area_struct *vma_of(struct rb_node *rb) { return rb_entry(rb, struct vm_area_struct, shared.rb); }

TEST(VmaIntervalTree, MatchesBruteForce)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 20; round++) {
		struct rb_root_cached root = RB_ROOT_CACHED;
		std::vector<std::unique_ptr<struct vm_area_struct>> pool;
		std::vector<struct vm_area_struct *> in; // in insertion order per key
		for (int step = 0; step < 400; step++) {
			int op = rng() % 4;
			if (op < 2 || in.empty()) {
				auto v = std::make_unique<struct vm_area_struct>();
				// Few distinct keys: many duplicates.
				v->vm_pgoff = rng() % 32;
				v->vm_start = 0;
				v->vm_end = (1 + rng() % 8) * PAGE_SIZE;
				vma_interval_tree_insert(v.get(), &root);
				in.push_back(v.get());
				pool.push_back(std::move(v));
			} else if (op == 2) {
				// A copy right after its source (fork).
				struct vm_area_struct *src = in[rng() % in.size()];
				auto v = std::make_unique<struct vm_area_struct>(*src);
				vma_interval_tree_insert_after(v.get(), src, &root);
				in.insert(std::find(in.begin(), in.end(), src) + 1, v.get());
				pool.push_back(std::move(v));
			} else {
				size_t i = rng() % in.size();
				vma_interval_tree_remove(in[i], &root);
				in.erase(in.begin() + i);
			}
			size_t count = 0;
			check_subtree(
				root.rb_root.rb_node, &count, [](struct rb_node *rb) { return key_last(vma_of(rb)); },
				[](struct rb_node *rb) { return vma_of(rb)->shared.rb_subtree_last; });
			ASSERT_EQ(count, in.size());

			unsigned long qs = rng() % 40, ql = qs + rng() % 10;
			// Brute force: by start, equal starts in insertion order.
			std::vector<struct vm_area_struct *> want;
			std::vector<struct vm_area_struct *> sorted = in;
			std::stable_sort(sorted.begin(), sorted.end(),
					 [](auto *x, auto *y) { return x->vm_pgoff < y->vm_pgoff; });
			for (auto *v : sorted)
				if (v->vm_pgoff <= ql && qs <= key_last(v))
					want.push_back(v);
			std::vector<struct vm_area_struct *> got;
			struct vm_area_struct *v;
			vma_interval_tree_foreach(v, &root, qs, ql)
				got.push_back(v);
			ASSERT_EQ(got, want) << "round " << round << " step " << step;
		}
	}
}

TEST(VmaIntervalTree, Edges)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	struct vm_area_struct a = {}, b = {};
	a.vm_pgoff = 10;
	a.vm_end = 4 * PAGE_SIZE; // pages 10..13
	b.vm_pgoff = 20;
	b.vm_end = PAGE_SIZE; // one page: start == last

	EXPECT_EQ(vma_interval_tree_iter_first(&root, 0, ULONG_MAX), nullptr);
	vma_interval_tree_insert(&a, &root);
	vma_interval_tree_insert(&b, &root);
	EXPECT_EQ(vma_interval_tree_iter_first(&root, 13, 13), &a);
	EXPECT_EQ(vma_interval_tree_iter_first(&root, 0, 9), nullptr);
	EXPECT_EQ(vma_interval_tree_iter_first(&root, 20, 20), &b);
	EXPECT_EQ(vma_interval_tree_iter_first(&root, 14, 19), nullptr);
	// Removing the node with the largest last lowers the root's value.
	vma_interval_tree_remove(&b, &root);
	EXPECT_EQ(vma_of(root.rb_root.rb_node)->shared.rb_subtree_last, 13UL);
}

TEST(AnonIntervalTree, KeysComeFromTheVma)
{
	std::mt19937 rng(3);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::vector<std::unique_ptr<struct vm_area_struct>> vmas;
	std::vector<std::unique_ptr<struct anon_vma_chain>> avcs;
	for (int i = 0; i < 200; i++) {
		auto v = std::make_unique<struct vm_area_struct>();
		v->vm_pgoff = rng() % 50;
		v->vm_end = (1 + rng() % 5) * PAGE_SIZE;
		auto c = std::make_unique<struct anon_vma_chain>();
		c->vma = v.get();
		anon_vma_interval_tree_insert(c.get(), &root);
		vmas.push_back(std::move(v));
		avcs.push_back(std::move(c));
	}
	for (unsigned long qs = 0; qs < 60; qs += 3) {
		unsigned long ql = qs + 2;
		std::vector<struct anon_vma_chain *> got, want;
		struct anon_vma_chain *c;
		anon_vma_interval_tree_foreach(c, &root, qs, ql)
			got.push_back(c);
		for (auto &a : avcs)
			if (a->vma->vm_pgoff <= ql && qs <= key_last(a->vma))
				want.push_back(a.get());
		std::sort(want.begin(), want.end());
		EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto *x, auto *y) {
			return x->vma->vm_pgoff < y->vma->vm_pgoff;
		}));
		std::sort(got.begin(), got.end());
		EXPECT_EQ(got, want);
	}
	for (auto &a : avcs)
		anon_vma_interval_tree_remove(a.get(), &root);
	EXPECT_EQ(root.rb_root.rb_node, nullptr);
}

} // namespace
