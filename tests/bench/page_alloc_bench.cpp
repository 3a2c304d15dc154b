// Order-0 allocate/free pairs through the per-CPU lists against malloc and
// free of 4096 bytes. "malloc/kernel" above 1: the page allocator is faster.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include "host_names.h"
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include "mm_host.h"

namespace {

using bench_clock = std::chrono::steady_clock;
// Kept below the C library's trim threshold (128 KiB), so that malloc is
// timed on its free lists and not on giving memory back to the system.
constexpr int BATCH = 16;

double since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

// BATCH pages held at once, so that both sides cycle through several.
void BM_PageAllocFree(benchmark::State &state)
{
	static bool booted;
	if (!booted) {
		host_mm_boot();
		booted = true;
	}
	struct page *pages[BATCH];
	void *bufs[BATCH];
	double tk = 0, tm = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < BATCH; i++)
			pages[i] = alloc_page(GFP_KERNEL);
		for (int i = 0; i < BATCH; i++)
			__free_page(pages[i]);
		tk += since(t0);
		benchmark::DoNotOptimize(pages);

		t0 = bench_clock::now();
		for (int i = 0; i < BATCH; i++) {
			bufs[i] = malloc(4096);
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
BENCHMARK(BM_PageAllocFree);

} // namespace
