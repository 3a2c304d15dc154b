/*
 * Resizable hash tables: the slow insert path, the background resize, the
 * walkers, nested tables and destruction; the fast paths are inline in
 * the header.
 */
#include <telvo/rhashtable.h>
#include <telvo/slab.h>
#include <telvo/random.h>
#include <telvo/smp.h>
#include <telvo/kernel.h>

#define HASH_DEFAULT_SIZE 64u
#define HASH_MIN_SIZE 4u

// Nested tables: every level is one page of 1024 entries.
#define RHT_NEST_SHIFT 10u
#define RHT_NEST_LEN (1u << RHT_NEST_SHIFT)

union nested_table {
	union nested_table __rcu *table;
	struct rhash_lock_head __rcu *bucket;
};

static unsigned int roundup_pow_of_two(unsigned int n)
{
	return n <= 1 ? 1 : 1u << (32 - __builtin_clz(n - 1));
}

static unsigned int rounddown_pow_of_two(unsigned int n) { return 1u << (31 - __builtin_clz(n)); }

static unsigned int ilog2(unsigned int n) { return 31 - __builtin_clz(n); }

static u32 head_hashfn(struct rhashtable *ht, const struct bucket_table *tbl, const struct rhash_head *he)
{
	return rht_head_hashfn(ht, tbl, he, ht->p);
}

extern "C" u32 rhashtable_jhash2(const void *key, u32 length, u32 seed)
{
	return jhash2((const u32 *)key, length, seed);
}

static union nested_table *nested_table_top(const struct bucket_table *tbl)
{
	return (union nested_table *)rcu_dereference_raw(((struct bucket_table *)tbl)->buckets[0]);
}

static void nested_table_free(union nested_table *ntbl, unsigned int size)
{
	ntbl = rcu_dereference_raw(ntbl->table);
	if (!ntbl)
		return;
	if (size > RHT_NEST_LEN) {
		size >>= RHT_NEST_SHIFT;
		for (unsigned int i = 0; i < RHT_NEST_LEN; i++)
			nested_table_free(ntbl + i, size);
	}
	kfree(ntbl);
}

static void nested_bucket_table_free(const struct bucket_table *tbl)
{
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int len = 1u << tbl->nest;
	union nested_table *ntbl = nested_table_top(tbl);

	for (unsigned int i = 0; i < len; i++)
		nested_table_free(ntbl + i, size);
	kfree(ntbl);
}

static void bucket_table_free(const struct bucket_table *tbl)
{
	if (tbl->nest)
		nested_bucket_table_free(tbl);
	kfree(tbl);
}

static void bucket_table_free_rcu(struct rcu_head *head)
{
	bucket_table_free(container_of(head, struct bucket_table, rcu));
}

// The page at *prev, allocated and installed if missing; a loser of the
// installation race frees its page and uses the winner's.
static union nested_table *nested_table_alloc(struct rhashtable *ht, union nested_table __rcu **prev, bool leaf)
{
	union nested_table *ntbl;

	ntbl = rcu_dereference(*prev);
	if (ntbl)
		return ntbl;

	// Empty buckets are zero words, so a zeroed leaf page needs no set-up.
	ntbl = (union nested_table *)kzalloc(RHT_NEST_LEN * sizeof(union nested_table), GFP_ATOMIC);
	if (!ntbl)
		return nullptr;
	union nested_table *expected = nullptr;
	if (__atomic_compare_exchange_n(prev, &expected, ntbl, false, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE))
		return ntbl;
	kfree(ntbl);
	return expected;
}

static struct bucket_table *nested_bucket_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp)
{
	struct bucket_table *tbl;

	if (nbuckets < (1u << (RHT_NEST_SHIFT + 1)))
		return nullptr;

	tbl = (struct bucket_table *)kzalloc(sizeof(*tbl) + sizeof(tbl->buckets[0]), gfp);
	if (!tbl)
		return nullptr;
	if (!nested_table_alloc(ht, (union nested_table __rcu **)tbl->buckets, false)) {
		kfree(tbl);
		return nullptr;
	}
	tbl->nest = (ilog2((unsigned int)nbuckets) - 1) % RHT_NEST_SHIFT + 1;
	return tbl;
}

