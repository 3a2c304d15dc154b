/*
 * The radix tree on the XArray's nodes, its per-CPU node preloading, the
 * free-ID search of the IDR, and the node cache shared by all three.
 *
 * The caller serialises writers. Readers may walk under RCU alone: nodes
 * are published fully set up, freed only after a grace period, and a node
 * unlinked by shrinking gets a retry entry in its slot 0 so that a reader
 * standing on it looks again.
 */
#include <telvo/radix-tree.h>
#include <telvo/idr.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/bug.h>
#include <telvo/preempt.h>
#include <telvo/cpuhotplug.h>

extern "C" {
struct kmem_cache *radix_tree_node_cachep;
}

DEFINE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);

namespace {

constexpr unsigned int IDR_FREE_TAG = 0;

/* Tags of a node's slots, the root's tags and the root's gfp mask. */

inline bool tag_get(const struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	unsigned long word = __atomic_load_n(&node->tags[tag][offset / BITS_PER_LONG], __ATOMIC_RELAXED);
	return (word >> (offset % BITS_PER_LONG)) & 1;
}

inline void tag_set(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	unsigned long *word = &node->tags[tag][offset / BITS_PER_LONG];
	__atomic_store_n(word, *word | (1UL << (offset % BITS_PER_LONG)), __ATOMIC_RELAXED);
}

inline void tag_clear(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	unsigned long *word = &node->tags[tag][offset / BITS_PER_LONG];
	__atomic_store_n(word, *word & ~(1UL << (offset % BITS_PER_LONG)), __ATOMIC_RELAXED);
}

inline void all_tag_set(struct radix_tree_node *node, unsigned int tag)
{
	for (unsigned int i = 0; i < RADIX_TREE_TAG_LONGS; i++)
		__atomic_store_n(&node->tags[tag][i], ~0UL, __ATOMIC_RELAXED);
}

inline bool any_tag_set(const struct radix_tree_node *node, unsigned int tag)
{
	for (unsigned int i = 0; i < RADIX_TREE_TAG_LONGS; i++)
		if (node->tags[tag][i])
			return true;
	return false;
}

// First slot at or after offset carrying the tag; MAP_SIZE when none.
unsigned int find_next_tag(const struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (offset < RADIX_TREE_MAP_SIZE) {
		unsigned long word = __atomic_load_n(&node->tags[tag][offset / BITS_PER_LONG], __ATOMIC_RELAXED);
		word >>= offset % BITS_PER_LONG;
		if (word)
			return offset + __builtin_ctzl(word);
		offset = (offset / BITS_PER_LONG + 1) * BITS_PER_LONG;
	}
	return RADIX_TREE_MAP_SIZE;
}

inline gfp_t root_tag_bit(unsigned int tag) { return (gfp_t)1U << (ROOT_TAG_SHIFT + tag); }
inline bool root_tag_get(const struct radix_tree_root *root, unsigned int tag)
{
	return __atomic_load_n(&root->xa_flags, __ATOMIC_RELAXED) & root_tag_bit(tag);
}
inline void root_tag_set(struct radix_tree_root *root, unsigned int tag) { root->xa_flags |= root_tag_bit(tag); }
inline void root_tag_clear(struct radix_tree_root *root, unsigned int tag) { root->xa_flags &= ~root_tag_bit(tag); }
inline void root_tag_clear_all(struct radix_tree_root *root)
{
	root->xa_flags &= (1U << ROOT_TAG_SHIFT) - 1;
}
inline bool is_idr(const struct radix_tree_root *root) { return root->xa_flags & ROOT_IS_IDR; }

// The tree's allocation flags: no zone bits, no tags.
inline gfp_t root_gfp_mask(const struct radix_tree_root *root)
{
	return root->xa_flags & __GFP_BITS_MASK & ~(gfp_t)(__GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE);
}

inline void *node_to_entry(struct radix_tree_node *node) { return xa_mk_node(node); }
inline struct radix_tree_node *entry_to_node(void *entry) { return xa_to_node(entry); }

// The largest index below a node of this shift.
inline unsigned long shift_maxindex(unsigned int shift) { return (RADIX_TREE_MAP_SIZE << shift) - 1; }
inline unsigned long node_maxindex(const struct radix_tree_node *node) { return shift_maxindex(node->shift); }

inline unsigned int get_slot_offset(const struct radix_tree_node *node, void __rcu **slot)
{
	return node ? (unsigned int)(slot - node->slots) : 0;
}

// The root entry and the span it covers; returns the top node's shift + 6
// (0 for an entry in the root).
unsigned int load_root(const struct radix_tree_root *root, struct radix_tree_node **nodep, unsigned long *maxindex)
{
	void *node = rcu_dereference_raw(root->xa_head);

	*nodep = static_cast<struct radix_tree_node *>(node);
	if (xa_is_node(node)) {
		struct radix_tree_node *n = entry_to_node(node);
		*maxindex = node_maxindex(n);
		return n->shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

unsigned int descend(const struct radix_tree_node *parent, struct radix_tree_node **nodep, unsigned long index)
{
	unsigned int offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;
	*nodep = static_cast<struct radix_tree_node *>(rcu_dereference_raw(parent->slots[offset]));
	return offset;
}

struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp, struct radix_tree_node *parent,
					      struct radix_tree_root *root, unsigned int shift, unsigned int offset,
					      unsigned int count, unsigned int nr_values)
{
	struct radix_tree_node *node;

	if (!gfpflags_allow_blocking(gfp) && in_task()) {
		// Charged to the caller first; the pool is the fallback.
		node = static_cast<struct radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp | __GFP_NOWARN));
		if (!node) {
			struct radix_tree_preload *rtp = this_cpu_ptr(&radix_tree_preloads);
			if (rtp->nr) {
				node = rtp->nodes;
				rtp->nodes = node->parent;
				rtp->nr--;
			}
		}
	} else {
		node = static_cast<struct radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
	}
	if (node) {
		node->shift = shift;
		node->offset = offset;
		node->count = count;
		node->nr_values = nr_values;
		node->parent = parent;
		node->array = root;
	}
	return node;
}

