// An uncontended mutex_lock/mutex_unlock pair against a std::mutex pair,
// in one run. "kernel/peer" is the kernel pair's time over the peer's: at
// most 1.2 is the target.
#include <benchmark/benchmark.h>
#include <chrono>
#include <mutex>
#include "host_names.h"
#include <telvo/mutex.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int BATCH = 4096;

void BM_mutex_pair(benchmark::State &state)
{
	static DEFINE_MUTEX(m);
	std::mutex peer;
	double tk = 0, tp = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < BATCH; i++) {
			mutex_lock(&m);
			mutex_unlock(&m);
		}
		auto t1 = bench_clock::now();
		for (int i = 0; i < BATCH; i++) {
			peer.lock();
			peer.unlock();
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
BENCHMARK(BM_mutex_pair);

} // namespace
