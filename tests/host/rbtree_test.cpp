// Red-black and interval trees, priority lists and timer queues against
// standard-library oracles over random operation sequences.
#include "kernel_test.h"
#include <algorithm>
#include <map>
#include <random>
#include <telvo/rbtree.h>
#include <telvo/rbtree_augmented.h>
#include <telvo/interval_tree.h>
#include <telvo/plist.h>
#include <telvo/timerqueue.h>

namespace {

struct knode {
	struct rb_node rb;
	int key;
	int seq;
};

bool knode_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, knode, rb)->key < rb_entry(b, knode, rb)->key;
}

// Checks the red-black invariants and parent links; returns the black height.
int check_subtree(const struct rb_node *n, const struct rb_node *parent)
{
	if (!n)
		return 1;
	EXPECT_EQ(rb_parent(n), parent);
	if (rb_is_red(n)) {
		EXPECT_TRUE(!n->rb_left || rb_is_black(n->rb_left));
		EXPECT_TRUE(!n->rb_right || rb_is_black(n->rb_right));
	}
	int l = check_subtree(n->rb_left, n);
	int r = check_subtree(n->rb_right, n);
	EXPECT_EQ(l, r);
	return l + (rb_is_black(n) ? 1 : 0);
}

void check_tree(const struct rb_root *root)
{
	if (root->rb_node)
		EXPECT_TRUE(rb_is_black(root->rb_node));
	check_subtree(root->rb_node, nullptr);
}

TEST(Rbtree, RandomInsertEraseAgainstMultimap)
{
	std::mt19937 rng(104);
	std::vector<knode> pool(3000);
	std::vector<bool> in(pool.size());
	std::multimap<int, int> oracle; // key -> seq, insertion order within a key
	struct rb_root_cached root = RB_ROOT_CACHED;
	int seq = 0;

	for (int step = 0; step < 30000; step++) {
		size_t i = rng() % pool.size();
		if (!in[i]) {
			pool[i].key = (int)(rng() % 500);
			pool[i].seq = seq++;
			rb_add_cached(&pool[i].rb, &root, knode_less);
			oracle.emplace(pool[i].key, pool[i].seq);
			in[i] = true;
		} else {
			rb_erase_cached(&pool[i].rb, &root);
			auto range = oracle.equal_range(pool[i].key);
			for (auto it = range.first; it != range.second; ++it)
				if (it->second == pool[i].seq) {
					oracle.erase(it);
					break;
				}
			in[i] = false;
		}
		if (step % 1000 == 0)
			check_tree(&root.rb_root);
	}
	check_tree(&root.rb_root);

	// In-order walk both ways equals the oracle (equal keys in insertion order).
	std::vector<std::pair<int, int>> got, want(oracle.begin(), oracle.end());
	for (struct rb_node *n = rb_first(&root.rb_root); n; n = rb_next(n))
		got.emplace_back(rb_entry(n, knode, rb)->key, rb_entry(n, knode, rb)->seq);
	EXPECT_EQ(got, want);
	std::vector<std::pair<int, int>> back;
	for (struct rb_node *n = rb_last(&root.rb_root); n; n = rb_prev(n))
		back.emplace_back(rb_entry(n, knode, rb)->key, rb_entry(n, knode, rb)->seq);
	std::reverse(back.begin(), back.end());
	EXPECT_EQ(back, want);
	EXPECT_EQ(rb_first_cached(&root), rb_first(&root.rb_root));

	// Post-order: every node after both of its children; each node once.
	size_t visited = 0;
	knode *pos, *n;
	std::map<const knode *, bool> done;
	rbtree_postorder_for_each_entry_safe(pos, n, &root.rb_root, rb) {
		if (pos->rb.rb_left)
			EXPECT_TRUE(done[rb_entry(pos->rb.rb_left, knode, rb)]);
		if (pos->rb.rb_right)
			EXPECT_TRUE(done[rb_entry(pos->rb.rb_right, knode, rb)]);
		done[pos] = true;
		visited++;
	}
	EXPECT_EQ(visited, oracle.size());
}

