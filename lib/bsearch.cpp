// Binary search: any one of several equal elements may be returned.
#include <telvo/bsearch.h>

extern "C" void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp)
{
	const char *p = (const char *)base;

	while (num > 0) {
		const char *pivot = p + (num >> 1) * size;
		int r = cmp(key, pivot);

		if (r == 0)
			return (void *)pivot;
		if (r > 0) {
			p = pivot + size;
			num--;
		}
		num >>= 1;
	}
	return nullptr;
}
