#pragma once
/*
 * Internals of the maple tree (lib/maple_tree.cpp) that its tests reach
 * too: the per-type geometry, the node pointer encodings, the walks and
 * moves the write and iteration code reuse, and the scratch structures of
 * splits and retired nodes.
 */
#include <telvo/maple_tree.h>

// Scratch room for two nodes' worth of entries during splits and rebuilds.
#define MAPLE_BIG_NODE_SLOTS (MAPLE_RANGE64_SLOTS * 2 + 2)
#define MAPLE_BIG_NODE_GAPS (MAPLE_ARANGE64_SLOTS * 2 + 1)

/* Node pointer encodings. */
static inline struct maple_node *mte_to_node(const struct maple_enode *entry)
{
	return (struct maple_node *)((unsigned long)entry & ~MAPLE_NODE_MASK);
}
static inline enum maple_type mte_node_type(const struct maple_enode *entry)
{
	return (enum maple_type)(((unsigned long)entry >> MAPLE_NODE_TYPE_SHIFT) & MAPLE_NODE_TYPE_MASK);
}
static inline struct maple_enode *mt_mk_node(const struct maple_node *node, enum maple_type type)
{
	return (struct maple_enode *)((unsigned long)node | ((unsigned long)type << MAPLE_NODE_TYPE_SHIFT) |
				      MAPLE_ENODE_NULL);
}
static inline void *mte_mk_root(const struct maple_enode *node) { return (void *)((unsigned long)node | MAPLE_ROOT_NODE); }
static inline struct maple_enode *mte_safe_root(const void *node)
{
	return (struct maple_enode *)((unsigned long)node & ~MAPLE_ROOT_NODE);
}
static inline bool ma_is_leaf(enum maple_type type) { return type < maple_range_64; }
static inline bool mte_is_leaf(const struct maple_enode *entry) { return ma_is_leaf(mte_node_type(entry)); }
static inline bool ma_is_root(const struct maple_node *node)
{
	return (unsigned long)node->parent & MAPLE_PARENT_ROOT;
}
static inline bool mte_is_root(const struct maple_enode *node) { return ma_is_root(mte_to_node(node)); }
// The parent value of a root node: the tree itself.
static inline struct maple_pnode *ma_parent_ptr(const void *ptr) { return (struct maple_pnode *)ptr; }
static inline struct maple_node *mte_parent(const struct maple_enode *enode)
{
	return (struct maple_node *)((unsigned long)mte_to_node(enode)->parent & ~MAPLE_NODE_MASK);
}

/* Retired nodes point to themselves. */
static inline bool ma_dead_node(const struct maple_node *node)
{
	struct maple_node *parent;

	smp_rmb();
	parent = (struct maple_node *)((unsigned long)READ_ONCE(node->parent) & ~MAPLE_NODE_MASK);
	return parent == node;
}
static inline bool mte_dead_node(const struct maple_enode *enode) { return ma_dead_node(mte_to_node(enode)); }
static inline void mte_set_node_dead(struct maple_enode *mn)
{
	WRITE_ONCE(mte_to_node(mn)->parent, ma_parent_ptr(mte_to_node(mn)));
	smp_wmb();
}
// The node the cursor is at.
static inline struct maple_node *mas_mn(const struct ma_state *mas) { return mte_to_node(mas->node); }

/* Up to two nodes' entries while a split or rebuild is computed. */
struct maple_big_node {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_BIG_NODE_SLOTS];
	void *slot[MAPLE_BIG_NODE_SLOTS];
	unsigned long gap[MAPLE_BIG_NODE_SLOTS];
	unsigned char b_end; // last used offset
	enum maple_type type;
};

/* Retired nodes threaded through themselves until they can be freed. */
struct maple_topiary {
	struct maple_pnode *parent;
	struct maple_enode *next;
};

struct ma_topiary {
	struct maple_enode *head;
	struct maple_enode *tail;
	struct maple_tree *mtree;
};

extern "C" {
/* Per-type geometry, indexed by enum maple_type. */
extern const unsigned char mt_slots[];
extern const unsigned char mt_pivots[];
extern const unsigned char mt_min_slots[];

/* Internal operations shared with the write and iteration code. */
struct maple_enode *mas_start(struct ma_state *mas);
void *mtree_lookup_walk(struct ma_state *mas);
void *mtree_range_walk(struct ma_state *mas);
void mas_descend(struct ma_state *mas);
int mas_ascend(struct ma_state *mas);
bool mas_prev_sibling(struct ma_state *mas);
bool mas_next_sibling(struct ma_state *mas);
unsigned char ma_data_end(struct maple_node *node, enum maple_type type, unsigned long *pivots, unsigned long max);
unsigned char mas_data_end(struct ma_state *mas);
enum maple_type mas_parent_enum(struct ma_state *mas, struct maple_enode *enode);
unsigned int mte_parent_slot(const struct maple_enode *enode);
void mte_set_parent(struct maple_enode *enode, const struct maple_enode *parent, unsigned char slot);
unsigned long *ma_pivots(struct maple_node *node, enum maple_type type);
void __rcu **ma_slots(struct maple_node *node, enum maple_type type);
void mas_leaf_set_meta(struct ma_state *mas, struct maple_node *node, enum maple_type type, unsigned char end);
void ma_set_meta(struct maple_node *node, enum maple_type type, unsigned char offset, unsigned char end);
unsigned char ma_meta_end(struct maple_node *node, enum maple_type type);

/* Gaps. */
unsigned long mas_leaf_max_gap(struct ma_state *mas);
unsigned long mas_max_gap(struct ma_state *mas);
void mas_update_gap(struct ma_state *mas);
}
