/*
 * printk entry: inside a printk-safe section (code that holds locks the
 * console path may need) and in non-maskable context every message is only
 * stored, and printed later by the deferred work.
 */
#include "internal.h"
#include <telvo/percpu.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>

extern "C" int vprintk(const char *fmt, va_list args)
{
	preempt_disable();
	bool deferred = printk_in_safe_section() || in_nmi();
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
