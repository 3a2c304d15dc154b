// The XArray, maple-tree nodes and I/O vector iterators with 32-bit
// pointers: node sizes, slot and pivot counts, entry encodings, the
// deepest tree, range stores over the whole index space, the radix tree
// and IDR at the top of a 32-bit index, and copies where size_t is 32 bits.
#include "ktest.h"
#include <telvo/xarray.h>
#include <telvo/radix-tree.h>
#include <telvo/idr.h>
#include "lib/maple_tree_internal.h"
#include <telvo/uio.h>
#include <telvo/bvec.h>
#include <telvo/highmem.h>
#include <telvo/mm.h>
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/rcupdate.h>
#include <telvo/string.h>
#include <telvo/errno.h>

namespace {

static_assert(sizeof(void *) == 4 && sizeof(long) == 4, "the image uses 32-bit pointers");

// XArray: 64 slots, three 64-bit mark bitmaps of two words each.
static_assert(XA_CHUNK_SHIFT == 6 && XA_CHUNK_SIZE == 64 && XA_CHUNK_MASK == 63);
static_assert(XA_MARK_LONGS == 2 && sizeof(((struct xa_node *)0)->marks[0]) == 8);
static_assert(__builtin_offsetof(struct xa_node, parent) == 4);
static_assert(__builtin_offsetof(struct xa_node, array) == 8);
static_assert(__builtin_offsetof(struct xa_node, private_list) == 12);
static_assert(__builtin_offsetof(struct xa_node, slots) == 20);
static_assert(__builtin_offsetof(struct xa_node, marks) == 20 + 64 * 4);
static_assert(sizeof(struct xa_node) == 300);
static_assert(sizeof(struct xarray) == sizeof(spinlock_t) + 8);
static_assert(__builtin_offsetof(struct xa_state, xa_node) == 12 && sizeof(struct xa_state) == 28);

// Maple tree: 256-byte nodes; 63 dense slots, 32 range slots with 31
// pivots, 21 gap-tracking slots with 20 pivots; 61 spares per node.
static_assert(sizeof(struct maple_node) == 256 && alignof(struct maple_node) == 256);
static_assert(MAPLE_NODE_SLOTS == 63 && MAPLE_RANGE64_SLOTS == 32 && MAPLE_ARANGE64_SLOTS == 21);
static_assert(MAPLE_ALLOC_SLOTS == 61 && sizeof(struct maple_alloc) == 256);
static_assert(__builtin_offsetof(struct maple_range_64, pivot) == 4);
static_assert(__builtin_offsetof(struct maple_range_64, slot) == 4 + 31 * 4);
// The metadata shares the place of the 32nd slot.
static_assert(__builtin_offsetof(struct maple_range_64, meta) == 4 + 31 * 4 + 31 * 4);
static_assert(__builtin_offsetof(struct maple_arange_64, slot) == 4 + 20 * 4);
static_assert(__builtin_offsetof(struct maple_arange_64, gap) == 4 + 20 * 4 + 21 * 4);
static_assert(__builtin_offsetof(struct maple_arange_64, meta) == 4 + 20 * 4 + 21 * 4 + 21 * 4);
static_assert(sizeof(struct iovec) == 8 && sizeof(struct kvec) == 8 && sizeof(struct bio_vec) == 12);

KTEST(xarray, start_up_created_the_node_cache) { KEXPECT_TRUE(radix_tree_node_cachep != nullptr); }

KTEST(xarray, geometry_tables)
{
	const unsigned char slots[] = { 63, 32, 32, 21 };
	const unsigned char pivots[] = { 0, 31, 31, 20 };
	const unsigned char min_slots[] = { 31, 14, 14, 9 };
	for (int t = 0; t < 4; t++) {
		KEXPECT_EQ(mt_slots[t], slots[t]);
		KEXPECT_EQ(mt_pivots[t], pivots[t]);
		KEXPECT_EQ(mt_min_slots[t], min_slots[t]);
	}
}

KTEST(xarray, entry_encodings)
{
	KEXPECT_EQ((unsigned long)XA_RETRY_ENTRY, 1026UL);
	KEXPECT_EQ((unsigned long)XA_ZERO_ENTRY, 1030UL);
	KEXPECT_EQ((unsigned long)xa_mk_value(0x7fffffff), 0xffffffffUL);
	KEXPECT_TRUE(xa_is_sibling((void *)250));
	KEXPECT_FALSE(xa_is_sibling((void *)254));
	KEXPECT_TRUE(xa_is_err((void *)0xFFFFC006UL));
	KEXPECT_FALSE(xa_is_err((void *)0xFFFFC002UL));
	KEXPECT_EQ(xa_err((void *)XA_ERROR(-12)), -12);
	KEXPECT_TRUE(xa_is_advanced(XA_RETRY_ENTRY));
	KEXPECT_FALSE(xa_is_advanced(XA_ZERO_ENTRY));
	KEXPECT_EQ((unsigned long)MA_ERROR(-4095), 0xFFFFC006UL);
	KEXPECT_EQ((unsigned long)XA_FLAGS_MARK(2), 0x20000000UL);
	KEXPECT_EQ(XA_FLAGS_ALLOC, 0x8000004U);
	// A node pointer tagged with type and the root bit.
	alignas(256) static struct maple_node n;
	struct maple_enode *e = mt_mk_node(&n, maple_arange_64);
	KEXPECT_EQ((unsigned long)e & 0xff, 0x1cUL);
	KEXPECT_EQ((unsigned long)mte_mk_root(e) & 0xff, 0x1eUL);
}

KTEST(xarray, deepest_tree_has_six_levels)
{
	DEFINE_XARRAY(xa);
	KEXPECT_EQ(xa_store(&xa, 0xffffffffUL, xa_mk_value(1), GFP_KERNEL), nullptr);
	KEXPECT_EQ(xa_store(&xa, 0, xa_mk_value(2), GFP_KERNEL), nullptr);
	KASSERT_TRUE(xa_is_node(xa.xa_head));
	KEXPECT_EQ(xa_to_node(xa.xa_head)->shift, 30);
	XA_STATE(xas, &xa, 0xffffffffUL);
	KEXPECT_EQ(xas_load(&xas), xa_mk_value(1));
	int levels = 0;
	for (struct xa_node *node = xas.xa_node; node; node = node->parent)
		levels++;
	KEXPECT_EQ(levels, 6);
	KEXPECT_EQ(xas.xa_offset, 63);
	KEXPECT_EQ(xa_load(&xa, 0xfffffffeUL), nullptr);
	KEXPECT_EQ(xa_erase(&xa, 0xffffffffUL), xa_mk_value(1));
	KEXPECT_EQ(xa.xa_head, xa_mk_value(2)); // shrunk back into the head
	// An entry over the whole index space: slot 0 of a shift-30 node and
	// three siblings.
	XA_STATE(all, &xa, 0);
	xas_set_order(&all, 0, 32);
	do {
		xas_lock(&all);
		xas_store(&all, xa_mk_value(3));
		xas_unlock(&all);
	} while (xas_nomem(&all, GFP_KERNEL));
	KASSERT_TRUE(xa_is_node(xa.xa_head));
	struct xa_node *top = xa_to_node(xa.xa_head);
	KEXPECT_EQ(top->shift, 30);
	KEXPECT_EQ(top->slots[3], xa_mk_sibling(0));
	KEXPECT_EQ(xa_load(&xa, 0x80000000UL), xa_mk_value(3));
	xa_destroy(&xa);
	rcu_barrier();
}

KTEST(xarray, store_range_over_the_index_space)
{
	DEFINE_XARRAY(xa);
	KEXPECT_EQ(xa_store_range(&xa, 0, 0xffffffffUL, xa_mk_value(1), GFP_KERNEL), nullptr);
	KASSERT_TRUE(xa_is_node(xa.xa_head));
	struct xa_node *top = xa_to_node(xa.xa_head);
	KEXPECT_EQ(top->shift, 30);
	KEXPECT_EQ(top->slots[0], xa_mk_value(1));
	for (unsigned int i = 1; i < 4; i++)
		KEXPECT_EQ(top->slots[i], xa_mk_sibling(0));
	KEXPECT_EQ(top->count, 4);
	KEXPECT_EQ(top->nr_values, 4);
	KEXPECT_EQ(xa_load(&xa, 0xffffffffUL), xa_mk_value(1));
	KEXPECT_EQ(xa_get_order(&xa, 12345), 32);
	xa_destroy(&xa);

	// The upper half fills slots 2 and 3 and nothing below 2^31.
	KEXPECT_EQ(xa_store_range(&xa, 0x80000000UL, 0xffffffffUL, xa_mk_value(2), GFP_KERNEL), nullptr);
	top = xa_to_node(xa.xa_head);
	KEXPECT_EQ(top->slots[2], xa_mk_value(2));
	KEXPECT_EQ(top->slots[3], xa_mk_sibling(2));
	KEXPECT_EQ(top->slots[1], nullptr);
	KEXPECT_EQ(xa_load(&xa, 0x7fffffffUL), nullptr);
	KEXPECT_EQ(xa_load(&xa, 0xc0000000UL), xa_mk_value(2));
	KEXPECT_EQ(xa_err(xa_store_range(&xa, 5, 4, xa_mk_value(3), GFP_KERNEL)), -EINVAL);
	xa_destroy(&xa);
	rcu_barrier();
}

KTEST(xarray, radix_tree_and_idr_at_the_top_index)
{
	RADIX_TREE(root, GFP_KERNEL);
	KEXPECT_EQ(radix_tree_insert(&root, 0xffffffffUL, xa_mk_value(1)), 0);
	KEXPECT_EQ(radix_tree_insert(&root, 7, xa_mk_value(2)), 0);
	KASSERT_TRUE(xa_is_node(root.xa_head));
	KEXPECT_EQ(xa_to_node(root.xa_head)->shift, 30);
	radix_tree_tag_set(&root, 0xffffffffUL, 2);
	void *results[4];
	KEXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 8, 4, 2), 1U);
	KEXPECT_EQ(results[0], xa_mk_value(1));
	KEXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 4), 2U);
	// The walk ends after the largest index instead of wrapping to 0.
	KEXPECT_EQ(radix_tree_gang_lookup(&root, results, 0xffffffffUL, 4), 1U);
	KEXPECT_EQ(radix_tree_delete(&root, 0xffffffffUL), xa_mk_value(1));
	KASSERT_TRUE(xa_is_node(root.xa_head)); // shrunk to the leaf of index 7
	KEXPECT_EQ(xa_to_node(root.xa_head)->shift, 0);
	KEXPECT_EQ(radix_tree_delete(&root, 7), xa_mk_value(2));
	KEXPECT_TRUE(radix_tree_empty(&root));
	KEXPECT_FALSE(radix_tree_tagged(&root, 2));

	// The largest ID needs every level; above it there is nothing.
	DEFINE_IDR(idr);
	KEXPECT_EQ(idr_alloc(&idr, xa_mk_value(3), INT_MAX, 0, GFP_KERNEL), INT_MAX);
	KEXPECT_EQ(xa_to_node(idr.idr_rt.xa_head)->shift, 30);
	KEXPECT_EQ(idr_alloc(&idr, xa_mk_value(4), INT_MAX, 0, GFP_KERNEL), -ENOSPC);
	KEXPECT_EQ(idr_alloc_cyclic(&idr, xa_mk_value(4), 0, 0, GFP_KERNEL), 0);
	KEXPECT_EQ(idr_find(&idr, INT_MAX), xa_mk_value(3));
	int id = 1;
	KEXPECT_EQ(idr_get_next(&idr, &id), xa_mk_value(3));
	KEXPECT_EQ(id, INT_MAX);
	idr_destroy(&idr);
	KEXPECT_TRUE(idr_is_empty(&idr));
	rcu_barrier();
}

