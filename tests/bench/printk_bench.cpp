// Records per second through printk into the log ring (no console
// attached), against formatting the same text into a plain buffer: the
// cost of the ring over the bare formatting.
#include <benchmark/benchmark.h>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include "host_names.h"
#include <telvo/string.h>
#include "kernel/printk/internal.h"

namespace {

int bench_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int bench_printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// What _printk does for a message outside printk-safe sections.
	int r = vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, ap);
	va_end(ap);
	return r;
}

void BM_snprintf_plain_buffer(benchmark::State &state)
{
	char buf[PRINTK_MESSAGE_MAX];
	int i = 0;
	for (auto _ : state) {
		int n = snprintf(buf, sizeof(buf), KERN_INFO "eth%d: link up, %d Mbps, %s duplex, id %#x\n", i & 3,
				 1000, "full", i);
		benchmark::DoNotOptimize(n);
		benchmark::DoNotOptimize(buf);
		i++;
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_printk_into_ring(benchmark::State &state)
{
	int i = 0;
	for (auto _ : state) {
		int n = bench_printk(KERN_INFO "eth%d: link up, %d Mbps, %s duplex, id %#x\n", i & 3, 1000, "full",
				     i);
		benchmark::DoNotOptimize(n);
		i++;
	}
	state.SetItemsProcessed(state.iterations());
}

} // namespace

// The ratio needs both timings of the same run: time the baseline and the
// ring here, in order, and report the ring's cost as a multiple.
static void BM_printk_ratio_to_snprintf(benchmark::State &state)
{
	constexpr int N = 200000;
	char buf[PRINTK_MESSAGE_MAX];
	double plain = 0, ring = 0;
	for (auto _ : state) {
		auto t0 = std::chrono::steady_clock::now();
		for (int i = 0; i < N; i++) {
			int n = snprintf(buf, sizeof(buf), KERN_INFO "eth%d: link up, %d Mbps, %s duplex, id %#x\n",
					 i & 3, 1000, "full", i);
			benchmark::DoNotOptimize(n);
			benchmark::DoNotOptimize(buf);
		}
		auto t1 = std::chrono::steady_clock::now();
		for (int i = 0; i < N; i++) {
			int n = bench_printk(KERN_INFO "eth%d: link up, %d Mbps, %s duplex, id %#x\n", i & 3, 1000,
					     "full", i);
			benchmark::DoNotOptimize(n);
		}
		auto t2 = std::chrono::steady_clock::now();
		plain += std::chrono::duration<double>(t1 - t0).count();
		ring += std::chrono::duration<double>(t2 - t1).count();
	}
	state.counters["snprintf_records_per_s"] = state.iterations() * N / plain;
	state.counters["printk_records_per_s"] = state.iterations() * N / ring;
	state.counters["printk_cost_vs_snprintf"] = ring / plain;
}

BENCHMARK(BM_snprintf_plain_buffer);
BENCHMARK(BM_printk_into_ring);
BENCHMARK(BM_printk_ratio_to_snprintf)->Iterations(5)->Unit(benchmark::kMillisecond);