static struct bucket_table *bucket_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp)
{
	struct bucket_table *tbl;
	size_t size;

	// TODO: fall back on virtually contiguous memory for large tables.
	if (__builtin_mul_overflow(nbuckets, sizeof(tbl->buckets[0]), &size) ||
	    __builtin_add_overflow(size, sizeof(*tbl), &size))
		return nullptr;
	tbl = (struct bucket_table *)kzalloc(size, gfp | __GFP_NOWARN);

	size = nbuckets;
	if (!tbl && (gfp & ~__GFP_NOFAIL) != GFP_KERNEL) {
		tbl = nested_bucket_table_alloc(ht, nbuckets, gfp);
		nbuckets = 0;
	}
	if (!tbl)
		return nullptr;

	tbl->size = (unsigned int)size;
	tbl->rcu.func = nullptr;
	INIT_LIST_HEAD(&tbl->walkers);
	tbl->hash_rnd = get_random_u32();
	return tbl;
}

static struct bucket_table *rhashtable_last_table(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *new_tbl;

	do {
		new_tbl = tbl;
		tbl = rht_dereference_rcu(tbl->future_tbl, ht);
	} while (tbl);
	return new_tbl;
}

// Moves the last entry of the locked old chain to the head of its new chain.
static int rhashtable_rehash_one(struct rhashtable *ht, struct rhash_lock_head __rcu **bkt, unsigned int old_hash)
{
	struct bucket_table *old_tbl = rht_dereference(ht->tbl, ht);
	struct bucket_table *new_tbl = rhashtable_last_table(ht, old_tbl);
	struct rhash_head __rcu **pprev = nullptr;
	struct rhash_head *head, *next, *entry;
	unsigned int new_hash;
	unsigned long flags;
	int err = -EAGAIN;

	// The worker first replaces a nested target with a flat one.
	if (new_tbl->nest)
		return err;

	err = -ENOENT;
	for (entry = rht_ptr(bkt, old_tbl, old_hash); !rht_is_a_nulls(entry); entry = next) {
		err = 0;
		next = entry->next;
		if (rht_is_a_nulls(next))
			break;
		pprev = &entry->next;
	}
	if (err)
		return err;

	new_hash = head_hashfn(ht, new_tbl, entry);
	flags = rht_lock_nested(new_tbl, &new_tbl->buckets[new_hash], 1);
	head = rht_ptr(new_tbl->buckets + new_hash, new_tbl, new_hash);
	RCU_INIT_POINTER(entry->next, head);
	rht_assign_unlock(new_tbl, &new_tbl->buckets[new_hash], entry, flags);

	// Linked into the new chain before it leaves the old one.
	if (pprev)
		rcu_assign_pointer(*pprev, next);
	else
		rht_assign_locked(bkt, next);
	return 0;
}

static int rhashtable_rehash_chain(struct rhashtable *ht, unsigned int old_hash)
{
	struct bucket_table *old_tbl = rht_dereference(ht->tbl, ht);
	struct rhash_lock_head __rcu **bkt = rht_bucket_var(old_tbl, old_hash);
	unsigned long flags;
	int err;

	if (!bkt)
		return 0;
	flags = rht_lock(old_tbl, bkt);
	while (!(err = rhashtable_rehash_one(ht, bkt, old_hash)))
		;
	if (err == -ENOENT)
		err = 0;
	rht_unlock(old_tbl, bkt, flags);
	return err;
}

static int rhashtable_rehash_attach(struct rhashtable *ht, struct bucket_table *old_tbl, struct bucket_table *new_tbl)
{
	struct bucket_table *expected = nullptr;

	// Attached at most once; a table that lost the race is the caller's to free.
	if (!__atomic_compare_exchange_n(&old_tbl->future_tbl, &expected, new_tbl, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST))
		return -EEXIST;
	return 0;
}

