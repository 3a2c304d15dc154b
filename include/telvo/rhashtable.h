#pragma once
/*
 * Resizable hash tables. Readers look up under RCU without locks; writers
 * lock one bucket (bit 0 of the bucket word); a work item grows and shrinks
 * the table by attaching a future table and moving entries chain by chain
 * while lookups continue in both.
 *
 * A chain ends not in NULL but in a "nulls" marker, the bucket word's
 * address with bit 0 set, so a reader that a concurrent move carried into
 * another chain notices the foreign end marker and restarts.
 */
#include <telvo/rhashtable-types.h>
#include <telvo/jhash.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/bug.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>

struct rhash_lock_head {};

struct bucket_table {
	unsigned int size;
	unsigned int nest;
	u32 hash_rnd;
	struct list_head walkers;
	struct rcu_head rcu;
	struct bucket_table __rcu *future_tbl;
	struct rhash_lock_head __rcu *buckets[] __aligned(64);
};

#define RHT_ELASTICITY 16u

#define RHT_NULLS_MARKER(bkt) ((struct rhash_head *)((unsigned long)(bkt) | 1UL))
static inline bool rht_is_a_nulls(const struct rhash_head *ptr) { return (unsigned long)ptr & 1; }

static inline void *rht_obj(const struct rhashtable *ht, const struct rhash_head *he)
{
	return (char *)he - ht->p.head_offset;
}

static inline unsigned int rht_bucket_index(const struct bucket_table *tbl, unsigned int hash)
{
	return hash & (tbl->size - 1);
}

extern "C" {
u32 rhashtable_jhash2(const void *key, u32 length, u32 seed);
struct rhash_lock_head __rcu **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head __rcu **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head __rcu **rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
							unsigned int hash);
void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj);
void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter);
void rhashtable_walk_exit(struct rhashtable_iter *iter);
[[nodiscard]] int rhashtable_walk_start_check(struct rhashtable_iter *iter);
void *rhashtable_walk_next(struct rhashtable_iter *iter);
void *rhashtable_walk_peek(struct rhashtable_iter *iter);
void rhashtable_walk_stop(struct rhashtable_iter *iter);
void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg);
void rhashtable_destroy(struct rhashtable *ht);
int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask, size_t max_size, unsigned int cpu_mult,
			     gfp_t gfp, const char *name, void *key);
void free_bucket_spinlocks(spinlock_t *locks);
}

static inline void rhashtable_walk_start(struct rhashtable_iter *iter) { (void)rhashtable_walk_start_check(iter); }

static inline int alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask, size_t max_size,
					 unsigned int cpu_mult, gfp_t gfp)
{
	return __alloc_bucket_spinlocks(locks, lock_mask, max_size, cpu_mult, gfp, "bucket_locks", nullptr);
}

static __always_inline unsigned int rht_key_get_hash(struct rhashtable *ht, const void *key,
						     const struct rhashtable_params params, unsigned int hash_rnd)
{
	unsigned int hash;

	if (!__builtin_constant_p(params.key_len))
		hash = ht->p.hashfn(key, ht->key_len, hash_rnd);
	else if (params.key_len) {
		unsigned int key_len = params.key_len;

		if (params.hashfn)
			hash = params.hashfn(key, key_len, hash_rnd);
		else if (key_len & (sizeof(u32) - 1))
			hash = jhash(key, key_len, hash_rnd);
		else
			hash = jhash2((const u32 *)key, key_len / sizeof(u32), hash_rnd);
	} else {
		unsigned int key_len = ht->p.key_len;

		if (params.hashfn)
			hash = params.hashfn(key, key_len, hash_rnd);
		else
			hash = jhash(key, key_len, hash_rnd);
	}
	return hash;
}

static __always_inline unsigned int rht_key_hashfn(struct rhashtable *ht, const struct bucket_table *tbl,
						   const void *key, const struct rhashtable_params params)
{
	return rht_bucket_index(tbl, rht_key_get_hash(ht, key, params, tbl->hash_rnd));
}

