// An uncontended raw spinlock pair (ticket lock, preemption counted)
// against a lock made of std::atomic_flag. "peer/kernel" above 1: the
// kernel's pair is faster.
#include <atomic>
#include "text_compare.h"
#include "host_names.h"
#include <telvo/spinlock.h>

namespace {

DEFINE_RAW_SPINLOCK(bench_lock);
std::atomic_flag bench_flag = ATOMIC_FLAG_INIT;

void BM_RawSpinlockVsAtomicFlag(benchmark::State &state)
{
	compare_with_peer(
		state,
		[] {
			raw_spin_lock(&bench_lock);
			raw_spin_unlock(&bench_lock);
		},
		[] {
			while (bench_flag.test_and_set(std::memory_order_acquire))
				;
			bench_flag.clear(std::memory_order_release);
		});
}

} // namespace

BENCHMARK(BM_RawSpinlockVsAtomicFlag);
