/*
 * Stack walking and stack-trace collection.
 *
 * TODO: the unwinder driven by the image's unwind tables. Until it exists
 * the image is built with frame records in every function (fp points at
 * the saved pc; below it lie the saved lr, the caller's sp and the
 * caller's fp), and walking follows them.
 */
#include <telvo/sched.h>
#include <telvo/kernel.h>
#include <telvo/errno.h>
#include <asm/stacktrace.h>
#include <asm/ptrace.h>
#include <asm/memory.h>

extern "C" int unwind_frame(struct stackframe *frame)
{
	unsigned long low = frame->sp;
	// The top of the stack that holds sp (sp may be its top).
	unsigned long high = ALIGN_DOWN(low - 1, THREAD_SIZE) + THREAD_SIZE;
	unsigned long fp = frame->fp;

	// The record fp-12 .. fp must lie on this stack, above the frame.
	if (fp < low + 12 || fp > high - 4)
		return -EINVAL;

	const unsigned long *record = (const unsigned long *)fp;
	frame->fp = record[-3];
	frame->sp = record[-2];
	frame->lr_addr = (unsigned long *)&record[-1];
	frame->lr = record[-1];
	frame->pc = frame->lr;
	// Each caller's frame lies above its callee's: no loops.
	if (frame->sp <= low || !frame->pc)
		return -EINVAL;
	return 0;
}

extern "C" void walk_stackframe(struct stackframe *frame, int (*fn)(struct stackframe *frame, void *data),
				void *data)
{
	for (;;) {
		if (fn(frame, data))
			break;
		if (unwind_frame(frame) < 0)
			break;
	}
}

namespace {
struct stack_trace_data {
	struct stack_trace *trace;
	unsigned int no_sched_functions;
	unsigned int skip;
};

/*
 * TODO: the scheduler's own functions (its text section) are skipped for
 * sleeping tasks once the scheduler marks them; none are recognised yet.
 */
bool in_sched_functions(unsigned long addr)
{
	(void)addr;
	return false;
}

int save_trace(struct stackframe *frame, void *d)
{
	struct stack_trace_data *data = (struct stack_trace_data *)d;
	struct stack_trace *trace = data->trace;
	unsigned long addr = frame->pc;

	if (data->no_sched_functions && in_sched_functions(addr))
		return 0;
	if (data->skip) {
		data->skip--;
		return 0;
	}
	if (trace->nr_entries >= trace->max_entries)
		return 1;
	trace->entries[trace->nr_entries++] = addr;
	return trace->nr_entries >= trace->max_entries;
}

static inline unsigned long current_sp(void)
{
	unsigned long sp;
	__asm__ volatile("mov %0, sp" : "=r"(sp));
	return sp;
}

// Another task's stack may change under the walk on another CPU: only the
// current task is walked.
noinline void __save_stack_trace(struct task_struct *tsk, struct stack_trace *trace, unsigned int nosched)
{
	struct stack_trace_data data;
	struct stackframe frame;

	data.trace = trace;
	data.skip = trace->skip;
	data.no_sched_functions = nosched;

	if (tsk != current)
		return;

	// This function and its caller are not part of the trace.
	data.skip += 2;
	frame.fp = (unsigned long)__builtin_frame_address(0);
	frame.sp = current_sp();
	frame.lr = (unsigned long)__builtin_return_address(0);
	frame.pc = (unsigned long)&__save_stack_trace;
	frame.lr_addr = nullptr;
	frame.kr_cur = nullptr;
	frame.tsk = tsk;

	walk_stackframe(&frame, save_trace, &data);
}
} // namespace

extern "C" void save_stack_trace_regs(struct pt_regs *regs, struct stack_trace *trace)
{
	struct stack_trace_data data;
	struct stackframe frame;

	data.trace = trace;
	data.skip = trace->skip;
	data.no_sched_functions = 0;

	frame.fp = regs->ARM_fp;
	frame.sp = regs->ARM_sp;
	frame.lr = regs->ARM_lr;
	frame.pc = regs->ARM_pc;
	frame.lr_addr = nullptr;
	frame.kr_cur = nullptr;
	frame.tsk = current;

	walk_stackframe(&frame, save_trace, &data);
}

extern "C" noinline void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace)
{
	__save_stack_trace(tsk, trace, 1);
	barrier(); // no tail call: the skipped frames must exist
}

extern "C" noinline void save_stack_trace(struct stack_trace *trace)
{
	__save_stack_trace(current, trace, 0);
	barrier();
}
