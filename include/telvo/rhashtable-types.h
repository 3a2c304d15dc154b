#pragma once
// Resizable hash tables: the types, for headers that only embed them.
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/mutex.h>
#include <telvo/spinlock.h>
#include <telvo/workqueue.h>
#include <telvo/rcupdate.h>

struct rhash_head {
	struct rhash_head __rcu *next;
};

struct rhlist_head {
	struct rhash_head rhead;
	struct rhlist_head __rcu *next;
};

struct bucket_table;

struct rhashtable_compare_arg {
	struct rhashtable *ht;
	const void *key;
};

typedef u32 (*rht_hashfn_t)(const void *data, u32 len, u32 seed);
typedef u32 (*rht_obj_hashfn_t)(const void *data, u32 len, u32 seed);
typedef int (*rht_obj_cmpfn_t)(struct rhashtable_compare_arg *arg, const void *obj);

struct rhashtable_params {
	u16 nelem_hint;
	u16 key_len;
	u16 key_offset;
	u16 head_offset;
	unsigned int max_size;
	u16 min_size;
	bool automatic_shrinking;
	rht_hashfn_t hashfn;
	rht_obj_hashfn_t obj_hashfn;
	rht_obj_cmpfn_t obj_cmpfn;
};

struct rhashtable {
	struct bucket_table __rcu *tbl;
	unsigned int key_len;
	unsigned int max_elems;
	struct rhashtable_params p;
	bool rhlist;
	struct work_struct run_work;
	struct mutex mutex;
	spinlock_t lock;
	atomic_t nelems;
};

// A table whose objects may share keys.
struct rhltable {
	struct rhashtable ht;
};

struct rhashtable_walker {
	struct list_head list;
	struct bucket_table *tbl;
};

struct rhashtable_iter {
	struct rhashtable *ht;
	struct rhash_head *p;
	struct rhlist_head *list;
	struct rhashtable_walker walker;
	unsigned int slot;
	unsigned int skip;
	bool end_of_table;
};

extern "C" {
[[nodiscard]] int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params);
[[nodiscard]] int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params);
}
