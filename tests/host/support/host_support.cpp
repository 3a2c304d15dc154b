// Host stand-ins for kernel services: the architecture's block routines
// (forwarded to the C library), the kernel log (captured for the tests),
// and panic.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "host_support.h"

static std::string host_log;

std::string host_log_take()
{
	std::string s;
	s.swap(host_log);
	return s;
}

extern "C" {
void *kernel_memcpy(void *d, const void *s, size_t n) { return memcpy(d, s, n); }
void *kernel_memmove(void *d, const void *s, size_t n) { return memmove(d, s, n); }
void *kernel_memset(void *d, int c, size_t n) { return memset(d, c, n); }
void *kernel_memchr(const void *s, int c, size_t n) { return const_cast<void *>(memchr(s, c, n)); }
char *kernel_strchr(const char *s, int c) { return const_cast<char *>(strchr(s, c)); }
char *kernel_strrchr(const char *s, int c) { return const_cast<char *>(strrchr(s, c)); }

int kernel_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);

int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = kernel_vsnprintf(buf, sizeof(buf), fmt, args);
	host_log += buf;
	return n;
}

int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

[[noreturn]] void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	abort();
}
}