static int rhashtable_rehash_table(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = rht_dereference(ht->tbl, ht);
	struct bucket_table *new_tbl;
	struct rhashtable_walker *walker;
	int err;

	new_tbl = rht_dereference(old_tbl->future_tbl, ht);
	if (!new_tbl)
		return 0;

	for (unsigned int old_hash = 0; old_hash < old_tbl->size; old_hash++) {
		err = rhashtable_rehash_chain(ht, old_hash);
		if (err)
			return err;
		// TODO: cond_resched() between buckets once there is a scheduler.
	}

	rcu_assign_pointer(ht->tbl, new_tbl);

	// Detach the walkers and queue the free under the same lock, so that a
	// stopping walker sees either a live table or the queued free.
	{
		Guard<spinlock_t> guard(&ht->lock);
		list_for_each_entry(walker, &old_tbl->walkers, list)
			walker->tbl = nullptr;
		call_rcu(&old_tbl->rcu, bucket_table_free_rcu);
	}

	return rht_dereference(new_tbl->future_tbl, ht) ? -EAGAIN : 0;
}

static int rhashtable_rehash_alloc(struct rhashtable *ht, struct bucket_table *old_tbl, unsigned int size)
{
	struct bucket_table *new_tbl;
	int err;

	new_tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (!new_tbl)
		return -ENOMEM;
	err = rhashtable_rehash_attach(ht, old_tbl, new_tbl);
	if (err)
		bucket_table_free(new_tbl);
	return err;
}

static int rhashtable_shrink(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = rht_dereference(ht->tbl, ht);
	unsigned int nelems = (unsigned int)atomic_read(&ht->nelems);
	unsigned int size = 0;

	if (nelems)
		size = roundup_pow_of_two(nelems * 3 / 2);
	if (size < ht->p.min_size)
		size = ht->p.min_size;
	if (old_tbl->size <= size)
		return 0;
	if (rht_dereference(old_tbl->future_tbl, ht))
		return -EEXIST;
	return rhashtable_rehash_alloc(ht, old_tbl, size);
}

static void rht_deferred_worker(struct work_struct *work)
{
	struct rhashtable *ht = container_of(work, struct rhashtable, run_work);
	struct bucket_table *tbl;
	int err = 0;
	Guard<mutex> guard(&ht->mutex);

	tbl = rht_dereference(ht->tbl, ht);
	tbl = rhashtable_last_table(ht, tbl);

	if (rht_grow_above_75(ht, tbl))
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size * 2);
	else if (ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl))
		err = rhashtable_shrink(ht);
	else if (tbl->nest)
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size);

	if (!err || err == -EEXIST) {
		int nerr = rhashtable_rehash_table(ht);
		err = err ?: nerr;
	}

	guard.unlock();

	if (err)
		schedule_work(&ht->run_work);
}

// Attaches a table synchronously when an insert cannot go on in tbl.
static int rhashtable_insert_rehash(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *old_tbl;
	struct bucket_table *new_tbl;
	unsigned int size;
	int err;

	old_tbl = rht_dereference_rcu(ht->tbl, ht);

	size = tbl->size;

	err = -EBUSY;

	if (rht_grow_above_75(ht, tbl))
		size *= 2;
	// Only one rehash at a time.
	else if (old_tbl != tbl)
		goto fail;

	err = -ENOMEM;

	new_tbl = bucket_table_alloc(ht, size, GFP_ATOMIC | __GFP_NOWARN);
	if (!new_tbl)
		goto fail;

	err = rhashtable_rehash_attach(ht, tbl, new_tbl);
	if (err) {
		bucket_table_free(new_tbl);
		if (err == -EEXIST)
			err = 0;
	} else {
		schedule_work(&ht->run_work);
	}
	return err;

fail:
	// Someone else's rehash is as good.
	if (likely(rcu_access_pointer(tbl->future_tbl)))
		return 0;
	// Let the worker retry the allocation in process context.
	if (err == -ENOMEM)
		schedule_work(&ht->run_work);
	return err;
}

