// call_rcu on the per-CPU callback list against pushing onto a mutex-guarded
// std::vector. "peer/kernel" at or above 1: queuing a callback costs no more.
#include <benchmark/benchmark.h>
#include <chrono>
#include <mutex>
#include <vector>
#include "host_names.h"
#include <telvo/rcupdate.h>
#include <telvo/smp.h>
#include "kernel/rcu/tree.h"
#include "kernel/rcu/rcu_segcblist.h"

extern "C" bool rcu_tick_seen;

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int BATCH = 1000;

double seconds_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

void noop_cb(struct callback_head *) {}

// The flavour as at run time: its kthread and the tick are up.
void rcu_running()
{
	static bool done = [] {
		rcu_init();
		static char fake_task[1];
		rcu_state.gp_kthread = (struct task_struct *)fake_task;
		rcu_tick_seen = true;
		return true;
	}();
	(void)done;
}

void BM_CallRcuVsLockedVectorPush(benchmark::State &state)
{
	rcu_running();
	std::vector<struct callback_head> heads(BATCH);
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	std::mutex m;
	std::vector<void *> v;
	double tk = 0, tp = 0, ops = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (auto &h : heads)
			call_rcu(&h, noop_cb);
		tk += seconds_since(t0);
		// Forget the batch: nothing waits for a grace period here.
		rcu_segcblist_init(&rdp->cblist);
		rcu_segcblist_set_flags(&rdp->cblist, SCB_RCU_CORE);

		v.clear();
		v.reserve(BATCH);
		t0 = bench_clock::now();
		for (auto &h : heads) {
			std::lock_guard<std::mutex> g(m);
			v.push_back(&h);
		}
		tp += seconds_since(t0);
		benchmark::DoNotOptimize(v.data());
		ops += BATCH;
	}
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
}
BENCHMARK(BM_CallRcuVsLockedVectorPush);

} // namespace
