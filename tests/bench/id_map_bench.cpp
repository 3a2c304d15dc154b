// Uid lookups into a 340-extent map against
// std::map::upper_bound on the same extents. "peer/kernel" above 1: the
// kernel's lookup is faster.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <vector>
#include "host_names.h"
#include <telvo/user_namespace.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int LOOKUPS = 1000000;

double seconds_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

void BM_UidLookupVsStdMap(benchmark::State &state)
{
	std::mt19937 rng(340);
	std::vector<uid_gid_extent> fwd, rev;
	for (u32 i = 0; i < UID_GID_MAP_MAX_EXTENTS; i++)
		fwd.push_back({ i * 1000, 1000000 + (u32)(rng() % 340) * 1000 * 1000 + i, 500 });
	rev = fwd;
	std::sort(rev.begin(), rev.end(), [](auto &a, auto &b) { return a.lower_first < b.lower_first; });
	uid_gid_map map{};
	map.nr_extents = UID_GID_MAP_MAX_EXTENTS;
	map.forward = fwd.data();
	map.reverse = rev.data();
	// The peer: extents keyed by their first id, found with upper_bound.
	std::map<u32, uid_gid_extent> down;
	for (const auto &e : fwd)
		down[e.first] = e;
	std::vector<u32> ids(LOOKUPS);
	for (auto &id : ids)
		id = rng() % (UID_GID_MAP_MAX_EXTENTS * 1000);

	double tk = 0, tp = 0;
	u64 sum = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (u32 id : ids)
			sum += map_id_range_down(&map, id, 1);
		tk += seconds_since(t0);
		t0 = bench_clock::now();
		for (u32 id : ids) {
			auto it = down.upper_bound(id);
			u32 r = (u32)-1;
			if (it != down.begin()) {
				const uid_gid_extent &e = std::prev(it)->second;
				if (id - e.first < e.count)
					r = id - e.first + e.lower_first;
			}
			sum += r;
		}
		tp += seconds_since(t0);
	}
	benchmark::DoNotOptimize(sum);
	state.counters["kernel_ns/op"] = tk / ((double)LOOKUPS * state.iterations());
	state.counters["peer_ns/op"] = tp / ((double)LOOKUPS * state.iterations());
	state.counters["peer/kernel"] = tp / tk;
}
BENCHMARK(BM_UidLookupVsStdMap)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
