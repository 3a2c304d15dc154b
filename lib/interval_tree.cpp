/*
 * Interval tree: a red-black tree ordered by start in which each node also
 * keeps the largest last of its subtree, so that whole subtrees that end
 * before a query are skipped.
 */
#include <telvo/interval_tree.h>
#include <telvo/rbtree_augmented.h>

#define ITSTART(n) ((n)->start)
#define ITLAST(n) ((n)->last)

static inline unsigned long subtree_last_of(struct rb_node *rb)
{
	return rb_entry(rb, struct interval_tree_node, rb)->__subtree_last;
}

// Own last, or the children's summaries if larger.
static inline unsigned long compute_subtree_last(struct interval_tree_node *node)
{
	unsigned long max = ITLAST(node);
	if (node->rb.rb_left && subtree_last_of(node->rb.rb_left) > max)
		max = subtree_last_of(node->rb.rb_left);
	if (node->rb.rb_right && subtree_last_of(node->rb.rb_right) > max)
		max = subtree_last_of(node->rb.rb_right);
	return max;
}

static void augment_propagate(struct rb_node *rb, struct rb_node *stop)
{
	while (rb != stop) {
		struct interval_tree_node *node = rb_entry(rb, struct interval_tree_node, rb);
		unsigned long subtree_last = compute_subtree_last(node);
		if (node->__subtree_last == subtree_last)
			break;
		node->__subtree_last = subtree_last;
		rb = rb_parent(&node->rb);
	}
}

static void augment_copy(struct rb_node *rb_old, struct rb_node *rb_new)
{
	rb_entry(rb_new, struct interval_tree_node, rb)->__subtree_last =
		rb_entry(rb_old, struct interval_tree_node, rb)->__subtree_last;
}

extern "C" void interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new)
{
	struct interval_tree_node *old = rb_entry(rb_old, struct interval_tree_node, rb);
	struct interval_tree_node *n = rb_entry(rb_new, struct interval_tree_node, rb);

	n->__subtree_last = old->__subtree_last;
	old->__subtree_last = compute_subtree_last(old);
}

static const struct rb_augment_callbacks interval_tree_augment = {
	augment_propagate, augment_copy, interval_tree_augment_rotate,
};

extern "C" void interval_tree_insert(struct interval_tree_node *node, struct rb_root_cached *root)
{
	struct rb_node **link = &root->rb_root.rb_node, *rb_parent = nullptr;
	unsigned long start = ITSTART(node), last = ITLAST(node);
	bool leftmost = true;

	while (*link) {
		rb_parent = *link;
		struct interval_tree_node *parent = rb_entry(rb_parent, struct interval_tree_node, rb);
		if (parent->__subtree_last < last)
			parent->__subtree_last = last;
		if (start < ITSTART(parent)) {
			link = &parent->rb.rb_left;
		} else {
			link = &parent->rb.rb_right;
			leftmost = false;
		}
	}

	node->__subtree_last = last;
	rb_link_node(&node->rb, rb_parent, link);
	rb_insert_augmented_cached(&node->rb, root, leftmost, &interval_tree_augment);
}

extern "C" void interval_tree_remove(struct interval_tree_node *node, struct rb_root_cached *root)
{
	rb_erase_augmented_cached(&node->rb, root, &interval_tree_augment);
}

// First node of the subtree (in start order) that overlaps [start, last].
static struct interval_tree_node *subtree_search(struct interval_tree_node *node, unsigned long start,
						 unsigned long last)
{
	for (;;) {
		// Something in the left subtree ends late enough: the answer, if
		// any, is there (it starts earlier than this node).
		if (node->rb.rb_left) {
			struct interval_tree_node *left = rb_entry(node->rb.rb_left, struct interval_tree_node, rb);
			if (start <= left->__subtree_last) {
				node = left;
				continue;
			}
		}
		if (ITSTART(node) <= last) { // cond1
			if (start <= ITLAST(node)) // cond2
				return node;
			if (node->rb.rb_right) {
				node = rb_entry(node->rb.rb_right, struct interval_tree_node, rb);
				if (start <= node->__subtree_last)
					continue;
			}
		}
		return nullptr;
	}
}

extern "C" struct interval_tree_node *interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
							       unsigned long last)
{
	struct interval_tree_node *node, *leftmost;

	if (!root->rb_root.rb_node)
		return nullptr;

	// Nothing ends at or after start, or everything starts after last.
	node = rb_entry(root->rb_root.rb_node, struct interval_tree_node, rb);
	if (node->__subtree_last < start)
		return nullptr;
	leftmost = rb_entry(root->rb_leftmost, struct interval_tree_node, rb);
	if (ITSTART(leftmost) > last)
		return nullptr;

	return subtree_search(node, start, last);
}

extern "C" struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node, unsigned long start,
							      unsigned long last)
{
	struct rb_node *rb = node->rb.rb_right, *prev;

	for (;;) {
		// Try the right subtree first.
		if (rb) {
			struct interval_tree_node *right = rb_entry(rb, struct interval_tree_node, rb);
			if (start <= right->__subtree_last)
				return subtree_search(right, start, last);
		}

		// Climb until we come up from a left child.
		do {
			rb = rb_parent(&node->rb);
			if (!rb)
				return nullptr;
			prev = &node->rb;
			node = rb_entry(rb, struct interval_tree_node, rb);
			rb = node->rb.rb_right;
		} while (prev == rb);

		// The parent comes next in start order.
		if (last < ITSTART(node)) // cond1 fails: nothing further overlaps
			return nullptr;
		if (start <= ITLAST(node)) // cond2
			return node;
	}
}