// Marked walks that pause after every entry, over entries at the top of
// the 32-bit index space (the last slot of the deepest leaf, and the two
// top-level slots of the upper half): each entry once, then the end.
KTEST(xarray, paused_marked_walks_end_at_the_top)
{
	DEFINE_XARRAY(xa);
	for (unsigned long top : { 0xffffffffUL, 0x80000000UL }) {
		if (top == 0xffffffffUL)
			KASSERT_EQ(xa_store(&xa, top, xa_mk_value(1), GFP_KERNEL), nullptr);
		else
			KASSERT_EQ(xa_store_range(&xa, top, 0xffffffffUL, xa_mk_value(1), GFP_KERNEL), nullptr);
		KASSERT_EQ(xa_store(&xa, 9, xa_mk_value(2), GFP_KERNEL), nullptr);
		xa_set_mark(&xa, 9, XA_MARK_1);
		xa_set_mark(&xa, 0xffffffffUL, XA_MARK_1);
		XA_STATE(xas, &xa, 0);
		unsigned long seen[4];
		unsigned int n = 0;
		rcu_read_lock();
		for (void *entry = xas_find_marked(&xas, ULONG_MAX, XA_MARK_1); entry && n < 4;
		     entry = xas_find_marked(&xas, ULONG_MAX, XA_MARK_1)) {
			seen[n++] = xas.xa_index;
			xas_pause(&xas);
		}
		rcu_read_unlock();
		KASSERT_EQ(n, 2U);
		KEXPECT_EQ(seen[0], 9UL);
		KEXPECT_EQ(seen[1], top);
		// xa_for_each_marked leaves the upper-half entry after one visit.
		unsigned long index;
		void *entry;
		n = 0;
		xa_for_each_marked(&xa, index, entry, XA_MARK_1) {
			if (++n > 4)
				break;
		}
		KEXPECT_EQ(n, 2U);
		xa_destroy(&xa);
	}
	rcu_barrier();
}

