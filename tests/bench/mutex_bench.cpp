// Uncontended sleeping locks against their host peers, in one run:
// mutex_lock/mutex_unlock against a std::mutex pair (target at most 1.2),
// down_read/up_read against a std::shared_mutex shared pair (target 1) and
// spin_lock/spin_unlock against a raw spinlock pair (target 2), and
// percpu_down_read/percpu_up_read against down_read/up_read (target 0.5).
// "kernel/peer" is the kernel pair's time over the peer's.
#include <benchmark/benchmark.h>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include "host_names.h"
#include <telvo/mutex.h>
#include <telvo/rwsem.h>
#include <telvo/spinlock.h>
#include <telvo/percpu-rwsem.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int BATCH = 4096;

// Times BATCH kernel pairs against BATCH peer pairs per iteration.
template <typename Kernel, typename Peer> void time_pairs(benchmark::State &state, Kernel kernel, Peer peer)
{
	double tk = 0, tp = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < BATCH; i++)
			kernel();
		auto t1 = bench_clock::now();
		for (int i = 0; i < BATCH; i++)
			peer();
		auto t2 = bench_clock::now();
		tk += std::chrono::duration<double>(t1 - t0).count();
		tp += std::chrono::duration<double>(t2 - t1).count();
	}
	double pairs = (double)BATCH * state.iterations();
	state.counters["kernel_ns/pair"] = tk * 1e9 / pairs;
	state.counters["peer_ns/pair"] = tp * 1e9 / pairs;
	state.counters["kernel/peer"] = tk / tp;
}

void BM_mutex_pair(benchmark::State &state)
{
	static DEFINE_MUTEX(m);
	std::mutex peer;

	time_pairs(
		state,
		[] {
			mutex_lock(&m);
			mutex_unlock(&m);
		},
		[&peer] {
			peer.lock();
			peer.unlock();
		});
}
BENCHMARK(BM_mutex_pair);

void BM_rwsem_read_pair(benchmark::State &state)
{
	static DECLARE_RWSEM(sem);
	std::shared_mutex peer;

	time_pairs(
		state,
		[] {
			down_read(&sem);
			up_read(&sem);
		},
		[&peer] {
			peer.lock_shared();
			peer.unlock_shared();
		});
}
BENCHMARK(BM_rwsem_read_pair);

void BM_spin_lock_pair(benchmark::State &state)
{
	static DEFINE_SPINLOCK(l);
	static DEFINE_RAW_SPINLOCK(raw);

	time_pairs(
		state,
		[] {
			spin_lock(&l);
			spin_unlock(&l);
		},
		[] {
			raw_spin_lock(&raw);
			raw_spin_unlock(&raw);
		});
}
BENCHMARK(BM_spin_lock_pair);

// The reader's fast path, no writer about.
void BM_percpu_rwsem_read_pair(benchmark::State &state)
{
	static struct percpu_rw_semaphore psem;
	static DECLARE_RWSEM(sem);

	if (percpu_init_rwsem(&psem)) {
		state.SkipWithError("no per-CPU counts");
		return;
	}
	time_pairs(
		state,
		[] {
			percpu_down_read(&psem);
			percpu_up_read(&psem);
		},
		[] {
			down_read(&sem);
			up_read(&sem);
		});
	percpu_free_rwsem(&psem);
}
BENCHMARK(BM_percpu_rwsem_read_pair);

} // namespace
