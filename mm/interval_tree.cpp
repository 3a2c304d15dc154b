/*
 * Interval trees of mappings, keyed by the file pages they cover: the
 * mappings of a file (nodes are VMAs) and the chains of an anon_vma (nodes
 * are anon_vma_chain records, keyed by their VMA). Each node keeps the
 * largest last page of its subtree so queries skip whole subtrees.
 */
#include <telvo/mm.h>
#include <telvo/rmap.h>
#include <telvo/rbtree_augmented.h>

namespace {

inline unsigned long vma_start_pgoff(const struct vm_area_struct *v) { return v->vm_pgoff; }
inline unsigned long vma_last_pgoff(const struct vm_area_struct *v) { return v->vm_pgoff + vma_pages(v) - 1; }

// How each family reaches its rb node, key and augmented value.
struct vma_keys {
	using node_t = struct vm_area_struct;
	static struct rb_node *rb(node_t *n) { return &n->shared.rb; }
	static node_t *of(struct rb_node *rb) { return rb_entry(rb, struct vm_area_struct, shared.rb); }
	static unsigned long &sub(node_t *n) { return n->shared.rb_subtree_last; }
	static unsigned long start(const node_t *n) { return vma_start_pgoff(n); }
	static unsigned long last(const node_t *n) { return vma_last_pgoff(n); }
};

struct avc_keys {
	using node_t = struct anon_vma_chain;
	static struct rb_node *rb(node_t *n) { return &n->rb; }
	static node_t *of(struct rb_node *rb) { return rb_entry(rb, struct anon_vma_chain, rb); }
	static unsigned long &sub(node_t *n) { return n->rb_subtree_last; }
	static unsigned long start(const node_t *n) { return vma_start_pgoff(n->vma); }
	static unsigned long last(const node_t *n) { return vma_last_pgoff(n->vma); }
};

template <class K> struct itree {
	using node_t = typename K::node_t;

	static unsigned long compute_last(node_t *n)
	{
		unsigned long max = K::last(n);
		struct rb_node *rb = K::rb(n);

		if (rb->rb_left && K::sub(K::of(rb->rb_left)) > max)
			max = K::sub(K::of(rb->rb_left));
		if (rb->rb_right && K::sub(K::of(rb->rb_right)) > max)
			max = K::sub(K::of(rb->rb_right));
		return max;
	}

	static void propagate(struct rb_node *rb, struct rb_node *stop)
	{
		while (rb != stop) {
			node_t *n = K::of(rb);
			unsigned long last = compute_last(n);

			if (K::sub(n) == last)
				break;
			K::sub(n) = last;
			rb = rb_parent(rb);
		}
	}

	static void copy(struct rb_node *rb_old, struct rb_node *rb_new) { K::sub(K::of(rb_new)) = K::sub(K::of(rb_old)); }

	static void rotate(struct rb_node *rb_old, struct rb_node *rb_new)
	{
		node_t *old = K::of(rb_old);

		K::sub(K::of(rb_new)) = K::sub(old);
		K::sub(old) = compute_last(old);
	}

	static constexpr struct rb_augment_callbacks callbacks = { propagate, copy, rotate };

	static void insert(node_t *node, struct rb_root_cached *root)
	{
		struct rb_node **link = &root->rb_root.rb_node, *parent = nullptr;
		unsigned long start = K::start(node), last = K::last(node);
		bool leftmost = true;

		while (*link) {
			parent = *link;
			node_t *p = K::of(parent);
			if (K::sub(p) < last)
				K::sub(p) = last;
			if (start < K::start(p)) {
				link = &parent->rb_left;
			} else {
				// Equal keys go to the right of the ones already there.
				link = &parent->rb_right;
				leftmost = false;
			}
		}
		K::sub(node) = last;
		rb_link_node(K::rb(node), parent, link);
		rb_insert_augmented_cached(K::rb(node), root, leftmost, &callbacks);
	}

	static void remove(node_t *node, struct rb_root_cached *root)
	{
		rb_erase_augmented_cached(K::rb(node), root, &callbacks);
	}

	static node_t *subtree_search(node_t *node, unsigned long start, unsigned long last)
	{
		for (;;) {
			struct rb_node *rb = K::rb(node);

			if (rb->rb_left) {
				node_t *left = K::of(rb->rb_left);
				if (start <= K::sub(left)) {
					node = left;
					continue;
				}
			}
			if (K::start(node) > last)
				return nullptr;
			if (start <= K::last(node))
				return node;
			if (rb->rb_right) {
				node_t *right = K::of(rb->rb_right);
				if (start <= K::sub(right)) {
					node = right;
					continue;
				}
			}
			return nullptr;
		}
	}

	static node_t *iter_first(struct rb_root_cached *root, unsigned long start, unsigned long last)
	{
		if (!root->rb_root.rb_node)
			return nullptr;
		node_t *node = K::of(root->rb_root.rb_node);
		if (K::sub(node) < start)
			return nullptr;
		// Everything starts after the query ends: no descent.
		if (K::start(K::of(root->rb_leftmost)) > last)
			return nullptr;
		return subtree_search(node, start, last);
	}

	static node_t *iter_next(node_t *node, unsigned long start, unsigned long last)
	{
		struct rb_node *rb = K::rb(node)->rb_right, *prev;

		for (;;) {
			if (rb) {
				node_t *right = K::of(rb);
				if (start <= K::sub(right))
					return subtree_search(right, start, last);
			}
			// Climb until the step comes up from a left child.
			do {
				rb = rb_parent(K::rb(node));
				if (!rb)
					return nullptr;
				prev = K::rb(node);
				node = K::of(rb);
				rb = K::rb(node)->rb_right;
			} while (prev == rb);

			if (K::start(node) > last)
				return nullptr;
			if (start <= K::last(node))
				return node;
		}
	}
};

using vma_tree = itree<vma_keys>;
using avc_tree = itree<avc_keys>;

} // namespace

