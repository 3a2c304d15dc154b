// The containers and counters on the 32-bit target: word sizes, division
// without a 64-bit divide instruction, and the structures in a few cases.
#include "ktest.h"
#include <telvo/list.h>
#include <telvo/list_sort.h>
#include <telvo/sort.h>
#include <telvo/rbtree.h>
#include <telvo/interval_tree.h>
#include <telvo/rhashtable.h>
#include <telvo/refcount.h>
#include <telvo/percpu-refcount.h>
#include <telvo/math64.h>
#include <telvo/math.h>
#include <telvo/gcd.h>
#include <telvo/rational.h>
#include <telvo/reciprocal_div.h>
#include <telvo/workqueue.h>
#include <telvo/rcupdate.h>

namespace {

static_assert(sizeof(long) == 4, "the image uses 32-bit long");
static_assert(sizeof(struct list_head) == 8);
static_assert(sizeof(struct rb_node) == 12);
static_assert(sizeof(refcount_t) == 4);
static_assert(sizeof(struct rhash_head) == 4);

KTEST(containers, do_div_on_32bit_long)
{
	u64 n = 0xFFFFFFFFFFFFFFFFULL;
	KEXPECT_EQ(do_div(n, 0xFFFFFFFFu), 0u);
	KEXPECT_EQ(n, 0x100000001ULL);
	n = 1000000000000ULL;
	KEXPECT_EQ(do_div(n, 7u), 1000000000000ULL % 7);
	KEXPECT_EQ(n, 142857142857ULL);

	u64 rem;
	// Top bit set in both, and divisors wider than 32 bits.
	KEXPECT_EQ(div64_u64_rem(0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, &rem), 1u);
	KEXPECT_EQ(rem, 0x7FFFFFFFFFFFFFFFULL);
	KEXPECT_EQ(div64_u64(0x123456789ABCDEF0ULL, 0x1FFFFFFFFULL), 0x91A2B3CULL);
	KEXPECT_EQ(div64_u64(0x8000000000000000ULL, 0x8000000000000001ULL), 0u);
	s32 r;
	KEXPECT_EQ(div_s64_rem(-7, 2, &r), -3);
	KEXPECT_EQ(r, -1);
	KEXPECT_EQ(div64_s64(-0x7FFFFFFFFFFFFFFFLL, 0x100000000LL), -0x7FFFFFFFLL);
	KEXPECT_EQ(mul_u64_u64_div_u64(0x7FFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFFFFFFULL, 1ULL << 63),
		   0x7FFFFFFFFFFFFFFEULL);
}

KTEST(containers, roots_gcd_rational_on_32bit_long)
{
	KEXPECT_EQ(int_sqrt(0xFFFFFFFFUL), 0xFFFFUL);
	KEXPECT_EQ(int_sqrt64(0xFFFFFFFFFFFFFFFFULL), 0xFFFFFFFFu);
	KEXPECT_EQ(int_sqrt64(1ULL << 40), 1u << 20);
	KEXPECT_EQ(gcd(0x80000000UL, 0xC0000000UL), 0x40000000UL);
	unsigned long n, d;
	rational_best_approximation(31415, 10000, 255, 255, &n, &d);
	KEXPECT_EQ(n, 245u);
	KEXPECT_EQ(d, 78u);
	rational_best_approximation(1, 0xFFFFFFFFUL, 0xFFFFFFFFUL, 0xFFFFFFFEUL, &n, &d);
	KEXPECT_EQ(n, 1u);
	KEXPECT_EQ(d, 0xFFFFFFFEUL);
	struct reciprocal_value rv = reciprocal_value(3);
	KEXPECT_EQ(rv.m, 0x55555556u);
	KEXPECT_EQ(reciprocal_divide(0xFFFFFFFFu, rv), 0x55555555u);
}

struct item {
	int key;
	struct list_head node;
	struct rb_node rb;
};

int cmp_items(void *, const struct list_head *a, const struct list_head *b)
{
	return list_entry(a, item, node)->key - list_entry(b, item, node)->key;
}

bool item_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, item, rb)->key < rb_entry(b, item, rb)->key;
}