// Pausing and stepping from the tail of a multi-index entry, and index 0
// of a zero-busy array, with this build's geometry.
KTEST(xarray, multi_index_tails_and_index_zero)
{
	DEFINE_XARRAY(xa);
	XA_STATE_ORDER(big, &xa, 8, 2); // [8, 11]
	do {
		xas_lock(&big);
		xas_store(&big, xa_mk_value(1));
		xas_unlock(&big);
	} while (xas_nomem(&big, GFP_KERNEL));
	KASSERT_EQ(xa_store(&xa, 12, xa_mk_value(2), GFP_KERNEL), nullptr);
	KASSERT_EQ(xa_store(&xa, 13, xa_mk_value(3), GFP_KERNEL), nullptr);
	XA_STATE(xas, &xa, 10);
	rcu_read_lock();
	KEXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_mk_value(1));
	xas_pause(&xas);
	KEXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_mk_value(2));
	KEXPECT_EQ(xas.xa_index, 12UL);
	xas_set(&xas, 11);
	KEXPECT_EQ(xas_load(&xas), xa_mk_value(1));
	KEXPECT_EQ(__xas_prev(&xas), xa_mk_value(1));
	KEXPECT_EQ(xas.xa_index, 10UL);
	xas_set(&xas, 11);
	xas_load(&xas);
	KEXPECT_EQ(__xas_next(&xas), xa_mk_value(2));
	rcu_read_unlock();
	xa_destroy(&xa);

	DEFINE_XARRAY_ALLOC1(ids);
	u32 id;
	KASSERT_EQ(xa_alloc(&ids, &id, xa_mk_value(1), xa_limit_32b, GFP_KERNEL), 0);
	KEXPECT_EQ(id, 1U);
	KEXPECT_EQ(xa_erase(&ids, 0), nullptr);
	KASSERT_EQ(xa_alloc(&ids, &id, xa_mk_value(2), xa_limit_32b, GFP_KERNEL), 0);
	KEXPECT_EQ(id, 2U);
	xa_destroy(&ids);
	rcu_barrier();
}

