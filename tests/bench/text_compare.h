#pragma once
// Runs the kernel's routine and its peer from the C library in alternating
// batches within one benchmark and reports both times and their ratio
// ("peer/kernel": above 1 means the kernel's routine is faster).
#include <benchmark/benchmark.h>
#include <chrono>

template <typename Kernel, typename Peer>
void compare_with_peer(benchmark::State &state, Kernel kernel, Peer peer)
{
	using clock = std::chrono::steady_clock;
	constexpr int batch = 64;
	double tk = 0, tp = 0;
	for (auto _ : state) {
		auto t0 = clock::now();
		for (int i = 0; i < batch; i++)
			kernel();
		auto t1 = clock::now();
		for (int i = 0; i < batch; i++)
			peer();
		auto t2 = clock::now();
		tk += std::chrono::duration<double, std::nano>(t1 - t0).count();
		tp += std::chrono::duration<double, std::nano>(t2 - t1).count();
	}
	double n = (double)state.iterations() * batch;
	state.counters["kernel_ns"] = tk / n;
	state.counters["peer_ns"] = tp / n;
	state.counters["peer/kernel"] = tp / tk;
}
