// The initial task and its stack, on which start-up runs.
#include <telvo/sched.h>
#include <telvo/compiler.h>

extern "C" {
union thread_union init_thread_union __section(".data..init_thread_union") __aligned(THREAD_SIZE_BYTES);

struct task_struct init_task = {
	.__state = 0,
	.stack = &init_thread_union,
	.flags = 0,
	.comm = "swapper",
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.policy = SCHED_NORMAL,
	.usage = REFCOUNT_INIT(2),
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.pi_waiters = RB_ROOT_CACHED,
};
}
