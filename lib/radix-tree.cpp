/*
 * The node cache shared by the XArray, the radix tree and the IDR.
 *
 * TODO: the radix-tree interface, per-CPU node preloading and the
 * CPU-hotplug teardown of a dead CPU's preload pool.
 */
#include <telvo/xarray.h>
#include <telvo/slab.h>
#include <telvo/string.h>

extern "C" {
struct kmem_cache *radix_tree_node_cachep;
}

namespace {
// Every object in the cache is a zeroed node with an empty private list.
void radix_tree_node_ctor(void *arg)
{
	auto *node = static_cast<struct xa_node *>(arg);
	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}
} // namespace

// Back to the cache in the constructed state.
extern "C" void radix_tree_node_rcu_free(struct callback_head *head)
{
	struct xa_node *node = container_of(head, struct xa_node, callback_head);

	memset(node->slots, 0, sizeof(node->slots));
	memset(node->tags, 0, sizeof(node->tags));
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

extern "C" void __init radix_tree_init(void)
{
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct xa_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
}
