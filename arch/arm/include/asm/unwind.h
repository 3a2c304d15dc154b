#pragma once
// Back-traces of kernel stacks for the oops and dump reports.

struct pt_regs;
struct task_struct;

extern "C" {
// Prints the callers from regs (or from here, or from tsk's saved state).
void unwind_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl);
}
