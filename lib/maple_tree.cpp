/*
 * The maple tree: node geometry, encodings, the cursor and the read walks.
 *
 * Nodes do not store their bounds: a node covers the range of the parent
 * slot that points to it, and the root covers every index. Readers check
 * after each node read that the node is not retired (its parent points to
 * itself) and restart from the root if it is, so they see either the old
 * or the new version of every range.
 */
#include "maple_tree_internal.h"
#include <telvo/atomic.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/slab.h>
#include <telvo/string.h>

extern "C" {
// Indexed by enum maple_type: dense, leaf_64, range_64, arange_64.
const unsigned char mt_slots[] = {
	MAPLE_NODE_SLOTS,
	MAPLE_RANGE64_SLOTS,
	MAPLE_RANGE64_SLOTS,
	MAPLE_ARANGE64_SLOTS,
};
const unsigned char mt_pivots[] = {
	0,
	MAPLE_RANGE64_SLOTS - 1,
	MAPLE_RANGE64_SLOTS - 1,
	MAPLE_ARANGE64_SLOTS - 1,
};
const unsigned char mt_min_slots[] = {
	MAPLE_NODE_SLOTS / 2,
	(MAPLE_RANGE64_SLOTS / 2) - 2,
	(MAPLE_RANGE64_SLOTS / 2) - 2,
	(MAPLE_ARANGE64_SLOTS / 2) - 1,
};
}

namespace {

// TODO: the "maple_tree" trace events (ma_read, ma_op, ma_write) once the
// tracing core exists.
inline void trace_ma_read(const char *fn, const struct ma_state *mas) {}

inline void *mt_slot(const struct maple_tree *mt, void __rcu **slots, unsigned char offset)
{
	return rcu_dereference_raw(slots[offset]);
}

inline void *mas_root(const struct ma_state *mas) { return rcu_dereference_raw(mas->tree->ma_root); }

inline struct maple_metadata *ma_meta(struct maple_node *mn, enum maple_type type)
{
	return type == maple_arange_64 ? &mn->ma64.meta : &mn->mr64.meta;
}

// Upper bound of the slot at offset: its pivot, or the node maximum for a
// slot beyond the pivot array or past the end of the data.
inline unsigned long mas_safe_pivot(const struct ma_state *mas, unsigned long *pivots, unsigned char offset,
				    enum maple_type type)
{
	if (offset >= mt_pivots[type])
		return mas->max;
	return pivots[offset];
}

} // namespace

extern "C" unsigned long *ma_pivots(struct maple_node *node, enum maple_type type)
{
	switch (type) {
	case maple_arange_64:
		return node->ma64.pivot;
	case maple_range_64:
	case maple_leaf_64:
		return node->mr64.pivot;
	case maple_dense:
		return nullptr;
	}
	return nullptr;
}

extern "C" void __rcu **ma_slots(struct maple_node *node, enum maple_type type)
{
	switch (type) {
	case maple_arange_64:
		return node->ma64.slot;
	case maple_range_64:
	case maple_leaf_64:
		return node->mr64.slot;
	case maple_dense:
		return node->slot;
	}
	return nullptr;
}

extern "C" unsigned char ma_meta_end(struct maple_node *node, enum maple_type type)
{
	return ma_meta(node, type)->end;
}

extern "C" void ma_set_meta(struct maple_node *node, enum maple_type type, unsigned char offset, unsigned char end)
{
	struct maple_metadata *meta = ma_meta(node, type);

	meta->gap = offset;
	meta->end = end;
}

// The metadata of a rebuilt leaf whose last used offset is end.
extern "C" void mas_leaf_set_meta(struct ma_state *mas, struct maple_node *node, enum maple_type type,
				  unsigned char end)
{
	if (end >= mt_slots[type] - 1)
		return;
	unsigned long *pivots = ma_pivots(node, type);
	// A last pivot below the maximum: the range up to it follows in the next slot.
	if (pivots[end] && pivots[end] < mas->max)
		end++;
	if (end < mt_slots[type] - 1)
		ma_set_meta(node, type, 0, end);
}

/*
 * The last used slot of a node, from its type, pivots and maximum. A zero
 * pivot at offset > 0 ends the data; a full node's last slot has no pivot.
 */
extern "C" unsigned char ma_data_end(struct maple_node *node, enum maple_type type, unsigned long *pivots,
				     unsigned long max)
{
	if (type == maple_arange_64)
		return ma_meta_end(node, type);
	if (!pivots) // dense: every slot is one index
		return mt_slots[maple_dense] - 1;

	unsigned char offset = mt_pivots[type] - 1;
	if (likely(!pivots[offset]))
		return ma_meta_end(node, type);
	if (likely(pivots[offset] == max))
		return offset;
	return mt_pivots[type];
}

extern "C" unsigned char mas_data_end(struct ma_state *mas)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);

	if (type == maple_arange_64)
		return ma_meta_end(node, type);
	if (type == maple_dense) {
		unsigned long span = mas->max - mas->min;
		return span < MAPLE_NODE_SLOTS ? span : MAPLE_NODE_SLOTS - 1;
	}
	unsigned long *pivots = ma_pivots(node, type);
	if (unlikely(ma_dead_node(node)))
		return 0;
	unsigned char offset = mt_pivots[type] - 1;
	if (likely(!pivots[offset]))
		return ma_meta_end(node, type);
	if (likely(pivots[offset] == mas->max))
		return offset;
	return mt_pivots[type];
}

/* Parent pointers. */

extern "C" unsigned int mte_parent_slot(const struct maple_enode *enode)
{
	unsigned long val = (unsigned long)mte_to_node(enode)->parent;

	if (val & MAPLE_PARENT_ROOT)
		return 0;
	// Bit 1 clear would be the narrow node kind, never built here.
	if (val & 2)
		return (val & MAPLE_PARENT_SLOT_MASK) >> MAPLE_PARENT_SLOT_SHIFT;
	return (val & 0xFCUL) >> MAPLE_PARENT_16B_SLOT_SHIFT;
}

extern "C" enum maple_type mas_parent_enum(struct ma_state *mas, struct maple_enode *enode)
{
	unsigned long p_type = (unsigned long)mte_to_node(enode)->parent;

	if (p_type & MAPLE_PARENT_ROOT)
		return maple_dense; // the caller checks for the root first
	p_type &= MAPLE_NODE_MASK;
	p_type &= ~(MAPLE_PARENT_ROOT | MAPLE_PARENT_SLOT_MASK);
	if (p_type == MAPLE_PARENT_RANGE64)
		return mt_is_alloc(mas->tree) ? maple_arange_64 : maple_range_64;
	return maple_dense;
}

extern "C" void mte_set_parent(struct maple_enode *enode, const struct maple_enode *parent, unsigned char slot)
{
	unsigned long val = (unsigned long)parent;
	enum maple_type type = mte_node_type(parent);

	BUG_ON(type == maple_dense || type == maple_leaf_64);
	val &= ~MAPLE_NODE_MASK;
	val |= ((unsigned long)slot << MAPLE_PARENT_SLOT_SHIFT) | MAPLE_PARENT_RANGE64;
	WRITE_ONCE(mte_to_node(enode)->parent, ma_parent_ptr((void *)val));
}

/* Walks. */

extern "C" struct maple_enode *mas_start(struct ma_state *mas)
{
	if (likely(mas_is_start(mas))) {
		mas->min = 0;
		mas->max = ULONG_MAX;
	retry:
		mas->depth = 0;
		void *root = mas_root(mas);
		if (likely(xa_is_node(root))) {
			mas->depth = 1;
			mas->node = mte_safe_root(root);
			mas->offset = 0;
			if (mte_dead_node(mas->node))
				goto retry;
			return nullptr;
		}
		if (unlikely(!root)) {
			mas->node = MAS_NONE;
			mas->offset = MAPLE_NODE_SLOTS;
			return nullptr;
		}
		// A single entry at index 0, kept in the root itself.
		mas->node = MAS_ROOT;
		mas->offset = MAPLE_NODE_SLOTS;
		if (mas->index > 0)
			return nullptr;
		return (struct maple_enode *)root;
	}
	return nullptr;
}

// Descends from the cursor's node to the leaf entry of mas->index; NULL with
// the cursor back at start when a retired node was met.
extern "C" void *mtree_lookup_walk(struct ma_state *mas)
{
	struct maple_enode *next = mas->node;
	unsigned long min = 0, max = ULONG_MAX;
	enum maple_type type;

	do {
		struct maple_node *node = mte_to_node(next);
		unsigned char offset = 0;

		type = mte_node_type(next);
		unsigned long *pivots = ma_pivots(node, type);
		if (type == maple_dense) {
			offset = mas->index - min;
			if (offset >= MAPLE_NODE_SLOTS)
				offset = MAPLE_NODE_SLOTS - 1;
		} else {
			unsigned char end = ma_data_end(node, type, pivots, max);
			if (unlikely(ma_dead_node(node)))
				goto dead_node;
			do {
				if (pivots[offset] >= mas->index) {
					max = pivots[offset];
					break;
				}
			} while (++offset < end);
			if (offset)
				min = pivots[offset - 1] + 1;
		}

		next = (struct maple_enode *)mt_slot(mas->tree, ma_slots(node, type), offset);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;
	} while (!ma_is_leaf(type));

	return next;

dead_node:
	mas_reset(mas);
	return nullptr;
}

/*
 * As the lookup, keeping the bounds of the slot chosen at each level; at the
 * leaf the cursor gets the range found (index, last), the leaf's bounds
 * (min, max), the leaf and the offset.
 */
extern "C" void *mtree_range_walk(struct ma_state *mas)
{
	struct maple_enode *next = mas->node, *last = next;
	unsigned long min = mas->min, max = mas->max;
	unsigned long prev_min = min, prev_max = max;
	unsigned char offset = 0;
	enum maple_type type;

	do {
		struct maple_node *node = mte_to_node(next);

		offset = 0;
		last = next;
		type = mte_node_type(next);
		prev_min = min;
		prev_max = max;
		unsigned long *pivots = ma_pivots(node, type);
		if (type == maple_dense) {
			offset = mas->index - min;
			if (offset >= MAPLE_NODE_SLOTS)
				offset = MAPLE_NODE_SLOTS - 1;
			min = max = min + offset;
		} else {
			unsigned char end = ma_data_end(node, type, pivots, max);
			if (unlikely(ma_dead_node(node)))
				goto dead_node;
			while (offset < end && pivots[offset] < mas->index)
				offset++;
			if (offset)
				min = pivots[offset - 1] + 1;
			// The last used slot, or one past the pivots, ends at the node maximum.
			if (offset < mt_pivots[type] && pivots[offset] >= mas->index)
				max = pivots[offset];
		}

		next = (struct maple_enode *)mt_slot(mas->tree, ma_slots(node, type), offset);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;
	} while (!ma_is_leaf(type));

	mas->offset = offset;
	mas->index = min;
	mas->last = max;
	mas->min = prev_min;
	mas->max = prev_max;
	mas->node = last;
	return next;

dead_node:
	mas_reset(mas);
	return nullptr;
}