void radix_tree_node_free(struct radix_tree_node *node)
{
	call_rcu(&node->callback_head, radix_tree_node_rcu_free);
}

// Every object in the cache is a zeroed node with an empty private list.
void radix_tree_node_ctor(void *arg)
{
	auto *node = static_cast<struct radix_tree_node *>(arg);
	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

// Returns 0 with this CPU's preload lock held (for radix_tree_preload_end).
[[nodiscard]] int __radix_tree_preload(gfp_t gfp, unsigned int nr) __no_thread_safety_analysis
{
	gfp &= ~__GFP_ACCOUNT; // pooled nodes may serve another cgroup
	local_lock(&this_cpu_ptr(&radix_tree_preloads)->lock);
	struct radix_tree_preload *rtp = this_cpu_ptr(&radix_tree_preloads);
	while (rtp->nr < nr) {
		local_unlock(&rtp->lock);
		auto *node = static_cast<struct radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
		if (!node)
			return -ENOMEM;
		// The task may run on another CPU now: fill the pool in use.
		local_lock(&this_cpu_ptr(&radix_tree_preloads)->lock);
		rtp = this_cpu_ptr(&radix_tree_preloads);
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

/*
 * Puts new levels on top until the tree covers index. Returns the new top
 * shift + 6, or -ENOMEM.
 */
int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	unsigned int maxshift = shift;
	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	void *entry = rcu_dereference_raw(root->xa_head);
	// An empty root needs no levels, except in an IDR whose ID 0 is taken.
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE_TAG)))
		return maxshift + RADIX_TREE_MAP_SHIFT;

	do {
		struct radix_tree_node *node = radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);
		if (!node)
			return -ENOMEM;
		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE_TAG);
			if (!root_tag_get(root, IDR_FREE_TAG)) {
				tag_clear(node, IDR_FREE_TAG, 0);
				root_tag_set(root, IDR_FREE_TAG);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}
		if (xa_is_node(entry)) {
			entry_to_node(entry)->offset = 0;
			rcu_assign_pointer(entry_to_node(entry)->parent, node);
		} else if (xa_is_value(entry)) {
			node->nr_values = 1;
		}
		RCU_INIT_POINTER(node->slots[0], entry);
		entry = node_to_entry(node);
		rcu_assign_pointer(root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);

	return maxshift + RADIX_TREE_MAP_SHIFT;
}

