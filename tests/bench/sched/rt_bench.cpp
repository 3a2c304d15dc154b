// The real-time priority array (enqueue, pick, dequeue of every task)
// against std::map<int, std::deque> and a std::priority_queue keyed by
// priority and arrival: "map/kernel" and "pq/kernel" above 1 mean the
// kernel's array is faster.
#include <benchmark/benchmark.h>
#include <deque>
#include <map>
#include <queue>
#include <random>
#include <vector>
#include "bench_rq.h"

namespace {

void BM_RtPrioArray(benchmark::State &state)
{
	BenchRq s((size_t)state.range(0));
	std::mt19937 rng(118);
	for (auto &b : s.tasks) {
		b->t.policy = SCHED_FIFO;
		b->t.prio = b->t.normal_prio = (int)(rng() % 100);
		b->t.sched_class = &rt_sched_class;
	}
	std::map<int, std::deque<struct task_struct *>> map;
	using key = std::pair<std::pair<int, unsigned long>, struct task_struct *>;
	std::priority_queue<key, std::vector<key>, std::greater<key>> pq;
	double tk = 0, tm = 0, tp = 0;
	size_t sink = 0;
	struct rq_flags rf;

	// Rounds per timing, so that reading the clock stays out of the result;
	// the run-queue lock is held throughout, as the scheduler holds it.
	const int rounds = state.range(0) >= 10000 ? 1 : (int)(10000 / state.range(0));
	rq_lock(s.rq, &rf);
	update_rq_clock(s.rq);
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int r = 0; r < rounds; r++) {
			for (auto &b : s.tasks)
				enqueue_task_rt(s.rq, &b->t, 0);
			while (struct task_struct *p = pick_task_rt(s.rq)) {
				sink += (size_t)p->prio;
				dequeue_task_rt(s.rq, p, 0);
			}
		}
		tk += since(t0);

		t0 = bench_clock::now();
		for (int r = 0; r < rounds; r++) {
			for (auto &b : s.tasks)
				map[b->t.prio].push_back(&b->t);
			while (!map.empty()) {
				auto it = map.begin();
				sink += (size_t)it->second.front()->prio;
				it->second.pop_front();
				if (it->second.empty())
					map.erase(it);
			}
		}
		tm += since(t0);

		t0 = bench_clock::now();
		for (int r = 0; r < rounds; r++) {
			unsigned long seq = 0;
			for (auto &b : s.tasks)
				pq.push({ { b->t.prio, seq++ }, &b->t });
			while (!pq.empty()) {
				sink += (size_t)pq.top().second->prio;
				pq.pop();
			}
		}
		tp += since(t0);
	}
	rq_unlock(s.rq, &rf);
	benchmark::DoNotOptimize(sink);
	double n = (double)state.iterations() * (double)state.range(0) * rounds;
	state.counters["kernel_ns/task"] = tk / n;
	state.counters["map_ns/task"] = tm / n;
	state.counters["pq_ns/task"] = tp / n;
	state.counters["map/kernel"] = tm / tk;
	state.counters["pq/kernel"] = tp / tk;
}
BENCHMARK(BM_RtPrioArray)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

} // namespace
