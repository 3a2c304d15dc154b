#pragma once
// Kernel string and memory routines. The ARM image has its own assembler
// versions of the block routines (arch/arm/lib); the rest are in lib/string.
#include <telvo/types.h>
#include <telvo/gfp.h>
#include <telvo/sprintf.h>
#include <stdarg.h>

#ifndef __user
#define __user
#endif

extern "C" {
// Block and character routines of the architecture.
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
void *memchr(const void *s, int c, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);

// lib/string.
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t count);
char *strcpy(char *dst, const char *src);
char *stpcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t count);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t count);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t count);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t len);
int memcmp(const void *a, const void *b, size_t count);
int bcmp(const void *a, const void *b, size_t count);
char *strchrnul(const char *s, int c);
char *strnchr(const char *s, size_t count, int c);
char *strnchrnul(const char *s, size_t count, int c);
char *strpbrk(const char *s, const char *set);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strsep(char **s, const char *delim);
char *strstr(const char *haystack, const char *needle);
char *strnstr(const char *haystack, const char *needle, size_t len);
void *memscan(void *addr, int c, size_t size);
void *memchr_inv(const void *start, int c, size_t bytes);
void *memset16(u16 *s, u16 v, size_t count);
size_t strlcpy(char *dst, const char *src, size_t size);
size_t strlcat(char *dst, const char *src, size_t count);
[[nodiscard]] ssize_t strscpy(char *dst, const char *src, size_t count);
ssize_t strscpy_pad(char *dst, const char *src, size_t count);
void memcpy_and_pad(void *dst, size_t dst_len, const void *src, size_t count, int pad);
char *strreplace(char *s, char old, char repl);
char *skip_spaces(const char *s);
char *strim(char *s);
bool sysfs_streq(const char *a, const char *b);
int match_string(const char *const *array, size_t n, const char *string);
int __sysfs_match_string(const char *const *array, size_t n, const char *s);
__noreturn void fortify_panic(const char *name);

// lib/argv_split.
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);

// Allocated copies (mm/util).
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
// A copy, or the string itself when it lies in the image's read-only data;
// free with kfree_const, which leaves such strings alone.
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
void *memdup_user_nul(const void __user *src, size_t len);
// Copies of user memory (an error pointer on failure): a kmalloc block, a
// kvmalloc block (freed with kvfree), and a user string of at most n bytes.
void *memdup_user(const void __user *src, size_t len);
void *vmemdup_user(const void __user *src, size_t len);
char *strndup_user(const char __user *s, long n);
}

// __sysfs_match_string over a whole array.
#define sysfs_match_string(a, s) __sysfs_match_string(a, sizeof(a) / sizeof((a)[0]), s)
