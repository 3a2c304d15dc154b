// Arming and cancelling timers: the wheel against std::multimap (insert and
// erase on random expiries up to one hour), the high-resolution timers
// against std::multiset. "peer/kernel" above 1: the kernel's is faster.
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <vector>
#include "host_names.h"
#include <telvo/timer.h>
#include <telvo/hrtimer.h>
#include <telvo/jiffies.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int N = 100000;

double seconds_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

void report(benchmark::State &state, double tk, double tp, double ops)
{
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
}

void nop_timer(struct timer_list *) {}
enum hrtimer_restart nop_hrtimer(struct hrtimer *) { return HRTIMER_NORESTART; }

const std::vector<unsigned long> &delays(unsigned long range)
{
	static std::vector<unsigned long> v;
	v.resize(N);
	std::mt19937 rng(39);
	for (auto &d : v)
		d = 1 + rng() % range;
	return v;
}

void BM_WheelVsMultimap(benchmark::State &state)
{
	init_timers();
	hrtimers_init();
	// Up to one hour of jiffies.
	const std::vector<unsigned long> &d = delays(3600ul * HZ);
	std::vector<struct timer_list> timers(N);
	for (auto &t : timers)
		timer_setup(&t, nop_timer, 0);
	double tk = 0, tp = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < N; i++)
			mod_timer(&timers[i], jiffies + d[i]);
		for (int i = 0; i < N; i++)
			timer_delete(&timers[i]);
		tk += seconds_since(t0);
		t0 = bench_clock::now();
		std::multimap<unsigned long, int> m;
		std::vector<std::multimap<unsigned long, int>::iterator> its(N);
		for (int i = 0; i < N; i++)
			its[i] = m.emplace(jiffies + d[i], i);
		for (int i = 0; i < N; i++)
			m.erase(its[i]);
		tp += seconds_since(t0);
	}
	report(state, tk, tp, 2.0 * N * state.iterations());
}
BENCHMARK(BM_WheelVsMultimap)->Unit(benchmark::kMillisecond);

void BM_HrtimerVsMultiset(benchmark::State &state)
{
	init_timers();
	hrtimers_init();
	const std::vector<unsigned long> &d = delays(1000000000ul);
	std::vector<struct hrtimer> timers(N);
	for (auto &t : timers) {
		hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
		t.function = nop_hrtimer;
	}
	double tk = 0, tp = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < N; i++)
			hrtimer_start_range_ns(&timers[i], (ktime_t)d[i] + 1000000000000ll, 0, HRTIMER_MODE_ABS_HARD);
		for (int i = 0; i < N; i++)
			hrtimer_try_to_cancel(&timers[i]);
		tk += seconds_since(t0);
		t0 = bench_clock::now();
		std::multiset<long long> s;
		std::vector<std::multiset<long long>::iterator> its(N);
		for (int i = 0; i < N; i++)
			its[i] = s.insert((long long)d[i] + 1000000000000ll);
		for (int i = 0; i < N; i++)
			s.erase(its[i]);
		tp += seconds_since(t0);
	}
	report(state, tk, tp, 2.0 * N * state.iterations());
}
BENCHMARK(BM_HrtimerVsMultiset)->Unit(benchmark::kMillisecond);

} // namespace
