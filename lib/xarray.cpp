/*
 * The XArray: walking, node creation, storing and erasing, marks, the
 * allocate-and-retry protocol and destruction.
 *
 * Writers hold xa_lock; readers hold only the RCU read lock. Every slot,
 * head and parent pointer is published after the node behind it is set up,
 * and nodes that leave the tree are freed after a grace period with retry
 * entries in their slots, so a reader either finishes on consistent data or
 * starts again from the top.
 */
#include <telvo/xarray.h>
#include <telvo/slab.h>
#include <telvo/errno.h>
#include <telvo/string.h>

namespace {

/* Mark bitmaps: written under the lock, read under RCU. */
inline unsigned long *node_marks(struct xa_node *node, xa_mark_t mark) { return node->marks[mark]; }

inline bool node_get_mark(const struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	unsigned long word = __atomic_load_n(&node->marks[mark][offset / BITS_PER_LONG], __ATOMIC_RELAXED);
	return (word >> (offset % BITS_PER_LONG)) & 1;
}

// Returns whether the bit was already set.
inline bool node_set_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	unsigned long *word = &node->marks[mark][offset / BITS_PER_LONG];
	unsigned long bit = 1UL << (offset % BITS_PER_LONG);
	unsigned long old = *word;
	if (old & bit)
		return true;
	__atomic_store_n(word, old | bit, __ATOMIC_RELAXED);
	return false;
}

// Returns whether the bit was set.
inline bool node_clear_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	unsigned long *word = &node->marks[mark][offset / BITS_PER_LONG];
	unsigned long bit = 1UL << (offset % BITS_PER_LONG);
	unsigned long old = *word;
	if (!(old & bit))
		return false;
	__atomic_store_n(word, old & ~bit, __ATOMIC_RELAXED);
	return true;
}

inline bool node_any_mark(const struct xa_node *node, xa_mark_t mark)
{
	for (unsigned int i = 0; i < XA_MARK_LONGS; i++)
		if (node->marks[mark][i])
			return true;
	return false;
}

inline void node_mark_all(struct xa_node *node, xa_mark_t mark)
{
	for (unsigned int i = 0; i < XA_MARK_LONGS; i++)
		__atomic_store_n(&node->marks[mark][i], ~0UL, __ATOMIC_RELAXED);
}

// Whether any slot in [from, to) carries the mark.
bool node_range_marked(const struct xa_node *node, xa_mark_t mark, unsigned int from, unsigned int to)
{
	for (unsigned int i = from; i < to; i++)
		if (node_get_mark(node, i, mark))
			return true;
	return false;
}

inline void xa_mark_set(struct xarray *xa, xa_mark_t mark)
{
	if (!(xa->xa_flags & XA_FLAGS_MARK(mark)))
		xa->xa_flags |= XA_FLAGS_MARK(mark);
}

inline void xa_mark_clear(struct xarray *xa, xa_mark_t mark)
{
	if (xa->xa_flags & XA_FLAGS_MARK(mark))
		xa->xa_flags &= ~XA_FLAGS_MARK(mark);
}

inline void *xa_zero_to_null(void *entry) { return xa_is_zero(entry) ? nullptr : entry; }

inline void *set_bounds(struct xa_state *xas)
{
	xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

inline unsigned int get_offset(unsigned long index, const struct xa_node *node)
{
	return (index >> node->shift) & XA_CHUNK_MASK;
}

// The largest index the tree under head covers.
inline unsigned long max_index(void *entry)
{
	if (!xa_is_node(entry))
		return 0;
	return (XA_CHUNK_SIZE << xa_to_node(entry)->shift) - 1;
}

// The number of indices the cursor's entry covers (0 for all of them).
inline unsigned long xas_size(const struct xa_state *xas)
{
	return (xas->xa_sibs + 1UL) << xas->xa_shift;
}

// The largest index the cursor's entry touches. A multi-index entry at
// index 0 may not live in the head, so it asks for one index more, unless
// it already covers the whole index space.
unsigned long xas_max(const struct xa_state *xas)
{
	unsigned long max = xas->xa_index;

	if (xas->xa_shift || xas->xa_sibs) {
		unsigned long mask = xas_size(xas) - 1;
		max |= mask;
		if (mask == max && mask != ULONG_MAX)
			max++;
	}
	return max;
}

inline void xas_update(struct xa_state *xas, struct xa_node *node)
{
	if (xas->xa_update)
		xas->xa_update(node);
}

// Slot reached from node for the cursor's index, following one sibling.
void *xas_descend(struct xa_state *xas, struct xa_node *node)
{
	unsigned int offset = get_offset(xas->xa_index, node);
	void *entry = xa_entry(xas->xa, node, offset);

	xas->xa_node = node;
	while (xa_is_sibling(entry)) {
		offset = xa_to_sibling(entry);
		entry = xa_entry(xas->xa, node, offset);
		// A node in the canonical slot above the leaves: a split is under way.
		if (node->shift && xa_is_node(entry))
			entry = XA_RETRY_ENTRY;
	}
	xas->xa_offset = offset;
	return entry;
}


void *xas_start(struct xa_state *xas)
{
	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return nullptr;

	void *entry = xa_head(xas->xa);
	if (!xa_is_node(entry)) {
		if (xas->xa_index)
			return set_bounds(xas);
	} else if ((xas->xa_index >> xa_to_node(entry)->shift) > XA_CHUNK_MASK) {
		return set_bounds(xas);
	}
	xas->xa_node = nullptr;
	return entry;
}

// Hands the node to the cache after a grace period; readers still inside
// find retry entries or NULL slots and a dead owner.
void xa_node_free(struct xa_node *node)
{
	WRITE_ONCE(node->array, XA_RCU_FREE);
	call_rcu(&node->callback_head, radix_tree_node_rcu_free);
}

void xas_retire_node(struct xa_state *xas, struct xa_node *node)
{
	node->count = 0;
	node->nr_values = 0;
	xas_update(xas, node);
	xa_node_free(node);
}

// Retires the subtree under top, depth first.
void xas_free_nodes(struct xa_state *xas, struct xa_node *top)
{
	unsigned int offset = 0;
	struct xa_node *node = top;

	for (;;) {
		void *entry = xa_entry_locked(xas->xa, node, offset);

		if (node->shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			offset = 0;
			continue;
		}
		if (entry)
			rcu_assign_pointer(node->slots[offset], XA_RETRY_ENTRY);
		offset++;
		while (offset == XA_CHUNK_SIZE) {
			struct xa_node *parent = xa_parent_locked(xas->xa, node);
			offset = node->offset + 1;
			xas_retire_node(xas, node);
			if (node == top)
				return;
			node = parent;
		}
	}
}

struct xa_node *xas_alloc(struct xa_state *xas, unsigned int shift)
{
	struct xa_node *parent = xas->xa_node;
	struct xa_node *node = xas->xa_alloc;

	if (xas_invalid(xas))
		return nullptr;

	if (node) {
		xas->xa_alloc = node->parent;
	} else {
		gfp_t gfp = GFP_NOWAIT | __GFP_NOWARN;
		if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
			gfp |= __GFP_ACCOUNT;
		node = static_cast<struct xa_node *>(kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru, gfp));
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return nullptr;
		}
	}

	if (parent) {
		node->offset = xas->xa_offset;
		parent->count++;
		xas_update(xas, parent);
	}
	node->shift = shift;
	node->count = 0;
	node->nr_values = 0;
	RCU_INIT_POINTER(node->parent, parent);
	node->array = xas->xa;
	return node;
}

