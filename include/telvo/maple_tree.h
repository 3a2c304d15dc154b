#pragma once
/*
 * The maple tree: a B-tree of ranges mapping every unsigned long index to
 * exactly one entry (a pointer or NULL). Lookups run under RCU without
 * locks; writers hold the tree's lock (or one outside the tree).
 *
 * Nodes are 256 bytes, aligned to 256, so every node pointer has 8 free low
 * bits: an encoded node (maple_enode) carries its type in bits 3-6 and has
 * bit 2 set; a parent pointer (maple_pnode) carries the slot in the parent.
 * The root pointer uses the XArray's internal-entry encoding.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>
#include <telvo/spinlock.h>
#include <telvo/rcupdate.h>
#include <telvo/xarray.h>
#include <telvo/gfp.h>

#define MAPLE_NODE_SIZE 256
#define MAPLE_NODE_MASK 255UL
// Per type: 63/32/21 slots with 32-bit pointers.
#define MAPLE_NODE_SLOTS ((MAPLE_NODE_SIZE - sizeof(void *)) / sizeof(void *))
#define MAPLE_RANGE64_SLOTS ((MAPLE_NODE_SIZE / sizeof(void *) + 1) / 2)
#define MAPLE_ARANGE64_SLOTS ((MAPLE_NODE_SIZE / sizeof(void *) - 1) / 3)
#define MAPLE_ARANGE64_META_MAX 31
#define MAPLE_ALLOC_SLOTS ((MAPLE_NODE_SIZE - sizeof(unsigned long) - 8) / sizeof(void *))

#define MAPLE_NODE_TYPE_SHIFT 3
#define MAPLE_NODE_TYPE_MASK 0x0FUL
#define MAPLE_ENODE_NULL 0x04UL
#define MAPLE_ROOT_NODE 0x02UL
#define MAPLE_PARENT_ROOT 0x01UL
#define MAPLE_PARENT_SLOT_SHIFT 3
#define MAPLE_PARENT_SLOT_MASK 0xF8UL
#define MAPLE_PARENT_16B_SLOT_SHIFT 2
#define MAPLE_PARENT_RANGE64 0x06UL
#define MAPLE_HEIGHT_MAX 31
#define MAPLE_RESERVED_RANGE 4096

enum maple_type {
	maple_dense = 0,
	maple_leaf_64 = 1,
	maple_range_64 = 2,
	maple_arange_64 = 3,
};

/* Tree flags. */
#define MT_FLAGS_ALLOC_RANGE 0x01U
#define MT_FLAGS_USE_RCU 0x02U
#define MT_FLAGS_HEIGHT_OFFSET 0x02U
#define MT_FLAGS_HEIGHT_MASK 0x7CU
#define MT_FLAGS_LOCK_MASK 0x300U
#define MT_FLAGS_LOCK_IRQ 0x100U
#define MT_FLAGS_LOCK_BH 0x200U
#define MT_FLAGS_LOCK_EXTERN 0x300U

/* Opaque encoded pointers: a node with tag bits. */
struct maple_enode;
struct maple_pnode;

struct maple_metadata {
	unsigned char end; // offset of the last used slot
	unsigned char gap; // child with the largest gap (arange only)
};

struct maple_range_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_RANGE64_SLOTS - 1];
	union {
		void __rcu *slot[MAPLE_RANGE64_SLOTS];
		struct {
			void __rcu *pad[MAPLE_RANGE64_SLOTS - 1];
			struct maple_metadata meta; // only while the last slot is unused
		};
	};
};

struct maple_arange_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_ARANGE64_SLOTS - 1];
	void __rcu *slot[MAPLE_ARANGE64_SLOTS];
	unsigned long gap[MAPLE_ARANGE64_SLOTS];
	struct maple_metadata meta;
};

// A spare node held by a cursor; spares form a small tree of their own.
struct maple_alloc {
	unsigned long total;
	unsigned char node_count;
	unsigned int request_count;
	struct maple_alloc *slot[MAPLE_ALLOC_SLOTS];
};

struct maple_node {
	union {
		struct {
			struct maple_pnode *parent;
			void __rcu *slot[MAPLE_NODE_SLOTS];
		};
		struct {
			void *pad;
			struct callback_head rcu;
			struct maple_enode *piv_parent;
			unsigned char parent_slot;
			enum maple_type type;
			unsigned char slot_len;
			unsigned int ma_flags;
		};
		struct maple_range_64 mr64;
		struct maple_arange_64 ma64;
		struct maple_alloc alloc;
	};
} __aligned(MAPLE_NODE_SIZE);

