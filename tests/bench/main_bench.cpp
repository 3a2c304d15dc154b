// Entry point of the benchmark program. Weak: a benchmark file that needs
// its own start-up may define main itself.
#include <benchmark/benchmark.h>

__attribute__((weak)) int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
