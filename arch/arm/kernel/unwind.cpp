// Back-traces of kernel stacks.
#include <telvo/sched.h>
#include <telvo/extable.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/stacktrace.h>
#include <asm/unwind.h>

/*
 * TODO: the unwinder driven by the image's unwind tables (the image is not
 * built with them yet); until then unwind_frame follows the frame records
 * (arch/arm/kernel/stacktrace).
 */
extern "C" void unwind_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl)
{
	struct stackframe frame = {};

	if (!tsk)
		tsk = current;

	if (regs) {
		frame.fp = regs->ARM_fp;
		frame.sp = regs->ARM_sp;
		frame.lr = regs->ARM_lr;
		// A PC outside kernel text (a bad call): start from the caller.
		frame.pc = kernel_text_address(regs->ARM_pc) ? regs->ARM_pc : regs->ARM_lr;
	} else if (tsk == current) {
		unsigned long sp;
		__asm__ volatile("mov %0, sp" : "=r"(sp));
		frame.fp = (unsigned long)__builtin_frame_address(0);
		frame.sp = sp;
		frame.lr = (unsigned long)__builtin_return_address(0);
		frame.pc = (unsigned long)&unwind_backtrace;
	} else {
		// A sleeping task: from the context it was switched out with.
		frame.fp = tsk->thread_info.cpu_context.fp;
		frame.sp = tsk->thread_info.cpu_context.sp;
		frame.lr = 0;
		frame.pc = tsk->thread_info.cpu_context.pc;
	}
	frame.tsk = tsk;

	for (;;) {
		unsigned long where = frame.pc;

		if (unwind_frame(&frame) < 0)
			break;
		dump_backtrace_entry(where, frame.pc, frame.sp - 4, loglvl);
	}
}