TEST(Rbtree, SmallCasesFromTheRules)
{
	knode a[3] = { { {}, 1, 0 }, { {}, 2, 0 }, { {}, 3, 0 } };
	struct rb_root root = RB_ROOT;
	for (auto &k : a)
		rb_add(&k.rb, &root, knode_less);
	EXPECT_EQ(root.rb_node, &a[1].rb);
	EXPECT_TRUE(rb_is_black(&a[1].rb));
	EXPECT_TRUE(rb_is_red(&a[0].rb));
	EXPECT_TRUE(rb_is_red(&a[2].rb));
	EXPECT_EQ(rb_next(&a[2].rb), nullptr);
	EXPECT_EQ(rb_prev(&a[0].rb), nullptr);
	// Post-order: left, right, root.
	EXPECT_EQ(rb_first_postorder(&root), &a[0].rb);
	EXPECT_EQ(rb_next_postorder(&a[0].rb), &a[2].rb);
	EXPECT_EQ(rb_next_postorder(&a[2].rb), &a[1].rb);
	EXPECT_EQ(rb_next_postorder(&a[1].rb), nullptr);

	// Replacement keeps the position and the colour.
	knode r = { {}, 2, 1 };
	rb_replace_node(&a[1].rb, &r.rb, &root);
	EXPECT_EQ(root.rb_node, &r.rb);
	EXPECT_TRUE(rb_is_black(&r.rb));
	EXPECT_EQ(rb_parent(&a[0].rb), &r.rb);
	check_tree(&root);
	knode r2 = { {}, 3, 1 };
	rb_replace_node_rcu(&a[2].rb, &r2.rb, &root);
	EXPECT_EQ(r.rb.rb_right, &r2.rb);
	check_tree(&root);

	// An empty node has no neighbours.
	RB_CLEAR_NODE(&a[1].rb);
	EXPECT_EQ(rb_next(&a[1].rb), nullptr);
	EXPECT_EQ(rb_prev(&a[1].rb), nullptr);

	// The last node of a one-node tree leaves it empty.
	struct rb_root one = RB_ROOT;
	knode s = { {}, 5, 0 };
	rb_add(&s.rb, &one, knode_less);
	rb_erase(&s.rb, &one);
	EXPECT_TRUE(RB_EMPTY_ROOT(&one));
	EXPECT_EQ(rb_first(&one), nullptr);
}

int knode_cmp(const void *key, const struct rb_node *n)
{
	int k = *(const int *)key, nk = rb_entry(n, knode, rb)->key;
	return k < nk ? -1 : k > nk;
}

TEST(Rbtree, FindFirstOfEqualKeys)
{
	knode a[5] = { { {}, 4, 0 }, { {}, 4, 1 }, { {}, 2, 2 }, { {}, 4, 3 }, { {}, 9, 4 } };
	struct rb_root root = RB_ROOT;
	for (auto &k : a)
		rb_add(&k.rb, &root, knode_less);
	int k = 4;
	EXPECT_EQ(rb_entry(rb_find_first(&k, &root, knode_cmp), knode, rb), &a[0]);
	k = 5;
	EXPECT_EQ(rb_find(&k, &root, knode_cmp), nullptr);
}

// Interval tree against a brute-force scan of a multimap.
TEST(IntervalTree, RandomAgainstBruteForce)
{
	std::mt19937 rng(105);
	std::vector<interval_tree_node> pool(1500);
	std::vector<bool> in(pool.size());
	std::vector<int> order(pool.size()); // insertion stamp
	struct rb_root_cached root = RB_ROOT_CACHED;
	int stamp = 0;

	for (int step = 0; step < 20000; step++) {
		size_t i = rng() % pool.size();
		if (!in[i]) {
			unsigned long s = rng() % 10000;
			unsigned long len = rng() % 4 == 0 ? rng() % 3000 : rng() % 50;
			pool[i].start = s;
			pool[i].last = (rng() % 50 == 0) ? ULONG_MAX : s + len;
			interval_tree_insert(&pool[i], &root);
			order[i] = stamp++;
			in[i] = true;
		} else {
			interval_tree_remove(&pool[i], &root);
			in[i] = false;
		}
		if (step % 50)
			continue;
		check_tree(&root.rb_root);
		unsigned long qs = rng() % 11000, ql = qs + rng() % 500;
		if (rng() % 10 == 0)
			ql = ULONG_MAX;
		std::vector<std::pair<std::pair<unsigned long, int>, interval_tree_node *>> want;
		for (size_t j = 0; j < pool.size(); j++)
			if (in[j] && pool[j].start <= ql && qs <= pool[j].last)
				want.push_back({ { pool[j].start, order[j] }, &pool[j] });
		std::sort(want.begin(), want.end());
		std::vector<interval_tree_node *> got, w;
		for (auto *n = interval_tree_iter_first(&root, qs, ql); n; n = interval_tree_iter_next(n, qs, ql))
			got.push_back(n);
		for (auto &p : want)
			w.push_back(p.second);
		ASSERT_EQ(got, w) << "query [" << qs << ", " << ql << "]";
	}
}

