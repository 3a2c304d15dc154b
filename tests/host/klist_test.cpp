// Reference-counted lists: order, walkers standing on deleted nodes, the
// get/put callbacks, removal that waits for walkers, and walks while other
// threads add and delete.
#include "kernel_test.h"
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <telvo/klist.h>

namespace {

struct Item {
	struct klist_node node = {};
	int id;
	std::atomic<int> gets{ 0 }, puts{ 0 };
	std::atomic<bool> freed{ false };
};

Item *item_of(struct klist_node *n) { return n ? reinterpret_cast<Item *>(n) : nullptr; }
void item_get(struct klist_node *n) { item_of(n)->gets++; }
void item_put(struct klist_node *n) { item_of(n)->puts++; }

std::vector<int> walk(struct klist *k, bool backwards = false)
{
	struct klist_iter i;
	struct klist_node *n;
	std::vector<int> ids;

	klist_iter_init(k, &i);
	while ((n = backwards ? klist_prev(&i) : klist_next(&i)))
		ids.push_back(item_of(n)->id);
	klist_iter_exit(&i);
	return ids;
}

struct Klist : ::testing::Test {
	struct klist k;
	Item items[6];

	void SetUp() override
	{
		klist_init(&k, item_get, item_put);
		for (int i = 0; i < 6; i++)
			items[i].id = i;
	}
};

TEST_F(Klist, AddPositionsAndCallbacks)
{
	klist_add_tail(&items[2].node, &k);
	klist_add_head(&items[0].node, &k);
	klist_add_behind(&items[3].node, &items[2].node);
	klist_add_before(&items[1].node, &items[2].node);
	EXPECT_EQ((std::vector<int>{ 0, 1, 2, 3 }), walk(&k));
	EXPECT_EQ((std::vector<int>{ 3, 2, 1, 0 }), walk(&k, true));
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(1, items[i].gets) << "get once when joining";
		EXPECT_EQ(0, items[i].puts) << "walking does not put";
		EXPECT_TRUE(klist_node_attached(&items[i].node));
	}
	EXPECT_FALSE(klist_node_attached(&items[4].node));

	klist_del(&items[1].node);
	EXPECT_EQ(1, items[1].puts) << "nobody stood on it";
	EXPECT_FALSE(klist_node_attached(&items[1].node));
	EXPECT_EQ((std::vector<int>{ 0, 2, 3 }), walk(&k));
	for (int i : { 0, 2, 3 })
		klist_del(&items[i].node);
	EXPECT_TRUE(walk(&k).empty());
}

TEST_F(Klist, DeletedUnderAWalker)
{
	for (int i = 0; i < 3; i++)
		klist_add_tail(&items[i].node, &k);

	struct klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(&items[0].node, klist_next(&it));
	ASSERT_EQ(&items[1].node, klist_next(&it));

	// Dead at once for other walkers, but linked and unput until this one moves.
	klist_del(&items[1].node);
	EXPECT_TRUE(klist_node_attached(&items[1].node));
	EXPECT_EQ(0, items[1].puts);
	EXPECT_EQ((std::vector<int>{ 0, 2 }), walk(&k));

	EXPECT_EQ(&items[2].node, klist_next(&it));
	EXPECT_EQ(1, items[1].puts) << "put during the step that left it";
	EXPECT_FALSE(klist_node_attached(&items[1].node));
	EXPECT_EQ(nullptr, klist_next(&it));
	klist_iter_exit(&it);

	klist_del(&items[0].node);
	klist_del(&items[2].node);
}

TEST_F(Klist, AllDeadIsEmpty)
{
	struct klist_iter walkers[3];
	for (int i = 0; i < 3; i++)
		klist_add_tail(&items[i].node, &k);
	for (int i = 0; i < 3; i++) {
		klist_iter_init_node(&k, &walkers[i], &items[i].node);
		klist_del(&items[i].node);
	}
	EXPECT_TRUE(walk(&k).empty());
	EXPECT_TRUE(walk(&k, true).empty());
	for (struct klist_iter &w : walkers) {
		EXPECT_EQ(nullptr, klist_next(&w));
		klist_iter_exit(&w);
	}
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(1, items[i].puts);
		EXPECT_FALSE(klist_node_attached(&items[i].node));
	}
}

TEST_F(Klist, StartNodeAndRemovedStart)
{
	for (int i = 0; i < 4; i++)
		klist_add_tail(&items[i].node, &k);
	struct klist_iter it;

	klist_iter_init_node(&k, &it, &items[1].node);
	EXPECT_EQ(&items[1].node, it.i_cur);
	EXPECT_EQ(&items[2].node, klist_next(&it));
	klist_iter_exit(&it);

	// A start node whose count already reached 0 starts from the front.
	klist_del(&items[3].node);
	EXPECT_EQ(0u, kref_read(&items[3].node.n_ref));
	klist_iter_init_node(&k, &it, &items[3].node);
	EXPECT_EQ(nullptr, it.i_cur);
	EXPECT_EQ(&items[0].node, klist_next(&it));
	klist_iter_exit(&it);

	for (int i = 0; i < 3; i++)
		klist_del(&items[i].node);
}

