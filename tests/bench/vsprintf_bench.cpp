// vsnprintf against the C library's snprintf on integer, hexadecimal and
// string formats.
#include <cstdio>
#include "text_compare.h"

static int (*const host_snprintf)(char *, size_t, const char *, ...) = snprintf;

#include "host_names.h"
#include <telvo/sprintf.h>

namespace {
char kbuf[128], hbuf[128];

template <typename... Args> void bench_format(benchmark::State &state, const char *fmt, Args... args)
{
	compare_with_peer(
		state,
		[&] {
			benchmark::DoNotOptimize(snprintf(kbuf, sizeof(kbuf), fmt, args...));
			benchmark::ClobberMemory();
		},
		[&] {
			benchmark::DoNotOptimize(host_snprintf(hbuf, sizeof(hbuf), fmt, args...));
			benchmark::ClobberMemory();
		});
}

void BM_vsnprintf_integer(benchmark::State &state)
{
	bench_format(state, "%d %u %ld %lld", -123456, 4000000000u, 1234567890123L, -9223372036854775807LL);
}
void BM_vsnprintf_small_integer(benchmark::State &state)
{
	bench_format(state, "[%5d] cpu%d: %u", 42, 3, 7u);
}
void BM_vsnprintf_hex(benchmark::State &state)
{
	bench_format(state, "%08x %lx %#x %llX", 0xdeadbeefu, 0x1234567890abcdefUL, 255u, 0xcafef00dULL);
}
void BM_vsnprintf_string(benchmark::State &state)
{
	bench_format(state, "%s: %-12s|%.5s|%20s", "eth0", "link up", "truncated", "right");
}
} // namespace

BENCHMARK(BM_vsnprintf_integer);
BENCHMARK(BM_vsnprintf_small_integer);
BENCHMARK(BM_vsnprintf_hex);
BENCHMARK(BM_vsnprintf_string);
