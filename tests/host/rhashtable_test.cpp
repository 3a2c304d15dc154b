// Resizable hash tables against std::unordered_map, including growth and
// shrinking while reader threads look entries up.
#include "kernel_test.h"
#include <atomic>
#include <random>
#include <thread>
#include <set>
#include <unordered_map>
#include <telvo/rhashtable.h>
#include <telvo/rcupdate.h>
#include <telvo/workqueue.h>
#include <telvo/slab.h>

namespace {

struct obj {
	u32 key;
	u32 value;
	struct rhash_head node;
};

const struct rhashtable_params params = {
	0, sizeof(u32), offsetof(obj, key), offsetof(obj, node), 0, 0, false, nullptr, nullptr, nullptr,
};

const struct rhashtable_params shrink_params = {
	0, sizeof(u32), offsetof(obj, key), offsetof(obj, node), 0, 0, true, nullptr, nullptr, nullptr,
};

struct bucket_table *current_table(struct rhashtable *ht) { return ht->tbl; }

// Runs queued work (the resize worker, RCU callbacks) as a kernel thread would.
class WorkerThread {
public:
	WorkerThread()
		: t_([this] {
			  while (!stop_.load()) {
				  flush_workqueue(system_wq);
				  std::this_thread::yield();
			  }
		  })
	{
	}
	~WorkerThread()
	{
		stop_ = true;
		t_.join();
		flush_workqueue(system_wq);
	}

private:
	std::atomic<bool> stop_{ false };
	std::thread t_;
};

void free_obj(void *p, void *arg)
{
	(*(int *)arg)++;
	delete (obj *)p;
}

TEST(Rhashtable, InitRejectsBadParametersAndSizesTheFirstTable)
{
	struct rhashtable ht;
	struct rhashtable_params p = {};
	EXPECT_EQ(rhashtable_init(&ht, &p), -EINVAL);
	p.obj_hashfn = [](const void *, u32, u32) -> u32 { return 0; };
	EXPECT_EQ(rhashtable_init(&ht, &p), -EINVAL);

	struct {
		u16 hint, min;
		unsigned int max;
		unsigned int size, min_size, max_size, max_elems;
	} cases[] = {
		{ 0, 0, 0, 64, 4, 0, 1u << 31 },
		{ 48, 0, 0, 64, 4, 0, 1u << 31 },
		{ 0, 5, 0, 64, 8, 0, 1u << 31 },
		{ 100, 200, 0, 256, 256, 0, 1u << 31 },
		{ 0, 0, 1000, 64, 4, 512, 1024 },
	};
	for (auto &c : cases) {
		p = params;
		p.nelem_hint = c.hint;
		p.min_size = c.min;
		p.max_size = c.max;
		ASSERT_EQ(rhashtable_init(&ht, &p), 0);
		EXPECT_EQ(current_table(&ht)->size, c.size);
		EXPECT_EQ(ht.p.min_size, c.min_size);
		EXPECT_EQ(ht.p.max_size, c.max_size);
		EXPECT_EQ(ht.max_elems, c.max_elems);
		rhashtable_destroy(&ht);
	}
}

TEST(Rhashtable, DefaultHashFollowsTheKeyLength)
{
	struct rhashtable ht;
	struct rhashtable_params p = params;
	p.key_len = 6;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.key_len, 6u);
	u8 key[6] = { 1, 2, 3, 4, 5, 6 };
	EXPECT_EQ(ht.p.hashfn(key, ht.key_len, 7), jhash(key, 6, 7));
	rhashtable_destroy(&ht);
	p.key_len = 8;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.key_len, 2u);
	EXPECT_EQ(ht.p.hashfn, rhashtable_jhash2);
	rhashtable_destroy(&ht);
	// The well-known check value of the byte hash.
	EXPECT_EQ(jhash("", 0, 0), 0xdeadbeefu);
}