extern "C" void *mtree_load(struct maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	trace_ma_read(__func__, &mas);
	{
		Guard<RcuRead> rcu;
		do {
			entry = mas_start(&mas);
			if (unlikely(mas_is_none(&mas)))
				break;
			if (unlikely(mas_is_ptr(&mas))) {
				if (index)
					entry = nullptr;
				break;
			}
			entry = mtree_lookup_walk(&mas);
		} while (!entry && unlikely(mas_is_start(&mas)));
	}
	if (xa_is_zero(entry))
		return nullptr;
	return entry;
}

extern "C" void *mas_walk(struct ma_state *mas)
{
	void *entry;

	// Only a node whose range holds the index can be walked from.
	if (mas_is_paused(mas) || mas_is_err(mas) || mas_is_ptr(mas) || mas_is_none(mas) ||
	    (!mas_is_start(mas) && (mas->index < mas->min || mas->index > mas->max)))
		mas_reset(mas);

	do {
		entry = mas_start(mas);
		if (mas_is_none(mas) || mas_is_ptr(mas))
			break;
		entry = mtree_range_walk(mas);
	} while (mas_is_start(mas));

	if (mas_is_ptr(mas)) {
		if (!mas->index) {
			mas->last = 0;
		} else {
			mas->index = 1;
			mas->last = ULONG_MAX;
		}
		return entry;
	}
	if (mas_is_none(mas)) {
		mas->index = 0;
		mas->last = ULONG_MAX;
	}
	return entry;
}

extern "C" void mas_pause(struct ma_state *mas) { mas->node = MAS_PAUSE; }

extern "C" void mas_descend(struct ma_state *mas)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);

	if (mas->offset && pivots)
		mas->min = pivots[mas->offset - 1] + 1;
	if (pivots)
		mas->max = mas_safe_pivot(mas, pivots, mas->offset, type);
	mas->node = (struct maple_enode *)mt_slot(mas->tree, ma_slots(node, type), mas->offset);
}

/*
 * Moves to the parent and rebuilds its bounds from the ancestors' pivots.
 * 1: a retired node was met (the caller restarts), else 0.
 */
extern "C" int mas_ascend(struct ma_state *mas)
{
	struct maple_node *a_node = mas_mn(mas);

	if (ma_is_root(a_node)) {
		mas->offset = 0;
		return 0;
	}

	struct maple_node *p_node = mte_parent(mas->node);
	if (unlikely(a_node == p_node))
		return 1;

	enum maple_type a_type = mas_parent_enum(mas, mas->node);
	mas->offset = mte_parent_slot(mas->node);
	struct maple_enode *a_enode = mt_mk_node(p_node, a_type);

	// The parent may have changed while we read it.
	if (p_node != mte_parent(mas->node))
		return 1;

	mas->node = a_enode;
	if (mte_is_root(a_enode)) {
		mas->max = ULONG_MAX;
		mas->min = 0;
		return 0;
	}

	// A child starting at 0 (ending at the top) has a parent that does too.
	bool set_min = !mas->min, set_max = mas->max == ULONG_MAX;
	unsigned long min = 0, max = ULONG_MAX;
	do {
		struct maple_enode *p_enode = a_enode;
		a_type = mas_parent_enum(mas, p_enode);
		a_node = mte_parent(p_enode);
		unsigned char a_slot = mte_parent_slot(p_enode);
		a_enode = mt_mk_node(a_node, a_type);
		unsigned long *pivots = ma_pivots(a_node, a_type);

		if (unlikely(ma_dead_node(a_node)))
			return 1;
		if (!set_min && a_slot) {
			set_min = true;
			min = pivots[a_slot - 1] + 1;
		}
		if (!set_max && a_slot < mt_pivots[a_type]) {
			set_max = true;
			max = pivots[a_slot];
		}
		if (unlikely(ma_dead_node(a_node)))
			return 1;
		if (unlikely(ma_is_root(a_node)))
			break;
	} while (!set_min || !set_max);

	mas->max = max;
	mas->min = min;
	return 0;
}

extern "C" bool mas_prev_sibling(struct ma_state *mas)
{
	if (mte_is_root(mas->node))
		return false;
	unsigned int p_slot = mte_parent_slot(mas->node);
	if (!p_slot)
		return false;
	if (mas_ascend(mas))
		return false;
	mas->offset = p_slot - 1;
	mas_descend(mas);
	return true;
}

extern "C" bool mas_next_sibling(struct ma_state *mas)
{
	if (mte_is_root(mas->node))
		return false;

	struct ma_state parent = *mas;
	if (mas_ascend(&parent))
		return false;
	parent.offset = mte_parent_slot(mas->node) + 1;
	if (parent.offset > mas_data_end(&parent))
		return false;
	*mas = parent;
	mas_descend(mas);
	return true;
}

/*
 * Writing.
 *
 * Every change that can need nodes obtains them first (into the cursor's
 * spare list) and changes nothing when it cannot; then it publishes with
 * ordered pointer stores. Outside RCU mode a leaf is rewritten in place; in
 * RCU mode only single-word stores touch a node a reader may see, and all
 * other changes build new nodes, retire the old ones and free them after a
 * grace period.
 */

extern "C" {
struct kmem_cache *maple_node_cache;
}

namespace {

// TODO: the "maple_tree" trace events once the tracing core exists.
inline void trace_ma_write(const char *fn, const struct ma_state *mas, unsigned long piv, void *val) {}
inline void trace_ma_op(const char *fn, const struct ma_state *mas) {}

inline bool mas_is_leaf_root(const struct ma_state *mas) { return mte_is_root(mas->node); }
inline bool mas_is_root_limits(const struct ma_state *mas) { return !mas->min && mas->max == ULONG_MAX; }
inline enum maple_type mt_internal_type(const struct maple_tree *mt)
{
	return mt_is_alloc(mt) ? maple_arange_64 : maple_range_64;
}
inline unsigned long *ma_gaps(struct maple_node *node, enum maple_type type)
{
	return type == maple_arange_64 ? node->ma64.gap : nullptr;
}

/* Node memory. */

inline struct maple_node *mt_alloc_one(gfp_t gfp)
{
	return static_cast<struct maple_node *>(kmem_cache_alloc(maple_node_cache, gfp));
}

// All or nothing, as the bulk interface of the slab allocator.
// TODO: a real bulk call once the slab allocator has one.
size_t mt_alloc_bulk(gfp_t gfp, size_t size, void **nodes)
{
	for (size_t i = 0; i < size; i++) {
		nodes[i] = mt_alloc_one(gfp);
		if (!nodes[i]) {
			while (i--) {
				kmem_cache_free(maple_node_cache, nodes[i]);
				nodes[i] = nullptr;
			}
			return 0;
		}
	}
	return size;
}

inline void mt_free_one(struct maple_node *node) { kmem_cache_free(maple_node_cache, node); }

void mt_free_rcu(struct callback_head *head)
{
	mt_free_one(container_of(head, struct maple_node, rcu));
}

void ma_free_rcu(struct maple_node *node)
{
	WARN_ON(node->parent != ma_parent_ptr(node));
	call_rcu(&node->rcu, mt_free_rcu);
}

/* The cursor's spare nodes. */

inline bool mas_has_list(const struct ma_state *mas)
{
	return mas->alloc && !((unsigned long)mas->alloc & 1);
}

unsigned long mas_alloc_req(const struct ma_state *mas)
{
	if ((unsigned long)mas->alloc & 1)
		return (unsigned long)mas->alloc >> 1;
	if (mas->alloc)
		return mas->alloc->request_count;
	return 0;
}

void mas_set_alloc_req(struct ma_state *mas, unsigned long count)
{
	if (!mas_has_list(mas)) {
		mas->alloc = count ? (struct maple_alloc *)((count << 1) | 1) : nullptr;
		return;
	}
	mas->alloc->request_count = count;
}

inline void mas_alloc_init(struct maple_alloc *a)
{
	a->total = 1;
	a->node_count = 0;
	a->request_count = 0;
}

void mas_alloc_nodes(struct ma_state *mas, gfp_t gfp)
{
	unsigned long requested = mas_alloc_req(mas);

	if (!requested)
		return;
	mas_set_alloc_req(mas, 0);
	// A preallocating caller that runs dry misjudged its needs; one that
	// is merely short still gets the rest, or the change would start
	// without all its nodes.
	WARN_ON((mas->mas_flags & MA_STATE_PREALLOC) && !mas_allocated(mas));

	while (requested) {
		struct maple_alloc *head = mas_has_list(mas) ? mas->alloc : nullptr;

		if (!head || head->node_count == MAPLE_ALLOC_SLOTS) {
			auto *node = reinterpret_cast<struct maple_alloc *>(mt_alloc_one(gfp));
			if (!node)
				goto nomem;
			mas_alloc_init(node);
			if (head) {
				node->slot[0] = head;
				node->node_count = 1;
				node->total += head->total;
			}
			mas->alloc = node;
			requested--;
			continue;
		}
		size_t count = min((unsigned long)(MAPLE_ALLOC_SLOTS - head->node_count), requested);
		void **slots = reinterpret_cast<void **>(&head->slot[head->node_count]);
		if (!mt_alloc_bulk(gfp, count, slots))
			goto nomem;
		for (size_t i = 0; i < count; i++)
			mas_alloc_init(head->slot[head->node_count + i]);
		head->node_count += count;
		head->total += count;
		requested -= count;
	}
	return;

nomem:
	mas_set_alloc_req(mas, requested);
	mas_set_err(mas, -ENOMEM);
}

void mas_node_count_gfp(struct ma_state *mas, int count, gfp_t gfp)
{
	unsigned long allocated = mas_allocated(mas);

	if (allocated < (unsigned long)count) {
		mas_set_alloc_req(mas, count - allocated);
		mas_alloc_nodes(mas, gfp);
	}
}

// The nodes the final rebalance of a bulk load takes.
constexpr int MAS_BULK_REBALANCE_NODES = 3;

// The nodes one structural change can need, obtained before it changes
// anything. During a bulk load the final rebalance's nodes stay in hand
// too, so that ending the load, even after a failed store, needs no
// allocation.
inline void mas_node_count(struct ma_state *mas, int count)
{
	if (mas->mas_flags & MA_STATE_BULK)
		count += MAS_BULK_REBALANCE_NODES;
	mas_node_count_gfp(mas, count, GFP_NOWAIT | __GFP_NOWARN);
}

struct maple_node *mas_pop_node(struct ma_state *mas)
{
	unsigned long total = mas_allocated(mas);
	unsigned long req = mas_alloc_req(mas);
	struct maple_alloc *head = mas->alloc;
	struct maple_node *node;