/*
 * Adds levels on top until the tree covers the cursor's largest index (and
 * until a node exists at all when need_node). Returns the shift of the level
 * above the top node (0: the entry goes into the head), or -ENOMEM.
 */
int xas_expand(struct xa_state *xas, void *head, bool need_node)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = nullptr;
	unsigned int shift = 0;
	unsigned long max = xas_max(xas);

	if (!head) {
		if (max == 0 && !need_node)
			return 0;
		while ((max >> shift) >= XA_CHUNK_SIZE)
			shift += XA_CHUNK_SHIFT;
		return shift + XA_CHUNK_SHIFT;
	} else if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->shift + XA_CHUNK_SHIFT;
	}
	xas->xa_node = nullptr;

	while (max > max_index(head) || (need_node && !xa_is_node(head))) {
		node = xas_alloc(xas, shift);
		if (!node)
			return -ENOMEM;

		node->count = 1;
		if (xa_is_value(head))
			node->nr_values = 1;
		RCU_INIT_POINTER(node->slots[0], head);

		// The head's marks (the array's flags) move to slot 0.
		for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(node, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(node, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(node, 0, mark);
			}
		}

		if (xa_is_node(head)) {
			xa_to_node(head)->offset = 0;
			rcu_assign_pointer(xa_to_node(head)->parent, node);
		}
		head = xa_mk_node(node);
		rcu_assign_pointer(xa->xa_head, head);
		xas_update(xas, node);
		shift += XA_CHUNK_SHIFT;
	}

	xas->xa_node = node;
	return shift;
}

/*
 * Creates the path to the cursor's slot and returns the entry there. Stops
 * early at an entry that covers more than the cursor (the caller overwrites
 * it). allow_root: the entry may live in the head.
 */
void *xas_create(struct xa_state *xas, bool allow_root)
{
	struct xarray *xa = xas->xa;
	void *entry;
	void __rcu **slot;
	struct xa_node *node = xas->xa_node;
	int shift;
	unsigned int order = xas->xa_shift;

	if (xas_top(node)) {
		entry = xa_head_locked(xa);
		xas->xa_node = nullptr;
		if (!entry && xa_zero_busy(xa))
			entry = XA_ZERO_ENTRY;
		shift = xas_expand(xas, entry, !allow_root);
		if (shift < 0)
			return nullptr;
		entry = xa_head_locked(xa);
		slot = &xa->xa_head;
	} else if (xas_error(xas)) {
		return nullptr;
	} else if (node) {
		unsigned int offset = xas->xa_offset;
		shift = node->shift;
		entry = xa_entry_locked(xa, node, offset);
		slot = &node->slots[offset];
	} else {
		shift = 0;
		entry = xa_head_locked(xa);
		slot = &xa->xa_head;
	}

	while (shift > (int)order) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = xas_alloc(xas, shift);
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			rcu_assign_pointer(*slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->xa_offset];
	}
	return entry;
}

// While the top node holds one entry in slot 0, moves it into the head.
void xas_shrink(struct xa_state *xas)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = xas->xa_node;

	for (;;) {
		if (node->count != 1)
			break;
		void *entry = xa_entry_locked(xa, node, 0);
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa))
			entry = nullptr;
		xas->xa_node = XAS_BOUNDS;

		rcu_assign_pointer(xa->xa_head, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);

		if (!xa_is_node(entry))
			rcu_assign_pointer(node->slots[0], XA_RETRY_ENTRY);
		xas_retire_node(xas, node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		node->parent = nullptr;
	}
}

