#pragma once
/*
 * Text to numbers. The strict kstrto* family takes the whole string (one
 * trailing newline allowed) and returns 0, -EINVAL or -ERANGE, writing the
 * result only on success. The lenient simple_strto* family parses as far as
 * it can, reports where it stopped and never fails.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>

#ifndef __user
#define __user
#endif

extern "C" {
[[nodiscard]] int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
[[nodiscard]] int kstrtoll(const char *s, unsigned int base, long long *res);
[[nodiscard]] int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
[[nodiscard]] int _kstrtol(const char *s, unsigned int base, long *res);
[[nodiscard]] int kstrtouint(const char *s, unsigned int base, unsigned int *res);
[[nodiscard]] int kstrtoint(const char *s, unsigned int base, int *res);
[[nodiscard]] int kstrtou16(const char *s, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16(const char *s, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8(const char *s, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8(const char *s, unsigned int base, s8 *res);
[[nodiscard]] int kstrtobool(const char *s, bool *res);

[[nodiscard]] int kstrtoull_from_user(const char __user *s, size_t count, unsigned int base, unsigned long long *res);
[[nodiscard]] int kstrtoll_from_user(const char __user *s, size_t count, unsigned int base, long long *res);
[[nodiscard]] int kstrtoul_from_user(const char __user *s, size_t count, unsigned int base, unsigned long *res);
[[nodiscard]] int kstrtol_from_user(const char __user *s, size_t count, unsigned int base, long *res);
[[nodiscard]] int kstrtouint_from_user(const char __user *s, size_t count, unsigned int base, unsigned int *res);
[[nodiscard]] int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res);
[[nodiscard]] int kstrtou16_from_user(const char __user *s, size_t count, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16_from_user(const char __user *s, size_t count, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8_from_user(const char __user *s, size_t count, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8_from_user(const char __user *s, size_t count, unsigned int base, s8 *res);
[[nodiscard]] int kstrtobool_from_user(const char __user *s, size_t count, bool *res);

unsigned long long simple_strntoull(const char *startp, size_t max_chars, char **endp, unsigned int base);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);

// Shared by the strict and lenient parsers.
#define KSTRTOX_OVERFLOW (1U << 31)
const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res, size_t max_chars);
}

[[nodiscard]] static inline int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}

[[nodiscard]] static inline int kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}