// Deleting during a walk of the last chunk of the 32-bit index space ends
// the walk there.
KTEST(xarray, radix_tree_walk_deleting_the_last_chunk)
{
	RADIX_TREE(root, GFP_KERNEL);
	KASSERT_EQ(radix_tree_insert(&root, 5, xa_mk_value(1)), 0);
	KASSERT_EQ(radix_tree_insert(&root, 0xffffffffUL, xa_mk_value(2)), 0);
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int n = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0xffffff00UL) {
		radix_tree_iter_delete(&root, &iter, slot);
		if (++n > 3)
			break;
	}
	KEXPECT_EQ(n, 1U);
	KEXPECT_EQ(radix_tree_lookup(&root, 5), xa_mk_value(1));
	KEXPECT_EQ(radix_tree_delete(&root, 5), xa_mk_value(1));
	KEXPECT_TRUE(radix_tree_empty(&root));
	rcu_barrier();
}

KTEST(xarray, maple_lookup_of_full_leaf)
{
	alignas(256) static struct maple_node leaf;
	struct maple_tree mt;
	mt_init(&mt);
	memset(&leaf, 0, sizeof(leaf));
	for (unsigned long k = 0; k < 31; k++) {
		leaf.mr64.pivot[k] = k * 0x100 + 0xff;
		leaf.mr64.slot[k] = xa_mk_value(k);
	}
	leaf.mr64.slot[31] = xa_mk_value(31); // no pivot: ends at the node maximum
	leaf.parent = ma_parent_ptr((void *)((unsigned long)&mt | MAPLE_PARENT_ROOT));
	mt.ma_root = mte_mk_root(mt_mk_node(&leaf, maple_leaf_64));
	KEXPECT_EQ(ma_data_end(&leaf, maple_leaf_64, leaf.mr64.pivot, 0xffffffffUL), 31);
	KEXPECT_EQ(mtree_load(&mt, 0xffffffffUL), xa_mk_value(31));
	KEXPECT_EQ(mtree_load(&mt, 0x1eff), xa_mk_value(30));
	KEXPECT_EQ(mtree_load(&mt, 0x1f00), xa_mk_value(31));
	MA_STATE(mas, &mt, 0x1f00, 0x1f00);
	rcu_read_lock();
	KEXPECT_EQ(mas_walk(&mas), xa_mk_value(31));
	rcu_read_unlock();
	KEXPECT_EQ(mas.index, 0x1f00UL);
	KEXPECT_EQ(mas.last, 0xffffffffUL);
}

