/*
 * The fair class's weighted time: delta * 1024 / weight through the cached
 * reciprocal (multiply and shift) against the 64-bit division it avoids,
 * for the same quotients.
 */
#include "kbench.h"
#include <telvo/math64.h>
#include "kernel/sched/sched.h"

namespace {
// A few milliseconds of runtime, charged to a nice-5 entity.
constexpr u64 DELTA = 4000000;
constexpr unsigned long NICE_5_WEIGHT = 335;
} // namespace

KBENCH_FLOOR(div64_u64_weighted, 0, 1000)
{
	u64 sum = 0;

	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		u64 delta = DELTA + i, weight = NICE_5_WEIGHT;

		kbench_keep(delta);
		kbench_keep(weight);
		sum += div64_u64(delta * NICE_0_LOAD, weight);
	}
	kbench_stop(b);
	kbench_keep(sum);
}

KBENCH(calc_delta, div64_u64_weighted, 0, 1000)
{
	struct load_weight lw = { NICE_5_WEIGHT, 0 };
	u64 sum = 0;

	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		u64 delta = DELTA + i;

		kbench_keep(delta);
		sum += __calc_delta(delta, NICE_0_LOAD, &lw);
	}
	kbench_stop(b);
	kbench_keep(sum);
}
