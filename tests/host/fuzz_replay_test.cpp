// Inputs a fuzz target once failed on, kept in tests/fuzz/fixtures/<target>/
// (run_fuzzers.py saves them there), go through the target's entry again.
// Each runs in a child process, so that a crash, sanitizer report or leak
// fails its case without taking the other tests down.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include "kernel_test.h"

#define FUZZ_TARGET(name) extern "C" int fuzz_##name(const uint8_t *data, size_t size);
#include "fuzz_targets.h"
#undef FUZZ_TARGET

namespace {

struct FuzzTarget {
	const char *name;
	int (*entry)(const uint8_t *data, size_t size);
};

const FuzzTarget fuzz_targets[] = {
#define FUZZ_TARGET(name) { #name, fuzz_##name },
#include "fuzz_targets.h"
#undef FUZZ_TARGET
};

std::vector<std::filesystem::path> kept_inputs(const char *target)
{
	std::vector<std::filesystem::path> files;
	std::filesystem::path dir = std::filesystem::path(FUZZ_FIXTURE_DIR) / target;
	if (std::filesystem::is_directory(dir))
		for (const auto &e : std::filesystem::directory_iterator(dir))
			if (e.is_regular_file())
				files.push_back(e.path());
	std::sort(files.begin(), files.end());
	return files;
}

void PrintTo(const FuzzTarget &t, std::ostream *os)
{
	*os << t.name;
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, KeptInputsRunClean)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	for (const auto &file : kept_inputs(GetParam().name)) {
		std::ifstream in(file, std::ios::binary);
		std::vector<uint8_t> data{ std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
		auto entry = GetParam().entry;
		EXPECT_EXIT(
			{
				entry(data.data(), data.size());
				host_log_take();
				exit(0);
			},
			::testing::ExitedWithCode(0), "")
			<< file;
	}
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(fuzz_targets),
			 [](const ::testing::TestParamInfo<FuzzTarget> &info) { return std::string(info.param.name); });

} // namespace