static __always_inline unsigned int rht_head_hashfn(struct rhashtable *ht, const struct bucket_table *tbl,
						    const struct rhash_head *he, const struct rhashtable_params params)
{
	const char *ptr = (const char *)rht_obj(ht, he);

	return params.obj_hashfn ? rht_bucket_index(tbl, params.obj_hashfn(ptr, params.key_len ?: ht->p.key_len,
									    tbl->hash_rnd))
				 : rht_key_hashfn(ht, tbl, ptr + params.key_offset, params);
}

// Load thresholds.
static inline bool rht_grow_above_75(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) > (tbl->size / 4 * 3) &&
	       (!ht->p.max_size || tbl->size < ht->p.max_size);
}
static inline bool rht_shrink_below_30(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) < (tbl->size * 3 / 10) && tbl->size > ht->p.min_size;
}
static inline bool rht_grow_above_100(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) > tbl->size && (!ht->p.max_size || tbl->size < ht->p.max_size);
}
static inline bool rht_grow_above_max(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) >= ht->max_elems;
}

static inline struct rhash_lock_head __rcu **rht_bucket_var(struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? __rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}
static inline struct rhash_lock_head __rcu *const *rht_bucket(const struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}
static inline struct rhash_lock_head __rcu **rht_bucket_insert(struct rhashtable *ht, struct bucket_table *tbl,
							       unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested_insert(ht, tbl, hash) : &tbl->buckets[hash];
}

/*
 * Bucket lock: bit 0 of the bucket word, taken by test-and-set. While a
 * bucket is locked every store to its word keeps the bit set. Softirq
 * processing and preemption stay off while the bit is held: a holder
 * preempted by a spinner on its own CPU would never release it.
 */
static inline unsigned long rht_lock(struct bucket_table *tbl, struct rhash_lock_head __rcu **bkt)
{
	unsigned long *w = (unsigned long *)bkt;

	local_bh_disable();
	preempt_disable();
	while (__atomic_fetch_or(w, 1UL, __ATOMIC_ACQUIRE) & 1)
		while (__atomic_load_n(w, __ATOMIC_RELAXED) & 1)
			;
	return 0;
}
// The second lock of a move (old bucket, then new).
static inline unsigned long rht_lock_nested(struct bucket_table *tbl, struct rhash_lock_head __rcu **bkt,
					    unsigned int subclass)
{
	return rht_lock(tbl, bkt);
}
static inline void rht_unlock(struct bucket_table *tbl, struct rhash_lock_head __rcu **bkt, unsigned long flags)
{
	__atomic_fetch_and((unsigned long *)bkt, ~1UL, __ATOMIC_RELEASE);
	preempt_enable();
	local_bh_enable();
}

static inline struct rhash_head *__rht_ptr(unsigned long word, struct rhash_lock_head __rcu *const *bkt)
{
	struct rhash_head *p = (struct rhash_head *)(word & ~1UL);
	return p ? p : RHT_NULLS_MARKER(bkt);
}
// First entry of a chain (or its nulls marker), for readers.
static inline struct rhash_head *rht_ptr_rcu(struct rhash_lock_head __rcu *const *bkt)
{
	return __rht_ptr(__atomic_load_n((const unsigned long *)bkt, __ATOMIC_ACQUIRE), bkt);
}
// For the holder of the bucket lock (or the only user).
static inline struct rhash_head *rht_ptr(struct rhash_lock_head __rcu *const *bkt, struct bucket_table *tbl,
					 unsigned int hash)
{
	return __rht_ptr(__atomic_load_n((const unsigned long *)bkt, __ATOMIC_RELAXED), bkt);
}
static inline struct rhash_head *rht_ptr_exclusive(struct rhash_lock_head __rcu *const *bkt)
{
	return __rht_ptr(__atomic_load_n((const unsigned long *)bkt, __ATOMIC_RELAXED), bkt);
}
// Publish a new first entry, keeping the lock bit.
static inline void rht_assign_locked(struct rhash_lock_head __rcu **bkt, struct rhash_head *obj)
{
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	__atomic_store_n((unsigned long *)bkt, (unsigned long)obj | 1UL, __ATOMIC_RELEASE);
}
// Publish a new first entry and release the lock in one store.
static inline void rht_assign_unlock(struct bucket_table *tbl, struct rhash_lock_head __rcu **bkt,
				     struct rhash_head *obj, unsigned long flags)
{
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	__atomic_store_n((unsigned long *)bkt, (unsigned long)obj, __ATOMIC_RELEASE);
	preempt_enable();
	local_bh_enable();
}

