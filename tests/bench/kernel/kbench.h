#pragma once
/*
 * In-image benchmarks. Cases register themselves into the ".kbench_cases"
 * section; the runner walks the section after start-up when the command
 * line carries "kbench" (every case) or "kbench=name1,name2", and
 * "kbench.ops=N" runs every case N times instead of its own count.
 *
 * A case runs its operation b->ops times between kbench_start and
 * kbench_stop. Floors (KBENCH_FLOOR) are the baselines the other cases are
 * compared with: the empty loop, a call, the bare exception round trip, a
 * copy. Each case names its floor and the argument the floor runs with
 * (the bytes of a copy; a case may set b->arg to the bytes it produced),
 * and the runner measures that floor, with the same count, right after the
 * case. Floors have lines of their own, against the empty loop.
 *
 * Console lines (one fixed format, parsed by scripts/kbench-runner.py):
 *   kbench: counter <pmccntr|cntvct|none>
 *   kbench: <case>[/<arg>] ops <n> cycles/op <x.xx> baseline <floor>[/<arg>] cycles/op <y.yy> ratio <r.rr>
 *   kbench: not ok <case>: <reason>
 *   kbench: summary <n> benchmarks, <n> errors
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/test_hooks.h>

struct kbench {
	unsigned long ops;
	unsigned long arg;
	u32 start;
	u32 cycles;
};

struct kbench_case {
	const char *name;
	void (*run)(struct kbench *b);
	const char *floor;	// null for a floor itself
	unsigned long arg;	// handed to the floor, or to a floor itself
	unsigned long ops;	// default count
};

extern "C" {
// The counter, read around the measured loop.
u32 kbench_read_counter(void);
}

static inline void kbench_start(struct kbench *b)
{
	b->start = kbench_read_counter();
}

static inline void kbench_stop(struct kbench *b)
{
	b->cycles = kbench_read_counter() - b->start;
}

// Keeps the compiler from dropping or hoisting work on a value.
template <typename T> static inline void kbench_keep(T &v)
{
	__asm__ volatile("" : "+r"(v) : : "memory");
}

#define KBENCH_ENTRY_(name, floor, arg, ops)                                            \
	static void kbench_fn_##name(struct kbench *b);                                 \
	static const struct kbench_case kbench_case_##name __used                       \
		__section(".kbench_cases") __aligned(4) = { #name, kbench_fn_##name, floor, arg, ops }; \
	static void kbench_fn_##name([[maybe_unused]] struct kbench *b)

// A case compared with the floor "floor" run with argument "arg".
#define KBENCH(name, floor, arg, ops) KBENCH_ENTRY_(name, #floor, arg, ops)
// A floor; "arg" is what it runs with on its own line.
#define KBENCH_FLOOR(name, arg, ops) KBENCH_ENTRY_(name, nullptr, arg, ops)
