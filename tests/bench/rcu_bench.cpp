// A preemptible reader's rcu_read_lock/rcu_read_unlock pair (the task's
// depth count and the outermost unlock's test) against a thread-local
// counter increment and decrement, in one run: at most 1.5 times the
// counter's time is the target ("peer/kernel" at least 0.67). The host's
// own grace-period shim is left out: it is not the kernel's reader.
#include "text_compare.h"
#include "host_names.h"
#include <telvo/rcupdate.h>

namespace {

thread_local int peer_nesting;

void BM_RcuReadPairVsThreadLocalCounter(benchmark::State &state)
{
	compare_with_peer(
		state,
		[] {
			__rcu_read_lock();
			__rcu_read_unlock();
		},
		[] {
			peer_nesting++;
			benchmark::ClobberMemory();
			peer_nesting--;
			benchmark::ClobberMemory();
		});
}

} // namespace

BENCHMARK(BM_RcuReadPairVsThreadLocalCounter);