/*
 * One level down from node (NULL: the root) through slot, which holds
 * child: the child node, created when the slot is empty (an IDR's new node
 * has every ID free); NULL for an item in the way; ERR_PTR(-ENOMEM).
 */
struct radix_tree_node *step_down(struct radix_tree_root *root, gfp_t gfp, struct radix_tree_node *node,
				  void __rcu **slot, void *child, unsigned int shift, unsigned int offset)
{
	if (child)
		return xa_is_node(child) ? entry_to_node(child) : nullptr;
	struct radix_tree_node *created = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
	if (!created)
		return static_cast<struct radix_tree_node *>(ERR_PTR(-ENOMEM));
	if (is_idr(root))
		all_tag_set(created, IDR_FREE_TAG);
	rcu_assign_pointer(*slot, node_to_entry(created));
	if (node)
		node->count++;
	return created;
}

// While the root node holds one entry, in slot 0, moves it into the root.
bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		void *entry = rcu_dereference_raw(root->xa_head);
		if (!xa_is_node(entry))
			break;
		struct radix_tree_node *node = entry_to_node(entry);
		if (node->count != 1)
			break;
		void *child = rcu_dereference_raw(node->slots[0]);
		if (!child)
			break;
		// ID 0 of an IDR never moves into the root.
		if (!node->shift && is_idr(root))
			break;
		if (xa_is_node(child))
			entry_to_node(child)->parent = nullptr;

		rcu_assign_pointer(root->xa_head, child);
		if (is_idr(root) && !tag_get(node, IDR_FREE_TAG, 0))
			root_tag_clear(root, IDR_FREE_TAG);

		node->count = 0;
		// A reader holding the old slot's address must look again.
		if (!xa_is_node(child))
			rcu_assign_pointer(node->slots[0], RADIX_TREE_RETRY);
		WARN_ON_ONCE(!list_empty(&node->private_list));
		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

// Frees empty nodes from node upward; shrinks at the top.
bool delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;

	do {
		if (node->count) {
			if (node_to_entry(node) == rcu_dereference_raw(root->xa_head))
				deleted |= radix_tree_shrink(root);
			return deleted;
		}
		struct radix_tree_node *parent = node->parent;
		if (parent) {
			RCU_INIT_POINTER(parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			if (!is_idr(root))
				root_tag_clear_all(root);
			RCU_INIT_POINTER(root->xa_head, nullptr);
		}
		WARN_ON_ONCE(!list_empty(&node->private_list));
		radix_tree_node_free(node);
		deleted = true;
		node = parent;
	} while (node);
	return deleted;
}

// After a failed allocation: the empty nodes built on the way down to
// node (NULL: none) go again, and so do levels put on top for nothing.
void radix_tree_unwind(struct radix_tree_root *root, struct radix_tree_node *node)
{
	if (node)
		delete_node(root, node);
	else
		radix_tree_shrink(root);
}

// Creates the path to index; the slot and its node (NULL for the root).
[[nodiscard]] int __radix_tree_create(struct radix_tree_root *root, unsigned long index,
				      struct radix_tree_node **nodep, void __rcu ***slotp)
{
	struct radix_tree_node *node = nullptr, *child;
	void __rcu **slot = &root->xa_head;
	unsigned long maxindex;
	unsigned int offset = 0;
	gfp_t gfp = root_gfp_mask(root);
	unsigned int shift = load_root(root, &child, &maxindex);

	if (index > maxindex) {
		int ret = radix_tree_extend(root, gfp, index, shift);
		if (ret < 0) {
			radix_tree_unwind(root, nullptr);
			return ret;
		}
		shift = ret;
		child = static_cast<struct radix_tree_node *>(rcu_dereference_raw(root->xa_head));
	}

	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		struct radix_tree_node *next = step_down(root, gfp, node, slot, child, shift, offset);
		if (IS_ERR(next)) {
			radix_tree_unwind(root, node);
			return PTR_ERR(next);
		}
		if (!next)
			break;
		node = next;
		offset = descend(node, &child, index);
		slot = &node->slots[offset];
	}

	*nodep = node;
	*slotp = slot;
	return 0;
}