// Removes empty nodes from the cursor's node upward, then shrinks.
void xas_delete_node(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	for (;;) {
		if (node->count)
			break;

		struct xa_node *parent = xa_parent_locked(xas->xa, node);
		xas->xa_node = parent;
		xas->xa_offset = node->offset;
		xas_retire_node(xas, node);

		if (!parent) {
			rcu_assign_pointer(xas->xa->xa_head, nullptr);
			// An empty zero-busy array still holds index 0.
			if (xa_zero_busy(xas->xa))
				xa_mark_clear(xas->xa, XA_FREE_MARK);
			xas->xa_node = XAS_BOUNDS;
			return;
		}

		rcu_assign_pointer(parent->slots[xas->xa_offset], nullptr);
		parent->count--;
		xas_update(xas, parent);
		node = parent;
	}

	if (!node->parent)
		xas_shrink(xas);
}

void update_node(struct xa_state *xas, struct xa_node *node, int count, int values)
{
	if (!node || (!count && !values))
		return;

	node->count += count;
	node->nr_values += values;
	xas_update(xas, node);
	if (count < 0)
		xas_delete_node(xas);
}

// A multi-index store: the marks of any slot in the range move to the
// canonical slot.
void xas_squash_marks(struct xa_node *node, unsigned int first, unsigned int last)
{
	unsigned int limit = last + 1;

	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (!node_range_marked(node, mark, first + 1, limit))
			continue;
		node_set_mark(node, first, mark);
		for (unsigned int i = first + 1; i < limit; i++)
			node_clear_mark(node, i, mark);
	}
}

void *xas_result(struct xa_state *xas, void *curr)
{
	if (xas_error(xas))
		curr = xas->xa_node;
	return curr;
}

void xas_move_index(struct xa_state *xas, unsigned long offset)
{
	unsigned int shift = xas->xa_node->shift;

	// Clear the bits below this level too: the cursor stands at the first
	// index of the slot it moved to.
	xas->xa_index &= ~XA_CHUNK_MASK << shift;
	xas->xa_index += offset << shift;
}

void xas_next_offset(struct xa_state *xas)
{
	unsigned long offset = ++xas->xa_offset;
	xas_move_index(xas, offset);
}

// Whether the cursor's slot holds index 0 of a zero-busy array, which is
// never free: the head, or slot 0 of a leaf on the leftmost path. Above
// the leaves a slot covers more than index 0, and allocation skips index
// 0 by itself.
bool xas_zero_busy_slot(const struct xa_state *xas)
{
	const struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (!xa_zero_busy(xas->xa) || (node && node->shift))
		return false;
	for (; node; node = xa_parent_locked(xas->xa, node)) {
		if (offset)
			return false;
		offset = node->offset;
	}
	return true;
}

} // namespace

extern "C" void *xas_load(struct xa_state *xas)
{
	void *entry = xas_start(xas);

	while (xa_is_node(entry)) {
		struct xa_node *node = xa_to_node(entry);

		if (xas->xa_shift > node->shift)
			break;
		entry = xas_descend(xas, node);
		if (node->shift == 0)
			break;
	}
	return entry;
}

extern "C" void *xas_store(struct xa_state *xas, void *entry)
{
	struct xa_node *node;
	void __rcu **slot = &xas->xa->xa_head;
	unsigned int offset, max;
	int count = 0;
	int values = 0;
	void *first, *next;
	bool value = xa_is_value(entry);

	if (entry) {
		bool allow_root = !xa_is_node(entry) && !xa_is_zero(entry);
		first = xas_create(xas, allow_root);
	} else {
		first = xas_load(xas);
	}

	if (xas_invalid(xas))
		return first;
	node = xas->xa_node;
	// Landing in the slot of a larger entry: replace that one slot.
	if (node && xas->xa_shift < node->shift)
		xas->xa_sibs = 0;
	if (first == entry && !xas->xa_sibs)
		return first;

	next = first;
	offset = xas->xa_offset;
	max = xas->xa_offset + xas->xa_sibs;
	if (node) {
		// Landing on a sibling of an entry at this level, the store starts
		// at that entry's canonical slot and still reaches the end of the
		// cursor's range.
		if (xas->xa_shift == node->shift)
			max = get_offset(xas->xa_index, node) + xas->xa_sibs;
		slot = &node->slots[offset];
		if (max > offset)
			xas_squash_marks(node, offset, max);
	}
	// Marks go before the slot empties, so no marked search sees a stale NULL.
	if (!entry)
		xas_init_marks(xas);
	// Erased, index 0 of a zero-busy array goes back to the zero entry its
	// leaf was created with.
	void *stored = !entry && node && xas_zero_busy_slot(xas) ? XA_ZERO_ENTRY : entry;

	unsigned int last_set = offset;
	for (;;) {
		rcu_assign_pointer(*slot, stored);
		last_set = offset;
		if (xa_is_node(next) && (!node || node->shift))
			xas_free_nodes(xas, xa_to_node(next));
		if (!node)
			break;
		count += !next - !stored;
		values += !xa_is_value(first) - !value;
		if (entry) {
			if (offset == max)
				break;
			if (!xa_is_sibling(entry))
				entry = xa_mk_sibling(xas->xa_offset);
		} else {
			if (offset == XA_CHUNK_MASK)
				break;
		}
		stored = entry;
		next = xa_entry_locked(xas->xa, node, ++offset);
		if (!xa_is_sibling(next)) {
			if (!entry && offset > max)
				break;
			first = next;
		}
		slot++;
	}

	// An entry partly overwritten is replaced whole: the new entry takes
	// over its trailing siblings (they count as values if it is one).
	if (node && entry) {
		void *sibling = xa_mk_sibling(xas->xa_offset);
		while (offset < XA_CHUNK_MASK) {
			void *tail = xa_entry_locked(xas->xa, node, offset + 1);
			if (!xa_is_sibling(tail))
				break;
			offset++;
			if (tail != sibling)
				rcu_assign_pointer(node->slots[offset], sibling);
			values += !xa_is_value(first) - !value;
		}
	}
	// Every slot an erase emptied is free again, not just the canonical one.
	if (node && !entry && xa_track_free(xas->xa))
		for (unsigned int i = xas->xa_offset + 1; i <= last_set; i++)
			node_set_mark(node, i, XA_FREE_MARK);
	update_node(xas, node, count, values);
	return first;
}

