// The maple tree with 32-bit nodes: 32-slot leaves that split on the 33rd
// range, gap-tracking nodes of 21 slots, a tree of several levels built,
// searched, iterated and torn down, and stores from preallocated nodes.
#include "ktest.h"
#include "lib/maple_tree_internal.h"
#include <telvo/gfp.h>
#include <telvo/rcupdate.h>
#include <telvo/errno.h>

namespace {

KTEST(maple, start_up_created_the_node_cache) { KEXPECT_TRUE(maple_node_cache != nullptr); }

void *val(unsigned long n) { return xa_mk_value(n); }

KTEST(maple, full_leaf_splits)
{
	DEFINE_MTREE(mt);
	for (unsigned long i = 0; i < 31; i++)
		KASSERT_EQ(mtree_store(&mt, i, val(i), GFP_KERNEL), 0);
	KASSERT_EQ(mtree_store_range(&mt, 31, 0xffffffffUL, val(31), GFP_KERNEL), 0);
	KEXPECT_EQ(mt_height(&mt), 1U);
	MA_STATE(mas, &mt, 0xffffffffUL, 0xffffffffUL);
	KEXPECT_EQ(mas_walk(&mas), val(31));
	KEXPECT_EQ(mas.offset, 31); // the 32nd slot, beyond the pivots
	KEXPECT_EQ(mas_data_end(&mas), 31);
	// The 33rd range splits the leaf under a new root.
	KASSERT_EQ(mtree_store(&mt, 0x1000, val(99), GFP_KERNEL), 0);
	KEXPECT_EQ(mt_height(&mt), 2U);
	KEXPECT_EQ(mt_validate(&mt), 0);
	KEXPECT_EQ(mtree_load(&mt, 0x1000), val(99));
	KEXPECT_EQ(mtree_load(&mt, 0x1001), val(31));
	KEXPECT_EQ(mtree_load(&mt, 30), val(30));
	mtree_destroy(&mt);
	KEXPECT_EQ(mt.ma_root, nullptr);
}

KTEST(maple, build_search_and_tear_down)
{
	struct maple_tree mt;
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU);
	const unsigned long n = 1500;
	// Ranges of 16 pages every 32 pages, the last one at the top.
	for (unsigned long i = 0; i < n; i++)
		KASSERT_EQ(mtree_store_range(&mt, i << 17, (i << 17) + 0xffff, val(i), GFP_KERNEL), 0);
	KASSERT_EQ(mtree_store_range(&mt, 0xfffff000UL, 0xffffffffUL, val(n), GFP_KERNEL), 0);
	KEXPECT_EQ(mt_validate(&mt), 0);
	KEXPECT_GE(mt_height(&mt), 3U);
	KEXPECT_EQ(mtree_load(&mt, 0xffffffffUL), val(n));
	KEXPECT_EQ(mtree_load(&mt, 0xffffefffUL), nullptr);
	KEXPECT_EQ(mtree_load(&mt, (700UL << 17) + 0x8000), val(700));
	KEXPECT_EQ(mtree_load(&mt, (700UL << 17) + 0x10000), nullptr);

	// Free-range searches see the holes between the ranges.
	MA_STATE(mas, &mt, 0, 0);
	KEXPECT_EQ(mas_empty_area(&mas, 0, 0xffffffffUL, 0x10000), 0);
	KEXPECT_EQ(mas.index, 0x10000UL);
	KEXPECT_EQ(mas_empty_area(&mas, 0, 0xffffffffUL, 0x10001), 0);
	KEXPECT_EQ(mas.index, ((n - 1) << 17) + 0x10000); // only above the series
	KEXPECT_EQ(mas_empty_area_rev(&mas, 0, 0xffffffffUL, 0x1000), 0);
	KEXPECT_EQ(mas.last, 0xffffefffUL);
	unsigned long start = 0;
	KEXPECT_EQ(mtree_alloc_range(&mt, &start, val(5000), 0x8000, 0x30000, 0xffffffffUL, GFP_KERNEL), 0);
	KEXPECT_EQ(start, 0x30000UL);

