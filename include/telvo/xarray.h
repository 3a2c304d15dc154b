#pragma once
/*
 * The XArray: a sparse array of pointer-sized entries indexed by an
 * unsigned long. Readers walk it under RCU; writers hold xa_lock. Every
 * entry may carry three mark bits, aggregated up the tree.
 *
 * Entry encoding (the two low bits choose the kind):
 *   ...00  a pointer (4-byte aligned); 0 is absent
 *   ...x1  a value entry: v << 1 | 1
 *   ...10  an internal entry: v << 2 | 2 (siblings, retry, zero, nodes,
 *          errors); never seen through the normal API
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>
#include <telvo/gfp.h>
#include <telvo/spinlock.h>
#include <telvo/rcupdate.h>
#include <telvo/list.h>
#include <telvo/bug.h>

#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE (1UL << XA_CHUNK_SHIFT)
#define XA_CHUNK_MASK (XA_CHUNK_SIZE - 1)
#define XA_MAX_MARKS 3
#define XA_MARK_LONGS (XA_CHUNK_SIZE / BITS_PER_LONG)

/* Value entries: integers 0 ... LONG_MAX. */
static inline void *xa_mk_value(unsigned long v)
{
	WARN_ON((long)v < 0);
	return (void *)((v << 1) | 1);
}
static inline unsigned long xa_to_value(const void *entry) { return (unsigned long)entry >> 1; }
static inline bool xa_is_value(const void *entry) { return (unsigned long)entry & 1; }

/* Pointers with a 2-bit tag in their low bits. */
static inline void *xa_tag_pointer(void *p, unsigned long tag) { return (void *)((unsigned long)p | tag); }
static inline void *xa_untag_pointer(void *entry) { return (void *)((unsigned long)entry & ~3UL); }
static inline unsigned int xa_pointer_tag(void *entry) { return (unsigned long)entry & 3UL; }

/* Internal entries. */
static inline void *xa_mk_internal(unsigned long v) { return (void *)((v << 2) | 2); }
static inline unsigned long xa_to_internal(const void *entry) { return (unsigned long)entry >> 2; }
static inline bool xa_is_internal(const void *entry) { return ((unsigned long)entry & 3) == 2; }

// Reserved index: occupied for stores and allocation, read as NULL.
#define XA_ZERO_ENTRY xa_mk_internal(257)
static inline bool xa_is_zero(const void *entry) { return unlikely(entry == XA_ZERO_ENTRY); }

// Negative error numbers -1 ... -MAX_ERRNO.
static inline bool xa_is_err(const void *entry)
{
	return unlikely(xa_is_internal(entry) && (unsigned long)entry >= (unsigned long)xa_mk_internal(-4095UL));
}
static inline int xa_err(void *entry)
{
	if (xa_is_err(entry))
		return (long)entry >> 2;
	return 0;
}

/* Siblings: slots of a multi-index entry after its canonical slot. */
static inline void *xa_mk_sibling(unsigned int offset) { return xa_mk_internal(offset); }
static inline unsigned long xa_to_sibling(const void *entry) { return xa_to_internal(entry); }
static inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry < (unsigned long)xa_mk_sibling(XA_CHUNK_SIZE - 1);
}

// Readers that meet a retry entry walk again from the top.
#define XA_RETRY_ENTRY xa_mk_internal(256)
static inline bool xa_is_retry(const void *entry) { return unlikely(entry == XA_RETRY_ENTRY); }

// Entries the normal API refuses to store: siblings and internal values up
// to the retry entry.
static inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry <= (unsigned long)XA_RETRY_ENTRY;
}

typedef unsigned int xa_mark_t;
#define XA_MARK_0 0U
#define XA_MARK_1 1U
#define XA_MARK_2 2U
#define XA_PRESENT 8U
#define XA_MARK_MAX XA_MARK_2
#define XA_FREE_MARK XA_MARK_0

