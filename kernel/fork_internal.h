#pragma once
// Task lifetime internals shared with the tests.
#include <telvo/sched/task.h>
#include <telvo/percpu.h>

// Stacks a CPU keeps for the next tasks it creates.
#define NR_CACHED_STACKS 2

// Steps of copy_process at which a test may inject a failure.
enum fork_step {
	FORK_STEP_DUP,
	FORK_STEP_CREDS,
	FORK_STEP_KTHREAD,
	FORK_STEP_SCHED,
	FORK_STEP_FILES,
	FORK_STEP_FS,
	FORK_STEP_SIGHAND,
	FORK_STEP_SIGNAL,
	FORK_STEP_MM,
	FORK_STEP_NAMESPACES,
	FORK_STEP_IO,
	FORK_STEP_THREAD,
	FORK_STEP_PID,
	FORK_STEP_VISIBLE,
	NR_FORK_STEPS,
};

extern "C" {
// The test image's injected failure at a step: an error, or 0.
int ktest_fork_fault(enum fork_step step) __weak;
extern int nr_threads;
extern unsigned long total_forks;
extern int unprivileged_userns_clone;

// The flag checks before anything is built: 0 or an error.
[[nodiscard]] int fork_flags_check(u64 clone_flags);
// clone3's block copied and checked; kargs->set_tid points at room for 32.
[[nodiscard]] int copy_clone_args_from_user(struct kernel_clone_args *kargs, struct clone_args __user *uargs,
					    size_t usize);
// The rules on the copied block; turns the stack into its top.
bool clone3_args_valid(struct kernel_clone_args *kargs);
// Separates what the flags ask from the caller's shared resources.
[[nodiscard]] int ksys_unshare(unsigned long unshare_flags);

DECLARE_PER_CPU(void *[NR_CACHED_STACKS], cached_stacks);
DECLARE_PER_CPU(unsigned long, process_counts);

// Frees the cached stacks of a CPU that went away (and empties its slots).
int free_vm_stack_cache(unsigned int cpu);
// max_threads for this much managed memory, and the initial limits
// derived from it.
void fork_init_limits(unsigned long managed_pages);
}
