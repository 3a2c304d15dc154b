// Formatting into a newly allocated string of exactly the needed size.
#include <telvo/sprintf.h>
#include <telvo/slab.h>
#include <telvo/bug.h>

extern "C" char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;
	va_copy(aq, ap);
	unsigned first = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	char *p = (char *)kmalloc(first + 1, gfp);
	if (!p)
		return nullptr;
	unsigned second = vsnprintf(p, first + 1, fmt, ap);
	// An argument changed between the two passes; the text is cut to fit.
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)",
	     first, second, fmt);
	return p;
}

extern "C" char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}
