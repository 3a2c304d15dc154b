/*
 * printk entry and printk-safe sections: inside such a section (code that
 * holds locks the console path may need) and in non-maskable context every
 * message is only stored, and printed later by the deferred work.
 */
#include "internal.h"
#include <telvo/percpu.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>

static DEFINE_PER_CPU(int, printk_context);

extern "C" void __printk_safe_enter(void)
{
	unsigned long flags;

	local_irq_save(flags);
	(*this_cpu_ptr(&printk_context))++;
	local_irq_restore(flags);
}

extern "C" void __printk_safe_exit(void)
{
	unsigned long flags;

	local_irq_save(flags);
	(*this_cpu_ptr(&printk_context))--;
	local_irq_restore(flags);
}

extern "C" bool printk_in_safe_section(void)
{
	return *this_cpu_ptr(&printk_context) != 0;
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	preempt_disable();
	bool deferred = *this_cpu_ptr(&printk_context) || in_nmi();
	preempt_enable();

	if (deferred)
		return vprintk_deferred(fmt, args);
	return vprintk_default(fmt, args);
}

extern "C" int _printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}
