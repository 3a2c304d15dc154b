// find_vma on address spaces of 1,000 and 65,530 VMAs, probed at random
// addresses inside VMAs and in the gaps between them, against
// std::map::upper_bound over the same ranges. Target: at most 2x per
// lookup ("peer/kernel" at least 0.5).
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <random>
#include <vector>
#include "host_names.h"
#include <telvo/mm.h>

extern "C" void proc_caches_init(void);

namespace {

using bench_clock = std::chrono::steady_clock;

double ns_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

void BM_FindVmaVsMapUpperBound(benchmark::State &state)
{
	static bool caches;
	if (!caches) {
		if (!maple_node_cache)
			maple_tree_init();
		proc_caches_init();
		caches = true;
	}
	const unsigned long n = state.range(0);
	struct mm_struct mm = {};
	mt_init_flags(&mm.mm_mt, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN);
	std::map<unsigned long, struct vm_area_struct *> map; // by vm_end
	std::mt19937_64 rng(11);
	std::vector<struct vm_area_struct *> vmas;
	unsigned long at = 0x10000;
	for (unsigned long i = 0; i < n; i++) {
		at += (rng() % 4) * PAGE_SIZE; // gaps of 0 to 3 pages
		struct vm_area_struct *v = vm_area_alloc(&mm);
		v->vm_start = at;
		at += (1 + rng() % 4) * PAGE_SIZE;
		v->vm_end = at;
		if (vma_link(&mm, v))
			state.SkipWithError("link failed");
		map[v->vm_end] = v;
		vmas.push_back(v);
	}
	std::vector<unsigned long> probe(100000);
	for (auto &p : probe)
		p = 0x10000 + rng() % (at - 0x10000 + PAGE_SIZE);
	double tk = 0, tp = 0;
	unsigned long sum = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (unsigned long a : probe)
			sum += (unsigned long)find_vma(&mm, a);
		tk += ns_since(t0);
		t0 = bench_clock::now();
		for (unsigned long a : probe) {
			// The first VMA whose end is above a.
			auto it = map.upper_bound(a);
			sum += it == map.end() ? 0 : (unsigned long)it->second;
		}
		tp += ns_since(t0);
	}
	benchmark::DoNotOptimize(sum);
	double ops = (double)probe.size() * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
	for (struct vm_area_struct *v : vmas)
		vm_area_free(v);
	mtree_destroy(&mm.mm_mt);
}

BENCHMARK(BM_FindVmaVsMapUpperBound)->Arg(1000)->Arg(65530)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