extern "C" {

void vma_interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new)
{
	vma_tree::rotate(rb_old, rb_new);
}

void __anon_vma_interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new)
{
	avc_tree::rotate(rb_old, rb_new);
}

void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root_cached *root)
{
	vma_tree::insert(node, root);
}

// Fork puts the child's copy right after its source, which has the same key.
void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
				    struct rb_root_cached *root)
{
	struct rb_node **link;
	struct vm_area_struct *parent;
	unsigned long last = vma_last_pgoff(node);

	if (!prev->shared.rb.rb_right) {
		parent = prev;
		link = &prev->shared.rb.rb_right;
	} else {
		parent = vma_keys::of(prev->shared.rb.rb_right);
		if (parent->shared.rb_subtree_last < last)
			parent->shared.rb_subtree_last = last;
		while (parent->shared.rb.rb_left) {
			parent = vma_keys::of(parent->shared.rb.rb_left);
			if (parent->shared.rb_subtree_last < last)
				parent->shared.rb_subtree_last = last;
		}
		link = &parent->shared.rb.rb_left;
	}
	node->shared.rb_subtree_last = last;
	rb_link_node(&node->shared.rb, &parent->shared.rb, link);
	rb_insert_augmented(&node->shared.rb, &root->rb_root, &vma_tree::callbacks);
}

void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root_cached *root)
{
	vma_tree::remove(node, root);
}

struct vm_area_struct *vma_interval_tree_subtree_search(struct vm_area_struct *node, unsigned long start,
							unsigned long last)
{
	return vma_tree::subtree_search(node, start, last);
}

struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
						    unsigned long last)
{
	return vma_tree::iter_first(root, start, last);
}

struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node, unsigned long start,
						   unsigned long last)
{
	return vma_tree::iter_next(node, start, last);
}

void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root)
{
	avc_tree::insert(node, root);
}

void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root)
{
	avc_tree::remove(node, root);
}

struct anon_vma_chain *__anon_vma_interval_tree_subtree_search(struct anon_vma_chain *node, unsigned long start,
							       unsigned long last)
{
	return avc_tree::subtree_search(node, start, last);
}

struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long first,
							 unsigned long last)
{
	return avc_tree::iter_first(root, first, last);
}

struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node, unsigned long first,
							unsigned long last)
{
	return avc_tree::iter_next(node, first, last);
}

} // extern "C"