KTEST(containers, list_sort_and_rbtree)
{
	static item items[64];
	LIST_HEAD(head);
	struct rb_root_cached root = RB_ROOT_CACHED;
	for (int i = 0; i < 64; i++) {
		items[i].key = (i * 37) % 64;
		list_add_tail(&items[i].node, &head);
		rb_add_cached(&items[i].rb, &root, item_less);
	}
	list_sort(nullptr, &head, cmp_items);
	int expect = 0;
	for (item *it : list_entries<&item::node>(&head))
		KEXPECT_EQ(it->key, expect++);
	KEXPECT_EQ(expect, 64);
	expect = 0;
	for (struct rb_node *n = rb_first_cached(&root); n; n = rb_next(n))
		KEXPECT_EQ(rb_entry(n, item, rb)->key, expect++);
	KEXPECT_EQ(expect, 64);
	for (int i = 0; i < 64; i += 2)
		rb_erase_cached(&items[i].rb, &root);
	KEXPECT_EQ(rb_entry(rb_first_cached(&root), item, rb)->key, 1); // odd i left: odd keys

	int arr[] = { 5, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1, 3 };
	sort(arr, 5, sizeof(int), [](const void *a, const void *b) {
		int x = *(const int *)a, y = *(const int *)b;
		return x < y ? -1 : x > y;
	}, nullptr);
	KEXPECT_EQ(arr[0], -0x7FFFFFFF - 1);
	KEXPECT_EQ(arr[4], 0x7FFFFFFF);
}

struct hobj {
	u64 key; // 8 bytes: hashed as two 32-bit words
	struct rhash_head node;
};

const struct rhashtable_params hparams = {
	0, sizeof(u64), offsetof(hobj, key), offsetof(hobj, node), 0, 0, true, nullptr, nullptr, nullptr,
};

KTEST(containers, rhashtable_grows_and_shrinks)
{
	static hobj objs[300];
	struct rhashtable ht;
	KASSERT_EQ(rhashtable_init(&ht, &hparams), 0);
	KEXPECT_EQ(ht.key_len, 2u);
	for (int i = 0; i < 300; i++) {
		objs[i].key = 0x100000000ULL * i + i;
		KASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, hparams), 0);
		if (i % 32 == 0)
			flush_workqueue(system_wq); // no worker threads yet
	}
	flush_workqueue(system_wq);
	KEXPECT_EQ(ht.tbl->size, 512u);
	for (int i = 0; i < 300; i++) {
		u64 k = 0x100000000ULL * i + i;
		KEXPECT_EQ(rhashtable_lookup_fast(&ht, &k, hparams), &objs[i]);
	}
	for (int i = 0; i < 290; i++)
		KASSERT_EQ(rhashtable_remove_fast(&ht, &objs[i].node, hparams), 0);
	// The worker queues itself again while a rehash is unfinished.
	while (flush_work(&ht.run_work))
		;
	// Shrinking follows the count the worker saw: with the worker on
	// another CPU, a step may have been taken at 11 to 21 entries (to 32), after
	// which 10 of 32 is no longer below 30 percent.
	KEXPECT_TRUE(ht.tbl->size == 16u || ht.tbl->size == 32u);
	KEXPECT_EQ(rcu_access_pointer(ht.tbl->future_tbl), nullptr);
	u64 k = 0x100000000ULL * 295 + 295;
	KEXPECT_EQ(rhashtable_lookup_fast(&ht, &k, hparams), &objs[295]);
	rhashtable_destroy(&ht);
	rcu_barrier();
}

int released;
void on_release(struct percpu_ref *) { released++; }

KTEST(containers, refcounts)
{
	refcount_t r = REFCOUNT_INIT(0x7FFFFFFF);
	refcount_inc(&r);
	KEXPECT_EQ(refcount_read(&r), 0xC0000000u);
	KEXPECT_FALSE(refcount_dec_and_test(&r));

	// The per-CPU bias is the top bit of a 32-bit long.
	struct percpu_ref ref;
	KASSERT_EQ(percpu_ref_init(&ref, on_release, 0, GFP_KERNEL), 0);
	KEXPECT_EQ((unsigned long)atomic_long_read(&ref.data->count), 0x80000001UL);
	percpu_ref_get(&ref);
	percpu_ref_kill(&ref);
	rcu_barrier();
	KEXPECT_EQ(atomic_long_read(&ref.data->count), 1);
	percpu_ref_put(&ref);
	KEXPECT_EQ(released, 1);
	percpu_ref_exit(&ref);
}

} // namespace
