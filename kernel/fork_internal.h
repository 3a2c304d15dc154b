#pragma once
// Task lifetime internals shared with the tests.
#include <telvo/sched/task.h>
#include <telvo/percpu.h>

// Stacks a CPU keeps for the next tasks it creates.
#define NR_CACHED_STACKS 2

extern "C" {
DECLARE_PER_CPU(void *[NR_CACHED_STACKS], cached_stacks);
DECLARE_PER_CPU(unsigned long, process_counts);

// Frees the cached stacks of a CPU that went away (and empties its slots).
int free_vm_stack_cache(unsigned int cpu);
// max_threads for this much managed memory, and the initial limits
// derived from it.
void fork_init_limits(unsigned long managed_pages);
}
