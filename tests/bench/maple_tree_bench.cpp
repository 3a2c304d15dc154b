// Maple tree: mtree_load over 1e5 non-overlapping ranges against
// std::map::upper_bound on the same ranges, probed in the same random
// order; and the mtree_store_range insertion rate against std::map
// insertion of the same ranges. "peer/kernel" above 1: the tree is faster.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <vector>
#include "host_names.h"
#include <telvo/maple_tree.h>
#include <telvo/gfp.h>
#include <telvo/rcupdate.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr unsigned long N = 100000;

double ns_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

struct Range {
	unsigned long first, last;
};

// Ranges of 1 to 64 indices with holes of 1 to 64 between them, in a
// random order of insertion.
const std::vector<Range> &ranges()
{
	static std::vector<Range> r;
	if (r.empty()) {
		std::mt19937_64 rng(5);
		unsigned long at = 0;
		for (unsigned long i = 0; i < N; i++) {
			at += 1 + rng() % 64;
			unsigned long len = rng() % 64;
			r.push_back({ at, at + len });
			at += len + 1;
		}
		std::shuffle(r.begin(), r.end(), rng);
	}
	return r;
}

void ensure_cache()
{
	if (!maple_node_cache)
		maple_tree_init();
}

void BM_MtreeLoadVsMapUpperBound(benchmark::State &state)
{
	ensure_cache();
	const auto &r = ranges();
	struct maple_tree mt;
	mt_init(&mt);
	std::map<unsigned long, std::pair<unsigned long, void *>> map;
	for (unsigned long i = 0; i < N; i++) {
		void *v = xa_mk_value(i);
		if (mtree_store_range(&mt, r[i].first, r[i].last, v, GFP_KERNEL))
			state.SkipWithError("store failed");
		map[r[i].first] = { r[i].last, v };
	}
	std::mt19937_64 rng(9);
	std::vector<unsigned long> probe(N);
	for (auto &p : probe) {
		const Range &x = r[rng() % N];
		p = x.first + rng() % (x.last - x.first + 1);
	}
	double tk = 0, tp = 0;
	unsigned long sum = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (unsigned long i : probe)
			sum += (unsigned long)mtree_load(&mt, i);
		tk += ns_since(t0);
		t0 = bench_clock::now();
		for (unsigned long i : probe) {
			auto it = std::prev(map.upper_bound(i));
			sum += it->second.first >= i ? (unsigned long)it->second.second : 0;
		}
		tp += ns_since(t0);
	}
	benchmark::DoNotOptimize(sum);
	double ops = (double)N * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
	mtree_destroy(&mt);
}

void BM_MtreeStoreRangeVsMapInsert(benchmark::State &state)
{
	ensure_cache();
	const auto &r = ranges();
	double tk = 0, tp = 0;
	for (auto _ : state) {
		struct maple_tree mt;
		mt_init(&mt);
		auto t0 = bench_clock::now();
		for (unsigned long i = 0; i < N; i++)
			if (mtree_store_range(&mt, r[i].first, r[i].last, xa_mk_value(i), GFP_KERNEL))
				state.SkipWithError("store failed");
		tk += ns_since(t0);
		std::map<unsigned long, std::pair<unsigned long, void *>> map;
		t0 = bench_clock::now();
		for (unsigned long i = 0; i < N; i++)
			map.emplace(r[i].first, std::make_pair(r[i].last, xa_mk_value(i)));
		tp += ns_since(t0);
		state.PauseTiming();
		mtree_destroy(&mt);
		state.ResumeTiming();
	}
	double ops = (double)N * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
	state.counters["stores/s"] = ops / (tk * 1e-9);
}

BENCHMARK(BM_MtreeLoadVsMapUpperBound)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MtreeStoreRangeVsMapInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