enum xa_lock_type {
	XA_LOCK_IRQ = 1,
	XA_LOCK_BH = 2,
};

/* Width of the allocation-flag space; the marks live above it. */
#define __GFP_BITS_SHIFT 27

#define XA_FLAGS_LOCK_IRQ ((gfp_t)XA_LOCK_IRQ)
#define XA_FLAGS_LOCK_BH ((gfp_t)XA_LOCK_BH)
#define XA_FLAGS_TRACK_FREE ((gfp_t)4U)
#define XA_FLAGS_ZERO_BUSY ((gfp_t)8U)
#define XA_FLAGS_ALLOC_WRAPPED ((gfp_t)16U)
#define XA_FLAGS_ACCOUNT ((gfp_t)32U)
#define XA_FLAGS_MARK(mark) ((gfp_t)((1U << __GFP_BITS_SHIFT) << (unsigned)(mark)))
#define XA_FLAGS_ALLOC (XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK))
#define XA_FLAGS_ALLOC1 (XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY)
#define XA_FLAGS_LOCK_MASK ((gfp_t)3U)

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags;
	void __rcu *xa_head;
};

#define XARRAY_INIT(name, flags) { __SPIN_LOCK_UNLOCKED(name.xa_lock), (flags), nullptr }
#define DEFINE_XARRAY_FLAGS(name, flags) struct xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)

static inline void xa_init_flags(struct xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = nullptr;
}
static inline void xa_init(struct xarray *xa) { xa_init_flags(xa, 0); }
static inline bool xa_empty(const struct xarray *xa) { return READ_ONCE(xa->xa_head) == nullptr; }
static inline bool xa_marked(const struct xarray *xa, xa_mark_t mark)
{
	return xa->xa_flags & XA_FLAGS_MARK(mark);
}
static inline bool xa_track_free(const struct xarray *xa) { return xa->xa_flags & XA_FLAGS_TRACK_FREE; }
static inline bool xa_zero_busy(const struct xarray *xa) { return xa->xa_flags & XA_FLAGS_ZERO_BUSY; }
static inline unsigned int xa_lock_type(const struct xarray *xa) { return xa->xa_flags & XA_FLAGS_LOCK_MASK; }

/* The array lock, in the modes users write around the __xa_ functions. */
#define xa_lock(xa) spin_lock(&(xa)->xa_lock)
#define xa_unlock(xa) spin_unlock(&(xa)->xa_lock)
#define xa_lock_bh(xa) spin_lock_bh(&(xa)->xa_lock)
#define xa_unlock_bh(xa) spin_unlock_bh(&(xa)->xa_lock)
#define xa_lock_irq(xa) spin_lock_irq(&(xa)->xa_lock)
#define xa_unlock_irq(xa) spin_unlock_irq(&(xa)->xa_lock)
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

struct xa_node {
	unsigned char shift;     // index bits below this node
	unsigned char offset;    // slot in the parent
	unsigned char count;     // non-NULL slots
	unsigned char nr_values; // value entries among them
	struct xa_node __rcu *parent;
	struct xarray *array; // 1 once retired
	union {
		struct list_head private_list;
		struct callback_head callback_head;
	};
	void __rcu *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};

#define XA_RCU_FREE ((struct xarray *)1)

/* Node entries: a node address with the internal tag, above 4096. */
static inline void *xa_mk_node(const struct xa_node *node) { return (void *)((unsigned long)node | 2); }
static inline struct xa_node *xa_to_node(const void *entry)
{
	return (struct xa_node *)((unsigned long)entry - 2);
}
static inline bool xa_is_node(const void *entry) { return xa_is_internal(entry) && (unsigned long)entry > 4096; }

typedef void (*xa_update_node_t)(struct xa_node *node);

struct list_lru;

/*
 * A cursor. xa_node is the node holding the slot of xa_index, NULL for the
 * head, or one of the special values below (or an error entry).
 */