	if (WARN_ON(!total))
		return nullptr;
	if (total == 1) {
		mas->alloc = nullptr;
		node = reinterpret_cast<struct maple_node *>(head);
	} else if (head->node_count == 1) {
		mas->alloc = head->slot[0];
		mas->alloc->total = total - 1;
		node = reinterpret_cast<struct maple_node *>(head);
	} else {
		node = reinterpret_cast<struct maple_node *>(head->slot[--head->node_count]);
		head->slot[head->node_count] = nullptr;
		head->total--;
	}
	if (req)
		mas_set_alloc_req(mas, req + 1);
	else if (mas_has_list(mas))
		mas->alloc->request_count = 0;
	memset(node, 0, sizeof(*node));
	return node;
}

// Takes back a node freed outside RCU mode for reuse in the same operation.
void mas_push_node(struct ma_state *mas, struct maple_node *used)
{
	auto *reuse = reinterpret_cast<struct maple_alloc *>(used);
	struct maple_alloc *head = mas_has_list(mas) ? mas->alloc : nullptr;
	unsigned long req = mas_alloc_req(mas);

	mas_alloc_init(reuse);
	if (head && head->node_count < MAPLE_ALLOC_SLOTS) {
		head->slot[head->node_count++] = reuse;
		head->total++;
	} else {
		if (head) {
			reuse->slot[0] = head;
			reuse->node_count = 1;
			reuse->total += head->total;
		}
		mas->alloc = reuse;
	}
	if (req > 1)
		req--;
	mas_set_alloc_req(mas, req);
}

/* Retiring and freeing nodes. */

void mat_add(struct ma_topiary *mat, struct maple_enode *dead)
{
	mte_set_node_dead(dead);
	reinterpret_cast<struct maple_topiary *>(mte_to_node(dead))->next = nullptr;
	if (!mat->head)
		mat->head = dead;
	else
		reinterpret_cast<struct maple_topiary *>(mte_to_node(mat->tail))->next = dead;
	mat->tail = dead;
}

// After publication: deferred free in RCU mode, else back to the spares.
void mas_mat_free(struct ma_state *mas, struct ma_topiary *mat)
{
	bool rcu = mt_in_rcu(mas->tree);
	struct maple_enode *next = mat->head;

	while (next) {
		struct maple_node *node = mte_to_node(next);
		next = reinterpret_cast<struct maple_topiary *>(node)->next;
		if (rcu)
			ma_free_rcu(node);
		else
			mas_push_node(mas, node);
	}
	mat->head = mat->tail = nullptr;
}

// A leaf or internal node's last used slot, knowing its maximum.
inline unsigned char mt_node_end(struct maple_enode *enode, unsigned long max)
{
	enum maple_type type = mte_node_type(enode);
	struct maple_node *node = mte_to_node(enode);
	return ma_data_end(node, type, ma_pivots(node, type), max);
}

/*
 * Frees (or, in RCU mode, retires and frees after a grace period) every
 * node below and including enode. Iterative, children before parents.
 */
void mt_destroy_walk(struct maple_enode *enode, bool rcu)
{
	struct frame {
		struct maple_enode *node;
		unsigned long max;
		unsigned char offset;
		unsigned char end;
	} stack[MAPLE_HEIGHT_MAX + 1];
	int depth = 0;

	stack[0] = { enode, ULONG_MAX, 0, mt_node_end(enode, ULONG_MAX) };
	while (depth >= 0) {
		struct frame *f = &stack[depth];
		enum maple_type type = mte_node_type(f->node);
		struct maple_node *node = mte_to_node(f->node);

		if (ma_is_leaf(type) || f->offset > f->end) {
			if (rcu) {
				mte_set_node_dead(f->node);
				ma_free_rcu(node);
			} else {
				mt_free_one(node);
			}
			if (--depth >= 0)
				stack[depth].offset++;
			continue;
		}
		unsigned long *pivots = ma_pivots(node, type);
		unsigned long cmax = f->offset < f->end ? pivots[f->offset] : f->max;
		auto *child = static_cast<struct maple_enode *>(ma_slots(node, type)[f->offset]);
		BUG_ON(depth + 1 > MAPLE_HEIGHT_MAX);
		stack[++depth] = { child, cmax, 0, mt_node_end(child, cmax) };
	}
}

/* Gaps. */

unsigned long ma_max_gap_of(struct maple_node *node, enum maple_type type)
{
	unsigned char off = ma_meta(node, type)->gap;
	if (off == MAPLE_ARANGE64_META_MAX)
		return 0;
	return node->ma64.gap[off];
}

// The largest gap of an internal node and its offset (ties: the higher).
unsigned char ma_scan_gaps(const unsigned long *gaps, unsigned char end, unsigned long *max_gap)
{
	unsigned char off = 0;
	*max_gap = 0;
	for (unsigned char i = 0; i <= end; i++) {
		if (gaps[i] >= *max_gap) {
			*max_gap = gaps[i];
			off = i;
		}
	}
	return off;
}

// The largest NULL range of a leaf with bounds [min, max].
unsigned long ma_leaf_max_gap(struct maple_node *node, enum maple_type type, unsigned long min, unsigned long max)
{
	void __rcu **slots = ma_slots(node, type);
	unsigned long max_gap = 0;

	if (type == maple_dense) {
		unsigned long run = 0;
		for (unsigned int i = 0; i < MAPLE_NODE_SLOTS; i++) {
			run = slots[i] ? 0 : run + 1;
			max_gap = ::max(max_gap, run);
		}
		return max_gap;
	}
	unsigned long *pivots = ma_pivots(node, type);
	unsigned char end = ma_data_end(node, type, pivots, max);
	unsigned long lo = min;
	for (unsigned char i = 0; i <= end; i++) {
		unsigned long hi = i < end ? pivots[i] : max;
		if (!slots[i]) {
			// The whole index space does not fit: cap at the largest value.
			unsigned long gap = hi - lo == ULONG_MAX ? ULONG_MAX : hi - lo + 1;
			max_gap = ::max(max_gap, gap);
		}
		lo = hi + 1;
	}
	return max_gap;
}

/* Big nodes. */

// Appends node entries [start, end] (end <= the node's last used slot).
void mab_append(struct maple_big_node *bn, bool *empty, struct maple_enode *enode, unsigned long max,
		unsigned char start, unsigned char end)
{
	enum maple_type type = mte_node_type(enode);
	struct maple_node *node = mte_to_node(enode);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	unsigned char data_end = ma_data_end(node, type, pivots, max);
	unsigned int b = *empty ? 0 : bn->b_end + 1;

	for (unsigned int i = start; i <= end; i++, b++) {
		BUG_ON(b >= MAPLE_BIG_NODE_SLOTS);
		bn->slot[b] = rcu_dereference_raw(slots[i]);
		bn->pivot[b] = i < data_end ? pivots[i] : max;
		bn->gap[b] = gaps ? gaps[i] : 0;
	}
	if (b) {
		bn->b_end = b - 1;
		*empty = false;
	}
}

// Puts a left neighbour's slots 0..end in front of the big node's contents.
void mab_prepend(struct maple_big_node *bn, struct maple_enode *enode, unsigned long max, unsigned char end)
{
	unsigned char count = end + 1;
	for (int i = bn->b_end; i >= 0; i--) {
		bn->slot[i + count] = bn->slot[i];
		bn->pivot[i + count] = bn->pivot[i];
		bn->gap[i + count] = bn->gap[i];
	}
	unsigned char b_end = bn->b_end + count;
	bool empty = true;
	mab_append(bn, &empty, enode, max, 0, end);
	bn->b_end = b_end;
}

void mab_push(struct maple_big_node *bn, bool *empty, void *entry, unsigned long pivot, unsigned long gap)
{
	unsigned int b = *empty ? 0 : bn->b_end + 1;

	BUG_ON(b >= MAPLE_BIG_NODE_SLOTS);
	bn->slot[b] = entry;
	bn->pivot[b] = pivot;
	bn->gap[b] = gap;
	bn->b_end = b;
	*empty = false;
}

/*
 * Fills a new node from big-node entries [start, end]; the node covers
 * [min, max]. Internal nodes adopt their children. Returns the node's gap.
 */
unsigned long mab_to_node(struct maple_tree *mt, const struct maple_big_node *bn, unsigned char start,
			  unsigned char end, struct maple_enode *enode, unsigned long min, unsigned long max)
{
	enum maple_type type = mte_node_type(enode);
	struct maple_node *node = mte_to_node(enode);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned char count = end - start + 1;

	BUG_ON(count > mt_slots[type]);
	for (unsigned char i = 0; i < count; i++) {
		if (i < mt_pivots[type])
			pivots[i] = bn->pivot[start + i];
		RCU_INIT_POINTER(slots[i], bn->slot[start + i]);
	}
	WARN_ON(bn->pivot[end] != max);
	if (ma_is_leaf(type)) {
		if (count < mt_slots[type])
			ma_set_meta(node, type, 0, count - 1);
		return mt_is_alloc(mt) ? ma_leaf_max_gap(node, type, min, max) : 0;
	}
	for (unsigned char i = 0; i < count; i++)
		mte_set_parent(static_cast<struct maple_enode *>(bn->slot[start + i]), enode, i);
	if (type != maple_arange_64) {
		if (count < mt_slots[type])
			ma_set_meta(node, type, 0, count - 1);
		return 0;
	}
	unsigned long max_gap;
	for (unsigned char i = 0; i < count; i++)
		node->ma64.gap[i] = bn->gap[start + i];
	unsigned char off = ma_scan_gaps(node->ma64.gap, count - 1, &max_gap);
	ma_set_meta(node, type, off, count - 1);
	return max_gap;
}

/*
 * Where to split a big node that does not fit one node: avoid ending a
 * node on a NULL, and cut in three when two would not hold it.
 */
unsigned char mab_no_null_split(const struct maple_big_node *bn, unsigned char split, unsigned char slot_count)
{
	if (!bn->slot[split]) {
		if (split < slot_count - 1 && bn->b_end - split > mt_min_slots[bn->type])
			split++;
		else
			split--;
	}
	return split;
}

unsigned char mab_calc_split(struct ma_state *mas, const struct maple_big_node *bn, unsigned char *mid_split)
{
	unsigned char b_end = bn->b_end;
	unsigned char slot_count = mt_slots[bn->type];
	unsigned char min = mt_min_slots[bn->type];
	unsigned char split = b_end / 2;

	*mid_split = 0;
	// Ascending bulk loads never come back to the left node: pack it, and
	// leave the right one just full enough; the last leaf is evened out
	// when the load ends.
	if ((mas->mas_flags & MA_STATE_BULK) && b_end - min - 1 < slot_count) {
		if (!ma_is_leaf(bn->type))
			return b_end - min - 1;
		split = b_end - min;
		mas->mas_flags |= MA_STATE_REBALANCE;
		if (!bn->slot[split])
			split--;
		return split;
	}
	if (b_end >= 2 * slot_count || (!bn->slot[split] && b_end >= 2 * slot_count - 1)) {
		split = b_end / 3;
		*mid_split = split * 2;
		*mid_split = mab_no_null_split(bn, *mid_split, slot_count);
	}
	return mab_no_null_split(bn, split, slot_count);
}

/*
 * The next (or previous) node at the same level, possibly under another
 * parent. Called under the write lock on nodes still in the tree.
 */
bool mas_next_node_level(struct ma_state *mas)
{
	struct ma_state p = *mas;
	int up = 0;

	do {
		if (mte_is_root(p.node))
			return false;
		if (mas_ascend(&p))
			return false;
		up++;
	} while (p.offset >= mas_data_end(&p));
	p.offset++;
	mas_descend(&p);
	while (--up) {
		p.offset = 0;
		mas_descend(&p);
	}
	*mas = p;
	return true;
}

bool mas_prev_node_level(struct ma_state *mas)
{
	struct ma_state p = *mas;
	int up = 0;

	do {
		if (mte_is_root(p.node))
			return false;
		if (mas_ascend(&p))
			return false;
		up++;
	} while (!p.offset);
	p.offset--;
	mas_descend(&p);
	while (--up) {
		p.offset = mas_data_end(&p);
		mas_descend(&p);
	}
	*mas = p;
	return true;
}

// Pulls the neighbour of a deficient level into the big node.
void mast_spanning_rebalance(struct ma_state *l, struct ma_state *r, struct maple_big_node *bn)
{
	bool empty = false;

	if (r->max != ULONG_MAX) {
		struct ma_state next = *r;
		if (mas_next_node_level(&next)) {
			mab_append(bn, &empty, next.node, next.max, 0, mas_data_end(&next));
			*r = next;
			return;
		}
	}
	struct ma_state prev = *l;
	if (!mas_prev_node_level(&prev))
		return;
	mab_prepend(bn, prev.node, prev.max, mas_data_end(&prev));
	*l = prev;
}

// Retires every node of the level from l to r, in order.
void mas_retire_level(struct ma_state l, const struct ma_state *r, struct ma_topiary *mat)
{
	for (;;) {
		struct maple_enode *dead = l.node;
		bool last = dead == r->node;
		if (!last && !mas_next_node_level(&l))
			last = true;
		mat_add(mat, dead);
		if (last)
			return;
	}
}

void mas_set_root(struct ma_state *mas, struct maple_enode *enode, unsigned int height)
{
	mte_to_node(enode)->parent = ma_parent_ptr((void *)((unsigned long)mas->tree | MAPLE_PARENT_ROOT));
	mt_set_height(mas->tree, height);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(enode));
}

