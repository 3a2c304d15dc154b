// The kernel log.
#include <telvo/printk.h>
#include <telvo/console.h>
#include <telvo/string.h>

// TODO: the record ring buffer, log levels and console drivers. For now a
// message is formatted and written straight to the early console, without
// its level mark.
struct console *early_console = nullptr;

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[512];
	int len = vsnprintf(buf, sizeof(buf), fmt, args);
	if (len > (int)sizeof(buf) - 1)
		len = sizeof(buf) - 1;
	const char *text = buf;
	while (text[0] == '\001' && text[1]) {
		text += 2;
		len -= 2;
	}
	if (early_console && early_console->write && len > 0)
		early_console->write(early_console, text, (unsigned)len);
	return len;
}

extern "C" int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}
