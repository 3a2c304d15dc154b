// Releasing 512 single folios at once (release_pages: the lruvec lock and
// the free list taken per batch) against a loop of folio_put on the same
// kind of folios. "release/put" at most 0.7: the batch should win.
#include <benchmark/benchmark.h>
#include <chrono>
#include "host_names.h"
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/swap.h>
#include "mm_host.h"

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int NR = 512;

double since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

void fill(struct page **pages)
{
	for (int i = 0; i < NR; i++)
		pages[i] = alloc_page(GFP_KERNEL);
}

void BM_ReleasePages(benchmark::State &state)
{
	static bool booted;
	if (!booted) {
		host_mm_boot();
		booted = true;
	}
	static struct page *pages[NR];
	double tr = 0, tp = 0;

	for (auto _ : state) {
		fill(pages);
		auto t0 = bench_clock::now();
		release_pages(pages, NR);
		tr += since(t0);

		fill(pages);
		t0 = bench_clock::now();
		for (int i = 0; i < NR; i++)
			folio_put(page_folio(pages[i]));
		tp += since(t0);
		benchmark::DoNotOptimize(pages);
	}
	double n = (double)NR * state.iterations();
	state.counters["release_ns/folio"] = tr / n;
	state.counters["put_ns/folio"] = tp / n;
	state.counters["release/put"] = tr / tp;
}
BENCHMARK(BM_ReleasePages)->Iterations(200);

} // namespace
