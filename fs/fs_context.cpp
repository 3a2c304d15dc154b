/*
 * Mount contexts.
 *
 * TODO: the context proper with its message log (subsystem 13); messages
 * go to the kernel log until contexts keep them.
 */
#include <telvo/fs_context.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <stdarg.h>

extern "C" void logfc_error(struct fs_context *fc, const char *fmt, ...)
{
	char text[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	if (fc->log_prefix)
		pr_err("%s: %s\n", fc->log_prefix, text);
	else
		pr_err("%s\n", text);
}
