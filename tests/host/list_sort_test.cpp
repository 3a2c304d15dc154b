// Lists and their checks, list_sort, sort_r, bsearch, lock-less lists and
// error sequences, against standard-library oracles.
#include "kernel_test.h"
#include <algorithm>
#include <deque>
#include <random>
#include <thread>
#include <telvo/list.h>
#include <telvo/list_sort.h>
#include <telvo/sort.h>
#include <telvo/bsearch.h>
#include <telvo/llist.h>
#include <telvo/errseq.h>
#include <telvo/errno.h>

namespace {

struct item {
	int key;
	int seq;
	struct list_head node;
};

std::vector<std::pair<int, int>> contents(struct list_head *head)
{
	std::vector<std::pair<int, int>> v;
	for (item *it : list_entries<&item::node>(head))
		v.emplace_back(it->key, it->seq);
	// The prev links must mirror the next links.
	size_t n = 0;
	for (struct list_head *p = head->prev; p != head; p = p->prev)
		n++;
	EXPECT_EQ(n, v.size());
	return v;
}

TEST(List, RandomOperationsAgainstDeque)
{
	std::mt19937 rng(6);
	std::vector<item> pool(200);
	std::vector<bool> linked(pool.size());
	std::deque<int> oracle; // indices into pool
	LIST_HEAD(head);

	for (size_t i = 0; i < pool.size(); i++)
		pool[i].key = (int)i;
	for (int step = 0; step < 20000; step++) {
		size_t i = rng() % pool.size();
		switch (rng() % 4) {
		case 0:
		case 1:
			if (!linked[i]) {
				if (rng() & 1) {
					list_add(&pool[i].node, &head);
					oracle.push_front((int)i);
				} else {
					list_add_tail(&pool[i].node, &head);
					oracle.push_back((int)i);
				}
				linked[i] = true;
			}
			break;
		case 2:
			if (linked[i]) {
				list_del(&pool[i].node);
				EXPECT_EQ(pool[i].node.next, LIST_POISON1);
				EXPECT_EQ(pool[i].node.prev, LIST_POISON2);
				oracle.erase(std::find(oracle.begin(), oracle.end(), (int)i));
				linked[i] = false;
			}
			break;
		case 3:
			if (linked[i]) {
				list_move_tail(&pool[i].node, &head);
				oracle.erase(std::find(oracle.begin(), oracle.end(), (int)i));
				oracle.push_back((int)i);
			}
			break;
		}
	}
	std::vector<std::pair<int, int>> want;
	for (int i : oracle)
		want.emplace_back(i, 0);
	EXPECT_EQ(contents(&head), want);
	EXPECT_EQ(list_count_nodes(&head), oracle.size());

	// The safe range may unlink the current entry.
	for (item *it : list_entries_safe<&item::node>(&head))
		list_del_init(&it->node);
	EXPECT_TRUE(list_empty(&head));
}

TEST(List, SpliceAndCut)
{
	item a[6];
	LIST_HEAD(h1);
	LIST_HEAD(h2);
	for (int i = 0; i < 6; i++) {
		a[i] = { i, 0, {} };
		list_add_tail(&a[i].node, i < 3 ? &h1 : &h2);
	}
	list_splice_tail_init(&h2, &h1);
	EXPECT_TRUE(list_empty(&h2));
	EXPECT_EQ(contents(&h1).size(), 6u);
	list_cut_position(&h2, &h1, &a[1].node);
	EXPECT_EQ(contents(&h2), (std::vector<std::pair<int, int>>{ { 0, 0 }, { 1, 0 } }));
	EXPECT_EQ(contents(&h1).front().first, 2);
	EXPECT_EQ(list_first_entry(&h1, item, node), &a[2]);
	EXPECT_EQ(list_last_entry(&h1, item, node), &a[5]);
}

TEST(ListDeathTest, DoubleDeleteAndDoubleAdd)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	item a{};
	LIST_HEAD(head);
	list_add(&a.node, &head);
	list_del(&a.node);
	EXPECT_DEATH(list_del(&a.node), "kernel BUG at .*list_debug");
	list_add(&a.node, &head);
	EXPECT_DEATH(list_add(&a.node, &head), "kernel BUG at .*list_debug");
}

int cmp_key(void *priv, const struct list_head *a, const struct list_head *b)
{
	int *calls = (int *)priv;
	if (a == b && calls)
		calls[1]++; // the periodic self-comparison of the final merge
	if (calls)
		calls[0]++;
	return list_entry(a, item, node)->key - list_entry(b, item, node)->key;
}