/*
 * Rebuilds the tree between a left and a right path, level by level, from
 * a big node holding the new content of [l.min, r.max] at the lowest
 * level: splits what does not fit, pulls in a neighbour where a level would
 * be deficient, and ascends until one new node can take the old ones'
 * place, or a new root results. Needs at most three nodes per level plus
 * one, already held by the cursor.
 */
void mas_spanning_rebalance(struct ma_state *mas, struct maple_big_node *bn, struct ma_state l, struct ma_state r,
			    int forced_split = -1)
{
	struct maple_tree *mt = mas->tree;
	struct ma_topiary mat = { nullptr, nullptr, mt };
	enum maple_type itype = mt_internal_type(mt);
	unsigned int level = 1;
	unsigned int height = mt_height(mt);

	// A forced split redistributes two siblings: their parent keeps its
	// entry count, so it is left as full as it was.
	bool keep_parent = forced_split >= 0;

	bn->type = mte_node_type(l.node);
	for (;;) {
		if (bn->b_end < mt_min_slots[bn->type] && !(l.min == 0 && r.max == ULONG_MAX) &&
		    !(keep_parent && level == 2))
			mast_spanning_rebalance(&l, &r, bn);

		// Build one, two or three nodes.
		struct maple_enode *nodes[3];
		unsigned long maxes[3], gaps[3];
		unsigned char ends[3];
		int n;
		unsigned char mid_split = 0, split = bn->b_end;
		if (forced_split >= 0) {
			split = forced_split;
			forced_split = -1;
		} else if (bn->b_end >= mt_slots[bn->type]) {
			split = mab_calc_split(mas, bn, &mid_split);
		}
		ends[0] = split;
		n = 1;
		if (mid_split)
			ends[n++] = mid_split;
		if (split != bn->b_end)
			ends[n++] = bn->b_end;
		unsigned long lo = l.min;
		unsigned char start = 0;
		struct maple_pnode *parent_to_be = mte_to_node(l.node)->parent;
		for (int i = 0; i < n; i++) {
			struct maple_node *node = mas_pop_node(mas);
			BUG_ON(!node);
			nodes[i] = mt_mk_node(node, bn->type);
			node->parent = parent_to_be;
			maxes[i] = bn->pivot[ends[i]];
			gaps[i] = mab_to_node(mt, bn, start, ends[i], nodes[i], lo, maxes[i]);
			lo = maxes[i] + 1;
			start = ends[i] + 1;
		}

		if (n == 1 && l.min == 0 && r.max == ULONG_MAX) {
			// One node covers everything: it is the new root; every old
			// node from this level up is retired.
			for (;;) {
				bool top = mte_is_root(l.node);
				struct ma_state pl = l, pr = r;
				if (!top) {
					mas_ascend(&pl);
					mas_ascend(&pr);
				}
				mas_retire_level(l, &r, &mat);
				if (top)
					break;
				l = pl;
				r = pr;
			}
			smp_wmb();
			mas_set_root(mas, nodes[0], level);
			break;
		}
		if (mte_is_root(l.node)) {
			// The root itself was split: a new root above the new nodes.
			struct maple_node *node = mas_pop_node(mas);
			BUG_ON(!node);
			struct maple_enode *top = mt_mk_node(node, itype);
			bool empty = true;
			for (int i = 0; i < n; i++)
				mab_push(bn, &empty, nodes[i], maxes[i], gaps[i]);
			bn->type = itype;
			mab_to_node(mt, bn, 0, bn->b_end, top, 0, ULONG_MAX);
			mas_retire_level(l, &r, &mat);
			smp_wmb();
			mas_set_root(mas, top, height + 1);
			break;
		}
		if (n == 1 && l.node == r.node) {
			// Same bounds as the node it replaces: one slot switch.
			struct maple_node *parent = mte_parent(l.node);
			enum maple_type ptype = mas_parent_enum(&l, l.node);
			unsigned char slot = mte_parent_slot(l.node);
			mte_to_node(nodes[0])->parent = mte_to_node(l.node)->parent;
			mat_add(&mat, l.node);
			smp_wmb();
			rcu_assign_pointer(ma_slots(parent, ptype)[slot], (void *)nodes[0]);
			l.node = nodes[0];
			mas_update_gap(&l);
			break;
		}

		// Ascend: the parents' entries left of l and right of r around
		// the new nodes; everything between is replaced.
		struct ma_state pl = l, pr = r;
		mas_ascend(&pl);
		mas_ascend(&pr);
		mas_retire_level(l, &r, &mat);
		bool empty = true;
		if (pl.offset)
			mab_append(bn, &empty, pl.node, pl.max, 0, pl.offset - 1);
		for (int i = 0; i < n; i++)
			mab_push(bn, &empty, nodes[i], maxes[i], gaps[i]);
		unsigned char pr_end = mas_data_end(&pr);
		if (pr.offset < pr_end)
			mab_append(bn, &empty, pr.node, pr.max, pr.offset + 1, pr_end);
		bn->type = itype;
		l = pl;
		r = pr;
		level++;
	}
	mas_mat_free(mas, &mat);
}

} // namespace

extern "C" unsigned long mas_allocated(const struct ma_state *mas)
{
	if (!mas_has_list(mas))
		return 0;
	return mas->alloc->total;
}

/*
 * The end of a bulk load: the last leaf written may be left below its
 * minimum fill; even it out with its left sibling, which the left-heavy
 * splits left full.
 */
static void mas_destroy_rebalance(struct ma_state *mas)
{
	struct maple_tree *mt = mas->tree;
	MA_STATE(leaf, mt, mas->index, mas->index);

	if (mt_height(mt) < 2)
		return;
	mas_walk(&leaf);
	if (mas_is_none(&leaf) || mas_is_ptr(&leaf) || mte_is_root(leaf.node))
		return;
	enum maple_type type = mte_node_type(leaf.node);
	unsigned char end = mas_data_end(&leaf);
	if (end >= mt_min_slots[type])
		return;
	struct ma_state sib = leaf;
	if (!mas_prev_sibling(&sib))
		return;
	unsigned char sib_end = mas_data_end(&sib);
	unsigned char split = mt_slots[type] / 2;
	struct maple_big_node bn;
	bool empty = true;
	memset(&bn, 0, sizeof(bn));
	mab_append(&bn, &empty, sib.node, sib.max, 0, sib_end);
	mab_append(&bn, &empty, leaf.node, leaf.max, 0, end);
	bn.type = type;
	if (!bn.slot[split])
		split++;
	if (split >= bn.b_end || bn.b_end - split > mt_slots[type])
		return;
	// Every store of the load kept these in hand.
	mas->mas_flags &= ~MA_STATE_PREALLOC;
	mas_node_count_gfp(mas, MAS_BULK_REBALANCE_NODES, GFP_NOWAIT | __GFP_NOWARN);
	if (mas_is_err(mas))
		return;
	mas_spanning_rebalance(mas, &bn, sib, leaf, split);
}

extern "C" void mas_destroy(struct ma_state *mas)
{
	// Also after a failed store: the tree holds what the load stored so
	// far, and the cursor keeps its error.
	if ((mas->mas_flags & (MA_STATE_BULK | MA_STATE_REBALANCE)) == (MA_STATE_BULK | MA_STATE_REBALANCE)) {
		struct maple_enode *node = mas->node;
		mas->node = MAS_START;
		mas_destroy_rebalance(mas);
		mas->node = xa_is_err(node) ? node : MAS_START;
	}
	mas->mas_flags &= ~(MA_STATE_BULK | MA_STATE_PREALLOC | MA_STATE_REBALANCE);
	if (!mas_has_list(mas)) {
		mas->alloc = nullptr;
		return;
	}
	struct maple_alloc *head = mas->alloc;
	while (head) {
		struct maple_alloc *next = head->node_count ? head->slot[0] : nullptr;
		for (unsigned int i = 1; i < head->node_count; i++)
			mt_free_one(reinterpret_cast<struct maple_node *>(head->slot[i]));
		mt_free_one(reinterpret_cast<struct maple_node *>(head));
		head = next;
	}
	mas->alloc = nullptr;
}

// Drops and retakes the tree's own lock around a blocking allocation.
extern "C" bool mas_nomem(struct ma_state *mas, gfp_t gfp) __no_thread_safety_analysis
{
	if (likely(mas->node != MA_ERROR(-ENOMEM))) {
		mas_destroy(mas);
		return false;
	}
	if (gfpflags_allow_blocking(gfp) && !mt_external_lock(mas->tree)) {
		mtree_unlock(mas->tree);
		mas_alloc_nodes(mas, gfp);
		mtree_lock(mas->tree);
	} else {
		mas_alloc_nodes(mas, gfp);
	}
	// Retrying with only part of the nodes would not end while
	// allocations keep failing: give up and return what was obtained.
	if (mas_is_err(mas) || !mas_allocated(mas)) {
		mas_destroy(mas);
		return false;
	}
	mas->node = MAS_START;
	return true;
}

/* Gap bookkeeping. */

extern "C" unsigned long mas_leaf_max_gap(struct ma_state *mas)
{
	return ma_leaf_max_gap(mas_mn(mas), mte_node_type(mas->node), mas->min, mas->max);
}

extern "C" unsigned long mas_max_gap(struct ma_state *mas)
{
	enum maple_type type = mte_node_type(mas->node);

	if (ma_is_leaf(type))
		return mas_leaf_max_gap(mas);
	BUG_ON(type != maple_arange_64);
	return ma_max_gap_of(mas_mn(mas), type);
}

