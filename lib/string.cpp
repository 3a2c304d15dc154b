// String and memory routines. The block routines memcpy, memmove, memset,
// memchr, strchr and strrchr are the architecture's (arch/arm/lib).
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/printk.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word-wise routines assume little-endian words");

namespace {

constexpr uintptr_t PAGE_BYTES = 4096;
constexpr u32 ONES = 0x01010101;
constexpr u32 HIGHS = 0x80808080;

/*
 * Word access at any alignment. The processor runs with alignment checking
 * off, so a single ldr/str serves unaligned addresses. A word read may pass
 * the end of a string, never the page that holds its end (the callers make
 * sure), so the host build tells the address checker not to look.
 */
#if defined(__arm__)
inline u32 load_word(const void *p)
{
	u32 v;
	__asm__("ldr %0, %1" : "=r"(v) : "m"(*(const u32 *)p));
	return v;
}
inline void store_word(void *p, u32 v)
{
	__asm__("str %1, %0" : "=m"(*(u32 *)p) : "r"(v));
}
#else
__attribute__((no_sanitize_address)) noinline u32 load_word(const void *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}
inline void store_word(void *p, u32 v)
{
	__builtin_memcpy(p, &v, sizeof(v));
}
#endif

// Nonzero when the word holds a zero byte; the lowest set bit marks the first.
inline u32 zero_bytes(u32 w)
{
	return (w - ONES) & ~w & HIGHS;
}

const unsigned char *check_bytes8(const unsigned char *p, unsigned char value, size_t bytes)
{
	for (; bytes; bytes--, p++)
		if (*p != value)
			return p;
	return nullptr;
}

} // namespace

extern "C" {

size_t strlen(const char *s)
{
	const char *p = s;
	while (*p)
		p++;
	return p - s;
}

size_t strnlen(const char *s, size_t count)
{
	const char *p = s;
	while (count-- && *p)
		p++;
	return p - s;
}

char *strcpy(char *dst, const char *src)
{
	char *d = dst;
	while ((*d++ = *src++) != '\0')
		;
	return dst;
}

char *stpcpy(char *dst, const char *src)
{
	while ((*dst++ = *src++) != '\0')
		;
	return dst - 1;
}

char *strncpy(char *dst, const char *src, size_t count)
{
	char *d = dst;
	for (; count; count--, d++) {
		*d = *src;
		if (*src)
			src++;
	}
	return dst;
}

char *strcat(char *dst, const char *src)
{
	strcpy(dst + strlen(dst), src);
	return dst;
}

char *strncat(char *dst, const char *src, size_t count)
{
	if (!count)
		return dst;
	char *d = dst + strlen(dst);
	while (count-- && *src)
		*d++ = *src++;
	*d = '\0';
	return dst;
}

int strcmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		unsigned char ca = *a, cb = *b;
		if (ca != cb)
			return ca < cb ? -1 : 1;
		if (!ca)
			return 0;
	}
}

int strncmp(const char *a, const char *b, size_t count)
{
	for (; count; count--, a++, b++) {
		unsigned char ca = *a, cb = *b;
		if (ca != cb)
			return ca < cb ? -1 : 1;
		if (!ca)
			break;
	}
	return 0;
}

int strcasecmp(const char *a, const char *b)
{
	int ca, cb;
	do {
		ca = tolower(*a++);
		cb = tolower(*b++);
	} while (ca == cb && ca != 0);
	return ca - cb;
}

int strncasecmp(const char *a, const char *b, size_t len)
{
	unsigned char ca = 0, cb = 0;
	for (; len; len--) {
		ca = *a++;
		cb = *b++;
		if (!ca || !cb)
			break;
		if (ca == cb)
			continue;
		ca = tolower(ca);
		cb = tolower(cb);
		if (ca != cb)
			break;
	}
	return (int)ca - (int)cb;
}

int memcmp(const void *a, const void *b, size_t count)
{
	const unsigned char *pa = (const unsigned char *)a, *pb = (const unsigned char *)b;
	for (; count >= 4; count -= 4, pa += 4, pb += 4)
		if (load_word(pa) != load_word(pb))
			break;
	for (; count; count--, pa++, pb++)
		if (*pa != *pb)
			return *pa - *pb;
	return 0;
}