#define rht_dereference(p, ht) (p)
#define rht_dereference_bucket(p, tbl, hash) (p)
#define rht_dereference_bucket_rcu(p, tbl, hash) rcu_dereference(p)
#define rht_dereference_rcu(p, ht) rcu_dereference(p)

static inline int rhashtable_compare(struct rhashtable_compare_arg *arg, const void *obj)
{
	struct rhashtable *ht = arg->ht;
	const char *ptr = (const char *)obj;

	return memcmp(ptr + ht->p.key_offset, arg->key, ht->p.key_len);
}

// Equality of two keys of a length known at compile time, a word at a time.
static __always_inline bool rht_key_equal(const void *a, const void *b, unsigned int len)
{
	const u8 *p = (const u8 *)a, *q = (const u8 *)b;

	for (; len >= 4; len -= 4, p += 4, q += 4) {
		u32 x, y;
		__builtin_memcpy(&x, p, 4);
		__builtin_memcpy(&y, q, 4);
		if (x != y)
			return false;
	}
	for (; len; len--)
		if (*p++ != *q++)
			return false;
	return true;
}

// 0 when the object's key equals key.
static __always_inline int rht_obj_cmp(struct rhashtable *ht, const struct rhashtable_params params,
				       const void *key, const void *obj)
{
	struct rhashtable_compare_arg arg = { ht, key };

	if (params.obj_cmpfn)
		return params.obj_cmpfn(&arg, obj);
	if (__builtin_constant_p(params.key_len) && params.key_len)
		return !rht_key_equal((const char *)obj + params.key_offset, key, params.key_len);
	return rhashtable_compare(&arg, obj);
}

// Lookup in the current table and every future table; the caller holds RCU.
static __always_inline struct rhash_head *__rhashtable_lookup(struct rhashtable *ht, const void *key,
							      const struct rhashtable_params params)
{
	struct rhash_lock_head __rcu *const *bkt;
	struct bucket_table *tbl;
	struct rhash_head *he;
	unsigned int hash;

	tbl = rht_dereference_rcu(ht->tbl, ht);
restart:
	hash = rht_key_hashfn(ht, tbl, key, params);
	bkt = rht_bucket(tbl, hash);
	do {
		for (he = rht_ptr_rcu(bkt); !rht_is_a_nulls(he); he = rcu_dereference(he->next)) {
			if (rht_obj_cmp(ht, params, key, rht_obj(ht, he)))
				continue;
			return he;
		}
		// A chain that ended in another bucket's marker was moved under us.
	} while (he != RHT_NULLS_MARKER(bkt));

	// The entry may already have moved to the future table.
	smp_rmb();
	tbl = rht_dereference_rcu(tbl->future_tbl, ht);
	if (unlikely(tbl))
		goto restart;
	return nullptr;
}

// The object with key, or NULL. The caller holds the RCU read lock.
static __always_inline void *rhashtable_lookup(struct rhashtable *ht, const void *key,
					       const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(ht, key, params);
	return he ? rht_obj(ht, he) : nullptr;
}

// As rhashtable_lookup, taking the RCU read lock itself; the object is
// only safe to use while something else keeps it alive.
static __always_inline void *rhashtable_lookup_fast(struct rhashtable *ht, const void *key,
						    const struct rhashtable_params params)
{
	Guard<RcuRead> rcu;

	return rhashtable_lookup(ht, key, params);
}

// First of the objects with key in a duplicate-key table; the caller holds RCU.
static __always_inline struct rhlist_head *rhltable_lookup(struct rhltable *hlt, const void *key,
							   const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(&hlt->ht, key, params);
	return he ? container_of(he, struct rhlist_head, rhead) : nullptr;
}

/*
 * Insert fast path: NULL on success, the existing object when key is
 * present (plain tables), or an error pointer. key NULL skips the check.
 */