// Writes a child's new gap into its parent and carries the parent's new
// largest gap upward while it changes.
static void mas_parent_gap(struct maple_enode *child, unsigned long new_gap)
{
	while (!mte_is_root(child)) {
		struct maple_node *pnode = mte_parent(child);
		unsigned char slot = mte_parent_slot(child);
		unsigned long *gaps = pnode->ma64.gap;
		unsigned long old_max = ma_max_gap_of(pnode, maple_arange_64), max_gap;

		if (gaps[slot] == new_gap)
			return;
		WRITE_ONCE(gaps[slot], new_gap);
		unsigned char off = ma_scan_gaps(gaps, ma_meta_end(pnode, maple_arange_64), &max_gap);
		ma_meta(pnode, maple_arange_64)->gap = off;
		if (max_gap == old_max)
			return;
		new_gap = max_gap;
		child = mt_mk_node(pnode, maple_arange_64);
	}
}

extern "C" void mas_update_gap(struct ma_state *mas)
{
	if (!mt_is_alloc(mas->tree) || mte_is_root(mas->node))
		return;
	mas_parent_gap(mas->node, mas_max_gap(mas));
}

/* The write walk. */

namespace {

void mas_wr_node_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	wr_mas->node = mas_mn(mas);
	wr_mas->type = mte_node_type(mas->node);
	wr_mas->pivots = ma_pivots(wr_mas->node, wr_mas->type);
	wr_mas->slots = ma_slots(wr_mas->node, wr_mas->type);
	wr_mas->node_end = ma_data_end(wr_mas->node, wr_mas->type, wr_mas->pivots, mas->max);

	unsigned char offset = 0;
	unsigned long min = mas->min;
	while (offset < wr_mas->node_end && wr_mas->pivots[offset] < mas->index) {
		min = wr_mas->pivots[offset] + 1;
		offset++;
	}
	wr_mas->r_min = min;
	wr_mas->r_max = offset < wr_mas->node_end ? wr_mas->pivots[offset] : mas->max;
	mas->offset = offset;
}

// Does the store need more than the node at hand?
bool mas_is_span_wr(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned long last = mas->last;

	if (wr_mas->r_max > last)
		return false;
	if (ma_is_leaf(wr_mas->type)) {
		if (last < mas->max)
			return false;
		if (last == mas->max && (wr_mas->entry || last == ULONG_MAX))
			return false;
	} else if (wr_mas->r_max == last) {
		// A NULL ending at a child's end may merge with the next child.
		if (wr_mas->entry || last == ULONG_MAX)
			return false;
	}
	trace_ma_write(__func__, mas, wr_mas->r_max, wr_mas->entry);
	return true;
}

void mas_wr_descend(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	mas->depth++;
	mas->min = wr_mas->r_min;
	mas->max = wr_mas->r_max;
	mas->node = static_cast<struct maple_enode *>(wr_mas->content);
	mas->offset = 0;
}

// false: the store spans nodes and stopped at the node that showed it.
bool mas_wr_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	for (;;) {
		mas_wr_node_walk(wr_mas);
		if (mas_is_span_wr(wr_mas))
			return false;
		wr_mas->content = rcu_dereference_raw(wr_mas->slots[mas->offset]);
		if (ma_is_leaf(wr_mas->type))
			return true;
		mas_wr_descend(wr_mas);
	}
}

void mas_wr_walk_index(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	for (;;) {
		mas_wr_node_walk(wr_mas);
		wr_mas->content = rcu_dereference_raw(wr_mas->slots[mas->offset]);
		if (ma_is_leaf(wr_mas->type))
			return;
		mas_wr_descend(wr_mas);
	}
}

void mas_wr_end_piv(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	wr_mas->offset_end = mas->offset;
	while (wr_mas->offset_end < wr_mas->node_end && wr_mas->pivots[wr_mas->offset_end] < mas->last)
		wr_mas->offset_end++;
	wr_mas->end_piv = wr_mas->offset_end < wr_mas->node_end ? wr_mas->pivots[wr_mas->offset_end] : mas->max;
}

inline unsigned long wr_upper(const struct ma_wr_state *wr_mas, unsigned char offset)
{
	return offset < wr_mas->node_end ? wr_mas->pivots[offset] : wr_mas->mas->max;
}

// A NULL store takes in the NULL ranges on either side.
void mas_wr_extend_null(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	if (mas->last < wr_mas->end_piv && !wr_mas->slots[wr_mas->offset_end])
		mas->last = wr_mas->end_piv;
	if (mas->last == wr_mas->end_piv && wr_mas->offset_end < wr_mas->node_end &&
	    !wr_mas->slots[wr_mas->offset_end + 1]) {
		wr_mas->offset_end++;
		mas->last = wr_mas->end_piv = wr_upper(wr_mas, wr_mas->offset_end);
	}
	if (!wr_mas->content) {
		mas->index = wr_mas->r_min;
	} else if (mas->index == wr_mas->r_min && mas->offset && !wr_mas->slots[mas->offset - 1]) {
		mas->offset--;
		wr_mas->r_max = wr_mas->pivots[mas->offset];
		wr_mas->r_min = mas->offset ? wr_mas->pivots[mas->offset - 1] + 1 : mas->min;
		mas->index = wr_mas->r_min;
	}
}

void mas_store_root(struct ma_state *mas, void *entry);
void mas_new_root(struct ma_state *mas, void *entry);

// Leaf content with the new range in place of what it covers.
void mas_store_b_node(struct ma_wr_state *wr_mas, struct maple_big_node *bn)
{
	struct ma_state *mas = wr_mas->mas;
	bool empty = true;

	if (mas->offset)
		mab_append(bn, &empty, mas->node, mas->max, 0, mas->offset - 1);
	if (wr_mas->r_min < mas->index)
		mab_push(bn, &empty, wr_mas->content, mas->index - 1, 0);
	mab_push(bn, &empty, wr_mas->entry, mas->last, 0);
	if (mas->last < mas->max) {
		if (wr_mas->end_piv > mas->last)
			mab_push(bn, &empty, rcu_dereference_raw(wr_mas->slots[wr_mas->offset_end]), wr_mas->end_piv, 0);
		if (wr_mas->offset_end < wr_mas->node_end)
			mab_append(bn, &empty, mas->node, mas->max, wr_mas->offset_end + 1, wr_mas->node_end);
	}
	bn->type = wr_mas->type;
}

// One leaf that takes the old one's place: rewritten in place, or in RCU
// mode built anew and switched in.
void mas_replace_leaf(struct ma_state *mas, struct maple_big_node *bn)
{
	struct maple_node *old = mas_mn(mas);
	enum maple_type type = mte_node_type(mas->node);

	if (!mt_in_rcu(mas->tree)) {
		struct maple_node tmp;
		memset(&tmp, 0, sizeof(tmp));
		mab_to_node(mas->tree, bn, 0, bn->b_end, mt_mk_node(&tmp, type), mas->min, mas->max);
		tmp.parent = old->parent;
		memcpy(old, &tmp, sizeof(tmp));
		mas_update_gap(mas);
		return;
	}
	mas_node_count(mas, 1);
	if (mas_is_err(mas))
		return;
	struct maple_node *node = mas_pop_node(mas);
	struct maple_enode *enode = mt_mk_node(node, type);
	mab_to_node(mas->tree, bn, 0, bn->b_end, enode, mas->min, mas->max);
	node->parent = old->parent;
	struct maple_enode *dead = mas->node;
	mte_set_node_dead(dead);
	smp_wmb();
	if (mte_is_root(enode)) {
		rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(enode));
	} else {
		struct maple_node *parent = mte_parent(enode);
		rcu_assign_pointer(ma_slots(parent, mas_parent_enum(mas, enode))[mte_parent_slot(enode)],
				   (void *)enode);
	}
	mas->node = enode;
	ma_free_rcu(old);
	mas_update_gap(mas);
}

/*
 * Shares a full leaf's entries with a sibling under the same parent that
 * has room, instead of splitting: no node is added and the parent keeps
 * its entry count.
 */
bool mas_push_data(struct ma_state *mas, struct maple_big_node *bn, bool left)
{
	struct ma_state sib = *mas;
	unsigned char slot_count = mt_slots[bn->type];

	if (left ? !mas_prev_sibling(&sib) : !mas_next_sibling(&sib))
		return false;
	unsigned char sib_end = mas_data_end(&sib);
	unsigned int space = 2 * slot_count - 2;
	if (ma_is_leaf(bn->type))
		space--;
	if (mas->max == ULONG_MAX)
		space--;
	unsigned int combined = bn->b_end + sib_end;
	if (combined >= space)
		return false;

	bool empty = false;
	unsigned char split;
	if (left) {
		mab_prepend(bn, sib.node, sib.max, sib_end);
		split = slot_count - 2;
	} else {
		mab_append(bn, &empty, sib.node, sib.max, 0, sib_end);
		split = combined - (slot_count - 2);
	}
	split = mab_no_null_split(bn, split, slot_count);
	trace_ma_op(__func__, mas);
	if (left)
		mas_spanning_rebalance(mas, bn, sib, *mas, split);
	else
		mas_spanning_rebalance(mas, bn, *mas, sib, split);
	return true;
}

void mas_wr_bnode(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	struct maple_big_node bn;
	unsigned int height = mt_height(mas->tree);

	trace_ma_write(__func__, mas, 0, wr_mas->entry);
	memset(&bn, 0, sizeof(bn));
	mas_store_b_node(wr_mas, &bn);

	bool deficient = bn.b_end < mt_min_slots[bn.type] && !mte_is_root(mas->node) &&
			 !(mas->mas_flags & MA_STATE_BULK);
	if (deficient || bn.b_end >= mt_slots[bn.type]) {
		if (deficient)
			mas_node_count(mas, 1 + 3 * height); // rebalance
		else
			mas_node_count(mas, 1 + 2 * height); // split
		if (mas_is_err(mas))
			return;
		if (deficient || (!mas_push_data(mas, &bn, true) && !mas_push_data(mas, &bn, false))) {
			if (!deficient)
				trace_ma_op("mas_split", mas);
			mas_spanning_rebalance(mas, &bn, *mas, *mas);
		}
		mas->node = MAS_START;
		return;
	}
	mas_replace_leaf(mas, &bn);
}

// One- or two-slot change that keeps the node: safe for RCU readers.
bool mas_wr_slot_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char offset = mas->offset;
	void __rcu **slots = wr_mas->slots;
	unsigned long *pivots = wr_mas->pivots;

	if (wr_mas->offset_end - offset > 1 || offset >= wr_mas->node_end)
		return false;
	// The next range's upper bound.
	unsigned long next_bound = wr_upper(wr_mas, offset + 1);
	if (next_bound < mas->last)
		return false;
	if (mas->index == wr_mas->r_min) {
		// [index, last] = the start of this range through part of the next.
		if (mas->last == next_bound || mas->last < wr_mas->r_max)
			return false;
		if (offset >= mt_pivots[wr_mas->type])
			return false;
		rcu_assign_pointer(slots[offset], wr_mas->entry);
		WRITE_ONCE(pivots[offset], mas->last);
	} else {
		// The end of this range through the end of the next.
		if (mas->last != next_bound)
			return false;
		rcu_assign_pointer(slots[offset + 1], wr_mas->entry);
		WRITE_ONCE(pivots[offset], mas->index - 1);
		mas->offset++;
	}
	trace_ma_write(__func__, mas, 0, wr_mas->entry);
	mas_update_gap(mas);
	return true;
}

/*
 * A store into part of the last used slot of a leaf with a free slot
 * after it: one more slot at the end, no copy of the node. Readers hold
 * the lock outside RCU mode, so the order of the writes does not matter.
 */