TEST(ListSort, StableAgainstStableSort)
{
	for (int n : { 0, 1, 2, 3, 7, 64, 100, 1000, 4097 }) {
		std::mt19937 rng(n);
		std::vector<item> items(n);
		LIST_HEAD(head);
		std::vector<std::pair<int, int>> want;
		for (int i = 0; i < n; i++) {
			items[i].key = (int)(rng() % 17); // many equal keys
			items[i].seq = i;
			list_add_tail(&items[i].node, &head);
			want.emplace_back(items[i].key, i);
		}
		std::stable_sort(want.begin(), want.end(),
				 [](auto &a, auto &b) { return a.first < b.first; });
		list_sort(nullptr, &head, cmp_key);
		EXPECT_EQ(contents(&head), want) << "n=" << n;
	}
}

TEST(ListSort, LongSortedTailCallsCompareWithSameElement)
{
	std::vector<item> items(1000);
	LIST_HEAD(head);
	for (int i = 0; i < 1000; i++) {
		items[i].key = i;
		list_add_tail(&items[i].node, &head);
	}
	int calls[2] = { 0, 0 };
	list_sort(calls, &head, cmp_key);
	// 1000 = 512 + 488: the final merge links a 488-long sorted tail, and
	// calls cmp(x, x) once per 256 elements of it.
	EXPECT_EQ(calls[1], 1);
	EXPECT_EQ(contents(&head).back().first, 999);
}

int cmp_int(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x < y ? -1 : x > y;
}

struct rec12 {
	u32 key, a, b;
};
struct rec6 {
	u16 key, a, b;
};
struct rec16 {
	u64 key, payload;
};

template <typename T> int cmp_rec_r(const void *a, const void *b, const void *priv)
{
	(*(int *)priv)++;
	auto x = ((const T *)a)->key, y = ((const T *)b)->key;
	return x < y ? -1 : x > y;
}

template <typename T> void check_sort_r_builtin_swap()
{
	std::mt19937 rng(sizeof(T));
	std::vector<T> v(999);
	for (size_t i = 0; i < v.size(); i++) {
		v[i] = T{};
		v[i].key = (decltype(v[i].key))(rng() % 5000);
		v[i].a = (decltype(v[i].a))(v[i].key * 3u + 1u); // payload travels with its key
	}
	int calls = 0;
	sort_r(v.data(), v.size(), sizeof(T), cmp_rec_r<T>, nullptr, &calls);
	for (size_t i = 0; i < v.size(); i++) {
		if (i)
			ASSERT_LE(v[i - 1].key, v[i].key);
		ASSERT_EQ(v[i].a, (decltype(v[i].a))(v[i].key * 3u + 1u));
	}
	EXPECT_GT(calls, 0);
}

struct rec16b {
	u64 key;
	u64 a;
};

TEST(Sort, ElementSizesUseWordOrByteSwaps)
{
	check_sort_r_builtin_swap<rec12>(); // 32-bit words
	check_sort_r_builtin_swap<rec6>();  // bytes
	check_sort_r_builtin_swap<rec16b>(); // 64-bit words
}

struct swap_log {
	int swaps;
};

void swap_int_r(void *a, void *b, int size, const void *priv)
{
	EXPECT_EQ(size, 4);
	((swap_log *)priv)->swaps++;
	std::swap(*(int *)a, *(int *)b);
}

int cmp_int_r(const void *a, const void *b, const void *) { return cmp_int(a, b); }

TEST(Sort, SortRWithSwapCallbackMatchesStdSort)
{
	for (int n : { 0, 1, 2, 5, 100, 1001 }) {
		std::mt19937 rng(n + 1);
		std::vector<int> v(n);
		for (int &x : v)
			x = (int)(rng() % 200) - 100;
		std::vector<int> want = v;
		std::sort(want.begin(), want.end());
		swap_log log{ 0 };
		sort_r(v.data(), v.size(), sizeof(int), cmp_int_r, swap_int_r, &log);
		EXPECT_EQ(v, want);
		if (n < 2)
			EXPECT_EQ(log.swaps, 0);
	}
	// sort() with extremes, through the wrapper record.
	std::vector<int> v = { INT_MAX, INT_MIN, 0, -1, 1, INT_MAX, INT_MIN };
	std::vector<int> want = v;
	std::sort(want.begin(), want.end());
	sort(v.data(), v.size(), sizeof(int), cmp_int, nullptr);
	EXPECT_EQ(v, want);
}

