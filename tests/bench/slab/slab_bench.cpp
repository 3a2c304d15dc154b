// Slab allocations against the C library: kmem_cache_alloc/kmem_cache_free
// and kmalloc/kfree of 64 bytes against malloc/free of 64 bytes, in pairs
// and as 10,000 objects freed in random order. "malloc/kernel" above 1:
// the slab allocator is faster.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>
#include "host_names.h"
#include <telvo/slab.h>
#include <telvo/mm.h>
#include "mm_host.h"

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int BATCH = 16;
constexpr int MANY = 10000;

double since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

struct kmem_cache *cache64()
{
	static struct kmem_cache *s;
	if (!s) {
		host_mm_boot_stops_early = true;
		host_mm_boot();
		kmem_cache_init();
		host_mm_boot_late();
		kmem_cache_init_late();
		s = kmem_cache_create("bench-64", 64, 0, 0, nullptr);
	}
	return s;
}

template <typename Alloc, typename Free> void pairs(benchmark::State &state, Alloc alloc, Free release)
{
	cache64();
	void *objs[BATCH], *bufs[BATCH];
	double tk = 0, tm = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < BATCH; i++)
			objs[i] = alloc();
		for (int i = 0; i < BATCH; i++)
			release(objs[i]);
		tk += since(t0);
		benchmark::DoNotOptimize(objs);
		t0 = bench_clock::now();
		for (int i = 0; i < BATCH; i++) {
			bufs[i] = malloc(64);
			benchmark::DoNotOptimize(bufs[i]);
		}
		for (int i = 0; i < BATCH; i++)
			free(bufs[i]);
		tm += since(t0);
	}
	double n = (double)BATCH * state.iterations();
	state.counters["kernel_ns/pair"] = tk / n;
	state.counters["malloc_ns/pair"] = tm / n;
	state.counters["malloc/kernel"] = tm / tk;
}

void BM_CacheAllocFree(benchmark::State &state)
{
	pairs(state, [] { return kmem_cache_alloc(cache64(), GFP_KERNEL); },
	      [](void *p) { kmem_cache_free(cache64(), p); });
}
BENCHMARK(BM_CacheAllocFree);

void BM_KmallocFree(benchmark::State &state)
{
	pairs(state, [] { return kmalloc(64, GFP_KERNEL); }, [](void *p) { kfree(p); });
}
BENCHMARK(BM_KmallocFree);

// 16 objects at once against 16 single pairs; target: at most 0.7 of the
// single pairs' time per object.
void BM_BulkAgainstSingle(benchmark::State &state)
{
	struct kmem_cache *s = cache64();
	void *objs[16];
	double tb = 0, ts = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		if (kmem_cache_alloc_bulk(s, GFP_KERNEL, 16, objs) != 16)
			state.SkipWithError("bulk allocation failed");
		kmem_cache_free_bulk(s, 16, objs);
		tb += since(t0);
		t0 = bench_clock::now();
		for (void *&p : objs)
			p = kmem_cache_alloc(s, GFP_KERNEL);
		for (void *p : objs)
			kmem_cache_free(s, p);
		ts += since(t0);
		benchmark::DoNotOptimize(objs);
	}
	double n = 16.0 * state.iterations();
	state.counters["bulk_ns/object"] = tb / n;
	state.counters["single_ns/object"] = ts / n;
	state.counters["bulk/single"] = tb / ts;
}
BENCHMARK(BM_BulkAgainstSingle);

// 10,000 objects, then freed in a random order.
void BM_ManyRandomFree(benchmark::State &state)
{
	struct kmem_cache *s = cache64();
	std::vector<void *> objs(MANY), bufs(MANY);
	std::vector<int> order(MANY);
	for (int i = 0; i < MANY; i++)
		order[i] = i;
	std::mt19937 rng(1);
	double tk = 0, tm = 0;
	for (auto _ : state) {
		std::shuffle(order.begin(), order.end(), rng);
		auto t0 = bench_clock::now();
		for (int i = 0; i < MANY; i++)
			objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		for (int i : order)
			kmem_cache_free(s, objs[i]);
		tk += since(t0);
		t0 = bench_clock::now();
		for (int i = 0; i < MANY; i++) {
			bufs[i] = malloc(64);
			benchmark::DoNotOptimize(bufs[i]);
		}
		for (int i : order)
			free(bufs[i]);
		tm += since(t0);
	}
	state.counters["malloc/kernel"] = tm / tk;
}
BENCHMARK(BM_ManyRandomFree);

} // namespace
