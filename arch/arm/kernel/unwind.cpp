// Back-traces of kernel stacks.
#include <telvo/sched.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

/*
 * TODO: the unwinder (the image is not built with unwind tables yet). Until
 * it exists a back-trace shows the frame's own PC and where it was called
 * from, or the caller of the dump when there is no frame.
 */
extern "C" void unwind_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl)
{
	(void)tsk;
	if (regs)
		dump_backtrace_entry(regs->ARM_pc, regs->ARM_lr, regs->ARM_sp - 4, loglvl);
	else
		dump_backtrace_entry((unsigned long)__builtin_return_address(0), 0, 0, loglvl);
}
