// A preemptible reader's rcu_read_lock/rcu_read_unlock pair (the task's
// depth count and the outermost unlock's test) against a thread-local
// counter increment and decrement, in one run. "kernel/peer" is the pair's
// time over the counter's: at most 1.5 is the target. The host's own
// grace-period shim is left out: it is not the kernel's reader.
#include <benchmark/benchmark.h>
#include <chrono>
#include "host_names.h"
#include <telvo/rcupdate.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int BATCH = 4096;

thread_local int peer_nesting;

void BM_rcu_read_pair(benchmark::State &state)
{
	double tk = 0, tp = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < BATCH; i++) {
			__rcu_read_lock();
			__rcu_read_unlock();
		}
		auto t1 = bench_clock::now();
		for (int i = 0; i < BATCH; i++) {
			peer_nesting++;
			benchmark::ClobberMemory();
			peer_nesting--;
			benchmark::ClobberMemory();
		}
		auto t2 = bench_clock::now();
		tk += std::chrono::duration<double>(t1 - t0).count();
		tp += std::chrono::duration<double>(t2 - t1).count();
	}
	double pairs = (double)BATCH * state.iterations();
	state.counters["kernel_ns/pair"] = tk * 1e9 / pairs;
	state.counters["peer_ns/pair"] = tp * 1e9 / pairs;
	state.counters["kernel/peer"] = tk / tp;
}

} // namespace

BENCHMARK(BM_rcu_read_pair);