TEST(Bsearch, FindsPresentAndRejectsAbsent)
{
	int a[] = { 1, 3, 5 };
	int k = 5;
	EXPECT_EQ(bsearch(&k, a, 3, sizeof(int), cmp_int), &a[2]);
	k = 4;
	EXPECT_EQ(bsearch(&k, a, 3, sizeof(int), cmp_int), nullptr);
	EXPECT_EQ(bsearch(&k, a, 0, sizeof(int), cmp_int), nullptr);
	std::vector<int> big(1000);
	for (int i = 0; i < 1000; i++)
		big[i] = 2 * i;
	for (int key = -1; key <= 2000; key++) {
		int *r = (int *)bsearch(&key, big.data(), big.size(), sizeof(int), cmp_int);
		if (key >= 0 && key % 2 == 0 && key < 2000)
			ASSERT_TRUE(r && *r == key) << key;
		else
			ASSERT_EQ(r, nullptr) << key;
	}
}

struct lnode {
	int v;
	struct llist_node n;
};

TEST(Llist, BatchAddDelFirstAndReverse)
{
	LLIST_HEAD(head);
	lnode a[4] = { { 0, {} }, { 1, {} }, { 2, {} }, { 3, {} } };
	EXPECT_TRUE(llist_add(&a[0].n, &head));
	EXPECT_FALSE(llist_add(&a[1].n, &head));
	a[2].n.next = &a[3].n;
	EXPECT_FALSE(llist_add_batch(&a[2].n, &a[3].n, &head));
	// Stack order: 2 3 1 0.
	std::vector<int> got;
	struct llist_node *all = llist_del_all(&head);
	lnode *pos;
	llist_for_each_entry(pos, llist_reverse_order(all), n)
		got.push_back(pos->v);
	EXPECT_EQ(got, (std::vector<int>{ 0, 1, 3, 2 }));
	EXPECT_TRUE(llist_empty(&head));
	EXPECT_EQ(llist_del_first(&head), nullptr);
}

TEST(Llist, ConcurrentProducersOneConsumer)
{
	constexpr int per = 20000, producers = 4;
	static lnode nodes[per * producers];
	LLIST_HEAD(head);
	std::vector<std::thread> ts;
	for (int t = 0; t < producers; t++)
		ts.emplace_back([&, t] {
			for (int i = 0; i < per; i++) {
				nodes[t * per + i].v = t * per + i;
				llist_add(&nodes[t * per + i].n, &head);
			}
		});
	std::vector<bool> seen(per * producers);
	int taken = 0;
	while (taken < per * producers) {
		struct llist_node *n = llist_del_first(&head);
		if (!n)
			continue;
		int v = llist_entry(n, lnode, n)->v;
		ASSERT_FALSE(seen[v]);
		seen[v] = true;
		taken++;
	}
	for (auto &t : ts)
		t.join();
	EXPECT_TRUE(llist_empty(&head));
}

TEST(Errseq, SetSampleCheckAndAdvance)
{
	errseq_t e = 0;
	host_log_take();
	EXPECT_EQ(errseq_set(&e, 0), 0u);
	EXPECT_EQ(errseq_set(&e, -4096), 0u);
	EXPECT_NE(host_log_take().find("err = -4096"), std::string::npos);

	errseq_t since = errseq_sample(&e);
	EXPECT_EQ(since, 0u);
	// Two errors, nobody looked in between: counter unchanged, second error held.
	errseq_set(&e, -EIO);
	errseq_t v = errseq_set(&e, -ENOSPC);
	EXPECT_EQ(v, (errseq_t)ENOSPC);
	EXPECT_EQ(errseq_check(&e, since), -ENOSPC);

	// Reported once per cursor.
	EXPECT_EQ(errseq_check_and_advance(&e, &since), -ENOSPC);
	EXPECT_EQ(errseq_check_and_advance(&e, &since), 0);
	EXPECT_EQ(e, (errseq_t)ENOSPC | 0x1000u);

	// A second observer that sampled after the error sees nothing...
	errseq_t other = errseq_sample(&e);
	EXPECT_EQ(errseq_check(&e, other), 0);
	// ...until the next error, which now advances the counter.
	v = errseq_set(&e, -EIO);
	EXPECT_EQ(v, 0x2000u | EIO);
	EXPECT_EQ(errseq_check(&e, other), -EIO);
	EXPECT_EQ(errseq_check_and_advance(&e, &since), -EIO);
	// The same error again after a sample is a new event too.
	errseq_sample(&e);
	EXPECT_EQ(errseq_set(&e, -EIO), 0x4000u | EIO);
}

} // namespace
