// find_next_bit and bitmap_weight on 4096-bit maps against a plain loop over
// the bits and against std::bitset. "loop/kernel" and "bitset/kernel" above
// 1: the kernel's is faster.
#include <benchmark/benchmark.h>
#include <bitset>
#include <chrono>
#include <random>
#include <vector>
#include "host_names.h"
#include <telvo/bitmap.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr unsigned NBITS = 4096;
constexpr int BATCH = 200;

struct Maps {
	unsigned long words[BITS_TO_LONGS(NBITS)];
	std::bitset<NBITS> set;
};

// One map per density: 1 bit in 2^shift on average.
const Maps &maps(int shift)
{
	static Maps m[8];
	static bool built[8];
	if (!built[shift]) {
		std::mt19937_64 rng(130 + shift);
		bitmap_zero(m[shift].words, NBITS);
		for (unsigned i = 0; i < NBITS; i++)
			if ((rng() & ((1u << shift) - 1)) == 0) {
				__set_bit(i, m[shift].words);
				m[shift].set.set(i);
			}
		built[shift] = true;
	}
	return m[shift];
}

double since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

void report(benchmark::State &state, double tk, double tl, double tb)
{
	double n = (double)BATCH * state.iterations();
	state.counters["kernel_ns/map"] = tk / n;
	state.counters["loop_ns/map"] = tl / n;
	state.counters["bitset_ns/map"] = tb / n;
	state.counters["loop/kernel"] = tl / tk;
	state.counters["bitset/kernel"] = tb / tk;
}

// Visits every set bit of the map.
void BM_FindNextBit(benchmark::State &state)
{
	const Maps &m = maps((int)state.range(0));
	const unsigned long *w = m.words;
	double tk = 0, tl = 0, tb = 0;
	unsigned long sum = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int r = 0; r < BATCH; r++) {
			benchmark::DoNotOptimize(w);
			for (unsigned long b = find_first_bit(w, NBITS); b < NBITS; b = find_next_bit(w, NBITS, b + 1))
				sum += b;
		}
		tk += since(t0);

		t0 = bench_clock::now();
		for (int r = 0; r < BATCH; r++) {
			benchmark::DoNotOptimize(w);
			for (unsigned long b = 0; b < NBITS; b++)
				if (w[b / BITS_PER_LONG] >> (b % BITS_PER_LONG) & 1)
					sum += b;
		}
		tl += since(t0);

		t0 = bench_clock::now();
		for (int r = 0; r < BATCH; r++) {
			const std::bitset<NBITS> *s = &m.set;
			benchmark::DoNotOptimize(s);
			for (size_t b = s->_Find_first(); b < NBITS; b = s->_Find_next(b))
				sum += b;
		}
		tb += since(t0);
	}
	benchmark::DoNotOptimize(sum);
	report(state, tk, tl, tb);
}
BENCHMARK(BM_FindNextBit)->Arg(1)->Arg(4)->Arg(7)->ArgName("density_shift");

void BM_BitmapWeight(benchmark::State &state)
{
	const Maps &m = maps((int)state.range(0));
	const unsigned long *w = m.words;
	double tk = 0, tl = 0, tb = 0;
	unsigned long sum = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int r = 0; r < BATCH; r++) {
			benchmark::DoNotOptimize(w);
			sum += bitmap_weight(w, NBITS);
		}
		tk += since(t0);

		t0 = bench_clock::now();
		for (int r = 0; r < BATCH; r++) {
			benchmark::DoNotOptimize(w);
			unsigned n = 0;
			for (unsigned long b = 0; b < NBITS; b++)
				n += w[b / BITS_PER_LONG] >> (b % BITS_PER_LONG) & 1;
			sum += n;
		}
		tl += since(t0);

		t0 = bench_clock::now();
		for (int r = 0; r < BATCH; r++) {
			const std::bitset<NBITS> *s = &m.set;
			benchmark::DoNotOptimize(s);
			sum += s->count();
		}
		tb += since(t0);
	}
	benchmark::DoNotOptimize(sum);
	report(state, tk, tl, tb);
}
BENCHMARK(BM_BitmapWeight)->Arg(1)->Arg(4)->ArgName("density_shift");

} // namespace
