// The list of reclaimable objects against a std::list oracle.
#include <algorithm>
#include <list>
#include <random>
#include "kernel_test.h"
#include <telvo/list_lru.h>

namespace {

struct Item {
	struct list_head lru;
	int id;
	enum lru_status verdict;
};

struct Walk {
	std::list<int> *oracle;
	std::vector<int> visited;
};

enum lru_status isolate(struct list_head *item, struct list_lru_one *list, spinlock_t *lock, void *arg)
{
	Item *it = container_of(item, Item, lru);
	Walk *w = (Walk *)arg;
	w->visited.push_back(it->id);
	enum lru_status verdict = it->verdict;
	switch (verdict) {
	case LRU_REMOVED:
		list_lru_isolate(list, item);
		w->oracle->remove(it->id);
		break;
	case LRU_REMOVED_RETRY:
		list_lru_isolate(list, item);
		w->oracle->remove(it->id);
		spin_unlock(lock);
		spin_lock(lock);
		break;
	case LRU_ROTATE:
		w->oracle->remove(it->id);
		w->oracle->push_back(it->id);
		break;
	case LRU_RETRY:
		// Retried items must change, or the walk would not end.
		it->verdict = LRU_SKIP;
		spin_unlock(lock);
		spin_lock(lock);
		break;
	case LRU_SKIP:
		break;
	}
	return verdict;
}

std::list<int> contents(struct list_lru *lru)
{
	std::list<int> out;
	Item *it;
	list_for_each_entry(it, &lru->node->lru.list, lru)
		out.push_back(it->id);
	return out;
}

TEST(ListLru, MatchesAnOracleUnderEveryVerdict)
{
	struct list_lru lru;
	ASSERT_EQ(list_lru_init(&lru), 0);
	std::mt19937 rng(7);
	std::vector<Item> items(64);
	std::list<int> oracle;
	for (int i = 0; i < 64; i++) {
		items[i].id = i;
		INIT_LIST_HEAD(&items[i].lru);
	}
	for (int round = 0; round < 400; round++) {
		int i = rng() % 64;
		switch (rng() % 4) {
		case 0:
		case 1: {
			bool on = std::find(oracle.begin(), oracle.end(), i) != oracle.end();
			EXPECT_EQ(list_lru_add(&lru, &items[i].lru), !on);
			if (!on)
				oracle.push_back(i);
			break;
		}
		case 2: {
			bool on = std::find(oracle.begin(), oracle.end(), i) != oracle.end();
			EXPECT_EQ(list_lru_del(&lru, &items[i].lru), on);
			oracle.remove(i);
			break;
		}
		case 3: {
			for (Item &it : items)
				it.verdict = (enum lru_status)(rng() % 5);
			Walk w{ &oracle, {} };
			unsigned long budget = rng() % 20;
			std::list<int> before = oracle;
			unsigned long start = budget;
			unsigned long removed = list_lru_walk_one(&lru, 0, nullptr, isolate, &w, &budget);
			EXPECT_EQ(start - budget, w.visited.size());
			size_t gone = before.size() - oracle.size();
			EXPECT_EQ(removed, gone);
			break;
		}
		}
		ASSERT_EQ(contents(&lru), oracle) << "round " << round;
		ASSERT_EQ(list_lru_count(&lru), oracle.size());
	}
	for (Item &it : items)
		list_lru_del(&lru, &it.lru);
	list_lru_destroy(&lru);
	EXPECT_EQ(lru.node, nullptr);
}

} // namespace