extern "C" bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return false;
	if (!xas->xa_node)
		return xa_marked(xas->xa, mark);
	return node_get_mark(xas->xa_node, xas->xa_offset, mark);
}

extern "C" void xas_set_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;

	while (node) {
		if (node_set_mark(node, offset, mark))
			return;
		offset = node->offset;
		node = xa_parent_locked(xas->xa, node);
	}

	if (!xa_marked(xas->xa, mark))
		xa_mark_set(xas->xa, mark);
}

extern "C" void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;

	while (node) {
		if (!node_clear_mark(node, offset, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		offset = node->offset;
		node = xa_parent_locked(xas->xa, node);
	}

	if (xa_marked(xas->xa, mark))
		xa_mark_clear(xas->xa, mark);
}

// The marks of an empty slot: free in a track-free array (but for index 0
// of a zero-busy one), nothing else.
extern "C" void xas_init_marks(const struct xa_state *xas)
{
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (xa_track_free(xas->xa) && mark == XA_FREE_MARK && !xas_zero_busy_slot(xas))
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	}
}

extern "C" void *xas_find(struct xa_state *xas, unsigned long max)
{
	void *entry;

	if (xas_error(xas) || xas->xa_node == XAS_BOUNDS)
		return nullptr;
	if (xas->xa_index > max)
		return set_bounds(xas);

	if (!xas->xa_node) {
		xas->xa_index = 1;
		return set_bounds(xas);
	} else if (xas->xa_node == XAS_RESTART) {
		entry = xas_load(xas);
		if (entry || xas_not_node(xas->xa_node))
			return entry;
	} else if (!xas->xa_node->shift && xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)) {
		// The caller moved the index inside this leaf.
		xas->xa_offset = ((xas->xa_index - 1) & XA_CHUNK_MASK) + 1;
	}

	xas_next_offset(xas);

	while (xas->xa_node && xas->xa_index <= max) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = xas->xa_node->offset + 1;
			xas->xa_node = xa_parent(xas->xa, xas->xa_node);
			continue;
		}

		entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
		if (xa_is_node(entry)) {
			xas->xa_node = xa_to_node(entry);
			xas->xa_offset = 0;
			continue;
		}
		if (entry && !xa_is_sibling(entry))
			return entry;

		xas_next_offset(xas);
	}

	if (!xas->xa_node)
		xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

/*
 * The allocate-and-retry protocol: an operation that ran out of memory under
 * the lock allocates one node here, possibly sleeping, and is replayed.
 */
extern "C" void xas_destroy(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_alloc;

	while (node) {
		struct xa_node *next = node->parent;
		// Never published: no grace period needed.
		node->parent = nullptr;
		radix_tree_node_rcu_free(&node->callback_head);
		xas->xa_alloc = node = next;
	}
}

namespace {
bool xas_push_alloc(struct xa_state *xas, gfp_t gfp)
{
	auto *node = static_cast<struct xa_node *>(kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru, gfp));
	if (!node) {
		xas_destroy(xas);
		return false;
	}
	node->parent = xas->xa_alloc;
	xas->xa_alloc = node;
	xas->xa_node = XAS_RESTART;
	return true;
}
} // namespace

extern "C" bool xas_nomem(struct xa_state *xas, gfp_t gfp)
{
	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	return xas_push_alloc(xas, gfp);
}

// As xas_nomem, for callers holding xa_lock: dropped around a blocking
// allocation in the mode the array records.
extern "C" bool __xas_nomem(struct xa_state *xas, gfp_t gfp) __no_thread_safety_analysis
{
	unsigned int lock_type = xa_lock_type(xas->xa);
	bool ok;

	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	if (gfpflags_allow_blocking(gfp)) {
		if (lock_type == XA_LOCK_IRQ)
			xas_unlock_irq(xas);
		else if (lock_type == XA_LOCK_BH)
			xas_unlock_bh(xas);
		else
			xas_unlock(xas);
		ok = xas_push_alloc(xas, gfp);
		if (lock_type == XA_LOCK_IRQ)
			xas_lock_irq(xas);
		else if (lock_type == XA_LOCK_BH)
			xas_lock_bh(xas);
		else
			xas_lock(xas);
	} else {
		ok = xas_push_alloc(xas, gfp);
	}
	return ok;
}

/* The normal API. */

extern "C" void *xa_load(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	void *entry;

	Guard<RcuRead> rcu;
	do {
		entry = xa_zero_to_null(xas_load(&xas));
	} while (xas_retry(&xas, entry));
	return entry;
}

extern "C" void *__xa_erase(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	return xa_zero_to_null(xas_store(&xas, nullptr));
}