TEST(Rhashtable, GrowthIsScheduledAt75AndForcedAbove100)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);
	std::vector<obj> objs(70);
	for (u32 i = 0; i < 48; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, params), 0);
	}
	EXPECT_FALSE(work_pending(&ht.run_work));
	objs[48].key = 48;
	ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[48].node, params), 0);
	EXPECT_TRUE(work_pending(&ht.run_work));
	// The worker has not run: once the table holds more than 64 elements,
	// the next insert attaches a doubled table itself.
	for (u32 i = 49; i < 66; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, params), 0);
		EXPECT_EQ(current_table(&ht)->future_tbl == nullptr, i < 65) << i;
	}
	EXPECT_EQ(current_table(&ht)->future_tbl->size, 128u);
	// Every key is found across both tables before and after the move.
	for (u32 i = 0; i < 66; i++)
		ASSERT_EQ(rhashtable_lookup_fast(&ht, &i, params), &objs[i]);
	flush_workqueue(system_wq);
	EXPECT_EQ(current_table(&ht)->size, 128u);
	EXPECT_EQ(current_table(&ht)->future_tbl, nullptr);
	for (u32 i = 0; i < 66; i++)
		ASSERT_EQ(rhashtable_lookup_fast(&ht, &i, params), &objs[i]);
	rhashtable_destroy(&ht);
	rcu_barrier();
}

TEST(Rhashtable, ElementCapAndDuplicates)
{
	struct rhashtable ht;
	struct rhashtable_params p = params;
	p.max_size = 1000;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	std::vector<obj> objs(1025);
	for (u32 i = 0; i < 1025; i++) {
		objs[i].key = i;
		int err = rhashtable_lookup_insert_fast(&ht, &objs[i].node, p);
		ASSERT_EQ(err, i < 1024 ? 0 : -E2BIG) << i;
		if (i % 64 == 0)
			flush_workqueue(system_wq);
	}
	flush_workqueue(system_wq);
	EXPECT_EQ(current_table(&ht)->size, 512u);
	// A present key: -EEXIST, or the existing object.
	obj dup = { 5, 0, {} };
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &dup.node, p), -EEXIST);
	EXPECT_EQ(rhashtable_lookup_get_insert_fast(&ht, &dup.node, p), &objs[5]);
	EXPECT_EQ(rhashtable_remove_fast(&ht, &objs[5].node, p), 0);
	EXPECT_EQ(rhashtable_remove_fast(&ht, &objs[5].node, p), -ENOENT);
	EXPECT_EQ(rhashtable_lookup_get_insert_fast(&ht, &dup.node, p), nullptr);
	EXPECT_EQ(atomic_read(&ht.nelems), 1024);
	rhashtable_destroy(&ht);
	rcu_barrier();
}

struct lobj {
	u32 key;
	int id;
	struct rhlist_head node;
};

const struct rhashtable_params lparams = {
	0, sizeof(u32), offsetof(lobj, key), offsetof(lobj, node), 0, 0, false, nullptr, nullptr, nullptr,
};

std::vector<int> ids_of(struct rhltable *hlt, u32 key)
{
	std::vector<int> ids;
	Guard<RcuRead> rcu;
	struct rhlist_head *pos, *list = rhltable_lookup(hlt, &key, lparams);
	lobj *o;
	rhl_for_each_entry_rcu(o, pos, list, node)
		ids.push_back(o->id);
	return ids;
}

TEST(Rhltable, DuplicatesLeadWithTheNewestAndSurviveRemoval)
{
	struct rhltable hlt;
	ASSERT_EQ(rhltable_init(&hlt, &lparams), 0);
	lobj a[4] = { { 7, 0, {} }, { 7, 1, {} }, { 9, 2, {} }, { 7, 3, {} } };
	for (auto &o : a)
		ASSERT_EQ(rhltable_insert(&hlt, &o.node, lparams), 0);
	EXPECT_EQ(ids_of(&hlt, 7), (std::vector<int>{ 3, 1, 0 }));
	// Removing the chain entry hands its place to the next duplicate.
	EXPECT_EQ(rhltable_remove(&hlt, &a[3].node, lparams), 0);
	EXPECT_EQ(ids_of(&hlt, 7), (std::vector<int>{ 1, 0 }));
	EXPECT_EQ(rhltable_remove(&hlt, &a[0].node, lparams), 0);
	EXPECT_EQ(ids_of(&hlt, 7), (std::vector<int>{ 1 }));
	EXPECT_EQ(rhltable_remove(&hlt, &a[0].node, lparams), -ENOENT);
	EXPECT_EQ(ids_of(&hlt, 9), (std::vector<int>{ 2 }));

	// The walk returns every duplicate.
	struct rhashtable_iter iter;
	rhltable_walk_enter(&hlt, &iter);
	rhashtable_walk_start(&iter);
	int n = 0;
	while (void *o = rhashtable_walk_next(&iter))
		if (!IS_ERR(o))
			n++;
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(n, 2);
	int freed = 0;
	rhltable_free_and_destroy(&hlt, [](void *, void *arg) { (*(int *)arg)++; }, &freed);
	EXPECT_EQ(freed, 2);
}