struct xa_state {
	struct xarray *xa;
	unsigned long xa_index;
	unsigned char xa_shift;
	unsigned char xa_sibs;
	unsigned char xa_offset;
	unsigned char xa_pad;
	struct xa_node *xa_node;
	struct xa_node *xa_alloc;
	xa_update_node_t xa_update;
	struct list_lru *xa_lru;
};

#define XA_ERROR(errno) ((struct xa_node *)(((unsigned long)(errno) << 2) | 2UL))
#define XAS_BOUNDS ((struct xa_node *)1UL)
#define XAS_RESTART ((struct xa_node *)3UL)

#define __XA_STATE(array, index, shift, sibs) \
	{ (array), (index), (unsigned char)(shift), (unsigned char)(sibs), 0, 0, XAS_RESTART, nullptr, nullptr, nullptr }
#define XA_STATE(name, array, index) struct xa_state name = __XA_STATE(array, index, 0, 0)
#define XA_STATE_ORDER(name, array, index, order)                                       \
	struct xa_state name = __XA_STATE(array,                                        \
		((unsigned long)(index) >> (order)) << (order),                         \
		(order) - ((order) % XA_CHUNK_SHIFT),                                   \
		(1U << ((order) % XA_CHUNK_SHIFT)) - 1)

#define xas_marked(xas, mark) xa_marked((xas)->xa, (mark))
#define xas_lock(xas) xa_lock((xas)->xa)
#define xas_unlock(xas) xa_unlock((xas)->xa)
#define xas_lock_bh(xas) xa_lock_bh((xas)->xa)
#define xas_unlock_bh(xas) xa_unlock_bh((xas)->xa)
#define xas_lock_irq(xas) xa_lock_irq((xas)->xa)
#define xas_unlock_irq(xas) xa_unlock_irq((xas)->xa)
#define xas_lock_irqsave(xas, flags) xa_lock_irqsave((xas)->xa, flags)
#define xas_unlock_irqrestore(xas, flags) xa_unlock_irqrestore((xas)->xa, flags)

static inline int xas_error(const struct xa_state *xas) { return xa_err(xas->xa_node); }
static inline void xas_set_err(struct xa_state *xas, long err) { xas->xa_node = XA_ERROR(err); }
static inline bool xas_invalid(const struct xa_state *xas) { return (unsigned long)xas->xa_node & 3; }
static inline bool xas_valid(const struct xa_state *xas) { return !xas_invalid(xas); }
static inline bool xas_is_node(const struct xa_state *xas) { return xas_valid(xas) && xas->xa_node; }
static inline bool xas_not_node(const struct xa_node *node) { return ((unsigned long)node & 3) || !node; }
static inline bool xas_frozen(const struct xa_node *node) { return (unsigned long)node & 2; }
static inline bool xas_top(const struct xa_node *node) { return node <= XAS_RESTART; }
static inline void xas_reset(struct xa_state *xas) { xas->xa_node = XAS_RESTART; }
static inline bool xas_retry(struct xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}
static inline void xas_set(struct xa_state *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}
// The cursor describes an entry of 2^order indices around index.
static inline void xas_set_order(struct xa_state *xas, unsigned long index, unsigned int order)
{
	xas->xa_index = order < BITS_PER_LONG ? (index >> order) << order : 0;
	xas->xa_shift = order - (order % XA_CHUNK_SHIFT);
	xas->xa_sibs = (1U << (order % XA_CHUNK_SHIFT)) - 1;
	xas->xa_node = XAS_RESTART;
}
static inline void xas_set_update(struct xa_state *xas, xa_update_node_t update) { xas->xa_update = update; }
static inline void xas_set_lru(struct xa_state *xas, struct list_lru *lru) { xas->xa_lru = lru; }

