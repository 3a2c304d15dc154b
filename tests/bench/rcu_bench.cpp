// A preemptible reader's rcu_read_lock/rcu_read_unlock pair (the task's
// depth count and the outermost unlock's test) against a thread-local
// counter increment and decrement, in one run: at most 1.5 times the
// counter's time is the target ("peer/kernel" at least 0.67). The host's
// own grace-period shim is left out: it is not the kernel's reader.
// And call_rcu on the per-CPU callback list against pushing onto a
// mutex-guarded std::vector: "peer/kernel" at or above 1 is the target.
#include "text_compare.h"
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

thread_local int peer_nesting;

void BM_RcuReadPairVsThreadLocalCounter(benchmark::State &state)
{
	compare_with_peer(
		state,
		[] {
			__rcu_read_lock();
			__rcu_read_unlock();
		},
		[] {
			peer_nesting++;
			benchmark::ClobberMemory();
			peer_nesting--;
			benchmark::ClobberMemory();
		});
}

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
		return true;
	}();
	static char fake_task[1];
	(void)done;
	rcu_state.gp_kthread = (struct task_struct *)fake_task;
	rcu_tick_seen = true;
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
	// Back to the early mode for the other benchmarks: nothing drives
	// grace periods here.
	rcu_state.gp_kthread = nullptr;
	rcu_tick_seen = false;
}
} // namespace

BENCHMARK(BM_RcuReadPairVsThreadLocalCounter);
BENCHMARK(BM_CallRcuVsLockedVectorPush);