TEST(Rhashtable, RandomOperationsAgainstUnorderedMap)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &shrink_params), 0);
	std::mt19937 rng(112);
	std::unordered_map<u32, obj *> oracle;
	unsigned int max_size = 0, min_after_max = ~0u;

	for (int step = 0; step < 60000; step++) {
		// Grow to a few thousand, then drain, so the table shrinks as well.
		bool growing = (step / 15000) % 2 == 0;
		u32 key = rng() % 8000;
		auto it = oracle.find(key);
		if (rng() % 100 < (growing ? 70u : 25u)) {
			obj *o = new obj{ key, (u32)step, {} };
			void *old = rhashtable_lookup_get_insert_fast(&ht, &o->node, shrink_params);
			if (it != oracle.end()) {
				ASSERT_EQ(old, it->second);
				delete o;
			} else {
				ASSERT_EQ(old, nullptr);
				oracle[key] = o;
			}
		} else if (it != oracle.end()) {
			ASSERT_EQ(rhashtable_remove_fast(&ht, &it->second->node, shrink_params), 0);
			// Freed only after readers are gone.
			synchronize_rcu();
			delete it->second;
			oracle.erase(it);
		}
		if (rng() % 500 == 0)
			flush_workqueue(system_wq);
		if (step % 997 == 0) {
			for (u32 k = 0; k < 8000; k += 7) {
				auto o = oracle.find(k);
				ASSERT_EQ(rhashtable_lookup_fast(&ht, &k, shrink_params), o == oracle.end() ? nullptr : o->second);
			}
		}
		unsigned int size = current_table(&ht)->size;
		if (size > max_size)
			max_size = size;
		else if (!growing)
			min_after_max = std::min(min_after_max, size);
	}
	flush_workqueue(system_wq);
	EXPECT_EQ((size_t)atomic_read(&ht.nelems), oracle.size());
	EXPECT_GE(max_size, 2048u);
	EXPECT_LT(min_after_max, max_size);

	// A full walk sees every object once (no resize during it).
	struct rhashtable_iter iter;
	rhashtable_walk_enter(&ht, &iter);
	rhashtable_walk_start(&iter);
	std::unordered_map<u32, int> seen;
	while (void *p = rhashtable_walk_next(&iter)) {
		ASSERT_FALSE(IS_ERR(p));
		seen[((obj *)p)->key]++;
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(seen.size(), oracle.size());

	int freed = 0;
	rhashtable_free_and_destroy(&ht, free_obj, &freed);
	EXPECT_EQ((size_t)freed, oracle.size());
	rcu_barrier();
}

TEST(Rhashtable, ShrinksToOneAndAHalfTimesTheElements)
{
	struct rhashtable ht;
	struct rhashtable_params p = shrink_params;
	p.nelem_hint = 768; // 1024 buckets
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	ASSERT_EQ(current_table(&ht)->size, 1024u);
	std::vector<obj> objs(307);
	for (u32 i = 0; i < 307; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, p), 0);
	}
	flush_workqueue(system_wq);
	EXPECT_EQ(current_table(&ht)->size, 1024u);
	ASSERT_EQ(rhashtable_remove_fast(&ht, &objs[306].node, p), 0);
	EXPECT_TRUE(work_pending(&ht.run_work));
	flush_workqueue(system_wq);
	EXPECT_EQ(current_table(&ht)->size, 512u); // next power of two of 306 * 3 / 2
	rhashtable_destroy(&ht);
	rcu_barrier();
}

