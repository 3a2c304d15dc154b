/*
 * The maple tree: node geometry, encodings, the cursor and the read walks.
 *
 * Nodes do not store their bounds: a node covers the range of the parent
 * slot that points to it, and the root covers every index. Readers check
 * after each node read that the node is not retired (its parent points to
 * itself) and restart from the root if it is, so they see either the old
 * or the new version of every range.
 */
#include <telvo/maple_tree.h>
#include <telvo/atomic.h>
#include <telvo/bug.h>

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
		RcuReadGuard rcu;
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