bool node_tag_get(const struct radix_tree_root *root, const struct radix_tree_node *node, unsigned int tag,
		  unsigned int offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

void node_tag_set(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
		    unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

// How a replacement changes a node's count. An IDR slot counts while its
// ID is allocated, whatever pointer it holds.
int calculate_count(const struct radix_tree_root *root, const struct radix_tree_node *node, void __rcu **slot,
		    void *item, void *old)
{
	if (is_idr(root)) {
		if (!node_tag_get(root, node, IDR_FREE_TAG, get_slot_offset(node, slot)))
			return 0;
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

void replace_slot(void __rcu **slot, void *item, struct radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count += count;
		node->nr_values += values;
	}
	rcu_assign_pointer(*slot, item);
}

bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot)
{
	void *old = rcu_dereference_raw(*slot);
	int values = xa_is_value(old) ? -1 : 0;
	unsigned int offset = get_slot_offset(node, slot);

	if (is_idr(root)) {
		node_tag_set(root, node, IDR_FREE_TAG, offset);
	} else {
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);
	}
	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

// The tag bits of the chunk from offset on; a chunk starting in the first
// word of a two-word bitmap takes the second word's bits and is cut to one
// word's worth of slots.
void set_iter_tags(struct radix_tree_iter *iter, const struct radix_tree_node *node, unsigned int offset,
		   unsigned int tag)
{
	unsigned int word = offset / BITS_PER_LONG;
	unsigned int bit = offset % BITS_PER_LONG;

	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = node->tags[tag][word] >> bit;
	if (word < RADIX_TREE_TAG_LONGS - 1) {
		if (bit)
			iter->tags |= node->tags[tag][word + 1] << (BITS_PER_LONG - bit);
		iter->next_index = __radix_tree_iter_add(iter, BITS_PER_LONG);
	}
}

} // namespace

/* Preloading. */

extern "C" int radix_tree_preload(gfp_t gfp)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp));
	return __radix_tree_preload(gfp, RADIX_TREE_PRELOAD_SIZE);
}

extern "C" int radix_tree_maybe_preload(gfp_t gfp) __no_thread_safety_analysis
{
	if (gfpflags_allow_blocking(gfp))
		return __radix_tree_preload(gfp, RADIX_TREE_PRELOAD_SIZE);
	local_lock(&this_cpu_ptr(&radix_tree_preloads)->lock);
	return 0;
}

// Always returns with the local lock held; a short pool shows up later as
// -ENOMEM from the allocation.
extern "C" void idr_preload(gfp_t gfp) __no_thread_safety_analysis
{
	if (__radix_tree_preload(gfp, RADIX_TREE_PRELOAD_SIZE))
		local_lock(&this_cpu_ptr(&radix_tree_preloads)->lock);
}

/* Inserting, looking up, replacing and deleting. */

extern "C" int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = nullptr;
	void __rcu **slot = nullptr;

	// An item that looks like an internal entry would be taken for one.
	if (WARN_ON_ONCE(radix_tree_is_internal_node(item)))
		return -EINVAL;

	int ret = __radix_tree_create(root, index, &node, &slot);
	if (ret)
		return ret;
	if (rcu_dereference_raw(*slot))
		return -EEXIST;
	rcu_assign_pointer(*slot, item);
	if (node) {
		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
	}
	return 0;
}

extern "C" void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
				     struct radix_tree_node **nodep, void __rcu ***slotp)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	void __rcu **slot;

restart:
	parent = nullptr;
	slot = const_cast<void __rcu **>(&root->xa_head);
	load_root(root, &node, &maxindex);
	if (index > maxindex) {
		if (nodep)
			*nodep = nullptr;
		if (slotp)
			*slotp = nullptr;
		return nullptr;
	}

	while (radix_tree_is_internal_node(node)) {
		if (node == RADIX_TREE_RETRY)
			goto restart;
		parent = entry_to_node(node);
		unsigned int offset = descend(parent, &node, index);
		slot = parent->slots + offset;
		if (parent->shift == 0)
			break;
	}
	if (node == RADIX_TREE_RETRY)
		goto restart;

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

extern "C" void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

extern "C" void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index)
{
	void __rcu **slot;

	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

extern "C" void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot,
				     void *item)
{
	void *old = rcu_dereference_raw(*slot);
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	// Outside a node only the root slot may change what it counts.
	WARN_ON_ONCE(!node && slot != &root->xa_head && (count || values));
	replace_slot(slot, item, node, count, values);
	if (node)
		delete_node(root, node);
}