	// Iterate and count, then erase every other range and iterate again.
	unsigned long index = 0, count = 0;
	void *entry;
	mt_for_each(&mt, entry, index, 0xffffffffUL)
		count++;
	KEXPECT_EQ(count, n + 2);
	for (unsigned long i = 0; i < n; i += 2)
		KASSERT_EQ(mtree_erase(&mt, i << 17), val(i));
	KEXPECT_EQ(mt_validate(&mt), 0);
	index = 0;
	count = 0;
	mt_for_each(&mt, entry, index, 0xffffffffUL)
		count++;
	KEXPECT_EQ(count, n / 2 + 2);
	// One NULL store over almost everything rebuilds a small tree.
	KASSERT_EQ(mtree_store_range(&mt, 0x20000, 0xfffeffffUL, nullptr, GFP_KERNEL), 0);
	KEXPECT_EQ(mt_validate(&mt), 0);
	KEXPECT_EQ(mt_height(&mt), 1U);
	KEXPECT_EQ(mtree_load(&mt, 0xffffffffUL), val(n));
	mtree_destroy(&mt);
	KEXPECT_EQ(mt_height(&mt), 0U);
	rcu_barrier();
}

KTEST(maple, preallocated_stores)
{
	DEFINE_MTREE(mt);
	for (unsigned long i = 0; i < 600; i++) {
		MA_STATE(mas, &mt, i * 10, i * 10 + 4);
		KASSERT_EQ(mas_preallocate(&mas, val(i), GFP_KERNEL), 0);
		KEXPECT_EQ(mas_allocated(&mas), 1 + 3 * mt_height(&mt));
		mtree_lock(&mt);
		mas_store_prealloc(&mas, val(i));
		mtree_unlock(&mt);
		KEXPECT_EQ(mas_allocated(&mas), 0UL);
	}
	KEXPECT_EQ(mt_validate(&mt), 0);
	KEXPECT_GE(mt_height(&mt), 2U);
	KEXPECT_EQ(mtree_load(&mt, 5994), val(599));
	__mt_destroy(&mt);
	KEXPECT_EQ(mt.ma_root, nullptr);
}

// An ascending bulk load of a process's worth of ranges takes only the
// nodes its estimate obtained, also in RCU mode where every store builds
// its leaf anew, and the last leaf is evened out at the end.
KTEST(maple, bulk_load_fits_its_estimate)
{
	for (unsigned int flags : { MT_FLAGS_ALLOC_RANGE, MT_FLAGS_USE_RCU, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU }) {
		struct maple_tree mt;
		mt_init_flags(&mt, flags);
		MA_STATE(mas, &mt, 0, 0);
		KASSERT_EQ(mas_expected_entries(&mas, 1000), 0);
		unsigned long held = mas_allocated(&mas);
		mtree_lock(&mt);
		for (unsigned long i = 0; i < 1000; i++) {
			mas_set_range(&mas, i * 0x3000, i * 0x3000 + 0x1fff);
			mas_store(&mas, val(i));
			KASSERT_TRUE(!mas_is_err(&mas));
			// The final rebalance's nodes stay in hand.
			KASSERT_TRUE(mas_allocated(&mas) >= 3);
		}
		mas_destroy(&mas);
		mtree_unlock(&mt);
		KEXPECT_EQ(mas_allocated(&mas), 0UL);
		KEXPECT_EQ(mt_validate(&mt), 0);
		KEXPECT_EQ(mtree_load(&mt, 999 * 0x3000 + 5), val(999));
		// Outside RCU mode a leaf changes in place; in it each store takes a node.
		KEXPECT_TRUE(mt_in_rcu(&mt) ? held > 1000 : held < 1000);
		mtree_destroy(&mt);
		rcu_barrier();
	}
}

// A window of one index is a valid allocation range.
KTEST(maple, allocation_window_of_one_index)
{
	struct maple_tree mt;
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	unsigned long start = 0;
	KEXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 1, 0xffffffffUL, 0xffffffffUL, GFP_KERNEL), 0);
	KEXPECT_EQ(start, 0xffffffffUL);
	KEXPECT_EQ(mtree_alloc_range(&mt, &start, val(2), 1, 0xffffffffUL, 0xffffffffUL, GFP_KERNEL), -EBUSY);
	KEXPECT_EQ(mtree_load(&mt, 0xffffffffUL), val(1));
	mtree_destroy(&mt);
}

} // namespace