// Under the bucket lock: the existing object, NULL after linking a
// duplicate, ERR_PTR(-ENOENT) when absent, ERR_PTR(-EAGAIN) for a long chain.
static void *rhashtable_lookup_one(struct rhashtable *ht, struct rhash_lock_head __rcu **bkt,
				   struct bucket_table *tbl, unsigned int hash, const void *key,
				   struct rhash_head *obj)
{
	struct rhashtable_compare_arg arg = { ht, key };
	struct rhash_head __rcu **pprev = nullptr;
	struct rhash_head *head;
	int elasticity = (int)RHT_ELASTICITY;

	for (head = rht_ptr(bkt, tbl, hash); !rht_is_a_nulls(head); head = head->next) {
		struct rhlist_head *list;
		struct rhlist_head *plist;

		elasticity--;
		if (!key || (ht->p.obj_cmpfn ? ht->p.obj_cmpfn(&arg, rht_obj(ht, head))
					     : rhashtable_compare(&arg, rht_obj(ht, head)))) {
			pprev = &head->next;
			continue;
		}

		if (!ht->rhlist)
			return rht_obj(ht, head);

		// The new object leads the duplicates and replaces the match in the chain.
		list = container_of(obj, struct rhlist_head, rhead);
		plist = container_of(head, struct rhlist_head, rhead);

		RCU_INIT_POINTER(list->next, plist);
		head = head->next;
		RCU_INIT_POINTER(list->rhead.next, head);
		if (pprev)
			rcu_assign_pointer(*pprev, obj);
		else
			rht_assign_locked(bkt, obj);
		return nullptr;
	}

	if (elasticity <= 0)
		return ERR_PTR(-EAGAIN);
	return ERR_PTR(-ENOENT);
}

// Under the bucket lock, with data from rhashtable_lookup_one: NULL once
// inserted, the future table to go on with, or an error pointer.
static struct bucket_table *rhashtable_insert_one(struct rhashtable *ht, struct rhash_lock_head __rcu **bkt,
						  struct bucket_table *tbl, unsigned int hash, struct rhash_head *obj,
						  void *data)
{
	struct bucket_table *new_tbl;
	struct rhash_head *head;

	if (!IS_ERR_OR_NULL(data))
		return (struct bucket_table *)ERR_PTR(-EEXIST);

	if (PTR_ERR(data) != -EAGAIN && PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)ERR_CAST(data);

	new_tbl = rht_dereference_rcu(tbl->future_tbl, ht);
	if (new_tbl)
		return new_tbl;

	if (PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)ERR_CAST(data);

	if (unlikely(rht_grow_above_max(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-E2BIG);

	if (unlikely(rht_grow_above_100(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-EAGAIN);

	head = rht_ptr(bkt, tbl, hash);

	RCU_INIT_POINTER(obj->next, head);
	if (ht->rhlist) {
		struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);
		RCU_INIT_POINTER(list->next, nullptr);
	}

	// bkt holds the lock bit, which must stay set.
	rht_assign_locked(bkt, obj);

	atomic_inc(&ht->nelems);
	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);

	return nullptr;
}

static void *rhashtable_try_insert(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	struct bucket_table *new_tbl;
	struct bucket_table *tbl;
	struct rhash_lock_head __rcu **bkt;
	unsigned long flags;
	unsigned int hash;
	void *data;

	new_tbl = rcu_dereference(ht->tbl);

	do {
		tbl = new_tbl;
		hash = rht_head_hashfn(ht, tbl, obj, ht->p);
		if (rcu_access_pointer(tbl->future_tbl))
			// A missing nested page only means: go on to the future table.
			bkt = rht_bucket_var(tbl, hash);
		else
			bkt = rht_bucket_insert(ht, tbl, hash);
		if (!bkt) {
			new_tbl = rht_dereference_rcu(tbl->future_tbl, ht);
			data = ERR_PTR(-EAGAIN);
		} else {
			flags = rht_lock(tbl, bkt);
			data = rhashtable_lookup_one(ht, bkt, tbl, hash, key, obj);
			new_tbl = rhashtable_insert_one(ht, bkt, tbl, hash, obj, data);
			if (PTR_ERR(new_tbl) != -EEXIST)
				data = ERR_CAST(new_tbl);
			rht_unlock(tbl, bkt, flags);
		}
	} while (!IS_ERR_OR_NULL(new_tbl));

	if (PTR_ERR(data) == -EAGAIN)
		data = ERR_PTR(rhashtable_insert_rehash(ht, tbl) ?: -EAGAIN);

	return data;
}

extern "C" void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	void *data;

	do {
		Guard<RcuRead> rcu;
		data = rhashtable_try_insert(ht, key, obj);
	} while (PTR_ERR(data) == -EAGAIN);

	return data;
}

extern "C" void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter)
{
	iter->ht = ht;
	iter->p = nullptr;
	iter->list = nullptr;
	iter->slot = 0;
	iter->skip = 0;
	iter->end_of_table = false;

	Guard<spinlock_t> guard(&ht->lock);
	iter->walker.tbl = rht_dereference(ht->tbl, ht);
	list_add(&iter->walker.list, &iter->walker.tbl->walkers);
}