static __always_inline void *__rhashtable_insert_fast(struct rhashtable *ht, const void *key,
						      struct rhash_head *obj, const struct rhashtable_params params,
						      bool rhlist)
{
	struct rhash_lock_head __rcu **bkt;
	struct rhash_head __rcu **pprev;
	struct bucket_table *tbl;
	struct rhash_head *head;
	unsigned long flags;
	unsigned int hash;
	int elasticity;
	void *data;
	Guard<RcuRead> rcu;

	tbl = rht_dereference_rcu(ht->tbl, ht);
	hash = rht_head_hashfn(ht, tbl, obj, params);
	elasticity = (int)RHT_ELASTICITY;
	bkt = rht_bucket_insert(ht, tbl, hash);
	data = ERR_PTR(-ENOMEM);
	if (!bkt)
		goto out;
	pprev = nullptr;
	flags = rht_lock(tbl, bkt);

	// A resize is under way: the slow path inserts into the newest table.
	if (unlikely(rcu_access_pointer(tbl->future_tbl))) {
	slow_path:
		rht_unlock(tbl, bkt, flags);
		rcu.unlock();
		return rhashtable_insert_slow(ht, key, obj);
	}

	for (head = rht_ptr(bkt, tbl, hash); !rht_is_a_nulls(head); head = head->next) {
		struct rhlist_head *plist;
		struct rhlist_head *list;

		elasticity--;
		if (!key || rht_obj_cmp(ht, params, key, rht_obj(ht, head))) {
			pprev = &head->next;
			continue;
		}

		data = rht_obj(ht, head);
		if (!rhlist)
			goto out_unlock;

		// Duplicate key: the new object leads the list of equals.
		list = container_of(obj, struct rhlist_head, rhead);
		plist = container_of(head, struct rhlist_head, rhead);

		RCU_INIT_POINTER(list->next, plist);
		head = rht_dereference_bucket(head->next, tbl, hash);
		RCU_INIT_POINTER(list->rhead.next, head);
		if (pprev) {
			rcu_assign_pointer(*pprev, obj);
			rht_unlock(tbl, bkt, flags);
		} else {
			rht_assign_unlock(tbl, bkt, obj, flags);
		}
		data = nullptr;
		goto out;
	}

	if (elasticity <= 0)
		goto slow_path;

	data = ERR_PTR(-E2BIG);
	if (unlikely(rht_grow_above_max(ht, tbl)))
		goto out_unlock;

	if (unlikely(rht_grow_above_100(ht, tbl)))
		goto slow_path;

	// Link at the head of the chain.
	head = rht_ptr(bkt, tbl, hash);
	RCU_INIT_POINTER(obj->next, head);
	if (rhlist) {
		struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);
		RCU_INIT_POINTER(list->next, nullptr);
	}

	atomic_inc(&ht->nelems);
	rht_assign_unlock(tbl, bkt, obj, flags);

	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);

	data = nullptr;
out:
	return data;

out_unlock:
	rht_unlock(tbl, bkt, flags);
	return data;
}

// Insert without a duplicate check: 0 or a negative error.
[[nodiscard]] static __always_inline int rhashtable_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
							       const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, nullptr, obj, params, false);

	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret == nullptr ? 0 : -EEXIST;
}

// Insert unless the object's key is present: 0, -EEXIST or another error.
[[nodiscard]] static __always_inline int rhashtable_lookup_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
								      const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);
	void *ret;

	BUG_ON(ht->p.obj_hashfn);
	ret = __rhashtable_insert_fast(ht, key + ht->p.key_offset, obj, params, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret == nullptr ? 0 : -EEXIST;
}

// As rhashtable_lookup_insert_fast with an explicit key; returns the
// existing object, NULL after inserting, or an error pointer.
static __always_inline void *rhashtable_lookup_get_insert_key(struct rhashtable *ht, const void *key,
							      struct rhash_head *obj,
							      const struct rhashtable_params params)
{
	BUG_ON(!ht->p.obj_hashfn || !key);
	return __rhashtable_insert_fast(ht, key, obj, params, false);
}

static __always_inline void *rhashtable_lookup_get_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
							       const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);

	BUG_ON(ht->p.obj_hashfn);
	return __rhashtable_insert_fast(ht, key + ht->p.key_offset, obj, params, false);
}