static_assert(sizeof(struct maple_node) == MAPLE_NODE_SIZE, "maple nodes are 256 bytes");
static_assert(sizeof(struct maple_arange_64) <= MAPLE_NODE_SIZE && sizeof(struct maple_alloc) <= MAPLE_NODE_SIZE);

struct maple_tree {
	union {
		spinlock_t ma_lock;
		void *ma_external_lock; // trees whose writers hold a lock of their own
	};
	void __rcu *ma_root;
	unsigned int ma_flags;
};

#define MTREE_INIT(name, flags) { { __SPIN_LOCK_UNLOCKED(name.ma_lock) }, nullptr, (flags) }
#define DEFINE_MTREE(name) struct maple_tree name = MTREE_INIT(name, 0)

static inline void mt_init_flags(struct maple_tree *mt, unsigned int flags)
{
	mt->ma_flags = flags;
	if ((flags & MT_FLAGS_LOCK_MASK) != MT_FLAGS_LOCK_EXTERN)
		spin_lock_init(&mt->ma_lock);
	rcu_assign_pointer(mt->ma_root, nullptr);
}
static inline void mt_init(struct maple_tree *mt) { mt_init_flags(mt, 0); }
static inline bool mt_external_lock(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_LOCK_MASK) == MT_FLAGS_LOCK_EXTERN;
}
static inline bool mt_is_alloc(const struct maple_tree *mt) { return mt->ma_flags & MT_FLAGS_ALLOC_RANGE; }
static inline bool mt_in_rcu(const struct maple_tree *mt) { return mt->ma_flags & MT_FLAGS_USE_RCU; }
static inline unsigned int mt_height(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_HEIGHT_MASK) >> MT_FLAGS_HEIGHT_OFFSET;
}
static inline void mt_set_height(struct maple_tree *mt, unsigned int height)
{
	unsigned int flags = mt->ma_flags & ~MT_FLAGS_HEIGHT_MASK;

	BUG_ON(height > MAPLE_HEIGHT_MAX);
	mt->ma_flags = flags | (height << MT_FLAGS_HEIGHT_OFFSET);
}
static inline bool mtree_empty(const struct maple_tree *mt) { return READ_ONCE(mt->ma_root) == nullptr; }

/* The cursor. */
struct ma_state {
	struct maple_tree *tree;
	unsigned long index;
	unsigned long last;
	struct maple_enode *node;
	unsigned long min;
	unsigned long max;
	struct maple_alloc *alloc;
	unsigned char depth;
	unsigned char offset;
	unsigned char mas_flags;
};

#define MA_STATE_BULK 1
#define MA_STATE_REBALANCE 2
#define MA_STATE_PREALLOC 4

#define MA_ERROR(err) ((struct maple_enode *)(((unsigned long)(err) << 2) | 2UL))
#define MAS_START ((struct maple_enode *)1UL)
#define MAS_ROOT ((struct maple_enode *)5UL)
#define MAS_NONE ((struct maple_enode *)9UL)
#define MAS_PAUSE ((struct maple_enode *)17UL)

#define MA_STATE(name, mt, first, end) \
	struct ma_state name = { (mt), (first), (end), MAS_START, 0, ULONG_MAX, nullptr, 0, 0, 0 }

static inline bool mas_is_start(const struct ma_state *mas) { return mas->node == MAS_START; }
static inline bool mas_is_ptr(const struct ma_state *mas) { return mas->node == MAS_ROOT; }
static inline bool mas_is_none(const struct ma_state *mas) { return mas->node == MAS_NONE; }
static inline bool mas_is_paused(const struct ma_state *mas) { return mas->node == MAS_PAUSE; }
static inline bool mas_is_err(const struct ma_state *mas) { return xa_is_err(mas->node); }
static inline void mas_reset(struct ma_state *mas) { mas->node = MAS_START; }
static inline void mas_set_range(struct ma_state *mas, unsigned long start, unsigned long last)
{
	mas->index = start;
	mas->last = last;
	mas->node = MAS_START;
}
static inline void mas_set(struct ma_state *mas, unsigned long index) { mas_set_range(mas, index, index); }
static inline void mas_set_err(struct ma_state *mas, long err) { mas->node = MA_ERROR(err); }