bool mas_wr_append(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	enum maple_type type = wr_mas->type;
	unsigned char end = wr_mas->node_end, new_end = end + 1;
	struct maple_node *node = mas_mn(mas);

	if (mt_in_rcu(mas->tree) || end >= mt_slots[type] - 1 || mas->offset != end ||
	    wr_mas->offset_end != end || wr_mas->r_max != mas->max)
		return false;
	bool at_end = wr_mas->r_max == mas->last && wr_mas->r_min < mas->index;
	bool at_start = wr_mas->r_min == mas->index && mas->last < wr_mas->r_max;
	if (!at_end && !at_start)
		return false;
	if (new_end < mt_pivots[type])
		wr_mas->pivots[new_end] = mas->max;
	if (at_end) {
		// The end of the last range: the old value keeps its start.
		RCU_INIT_POINTER(wr_mas->slots[new_end], wr_mas->entry);
		wr_mas->pivots[end] = mas->index - 1;
		mas->offset = new_end;
	} else {
		// The start of the last range: the old value keeps its end.
		RCU_INIT_POINTER(wr_mas->slots[new_end], wr_mas->content);
		RCU_INIT_POINTER(wr_mas->slots[end], wr_mas->entry);
		wr_mas->pivots[end] = mas->last;
	}
	if (new_end < mt_slots[type] - 1)
		ma_set_meta(node, type, 0, new_end);
	trace_ma_write(__func__, mas, new_end, wr_mas->entry);
	if (!wr_mas->content)
		mas_update_gap(mas);
	return true;
}

void mas_wr_modify(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	// Exact replacement.
	if (wr_mas->r_min == mas->index && wr_mas->r_max == mas->last) {
		rcu_assign_pointer(wr_mas->slots[mas->offset], wr_mas->entry);
		if (!!wr_mas->entry ^ !!wr_mas->content)
			mas_update_gap(mas);
		return;
	}
	if (wr_mas->entry && mas_wr_append(wr_mas))
		return;
	if (wr_mas->entry && mas_wr_slot_store(wr_mas))
		return;
	mas_wr_bnode(wr_mas);
}

void mas_wr_spanning_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned int height = mt_height(mas->tree);
	struct maple_big_node bn;

	trace_ma_op(__func__, mas);
	if (!mas->index && mas->last == ULONG_MAX) {
		mas_new_root(mas, wr_mas->entry);
		return;
	}
	mas_node_count(mas, 1 + 3 * height);
	if (mas_is_err(mas))
		return;

	// Right: the leaf holding last + 1 (or last at the very end).
	struct ma_state r_mas = *mas;
	MA_WR_STATE(r_wr, &r_mas, wr_mas->entry);
	r_mas.index = r_mas.last = mas->last == ULONG_MAX ? mas->last : mas->last + 1;
	r_mas.node = MAS_START;
	mas_start(&r_mas);
	mas_wr_walk_index(&r_wr);
	r_mas.index = r_mas.last = mas->last;

	// Left: the leaf holding index.
	struct ma_state l_mas = *mas;
	MA_WR_STATE(l_wr, &l_mas, wr_mas->entry);
	l_mas.node = MAS_START;
	mas_start(&l_mas);
	mas_wr_walk_index(&l_wr);
	wr_mas->content = l_wr.content;

	// A NULL takes in the NULL ranges at both ends.
	unsigned char r_start = r_mas.offset;
	bool r_copy = mas->last != ULONG_MAX;
	if (!wr_mas->entry) {
		if (!l_wr.content) {
			mas->index = l_wr.r_min;
		} else if (mas->index == l_wr.r_min && l_mas.offset && !l_wr.slots[l_mas.offset - 1]) {
			l_mas.offset--;
			l_wr.r_min = l_mas.offset ? l_wr.pivots[l_mas.offset - 1] + 1 : l_mas.min;
			l_wr.content = nullptr;
			mas->index = l_wr.r_min;
		}
		if (r_copy && !r_wr.content) {
			mas->last = r_wr.r_max;
			r_start++;
			if (mas->last == r_mas.max)
				r_copy = false;
		}
	}
	if (!mas->index && mas->last == ULONG_MAX) {
		mas_new_root(mas, wr_mas->entry);
		return;
	}

	memset(&bn, 0, sizeof(bn));
	bool empty = true;
	if (l_mas.offset)
		mab_append(&bn, &empty, l_mas.node, l_mas.max, 0, l_mas.offset - 1);
	if (l_wr.r_min < mas->index)
		mab_push(&bn, &empty, l_wr.content, mas->index - 1, 0);
	mab_push(&bn, &empty, wr_mas->entry, mas->last, 0);
	if (r_copy) {
		unsigned char r_end = mas_data_end(&r_mas);
		if (r_start <= r_end)
			mab_append(&bn, &empty, r_mas.node, r_mas.max, r_start, r_end);
	}
	mas_spanning_rebalance(mas, &bn, l_mas, r_mas);
	mas->node = MAS_START;
}

void mas_root_expand(struct ma_state *mas, void *entry)
{
	void *contents = mas_root(mas);
	unsigned char slot = 0;

	mas_node_count(mas, 1);
	if (unlikely(mas_is_err(mas)))
		return;
	struct maple_node *node = mas_pop_node(mas);
	enum maple_type type = maple_leaf_64;
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);

	node->parent = ma_parent_ptr((void *)((unsigned long)mas->tree | MAPLE_PARENT_ROOT));
	mas->node = mt_mk_node(node, type);
	if (mas->index) {
		if (contents) {
			RCU_INIT_POINTER(slots[slot], contents);
			pivots[slot] = 0;
			slot++;
		}
		if (mas->index > 1 || !contents) {
			pivots[slot] = mas->index - 1;
			slot++;
		}
	}
	RCU_INIT_POINTER(slots[slot], entry);
	mas->offset = slot;
	pivots[slot] = mas->last;
	if (mas->last != ULONG_MAX)
		pivots[++slot] = ULONG_MAX;
	ma_set_meta(node, type, 0, slot);
	mas->depth = 1;
	mas->min = 0;
	mas->max = ULONG_MAX;
	mt_set_height(mas->tree, 1);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
}

void mas_store_root(struct ma_state *mas, void *entry)
{
	if (!entry) {
		if (!mas->index)
			rcu_assign_pointer(mas->tree->ma_root, nullptr);
	} else if (!mas->index && !mas->last && !xa_is_internal(entry)) {
		rcu_assign_pointer(mas->tree->ma_root, entry);
		mas->node = MAS_START;
	} else {
		mas_root_expand(mas, entry);
	}
}

void mas_new_root(struct ma_state *mas, void *entry)
{
	void *root = mas_root(mas);

	if (!entry) {
		mt_set_height(mas->tree, 0);
		rcu_assign_pointer(mas->tree->ma_root, nullptr);
		mas->node = MAS_START;
	} else {
		mas_node_count(mas, 1);
		if (mas_is_err(mas))
			return;
		struct maple_node *node = mas_pop_node(mas);
		enum maple_type type = maple_leaf_64;
		RCU_INIT_POINTER(ma_slots(node, type)[0], entry);
		ma_pivots(node, type)[0] = mas->last;
		mas->node = mt_mk_node(node, type);
		mas->offset = 0;
		mas->depth = 1;
		mas_set_root(mas, mas->node, 1);
	}
	if (xa_is_node(root))
		mt_destroy_walk(mte_safe_root(root), mt_in_rcu(mas->tree));
}

void *mas_wr_store_entry(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	wr_mas->content = mas_start(mas);
	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		mas_store_root(mas, wr_mas->entry);
		return wr_mas->content;
	}
	if (!mas_wr_walk(wr_mas)) {
		mas_wr_spanning_store(wr_mas);
		return wr_mas->content;
	}
	mas_wr_end_piv(wr_mas);
	if (!wr_mas->entry)
		mas_wr_extend_null(wr_mas);
	if (!mas->index && mas->last == ULONG_MAX) {
		mas_new_root(mas, wr_mas->entry);
		return wr_mas->content;
	}
	mas_wr_modify(wr_mas);
	return wr_mas->content;
}

// Every store walks from the root: a cursor left on a node by an earlier
// walk may no longer describe the tree.
inline void mas_wr_store_setup(struct ma_wr_state *wr_mas) { mas_reset(wr_mas->mas); }

} // namespace

extern "C" void *mas_store(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	trace_ma_write(__func__, mas, 0, entry);
	mas_wr_store_setup(&wr_mas);
	return mas_wr_store_entry(&wr_mas);
}

extern "C" int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp)
{
	MA_WR_STATE(wr_mas, mas, entry);

	trace_ma_write(__func__, mas, 0, entry);
	mas_wr_store_setup(&wr_mas);
	do {
		mas_wr_store_entry(&wr_mas);
	} while (mas_nomem(mas, gfp));
	if (unlikely(mas_is_err(mas)))
		return xa_err(mas->node);
	return 0;
}

extern "C" void mas_store_prealloc(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	trace_ma_write(__func__, mas, 0, entry);
	mas_wr_store_setup(&wr_mas);
	mas_wr_store_entry(&wr_mas);
	BUG_ON(mas_is_err(mas));
	mas_destroy(mas);
}

extern "C" int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp)
{
	mas->mas_flags &= ~MA_STATE_PREALLOC;
	mas_node_count_gfp(mas, 1 + 3 * mt_height(mas->tree), gfp);
	mas->mas_flags |= MA_STATE_PREALLOC;
	if (likely(!mas_is_err(mas)))
		return 0;
	int ret = xa_err(mas->node);
	mas_set_alloc_req(mas, 0);
	mas_destroy(mas);
	mas_reset(mas);
	return ret;
}

extern "C" int mas_expected_entries(struct ma_state *mas, unsigned long nr_entries)
{
	unsigned long nonleaf_cap = mt_is_alloc(mas->tree) ? MAPLE_ARANGE64_SLOTS - 2 : MAPLE_RANGE64_SLOTS - 2;
	struct maple_enode *enode = mas->node;

	// Room for a NULL range between entries and after the last one.
	unsigned long leaves = DIV_ROUND_UP(max(nr_entries, nr_entries * 2 + 1), MAPLE_RANGE64_SLOTS - 2);
	unsigned long nr_nodes = leaves + DIV_ROUND_UP(leaves, nonleaf_cap) + 3;
	// Each store obtains all it may need before it starts, and the
	// largest, a split at the final height, comes when the tree is
	// nearly built.
	unsigned long height = 1;
	for (unsigned long level = leaves; level > 1; level = DIV_ROUND_UP(level, nonleaf_cap))
		height++;
	nr_nodes += 2 * height + 1;
	// In RCU mode every store builds its leaf anew, and the nodes a split
	// replaces wait for a grace period instead of serving again.
	if (mt_in_rcu(mas->tree))
		nr_nodes += nr_entries + 3 * nr_nodes;
	mas->mas_flags |= MA_STATE_BULK;
	mas_node_count_gfp(mas, nr_nodes, GFP_KERNEL);
	mas->mas_flags |= MA_STATE_PREALLOC;
	if (!mas_is_err(mas))
		return 0;
	int ret = xa_err(mas->node);
	mas->node = enode;
	mas_set_alloc_req(mas, 0);
	mas_destroy(mas);
	return ret;
}

