// ktime_get and ktime_get_mono_fast_ns over a clock source that reads
// std::chrono::steady_clock, against the bare steady_clock read. Target:
// each reader at most 1.3x the bare read ("kernel/peer" at most 1.3).
#include <benchmark/benchmark.h>
#include <chrono>
#include "host_names.h"
#include <telvo/clocksource.h>
#include <telvo/timekeeping.h>
#include <telvo/cpumask.h>
#include <telvo/smp.h>
#include "kernel/time/tick-internal.h"

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int ROUNDS = 100000;

u64 steady_read(struct clocksource *cs)
{
	return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(bench_clock::now().time_since_epoch())
		.count();
}

constinit struct clocksource steady_cs = {
	.read = steady_read,
	.mask = CLOCKSOURCE_MASK(64),
	.name = "steady",
	.rating = 400,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES,
};

// Timekeeping on steady_cs, as after boot with one CPU.
bool time_on_steady_clock()
{
	if (curr_clocksource == &steady_cs)
		return true;
	INIT_LIST_HEAD(&clocksource_list);
	curr_clocksource = nullptr;
	finished_booting = 0;
	if (init_jiffies_clocksource())
		return false;
	timekeeping_init();
	struct cpumask saved = __cpu_online_mask;
	cpumask_clear(&__cpu_online_mask);
	cpumask_set_cpu(smp_processor_id(), &__cpu_online_mask);
	(void)clocksource_done_booting();
	INIT_LIST_HEAD(&steady_cs.list);
	int err = __clocksource_register_scale(&steady_cs, 1, 1000000000);
	__cpu_online_mask = saved;
	return !err && curr_clocksource == &steady_cs;
}

template <typename Reader> void reader_against_steady(benchmark::State &state, Reader read)
{
	if (!time_on_steady_clock()) {
		state.SkipWithError("timekeeping not on the steady clock");
		return;
	}
	double tk = 0, tp = 0;
	u64 sum = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int r = 0; r < ROUNDS; r++)
			sum += read();
		auto t1 = bench_clock::now();
		for (int r = 0; r < ROUNDS; r++)
			sum += steady_read(&steady_cs);
		auto t2 = bench_clock::now();
		tk += std::chrono::duration<double, std::nano>(t1 - t0).count();
		tp += std::chrono::duration<double, std::nano>(t2 - t1).count();
	}
	benchmark::DoNotOptimize(sum);
	double ops = (double)ROUNDS * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["kernel/peer"] = tk / tp;
}

void BM_KtimeGetVsSteadyClock(benchmark::State &state)
{
	reader_against_steady(state, [] { return (u64)ktime_get(); });
}

void BM_MonoFastVsSteadyClock(benchmark::State &state)
{
	reader_against_steady(state, [] { return ktime_get_mono_fast_ns(); });
}

BENCHMARK(BM_KtimeGetVsSteadyClock)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MonoFastVsSteadyClock)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