extern "C" void rhashtable_walk_exit(struct rhashtable_iter *iter)
{
	Guard<spinlock_t> guard(&iter->ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
}

#define rht_for_each_rcu(pos, tbl, hash) \
	for (pos = rht_ptr_rcu(rht_bucket(tbl, hash)); !rht_is_a_nulls(pos); pos = rcu_dereference(pos->next))

extern "C" int rhashtable_walk_start_check(struct rhashtable_iter *iter)
{
	struct rhashtable *ht = iter->ht;
	bool rhlist = ht->rhlist;

	rcu_read_lock();

	{
		Guard<spinlock_t> guard(&ht->lock);
		if (iter->walker.tbl)
			list_del(&iter->walker.list);
	}

	if (iter->end_of_table)
		return 0;
	if (!iter->walker.tbl) {
		// A resize retired our table: start over in the current one. The
		// current object goes too: continuing from it would resume in its
		// new bucket and skip every bucket before that one.
		iter->walker.tbl = rht_dereference_rcu(ht->tbl, ht);
		iter->slot = 0;
		iter->skip = 0;
		iter->p = nullptr;
		iter->list = nullptr;
		return -EAGAIN;
	}

	// Find the current object again; skip becomes the position after it.
	if (iter->p && !rhlist) {
		struct rhash_head *p;
		unsigned int skip = 0;

		rht_for_each_rcu(p, iter->walker.tbl, iter->slot) {
			skip++;
			if (p == iter->p) {
				iter->skip = skip;
				return 0;
			}
		}
		iter->p = nullptr;
	} else if (iter->p && rhlist) {
		struct rhash_head *p;
		unsigned int skip = 0;

		rht_for_each_rcu(p, iter->walker.tbl, iter->slot) {
			for (struct rhlist_head *list = container_of(p, struct rhlist_head, rhead); list;
			     list = rcu_dereference(list->next)) {
				skip++;
				if (list == iter->list) {
					iter->p = p;
					iter->skip = skip;
					return 0;
				}
			}
		}
		iter->p = nullptr;
	}
	return 0;
}

static void *__rhashtable_walk_find_next(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (!tbl)
		return nullptr;

	for (; iter->slot < tbl->size; iter->slot++) {
		unsigned int skip = iter->skip;

		rht_for_each_rcu(p, tbl, iter->slot) {
			if (rhlist) {
				list = container_of(p, struct rhlist_head, rhead);
				do {
					if (!skip)
						goto next;
					skip--;
					list = rcu_dereference(list->next);
				} while (list);
				continue;
			}
			if (!skip)
				break;
			skip--;
		}
next:
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}
		iter->skip = 0;
	}

	iter->p = nullptr;

	// The walk goes on in the future table, from its first bucket.
	smp_rmb();
	iter->walker.tbl = rht_dereference_rcu(tbl->future_tbl, ht);
	if (iter->walker.tbl) {
		iter->slot = 0;
		iter->skip = 0;
		return ERR_PTR(-EAGAIN);
	}
	iter->end_of_table = true;
	return nullptr;
}