KTEST(xarray, iterator_copies_with_32bit_sizes)
{
	char a[6], b[10];
	struct kvec kv[] = { { a, 6 }, { b, 10 } };
	const char src[] = "0123456789abcdef";
	struct iov_iter it;
	iov_iter_kvec(&it, READ, kv, 2, 16);
	KEXPECT_EQ(_copy_to_iter(src, 16, &it), 16U);
	KEXPECT_EQ(memcmp(a, src, 6), 0);
	KEXPECT_EQ(memcmp(b, src + 6, 10), 0);
	iov_iter_revert(&it, 12);
	KEXPECT_EQ(it.kvec, &kv[0]);
	KEXPECT_EQ(it.iov_offset, 4U);

	struct page *page = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, 1);
	KASSERT_TRUE(page != nullptr);
	struct bio_vec bv = { page, 100, 4090 }; // across the two pages
	iov_iter_bvec(&it, READ, &bv, 1, 100);
	char buf[100];
	for (int k = 0; k < 100; k++)
		buf[k] = (char)k;
	KEXPECT_EQ(_copy_to_iter(buf, 100, &it), 100U);
	KEXPECT_EQ(memcmp((char *)page_address(page) + 4090, buf, 100), 0);
	KEXPECT_EQ(iov_iter_npages(&it, 10), 0);
	iov_iter_revert(&it, 100);
	KEXPECT_EQ(iov_iter_npages(&it, 10), 2);
	put_page(page);
}

} // namespace
