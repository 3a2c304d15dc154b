// CRC-32 and CRC-32C throughput against zlib's crc32 and a table-free
// bitwise loop, on 4 KiB and 64 KiB buffers.
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <vector>
#define Z_SOLO
#include <zlib.h>
#include "host_names.h"
#include <telvo/crc32.h>

namespace {

// Runs the kernel's CRC and the peer alternately and reports both
// throughputs and "peer/kernel" (above 1: the kernel's is faster).
template <typename Kernel, typename Peer>
void crc_pair(benchmark::State &state, size_t bytes, int batch, Kernel kernel, Peer peer)
{
	using clock = std::chrono::steady_clock;
	double tk = 0, tp = 0;
	for (auto _ : state) {
		auto t0 = clock::now();
		for (int i = 0; i < batch; i++)
			kernel();
		auto t1 = clock::now();
		for (int i = 0; i < batch; i++)
			peer();
		auto t2 = clock::now();
		tk += std::chrono::duration<double>(t1 - t0).count();
		tp += std::chrono::duration<double>(t2 - t1).count();
	}
	double mb = (double)bytes * batch * state.iterations() / 1e6;
	state.counters["kernel_MB/s"] = mb / tk;
	state.counters["peer_MB/s"] = mb / tp;
	state.counters["peer/kernel"] = tp / tk;
}

const std::vector<unsigned char> &data()
{
	static std::vector<unsigned char> v = [] {
		std::mt19937 rng(1);
		std::vector<unsigned char> d(65536 + 8);
		for (auto &b : d)
			b = (unsigned char)rng();
		return d;
	}();
	return v;
}

uint32_t bitwise(uint32_t crc, const unsigned char *p, size_t n, uint32_t poly)
{
	while (n--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (crc >> 1) ^ (-(crc & 1) & poly);
	}
	return crc;
}

void BM_crc32_le_vs_zlib(benchmark::State &state)
{
	const size_t n = state.range(0);
	const unsigned char *p = data().data() + 1; // unaligned start
	crc_pair(
		state, n, n < 65536 ? 16 : 1, [&] { benchmark::DoNotOptimize(crc32_le(~0u, p, n)); },
		[&] { benchmark::DoNotOptimize(crc32(0, p, n)); });
}

void BM_crc32_le_vs_bitwise(benchmark::State &state)
{
	const size_t n = state.range(0);
	const unsigned char *p = data().data();
	crc_pair(
		state, n, 1, [&] { benchmark::DoNotOptimize(crc32_le(~0u, p, n)); },
		[&] { benchmark::DoNotOptimize(bitwise(~0u, p, n, 0xedb88320)); });
}

void BM_crc32c_le_vs_bitwise(benchmark::State &state)
{
	const size_t n = state.range(0);
	const unsigned char *p = data().data();
	crc_pair(
		state, n, 1, [&] { benchmark::DoNotOptimize(__crc32c_le(~0u, p, n)); },
		[&] { benchmark::DoNotOptimize(bitwise(~0u, p, n, 0x82f63b78)); });
}

void BM_crc32c_le_vs_zlib_crc32(benchmark::State &state)
{
	const size_t n = state.range(0);
	const unsigned char *p = data().data();
	crc_pair(
		state, n, n < 65536 ? 16 : 1, [&] { benchmark::DoNotOptimize(__crc32c_le(~0u, p, n)); },
		[&] { benchmark::DoNotOptimize(crc32(0, p, n)); });
}

} // namespace

BENCHMARK(BM_crc32_le_vs_zlib)->Arg(4096)->Arg(65536);
BENCHMARK(BM_crc32_le_vs_bitwise)->Arg(4096)->Arg(65536);
BENCHMARK(BM_crc32c_le_vs_bitwise)->Arg(4096)->Arg(65536);
BENCHMARK(BM_crc32c_le_vs_zlib_crc32)->Arg(4096)->Arg(65536);