extern "C" void *xa_erase(struct xarray *xa, unsigned long index)
{
	Guard<spinlock_t> lock(&xa->xa_lock);
	return __xa_erase(xa, index);
}

extern "C" void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	// In an allocating array, NULL reserves the index.
	if (xa_track_free(xa) && !entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_store(&xas, entry);
		if (xa_track_free(xa))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, xa_zero_to_null(curr));
}

extern "C" void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	Guard<spinlock_t> lock(&xa->xa_lock);
	return __xa_store(xa, index, entry, gfp);
}

extern "C" void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);

	do {
		curr = xas_load(&xas);
		if (curr == old) {
			xas_store(&xas, entry);
			if (xa_track_free(xa) && entry && !curr)
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, xa_zero_to_null(curr));
}

extern "C" int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		void *curr = xas_load(&xas);
		if (!curr) {
			xas_store(&xas, entry);
			if (xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		} else {
			xas_set_err(&xas, -EBUSY);
		}
	} while (__xas_nomem(&xas, gfp));

	return xas_error(&xas);
}

extern "C" bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);

	Guard<RcuRead> rcu;
	void *entry = xas_start(&xas);
	while (xas_get_mark(&xas, mark)) {
		if (!xa_is_node(entry))
			return true;
		entry = xas_descend(&xas, xa_to_node(entry));
	}
	return false;
}

extern "C" void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	if (xas_load(&xas))
		xas_set_mark(&xas, mark);
}

extern "C" void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	if (xas_load(&xas))
		xas_clear_mark(&xas, mark);
}

extern "C" void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	Guard<spinlock_t> lock(&xa->xa_lock);
	__xa_set_mark(xa, index, mark);
}

extern "C" void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	Guard<spinlock_t> lock(&xa->xa_lock);
	__xa_clear_mark(xa, index, mark);
}

extern "C" void xa_destroy(struct xarray *xa)
{
	XA_STATE(xas, xa, 0);
	unsigned long flags;

	xas.xa_node = nullptr;
	xas_lock_irqsave(&xas, flags);
	void *entry = xa_head_locked(xa);
	rcu_assign_pointer(xa->xa_head, nullptr);
	xas_init_marks(&xas);
	if (xa_zero_busy(xa))
		xa_mark_clear(xa, XA_FREE_MARK);
	if (xa_is_node(entry))
		xas_free_nodes(&xas, xa_to_node(entry));
	xas_unlock_irqrestore(&xas, flags);
}

// Removes an emptied node as a store of NULL over the range it covers.
extern "C" void xa_delete_node(struct xa_node *node, xa_update_node_t update)
{
	unsigned int shift = node->shift + XA_CHUNK_SHIFT;
	struct xa_state xas = {
		node->array,
		shift < BITS_PER_LONG ? (unsigned long)node->offset << shift : 0,
		(unsigned char)shift,
		0,
		node->offset,
		0,
		xa_parent_locked(node->array, node),
		nullptr,
		update,
		nullptr,
	};
	xas_store(&xas, nullptr);
}

/* Searching, stepping and ID allocation. */

namespace {

// First slot at or after the cursor's (or the next, when advancing) whose
// mark is set; XA_CHUNK_SIZE when none.
unsigned int xas_find_chunk(struct xa_state *xas, bool advance, xa_mark_t mark)
{
	unsigned int offset = xas->xa_offset + (advance ? 1 : 0);

	while (offset < XA_CHUNK_SIZE) {
		unsigned long word = __atomic_load_n(&xas->xa_node->marks[mark][offset / BITS_PER_LONG], __ATOMIC_RELAXED);
		word >>= offset % BITS_PER_LONG;
		if (word)
			return offset + __builtin_ctzl(word);
		offset = (offset / BITS_PER_LONG + 1) * BITS_PER_LONG;
	}
	return XA_CHUNK_SIZE;
}

inline void xas_set_offset(struct xa_state *xas)
{
	xas->xa_offset = get_offset(xas->xa_index, xas->xa_node);
}

} // namespace

extern "C" void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	bool advance = true;
	unsigned int offset;
	void *entry;

	// Bounds: the walk ran off the tree, or a pause wrapped the index.
	if (xas_error(xas) || xas->xa_node == XAS_BOUNDS)
		return nullptr;
	if (xas->xa_index > max)
		goto max;

	if (!xas->xa_node) {
		xas->xa_index = 1;
		goto out;
	} else if (xas_top(xas->xa_node)) {
		advance = false;
		entry = xa_head(xas->xa);
		xas->xa_node = nullptr;
		if (xas->xa_index > max_index(entry))
			goto out;
		if (!xa_is_node(entry)) {
			if (xa_marked(xas->xa, mark))
				return entry;
			xas->xa_index = 1;
			goto out;
		}
		xas->xa_node = xa_to_node(entry);
		xas->xa_offset = xas->xa_index >> xas->xa_node->shift;
	}

	while (xas->xa_index <= max) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = xas->xa_node->offset + 1;
			xas->xa_node = xa_parent(xas->xa, xas->xa_node);
			if (!xas->xa_node)
				break;
			advance = false;
			continue;
		}

		if (!advance) {
			entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
			if (xa_is_sibling(entry)) {
				xas->xa_offset = xa_to_sibling(entry);
				xas_move_index(xas, xas->xa_offset);
			}
		}

		offset = xas_find_chunk(xas, advance, mark);
		if (offset > xas->xa_offset) {
			xas_move_index(xas, offset);
			// Past max, or wrapped to 0.
			if ((xas->xa_index - 1) >= max)
				goto max;
			xas->xa_offset = offset;
			if (offset == XA_CHUNK_SIZE) {
				advance = false;
				continue;
			}
		}
		advance = true;

		entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
		if (!entry && !(xa_track_free(xas->xa) && mark == XA_FREE_MARK))
			continue;
		if (xa_is_sibling(entry))
			continue;
		if (!xa_is_node(entry))
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
		advance = false;
	}

