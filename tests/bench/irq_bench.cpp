// irq_to_desc over 256 allocated interrupt numbers, probed in random order,
// against indexing a plain array of the same descriptors. Target: the
// lock-free number map at most 2x the array ("kernel/peer" at most 2).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>
#include "host_names.h"
#include <telvo/irqdesc.h>
#include <telvo/xarray.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr unsigned int N = 256;
constexpr int ROUNDS = 4000;

double ns_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

void BM_IrqToDescVsArray(benchmark::State &state)
{
	if (!radix_tree_node_cachep)
		radix_tree_init();
	int base = irq_alloc_descs(-1, 1, N, NUMA_NO_NODE);
	if (base < 0) {
		state.SkipWithError("no descriptors");
		return;
	}
	std::vector<struct irq_desc *> table(base + N);
	for (unsigned int i = 0; i < N; i++)
		table[base + i] = irq_to_desc(base + i);
	std::vector<unsigned int> probe(N);
	for (unsigned int i = 0; i < N; i++)
		probe[i] = base + i;
	std::shuffle(probe.begin(), probe.end(), std::mt19937(7));

	double tk = 0, tp = 0;
	unsigned long sum = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int r = 0; r < ROUNDS; r++)
			for (unsigned int i : probe)
				sum += (unsigned long)irq_to_desc(i);
		tk += ns_since(t0);
		t0 = bench_clock::now();
		for (int r = 0; r < ROUNDS; r++)
			for (unsigned int i : probe) {
				benchmark::DoNotOptimize(table.data());
				sum += (unsigned long)table[i];
			}
		tp += ns_since(t0);
	}
	benchmark::DoNotOptimize(sum);
	double ops = (double)N * ROUNDS * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["kernel/peer"] = tk / tp;
	irq_free_descs((unsigned int)base, N);
}

BENCHMARK(BM_IrqToDescVsArray)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