extern "C" void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

extern "C" void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter,
					void __rcu **slot, void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

extern "C" void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = nullptr;
	void __rcu **slot = nullptr;
	void *entry = __radix_tree_lookup(root, index, &node, &slot);

	if (!slot)
		return nullptr;
	if (!entry && (!is_idr(root) || node_tag_get(root, node, IDR_FREE_TAG, get_slot_offset(node, slot))))
		return nullptr;
	if (item && entry != item)
		return nullptr;
	__radix_tree_delete(root, node, slot);
	return entry;
}

extern "C" void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

extern "C" void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void __rcu **slot)
{
	// Nodes were freed: resume the walk in a fresh chunk. After the last
	// chunk of the space next_index is 0; the index then stays non-zero,
	// which ends the walk.
	if (__radix_tree_delete(root, iter->node, slot)) {
		iter->index = iter->next_index ? iter->next_index : ULONG_MAX;
		iter->tags = 0;
	}
}

/* Tags. */

extern "C" void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	// Only present items carry tags.
	if (WARN_ON_ONCE(!radix_tree_lookup(root, index)))
		return nullptr;

	load_root(root, &node, &maxindex);
	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		unsigned int offset = descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

extern "C" void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent = nullptr;
	unsigned long maxindex;
	unsigned int offset = 0;

	load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;
	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		offset = descend(parent, &node, index);
	}
	if (node)
		node_tag_clear(root, parent, tag, offset);
	return node;
}

extern "C" void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter,
					  unsigned int tag)
{
	unsigned int offset = iter->node ? (iter->index >> iter->node->shift) & RADIX_TREE_MAP_MASK : 0;
	node_tag_clear(root, iter->node, tag, offset);
}

extern "C" int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;
	load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;
	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		unsigned int offset = descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY)
			break;
	}
	return 1;
}

extern "C" int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

/* Iteration. */

extern "C" void __rcu **radix_tree_iter_resume(void __rcu **slot, struct radix_tree_iter *iter)
{
	iter->next_index = iter->index + 1;
	iter->tags = 0;
	return nullptr;
}

extern "C" void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter,
					      unsigned int flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	bool tagged = flags & RADIX_TREE_ITER_TAGGED;
	struct radix_tree_node *node, *child;
	unsigned long index, maxindex;
	unsigned int offset = 0;

	if (tagged && !root_tag_get(root, tag))
		return nullptr;

	// next_index wraps to 0 after the last index of the space.
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	load_root(root, &child, &maxindex);
	if (index > maxindex || !child)
		return nullptr;

	if (!radix_tree_is_internal_node(child)) {
		// The single entry of index 0, in the root.
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return const_cast<void __rcu **>(&root->xa_head);
	}

	do {
		node = entry_to_node(child);
		offset = descend(node, &child, index);

		if (tagged ? !tag_get(node, tag, offset) : !child) {
			// A hole.
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;
			if (tagged) {
				offset = find_next_tag(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE)
					if (rcu_dereference_raw(node->slots[offset]))
						break;
			}
			index &= ~node_maxindex(node);
			index += (unsigned long)offset << node->shift;
			if (!index)
				return nullptr; // past the last index
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = static_cast<struct radix_tree_node *>(rcu_dereference_raw(node->slots[offset]));
		}

		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && radix_tree_is_internal_node(child));

	iter->index = (index & ~node_maxindex(node)) | ((unsigned long)offset << node->shift);
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;
	if (tagged)
		set_iter_tags(iter, node, offset, tag);
	return node->slots + offset;
}

namespace {
// Up to max present items from first on (tagged ones for a tagged walk);
// an internal entry met under RCU makes the walk look at its index again.
unsigned int gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first,
			 unsigned int max, unsigned int flags)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (!max)
		return 0;
	for (slot = radix_tree_iter_init(&iter, first); slot || (slot = radix_tree_next_chunk(root, &iter, flags));
	     slot = radix_tree_next_slot(slot, &iter, flags)) {
		results[ret] = rcu_dereference_raw(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max)
			break;
	}
	return ret;
}
} // namespace

extern "C" unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
					       unsigned long first_index, unsigned int max_items)
{
	return gang_lookup(root, results, first_index, max_items, 0);
}

