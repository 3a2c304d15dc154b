#pragma once
/*
 * Lists of unused objects that memory pressure may reclaim (unused inodes
 * and dentries of a superblock), each counted and walked oldest first.
 *
 * TODO: one list per memory node and per memory cgroup with reclaim
 * (subsystem 29); until then every list has a single locked, counted
 * sublist, whatever node or group an item belongs to.
 */
#include <telvo/types.h>
#include <telvo/list.h>
#include <telvo/spinlock.h>

struct mem_cgroup;
struct shrinker;
struct shrink_control;

// What a walk callback did with an item.
enum lru_status {
	LRU_REMOVED,       // taken off the list
	LRU_REMOVED_RETRY, // taken off; the lock was dropped, walk again
	LRU_ROTATE,        // keep it, at the tail
	LRU_SKIP,          // keep it where it is
	LRU_RETRY,         // untouched, but the lock was dropped: walk again
};

struct list_lru_one {
	struct list_head list;
	long nr_items;
};

struct list_lru_node {
	spinlock_t lock;
	struct list_lru_one lru;
};

struct list_lru {
	// Allocated by __list_lru_init, freed by list_lru_destroy.
	struct list_lru_node *node;
	bool memcg_aware;
};

// Called with the list's lock held; may drop it and say so by its answer.
typedef enum lru_status (*list_lru_walk_cb)(struct list_head *item, struct list_lru_one *list, spinlock_t *lock,
					    void *cb_arg);

extern "C" {
[[nodiscard]] int __list_lru_init(struct list_lru *lru, bool memcg_aware, struct lock_class_key *key,
				  struct shrinker *shrinker);
void list_lru_destroy(struct list_lru *lru);
// True when the item was on no list and is now at the tail.
bool list_lru_add(struct list_lru *lru, struct list_head *item);
// True when the item was on the list and is now off it.
bool list_lru_del(struct list_lru *lru, struct list_head *item);
// In a walk callback: take the item off the walked list / onto head.
void list_lru_isolate(struct list_lru_one *list, struct list_head *item);
void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head);
unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg);
unsigned long list_lru_count_node(struct list_lru *lru, int nid);
// Walks from the oldest item while *nr_to_walk lasts: the items removed.
unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg, list_lru_walk_cb isolate,
				void *cb_arg, unsigned long *nr_to_walk);
unsigned long list_lru_walk_node(struct list_lru *lru, int nid, list_lru_walk_cb isolate, void *cb_arg,
				 unsigned long *nr_to_walk);
}

#define list_lru_init(lru) __list_lru_init((lru), false, nullptr, nullptr)
#define list_lru_init_memcg(lru, shrinker) __list_lru_init((lru), true, nullptr, (shrinker))

static inline unsigned long list_lru_count(struct list_lru *lru) { return list_lru_count_node(lru, 0); }

static inline unsigned long list_lru_walk(struct list_lru *lru, list_lru_walk_cb isolate, void *cb_arg,
					  unsigned long nr_to_walk)
{
	return list_lru_walk_node(lru, 0, isolate, cb_arg, &nr_to_walk);
}