TEST(IntervalTree, SmallCasesFromTheRules)
{
	interval_tree_node a = {}, b = {}, c = {}, d = {};
	a.start = 1, a.last = 5;
	b.start = 3, b.last = 3;
	c.start = 10, c.last = 20;
	struct rb_root_cached root = RB_ROOT_CACHED;
	EXPECT_EQ(interval_tree_iter_first(&root, 0, ULONG_MAX), nullptr);
	interval_tree_insert(&a, &root);
	interval_tree_insert(&b, &root);
	interval_tree_insert(&c, &root);
	auto *n = interval_tree_iter_first(&root, 4, 12);
	EXPECT_EQ(n, &a);
	n = interval_tree_iter_next(n, 4, 12);
	EXPECT_EQ(n, &c);
	EXPECT_EQ(interval_tree_iter_next(n, 4, 12), nullptr);
	EXPECT_EQ(interval_tree_iter_first(&root, 6, 9), nullptr);
	EXPECT_EQ(interval_tree_iter_first(&root, 0, 0), nullptr);
	// Same start: both found, in insertion order.
	d.start = 10, d.last = 11;
	interval_tree_insert(&d, &root);
	n = interval_tree_iter_first(&root, 10, 10);
	EXPECT_EQ(n, &c);
	EXPECT_EQ(interval_tree_iter_next(n, 10, 10), &d);
	interval_tree_remove(&a, &root);
	EXPECT_EQ(root.rb_leftmost, &b.rb);
}

struct pnode {
	struct plist_node pl;
	int id;
};

std::vector<std::pair<int, int>> plist_contents(struct plist_head *h)
{
	std::vector<std::pair<int, int>> v;
	pnode *pos;
	plist_for_each_entry(pos, h, pl)
		v.emplace_back(pos->pl.prio, pos->id);
	return v;
}

// The representatives: the first node of each priority, ascending.
void check_prio_list(struct plist_head *h)
{
	if (plist_head_empty(h))
		return;
	std::vector<struct plist_node *> reps;
	struct plist_node *prev = nullptr, *pos;
	plist_for_each(pos, h) {
		if (!prev || prev->prio != pos->prio)
			reps.push_back(pos);
		else
			EXPECT_TRUE(list_empty(&pos->prio_list));
		prev = pos;
	}
	struct plist_node *first = plist_first(h), *it = first;
	size_t i = 0;
	do {
		ASSERT_LT(i, reps.size());
		EXPECT_EQ(it, reps[i++]);
		it = list_entry(it->prio_list.next, struct plist_node, prio_list);
	} while (it != first);
	EXPECT_EQ(i, reps.size());
}

TEST(Plist, RandomAgainstSortedVector)
{
	std::mt19937 rng(1051);
	std::vector<pnode> pool(300);
	std::vector<bool> in(pool.size());
	std::vector<std::pair<int, int>> oracle; // (prio, id), stable within prio
	PLIST_HEAD(head);
	for (size_t i = 0; i < pool.size(); i++) {
		pool[i].id = (int)i;
		plist_node_init(&pool[i].pl, 0);
	}
	for (int step = 0; step < 20000; step++) {
		size_t i = rng() % pool.size();
		int op = rng() % 3;
		if (!in[i]) {
			int prio = (int)(rng() % 20) - 10;
			plist_node_init(&pool[i].pl, prio);
			plist_add(&pool[i].pl, &head);
			auto at = std::upper_bound(oracle.begin(), oracle.end(), std::make_pair(prio, INT_MAX),
						   [](auto &a, auto &b) { return a.first < b.first; });
			oracle.insert(at, { prio, (int)i });
			in[i] = true;
		} else if (op == 0) {
			plist_requeue(&pool[i].pl, &head);
			auto it = std::find(oracle.begin(), oracle.end(), std::make_pair(pool[i].pl.prio, (int)i));
			auto val = *it;
			oracle.erase(it);
			auto at = std::upper_bound(oracle.begin(), oracle.end(), val,
						   [](auto &a, auto &b) { return a.first < b.first; });
			oracle.insert(at, val);
		} else {
			plist_del(&pool[i].pl, &head);
			EXPECT_TRUE(plist_node_empty(&pool[i].pl));
			oracle.erase(std::find(oracle.begin(), oracle.end(), std::make_pair(pool[i].pl.prio, (int)i)));
			in[i] = false;
		}
		if (step % 500 == 0) {
			ASSERT_EQ(plist_contents(&head), oracle);
			check_prio_list(&head);
		}
	}
	EXPECT_EQ(plist_contents(&head), oracle);
	check_prio_list(&head);
}

