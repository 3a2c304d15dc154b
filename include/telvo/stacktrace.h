#pragma once
// Saving, printing and formatting stack traces.
#include <telvo/types.h>

struct task_struct;
struct pt_regs;

// The request handed to the architecture's stack walker.
struct stack_trace {
	unsigned int nr_entries;
	unsigned int max_entries;
	unsigned long *entries;
	unsigned int skip; // innermost frames to leave out
};

extern "C" {
// The architecture's walker: each honours skip and max_entries and sets
// nr_entries. Only the current task's stack is walked.
void save_stack_trace(struct stack_trace *trace);
void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace);
void save_stack_trace_regs(struct pt_regs *regs, struct stack_trace *trace);

// Each stores at most size return addresses, innermost first after
// skipnr frames, and returns how many it stored.
unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr);
unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
				  unsigned int skipnr);
unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
				   unsigned int skipnr);
// One line per entry, indented by spaces + 1 blanks.
void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces);
int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries,
			int spaces);
// The count up to and including the first interrupt-entry function.
unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries);
}
