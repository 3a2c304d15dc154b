/*
 * Host stand-ins for the architecture's stack walker and the image's
 * interrupt-entry text, lock text and notes, for the stack-trace, stack-depot and
 * build-ID tests.
 */
#include <telvo/stacktrace.h>

// The interrupt-entry text: 32 bytes each, addresses the tests can name.
asm(".pushsection .data.diag_host_irqentry, \"aw\"\n"
    ".globl __irqentry_text_start\n"
    ".globl __irqentry_text_end\n"
    ".globl __softirqentry_text_start\n"
    ".globl __softirqentry_text_end\n"
    "__irqentry_text_start:\n"
    ".space 32\n"
    "__irqentry_text_end:\n"
    "__softirqentry_text_start:\n"
    ".space 32\n"
    "__softirqentry_text_end:\n"
    ".popsection");

// The lock text: the host keeps the lock functions in its ordinary text,
// so the range is empty.
asm(".pushsection .data.diag_host_lock_text, \"aw\"\n"
    ".globl __lock_text_start\n"
    ".globl __lock_text_end\n"
    "__lock_text_start:\n"
    "__lock_text_end:\n"
    ".popsection");

// The image's notes: none here.
asm(".pushsection .data.diag_host_notes, \"aw\"\n"
    ".globl __start_notes\n"
    ".globl __stop_notes\n"
    "__start_notes:\n"
    "__stop_notes:\n"
    ".popsection");

// The host has no kernel stack to walk: traces are empty.
extern "C" void save_stack_trace(struct stack_trace *trace) {}
extern "C" void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace) {}
extern "C" void save_stack_trace_regs(struct pt_regs *regs, struct stack_trace *trace) {}
