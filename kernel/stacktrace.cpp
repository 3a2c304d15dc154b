// Stack traces over the architecture's stack walker.
#include <telvo/stacktrace.h>
#include <telvo/sections.h>
#include <telvo/sched.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/bug.h>

extern "C" void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	if (WARN_ON(!entries))
		return;
	for (unsigned int i = 0; i < nr_entries; i++)
		printk("%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);
}

extern "C" int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries,
				   int spaces)
{
	int total = 0;

	if (WARN_ON(!entries))
		return 0;
	for (unsigned int i = 0; i < nr_entries && size; i++) {
		int generated = snprintf(buf, size, "%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);

		total += generated;
		// A line that did not fit whole ends the text.
		if ((size_t)generated >= size) {
			buf += size;
			size = 0;
		} else {
			buf += generated;
			size -= (size_t)generated;
		}
	}
	return total;
}

extern "C" unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr)
{
	struct stack_trace trace = {};

	trace.entries = store;
	trace.max_entries = size;
	trace.skip = skipnr + 1; // not this function
	save_stack_trace(&trace);
	return trace.nr_entries;
}

extern "C" unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
					     unsigned int skipnr)
{
	struct stack_trace trace = {};

	trace.entries = store;
	trace.max_entries = size;
	trace.skip = skipnr + (current == task);
	save_stack_trace_tsk(task, &trace);
	return trace.nr_entries;
}

extern "C" unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
					      unsigned int skipnr)
{
	struct stack_trace trace = {};

	trace.entries = store;
	trace.max_entries = size;
	trace.skip = skipnr;
	save_stack_trace_regs(regs, &trace);
	return trace.nr_entries;
}

static bool in_irqentry_text(unsigned long ptr)
{
	return (ptr >= (unsigned long)__irqentry_text_start && ptr < (unsigned long)__irqentry_text_end) ||
	       (ptr >= (unsigned long)__softirqentry_text_start && ptr < (unsigned long)__softirqentry_text_end);
}

extern "C" unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries)
{
	for (unsigned int i = 0; i < nr_entries; i++)
		if (in_irqentry_text(entries[i]))
			return i + 1; // the entry function stays
	return nr_entries;
}
