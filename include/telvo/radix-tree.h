#pragma once
/*
 * The radix tree: the older interface to the XArray's nodes and entries.
 * An index-to-pointer map with three tags per entry; the caller locks.
 * Insertions that may not block can draw on a per-CPU pool of nodes filled
 * beforehand (radix_tree_preload ... radix_tree_preload_end).
 *
 * The root's flags hold the root tags in bits 27..29, the IDR marker (4),
 * and the gfp mask for node allocation in the remaining bits.
 */
#include <telvo/types.h>
#include <telvo/xarray.h>
#include <telvo/percpu.h>
#include <telvo/local_lock.h>
#include <telvo/gfp.h>

#define radix_tree_root xarray
#define radix_tree_node xa_node

#define RADIX_TREE_MAX_TAGS XA_MAX_MARKS
#define RADIX_TREE_MAP_SHIFT XA_CHUNK_SHIFT
#define RADIX_TREE_MAP_SIZE XA_CHUNK_SIZE
#define RADIX_TREE_MAP_MASK XA_CHUNK_MASK
#define RADIX_TREE_TAG_LONGS XA_MARK_LONGS

#define RADIX_TREE_ENTRY_MASK 3UL
#define RADIX_TREE_INTERNAL_NODE 2UL
#define RADIX_TREE_RETRY XA_RETRY_ENTRY

#define ROOT_IS_IDR ((gfp_t)4U)
#define ROOT_TAG_SHIFT __GFP_BITS_SHIFT

// Twice the deepest path less one: six levels cover a 32-bit index.
#define RADIX_TREE_PRELOAD_SIZE 11

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask) struct radix_tree_root name = RADIX_TREE_INIT(name, mask)
#define INIT_RADIX_TREE(root, mask) xa_init_flags(root, mask)

static inline bool radix_tree_empty(const struct radix_tree_root *root) { return root->xa_head == nullptr; }
static inline bool radix_tree_is_internal_node(const void *ptr)
{
	return ((unsigned long)ptr & RADIX_TREE_ENTRY_MASK) == RADIX_TREE_INTERNAL_NODE;
}
static inline void *radix_tree_deref_slot(void __rcu **slot) { return rcu_dereference(*slot); }
static inline void *radix_tree_deref_slot_protected(void __rcu **slot) { return *slot; }
// Whether an entry read under RCU must be looked up again.
static inline bool radix_tree_deref_retry(const void *arg) { return unlikely(radix_tree_is_internal_node(arg)); }
static inline bool radix_tree_exception(const void *arg) { return unlikely((unsigned long)arg & RADIX_TREE_ENTRY_MASK); }

struct radix_tree_preload {
	local_lock_t lock;
	unsigned int nr;
	struct radix_tree_node *nodes; // chained through parent
};
DECLARE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);

struct radix_tree_iter {
	unsigned long index;
	unsigned long next_index;
	unsigned long tags;
	struct radix_tree_node *node;
};

/* Flags of radix_tree_next_chunk. */
#define RADIX_TREE_ITER_TAG_MASK 0x0fU
#define RADIX_TREE_ITER_TAGGED 0x10U
#define RADIX_TREE_ITER_CONTIG 0x20U

extern "C" {
[[nodiscard]] int radix_tree_preload(gfp_t gfp);
[[nodiscard]] int radix_tree_maybe_preload(gfp_t gfp);
void idr_preload(gfp_t gfp);
[[nodiscard]] int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			  void __rcu ***slotp);
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index);
void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot, void *item);
void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *item);
void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void __rcu **slot,
			     void *item);
void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);
void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void __rcu **slot);
void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter, unsigned int tag);
int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag);
void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter,
				   unsigned int flags);
void __rcu **radix_tree_iter_resume(void __rcu **slot, struct radix_tree_iter *iter);
unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void __rcu ***results,
					     unsigned long first_index, unsigned int max_items, unsigned int tag);
int radix_tree_cpu_dead(unsigned int cpu);

/* For the IDR. */
void __rcu **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp,
			  unsigned long max);
void radix_tree_free_nodes(struct radix_tree_node *node);
}

// Ends a preload section (or any radix_tree_maybe_preload).
static inline void radix_tree_preload_end(void) __no_thread_safety_analysis
{
	local_unlock(&this_cpu_ptr(&radix_tree_preloads)->lock);
}

/* Chunked iteration: radix_tree_next_chunk finds a chunk, the helpers below
 * step through its slots. */

static inline void __rcu **radix_tree_iter_init(struct radix_tree_iter *iter, unsigned long start)
{
	// index 0 and next_index start: not an exhausted walk.
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}

// Makes the walk look at the current index again (after a retry entry).
[[nodiscard]] static inline void __rcu **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

static inline unsigned int radix_tree_iter_shift(const struct radix_tree_iter *iter)
{
	return iter->node ? iter->node->shift : 0;
}

static inline unsigned long __radix_tree_iter_add(const struct radix_tree_iter *iter, unsigned long slots)
{
	return iter->index + (slots << radix_tree_iter_shift(iter));
}

static inline long radix_tree_chunk_size(const struct radix_tree_iter *iter)
{
	return (long)((iter->next_index - iter->index) >> radix_tree_iter_shift(iter));
}

// The next slot of the chunk that holds an entry (or carries the tag), or
// NULL when the chunk is done.
static inline void __rcu **radix_tree_next_slot(void __rcu **slot, struct radix_tree_iter *iter, unsigned int flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (!iter->tags)
			return nullptr;
		if (iter->tags & 1UL) {
			iter->index = __radix_tree_iter_add(iter, 1);
			return slot + 1;
		}
		if (flags & RADIX_TREE_ITER_CONTIG)
			return nullptr;
		unsigned int skip = __builtin_ctzl(iter->tags);
		iter->tags >>= skip;
		iter->index = __radix_tree_iter_add(iter, skip + 1);
		return slot + skip + 1;
	}
	for (long count = radix_tree_chunk_size(iter); --count > 0;) {
		slot++;
		iter->index = __radix_tree_iter_add(iter, 1);
		if (*slot)
			return slot;
		if (flags & RADIX_TREE_ITER_CONTIG) {
			// A hole ends a contiguous walk.
			iter->next_index = 0;
			break;
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                                      \
	for (slot = radix_tree_iter_init(iter, start); slot || (slot = radix_tree_next_chunk(root, iter, 0)); \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_contig(slot, root, iter, start)                                          \
	for (slot = radix_tree_iter_init(iter, start);                                               \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_CONTIG));              \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_CONTIG))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                                     \
	for (slot = radix_tree_iter_init(iter, start);                                               \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag)));      \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))
