// The kernel services the fuzzed decoders call, on the host's C library.
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <cstdio>

extern "C" {
void *kernel_memcpy(void *d, const void *s, size_t n) { return memcpy(d, s, n); }
void *kernel_memmove(void *d, const void *s, size_t n) { return memmove(d, s, n); }
void *kernel_memset(void *d, int c, size_t n) { return memset(d, c, n); }
int kernel_memcmp(const void *a, const void *b, size_t n) { return memcmp(a, b, n); }

void *__kmalloc(size_t size, unsigned int flags)
{
	void *p = malloc(size ? size : 1);
	if (p && (flags & 0x100u)) // __GFP_ZERO
		memset(p, 0, size);
	return p;
}

void kfree(const void *p)
{
	if ((unsigned long)p > 16)
		free(const_cast<void *>(p));
}

int _printk(const char *fmt, ...)
{
	return 0;
}

// Debug print sites stay disabled here: nothing calls this.
struct _ddebug;
void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...) {}
}
