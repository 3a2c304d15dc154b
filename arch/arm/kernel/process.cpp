// Threads: context switch, idle and restart.
#include <telvo/percpu.h>
#include <telvo/sched.h>
#include <asm/traps.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <telvo/string.h>
#include <telvo/sched/task.h>
#include <telvo/errno.h>

/*
 * The task running on each CPU, reloaded into the thread register on every
 * entry from user mode; __switch_to stores the next task here.
 */
DEFINE_PER_CPU(struct task_struct *, __entry_task);

static void init_kthread_context(struct task_struct *p, int (*fn)(void *), void *arg)
{
	struct thread_info *ti = &p->thread_info;
	struct pt_regs *regs = (struct pt_regs *)((char *)p->stack + THREAD_SIZE_BYTES) - 1;

	memset(regs, 0, sizeof(*regs));
	memset(&ti->cpu_context, 0, sizeof(ti->cpu_context));
	ti->cpu_context.r4 = (u32)(uintptr_t)arg;
	ti->cpu_context.r5 = (u32)(uintptr_t)fn;
	ti->cpu_context.sp = (u32)(uintptr_t)regs;
	ti->cpu_context.pc = (u32)(uintptr_t)ret_from_fork;
}

/*
 * A kernel thread enters fn(arg) from ret_from_fork.
 * TODO: user clones (the parent's register frame, the new stack and the
 * thread pointer) come with user tasks.
 */
extern "C" int copy_thread(struct task_struct *p, const struct kernel_clone_args *args)
{
	if (!args->fn)
		return -EINVAL;
	init_kthread_context(p, args->fn, args->fn_arg);
	return 0;
}

