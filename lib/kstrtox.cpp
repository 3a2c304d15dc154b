// Text to numbers: the strict kstrto* family and the lenient simple_strto*
// family.
#include <telvo/kstrtox.h>
#include <telvo/ctype.h>
#include <telvo/kernel.h>
#include <telvo/errno.h>
#include <telvo/uaccess.h>

extern "C" {

// Base 0 picks 16 for "0x" followed by a hex digit, 8 for any other leading
// "0", else 10. A "0x" before base-16 digits is skipped, even when no digit
// follows.
const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (_tolower(s[1]) == 'x' && isxdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

/*
 * Scans at most max_chars digits of the base. Returns the number of digits
 * taken, with KSTRTOX_OVERFLOW set when the value passed 64 bits; the value
 * itself wraps.
 */
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *p, size_t max_chars)
{
	unsigned long long res = 0;
	unsigned int rv = 0;

	for (; max_chars; max_chars--, s++) {
		unsigned int c = (unsigned char)*s;
		unsigned int lc = c | 0x20;
		unsigned int val;

		if (c >= '0' && c <= '9')
			val = c - '0';
		else if (lc >= 'a' && lc <= 'f')
			val = lc - 'a' + 10;
		else
			break;
		if (val >= base)
			break;
		// Below 2^60 no multiplication by a base up to 16 can overflow.
		if (unlikely(base > 16 || (res >> 60))) {
			if (res > (ULLONG_MAX - val) / base)
				rv |= KSTRTOX_OVERFLOW;
		}
		res = res * base + val;
		rv++;
	}
	*p = res;
	return rv;
}

} // extern "C"

namespace {

unsigned int parse_integer(const char *s, unsigned int base, unsigned long long *res)
{
	return _parse_integer_limit(s, base, res, INT_MAX);
}

int kstrtoull_nosign(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long value;

	s = _parse_integer_fixup_radix(s, &base);
	unsigned int rv = parse_integer(s, base, &value);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = value;
	return 0;
}

// Narrower results: parsed at 64 bits, stored only if the value fits.
template <typename T> int kstrto_unsigned(const char *s, unsigned int base, T *res)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (T)tmp)
		return -ERANGE;
	*res = tmp;
	return 0;
}

template <typename T> int kstrto_signed(const char *s, unsigned int base, T *res)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (T)tmp)
		return -ERANGE;
	*res = tmp;
	return 0;
}

/*
 * Room for a sign, every digit of the type in base 2 and a newline: longer
 * user text is cut to that.
 */
template <typename T, typename Parse>
int kstrto_from_user(const char __user *s, size_t count, T *res, Parse parse)
{
	char buf[1 + sizeof(T) * 8 + 1 + 1];

	count = min(count, sizeof(buf) - 1);
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return parse(buf, res);
}

} // namespace

extern "C" {

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return kstrtoull_nosign(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	int rv;

	if (s[0] == '-') {
		rv = kstrtoull_nosign(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		// The negated value must not be positive; this admits the most
		// negative value and "-0".
		if ((long long)-tmp > 0)
			return -ERANGE;
		*res = -tmp;
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)tmp < 0)
			return -ERANGE;
		*res = tmp;
	}
	return 0;
}

int _kstrtoul(const char *s, unsigned int base, unsigned long *res) { return kstrto_unsigned(s, base, res); }
int _kstrtol(const char *s, unsigned int base, long *res) { return kstrto_signed(s, base, res); }
int kstrtouint(const char *s, unsigned int base, unsigned int *res) { return kstrto_unsigned(s, base, res); }
int kstrtoint(const char *s, unsigned int base, int *res) { return kstrto_signed(s, base, res); }
int kstrtou16(const char *s, unsigned int base, u16 *res) { return kstrto_unsigned(s, base, res); }
int kstrtos16(const char *s, unsigned int base, s16 *res) { return kstrto_signed(s, base, res); }
int kstrtou8(const char *s, unsigned int base, u8 *res) { return kstrto_unsigned(s, base, res); }
int kstrtos8(const char *s, unsigned int base, s8 *res) { return kstrto_signed(s, base, res); }

// Only the first one or two characters count.
int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;
	switch (s[0]) {
	case 'y': case 'Y': case 't': case 'T': case '1':
		*res = true;
		return 0;
	case 'n': case 'N': case 'f': case 'F': case '0':
		*res = false;
		return 0;
	case 'o': case 'O':
		switch (s[1]) {
		case 'n': case 'N':
			*res = true;
			return 0;
		case 'f': case 'F':
			*res = false;
			return 0;
		}
		break;
	}
	return -EINVAL;
}

#define KSTRTO_FROM_USER(name, type, parse)                                                        \
	int name(const char __user *s, size_t count, unsigned int base, type *res)                 \
	{                                                                                          \
		return kstrto_from_user(s, count, res,                                             \
					[base](const char *buf, type *r) { return parse(buf, base, r); }); \
	}

KSTRTO_FROM_USER(kstrtoull_from_user, unsigned long long, kstrtoull)
KSTRTO_FROM_USER(kstrtoll_from_user, long long, kstrtoll)
KSTRTO_FROM_USER(kstrtoul_from_user, unsigned long, kstrtoul)
KSTRTO_FROM_USER(kstrtol_from_user, long, kstrtol)
KSTRTO_FROM_USER(kstrtouint_from_user, unsigned int, kstrtouint)
KSTRTO_FROM_USER(kstrtoint_from_user, int, kstrtoint)
KSTRTO_FROM_USER(kstrtou16_from_user, u16, kstrtou16)
KSTRTO_FROM_USER(kstrtos16_from_user, s16, kstrtos16)
KSTRTO_FROM_USER(kstrtou8_from_user, u8, kstrtou8)
KSTRTO_FROM_USER(kstrtos8_from_user, s8, kstrtos8)
#undef KSTRTO_FROM_USER

int kstrtobool_from_user(const char __user *s, size_t count, bool *res)
{
	// Room for "on" or "off" cut to three characters, plus the NUL.
	char buf[4];

	count = min(count, sizeof(buf) - 1);
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return kstrtobool(buf, res);
}

unsigned long long simple_strntoull(const char *startp, size_t max_chars, char **endp, unsigned int base)
{
	unsigned long long result = 0;
	const char *cp = _parse_integer_fixup_radix(startp, &base);
	size_t prefix = cp - startp;

	if (prefix < max_chars) {
		// Overflow is not reported: the value wraps.
		unsigned int rv = _parse_integer_limit(cp, base, &result, max_chars - prefix);
		cp += rv & ~KSTRTOX_OVERFLOW;
	} else {
		// Room for the prefix only.
		cp = startp + max_chars;
	}
	if (endp)
		*endp = (char *)cp;
	return result;
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoull(cp, INT_MAX, endp, base);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoull(cp, endp, base);
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return -simple_strtoul(cp + 1, endp, base);
	return simple_strtoul(cp, endp, base);
}

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return -simple_strntoull(cp + 1, INT_MAX - 1, endp, base);
	return simple_strntoull(cp, INT_MAX, endp, base);
}

} // extern "C"