extern "C" void *rhashtable_walk_next(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (p) {
		if (!rhlist || !(list = rcu_dereference(list->next))) {
			p = rcu_dereference(p->next);
			list = container_of(p, struct rhlist_head, rhead);
		}
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}
		// End of this bucket: continue from the next one.
		iter->skip = 0;
		iter->slot++;
	}
	return __rhashtable_walk_find_next(iter);
}

extern "C" void *rhashtable_walk_peek(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;

	if (p)
		return rht_obj(ht, ht->rhlist ? &list->rhead : p);

	// skip points past the last object returned: step back to find it again.
	if (iter->skip)
		iter->skip--;
	return __rhashtable_walk_find_next(iter);
}

extern "C" void rhashtable_walk_stop(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhashtable *ht;

	if (!tbl)
		goto out;

	ht = iter->ht;

	{
		Guard<spinlock_t> guard(&ht->lock);
		if (tbl->rcu.func == bucket_table_free_rcu)
			// The table is being freed: do not stay on it.
			iter->walker.tbl = nullptr;
		else
			list_add(&iter->walker.list, &tbl->walkers);
	}

out:
	rcu_read_unlock();
}

static unsigned int rounded_hashtable_size(const struct rhashtable_params *params)
{
	unsigned int retsize;

	if (params->nelem_hint)
		retsize = max(roundup_pow_of_two(params->nelem_hint * 4 / 3), (unsigned int)params->min_size);
	else
		retsize = max(HASH_DEFAULT_SIZE, (unsigned int)params->min_size);
	return retsize;
}

static u32 rhashtable_jhash(const void *key, u32 length, u32 seed) { return jhash(key, length, seed); }

extern "C" int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params)
{
	struct bucket_table *tbl;
	unsigned int size;

	if ((!params->key_len && !params->obj_hashfn) || (params->obj_hashfn && !params->obj_cmpfn))
		return -EINVAL;

	memset(ht, 0, sizeof(*ht));
	mutex_init(&ht->mutex);
	spin_lock_init(&ht->lock);
	memcpy(&ht->p, params, sizeof(*params));

	if (params->min_size)
		ht->p.min_size = (u16)roundup_pow_of_two(params->min_size);

	// At most 2^31 entries, so that nelems cannot overflow.
	ht->max_elems = 1u << 31;

	if (params->max_size) {
		ht->p.max_size = rounddown_pow_of_two(params->max_size);
		if (ht->p.max_size < ht->max_elems / 2)
			ht->max_elems = ht->p.max_size * 2;
	}

	ht->p.min_size = (u16)max((unsigned int)ht->p.min_size, HASH_MIN_SIZE);

	size = rounded_hashtable_size(&ht->p);

	ht->key_len = ht->p.key_len;
	if (!params->hashfn) {
		ht->p.hashfn = rhashtable_jhash;
		if (!(ht->key_len & (sizeof(u32) - 1))) {
			ht->key_len /= sizeof(u32);
			ht->p.hashfn = rhashtable_jhash2;
		}
	}

	// The first table must exist: fall back on the smallest one, which cannot fail.
	tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (unlikely(!tbl)) {
		size = max((unsigned int)ht->p.min_size, HASH_MIN_SIZE);
		tbl = bucket_table_alloc(ht, size, GFP_KERNEL | __GFP_NOFAIL);
	}

	atomic_set(&ht->nelems, 0);
	RCU_INIT_POINTER(ht->tbl, tbl);
	INIT_WORK(&ht->run_work, rht_deferred_worker);
	return 0;
}

extern "C" int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params)
{
	int err = rhashtable_init(&hlt->ht, params);

	hlt->ht.rhlist = true;
	return err;
}

static void rhashtable_free_one(struct rhashtable *ht, struct rhash_head *obj, void (*free_fn)(void *ptr, void *arg),
				void *arg)
{
	struct rhlist_head *list;

	if (!ht->rhlist) {
		free_fn(rht_obj(ht, obj), arg);
		return;
	}

	list = container_of(obj, struct rhlist_head, rhead);
	do {
		obj = &list->rhead;
		list = rht_dereference(list->next, ht);
		free_fn(rht_obj(ht, obj), arg);
	} while (list);
}

