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
};
}
