// The deferred form of printk for the fuzz targets: printed at once, as
// nothing here runs in a context where printing must wait.
#include <cstdarg>

extern "C" int vprintk(const char *fmt, va_list args);

extern "C" int _printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

// Debug messages stay silent: the fuzz targets carry no dynamic-debug table.
struct _ddebug;
extern "C" void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...) {}