int bcmp(const void *a, const void *b, size_t count)
{
	return memcmp(a, b, count);
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strnchr(const char *s, size_t count, int c)
{
	for (; count; count--, s++) {
		if (*s == (char)c)
			return (char *)s;
		if (!*s)
			break;
	}
	return nullptr;
}

char *strnchrnul(const char *s, size_t count, int c)
{
	while (count-- && *s && *s != (char)c)
		s++;
	return (char *)s;
}

size_t strspn(const char *s, const char *accept)
{
	const char *p = s;
	for (; *p; p++) {
		const char *a = accept;
		while (*a && *a != *p)
			a++;
		if (!*a)
			break;
	}
	return p - s;
}

size_t strcspn(const char *s, const char *reject)
{
	const char *p = s;
	for (; *p; p++) {
		for (const char *r = reject; *r; r++)
			if (*r == *p)
				return p - s;
	}
	return p - s;
}

char *strpbrk(const char *s, const char *set)
{
	s += strcspn(s, set);
	return *s ? (char *)s : nullptr;
}

char *strsep(char **s, const char *delim)
{
	char *begin = *s;
	if (!begin)
		return nullptr;
	char *end = strpbrk(begin, delim);
	if (end)
		*end++ = '\0';
	*s = end;
	return begin;
}

char *strstr(const char *haystack, const char *needle)
{
	size_t ln = strlen(needle);
	if (!ln)
		return (char *)haystack;
	for (size_t lh = strlen(haystack); lh >= ln; lh--, haystack++)
		if (!memcmp(haystack, needle, ln))
			return (char *)haystack;
	return nullptr;
}

// Looks only at the haystack's characters: never past its NUL, even when
// len is larger.
char *strnstr(const char *haystack, const char *needle, size_t len)
{
	size_t ln = strlen(needle);
	if (!ln)
		return (char *)haystack;
	for (size_t lh = strnlen(haystack, len); lh >= ln; lh--, haystack++)
		if (!memcmp(haystack, needle, ln))
			return (char *)haystack;
	return nullptr;
}

void *memscan(void *addr, int c, size_t size)
{
	unsigned char *p = (unsigned char *)addr;
	for (; size; size--, p++)
		if (*p == (unsigned char)c)
			break;
	return p;
}

void *memchr_inv(const void *start, int c, size_t bytes)
{
	const unsigned char *p = (const unsigned char *)start;
	const unsigned char value = c;

	if (bytes <= 16)
		return (void *)check_bytes8(p, value, bytes);

	const u32 v32 = value * ONES;
	size_t prefix = (uintptr_t)p % 8;
	if (prefix) {
		prefix = 8 - prefix;
		const unsigned char *r = check_bytes8(p, value, prefix);
		if (r)
			return (void *)r;
		p += prefix;
		bytes -= prefix;
	}
	for (; bytes >= 8; bytes -= 8, p += 8) {
		const u32 *w = (const u32 *)p;
		if (w[0] != v32 || w[1] != v32)
			return (void *)check_bytes8(p, value, 8);
	}
	return (void *)check_bytes8(p, value, bytes);
}

void *memset16(u16 *s, u16 v, size_t count)
{
	u16 *p = s;
	while (count--)
		*p++ = v;
	return s;
}

size_t strlcpy(char *dst, const char *src, size_t size)
{
	size_t ret = strlen(src);
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dst, src, len);
		dst[len] = '\0';
	}
	return ret;
}

size_t strlcat(char *dst, const char *src, size_t count)
{
	size_t dsize = strnlen(dst, count);
	size_t len = strlen(src);
	size_t res = dsize + len;

	// The destination must already be a string within count bytes.
	BUG_ON(dsize >= count);
	dst += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dst, src, len);
	dst[len] = '\0';
	return res;
}

ssize_t strscpy(char *dst, const char *src, size_t count)
{
	size_t max = count;
	size_t res = 0;

	if (count == 0 || WARN_ON_ONCE(count > INT_MAX))
		return -E2BIG;

	// Word reads from an unaligned source stop at the end of its page.
	if ((uintptr_t)src & 3)
		max = min<size_t>(max, PAGE_BYTES - ((uintptr_t)src & (PAGE_BYTES - 1)));

	while (max >= 4) {
		u32 c = load_word(src + res);
		u32 z = zero_bytes(c);
		if (z) {
			unsigned idx = __builtin_ctz(z) / 8;
			store_word(dst + res, c & ((1ULL << (8 * idx)) - 1));
			return res + idx;
		}
		store_word(dst + res, c);
		res += 4;
		count -= 4;
		max -= 4;
	}
	while (count) {
		char c = src[res];
		dst[res] = c;
		if (!c)
			return res;
		res++;
		count--;
	}
	// Truncated: end the copy inside the count.
	dst[res - 1] = '\0';
	return -E2BIG;
}

ssize_t strscpy_pad(char *dst, const char *src, size_t count)
{
	ssize_t written = strscpy(dst, src, count);
	if (written < 0 || (size_t)written == count - 1)
		return written;
	memset(dst + written + 1, 0, count - written - 1);
	return written;
}

void memcpy_and_pad(void *dst, size_t dst_len, const void *src, size_t count, int pad)
{
	if (dst_len > count) {
		memcpy(dst, src, count);
		memset((char *)dst + count, pad, dst_len - count);
	} else {
		memcpy(dst, src, dst_len);
	}
}

char *strreplace(char *s, char old, char repl)
{
	for (; *s; s++)
		if (*s == old)
			*s = repl;
	return s;
}

char *skip_spaces(const char *s)
{
	while (isspace(*s))
		s++;
	return (char *)s;
}

char *strim(char *s)
{
	char *end = s + strlen(s);
	while (end > s && isspace(end[-1]))
		end--;
	*end = '\0';
	return skip_spaces(s);
}

bool sysfs_streq(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	if (*a == *b)
		return true;
	if (!*a && *b == '\n' && !b[1])
		return true;
	if (*a == '\n' && !a[1] && !*b)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *s)
{
	for (size_t i = 0; i < n && array[i]; i++)
		if (!strcmp(array[i], s))
			return i;
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *s)
{
	for (size_t i = 0; i < n && array[i]; i++)
		if (sysfs_streq(array[i], s))
			return i;
	return -EINVAL;
}

__noreturn void fortify_panic(const char *name)
{
	pr_emerg("detected buffer overflow in %s\n", name);
	BUG();
}

} // extern "C"
