// SipHash-2-4 and HalfSipHash-1-3 throughput on 8- to 64-byte inputs against
// a straightforward implementation that pads the message and runs the
// rounds word by word, and the unrolled fixed-length forms against the
// generic routine. "peer/kernel" above 1: the kernel's is faster.
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <vector>
#include "host_names.h"
#include <telvo/siphash.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int BATCH = 4096;

template <typename W, int C, int D> W plain_sip(const uint8_t *msg, size_t len, W k0, W k1)
{
	constexpr int bytes = sizeof(W);
	constexpr bool half = bytes == 4;
	auto rot = [](W x, int b) { return (W)((x << b) | (x >> (8 * bytes - b))); };
	W v0 = half ? k0 : (W)(0x736f6d6570736575ULL ^ k0);
	W v1 = half ? k1 : (W)(0x646f72616e646f6dULL ^ k1);
	W v2 = (W)((half ? 0x6c796765ULL : 0x6c7967656e657261ULL) ^ k0);
	W v3 = (W)((half ? 0x74656462ULL : 0x7465646279746573ULL) ^ k1);
	auto round = [&] {
		if (half) {
			v0 += v1; v1 = rot(v1, 5); v1 ^= v0; v0 = rot(v0, 16);
			v2 += v3; v3 = rot(v3, 8); v3 ^= v2;
			v0 += v3; v3 = rot(v3, 7); v3 ^= v0;
			v2 += v1; v1 = rot(v1, 13); v1 ^= v2; v2 = rot(v2, 16);
		} else {
			v0 += v1; v1 = rot(v1, 13); v1 ^= v0; v0 = rot(v0, 32);
			v2 += v3; v3 = rot(v3, 16); v3 ^= v2;
			v0 += v3; v3 = rot(v3, 21); v3 ^= v0;
			v2 += v1; v1 = rot(v1, 17); v1 ^= v2; v2 = rot(v2, 32);
		}
	};
	uint8_t padded[80] = {};
	size_t total = (len / bytes + 1) * bytes;
	__builtin_memcpy(padded, msg, len);
	padded[total - 1] = (uint8_t)len;
	for (size_t off = 0; off < total; off += bytes) {
		W m = 0;
		for (int i = bytes - 1; i >= 0; i--)
			m = (W)(m << 8 | padded[off + i]);
		v3 ^= m;
		for (int r = 0; r < C; r++)
			round();
		v0 ^= m;
	}
	v2 ^= 0xff;
	for (int r = 0; r < D; r++)
		round();
	return half ? (W)(v1 ^ v3) : (W)(v0 ^ v1 ^ v2 ^ v3);
}

const std::vector<uint8_t> &inputs()
{
	static std::vector<uint8_t> v = [] {
		std::mt19937 rng(2104);
		std::vector<uint8_t> d(BATCH + 64);
		for (auto &b : d)
			b = (uint8_t)rng();
		return d;
	}();
	return v;
}

template <typename Kernel, typename Peer> void pair(benchmark::State &state, size_t len, Kernel kernel, Peer peer)
{
	const uint8_t *d = inputs().data();
	double tk = 0, tp = 0;
	uint64_t sum = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < BATCH; i++)
			sum += kernel(d + i);
		auto t1 = bench_clock::now();
		for (int i = 0; i < BATCH; i++)
			sum += peer(d + i);
		auto t2 = bench_clock::now();
		tk += std::chrono::duration<double>(t1 - t0).count();
		tp += std::chrono::duration<double>(t2 - t1).count();
	}
	benchmark::DoNotOptimize(sum);
	double mb = (double)len * BATCH * state.iterations() / 1e6;
	state.counters["kernel_MB/s"] = mb / tk;
	state.counters["peer_MB/s"] = mb / tp;
	state.counters["peer/kernel"] = tp / tk;
}

const siphash_key_t key = { { 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL } };
const hsiphash_key_t hkey = { { 0x03020100UL, 0x07060504UL } };

void BM_SiphashVsPlain(benchmark::State &state)
{
	size_t len = state.range(0);
	pair(
		state, len, [&](const uint8_t *p) { return siphash(p, len, &key); },
		[&](const uint8_t *p) { return plain_sip<uint64_t, 2, 4>(p, len, key.key[0], key.key[1]); });
}
BENCHMARK(BM_SiphashVsPlain)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(48)->Arg(64)->ArgName("bytes");

void BM_HsiphashVsPlain(benchmark::State &state)
{
	size_t len = state.range(0);
	pair(
		state, len, [&](const uint8_t *p) { return (uint64_t)hsiphash(p, len, &hkey); },
		[&](const uint8_t *p) {
			return (uint64_t)plain_sip<uint32_t, 1, 3>(p, len, (uint32_t)hkey.key[0], (uint32_t)hkey.key[1]);
		});
}
BENCHMARK(BM_HsiphashVsPlain)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->ArgName("bytes");

// The unrolled entry points against the generic routine on the same bytes.
void BM_SiphashFixedVsGeneric(benchmark::State &state)
{
	size_t len = state.range(0);
	auto word = [](const uint8_t *p, int i) {
		uint64_t v;
		__builtin_memcpy(&v, p + 8 * i, 8);
		return v;
	};
	pair(
		state, len,
		[&](const uint8_t *p) {
			switch (len) {
			case 8: return siphash_1u64(word(p, 0), &key);
			case 16: return siphash_2u64(word(p, 0), word(p, 1), &key);
			case 24: return siphash_3u64(word(p, 0), word(p, 1), word(p, 2), &key);
			default: return siphash_4u64(word(p, 0), word(p, 1), word(p, 2), word(p, 3), &key);
			}
		},
		[&](const uint8_t *p) { return siphash(p, len, &key); });
}
BENCHMARK(BM_SiphashFixedVsGeneric)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->ArgName("bytes");

} // namespace