out:
	if (xas->xa_index > max)
		goto max;
	return set_bounds(xas);
max:
	xas->xa_node = XAS_RESTART;
	return nullptr;
}

namespace {
// The entry at the cursor's index, from the slot the step left it on
// down: a sibling leads to its entry, whose slot the cursor takes.
void *xas_step_descend(struct xa_state *xas)
{
	for (;;) {
		void *entry = xas_descend(xas, xas->xa_node);
		if (!xa_is_node(entry) || !xas->xa_node->shift)
			return entry;
		xas->xa_node = xa_to_node(entry);
	}
}
} // namespace

// The cursor may stand on the first slot of a multi-index entry while its
// index lies in the entry's tail: both steps start from the index's slot.
extern "C" void *__xas_next(struct xa_state *xas)
{
	if (!xas_frozen(xas->xa_node))
		xas->xa_index++;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_not_node(xas->xa_node))
		return xas_load(xas);

	xas->xa_offset = get_offset(xas->xa_index - 1, xas->xa_node);
	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset++;
	while (xas->xa_offset == XA_CHUNK_SIZE) {
		xas->xa_offset = xas->xa_node->offset + 1;
		xas->xa_node = xa_parent(xas->xa, xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}
	return xas_step_descend(xas);
}

extern "C" void *__xas_prev(struct xa_state *xas)
{
	if (!xas_frozen(xas->xa_node))
		xas->xa_index--;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_not_node(xas->xa_node))
		return xas_load(xas);

	xas->xa_offset = get_offset(xas->xa_index + 1, xas->xa_node);
	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset--;
	while (xas->xa_offset == 255) {
		xas->xa_offset = xas->xa_node->offset - 1;
		xas->xa_node = xa_parent(xas->xa, xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}
	return xas_step_descend(xas);
}

extern "C" void xas_pause(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (xas_invalid(xas))
		return;
	if (node) {
		unsigned long offset = xas->xa_offset;
		while (++offset < XA_CHUNK_SIZE) {
			if (!xa_is_sibling(xa_entry(xas->xa, node, offset)))
				break;
		}
		// Counted from the entry's first slot: the index may lie in its tail.
		xas_move_index(xas, offset);
		xas->xa_node = xas->xa_index ? XAS_RESTART : XAS_BOUNDS;
	} else {
		xas->xa_node = XAS_RESTART;
		xas->xa_index++;
	}
}

extern "C" int xas_get_order(struct xa_state *xas)
{
	int order = 0;

	if (!xas->xa_node)
		return 0;
	for (;;) {
		unsigned int slot = xas->xa_offset + (1U << order);
		if (slot >= XA_CHUNK_SIZE)
			break;
		if (!xa_is_sibling(xa_entry(xas->xa, xas->xa_node, slot)))
			break;
		order++;
	}
	return order + xas->xa_node->shift;
}

extern "C" int xa_get_order(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	int order = 0;
	void *entry;

	Guard<RcuRead> rcu;
	do {
		entry = xas_load(&xas);
	} while (xas_retry(&xas, entry) && !xa_is_zero(entry));
	if (entry)
		order = xas_get_order(&xas);
	return order;
}

namespace {
void *xas_find_filtered(struct xa_state *xas, unsigned long max, xa_mark_t filter)
{
	if (filter <= XA_MARK_MAX)
		return xas_find_marked(xas, max, filter);
	return xas_find(xas, max);
}

// Whether the cursor stands on the tail of a multi-index entry.
bool xas_sibling(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (!node)
		return false;
	unsigned long mask = (XA_CHUNK_SIZE << node->shift) - 1;
	return (xas->xa_index & mask) > ((unsigned long)xas->xa_offset << node->shift);
}
} // namespace

extern "C" void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp);
	void *entry;

	Guard<RcuRead> rcu;
	do {
		entry = xas_find_filtered(&xas, max, filter);
	} while (xas_retry(&xas, entry));
	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

extern "C" void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp + 1);
	void *entry;

	if (xas.xa_index == 0)
		return nullptr;

	Guard<RcuRead> rcu;
	for (;;) {
		entry = xas_find_filtered(&xas, max, filter);
		if (xas_invalid(&xas))
			break;
		// The entry around the start: a marked search reports it at its
		// first index, which lies at or before *indexp.
		if (xas_sibling(&xas) || xas.xa_index <= *indexp)
			continue;
		if (!xas_retry(&xas, entry))
			break;
	}
	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

