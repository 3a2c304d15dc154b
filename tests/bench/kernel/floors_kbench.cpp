/*
 * Floors: the least an operation can cost, measured in the same run as the
 * cases compared with them. A loop that does nothing, a call to a function
 * that does nothing, an exception taken and returned from at once, a copy,
 * one atomic read-modify-write.
 */
#include "kbench.h"
#include "kbench_asm.h"
#include <telvo/string.h>
#include <telvo/mm.h>
#include <telvo/atomic.h>
#include <asm/vectors.h>

KBENCH_FLOOR(empty_loop, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		__asm__ volatile("");
	kbench_stop(b);
}

namespace {
// A function as the compiler calls it: frame and all.
noinline void nothing(void)
{
	__asm__ volatile("");
}
} // namespace

KBENCH_FLOOR(call, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		nothing();
	kbench_stop(b);
}

/*
 * An svc into a handler that returns at once: the floor of a system call.
 * The system-call slot of the vector page loads its entry from the first
 * words of the stub page (one per vector-table variant); they point at the
 * bare handler for the duration.
 */
KBENCH_FLOOR(svc_round_trip, 0, 10000)
{
	u32 *slots = (u32 *)((u8 *)vectors_page + PAGE_SIZE);
	u32 saved[3];

	memcpy(saved, slots, sizeof(saved));
	for (u32 &slot : *(u32(*)[3])slots)
		slot = (u32)(unsigned long)kbench_svc_return;
	__asm__ volatile("dsb" ::: "memory");
	kbench_start(b);
	kbench_svc_loop(b->ops);
	kbench_stop(b);
	memcpy(slots, saved, sizeof(saved));
	__asm__ volatile("dsb" ::: "memory");
}

namespace {
alignas(64) u8 copy_src[PAGE_SIZE], copy_dst[PAGE_SIZE];
} // namespace

// Copies b->arg bytes (at most a page).
KBENCH_FLOOR(memcpy, 64, 1000)
{
	size_t n = min(b->arg, (unsigned long)PAGE_SIZE);

	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		memcpy(copy_dst, copy_src, n);
		kbench_keep(n);
	}
	kbench_stop(b);
}

namespace {
atomic_t floor_counter;
} // namespace

// One fully ordered atomic read-modify-write: what every lock pays at least.
KBENCH_FLOOR(atomic_inc_return, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		int v = atomic_inc_return(&floor_counter);
		kbench_keep(v);
	}
	kbench_stop(b);
}

// Clears one page: what populating a page costs at least.
KBENCH_FLOOR(clear_page, 0, 1000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		memset(copy_dst, 0, PAGE_SIZE);
		kbench_keep(i);
	}
	kbench_stop(b);
}
