/*
 * Host stand-ins for the architecture's stack walker, the interrupt-entry
 * text and the device log messages, for the stack-trace, stack-depot and
 * dynamic-debug tests.
 */
#include <stdarg.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/stacktrace.h>

struct device;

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

// The host has no kernel stack to walk: traces are empty.
extern "C" void save_stack_trace(struct stack_trace *trace) {}
extern "C" void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace) {}
extern "C" void save_stack_trace_regs(struct pt_regs *regs, struct stack_trace *trace) {}

// Device messages until the device core is built for the host: the level
// mark, then the text.
extern "C" __attribute__((weak)) const char *dev_driver_string(const struct device *dev)
{
	return "hostdrv";
}

extern "C" __attribute__((weak)) int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...)
{
	char text[1024];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	return printk("\001%d%s", level, text);
}