extern "C" unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max,
				   unsigned int n, xa_mark_t filter)
{
	XA_STATE(xas, xa, start);
	unsigned int i = 0;
	void *entry;

	if (!n)
		return 0;
	Guard<RcuRead> rcu;
	for (entry = xas_find_filtered(&xas, max, filter); entry; entry = xas_find_filtered(&xas, max, filter)) {
		if (xas_retry(&xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	return i;
}

extern "C" int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (WARN_ON_ONCE(!xa_track_free(xa)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;
	// Index 0 of a zero-busy array is never free, whatever shape the tree
	// has taken around it.
	if (xa_zero_busy(xa) && !limit.min)
		limit.min = 1;

	do {
		xas.xa_index = limit.min;
		xas_find_marked(&xas, limit.max, XA_FREE_MARK);
		if (xas.xa_node == XAS_RESTART)
			xas_set_err(&xas, -EBUSY);
		else
			*id = xas.xa_index;
		xas_store(&xas, entry);
		xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_error(&xas);
}

extern "C" int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				 gfp_t gfp)
{
	u32 min = limit.min;
	int ret;

	limit.min = max(min, *next);
	ret = __xa_alloc(xa, id, entry, limit, gfp);
	if ((xa->xa_flags & XA_FLAGS_ALLOC_WRAPPED) && ret == 0) {
		xa->xa_flags &= ~XA_FLAGS_ALLOC_WRAPPED;
		ret = 1;
	}
	// Only a full [next, max] wraps; a failure is the caller's to see.
	if (ret == -EBUSY && limit.min > min) {
		limit.min = min;
		ret = __xa_alloc(xa, id, entry, limit, gfp);
		if (ret == 0)
			ret = 1;
	}
	if (ret >= 0) {
		*next = *id + 1;
		if (*next == 0)
			xa->xa_flags |= XA_FLAGS_ALLOC_WRAPPED;
	}
	return ret;
}

/* Multi-index entries: range stores, conflicts and splits. */

namespace {

// The marks an entry's slot carries, one bit per mark.
unsigned int node_get_marks(const struct xa_node *node, unsigned int offset)
{
	unsigned int marks = 0;

	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++)
		if (node_get_mark(node, offset, mark))
			marks |= 1U << mark;
	return marks;
}

// Sets marks on a slot, and on every entry of a new child under it (its
// canonical slots: siblings carry no marks, so an erase leaves none behind).
void node_set_marks(struct xa_node *node, unsigned int offset, struct xa_node *child, unsigned int sibs,
		    unsigned int marks)
{
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (!(marks & (1U << mark)))
			continue;
		node_set_mark(node, offset, mark);
		if (!child)
			continue;
		if (!sibs)
			node_mark_all(child, mark);
		else
			for (unsigned int i = 0; i < XA_CHUNK_SIZE; i += sibs + 1)
				node_set_mark(child, i, mark);
	}
}

/*
 * Points the cursor at the largest aligned piece of [first, last] that
 * starts at first: whole slots of the highest level first is aligned to,
 * as many as fit before last and the end of the node.
 */
void xas_set_range(struct xa_state *xas, unsigned long first, unsigned long last)
{
	unsigned int shift = 0;
	unsigned long span = last - first;

	while (shift + XA_CHUNK_SHIFT < BITS_PER_LONG) {
		unsigned int next = shift + XA_CHUNK_SHIFT;
		if ((first & ((1UL << next) - 1)) || span < (1UL << next) - 1)
			break;
		shift = next;
	}

	unsigned long mask = shift ? (1UL << shift) - 1 : 0;
	// Whole slots of this level inside [first, last].
	unsigned long whole = (span >> shift) + ((span & mask) == mask ? 1 : 0);
	unsigned long offset = (first >> shift) & XA_CHUNK_MASK;
	unsigned long room = XA_CHUNK_SIZE - offset;
	if (shift + XA_CHUNK_SHIFT >= BITS_PER_LONG)
		room = (1UL << (BITS_PER_LONG - shift)) - offset;

	xas_set(xas, first);
	xas->xa_shift = shift;
	xas->xa_sibs = min(whole, room) - 1;
}

} // namespace

extern "C" void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	if (WARN_ON_ONCE(xa_is_internal(entry)))
		return XA_ERROR(-EINVAL);
	if (last < first)
		return XA_ERROR(-EINVAL);

	do {
		xas_lock(&xas);
		unsigned long start = first;
		if (entry) {
			// Grow the tree to cover last before the pieces go in.
			unsigned int order = last + 1 ? __builtin_ctzl(last + 1) : BITS_PER_LONG;
			xas_set_order(&xas, last, order);
			xas_create(&xas, true);
			if (xas_error(&xas))
				goto unlock;
		}
		for (;;) {
			xas_set_range(&xas, start, last);
			// Modulo the word: a piece reaching the largest index ends there.
			unsigned long piece_last = start + (xas_size(&xas) - 1);
			xas_store(&xas, entry);
			// Stored indices of an allocating array are no longer free.
			if (entry && xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
			if (xas_error(&xas) || piece_last == last)
				break;
			start = piece_last + 1;
		}
unlock:
		xas_unlock(&xas);
	} while (xas_nomem(&xas, gfp));

	return xas_error(&xas) ? xas.xa_node : nullptr;
}

// Creates every node a multi-index store at the cursor needs, without
// storing; the cursor ends at its first index (or keeps the error).
extern "C" void xas_create_range(struct xa_state *xas)
{
	unsigned long index = xas->xa_index;
	unsigned char shift = xas->xa_shift;
	unsigned char sibs = xas->xa_sibs;
	unsigned long first = index & ~XA_CHUNK_MASK;
	unsigned long chunk = (index | (xas_size(xas) - 1)) & ~XA_CHUNK_MASK;

	xas->xa_shift = 0;
	xas->xa_sibs = 0;
	for (;;) {
		xas_set(xas, chunk > first ? chunk : index);
		xas_create(xas, true);
		if (xas_error(xas))
			break;
		if (chunk <= first)
			break;
		// An entry in the way at a higher level covers the chunks below it
		// in that slot too.
		struct xa_node *node = xas->xa_node;
		unsigned long step = XA_CHUNK_SIZE;
		if (node && node->shift)
			step = 1UL << node->shift;
		unsigned long below = chunk & ~(step - 1);
		if (below <= first)
			chunk = first;
		else
			chunk = below - XA_CHUNK_SIZE;
	}
	xas->xa_shift = shift;
	xas->xa_sibs = sibs;
	xas->xa_index = index;
	// A multi-index cursor walks again from the top to the level it stores at.
	if (shift && !xas_error(xas))
		xas->xa_node = XAS_RESTART;
}

/*
 * Before a multi-index store: the next non-NULL entry inside the cursor's
 * range, or NULL with the cursor back at the range's first slot.
 */
extern "C" void *xas_find_conflict(struct xa_state *xas)
{
	void *curr;

	if (xas_error(xas))
		return nullptr;
	if (!xas->xa_node)
		return nullptr;

	if (xas_top(xas->xa_node)) {
		curr = xas_start(xas);
		if (!curr)
			return nullptr;
		while (xa_is_node(curr))
			curr = xas_descend(xas, xa_to_node(curr));
		if (curr)
			return curr;
	}

	if (xas->xa_node->shift > xas->xa_shift)
		return nullptr;

	for (;;) {
		if (xas->xa_node->shift == xas->xa_shift) {
			if ((xas->xa_offset & xas->xa_sibs) == xas->xa_sibs)
				break;
		} else if (xas->xa_offset == XA_CHUNK_MASK) {
			// The end of a child: back to its slot in the parent.
			xas->xa_offset = xas->xa_node->offset;
			xas->xa_node = xa_parent_locked(xas->xa, xas->xa_node);
			if (!xas->xa_node)
				break;
			continue;
		}
		curr = xa_entry_locked(xas->xa, xas->xa_node, ++xas->xa_offset);
		if (xa_is_sibling(curr))
			continue;
		while (xa_is_node(curr)) {
			xas->xa_node = xa_to_node(curr);
			xas->xa_offset = 0;
			curr = xa_entry_locked(xas->xa, xas->xa_node, 0);
		}
		if (curr)
			return curr;
	}
	xas->xa_offset -= xas->xa_sibs;
	return nullptr;
}

/*
 * Preallocates the child nodes a split of an entry of this order into the
 * cursor's order needs, each filled with the new entries.
 */
extern "C" void xas_split_alloc(struct xa_state *xas, void *entry, unsigned int order, gfp_t gfp)
{
	unsigned int nodes = 1U << (order % XA_CHUNK_SHIFT);
	unsigned int mask = xas->xa_sibs;

	// One level of new nodes at most: an entry of a level two above the
	// cursor's would need a second level of children.
	if (WARN_ON(order >= xas->xa_shift + 2U * XA_CHUNK_SHIFT))
		goto nomem;
	if (order < xas->xa_shift + (unsigned int)XA_CHUNK_SHIFT)
		return;

	while (nodes--) {
		auto *node = static_cast<struct xa_node *>(kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru, gfp));
		if (!node)
			goto nomem;
		node->array = xas->xa;
		void *sibling = nullptr;
		for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
			if ((i & mask) == 0) {
				RCU_INIT_POINTER(node->slots[i], entry);
				sibling = xa_mk_sibling(i);
			} else {
				RCU_INIT_POINTER(node->slots[i], sibling);
			}
		}
		RCU_INIT_POINTER(node->parent, xas->xa_alloc);
		xas->xa_alloc = node;
	}
	return;
nomem:
	xas_destroy(xas);
	xas_set_err(xas, -ENOMEM);
}