/* Erasing. */

extern "C" void *mas_erase(struct ma_state *mas)
{
	MA_WR_STATE(wr_mas, mas, nullptr);

	if (mas_is_none(mas) || mas_is_paused(mas) || !mas_is_start(mas))
		mas_reset(mas);
	void *entry = mas_walk(mas);
	if (!entry)
		return nullptr;
	// Restart so that a NULL spanning nodes is seen as such.
	do {
		mas_reset(mas);
		mas_wr_store_entry(&wr_mas);
	} while (mas_nomem(mas, GFP_KERNEL));
	// Without its nodes the store changed nothing: the entry is still
	// there, and the cursor holds the error.
	if (mas_is_err(mas))
		return nullptr;
	return entry;
}

/* Free-range search. */

namespace {

inline unsigned long node_upper(const unsigned long *pivots, unsigned char offset, unsigned char end,
				unsigned long max)
{
	return offset < end ? pivots[offset] : max;
}

// Single-entry or empty tree: the run at the low or high end of [min, max]
// that avoids an occupied index 0.
int mas_sparse_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size, bool fwd)
{
	if (mas_is_ptr(mas) && !min)
		min = 1;
	if (min > max || max - min < size - 1)
		return -EBUSY;
	if (fwd) {
		mas->index = min;
		mas->last = min + size - 1;
	} else {
		mas->last = max;
		mas->index = max - size + 1;
	}
	return 0;
}

inline bool mas_gap_fits(const struct ma_state *mas, struct maple_node *node, enum maple_type type,
			 unsigned char offset, unsigned long size)
{
	unsigned long *gaps = ma_gaps(node, type);
	return !gaps || gaps[offset] >= size; // no gap tracking: look everywhere
}

/*
 * Depth first over the nodes whose ranges meet [min, max] and whose
 * recorded gaps are large enough; the first NULL leaf range that holds
 * size indices inside the window wins. fwd: lowest, else highest.
 */
int mas_awalk(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size, bool fwd)
{
	mas->offset = fwd ? 0 : mas_data_end(mas);
	for (;;) {
		enum maple_type type = mte_node_type(mas->node);
		struct maple_node *node = mas_mn(mas);
		unsigned long *pivots = ma_pivots(node, type);
		void __rcu **slots = ma_slots(node, type);
		unsigned char end = mas_data_end(mas);
		bool descended = false;

		while (mas->offset <= end) {
			unsigned char off = mas->offset;
			unsigned long lo = off ? pivots[off - 1] + 1 : mas->min;
			unsigned long hi = node_upper(pivots, off, end, mas->max);

			if (fwd && lo > max)
				return -EBUSY;
			if (!fwd && hi < min)
				return -EBUSY;
			if (hi >= min && lo <= max) {
				if (ma_is_leaf(type)) {
					unsigned long from = ::max(lo, min), to = ::min(hi, max);
					if (!rcu_dereference_raw(slots[off]) && to - from >= size - 1) {
						if (fwd) {
							mas->index = from;
							mas->last = from + size - 1;
						} else {
							mas->last = to;
							mas->index = to - size + 1;
						}
						return 0;
					}
				} else if (mas_gap_fits(mas, node, type, off, size)) {
					mas_descend(mas);
					mas->offset = fwd ? 0 : mas_data_end(mas);
					descended = true;
					break;
				}
			}
			if (fwd) {
				mas->offset++;
			} else {
				if (!off)
					break;
				mas->offset--;
			}
		}
		if (descended)
			continue;
		// This node is exhausted: on to the next slot of an ancestor.
		for (;;) {
			if (mte_is_root(mas->node))
				return -EBUSY;
			if (mas_ascend(mas))
				return -EBUSY;
			if (fwd && mas->offset < mas_data_end(mas)) {
				mas->offset++;
				break;
			}
			if (!fwd && mas->offset) {
				mas->offset--;
				break;
			}
		}
	}
}

// The search without the bounds check: a forward allocation may ask for a
// window of one index.
int mas_area_search(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size, bool fwd)
{
	mas_reset(mas);
	mas_start(mas);
	int ret;
	if (mas_is_none(mas) || mas_is_ptr(mas))
		ret = mas_sparse_area(mas, min, max, size, fwd);
	else
		ret = mas_awalk(mas, min, max, size, fwd);
	if (ret)
		mas_set_err(mas, ret);
	return ret;
}

int mas_empty_area_common(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size, bool fwd)
{
	if (min >= max || !size)
		return -EINVAL;
	return mas_area_search(mas, min, max, size, fwd);
}

} // namespace

extern "C" int mas_empty_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	return mas_empty_area_common(mas, min, max, size, true);
}

extern "C" int mas_empty_area_rev(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	return mas_empty_area_common(mas, min, max, size, false);
}

/* Iteration. */

namespace {

// The next non-NULL entry after the cursor's range, up to limit.
/*
 * Moves a cursor from one leaf to the first (fwd) or last slot of the
 * neighbouring leaf, up to the lowest common ancestor and down again,
 * rather than from the root. False when a retired node was met or there
 * is no neighbour: the caller then walks from the root.
 */
bool mas_step_leaf(struct ma_state *mas, bool fwd)
{
	struct ma_state p = *mas;
	int up = 0;

	for (;;) {
		if (mte_is_root(p.node) || mas_ascend(&p))
			return false;
		up++;
		unsigned char end = mas_data_end(&p);
		if (unlikely(ma_dead_node(mas_mn(&p))))
			return false;
		if (fwd ? p.offset < end : p.offset > 0)
			break;
	}
	p.offset = fwd ? p.offset + 1 : p.offset - 1;
	while (up--) {
		struct maple_node *parent = mas_mn(&p);
		mas_descend(&p);
		if (unlikely(ma_dead_node(parent)) || !p.node)
			return false;
		p.offset = fwd ? 0 : mas_data_end(&p);
		if (unlikely(ma_dead_node(mas_mn(&p))))
			return false;
	}
	if (!ma_is_leaf(mte_node_type(p.node)))
		return false;
	p.depth = mas->depth;
	*mas = p;
	return true;
}

void *mas_next_entry(struct ma_state *mas, unsigned long limit)
{
	if (mas->index > limit) {
		mas->index = mas->last = limit;
		mas_pause(mas);
		return nullptr;
	}
	for (;;) {
		void *entry;

		if (mas->last >= limit || mas->last == ULONG_MAX)
			break;
		enum maple_type type = mte_node_type(mas->node);
		struct maple_node *node = mas_mn(mas);
		unsigned long *pivots = ma_pivots(node, type);
		unsigned char end = mas_data_end(mas);
		unsigned long from = mas->last + 1;

		if (mas->offset < end && !ma_dead_node(node)) {
			mas->offset++;
			mas->index = from;
			mas->last = node_upper(pivots, mas->offset, end, mas->max);
			entry = rcu_dereference_raw(ma_slots(node, type)[mas->offset]);
			if (unlikely(ma_dead_node(node)))
				goto rewalk;
		} else if (!ma_dead_node(node) && mas_step_leaf(mas, true) && mas->min == from) {
			// Next leaf, stepped to sideways.
			type = mte_node_type(mas->node);
			node = mas_mn(mas);
			end = mas_data_end(mas);
			mas->index = from;
			mas->last = node_upper(ma_pivots(node, type), 0, end, mas->max);
			entry = rcu_dereference_raw(ma_slots(node, type)[0]);
			if (unlikely(ma_dead_node(node)))
				goto rewalk;
		} else {
		rewalk:
			// A retired node: walk again from the root.
			mas->index = mas->last = from;
			mas->node = MAS_START;
			entry = mas_walk(mas);
			if (!mas_is_start(mas) && (mas_is_none(mas) || mas_is_ptr(mas)))
				break;
		}
		if (mas->index > limit)
			break;
		if (entry)
			return entry;
	}
	mas->index = mas->last = limit;
	return nullptr;
}

// The previous non-NULL entry before the cursor's range, down to min.
void *mas_prev_entry(struct ma_state *mas, unsigned long min)
{
	for (;;) {
		void *entry;

		if (mas->index <= min || !mas->index)
			break;
		enum maple_type type = mte_node_type(mas->node);
		struct maple_node *node = mas_mn(mas);
		unsigned long *pivots = ma_pivots(node, type);
		unsigned long to = mas->index - 1;

		if (mas->offset && !ma_dead_node(node)) {
			mas->offset--;
			mas->last = to;
			mas->index = mas->offset ? pivots[mas->offset - 1] + 1 : mas->min;
			entry = rcu_dereference_raw(ma_slots(node, type)[mas->offset]);
			if (unlikely(ma_dead_node(node)))
				goto rewalk;
		} else if (!ma_dead_node(node) && mas_step_leaf(mas, false) && mas->max == to) {
			// Previous leaf, stepped to sideways.
			type = mte_node_type(mas->node);
			node = mas_mn(mas);
			pivots = ma_pivots(node, type);
			mas->last = to;
			mas->index = mas->offset ? pivots[mas->offset - 1] + 1 : mas->min;
			entry = rcu_dereference_raw(ma_slots(node, type)[mas->offset]);
			if (unlikely(ma_dead_node(node)))
				goto rewalk;
		} else {
		rewalk:
			mas->index = mas->last = to;
			mas->node = MAS_START;
			entry = mas_walk(mas);
			if (mas_is_none(mas) || mas_is_ptr(mas))
				break;
		}
		if (mas->last < min)
			break;
		if (entry)
			return entry;
	}
	mas->index = mas->last = min;
	return nullptr;
}

} // namespace

extern "C" void *mas_find(struct ma_state *mas, unsigned long max)
{
	if (unlikely(mas_is_paused(mas))) {
		if (unlikely(mas->last == ULONG_MAX)) {
			mas->node = MAS_NONE;
			return nullptr;
		}
		mas->index = mas->last = mas->last + 1;
		mas->node = MAS_START;
	}
	if (unlikely(mas_is_none(mas)))
		mas->node = MAS_START;
	if (unlikely(mas_is_start(mas))) {
		if (mas->index > max)
			return nullptr;
		void *entry = mas_walk(mas);
		if (entry)
			return entry;
	}
	if (unlikely(mas_is_none(mas) || mas_is_ptr(mas)))
		return nullptr;
	return mas_next_entry(mas, max);
}

extern "C" void *mas_next(struct ma_state *mas, unsigned long max)
{
	if (mas_is_none(mas) || mas_is_paused(mas))
		mas->node = MAS_START;
	if (mas_is_start(mas))
		mas_walk(mas);
	if (mas_is_ptr(mas)) {
		if (!mas->index) {
			mas->index = 1;
			mas->last = ULONG_MAX;
		}
		return nullptr;
	}
	if (mas_is_none(mas) || mas->last == ULONG_MAX)
		return nullptr;
	return mas_next_entry(mas, max);
}

extern "C" void *mas_prev(struct ma_state *mas, unsigned long min)
{
	if (!mas->index) {
		mas->last = 0;
		mas->node = MAS_NONE;
		return nullptr;
	}
	if (mas_is_ptr(mas))
		return nullptr;
	if (mas_is_none(mas) || mas_is_paused(mas))
		mas->node = MAS_START;
	if (mas_is_start(mas)) {
		mas_walk(mas);
		if (!mas->index)
			return nullptr;
	}
	if (mas_is_ptr(mas)) {
		mas->index = mas->last = 0;
		return mas_root(mas);
	}
	if (mas_is_none(mas))
		return nullptr;
	if (mas->index < min) {
		mas->index = mas->last = min;
		mas->node = MAS_NONE;
		return nullptr;
	}
	return mas_prev_entry(mas, min);
}

