// The fair class's queue (entities in an intrusive red-black tree keyed by
// vruntime, leftmost cached) against std::multimap keyed the same way, in
// the same sequence: enqueue every entity, then repeatedly pick the
// leftmost, dequeue it, charge it a slice and enqueue it again, then drain.
// "peer/kernel" above 1: the fair queue is faster.
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <random>
#include <vector>
#include "host_names.h"
#include <telvo/sched.h>
#include <telvo/rbtree.h>

namespace {

using bench_clock = std::chrono::steady_clock;

double ns_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

// Wrap-safe, as the class compares virtual times.
struct vruntime_less {
	bool operator()(u64 a, u64 b) const { return (s64)(a - b) < 0; }
};

bool entity_less(struct rb_node *a, const struct rb_node *b)
{
	return (s64)(rb_entry(a, struct sched_entity, run_node)->vruntime -
		     rb_entry(b, struct sched_entity, run_node)->vruntime) < 0;
}

void BM_FairQueueVsMultimap(benchmark::State &state)
{
	const int n = (int)state.range(0);
	const int rounds = 4 * n;
	std::mt19937_64 rng(29);
	std::vector<u64> start(n), slice(n);
	// Floors near the wrap, slices of 0.75 to 6 ms.
	for (int i = 0; i < n; i++) {
		start[i] = (u64)(-(1LL << 20)) + rng() % 6000000;
		slice[i] = 750000 + rng() % 5250000;
	}
	std::vector<struct sched_entity> se(n);
	double tk = 0, tp = 0;
	u64 check_k = 0, check_p = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		struct rb_root_cached tree = RB_ROOT_CACHED;
		for (int i = 0; i < n; i++) {
			se[i].vruntime = start[i];
			rb_add_cached(&se[i].run_node, &tree, entity_less);
		}
		for (int r = 0; r < rounds; r++) {
			struct sched_entity *left = rb_entry(rb_first_cached(&tree), struct sched_entity, run_node);
			rb_erase_cached(&left->run_node, &tree);
			left->vruntime += slice[left - se.data()];
			rb_add_cached(&left->run_node, &tree, entity_less);
		}
		while (struct rb_node *node = rb_first_cached(&tree)) {
			check_k += rb_entry(node, struct sched_entity, run_node)->vruntime;
			rb_erase_cached(node, &tree);
		}
		tk += ns_since(t0);

		t0 = bench_clock::now();
		std::multimap<u64, int, vruntime_less> map;
		for (int i = 0; i < n; i++)
			map.emplace(start[i], i);
		for (int r = 0; r < rounds; r++) {
			auto it = map.begin();
			u64 v = it->first;
			int i = it->second;
			map.erase(it);
			map.emplace(v + slice[i], i);
		}
		while (!map.empty()) {
			check_p += map.begin()->first;
			map.erase(map.begin());
		}
		tp += ns_since(t0);
	}
	if (check_k != check_p)
		state.SkipWithError("the two queues served different entities");
	double ops = (double)state.iterations() * (2.0 * n + 2.0 * rounds);
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
}

} // namespace

BENCHMARK(BM_FairQueueVsMultimap)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