/* Internal entries the store calls refuse, and those the allocators refuse. */
static inline bool mt_is_reserved(const void *entry)
{
	return (unsigned long)entry < MAPLE_RESERVED_RANGE && xa_is_internal(entry);
}

/* Write state of one walk. */
struct ma_wr_state {
	struct ma_state *mas;
	struct maple_node *node;
	unsigned long r_min;
	unsigned long r_max;
	enum maple_type type;
	unsigned char offset_end;
	unsigned char node_end;
	unsigned long *pivots;
	unsigned long end_piv;
	void __rcu **slots;
	void *entry;
	void *content;
};

#define MA_WR_STATE(name, ma_state, wr_entry) \
	struct ma_wr_state name = { (ma_state), nullptr, 0, 0, maple_leaf_64, 0, 0, nullptr, 0, nullptr, (wr_entry), nullptr }

// Trees with an external lock leave locking to their users.
static inline void mtree_lock(struct maple_tree *mt) __acquires(&mt->ma_lock) __no_thread_safety_analysis
{
	if (!mt_external_lock(mt))
		spin_lock(&mt->ma_lock);
}
static inline void mtree_unlock(struct maple_tree *mt) __releases(&mt->ma_lock) __no_thread_safety_analysis
{
	if (!mt_external_lock(mt))
		spin_unlock(&mt->ma_lock);
}
static inline void mt_set_in_rcu(struct maple_tree *mt)
{
	mtree_lock(mt);
	mt->ma_flags |= MT_FLAGS_USE_RCU;
	mtree_unlock(mt);
}
static inline void mt_clear_in_rcu(struct maple_tree *mt)
{
	mtree_lock(mt);
	mt->ma_flags &= ~MT_FLAGS_USE_RCU;
	mtree_unlock(mt);
}

// Every entry from __index up to __max; __index ends past the last one.
#define mt_for_each(__tree, __entry, __index, __max)                                  \
	for (__entry = mt_find(__tree, &(__index), __max); __entry;                   \
	     __entry = mt_find_after(__tree, &(__index), __max))
#define mas_for_each(__mas, __entry, __max) while (((__entry) = mas_find((__mas), (__max))) != nullptr)

extern "C" {
void *mtree_load(struct maple_tree *mt, unsigned long index);
void *mas_walk(struct ma_state *mas);
void mas_pause(struct ma_state *mas);

/* Writing. */
void *mas_store(struct ma_state *mas, void *entry);
[[nodiscard]] int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp);
void mas_store_prealloc(struct ma_state *mas, void *entry);
[[nodiscard]] int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp);
bool mas_nomem(struct ma_state *mas, gfp_t gfp);
void mas_destroy(struct ma_state *mas);
[[nodiscard]] int mas_expected_entries(struct ma_state *mas, unsigned long nr_entries);
void *mas_erase(struct ma_state *mas);
unsigned long mas_allocated(const struct ma_state *mas);

/* Gaps and free-range search. */
[[nodiscard]] int mas_empty_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size);
[[nodiscard]] int mas_empty_area_rev(struct ma_state *mas, unsigned long min, unsigned long max,
				     unsigned long size);

/* Iteration. */
void *mas_find(struct ma_state *mas, unsigned long max);
void *mas_find_rev(struct ma_state *mas, unsigned long min);
void *mas_next(struct ma_state *mas, unsigned long max);
void *mas_prev(struct ma_state *mas, unsigned long min);
void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max);
void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max);
void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max);
void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min);

/* Tree-level calls: they take the tree's lock themselves. */
[[nodiscard]] int mtree_store_range(struct maple_tree *mt, unsigned long index, unsigned long last, void *entry,
				    gfp_t gfp);
[[nodiscard]] int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
[[nodiscard]] int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry,
				     gfp_t gfp);
[[nodiscard]] int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
[[nodiscard]] int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
				    unsigned long min, unsigned long max, gfp_t gfp);
[[nodiscard]] int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry,
				     unsigned long size, unsigned long min, unsigned long max, gfp_t gfp);
void *mtree_erase(struct maple_tree *mt, unsigned long index);
void mtree_destroy(struct maple_tree *mt);
void __mt_destroy(struct maple_tree *mt);

// Checks the whole tree: parents, pivots, fill, heights and gaps. Returns
// the number of faults found, each reported in the log.
int mt_validate(struct maple_tree *mt);

extern struct kmem_cache *maple_node_cache;
void maple_tree_init(void);
void **__memcat_p(void **a, void **b);
}
