// TODO: replaced by the assembler block routines.
#include <telvo/string.h>
extern "C" void *memcpy(void *d, const void *s, size_t n)
{
	char *dd = (char *)d;
	const char *ss = (const char *)s;
	while (n--)
		*dd++ = *ss++;
	return d;
}
extern "C" void *memmove(void *d, const void *s, size_t n)
{
	char *dd = (char *)d;
	const char *ss = (const char *)s;
	if (dd <= ss)
		while (n--)
			*dd++ = *ss++;
	else
		while (n--)
			dd[n] = ss[n];
	return d;
}
extern "C" void *memset(void *d, int c, size_t n)
{
	char *dd = (char *)d;
	while (n--)
		*dd++ = (char)c;
	return d;
}
extern "C" void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)s;
	for (; n; n--, p++)
		if (*p == (unsigned char)c)
			return (void *)p;
	return nullptr;
}
extern "C" char *strchr(const char *s, int c)
{
	for (;; s++) {
		if (*s == (char)c)
			return (char *)s;
		if (!*s)
			return nullptr;
	}
}
extern "C" char *strrchr(const char *s, int c)
{
	const char *r = nullptr;
	for (;; s++) {
		if (*s == (char)c)
			r = s;
		if (!*s)
			return (char *)r;
	}
}
