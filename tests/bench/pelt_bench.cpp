// One load-tracking update across 1 to 3,000 elapsed periods against the
// same update computed with std::pow. "pow/kernel" above 1: the table and
// shifts are faster; "max_diff" is the largest gap of util_avg between the two.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include "host_names.h"
#include "kernel/sched/pelt.h"

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int BATCH = 256;
constexpr unsigned long long PERIOD_NS = 1ULL << 20;

// The same steps in floating point: decay, then the segments' sum.
void pow_update(double &util_sum, double &period_contrib, double &util_avg, unsigned long long delta_units,
		bool running)
{
	double y = std::pow(2.0, -1.0 / 32);
	double delta = (double)delta_units + period_contrib;
	double periods = std::floor(delta / 1024);
	double contrib = (double)delta_units;
	if (periods > 0) {
		util_sum *= std::pow(y, periods);
		double d1 = 1024 - period_contrib, d3 = delta - periods * 1024;
		contrib = d1 * std::pow(y, periods) + 1024 * (y - std::pow(y, periods)) / (1 - y) + d3;
		period_contrib = d3;
	} else {
		period_contrib = delta;
	}
	if (running)
		util_sum += contrib * 1024;
	if (periods > 0)
		util_avg = std::floor(util_sum / (PELT_MIN_DIVIDER + period_contrib));
}

void BM_PeltUpdate(benchmark::State &state)
{
	const unsigned long long periods = (unsigned long long)state.range(0);
	// A signal that ran for a while, then one update spanning the gap.
	struct sched_avg base = {};
	unsigned long long now = 0;
	for (int i = 0; i < 200; i++)
		pelt_update_entity(now += PERIOD_NS + 333, &base, 1024, 1, 1, 1);
	double fsum = base.util_sum, fcontrib = base.period_contrib, favg = (double)base.util_avg;

	double tk = 0, tp = 0, max_diff = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		unsigned long sink = 0;
		for (int i = 0; i < BATCH; i++) {
			struct sched_avg sa = base;
			pelt_update_entity(now + periods * PERIOD_NS + (unsigned long long)i * 1024, &sa, 1024, 1, 1, 1);
			sink += sa.util_avg;
		}
		auto t1 = bench_clock::now();
		double fsink = 0;
		for (int i = 0; i < BATCH; i++) {
			double s = fsum, c = fcontrib, a = favg;
			unsigned long long units = (now + periods * PERIOD_NS + (unsigned long long)i * 1024 -
						    base.last_update_time) >> 10;
			pow_update(s, c, a, units, true);
			fsink += a;
		}
		auto t2 = bench_clock::now();
		benchmark::DoNotOptimize(sink);
		benchmark::DoNotOptimize(fsink);
		tk += std::chrono::duration<double, std::nano>(t1 - t0).count();
		tp += std::chrono::duration<double, std::nano>(t2 - t1).count();
		double diff = std::fabs((double)sink - fsink) / BATCH;
		if (diff > max_diff)
			max_diff = diff;
	}
	double n = (double)BATCH * state.iterations();
	state.counters["kernel_ns/update"] = tk / n;
	state.counters["pow_ns/update"] = tp / n;
	state.counters["pow/kernel"] = tp / tk;
	state.counters["max_diff"] = max_diff;
}
BENCHMARK(BM_PeltUpdate)->Arg(1)->Arg(32)->Arg(100)->Arg(1000)->Arg(3000);

} // namespace