extern "C" void *mas_find_rev(struct ma_state *mas, unsigned long min)
{
	if (unlikely(mas_is_paused(mas))) {
		if (unlikely(!mas->index)) {
			mas->node = MAS_NONE;
			return nullptr;
		}
		mas->index = mas->last = mas->index - 1;
		mas->node = MAS_START;
	}
	if (unlikely(mas_is_none(mas)))
		mas->node = MAS_START;
	if (mas_is_start(mas)) {
		if (mas->index < min)
			return nullptr;
		void *entry = mas_walk(mas);
		if (entry)
			return entry;
	}
	if (unlikely(mas_is_none(mas)))
		return nullptr;
	if (unlikely(mas_is_ptr(mas))) {
		// The single entry at 0 lies before any other index.
		if (min || !mas->index)
			return nullptr;
		mas->index = mas->last = 0;
		return mas_root(mas);
	}
	if (mas->index < min)
		return nullptr;
	return mas_prev_entry(mas, min);
}

extern "C" void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	MA_STATE(mas, mt, *index, *index);
	void *entry;

	trace_ma_read(__func__, &mas);
	if (*index > max)
		return nullptr;
	{
		Guard<RcuRead> rcu;
		entry = mas_walk(&mas);
		if (xa_is_zero(entry))
			entry = nullptr;
		if (!entry && !mas_is_none(&mas) && !mas_is_ptr(&mas)) {
			while (mas.index < max) {
				entry = mas_next_entry(&mas, max);
				if (xa_is_zero(entry))
					entry = nullptr;
				if (entry || mas_is_paused(&mas))
					break;
			}
		}
	}
	if (entry)
		*index = mas.last + 1; // 0 after the end of the index space
	return entry;
}

extern "C" void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	if (!*index)
		return nullptr;
	return mt_find(mt, index, max);
}

extern "C" void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max)
{
	MA_STATE(mas, mt, index, index);
	Guard<RcuRead> rcu;
	return mas_next(&mas, max);
}

extern "C" void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min)
{
	MA_STATE(mas, mt, index, index);
	Guard<RcuRead> rcu;
	return mas_prev(&mas, min);
}

/* Tree-level calls. */

namespace {

// Is anything (a zero entry included) stored in [index, last]?
bool mas_range_used(struct maple_tree *mt, unsigned long index, unsigned long last)
{
	MA_STATE(mas, mt, index, index);

	for (;;) {
		if (mas_walk(&mas))
			return true;
		if (mas.last >= last)
			return false;
		mas_set(&mas, mas.last + 1);
	}
}

// Stores entry over [first, last] under the tree lock, retrying while
// nodes are missing; an insert changes nothing unless every index is free.
int mtree_store_common(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry, gfp_t gfp,
		       bool insert)
{
	MA_STATE(mas, mt, first, last);
	MA_WR_STATE(wr_mas, &mas, entry);

	trace_ma_write(insert ? "mtree_insert_range" : "mtree_store_range", &mas, 0, entry);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (first > last)
		return -EINVAL;
	mtree_lock(mt);
	do {
		if (insert) {
			if (mas_range_used(mt, first, last)) {
				mas_set_err(&mas, -EEXIST);
				break;
			}
			if (!entry)
				break;
		}
		mas_set_range(&mas, first, last);
		mas_wr_store_entry(&wr_mas);
	} while (mas_nomem(&mas, gfp));
	mas_destroy(&mas);
	mtree_unlock(mt);
	if (mas_is_err(&mas))
		return xa_err(mas.node);
	return 0;
}

} // namespace

extern "C" int mtree_store_range(struct maple_tree *mt, unsigned long index, unsigned long last, void *entry,
				 gfp_t gfp)
{
	return mtree_store_common(mt, index, last, entry, gfp, false);
}

extern "C" int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_store_range(mt, index, index, entry, gfp);
}

extern "C" int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry,
				  gfp_t gfp)
{
	return mtree_store_common(mt, first, last, entry, gfp, true);
}

extern "C" int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_insert_range(mt, index, index, entry, gfp);
}

namespace {

int mtree_alloc_common(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		       unsigned long min, unsigned long max, gfp_t gfp, bool fwd)
{
	MA_STATE(mas, mt, 0, 0);
	MA_WR_STATE(wr_mas, &mas, entry);
	int ret;

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;
	if (fwd ? min > max : min >= max)
		return -EINVAL;
	if (!size)
		return -EINVAL;
	if (fwd ? max < size : max < size - 1)
		return -EINVAL;

	mtree_lock(mt);
	do {
		ret = mas_area_search(&mas, min, max, size, fwd);
		if (ret)
			break;
		// The range found is free: store the entry there.
		unsigned long start = mas.index;
		mas_set_range(&mas, start, start + size - 1);
		mas_wr_store_entry(&wr_mas);
		*startp = start;
	} while (mas_nomem(&mas, gfp));
	mas_destroy(&mas);
	mtree_unlock(mt);
	if (!ret && mas_is_err(&mas))
		ret = xa_err(mas.node);
	return ret;
}

} // namespace

extern "C" int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
				 unsigned long min, unsigned long max, gfp_t gfp)
{
	return mtree_alloc_common(mt, startp, entry, size, min, max, gfp, true);
}

extern "C" int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
				  unsigned long min, unsigned long max, gfp_t gfp)
{
	return mtree_alloc_common(mt, startp, entry, size, min, max, gfp, false);
}

extern "C" void *mtree_erase(struct maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);

	trace_ma_op(__func__, &mas);
	mtree_lock(mt);
	void *entry = mas_erase(&mas);
	mtree_unlock(mt);
	return entry;
}

extern "C" void __mt_destroy(struct maple_tree *mt)
{
	void *root = rcu_dereference_raw(mt->ma_root);

	rcu_assign_pointer(mt->ma_root, nullptr);
	if (xa_is_node(root))
		mt_destroy_walk(mte_safe_root(root), mt_in_rcu(mt));
	mt->ma_flags = 0;
}

extern "C" void mtree_destroy(struct maple_tree *mt) __no_thread_safety_analysis
{
	// Destroying clears the flags: decide on the lock before.
	bool external = mt_external_lock(mt);

	if (!external)
		spin_lock(&mt->ma_lock);
	__mt_destroy(mt);
	if (!external)
		spin_unlock(&mt->ma_lock);
}

extern "C" void __init maple_tree_init(void)
{
	maple_node_cache = kmem_cache_create("maple_node", sizeof(struct maple_node), sizeof(struct maple_node),
					     SLAB_PANIC, nullptr);
}

extern "C" void **__memcat_p(void **a, void **b)
{
	size_t na = 0, nb = 0, nr;

	while (a[na])
		na++;
	while (b[nb])
		nb++;
	if (__builtin_add_overflow(na, nb, &nr) || __builtin_add_overflow(nr, 1, &nr))
		return nullptr;
	auto **p = static_cast<void **>(kmalloc_array(nr, sizeof(void *), GFP_KERNEL));
	if (!p)
		return nullptr;
	// Fill from the end: terminator, b's pointers, then a's.
	p[--nr] = nullptr;
	while (nb)
		p[--nr] = b[--nb];
	while (na)
		p[--nr] = a[--na];
	return p;
}

/* Validation. */

namespace {

struct mt_checker {
	struct maple_tree *mt;
	int faults;

	void fault(const char *what, const void *node, unsigned long a, unsigned long b)
	{
		faults++;
		pr_err("maple_tree: %s: node %p (%lu %lu)\n", what, node, a, b);
	}

	// Checks one node covering [min, max] at depth; returns its gap.
	unsigned long check(struct maple_enode *enode, unsigned long min, unsigned long max, unsigned int depth,
			    unsigned int height)
	{
		struct maple_node *node = mte_to_node(enode);
		enum maple_type type = mte_node_type(enode);
		unsigned long *pivots = ma_pivots(node, type);
		void __rcu **slots = ma_slots(node, type);
		unsigned char end = ma_data_end(node, type, pivots, max);

		if (ma_dead_node(node)) {
			fault("retired node in the tree", node, min, max);
			return 0;
		}
		if (!mte_is_root(enode) && end < mt_min_slots[type])
			fault("node below its minimum fill", node, end, mt_min_slots[type]);
		if (ma_is_leaf(type) != (depth == height))
			fault("leaf at the wrong depth", node, depth, height);
		unsigned long lo = min;
		for (unsigned char i = 0; i <= end; i++) {
			unsigned long hi = i < end ? pivots[i] : max;
			if (hi < lo || hi > max)
				fault("pivot out of order", node, i, hi);
			if (i == end && i < mt_pivots[type] && pivots[i] != max)
				fault("last pivot is not the maximum", node, pivots[i], max);
			lo = hi + 1;
		}
		for (unsigned char i = end + 1; i < mt_pivots[type]; i++)
			if (pivots[i])
				fault("pivot after the data end", node, i, pivots[i]);
		if (ma_is_leaf(type))
			return mt_is_alloc(mt) ? ma_leaf_max_gap(node, type, min, max) : 0;

		unsigned long max_gap = 0;
		lo = min;
		for (unsigned char i = 0; i <= end; i++) {
			unsigned long hi = i < end ? pivots[i] : max;
			auto *child = static_cast<struct maple_enode *>(rcu_dereference_raw(slots[i]));
			if (!child) {
				fault("empty child slot", node, i, 0);
				break;
			}
			struct maple_node *c = mte_to_node(child);
			if (mte_parent(child) != node || mte_parent_slot(child) != i ||
			    ((unsigned long)c->parent & MAPLE_PARENT_RANGE64) != MAPLE_PARENT_RANGE64)
				fault("bad parent pointer", c, i, mte_parent_slot(child));
			unsigned long gap = check(child, lo, hi, depth + 1, height);
			if (type == maple_arange_64 && node->ma64.gap[i] != gap)
				fault("wrong gap", node, i, node->ma64.gap[i]);
			max_gap = ::max(max_gap, gap);
			lo = hi + 1;
		}
		if (type == maple_arange_64) {
			unsigned long recorded = ma_max_gap_of(node, type);
			if (recorded != max_gap)
				fault("wrong largest gap", node, recorded, max_gap);
		}
		return max_gap;
	}
};

} // namespace

extern "C" int mt_validate(struct maple_tree *mt)
{
	mt_checker c{ mt, 0 };
	Guard<RcuRead> rcu;
	void *root = rcu_dereference_raw(mt->ma_root);

	if (!xa_is_node(root)) {
		if (mt_height(mt))
			c.fault("height of a tree without nodes", root, mt_height(mt), 0);
		return c.faults;
	}
	struct maple_enode *enode = mte_safe_root(root);
	if ((unsigned long)mte_to_node(enode)->parent != ((unsigned long)mt | MAPLE_PARENT_ROOT))
		c.fault("root does not point to its tree", mte_to_node(enode), 0, ULONG_MAX);
	c.check(enode, 0, ULONG_MAX, 1, mt_height(mt));
	return c.faults;
}