/* Loads of published slots, heads and parents. */
static inline void *xa_head(const struct xarray *xa) { return rcu_dereference_raw(xa->xa_head); }
static inline void *xa_head_locked(const struct xarray *xa) { return xa->xa_head; }
static inline void *xa_entry(const struct xarray *xa, const struct xa_node *node, unsigned int offset)
{
	return rcu_dereference_raw(node->slots[offset]);
}
static inline void *xa_entry_locked(const struct xarray *xa, const struct xa_node *node, unsigned int offset)
{
	return node->slots[offset];
}
static inline struct xa_node *xa_parent(const struct xarray *xa, const struct xa_node *node)
{
	return rcu_dereference_raw(node->parent);
}
static inline struct xa_node *xa_parent_locked(const struct xarray *xa, const struct xa_node *node)
{
	return node->parent;
}

/* The inclusive ID range of an allocation. */
struct xa_limit {
	u32 max;
	u32 min;
};
#define XA_LIMIT(_min, _max) (xa_limit{ (u32)(_max), (u32)(_min) })
#define xa_limit_32b XA_LIMIT(0, 0xFFFFFFFFU)
#define xa_limit_31b XA_LIMIT(0, 0x7FFFFFFFU)
#define xa_limit_16b XA_LIMIT(0, 0xFFFFU)

extern "C" {
/* Normal API. */
void *xa_load(struct xarray *xa, unsigned long index);
void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(struct xarray *xa, unsigned long index);
void *__xa_erase(struct xarray *xa, unsigned long index);
void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
[[nodiscard]] int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_destroy(struct xarray *xa);
void xa_delete_node(struct xa_node *node, xa_update_node_t update);

int xa_get_order(struct xarray *xa, unsigned long index);
void *xa_find(struct xarray *xa, unsigned long *index, unsigned long max, xa_mark_t filter);
void *xa_find_after(struct xarray *xa, unsigned long *index, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter);
[[nodiscard]] int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp);
void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
[[nodiscard]] int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				    gfp_t gfp);

/* Advanced API. */
void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark);
void *__xas_next(struct xa_state *xas);
void *__xas_prev(struct xa_state *xas);
void xas_pause(struct xa_state *xas);
int xas_get_order(struct xa_state *xas);
void *xas_load(struct xa_state *xas);
void *xas_store(struct xa_state *xas, void *entry);
void *xas_find(struct xa_state *xas, unsigned long max);
bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_set_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_init_marks(const struct xa_state *xas);
bool xas_nomem(struct xa_state *xas, gfp_t gfp);
bool __xas_nomem(struct xa_state *xas, gfp_t gfp);
void xas_destroy(struct xa_state *xas);
void xas_create_range(struct xa_state *xas);
void *xas_find_conflict(struct xa_state *xas);
void xas_split_alloc(struct xa_state *xas, void *entry, unsigned int order, gfp_t gfp);
void xas_split(struct xa_state *xas, void *entry, unsigned int order);

/* Node cache shared with the radix tree and the IDR. */
extern struct kmem_cache *radix_tree_node_cachep;
void radix_tree_node_rcu_free(struct callback_head *head);
void radix_tree_init(void);
}

