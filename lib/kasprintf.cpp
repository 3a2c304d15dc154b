// Formatting into a newly allocated string of exactly the needed size, and
// arrays of numbered names.
#include <telvo/sprintf.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/device.h>
#include <telvo/string.h>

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

/*
 * A format without conversions, or "%s" alone, gives the string itself
 * when it lies in read-only data (no copy). Free the result with kfree_const.
 */
extern "C" const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}

// Frees the first n strings of an array, then the array itself.
extern "C" void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

// n names "<prefix>-<i>" in a zeroed array of n + 1 entries, so that a NULL
// follows the last; NULL, with nothing left allocated, on any failure.
extern "C" char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n)
{
	char **names = (char **)kcalloc(n + 1, sizeof(char *), gfp);
	if (!names)
		return nullptr;
	for (size_t i = 0; i < n; i++) {
		names[i] = kasprintf(gfp, "%s-%zu", prefix, i);
		if (!names[i]) {
			kfree_strarray(names, i);
			return nullptr;
		}
	}
	return names;
}

namespace {

struct strarray_res {
	char **array;
	size_t n;
};

// The device's release action "devm_kfree_strarray".
void devm_kfree_strarray(void *data)
{
	auto *res = (struct strarray_res *)data;
	kfree_strarray(res->array, res->n);
	kfree(res);
}

} // namespace

// As kasprintf_strarray, freed when the device's driver detaches.
extern "C" char **devm_kasprintf_strarray(struct device *dev, const char *prefix, size_t n)
{
	auto *res = (struct strarray_res *)kmalloc(sizeof(struct strarray_res), GFP_KERNEL);
	if (!res)
		return (char **)ERR_PTR(-ENOMEM);
	res->array = kasprintf_strarray(GFP_KERNEL, prefix, n);
	if (!res->array) {
		kfree(res);
		return (char **)ERR_PTR(-ENOMEM);
	}
	res->n = n;
	if (devm_add_action(dev, devm_kfree_strarray, res)) {
		devm_kfree_strarray(res);
		return (char **)ERR_PTR(-ENOMEM);
	}
	return res->array;
}
