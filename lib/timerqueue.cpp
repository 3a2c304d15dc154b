// Timer queues: a red-black tree by expiry with the earliest node cached.
#include <telvo/timerqueue.h>
#include <telvo/bug.h>

static inline bool __timerqueue_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, struct timerqueue_node, node)->expires <
	       rb_entry(b, struct timerqueue_node, node)->expires;
}

// True when the node became the earliest. A node that is still queued is
// taken out first: linking it twice would cut its subtree off the tree.
extern "C" bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	if (WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node)))
		rb_erase_cached(&node->node, &head->rb_root);

	return rb_add_cached(&node->node, &head->rb_root, __timerqueue_less);
}

// True when the queue still holds nodes. A node that is not queued is left
// alone: its child links may be stale, and erasing it would corrupt the tree.
extern "C" bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	if (WARN_ON_ONCE(RB_EMPTY_NODE(&node->node)))
		return !RB_EMPTY_ROOT(&head->rb_root.rb_root);

	rb_erase_cached(&node->node, &head->rb_root);
	RB_CLEAR_NODE(&node->node);

	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

extern "C" struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	struct rb_node *next;

	if (!node)
		return nullptr;
	next = rb_next(&node->node);
	if (!next)
		return nullptr;
	return container_of(next, struct timerqueue_node, node);
}
