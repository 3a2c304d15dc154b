// LZO1X-1 compression and checked decompression throughput against
// Debian's liblzo2 on the same input.
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <vector>
#include <lzo/lzo1x.h>
namespace ref {
const auto compress = ::lzo1x_1_compress;
const auto decompress_safe = ::lzo1x_decompress_safe;
constexpr size_t LZO1X_1_MEM_COMPRESS_REF = LZO1X_1_MEM_COMPRESS;
} // namespace ref
#undef LZO1X_1_MEM_COMPRESS
#undef LZO1X_MEM_COMPRESS
#include "host_names.h"
#include <telvo/lzo.h>

namespace {

// Runs the kernel's codec and the peer alternately and reports both
// throughputs and "peer/kernel" (above 1: the kernel's is faster).
template <typename Kernel, typename Peer>
void lzo_pair(benchmark::State &state, size_t bytes, Kernel kernel, Peer peer)
{
	using clock = std::chrono::steady_clock;
	double tk = 0, tp = 0;
	for (auto _ : state) {
		auto t0 = clock::now();
		kernel();
		auto t1 = clock::now();
		peer();
		auto t2 = clock::now();
		tk += std::chrono::duration<double>(t1 - t0).count();
		tp += std::chrono::duration<double>(t2 - t1).count();
	}
	double mb = (double)bytes * state.iterations() / 1e6;
	state.counters["kernel_MB/s"] = mb / tk;
	state.counters["peer_MB/s"] = mb / tp;
	state.counters["peer/kernel"] = tp / tk;
}

// A RAM-disk-like mix: text, zero runs, repeats and some noise.
const std::vector<unsigned char> &input()
{
	static std::vector<unsigned char> v = [] {
		std::mt19937 rng(1);
		std::vector<unsigned char> d;
		const char *words[] = { "usr/lib/", "libc.so.6 ", "ELF", "\n", "init ", "0000644 " };
		while (d.size() < (1 << 20)) {
			switch (rng() % 6) {
			case 0:
				d.insert(d.end(), rng() % 512, 0);
				break;
			case 1:
				for (int i = rng() % 128; i; i--)
					d.push_back((unsigned char)rng());
				break;
			case 2:
				if (d.size() > 40000) {
					size_t from = d.size() - 1 - rng() % 40000, n = 8 + rng() % 200;
					for (size_t i = 0; i < n; i++)
						d.push_back(d[from + i]);
				}
				break;
			default:
				for (const char *w = words[rng() % 6]; *w; w++)
					d.push_back((unsigned char)*w);
			}
		}
		d.resize(1 << 20);
		return d;
	}();
	return v;
}

void BM_lzo1x_1_compress(benchmark::State &state)
{
	const auto &in = input();
	std::vector<unsigned char> out(lzo1x_worst_compress(in.size()));
	std::vector<unsigned char> wrk(LZO1X_1_MEM_COMPRESS), ref_wrk(ref::LZO1X_1_MEM_COMPRESS_REF);
	size_t len = 0;
	lzo_uint ref_len = 0;
	lzo_init();
	lzo_pair(
		state, in.size(),
		[&] { benchmark::DoNotOptimize(lzo1x_1_compress(in.data(), in.size(), out.data(), &len, wrk.data())); },
		[&] {
			benchmark::DoNotOptimize(
				ref::compress(in.data(), in.size(), out.data(), &ref_len, ref_wrk.data()));
		});
	state.counters["kernel_ratio"] = (double)len / in.size();
	state.counters["peer_ratio"] = (double)ref_len / in.size();
}

void BM_lzo1x_decompress_safe(benchmark::State &state)
{
	const auto &in = input();
	std::vector<unsigned char> comp(lzo1x_worst_compress(in.size())), out(in.size());
	std::vector<unsigned char> wrk(LZO1X_1_MEM_COMPRESS);
	size_t clen;
	lzo1x_1_compress(in.data(), in.size(), comp.data(), &clen, wrk.data());
	lzo_init();
	lzo_pair(
		state, in.size(),
		[&] {
			size_t len = out.size();
			benchmark::DoNotOptimize(lzo1x_decompress_safe(comp.data(), clen, out.data(), &len));
		},
		[&] {
			lzo_uint len = out.size();
			benchmark::DoNotOptimize(ref::decompress_safe(comp.data(), clen, out.data(), &len, nullptr));
		});
}

} // namespace

BENCHMARK(BM_lzo1x_1_compress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lzo1x_decompress_safe)->Unit(benchmark::kMicrosecond);