extern "C" unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
						   unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	return gang_lookup(root, results, first_index, max_items, RADIX_TREE_ITER_TAGGED | tag);
}

extern "C" unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void __rcu ***results,
							unsigned long first_index, unsigned int max_items,
							unsigned int tag)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (!max_items)
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}
	return ret;
}

/* The IDR's free-ID search. */

extern "C" void __rcu **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp,
				     unsigned long max)
{
	struct radix_tree_node *node = nullptr, *child;
	void __rcu **slot = &root->xa_head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;

grow:
	shift = load_root(root, &child, &maxindex);
	// No free ID inside the tree: look beyond it.
	if (!root_tag_get(root, IDR_FREE_TAG))
		start = start > maxindex ? start : maxindex + 1;
	if (start > max)
		return static_cast<void __rcu **>(ERR_PTR(-ENOSPC));

	if (start > maxindex) {
		int ret = radix_tree_extend(root, gfp, start, shift);
		if (ret < 0) {
			radix_tree_unwind(root, nullptr);
			return static_cast<void __rcu **>(ERR_PTR(ret));
		}
		shift = ret;
		child = static_cast<struct radix_tree_node *>(rcu_dereference_raw(root->xa_head));
	}
	// ID 0 gets a leaf node too: an IDR never keeps an ID in the root.
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		struct radix_tree_node *next = step_down(root, gfp, node, slot, child, shift, offset);
		if (IS_ERR(next)) {
			radix_tree_unwind(root, node);
			return reinterpret_cast<void __rcu **>(next);
		}
		if (!next)
			break;

		node = next;
		offset = descend(node, &child, start);
		if (!tag_get(node, IDR_FREE_TAG, offset)) {
			offset = find_next_tag(node, IDR_FREE_TAG, offset + 1);
			start = (start & ~node_maxindex(node)) + ((unsigned long)offset << node->shift);
			if (start > max || start == 0)
				return static_cast<void __rcu **>(ERR_PTR(-ENOSPC));
			// No free slot left here: on in the parent, or grow.
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = static_cast<struct radix_tree_node *>(rcu_dereference_raw(node->slots[offset]));
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node)
		iter->next_index = 1 + min(max, start | node_maxindex(node));
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE_TAG);
	return slot;
}

// Frees a detached subtree, depth first, each node after a grace period.
extern "C" void radix_tree_free_nodes(struct radix_tree_node *node)
{
	unsigned int offset = 0;
	struct radix_tree_node *child = node;

	for (;;) {
		void *entry = rcu_dereference_raw(child->slots[offset]);
		if (xa_is_node(entry) && child->shift) {
			child = entry_to_node(entry);
			offset = 0;
			continue;
		}
		offset++;
		while (offset == RADIX_TREE_MAP_SIZE) {
			struct radix_tree_node *old = child;
			offset = child->offset + 1;
			child = child->parent;
			WARN_ON_ONCE(!list_empty(&old->private_list));
			radix_tree_node_free(old);
			if (old == node)
				return;
		}
	}
}

/* The node cache, CPU death and start-up. */

// Back to the cache in the constructed state.
extern "C" void radix_tree_node_rcu_free(struct callback_head *head)
{
	struct radix_tree_node *node = container_of(head, struct radix_tree_node, callback_head);

	memset(node->slots, 0, sizeof(node->slots));
	memset(node->tags, 0, sizeof(node->tags));
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

// A dead CPU's pool goes back to the cache.
extern "C" int radix_tree_cpu_dead(unsigned int cpu)
{
	struct radix_tree_preload *rtp = per_cpu_ptr(&radix_tree_preloads, cpu);

	while (rtp->nr) {
		struct radix_tree_node *node = rtp->nodes;
		rtp->nodes = node->parent;
		node->parent = nullptr;
		kmem_cache_free(radix_tree_node_cachep, node);
		rtp->nr--;
	}
	return 0;
}

extern "C" void __init radix_tree_init(void)
{
	static_assert(RADIX_TREE_MAX_TAGS + __GFP_BITS_SHIFT <= 32, "root tags above the gfp flags");

	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	int ret = cpuhp_setup_state_nocalls(CPUHP_RADIX_DEAD, "lib/radix:dead", nullptr, radix_tree_cpu_dead);
	WARN_ON(ret < 0);
}
