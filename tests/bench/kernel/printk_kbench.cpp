/*
 * The log: formatting a typical line, and storing one in the ring below
 * the console level (no console output). Both against copying the bytes
 * the line comes to.
 */
#include "kbench.h"
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <stdarg.h>

namespace {
// The shape of a start-up report: names, counts, hexadecimal addresses.
#define KBENCH_LOG_LINE "%s zone: %lu pages, LIFO batch:%u [mem %#010lx-%#010lx] %s\n"
#define KBENCH_LOG_ARGS "Normal", 196608UL, 63U, 0x40000000UL, 0x6fffffffUL, "ok"

char line[256];

__printf(1, 2) int format(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	return n;
}
} // namespace

KBENCH(vsnprintf_log_line, memcpy, 0, 1000)
{
	int n = 0;

	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		n = format(KBENCH_LOG_LINE, KBENCH_LOG_ARGS);
	kbench_stop(b);
	b->arg = n > 0 ? (unsigned long)n : 0;
}

// Debug level: below the console's level, into the ring only.
KBENCH(printk_ring, memcpy, 0, 1000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++)
		printk(KERN_DEBUG KBENCH_LOG_LINE, KBENCH_LOG_ARGS);
	kbench_stop(b);
	b->arg = (unsigned long)format(KBENCH_LOG_LINE, KBENCH_LOG_ARGS);
}
