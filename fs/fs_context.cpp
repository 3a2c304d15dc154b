/*
 * Mount contexts.
 *
 * TODO: the context proper (operations, parameters, source, purpose,
 * credentials and the legacy adapter); only its message log is here.
 */
#include <telvo/fs_context.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/slab.h>
#include <stdarg.h>

extern "C" void logfc(struct fc_log *log, const char *prefix, char level, const char *fmt, ...)
{
	va_list va;
	struct va_format vaf = { .fmt = fmt, .va = &va };

	va_start(va, fmt);
	if (!log) {
		const char *sep = prefix ? ": " : "";
		if (!prefix)
			prefix = "";
		switch (level) {
		case 'w':
			printk(KERN_WARNING "%s%s%pV\n", prefix, sep, &vaf);
			break;
		case 'e':
			printk(KERN_ERR "%s%s%pV\n", prefix, sep, &vaf);
			break;
		default:
			printk(KERN_NOTICE "%s%s%pV\n", prefix, sep, &vaf);
			break;
		}
	} else {
		unsigned int logsize = ARRAY_SIZE(log->buffer);
		u8 index = log->head & (logsize - 1);
		char *q = kasprintf(GFP_KERNEL, "%c %s%s%pV\n", level, prefix ? prefix : "", prefix ? ": " : "", &vaf);

		// A full ring loses its oldest message.
		if ((u8)(log->head - log->tail) == logsize) {
			if (log->need_free & (1 << index))
				kfree(log->buffer[index]);
			log->tail++;
		}
		log->buffer[index] = q ? q : (char *)"OOM: Can't store error string";
		if (q)
			log->need_free |= 1 << index;
		else
			log->need_free &= ~(1 << index);
		log->head++;
	}
	va_end(va);
}