TEST_F(Klist, SecondDeleteWarnsAndDropsNothing)
{
	klist_add_tail(&items[0].node, &k);
	klist_add_tail(&items[1].node, &k);
	struct klist_iter it;
	klist_iter_init_node(&k, &it, &items[0].node);

	host_log_take();
	klist_del(&items[0].node);
	klist_del(&items[0].node);
	EXPECT_NE(std::string::npos, host_log_take().find("WARNING"));
	EXPECT_TRUE(klist_node_attached(&items[0].node)) << "the walker still stands on it";
	EXPECT_EQ(&items[1].node, klist_next(&it));
	EXPECT_EQ(1, items[0].puts);
	klist_iter_exit(&it);
	klist_del(&items[1].node);
	EXPECT_EQ(std::string::npos, host_log_take().find("WARNING"));
}

TEST_F(Klist, RemoveWaitsForTheWalker)
{
	klist_add_tail(&items[0].node, &k);
	klist_add_tail(&items[1].node, &k);

	// Nobody on it: back at once.
	klist_remove(&items[1].node);
	EXPECT_FALSE(klist_node_attached(&items[1].node));

	struct klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(&items[0].node, klist_next(&it));
	std::atomic<bool> returned{ false };
	std::thread remover([&] {
		klist_remove(&items[0].node);
		returned = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(returned) << "a walker still stands on the node";
	EXPECT_EQ(nullptr, klist_next(&it));
	remover.join();
	EXPECT_TRUE(returned);
	EXPECT_EQ(1, items[0].puts) << "put before the remover returned";
	klist_iter_exit(&it);
}

// Walkers run while adders add and removers remove and free nodes: no walker
// sees a freed node (the sanitizer watches), and the callbacks balance.
TEST(KlistConcurrent, WalkWhileOthersAddAndRemove)
{
	struct klist k;
	klist_init(&k, item_get, item_put);
	std::mutex pool_lock;
	std::vector<Item *> pool;
	std::atomic<bool> stop{ false };
	std::atomic<long> steps{ 0 };
	constexpr int per_adder = 400;

	auto adder = [&](int base) {
		for (int i = 0; i < per_adder; i++) {
			Item *it = new Item;
			it->id = base + i;
			klist_add_tail(&it->node, &k);
			std::lock_guard<std::mutex> g(pool_lock);
			pool.push_back(it);
		}
	};
	auto remover = [&](unsigned seed) {
		std::mt19937 rng(seed);
		while (!stop) {
			Item *victim = nullptr;
			{
				std::lock_guard<std::mutex> g(pool_lock);
				// Keep a few nodes so the walkers always have something to see.
				if (pool.size() > 20) {
					size_t at = rng() % pool.size();
					victim = pool[at];
					pool[at] = pool.back();
					pool.pop_back();
				}
			}
			if (!victim) {
				std::this_thread::yield();
				continue;
			}
			klist_remove(&victim->node);
			EXPECT_EQ(victim->gets.load(), victim->puts.load());
			victim->freed = true;
			delete victim;
		}
	};
	auto walker = [&] {
		while (!stop) {
			struct klist_iter i;
			struct klist_node *n;
			klist_iter_init(&k, &i);
			while ((n = klist_next(&i))) {
				EXPECT_FALSE(item_of(n)->freed.load());
				steps++;
			}
			klist_iter_exit(&i);
		}
	};

	std::vector<std::thread> threads;
	threads.emplace_back(walker);
	threads.emplace_back(walker);
	threads.emplace_back(remover, 1u);
	threads.emplace_back(remover, 2u);
	std::thread a1(adder, 0), a2(adder, 100000);
	a1.join();
	a2.join();
	// Let the removers drain most of what was added while walkers keep going;
	// on a loaded machine the walkers may need a while to be scheduled at all.
	for (int spin = 0; spin < 20000; spin++) {
		{
			std::lock_guard<std::mutex> g(pool_lock);
			if (pool.size() < 50 && steps.load() > 0)
				break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	stop = true;
	for (std::thread &t : threads)
		t.join();
	EXPECT_GT(steps.load(), 0);

	// What is left is exactly what was not removed.
	std::vector<int> left = walk(&k);
	EXPECT_EQ(pool.size(), left.size());
	for (Item *it : pool) {
		klist_del(&it->node);
		EXPECT_EQ(it->gets.load(), it->puts.load());
		delete it;
	}
	EXPECT_TRUE(walk(&k).empty());
}

} // namespace