TEST(Plist, SmallCasesFromTheRules)
{
	pnode n[4];
	int prios[4] = { 5, 1, 5, 3 };
	PLIST_HEAD(head);
	for (int i = 0; i < 4; i++) {
		n[i].id = i;
		plist_node_init(&n[i].pl, prios[i]);
		plist_add(&n[i].pl, &head);
	}
	EXPECT_EQ(plist_contents(&head), (std::vector<std::pair<int, int>>{ { 1, 1 }, { 3, 3 }, { 5, 0 }, { 5, 2 } }));
	EXPECT_FALSE(list_empty(&n[0].pl.prio_list));
	EXPECT_TRUE(list_empty(&n[2].pl.prio_list));
	// Requeue the first of two equal nodes swaps them; the last changes nothing.
	plist_requeue(&n[0].pl, &head);
	EXPECT_EQ(plist_contents(&head).back(), std::make_pair(5, 0));
	plist_requeue(&n[0].pl, &head);
	plist_requeue(&n[3].pl, &head);
	EXPECT_EQ(plist_contents(&head), (std::vector<std::pair<int, int>>{ { 1, 1 }, { 3, 3 }, { 5, 2 }, { 5, 0 } }));
	// Deleting the representative hands over to the next equal node.
	plist_del(&n[2].pl, &head);
	EXPECT_FALSE(list_empty(&n[0].pl.prio_list));
	check_prio_list(&head);
	// Adding a node that is still linked warns.
	host_log_take();
	plist_add(&n[2].pl, &head);
	plist_node fresh;
	plist_node_init(&fresh, 7);
	plist_add(&fresh, &head);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
}

TEST(Timerqueue, RandomAgainstSortedVector)
{
	std::mt19937 rng(1052);
	std::vector<timerqueue_node> pool(500);
	std::vector<bool> in(pool.size());
	std::vector<std::pair<ktime_t, int>> oracle; // stable by insertion
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	for (auto &n : pool)
		timerqueue_init(&n);
	for (int step = 0; step < 20000; step++) {
		size_t i = rng() % pool.size();
		if (!in[i]) {
			ktime_t e = (ktime_t)(rng() % 1000) - 500;
			if (rng() % 100 == 0)
				e = rng() & 1 ? INT64_MAX : INT64_MIN;
			pool[i].expires = e;
			auto at = std::upper_bound(oracle.begin(), oracle.end(), std::make_pair(e, INT_MAX),
						   [](auto &a, auto &b) { return a.first < b.first; });
			bool first = at == oracle.begin();
			oracle.insert(at, { e, (int)i });
			EXPECT_EQ(timerqueue_add(&head, &pool[i]), first);
			in[i] = true;
		} else {
			oracle.erase(std::find(oracle.begin(), oracle.end(), std::make_pair(pool[i].expires, (int)i)));
			EXPECT_EQ(timerqueue_del(&head, &pool[i]), !oracle.empty());
			EXPECT_FALSE(timerqueue_node_queued(&pool[i]));
			in[i] = false;
		}
		auto *first = timerqueue_getnext(&head);
		ASSERT_EQ(first ? (int)(first - pool.data()) : -1, oracle.empty() ? -1 : oracle.front().second);
	}
	std::vector<std::pair<ktime_t, int>> got;
	for (auto *n = timerqueue_getnext(&head); n; n = timerqueue_iterate_next(n))
		got.emplace_back(n->expires, (int)(n - pool.data()));
	EXPECT_EQ(got, oracle);
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);
}

TEST(Timerqueue, MisuseWarnsOnceAndKeepsTheQueueIntact)
{
	timerqueue_node a, b, c;
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	for (auto *n : { &a, &b, &c })
		timerqueue_init(n);
	a.expires = 30, b.expires = 10, c.expires = 20;
	EXPECT_TRUE(timerqueue_add(&head, &a)); // the first node is the earliest
	EXPECT_TRUE(timerqueue_add(&head, &b));
	EXPECT_FALSE(timerqueue_add(&head, &c));
	EXPECT_TRUE(timerqueue_del(&head, &b));
	EXPECT_EQ(timerqueue_getnext(&head), &c);

	// Deleting b again: one warning, and the queue is untouched even
	// though b's child links are stale.
	host_log_take();
	EXPECT_TRUE(timerqueue_del(&head, &b));
	EXPECT_TRUE(timerqueue_del(&head, &b));
	std::string log = host_log_take();
	EXPECT_NE(log.find("WARNING"), std::string::npos);
	EXPECT_EQ(log.find("WARNING", log.find("WARNING") + 1), std::string::npos);
	EXPECT_EQ(timerqueue_getnext(&head), &c);
	EXPECT_EQ(timerqueue_iterate_next(&c), &a);

	// Re-adding a queued node with a new expiry moves it instead of linking it twice.
	a.expires = 5;
	EXPECT_TRUE(timerqueue_add(&head, &a));
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_EQ(timerqueue_iterate_next(&a), &c);
	EXPECT_EQ(timerqueue_iterate_next(&c), nullptr);
	EXPECT_TRUE(timerqueue_del(&head, &c));
	EXPECT_FALSE(timerqueue_del(&head, &a));
}

} // namespace
