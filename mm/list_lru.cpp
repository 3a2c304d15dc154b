/*
 * Lists of reclaimable unused objects.
 *
 * TODO: per-node and per-memory-cgroup sublists (subsystem 29); each list
 * is one locked, counted sublist for now, so the node and group arguments
 * only select it.
 */
#include <telvo/list_lru.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

namespace {
struct list_lru_node *lru_node(struct list_lru *lru) { return lru->node; }

// Walks again from the head after every dropped lock: the list may have
// changed under the callback.
unsigned long walk_one(struct list_lru_node *nlru, list_lru_walk_cb isolate, void *cb_arg,
		       unsigned long *nr_to_walk)
{
	struct list_lru_one *l = &nlru->lru;
	unsigned long isolated = 0;

	Guard<spinlock_t> guard(&nlru->lock);
restart:
	struct list_head *item, *n;
	list_for_each_safe(item, n, &l->list) {
		if (!*nr_to_walk)
			break;
		--*nr_to_walk;

		switch (isolate(item, l, &nlru->lock, cb_arg)) {
		case LRU_REMOVED_RETRY:
			isolated++;
			goto restart;
		case LRU_REMOVED:
			isolated++;
			break;
		case LRU_ROTATE:
			list_move_tail(item, &l->list);
			break;
		case LRU_SKIP:
			break;
		case LRU_RETRY:
			goto restart;
		default:
			BUG();
		}
	}
	return isolated;
}
} // namespace

extern "C" {
int __list_lru_init(struct list_lru *lru, bool memcg_aware, struct lock_class_key *key, struct shrinker *shrinker)
{
	struct list_lru_node *nlru = (struct list_lru_node *)kzalloc(sizeof(*nlru), GFP_KERNEL);
	if (!nlru)
		return -ENOMEM;
	spin_lock_init(&nlru->lock);
	INIT_LIST_HEAD(&nlru->lru.list);
	lru->node = nlru;
	lru->memcg_aware = memcg_aware;
	return 0;
}

void list_lru_destroy(struct list_lru *lru)
{
	// Destroying twice, or a list never set up, is harmless.
	kfree(lru->node);
	lru->node = nullptr;
}

bool list_lru_add(struct list_lru *lru, struct list_head *item)
{
	struct list_lru_node *nlru = lru_node(lru);
	Guard<spinlock_t> guard(&nlru->lock);
	if (!list_empty(item))
		return false;
	list_add_tail(item, &nlru->lru.list);
	nlru->lru.nr_items++;
	return true;
}

bool list_lru_del(struct list_lru *lru, struct list_head *item)
{
	struct list_lru_node *nlru = lru_node(lru);
	Guard<spinlock_t> guard(&nlru->lock);
	if (list_empty(item))
		return false;
	list_del_init(item);
	nlru->lru.nr_items--;
	return true;
}

void list_lru_isolate(struct list_lru_one *list, struct list_head *item)
{
	list_del_init(item);
	list->nr_items--;
}

void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head)
{
	list_move(item, head);
	list->nr_items--;
}

unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg)
{
	return (unsigned long)READ_ONCE(lru_node(lru)->lru.nr_items);
}

unsigned long list_lru_count_node(struct list_lru *lru, int nid)
{
	return list_lru_count_one(lru, nid, nullptr);
}

unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg, list_lru_walk_cb isolate,
				void *cb_arg, unsigned long *nr_to_walk)
{
	return walk_one(lru_node(lru), isolate, cb_arg, nr_to_walk);
}

unsigned long list_lru_walk_node(struct list_lru *lru, int nid, list_lru_walk_cb isolate, void *cb_arg,
				 unsigned long *nr_to_walk)
{
	return walk_one(lru_node(lru), isolate, cb_arg, nr_to_walk);
}
}