/* The locked forms of the double-underscore operations. */
static inline void *xa_store_bh(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	Guard<spinlock_t, Bh> guard(&xa->xa_lock);

	return __xa_store(xa, index, entry, gfp);
}
static inline void *xa_store_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	Guard<spinlock_t, Irq> guard(&xa->xa_lock);

	return __xa_store(xa, index, entry, gfp);
}
static inline void *xa_erase_bh(struct xarray *xa, unsigned long index)
{
	Guard<spinlock_t, Bh> guard(&xa->xa_lock);

	return __xa_erase(xa, index);
}
static inline void *xa_erase_irq(struct xarray *xa, unsigned long index)
{
	Guard<spinlock_t, Irq> guard(&xa->xa_lock);

	return __xa_erase(xa, index);
}
static inline void *xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	Guard<spinlock_t> guard(&xa->xa_lock);

	return __xa_cmpxchg(xa, index, old, entry, gfp);
}
static inline void *xa_cmpxchg_bh(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	Guard<spinlock_t, Bh> guard(&xa->xa_lock);

	return __xa_cmpxchg(xa, index, old, entry, gfp);
}
static inline void *xa_cmpxchg_irq(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	Guard<spinlock_t, Irq> guard(&xa->xa_lock);

	return __xa_cmpxchg(xa, index, old, entry, gfp);
}
[[nodiscard]] static inline int xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	Guard<spinlock_t> guard(&xa->xa_lock);

	return __xa_insert(xa, index, entry, gfp);
}
[[nodiscard]] static inline int xa_insert_bh(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	Guard<spinlock_t, Bh> guard(&xa->xa_lock);

	return __xa_insert(xa, index, entry, gfp);
}
[[nodiscard]] static inline int xa_insert_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	Guard<spinlock_t, Irq> guard(&xa->xa_lock);

	return __xa_insert(xa, index, entry, gfp);
}
// Reserves index: loads read NULL, inserts there fail with -EBUSY.
[[nodiscard]] static inline int xa_reserve(struct xarray *xa, unsigned long index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, nullptr, XA_ZERO_ENTRY, gfp));
}
static inline void xa_release(struct xarray *xa, unsigned long index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, nullptr, 0);
}

// The entry at the cursor again, after the walk found it (under RCU).
static inline void *xas_reload(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (!node)
		return xa_head(xas->xa);
	unsigned int offset = (xas->xa_index >> node->shift) & XA_CHUNK_MASK;
	void *entry = xa_entry(xas->xa, node, offset);
	if (!xa_is_sibling(entry))
		return entry;
	return xa_entry(xas->xa, node, xa_to_sibling(entry));
}

// One index forward or back from the cursor, wrapping at the ends.
static inline void *xas_next(struct xa_state *xas) { return __xas_next(xas); }
static inline void *xas_prev(struct xa_state *xas) { return __xas_prev(xas); }

// Moves the cursor to a later index within the same node (the last index
// of a multi-index entry it stands on).
static inline void xas_advance(struct xa_state *xas, unsigned long index)
{
	unsigned char shift = xas_is_node(xas) ? xas->xa_node->shift : 0;

	xas->xa_index = index;
	xas->xa_offset = (index >> shift) & XA_CHUNK_MASK;
}

// Every present entry (retry and zero entries included) from the cursor's
// index up to max.
#define xas_for_each(xas, entry, max) \
	for (entry = (__typeof__(entry))xas_find(xas, max); entry; entry = (__typeof__(entry))xas_find(xas, max))

[[nodiscard]] static inline int xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	Guard<spinlock_t> guard(&xa->xa_lock);

	return __xa_alloc(xa, id, entry, limit, gfp);
}
[[nodiscard]] static inline int xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit,
					      u32 *next, gfp_t gfp)
{
	Guard<spinlock_t> guard(&xa->xa_lock);

	return __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
}

// Present or marked entries from index up to max; index tracks the entry.
#define xa_for_each_range(xa, index, entry, start, last)                                   \
	for (index = start, entry = xa_find(xa, &index, last, XA_PRESENT); entry;          \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) xa_for_each_range(xa, index, entry, start, ULONG_MAX)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)                                       \
	for (index = 0, entry = xa_find(xa, &index, ULONG_MAX, filter); entry;             \
	     entry = xa_find_after(xa, &index, ULONG_MAX, filter))
#define xas_for_each_marked(xas, entry, max, mark)                                          \
	for (entry = (__typeof__(entry))xas_find_marked(xas, max, mark); entry;            \
	     entry = (__typeof__(entry))xas_find_marked(xas, max, mark))

// Every entry inside the range of a multi-index cursor, before storing there.
#define xas_for_each_conflict(xas, entry) while ((entry = (__typeof__(entry))xas_find_conflict(xas)))
