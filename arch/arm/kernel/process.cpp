// Threads: context switch, idle and restart.
#include <telvo/percpu.h>
#include <telvo/sched.h>
#include <asm/traps.h>

/*
 * The task running on each CPU, reloaded into the thread register on every
 * entry from user mode. TODO: the context switch stores the next task
 * here; until the scheduler runs other tasks it is set once per CPU at
 * start-up.
 */
DEFINE_PER_CPU(struct task_struct *, __entry_task);
