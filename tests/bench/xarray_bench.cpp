// xa_load at a million dense and a million sparse indices against
// std::unordered_map::find and std::map::find over the same keys, probed
// in the same random order. "peer/kernel" above 1: the XArray is faster.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>
#include "host_names.h"
#include <telvo/xarray.h>
#include <telvo/gfp.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int N = 1000000;

double ns_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

struct Set {
	struct xarray xa;
	std::unordered_map<unsigned long, void *> hash;
	std::map<unsigned long, void *> tree;
	std::vector<unsigned long> probe;
};

// Dense: indices 0 .. N-1. Sparse: N random indices below 2^32, the index
// space of the 32-bit target.
Set &keys(bool sparse)
{
	static Set sets[2];
	static bool built[2];
	Set &s = sets[sparse];
	if (!built[sparse]) {
		if (!radix_tree_node_cachep)
			radix_tree_init();
		xa_init(&s.xa);
		std::mt19937_64 rng(sparse ? 77 : 78);
		std::vector<unsigned long> idx(N);
		for (int i = 0; i < N; i++)
			idx[i] = sparse ? rng() & 0xffffffffUL : (unsigned long)i;
		for (int i = 0; i < N; i++) {
			void *v = xa_mk_value(i);
			xa_store(&s.xa, idx[i], v, GFP_KERNEL);
			s.hash[idx[i]] = v;
			s.tree[idx[i]] = v;
		}
		s.probe = idx;
		std::shuffle(s.probe.begin(), s.probe.end(), rng);
		built[sparse] = true;
	}
	return s;
}

void run(benchmark::State &state, bool sparse, bool against_tree)
{
	Set &s = keys(sparse);
	double tk = 0, tp = 0;
	unsigned long sum = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (unsigned long i : s.probe)
			sum += (unsigned long)xa_load(&s.xa, i);
		tk += ns_since(t0);
		t0 = bench_clock::now();
		if (against_tree) {
			for (unsigned long i : s.probe)
				sum += (unsigned long)s.tree.find(i)->second;
		} else {
			for (unsigned long i : s.probe)
				sum += (unsigned long)s.hash.find(i)->second;
		}
		tp += ns_since(t0);
	}
	benchmark::DoNotOptimize(sum);
	double ops = (double)N * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
}

void BM_XaLoadDenseVsUnorderedMap(benchmark::State &state) { run(state, false, false); }
void BM_XaLoadDenseVsMap(benchmark::State &state) { run(state, false, true); }
void BM_XaLoadSparseVsUnorderedMap(benchmark::State &state) { run(state, true, false); }
void BM_XaLoadSparseVsMap(benchmark::State &state) { run(state, true, true); }

BENCHMARK(BM_XaLoadDenseVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XaLoadDenseVsMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XaLoadSparseVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XaLoadSparseVsMap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
