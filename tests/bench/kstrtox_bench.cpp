// kstrtoull and kstrtol against the C library's strtoull and strtol.
#include <cstdlib>
#include "text_compare.h"
#include "host_names.h"
#include <telvo/kstrtox.h>

namespace {
template <typename Kernel, typename Peer> void bench_texts(benchmark::State &state, Kernel kernel, Peer peer)
{
	static const char *const texts[] = { "0", "42", "123456789", "18446744073709551615", "0x7fffffff", "0777" };
	compare_with_peer(
		state,
		[&] {
			for (const char *t : texts)
				kernel(t);
		},
		[&] {
			for (const char *t : texts)
				peer(t);
		});
}

void BM_kstrtoull(benchmark::State &state)
{
	bench_texts(
		state,
		[](const char *t) {
			unsigned long long v;
			benchmark::DoNotOptimize(kstrtoull(t, 0, &v));
			benchmark::DoNotOptimize(v);
		},
		[](const char *t) {
			char *end;
			benchmark::DoNotOptimize(strtoull(t, &end, 0));
			benchmark::DoNotOptimize(end);
		});
}

void BM_kstrtol(benchmark::State &state)
{
	static const char *const texts[] = { "-1", "-2147483648", "65535", "0x10", "-077" };
	compare_with_peer(
		state,
		[] {
			for (const char *t : texts) {
				long v;
				benchmark::DoNotOptimize(kstrtol(t, 0, &v));
				benchmark::DoNotOptimize(v);
			}
		},
		[] {
			for (const char *t : texts) {
				char *end;
				benchmark::DoNotOptimize(strtol(t, &end, 0));
				benchmark::DoNotOptimize(end);
			}
		});
}
} // namespace

BENCHMARK(BM_kstrtoull);
BENCHMARK(BM_kstrtol);
