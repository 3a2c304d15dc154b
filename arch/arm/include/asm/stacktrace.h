#pragma once
// Walking the kernel stack one caller at a time.
#include <telvo/types.h>
#include <telvo/stacktrace.h>

struct task_struct;
struct pt_regs;

struct stackframe {
	unsigned long fp;
	unsigned long sp;
	unsigned long lr;
	unsigned long pc;
	// Where lr was found on the stack, or null.
	unsigned long *lr_addr;
	// For recovering addresses replaced by return probes.
	void *kr_cur;
	struct task_struct *tsk;
};

extern "C" {
// Replaces the frame by its caller's: 0, or negative when unwinding stops.
int unwind_frame(struct stackframe *frame);
// Calls fn for each frame, outward, until it returns non-zero or the
// walk ends.
void walk_stackframe(struct stackframe *frame, int (*fn)(struct stackframe *frame, void *data), void *data);
// Calls fn(arg) on the stack whose top is sp and returns its result.
int call_with_stack(int (*fn)(void *), void *arg, void *sp);
}