[[nodiscard]] static __always_inline int rhltable_insert_key(struct rhltable *hlt, const void *key,
							    struct rhlist_head *list,
							    const struct rhashtable_params params)
{
	return (int)PTR_ERR(__rhashtable_insert_fast(&hlt->ht, key, &list->rhead, params, true));
}

[[nodiscard]] static __always_inline int rhltable_insert(struct rhltable *hlt, struct rhlist_head *list,
							const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(&hlt->ht, &list->rhead);

	key += params.key_offset;
	return rhltable_insert_key(hlt, key, list, params);
}

// Unlink obj from tbl: 0, or -ENOENT when tbl does not hold it.
static __always_inline int __rhashtable_remove_fast_one(struct rhashtable *ht, struct bucket_table *tbl,
							struct rhash_head *obj,
							const struct rhashtable_params params, bool rhlist)
{
	struct rhash_lock_head __rcu **bkt;
	struct rhash_head __rcu **pprev;
	struct rhash_head *he;
	unsigned long flags;
	unsigned int hash;
	int err = -ENOENT;

	hash = rht_head_hashfn(ht, tbl, obj, params);
	bkt = rht_bucket_var(tbl, hash);
	if (!bkt)
		return -ENOENT;
	pprev = nullptr;
	flags = rht_lock(tbl, bkt);

	for (he = rht_ptr(bkt, tbl, hash); !rht_is_a_nulls(he); he = he->next) {
		struct rhlist_head *list;

		list = container_of(he, struct rhlist_head, rhead);

		if (he != obj) {
			struct rhlist_head __rcu **lpprev;

			pprev = &he->next;

			if (!rhlist)
				continue;

			// Look for it among the duplicates of this entry.
			do {
				lpprev = &list->next;
				list = list->next;
			} while (list && obj != &list->rhead);

			if (!list)
				continue;

			list = list->next;
			RCU_INIT_POINTER(*lpprev, list);
			err = 0;
			break;
		}

		obj = he->next;
		err = 1;

		if (rhlist) {
			// The next duplicate takes this entry's place in the chain.
			list = list->next;
			if (list) {
				RCU_INIT_POINTER(list->rhead.next, obj);
				obj = &list->rhead;
				err = 0;
			}
		}

		if (pprev) {
			rcu_assign_pointer(*pprev, obj);
			rht_unlock(tbl, bkt, flags);
		} else {
			rht_assign_unlock(tbl, bkt, obj, flags);
		}
		goto unlocked;
	}

	rht_unlock(tbl, bkt, flags);
unlocked:
	if (err > 0) {
		atomic_dec(&ht->nelems);
		if (unlikely(ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl)))
			schedule_work(&ht->run_work);
		err = 0;
	}
	return err;
}

static __always_inline int __rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
						    const struct rhashtable_params params, bool rhlist)
{
	struct bucket_table *tbl;
	int err;
	Guard<RcuRead> rcu;

	tbl = rht_dereference_rcu(ht->tbl, ht);
	// The object lives in exactly one table of the chain.
	while ((err = __rhashtable_remove_fast_one(ht, tbl, obj, params, rhlist)) &&
	       (tbl = rht_dereference_rcu(tbl->future_tbl, ht)))
		;
	return err;

}

// 0, or -ENOENT when the object is not in the table.
static __always_inline int rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
						  const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(ht, obj, params, false);
}

static __always_inline int rhltable_remove(struct rhltable *hlt, struct rhlist_head *list,
					   const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(&hlt->ht, &list->rhead, params, true);
}

static inline void rhltable_walk_enter(struct rhltable *hlt, struct rhashtable_iter *iter)
{
	rhashtable_walk_enter(&hlt->ht, iter);
}

static inline void rhltable_free_and_destroy(struct rhltable *hlt, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	rhashtable_free_and_destroy(&hlt->ht, free_fn, arg);
}

static inline void rhltable_destroy(struct rhltable *hlt) { rhltable_free_and_destroy(hlt, nullptr, nullptr); }

// Walks the objects sharing one key.
#define rhl_for_each_entry_rcu(tpos, pos, list, member)                               \
	for (pos = list; pos && ((tpos = container_of(pos, __typeof__(*tpos), member)), true); \
	     pos = rcu_dereference_raw(pos->next))
