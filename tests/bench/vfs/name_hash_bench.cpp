// The component hash of the path walk against std::hash<std::string_view>
// on 8-, 16- and 64-byte names (aim: within 1.2x).
#include <benchmark/benchmark.h>
#include <string>
#include <string_view>
#include <vector>
#include "host_names.h"
#include <telvo/dcache.h>

namespace {

std::vector<std::string> names_of(size_t len)
{
	std::vector<std::string> v;
	for (int i = 0; i < 256; i++) {
		std::string s(len, 'a');
		for (size_t j = 0; j < len; j++)
			s[j] = 'a' + (i * 7 + j * 13) % 26;
		v.push_back(s);
	}
	return v;
}

void BM_full_name_hash(benchmark::State &state)
{
	auto names = names_of(state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		const std::string &s = names[i++ & 255];
		benchmark::DoNotOptimize(full_name_hash(&names, s.data(), s.size()));
	}
}
BENCHMARK(BM_full_name_hash)->Arg(8)->Arg(16)->Arg(64);

void BM_std_hash(benchmark::State &state)
{
	auto names = names_of(state.range(0));
	std::hash<std::string_view> h;
	size_t i = 0;
	for (auto _ : state) {
		const std::string &s = names[i++ & 255];
		benchmark::DoNotOptimize(h(std::string_view(s)));
	}
}
BENCHMARK(BM_std_hash)->Arg(8)->Arg(16)->Arg(64);

} // namespace