extern "C" void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	struct bucket_table *tbl, *next_tbl;

	cancel_work_sync(&ht->run_work);

	Guard<mutex> guard(&ht->mutex);
	tbl = rht_dereference(ht->tbl, ht);
	for (;;) {
		if (free_fn) {
			for (unsigned int i = 0; i < tbl->size; i++) {
				struct rhash_head *pos, *next;

				for (pos = rht_ptr_exclusive(rht_bucket(tbl, i)); !rht_is_a_nulls(pos); pos = next) {
					next = rht_dereference(pos->next, ht);
					rhashtable_free_one(ht, pos, free_fn, arg);
				}
			}
		}
		next_tbl = rht_dereference(tbl->future_tbl, ht);
		bucket_table_free(tbl);
		if (!next_tbl)
			break;
		tbl = next_tbl;
	}
}


extern "C" void rhashtable_destroy(struct rhashtable *ht) { rhashtable_free_and_destroy(ht, nullptr, nullptr); }

extern "C" struct rhash_lock_head __rcu **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	unsigned int index = hash & ((1u << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int subhash = hash;
	union nested_table *ntbl;

	ntbl = nested_table_top(tbl);
	ntbl = rcu_dereference(ntbl[index].table);
	subhash >>= tbl->nest;

	while (ntbl && size > RHT_NEST_LEN) {
		index = subhash & (RHT_NEST_LEN - 1);
		ntbl = rcu_dereference(ntbl[index].table);
		size >>= RHT_NEST_SHIFT;
		subhash >>= RHT_NEST_SHIFT;
	}

	if (!ntbl)
		return nullptr;
	return &ntbl[subhash].bucket;
}

extern "C" struct rhash_lock_head __rcu **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	// A page that was never allocated reads as an empty bucket.
	static struct rhash_lock_head __rcu *rhnull;

	struct rhash_lock_head __rcu **bkt = __rht_bucket_nested(tbl, hash);
	return bkt ? bkt : &rhnull;
}

extern "C" struct rhash_lock_head __rcu **rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
								   unsigned int hash)
{
	unsigned int index = hash & ((1u << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;
	union nested_table *ntbl;

	ntbl = nested_table_top(tbl);
	hash >>= tbl->nest;
	ntbl = nested_table_alloc(ht, &ntbl[index].table, size <= RHT_NEST_LEN);

	while (ntbl && size > RHT_NEST_LEN) {
		index = hash & (RHT_NEST_LEN - 1);
		size >>= RHT_NEST_SHIFT;
		hash >>= RHT_NEST_SHIFT;
		ntbl = nested_table_alloc(ht, &ntbl[index].table, size <= RHT_NEST_LEN);
	}

	if (!ntbl)
		return nullptr;
	return &ntbl[hash].bucket;
}

// Arrays of locks for other subsystems' hash tables; callers pass powers of
// two so that count - 1 is a mask.
extern "C" int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask, size_t max_size,
					unsigned int cpu_mult, gfp_t gfp, const char *name, void *key)
{
	spinlock_t *tlocks;
	size_t size;

	if (cpu_mult) {
		size_t nr_pcpus = min(nr_cpu_ids, 64u);
		size = min(nr_pcpus * cpu_mult, max_size);
	} else {
		size = max_size;
	}

	if (size >= (1u << 28))
		return -ENOMEM;
	// TODO: fall back on virtually contiguous memory.
	tlocks = (spinlock_t *)kmalloc_array(size, sizeof(spinlock_t), gfp);
	if (!tlocks)
		return -ENOMEM;
	for (size_t i = 0; i < size; i++)
		spin_lock_init(&tlocks[i]);

	*locks = tlocks;
	*lock_mask = (unsigned int)(size - 1);
	return 0;
}

extern "C" void free_bucket_spinlocks(spinlock_t *locks) { kfree(locks); }