// Splits the entry of this order at the cursor into entries of the
// cursor's order; marks carry over to every piece.
extern "C" void xas_split(struct xa_state *xas, void *entry, unsigned int order)
{
	unsigned int sibs = (1U << (order % XA_CHUNK_SHIFT)) - 1;
	void *curr = xas_load(xas);
	struct xa_node *node = xas->xa_node;
	int values = 0;

	if (xas_top(node) || xas_invalid(xas))
		return;

	unsigned int marks = node_get_marks(node, xas->xa_offset);
	unsigned int offset = xas->xa_offset + sibs;
	do {
		if (xas->xa_shift < node->shift) {
			struct xa_node *child = xas->xa_alloc;
			if (WARN_ON_ONCE(!child)) {
				xas_set_err(xas, -ENOMEM);
				break;
			}
			xas->xa_alloc = xa_parent_locked(xas->xa, child);
			child->shift = node->shift - XA_CHUNK_SHIFT;
			child->offset = offset;
			child->count = XA_CHUNK_SIZE;
			child->nr_values = xa_is_value(entry) ? XA_CHUNK_SIZE : 0;
			RCU_INIT_POINTER(child->parent, node);
			node_set_marks(node, offset, child, xas->xa_sibs, marks);
			rcu_assign_pointer(node->slots[offset], xa_mk_node(child));
			if (xa_is_value(curr))
				values--;
			xas_update(xas, child);
		} else {
			unsigned int canon = offset - xas->xa_sibs;

			node_set_marks(node, canon, nullptr, 0, marks);
			rcu_assign_pointer(node->slots[canon], entry);
			while (offset > canon)
				rcu_assign_pointer(node->slots[offset--], xa_mk_sibling(canon));
			values += ((int)xa_is_value(entry) - (int)xa_is_value(curr)) * (xas->xa_sibs + 1);
		}
	} while (offset-- > xas->xa_offset);

	node->nr_values += values;
	xas_update(xas, node);
}