TEST(Rhashtable, WalkAcrossAResizeRestartsOnce)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);
	std::vector<obj> objs(200);
	for (u32 i = 0; i < 40; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, params), 0);
	}
	struct rhashtable_iter iter;
	rhashtable_walk_enter(&ht, &iter);
	ASSERT_EQ(rhashtable_walk_start_check(&iter), 0);
	for (int i = 0; i < 5; i++)
		ASSERT_NE(rhashtable_walk_next(&iter), nullptr);
	rhashtable_walk_stop(&iter);

	// Grow while the walk is stopped.
	for (u32 i = 40; i < 200; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, params), 0);
		flush_workqueue(system_wq);
	}
	EXPECT_GE(current_table(&ht)->size, 256u);

	EXPECT_EQ(rhashtable_walk_start_check(&iter), -EAGAIN);
	EXPECT_EQ(iter.slot, 0u);
	EXPECT_EQ(iter.p, nullptr); // no resuming from the old position
	std::unordered_map<u32, int> seen;
	void *p;
	while ((p = rhashtable_walk_next(&iter))) {
		ASSERT_FALSE(IS_ERR(p));
		seen[((obj *)p)->key]++;
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(seen.size(), 200u);
	rhashtable_destroy(&ht);
	rcu_barrier();
}

TEST(Rhashtable, ReadersRunWhileTheTableResizes)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &shrink_params), 0);
	// Stable keys 0..999 stay in the table throughout; readers must always find them.
	std::vector<obj> stable(1000);
	for (u32 i = 0; i < 1000; i++) {
		stable[i] = { i, i * 3, {} };
		ASSERT_EQ(rhashtable_insert_fast(&ht, &stable[i].node, shrink_params), 0);
	}
	std::atomic<bool> stop{ false };
	std::atomic<long> lookups{ 0 }, misses{ 0 }, wrong{ 0 };
	std::vector<std::thread> readers;
	for (int t = 0; t < 3; t++)
		readers.emplace_back([&, t] {
			std::mt19937 r(t);
			while (!stop.load(std::memory_order_relaxed)) {
				u32 k = r() % 1000;
				rcu_read_lock();
				obj *o = (obj *)rhashtable_lookup(&ht, &k, shrink_params);
				if (!o)
					misses++;
				else if (o->value != k * 3)
					wrong++;
				// Churn keys may or may not be there, but are intact if found.
				u32 c = 100000 + r() % 20000;
				obj *x = (obj *)rhashtable_lookup(&ht, &c, shrink_params);
				if (x && x->key != c)
					wrong++;
				rcu_read_unlock();
				lookups++;
			}
		});

	std::set<struct bucket_table *> tables;
	{
		WorkerThread worker;
		std::mt19937 rng(1121);
		std::vector<obj *> churn;
		for (int round = 0; round < 6; round++) {
			// Up to 20000 more, then back down: several grows and shrinks.
			for (u32 i = 0; i < 20000; i++) {
				obj *o = new obj{ 100000 + i, i, {} };
				ASSERT_EQ(rhashtable_insert_fast(&ht, &o->node, shrink_params), 0);
				churn.push_back(o);
				tables.insert(current_table(&ht));
			}
			for (obj *o : churn) {
				ASSERT_EQ(rhashtable_remove_fast(&ht, &o->node, shrink_params), 0);
				tables.insert(current_table(&ht));
			}
			synchronize_rcu();
			for (obj *o : churn)
				delete o;
			churn.clear();
		}
		stop = true;
		for (auto &t : readers)
			t.join();
	}
	EXPECT_EQ(misses.load(), 0);
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_GT(lookups.load(), 1000);
	EXPECT_GE(tables.size(), 6u); // the table really was replaced, repeatedly
	EXPECT_EQ(atomic_read(&ht.nelems), 1000);
	rhashtable_destroy(&ht);
	rcu_barrier();
}

TEST(BucketSpinlocks, CountFollowsCpusAndMultiplier)
{
	spinlock_t *locks;
	unsigned int mask;
	ASSERT_EQ(alloc_bucket_spinlocks(&locks, &mask, 1024, 8, GFP_KERNEL), 0);
	EXPECT_EQ(mask, nr_cpu_ids * 8 - 1);
	spin_lock(&locks[mask]);
	spin_unlock(&locks[mask]);
	free_bucket_spinlocks(locks);
	ASSERT_EQ(alloc_bucket_spinlocks(&locks, &mask, 1024, 0, GFP_KERNEL), 0);
	EXPECT_EQ(mask, 1023u);
	free_bucket_spinlocks(locks);
	ASSERT_EQ(alloc_bucket_spinlocks(&locks, &mask, 16, 8, GFP_KERNEL), 0);
	EXPECT_EQ(mask, 15u);
	free_bucket_spinlocks(locks);
	EXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 1u << 28, 0, GFP_KERNEL), -ENOMEM);
}

} // namespace
